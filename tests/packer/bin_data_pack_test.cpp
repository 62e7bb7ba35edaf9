// Packing runs over a table that keeps binary data: the changes made while the copy is
// converted reach the new table through the conversion tables, the new table takes the live
// table's place, and the protocol lines of conversion problems.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/coding.h"
#include "core/crc32.h"
#include "core/memory_stream.h"
#include "core/strings.h"
#include "dblayer/bin_data.h"
#include "dblayer/table_access.h"
#include "dblayer/table_maint.h"
#include "engine/seams.h"
#include "packer/bin_data_pack.h"
#include "platform/last_error.h"
#include "platform/testing/fault_env.h"
#include "tests/tools/tool_process.h"
#include "tests/packer/packer_fixture.h"
#include "tests/packer/sha256.h"

namespace packer::testing {
namespace {

using namespace dblayer;
using Bytes = std::vector<uint8_t>;

// Compressible when even: long runs; else noise.
Bytes Payload(size_t size, unsigned seed) {
  Bytes bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = seed % 2 == 0 ? static_cast<uint8_t>(seed + i / 64) : static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Files are not forced to the disk: what is measured is what the processes see.
class NoSyncEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  uint32_t FlushFile(platform::FileHandle) override { return 0; }
};

class BinDataPackTest : public PackerTest {
 protected:
  // The run ended, the table went the binary road (not the in-place pack), holds what is
  // expected and its storage is compact, and nothing of the run is left.
  void ExpectPackedByTheBinaryRoad() {
    const std::string p = Protocol();
    EXPECT_TRUE(Holds(p, "Работа завершена")) << p;
    EXPECT_FALSE(Holds(p, "стандартным алгоритмом")) << p;
    EXPECT_EQ(Records(), expected_);
    const auto [bytes, needed] = StorageBytes();
    EXPECT_LE(bytes, needed);
    ExpectNoLeftovers();
  }
  // While another station holds a range, the engine's retry waits take real time as they would
  // in use (each at most 50 ms): a busy station is waited for, not given up on after a few
  // moments of a loaded machine.
  void WaitForOtherStationsInRealTime() {
    auto last = std::make_shared<std::atomic<uint64_t>>(clock_.MonotonicMillis());
    clock_.SetOnSleep([this, last] {
      const uint64_t now = clock_.MonotonicMillis();
      const uint64_t slept = now - last->exchange(now);
      platform::PosixEnvInstance().SleepMillis(static_cast<uint32_t>(std::clamp<uint64_t>(slept, 1, 50)));
    });
  }
  void TearDown() override {
    SetProtocolStream(nullptr);
    PackerTest::TearDown();
  }
  // The database closed, uninstalled and its folder gone, for a case that starts again.
  void DropDatabase() {
    CloseCurrentDataBase();
    dblayer::znUnInstall();
    dblayer::SetMainDatabase(nullptr);
    core::RemoveDirTree(db_dir_);
  }
  void ClearProtocol() {
    protocol_.Seek(0);
    protocol_.Truncate();
  }
  int32_t Position(tTable* t, const std::string& name) {
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      if (core::TrimRightSp(t->Rec()->GetAsString("NAME")) == name) return i;
    }
    return -1;
  }
  // Adds or changes the record of that name; data nullptr keeps the record's data.
  void Put(const std::string& name, int qty, const Bytes* data) {
    tTable* t = db_->GetSubTable("DOCS");
    const int32_t at = Position(t, name);
    tSimTable* change = t->CreateChangeTab(at > 0 ? at : 0);
    change->Rec()->SetAsString("NAME", name);
    change->Rec()->SetAsInteger("QTY", qty);
    if (data != nullptr) {
      core::tRamStream source(1, 4096);
      if (!data->empty()) source.WriteRaw(data->data(), data->size());
      source.Seek(0);
      Def().PutData(&source, static_cast<int32_t>(data->size()), data->size() % 3 == 0, change->Rec());
    }
    if (at > 0)
      t->EditSimDomain(change, at);
    else
      EXPECT_GT(t->AddSimDomain(change), 0);
    core::DisposeObject(change);
    core::DisposeObject(t);
    expected_[name] = {qty, data != nullptr ? Sha256(*data) : expected_[name].second};
  }
  // New records written straight through the engine, without looking for the name first.
  void AddMany(unsigned first, unsigned last, size_t (*size_of)(unsigned)) {
    core::Owned<tSimTable> sim(GetDBRecord(&Sub()));
    engine::tTableHandle h = db_->SubSchemaOpen("DOCS")->GetHandle();
    engine::tTableInfo info;
    ASSERT_EQ(engine::znTableInfo(h, info), 0);
    std::vector<uint8_t> image(3 + info.record_length);
    for (unsigned i = first; i <= last; ++i) {
      const Bytes data = Payload(size_of(i), i);
      const std::string name = "d" + std::to_string(i);
      std::fill_n(sim->Buffer(), info.record_length, 0);
      sim->Rec()->SetAsString("NAME", name);
      sim->Rec()->SetAsInteger("QTY", static_cast<int>(i));
      core::tRamStream source(1, 32768);
      source.WriteRaw(data.data(), data.size());
      source.Seek(0);
      Def().PutData(&source, static_cast<int32_t>(data.size()), i % 5 == 0, sim->Rec());
      std::fill_n(image.begin(), 3, 0);
      std::copy_n(sim->Buffer(), info.record_length, image.begin() + 3);
      ASSERT_GT(engine::znRecordUpdate(h, image.data(), nullptr), 0);
      expected_[name] = {static_cast<int>(i), Sha256(data)};
    }
    sim.reset();
    db_->SubSchemaClose("DOCS");
  }
  // Volume 0 made nearly full, its room taken by a hole: what comes next goes to volume 1.
  void FillVolumeZero() {
    tBinDataStorage& storage = Def().GetStorage();
    storage.Locked([&] {
      const uint32_t size = kMultiVolumeLimit - 512 * 1024;
      const uint8_t zero = 0;
      storage.GetVolumeStream(0, static_cast<int32_t>(size - 1), false)->Write(&zero, 1);
      storage.SetVolumeSize(0, size);
    });
    Def().FreeStorage();
  }
  std::string File(const std::string& name, const Bytes& data) {
    const std::string path = dir_ / name;
    EXPECT_EQ(platform::WriteWholeFile(platform::GetEnv(), path,
                                       std::string_view(reinterpret_cast<const char*>(data.data()), data.size())),
              0u);
    return path;
  }
  void Delete(const std::string& name) {
    tTable* t = db_->GetSubTable("DOCS");
    const int32_t at = Position(t, name);
    ASSERT_GT(at, 0) << name;
    t->DeleteDomain(at);
    core::DisposeObject(t);
    expected_.erase(name);
  }
  // The stored bytes of the record's data as its volume holds them.
  struct tStoredData {
    std::string volume;
    size_t at = 0;  // the first byte after the resource header
    size_t size = 0;  // after the header
    uint32_t crc = 0;  // as the record gives it
  };
  tStoredData StoredData(const std::string& name) {
    tStoredData d;
    tTable* t = db_->GetSubTable("DOCS");
    const int32_t at = Position(t, name);
    EXPECT_GT(at, 0) << name;
    if (at > 0) {
      t->ItemGet(at);
      tIARecord* r = t->Rec();
      d.volume = GetPartName(ChangeBinDataExt(FullName("DOCS"), ".ZVL"), r->GetAsInteger("N файла"));
      d.at = static_cast<size_t>(r->GetAsInteger("Нач.Данных")) + kResourceHeaderSize;
      d.size = static_cast<size_t>(r->GetAsInteger("СохрРазмер") - kResourceHeaderSize);
      d.crc = static_cast<uint32_t>(r->GetAsInteger("CRCресурса"));
    }
    core::DisposeObject(t);
    db_->SubSchemaClose("DOCS");
    Def().FreeStorage();
    return d;
  }
  // One byte of the record's stored data turned over on the disk, as a failing disk would.
  void Damage(const std::string& name) {
    const tStoredData d = StoredData(name);
    std::string bytes;
    ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), d.volume, &bytes), 0u);
    ASSERT_GT(d.size, 5u);
    ASSERT_LE(d.at + d.size, bytes.size());
    bytes[d.at + 5] = static_cast<char>(~bytes[d.at + 5]);
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), d.volume, bytes), 0u);
  }
  // Whether the record's data still disagree with the CRC it gives for them.
  bool DamageShows(const std::string& name) {
    const tStoredData d = StoredData(name);
    std::string bytes;
    EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), d.volume, &bytes), 0u);
    if (d.at + d.size > bytes.size()) return true;
    return StoredCRC(core::UpDateCRC(0xFFFFFFFF, bytes.data() + d.at, d.size)) != d.crc;
  }
  // The table by name: the quantity and the SHA-256 of the data.
  std::map<std::string, std::pair<int, std::string>> Records() {
    db_->SubSchemaClose("DOCS");
    std::map<std::string, std::pair<int, std::string>> out;
    tTable* t = db_->GetSubTable("DOCS");
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      tIARecord* r = t->Rec();
      std::string sha = Sha256({});
      if (r->GetAsInteger("СохрРазмер") != 0) try {
          core::Owned<core::tStream> data = GetBinDataStream(r);
          Bytes bytes(static_cast<size_t>(data->GetSize()));
          data->Seek(0);
          if (!bytes.empty()) data->ReadRaw(bytes.data(), bytes.size());
          sha = Sha256(bytes);
        } catch (const core::Exception&) {
          sha = "unreadable";
        }
      out[core::TrimRightSp(r->GetAsString("NAME"))] = {r->GetAsInteger("QTY"), sha};
    }
    core::DisposeObject(t);
    db_->SubSchemaClose("DOCS");
    return out;
  }
  // The volumes' bytes, and what the records' resources and the volume headers need.
  std::pair<int64_t, int64_t> StorageBytes() {
    int64_t bytes = 0, needed = 0;
    const std::string lock = ChangeBinDataExt(FullName("DOCS"), ".ZVL");
    for (int n = 0; n < kBinDataVolumes; ++n) {
      platform::FileInfo info;
      if (platform::GetEnv().GetFileInfo(GetPartName(lock, n), &info) != 0) continue;
      bytes += info.size;
      needed += kEmptyVolumeSize;
    }
    tTable* t = db_->GetSubTable("DOCS");
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      needed += t->Rec()->GetAsInteger("СохрРазмер");
    }
    core::DisposeObject(t);
    db_->SubSchemaClose("DOCS");
    return {bytes, needed};
  }
  void ExpectNoLeftovers() {
    std::vector<platform::DirEntry> entries;
    ASSERT_EQ(platform::GetEnv().ListDirectory(db_dir_, &entries), 0u);
    for (const platform::DirEntry& e : entries) {
      EXPECT_FALSE(e.name.starts_with("DOCS_")) << e.name;
      EXPECT_FALSE(e.name.starts_with("DOCS$")) << e.name;
    }
    EXPECT_FALSE(Exists(temp_dir_ + "/VETLANPK"));
  }

  std::map<std::string, std::pair<int, std::string>> expected_;
};

// Runs for some twenty seconds: `ctest -L long`.
class LongBinDataPack : public BinDataPackTest {};

// Every way a record can change while its table's copy is converted, merged in the exclusive
// phase: the table ends as the writer left it, its storage holds nothing else.
TEST_F(BinDataPackTest, ChangesDuringTheHotPhaseReachThePackedTable) {
  MakeBinDatabase();
  for (unsigned i = 1; i <= 8; ++i) {
    const Bytes data = Payload(1000 + i * 3000, i);
    Put("d" + std::to_string(i), static_cast<int>(i), &data);
  }
  // Garbage for the pack to drop: a replaced blob and a deleted record.
  const Bytes first = Payload(5000, 20);
  Put("d8", 8, &first);
  Delete("d7");
  const Bytes fresh = Payload(7000, 31), twice1 = Payload(9000, 32), twice2 = Payload(4000, 33),
              born = Payload(2000, 34), gone = Payload(3000, 35), none;
  on_report_ = [&](const std::string& text) {
    if (text != "Копирование таблицы из временной БД на том с основной БД (DOCS)") return;
    Put("d1", 100, nullptr);   // changed, the data kept
    Put("d2", 2, &fresh);      // the data replaced
    Put("d3", 31, &twice1);    // changed twice: the last state counts
    Put("d3", 32, &twice2);
    Delete("d4");              // a converted record deleted
    Put("new", 9, &born);      // inserted
    Put("brief", 1, &gone);    // inserted and deleted again
    Delete("brief");
    Put("d5", 5, &none);       // the data taken away
  };
  EXPECT_TRUE(Run());
  ExpectPackedByTheBinaryRoad();
  // The live table's log was folded into the new constant part.
  EXPECT_EQ(State("DOCS").added, 0u);
  EXPECT_EQ(State("DOCS").deleted, 0u);
}

// Records of the packed constant part changed through the log before the run: the run carries
// their last states, not the packed ones, and the deleted ones stay gone.
TEST_F(BinDataPackTest, ChangesBeforeTheRunToPackedRecordsAreKept) {
  MakeBinDatabase();
  AddMany(1, 300, [](unsigned i) -> size_t { return 500 + i * 37 % 4000; });
  db_->SubSchemaClose("DOCS");
  UpdateTableEx(true, Sub(), 1);
  db_->SubSchemaClose("DOCS");
  ASSERT_EQ(State("DOCS").const_records, 300u);
  // Another station has the table open all along.
  tools::testing::ToolProcess station("dbltool", {"open", zst_, "--station", "ST2", "--netcnf", NetCnfFile()});
  WaitForOtherStationsInRealTime();
  ASSERT_TRUE(station.Expect("opened")) << station.seen_;
  // Data replaced, changed with the data kept, deleted, by the other station and here.
  for (unsigned i = 7; i <= 300; i += 7) {
    const std::string name = "d" + std::to_string(i);
    if (i % 3 == 0) {
      station.Send("keyed-delete DOCS NAME=" + name);
      EXPECT_EQ(station.Line(), "deleted " + name);
      expected_.erase(name);
    } else if (i % 2 == 0) {
      const Bytes data = Payload(900 + i, 500 + i);
      station.Send("keyed-put DOCS NAME=" + name + " " + File("p" + std::to_string(i), data));
      EXPECT_EQ(station.Line(), "put " + name);
      expected_[name].second = Sha256(data);
    } else {
      station.Send("keyed-put DOCS NAME=" + name + " - QTY=" + std::to_string(1000 + i));
      EXPECT_EQ(station.Line(), "put " + name);
      expected_[name].first = static_cast<int>(1000 + i);
    }
  }
  const Bytes replaced = Payload(6100, 41), born = Payload(2500, 42), late = Payload(3300, 43);
  Put("d1", 60, &replaced);  // changed twice
  Put("d1", 61, nullptr);
  Put("new", 7, &born);
  // The description leaves the open mode to the table, which then reads packed as its constant
  // part alone; the other station writes as its own description says.
  db_->SubSchemaClose("DOCS");
  Sub().PutModeOpen(0);
  // A change in the hot phase to a record changed before the run.
  on_report_ = [&](const std::string& text) {
    if (text != "Копирование таблицы из временной БД на том с основной БД (DOCS)") return;
    station.Send("keyed-put DOCS NAME=d1 " + File("late", late) + " QTY=21");
    EXPECT_EQ(station.Line(), "put d1");
    expected_["d1"] = {21, Sha256(late)};
    station.Send("quit");
    station.EndInput();
    EXPECT_EQ(station.Wait(), 0);
  };
  EXPECT_TRUE(Run());
  const std::string p = Protocol();
  EXPECT_TRUE(Holds(p, "Работа завершена")) << p;
  EXPECT_FALSE(Holds(p, "стандартным алгоритмом")) << p;
  Sub().PutModeOpen(7);
  EXPECT_EQ(Records(), expected_);
  const auto [bytes, needed] = StorageBytes();
  EXPECT_LE(bytes, needed);
  EXPECT_EQ(State("DOCS").added, 0u);
  ExpectNoLeftovers();
}

// Records are written as the engine takes them: a text may fill its whole field without a
// closing zero. The pack carries each record's own bytes as they
// were, whether it converted the record or merged its change, and only its data's references
// change.
TEST_F(BinDataPackTest, RecordsKeepTheirStoredBytes) {
  MakeBinDatabase();
  engine::tTableInfo info;
  ASSERT_EQ(engine::znTableInfo(db_->SubSchemaOpen("DOCS")->GetHandle(), info), 0);
  // NAME (twenty characters and a closing zero) and QTY come first: the references to the
  // data follow them.
  constexpr size_t kName = 21, kOwn = kName + 4;
  {
    core::Owned<tSimTable> sim(GetDBRecord(&Sub()));
    ASSERT_EQ(sim->Rec()->GetFieldAddr(sim->Rec()->FieldFromName("Нач.Данных")) - sim->Buffer(),
              static_cast<ptrdiff_t>(kOwn));
  }
  // The record's own bytes by its quantity, and its data.
  std::map<int, Bytes> own;
  std::map<int, std::string> sha;
  std::map<int, uint32_t> number;
  auto write = [&](int qty, const std::string& name, unsigned seed) {
    core::Owned<tSimTable> sim(GetDBRecord(&Sub()));
    engine::tTableHandle h = db_->SubSchemaOpen("DOCS")->GetHandle();
    Bytes image(3 + info.record_length, 0);
    std::fill_n(sim->Buffer(), info.record_length, 0);
    const Bytes data = Payload(700 + seed * 300, seed);
    core::tRamStream source(1, 8192);
    source.WriteRaw(data.data(), data.size());
    source.Seek(0);
    Def().PutData(&source, static_cast<int32_t>(data.size()), seed % 2 == 0, sim->Rec());
    std::copy_n(sim->Buffer(), info.record_length, image.begin() + 3);
    std::copy_n(name.begin(), std::min(name.size(), kName), image.begin() + 3);
    image[3 + kName] = static_cast<uint8_t>(qty);
    core::PutU24(image.data(), number.count(qty) != 0 ? number[qty] : 0);
    ASSERT_GT(engine::znRecordUpdate(h, image.data(), nullptr), 0);
    number[qty] = core::GetU24(image.data());
    own[qty] = Bytes(image.begin() + 3, image.begin() + 3 + kOwn);
    sha[qty] = Sha256(data);
  };
  struct Case {
    int qty;
    std::string name;
  };
  const std::vector<Case> cases = {
      {1, "ABCDEFGHIJKLMNOPQRSTU"},         // the whole field, no closing zero
      {2, "short" + std::string(16, ' ')},  // padded with blanks
  };
  // Each form written before the run (the copy converts it) and changed in the hot phase (the
  // merge replays it); every change replaces the data.
  for (const Case& c : cases) {
    write(c.qty, c.name, static_cast<unsigned>(c.qty));
    write(c.qty + 10, "h" + c.name.substr(1), static_cast<unsigned>(c.qty + 10));
  }
  on_report_ = [&](const std::string& text) {
    if (text != "Копирование таблицы из временной БД на том с основной БД (DOCS)") return;
    for (const Case& c : cases) write(c.qty + 10, "H" + c.name.substr(1), static_cast<unsigned>(c.qty + 20));
  };
  db_->SubSchemaClose("DOCS");
  EXPECT_TRUE(Run());
  const std::string p = Protocol();
  EXPECT_TRUE(Holds(p, "Работа завершена")) << p;
  EXPECT_FALSE(Holds(p, "стандартным алгоритмом")) << p;
  EXPECT_EQ(State("DOCS").added, 0u);
  std::map<int, Bytes> got_own;
  std::map<int, std::string> got_sha;
  for (const auto& [name, value] : Records()) got_sha[value.first] = value.second;
  {
    engine::tTableHandle packed = nullptr;
    ASSERT_EQ(engine::znTableOpen(FullName("DOCS"), "", "", packed, 1), 0);
    engine::tTableState state;
    ASSERT_EQ(engine::znTableState(packed, state), 0);
    for (uint32_t n = 1; n <= state.const_records; ++n) {
      Bytes image(3 + info.record_length, 0);
      ASSERT_GE(engine::znReadRecord(nullptr, packed, n, image.data()), 0);
      got_own[image[3 + kName]] = Bytes(image.begin() + 3, image.begin() + 3 + kOwn);
    }
    engine::znTableClose(packed);
  }
  EXPECT_EQ(got_own, own);
  EXPECT_EQ(got_sha, sha);
  ExpectNoLeftovers();
}

// The copy is converted as one snapshot of the log taken after the log's end was recorded for
// the merge. Another station's changes land in each window: a transaction open while the end
// is recorded, committed before the snapshot along with more changes; changes after the
// snapshot before the copy is read; after the copy a transaction committed and one rolled back.
// Each committed change is in the table once, the rolled back ones nowhere.
TEST_F(BinDataPackTest, TransactionsAroundTheCopysSnapshotAreMergedOnce) {
  // The new table's head is made between the two: the first window opens there.
  struct tOnOpen : platform::EnvWrapper {
    using EnvWrapper::EnvWrapper;
    uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode, platform::FileHandle* handle) override {
      if (name.ends_with("DOCS_.ZNB") && then) std::exchange(then, nullptr)();
      return EnvWrapper::OpenFile(name, mode, handle);
    }
    std::function<void()> then;
  } env(&clock_);
  platform::ScopedEnv scoped(&env);
  MakeBinDatabase();
  for (unsigned i = 1; i <= 6; ++i) {
    const Bytes data = Payload(1200 * i, i);
    Put("d" + std::to_string(i), static_cast<int>(i), &data);
  }
  db_->SubSchemaClose("DOCS");
  tools::testing::ToolProcess station("dbltool", {"open", zst_, "--station", "ST2", "--netcnf", NetCnfFile()});
  WaitForOtherStationsInRealTime();
  ASSERT_TRUE(station.Expect("opened")) << station.seen_;
  auto say = [&](const std::string& command, const std::string& answer) {
    station.Send(command);
    EXPECT_EQ(station.Line(), answer) << command;
  };
  auto put = [&](const std::string& name, int qty, unsigned seed) {
    const Bytes data = Payload(900 + seed * 50, seed);
    say("keyed-put DOCS NAME=" + name + " " + File("f" + std::to_string(seed), data) + " QTY=" + std::to_string(qty),
        "put " + name);
    return std::pair<int, std::string>{qty, Sha256(data)};
  };
  say("begin DOCS", "begun");
  const auto open_change = put("d1", 11, 61);
  int windows = 0;
  env.then = [&] {
    ++windows;
    say("commit", "committed");
    expected_["d1"] = open_change;
    expected_["d2"] = put("d2", 22, 62);
    expected_["n1"] = put("n1", 7, 63);
    say("keyed-delete DOCS NAME=d3", "deleted d3");
    expected_.erase("d3");
  };
  static std::function<void()> at_copy;
  at_copy = [&] {
    ++windows;
    expected_["d2"] = put("d2", 23, 64);
    expected_["n2"] = put("n2", 8, 65);
    say("keyed-delete DOCS NAME=n1", "deleted n1");
    expected_.erase("n1");
  };
  auto made = [](core::tEventCall&) {
    if (at_copy) std::exchange(at_copy, nullptr)();
  };
  core::InstallAppEventHandler(kEvTableConvertorMade, core::Proc2EventHandler(+made));
  on_report_ = [&](const std::string& text) {
    if (text != "Копирование таблицы из временной БД на том с основной БД (DOCS)") return;
    ++windows;
    say("begin DOCS", "begun");
    const auto late = put("d4", 44, 66);
    say("keyed-delete DOCS NAME=d5", "deleted d5");
    say("commit", "committed");
    expected_["d4"] = late;
    expected_.erase("d5");
    say("begin DOCS", "begun");
    put("d6", 66, 67);
    put("n3", 9, 68);
    say("rollback", "rolled back");
    station.Send("quit");
    station.EndInput();
    EXPECT_EQ(station.Wait(), 0);
  };
  EXPECT_TRUE(Run());
  core::RemoveAppEventHandler(kEvTableConvertorMade, core::Proc2EventHandler(+made));
  at_copy = nullptr;
  EXPECT_EQ(windows, 3);
  ExpectPackedByTheBinaryRoad();
}

// A table packed in place by another program while its copy was converted: the merge is given
// up, the table is packed in place and keeps every record.
TEST_F(BinDataPackTest, TablePackedMeanwhileFallsBackToThePackInPlace) {
  MakeBinDatabase();
  for (unsigned i = 1; i <= 4; ++i) {
    const Bytes data = Payload(2000 * i, i);
    Put("d" + std::to_string(i), static_cast<int>(i), &data);
  }
  Delete("d2");
  on_report_ = [&](const std::string& text) {
    if (text != "Копирование таблицы из временной БД на том с основной БД (DOCS)") return;
    const Bytes data = Payload(3000, 9);
    Put("late", 7, &data);
    db_->SubSchemaClose("DOCS");
    UpdateTableEx(true, Sub(), 1);
    db_->SubSchemaClose("DOCS");
  };
  EXPECT_TRUE(Run());
  const std::string p = Protocol();
  EXPECT_TRUE(Holds(p, "Таблица DOCS упаковывается стандартным алгоритмом.\r\n")) << p;
  EXPECT_EQ(Records(), expected_);
  ExpectNoLeftovers();
}

// Another station keeps adding, changing, replacing data and deleting while a table of a few
// thousand resources in two volumes is converted: afterwards every record and every resource is
// what that station committed, the volumes hold nothing else, and no temporary table is left.
TEST_F(LongBinDataPack, AnotherStationWritingWhileThePackRuns) {
  NoSyncEnv no_sync(&clock_);
  platform::ScopedEnv scoped(&no_sync);
  MakeBinDatabase();
  // Mostly small, every 40th up to 256 KB; even seeds compress.
  auto size_of = [](unsigned i) -> size_t {
    return i % 40 == 0 ? 131072 + (i * 7919u) % 131072 : 1024 + (i * 2654435761u >> 7) % 7168;
  };
  AddMany(1, 1000, size_of);
  FillVolumeZero();
  AddMany(1001, 2000, size_of);
  {
    tBinDataStorage& storage = Def().GetStorage();
    const std::vector<int> volumes = storage.GetNonEmptyVolumeNumbers();
    ASSERT_EQ(volumes, (std::vector<int>{0, 1}));
    Def().FreeStorage();
  }
  tools::testing::ToolProcess writer("dbltool", {"open", zst_, "--station", "ST2", "--netcnf", NetCnfFile()});
  WaitForOtherStationsInRealTime();
  ASSERT_TRUE(writer.Expect("opened")) << writer.seen_;
  // The commands go out at once and the station works through them while the copy is
  // converted; their answers are read before the exclusive phase.
  std::vector<std::string> answers;
  on_report_ = [&](const std::string& text) {
    if (text == "Упаковка таблицы временной БД (DOCS)") {
      auto send = [&](const std::string& command, const std::string& answer) {
        writer.Send(command);
        answers.push_back(answer);
      };
      for (unsigned k = 1; k <= 150; ++k) {
        const std::string name = "d" + std::to_string(k * 13);
        const std::string born = "n" + std::to_string(k);
        switch (k % 5) {
          case 0:  // changed, the data kept
            send("keyed-put DOCS NAME=" + name + " - QTY=" + std::to_string(5000 + k), "put " + name);
            expected_[name].first = static_cast<int>(5000 + k);
            break;
          case 1:
          case 2: {  // the data replaced, small or large
            const Bytes data = Payload(k % 5 == 1 ? 2048 + k * 37 : 200000, 7000 + k);
            send("keyed-put DOCS NAME=" + name + " " + File("w" + std::to_string(k), data), "put " + name);
            expected_[name].second = Sha256(data);
            break;
          }
          case 3:
            send("keyed-delete DOCS NAME=" + name, "deleted " + name);
            expected_.erase(name);
            break;
          default: {  // added; every other one deleted again
            const Bytes data = Payload(3000 + k, 9000 + k);
            send("keyed-put DOCS NAME=" + born + " " + File("n" + std::to_string(k), data) + " QTY=" +
                     std::to_string(k),
                 "put " + born);
            expected_[born] = {static_cast<int>(k), Sha256(data)};
            if (k % 2 == 0) {
              send("keyed-delete DOCS NAME=" + born, "deleted " + born);
              expected_.erase(born);
            }
          }
        }
      }
    }
    if (text == "Копирование таблицы из временной БД на том с основной БД (DOCS)") {
      for (const std::string& a : answers) EXPECT_EQ(writer.Line(), a);
      // The station leaves before the exclusive phase.
      writer.Send("quit");
      writer.EndInput();
      EXPECT_EQ(writer.Wait(), 0);
    }
  };
  EXPECT_TRUE(Run());
  ExpectPackedByTheBinaryRoad();
}

// A record whose data cannot be carried (its address lies past its volume) leaves its
// table as it was, with the reason in the protocol; the other tables are packed.
TEST_F(BinDataPackTest, DataThatCannotBeCarriedLeaveTheTableAsItWas) {
  MakeBinDatabase(true);
  Add("GOODS", 3);
  for (unsigned i = 1; i <= 3; ++i) {
    const Bytes data = Payload(1500 * i, i);
    Put("d" + std::to_string(i), static_cast<int>(i), &data);
  }
  {
    tTable* t = db_->GetSubTable("DOCS");
    const int32_t at = Position(t, "d2");
    tSimTable* change = t->CreateChangeTab(at);
    change->Rec()->SetAsInteger("Нач.Данных", 0x100000);
    t->EditSimDomain(change, at);
    core::DisposeObject(change);
    core::DisposeObject(t);
    db_->SubSchemaClose("DOCS");
  }
  const engine::tTableState before = State("DOCS");
  EXPECT_TRUE(Run());
  const std::string p = Protocol();
  EXPECT_TRUE(Holds(p, "Таблица DOCS не упакована: бинарные данные некоторых записей не могут быть перенесены.\r\n"))
      << p;
  EXPECT_TRUE(Holds(p, "Работа завершена")) << p;
  // DOCS untouched, its log too; GOODS packed.
  const engine::tTableState after = State("DOCS");
  EXPECT_EQ(after.const_records, before.const_records);
  EXPECT_EQ(after.added, before.added);
  EXPECT_EQ(after.changed, before.changed);
  EXPECT_EQ(State("GOODS").added, 0u);
  EXPECT_EQ(State("GOODS").const_records, 3u);
  const auto records = Records();
  EXPECT_EQ(records.at("d1"), expected_.at("d1"));
  EXPECT_EQ(records.at("d2").second, "unreadable");
  EXPECT_EQ(records.at("d3"), expected_.at("d3"));
  ExpectNoLeftovers();
}

// A resource whose stored bytes no longer match their CRC is never carried with a new CRC that
// would hide the damage: found while the copy is converted, the table is left as it was; found
// while the changes made meanwhile are merged, the table is packed in place. Either way the
// damage still shows, and the other records keep their data.
TEST_F(BinDataPackTest, DamagedDataAreNeverCarriedUnderANewCrc) {
  for (const bool during : {false, true}) {
    SCOPED_TRACE(during ? "written during the hot phase" : "written before the run");
    DropDatabase();
    ASSERT_TRUE(core::SCreateDir(db_dir_));
    expected_.clear();
    ClearProtocol();
    MakeBinDatabase();
    for (unsigned i = 1; i <= 3; ++i) {
      const Bytes data = Payload(1400 * i, 2 * i + 1);  // noise: stored as it is
      Put("d" + std::to_string(i), static_cast<int>(i), &data);
    }
    const Bytes late = Payload(2300, 41);
    if (!during) Damage("d2");
    on_report_ = [&](const std::string& text) {
      if (!during || text != "Копирование таблицы из временной БД на том с основной БД (DOCS)") return;
      Put("late", 9, &late);
      Damage("late");
    };
    try {
      Run();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    on_report_ = nullptr;
    const std::string p = Protocol();
    EXPECT_TRUE(Holds(p, during ? "Таблица DOCS упаковывается стандартным алгоритмом.\r\n"
                                : "Таблица DOCS не упакована: бинарные данные некоторых записей"))
        << p;
    EXPECT_TRUE(Holds(p, "Работа завершена")) << p;
    const std::string bad = during ? "late" : "d2";
    EXPECT_TRUE(DamageShows(bad)) << p;
    const auto records = Records();
    for (const auto& [name, value] : expected_) {
      if (name != bad) {
        EXPECT_EQ(records.at(name), value) << name;
      }
    }
    ExpectNoLeftovers();
  }
}

// Listeners of the converters' events: one pairs the destination's NAME with the source's
// KEY through the record converter's field lookup, and every converted record is told.
struct ConvertorListener {
  int tables = 0;
  int records = 0;
  static ConvertorListener*& Current() {
    static ConvertorListener* current = nullptr;
    return current;
  }
  static void TableMade(core::tEventCall& call) {
    ++Current()->tables;
    core::InstallEventHandler(static_cast<tExtTableConvertor*>(call.Data), kEvRecordConverted,
                              core::Proc2EventHandler(&RecordDone));
  }
  static void RecordDone(core::tEventCall&) { ++Current()->records; }
  static void RecordMade(core::tEventCall& call) {
    core::InstallEventHandler(static_cast<tExtndRecordConvertor*>(call.Data), kEvFieldFromName,
                              core::Proc2EventHandler(&FieldFromName));
  }
  static void FieldFromName(core::tEventCall& call) {
    auto* ask = static_cast<tFieldFromName*>(call.Data);
    if (ask->name == "NAME") ask->result = ask->record->FieldFromName("KEY");
  }
};

TEST_F(BinDataPackTest, ConvertorEventsReachTheirListeners) {
  MakeBinDatabase(true);
  Add("GOODS", 3, "G");
  ConvertorListener listener;
  ConvertorListener::Current() = &listener;
  core::InstallAppEventHandler(kEvTableConvertorMade, core::Proc2EventHandler(&ConvertorListener::TableMade));
  core::InstallAppEventHandler(kEvRecordConvertorMade, core::Proc2EventHandler(&ConvertorListener::RecordMade));
  tExtTableConvertor* c =
      CreateTableConvertor(db_->GetSubTable("GOODS"), db_->GetSubTable("DOCS"), temp_dir_, nullptr);
  int32_t written = 0;
  EXPECT_EQ(c->ConvertTable(written, 1, false, 0), 3);
  EXPECT_EQ(written, 3);
  core::DisposeObject(c);
  core::RemoveAppEventHandler(kEvTableConvertorMade, core::Proc2EventHandler(&ConvertorListener::TableMade));
  core::RemoveAppEventHandler(kEvRecordConvertorMade, core::Proc2EventHandler(&ConvertorListener::RecordMade));
  EXPECT_EQ(listener.tables, 1);
  EXPECT_EQ(listener.records, 3);
  const auto records = Records();
  EXPECT_EQ(records.size(), 3u);
  for (const char* name : {"G1", "G2", "G3"}) EXPECT_EQ(records.count(name), 1u) << name;
}

// The routines a run calls, by hand: a new table made in a folder of its own is moved beside
// the live table with its volumes, then merged and exchanged.
TEST_F(BinDataPackTest, NewTableMadeElsewhereMovesBesideTheLiveOne) {
  MakeBinDatabase();
  for (unsigned i = 1; i <= 3; ++i) {
    const Bytes data = Payload(2500 * i, i);
    Put("d" + std::to_string(i), static_cast<int>(i), &data);
  }
  ASSERT_TRUE(core::SCreateDir(db_dir_ + "/WORK"));
  std::unique_ptr<tBinDataPackInfo> info = PackZBD(db_, "DOCS", "WORK", temp_dir_, &protocol_);
  EXPECT_TRUE(Exists(db_dir_ + "/WORK/DOCS_.ZNB"));
  EXPECT_TRUE(Exists(db_dir_ + "/WORK/DOCS_.z00"));
  EXPECT_EQ(info->numbers.size(), 3u);
  EXPECT_EQ(info->contents.size(), 3u);
  const Bytes late = Payload(4000, 40);
  Put("d4", 4, &late);
  info->CopyTempTab();
  EXPECT_FALSE(Exists(db_dir_ + "/WORK/DOCS_.ZNB"));
  EXPECT_FALSE(Exists(db_dir_ + "/WORK/DOCS_.z00"));
  EXPECT_TRUE(Exists(db_dir_ + "/DOCS_.ZNB"));
  EXPECT_TRUE(Exists(db_dir_ + "/DOCS_.ZVL"));
  CopyNewDiff(*info);
  info.reset();
  EXPECT_EQ(Records(), expected_);
  EXPECT_EQ(State("DOCS").added, 0u);
  ExpectNoLeftovers();
}

// A rename that fails anywhere in the merge, the exchange or the fallback after it (each of the
// phase's renames in turn): the table is whole afterwards with every change, and neither the
// new table nor the live one set aside is left behind.
TEST_F(LongBinDataPack, FailedRenameInTheExclusivePhaseLeavesTheTableWhole) {
  platform::FaultEnv fault(&clock_);
  platform::ScopedEnv scoped(&fault);
  for (int nth = 1; nth <= 19; ++nth) {
    SCOPED_TRACE(nth);
    DropDatabase();
    ASSERT_TRUE(core::SCreateDir(db_dir_));
    expected_.clear();
    ClearProtocol();
    MakeBinDatabase();
    for (unsigned i = 1; i <= 4; ++i) {
      const Bytes data = Payload(1800 * i, i);
      Put("d" + std::to_string(i), static_cast<int>(i), &data);
    }
    const Bytes replaced = Payload(2600, 50), born = Payload(1900, 51);
    on_report_ = [&](const std::string& text) {
      if (text == "Копирование таблицы из временной БД на том с основной БД (DOCS)") {
        Put("d2", 20, &replaced);
        Delete("d3");
        Put("n1", 1, &born);
      }
      if (text == "Добавление новых изменений") fault.FailNth(platform::FaultEnv::Op::kRename, nth, 5);
    };
    try {
      Run();
    } catch (const std::exception&) {
      // A failed fallback ends the run; the table must still be whole.
    }
    fault.FailNth(platform::FaultEnv::Op::kRename, 0, 0);
    on_report_ = nullptr;
    EXPECT_EQ(Records(), expected_) << Protocol();
    ExpectNoLeftovers();
  }
}

// A run killed while its new table was packed in place (with the packed files waiting, with
// the new table's log deleted, before the data file moved) left the new table beside the live
// one and in "$TECHTAB": the next run packs the table by the binary road with every record,
// and nothing of the killed run is left.
TEST_F(BinDataPackTest, NextRunClearsTheNewTableAKilledRunLeft) {
  // The files as a kill at the step would leave them, taken once; then the run is stopped.
  static const char* kill_at;
  static std::string db, image;
  static bool taken;
  db = db_dir_;
  image = dir_ / "IMAGE";
  engine::tSeams seams = engine::Seams();
  seams.maintenance_step = [](const char* step) {
    if (taken || std::string_view(step) != kill_at) return;
    taken = true;
    std::filesystem::copy(db, image, std::filesystem::copy_options::recursive);
    throw std::runtime_error("killed");
  };
  for (const char* step : {"sync before commit", "delete ZNB", "rename ZDT"}) {
    SCOPED_TRACE(step);
    DropDatabase();
    core::RemoveDirTree(image);
    ASSERT_TRUE(core::SCreateDir(db_dir_));
    expected_.clear();
    MakeBinDatabase();
    for (unsigned i = 1; i <= 4; ++i) {
      const Bytes data = Payload(1500 * i, i);
      Put("d" + std::to_string(i), static_cast<int>(i), &data);
    }
    Delete("d2");
    kill_at = step;
    taken = false;
    {
      const engine::tScopedSeams steps(seams);
      try {
        Run();
      } catch (const std::exception&) {
      }
    }
    ASSERT_TRUE(taken);
    ASSERT_TRUE(Exists(image + "/$TECHTAB/DOCS_.ZNB") || Exists(image + "/$TECHTAB/DOCS_.ZDT"));
    DropDatabase();
    std::filesystem::rename(image, db_dir_);
    db_ = OpenAndInstallBD(zst_);
    ASSERT_NE(db_, nullptr);
    ClearProtocol();
    EXPECT_TRUE(Run());
    EXPECT_FALSE(Holds(Protocol(), "не упакована")) << Protocol();
    ExpectPackedByTheBinaryRoad();
    EXPECT_FALSE(Exists(db_dir_ + "/$TECHTAB"));
  }
}

// A run killed at any rename or delete of its exclusive phase (the new table's pack, the
// exchange of the live table with the new one and the old files' deletes, by each file in
// turn): the next run puts the table back whole or finds it exchanged, with every record and
// its data, packs it and leaves nothing of the killed run.
TEST_F(LongBinDataPack, NextRunMendsAnExchangeAKilledRunBrokeOff) {
  // The files as a kill before the armed rename or delete would leave them; that call then
  // fails, and the run puts back what it can, as after any failed call.
  struct tKillImageEnv : platform::EnvWrapper {
    using EnvWrapper::EnvWrapper;
    uint32_t RenameFile(std::string_view from, std::string_view to) override {
      if (Killed()) return platform::kErrorAccessDenied;
      return EnvWrapper::RenameFile(from, to);
    }
    uint32_t DeleteFile(std::string_view name) override {
      if (Killed()) return platform::kErrorAccessDenied;
      return EnvWrapper::DeleteFile(name);
    }
    bool Killed() {
      if (!armed || ++calls != kill_at) return false;
      std::filesystem::copy(db, image, std::filesystem::copy_options::recursive);
      taken = true;
      platform::SetLastError(platform::kErrorAccessDenied);
      return true;
    }
    std::string db, image;
    bool armed = false, taken = false;
    int calls = 0, kill_at = 0;
  } env(&clock_);
  platform::ScopedEnv scoped(&env);
  env.db = db_dir_;
  env.image = dir_ / "IMAGE";
  int mended = 0;
  for (int nth = 1; nth <= 100; ++nth) {
    SCOPED_TRACE(nth);
    DropDatabase();
    core::RemoveDirTree(env.image);
    ASSERT_TRUE(core::SCreateDir(db_dir_));
    expected_.clear();
    ClearProtocol();
    MakeBinDatabase();
    for (unsigned i = 1; i <= 4; ++i) {
      const Bytes data = Payload(1800 * i, i);
      Put("d" + std::to_string(i), static_cast<int>(i), &data);
    }
    const Bytes replaced = Payload(2600, 50), born = Payload(1900, 51);
    env.armed = env.taken = false;
    env.calls = 0;
    env.kill_at = nth;
    on_report_ = [&](const std::string& text) {
      if (text == "Копирование таблицы из временной БД на том с основной БД (DOCS)") {
        Put("d2", 20, &replaced);
        Delete("d3");
        Put("n1", 1, &born);
      }
      if (text == "Добавление новых изменений") env.armed = true;
    };
    try {
      Run();
    } catch (const std::exception&) {
    }
    on_report_ = nullptr;
    env.armed = false;
    if (!env.taken) break;  // past the phase's last rename or delete
    DropDatabase();
    std::filesystem::rename(env.image, db_dir_);
    db_ = OpenAndInstallBD(zst_);
    ASSERT_NE(db_, nullptr);
    Def();
    ClearProtocol();
    EXPECT_TRUE(Run());
    const std::string p = Protocol();
    if (Holds(p, "Таблица DOCS восстановлена после прерванного обслуживания.")) ++mended;
    EXPECT_FALSE(Holds(p, "не упакована")) << p;
    EXPECT_TRUE(Holds(p, "Работа завершена")) << p;
    EXPECT_EQ(Records(), expected_) << p;
    ExpectNoLeftovers();
    EXPECT_FALSE(Exists(db_dir_ + "/$TECHTAB"));
  }
  // Kills fell inside the exchange, not only around it.
  EXPECT_GT(mended, 5);
}

// A change log shorter than when the pack began means the table was packed meanwhile: the
// merge is refused before it touches anything, and the live table keeps every record.
TEST_F(BinDataPackTest, ShorterLogThanRecordedRefusesTheMerge) {
  MakeBinDatabase();
  for (unsigned i = 1; i <= 3; ++i) {
    const Bytes data = Payload(1700 * i, i);
    Put("d" + std::to_string(i), static_cast<int>(i), &data);
  }
  std::unique_ptr<tBinDataPackInfo> info = PackZBD(db_, "DOCS", "", temp_dir_, &protocol_);
  const Bytes late = Payload(2200, 9);
  Put("d4", 4, &late);
  db_->SubSchemaClose("DOCS");
  ASSERT_EQ(UpdateTable(true, Sub()), 0);
  EXPECT_THROW(CopyNewDiff(*info), core::EError);
  info.reset();
  EXPECT_EQ(Records(), expected_);
  ExpectNoLeftovers();
}

// An empty table has no contents: the exchange still happens and the table stays empty.
TEST_F(BinDataPackTest, EmptyBinaryTableIsExchanged) {
  MakeBinDatabase();
  const Bytes data = Payload(1500, 3);
  Put("d1", 1, &data);
  Delete("d1");
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(State("DOCS").const_records, 0u);
  ExpectNoLeftovers();
}

// The protocol lines of conversion problems, byte for byte.
TEST_F(BinDataPackTest, ProblemLinesOfTheProtocol) {
  tMemRecord rec(2, "DOCS", "Документы");
  rec.AddField(ftAsciz, 20, "NAME");
  rec.AddField(ftLongInt, 4, "QTY");
  core::tRamStream stream(1, 4096);
  SetProtocolStream(&stream);
  struct Case {
    uint16_t flags;
    int16_t field;
    std::string line;
  };
  const std::string head = "Документы, DOCS. Запись 12. \r\n";
  const std::vector<Case> cases = {
      {0x1, 2, head + "   Переполнение числа в поле QTY .**********  \r\n"},
      {0x2 | 0x4, 1,
       head + "   \"Обрезание текстового поля\" в поле NAME .   Ошибка конвертации строки (есть запр. символы) NAME ."
              "**********  \r\n"},
      // The order is the table's, not the bits'.
      {0x8 | 0x80 | 0x40, 0,
       head + "   \"Обрезание бинарного поля\" в поле  .   Бинарные данные не найдены.   Ошибка записи в пакетный "
              "файл.**********  \r\n"},
      // Flags of the whole table name no record.
      {0x10, 1, "Документы, DOCS. \r\n   Ошибка пакетного добавления.**********  \r\n"},
      {0x400 | 0x800, 1,
       "Документы, DOCS. \r\n   Файл блокировок бинарных данных источника не найден.   Файл блокировок "
       "бинарных данных приемника не найден.**********  \r\n"},
      {0x20, 1, head + "   Ошибка записи в таблицу.**********  \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    stream.Seek(0);
    stream.Truncate();
    FormProtocolMessage(c.flags, 12, c.field, &rec);
    std::string got(static_cast<size_t>(stream.GetSize()), '\0');
    stream.Seek(0);
    stream.ReadRaw(got.data(), got.size());
    EXPECT_EQ(got, c.line);
  }
  // The CP866 bytes of the start of a line.
  stream.Seek(0);
  stream.Truncate();
  FormProtocolMessage(0x20, 3, 0, &rec);
  std::string got(static_cast<size_t>(stream.GetSize()), '\0');
  stream.Seek(0);
  stream.ReadRaw(got.data(), got.size());
  const Bytes start = {0x84, 0xAE, 0xAA, 0xE3, 0xAC, 0xA5, 0xAD, 0xE2, 0xEB, ',', ' ', 'D', 'O', 'C', 'S', '.'};
  EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(start.size())), start);

  // The message of the exception being handled, in lines of at most 74 columns.
  stream.Seek(0);
  stream.Truncate();
  try {
    core::Raise(core::EError(std::string(60, 'a') + " " + std::string(20, 'b') + " " + std::string(80, 'c')));
  } catch (...) {
    FormProtocolMessage(0x1000, 5, 0, &rec);
  }
  got.assign(static_cast<size_t>(stream.GetSize()), '\0');
  stream.Seek(0);
  stream.ReadRaw(got.data(), got.size());
  EXPECT_EQ(got, "Документы, DOCS. Запись 5. \r\n   " + std::string(60, 'a') + "\r\n   " + std::string(20, 'b') +
                     "\r\n   " + std::string(71, 'c') + "\r\n   " + std::string(9, 'c') + "**********  \r\n");
  SetProtocolStream(nullptr);
  stream.Seek(0);
  stream.Truncate();
  FormProtocolMessage(0x20, 3, 0, &rec);
  EXPECT_EQ(stream.GetSize(), 0);
}

}  // namespace
}  // namespace packer::testing
