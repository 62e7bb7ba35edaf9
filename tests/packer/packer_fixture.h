// The packer's tests: the runtime with the database layer, a database of engine tables in a
// scratch directory opened through the packer's own install, a temporary directory beside it,
// message boxes captured, and a test clock that moves only when a progress report moves it.
#ifndef TESTS_PACKER_PACKER_FIXTURE_H_
#define TESTS_PACKER_PACKER_FIXTURE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/collections.h"
#include "core/files.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/scoped_hook.h"
#include "core/stream_registry.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "dblayer/engine_start.h"
#include "dblayer/net_config.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_files.h"
#include "engine/engine.h"
#include "packer/db_packer.h"
#include "packer/pack_options.h"
#include "packer/pack_utils.h"
#include "packer/packer.h"
#include "packer/run_driver.h"
#include "platform/env.h"
#include "platform/mounts.h"
#include "platform/testing/fake_clock.h"
#include "platform/whole_files.h"
#include "tests/core/runtime_fixture.h"
#include "tests/engine/table_fixture.h"
#include "tests/platform/test_support.h"

namespace packer::testing {

// Builds a small database, runs the packer on it and keeps what the run showed, so that a test can
// compare files, record counts and messages before and after. SetUp starts the layers and writes
// the network settings; a test then calls MakeDatabase or MakeBinDatabase, which sets the db_ that
// the table helpers and Run depend on. Run feeds reports_, wait_polls_ and protocol_, which keep
// growing if a test runs twice. Message boxes and the settings file name live in function statics,
// because the hooks and event handlers that use them are not members of the fixture.
inline bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The file's bytes as text; empty when it cannot be read.
inline std::string FileText(const std::string& name) {
  // The result of the read is ignored, so a missing file and an empty one look the same here; use
  // Exists to tell them apart.
  std::string text;
  platform::ReadWholeFile(platform::GetEnv(), name, &text);
  return text;
}

// Texts of the message boxes in the order they were shown. The list outlives a single test, so
// SetUp clears it.
inline std::vector<std::string>& Boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}
// The value the box hook returns for each box. A test changes it before the run to answer
// differently, and SetUp puts 10 back so that the change does not reach the next test.
inline int& BoxAnswer() {
  static int answer = 10;
  return answer;
}
// Path handed out by NetCnfName. SetUp must fill it before anything asks for the settings file.
inline std::string& NetCnfFile() {
  static std::string name;
  return name;
}

// Answers the request for the settings file name with the one in the scratch directory, and marks
// the event handled so that the asker takes this answer.
inline void NetCnfName(core::tEventCall& call) {
  static_cast<dblayer::tEvent_GetNetCnfFilename*>(call.Data)->FileName = NetCnfFile();
  call.Handled = true;
}
// Nobody at a keyboard asks an engine start to stop.
inline void NeverStop(core::tEventCall& call) {
  static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data)->Flag = 0;
  call.Handled = true;
}

// One table for MakeDatabase. Only kinds 0 and 4 also get files; a table of another kind exists in
// the description alone. A non-empty sub_path is a directory below the database directory.
struct TableSpec {
  TableSpec(const char* n, uint8_t k = 0, const char* sub = "") : name(n), kind(k), sub_path(sub) {}
  std::string name;
  uint8_t kind = 0;
  std::string sub_path;
};

// Two drives: everything under `temp` lies on device 2 ("/tmpdrive"), the rest on device 1
// ("/dbdrive"); each has the free megabytes the test sets.
class DrivesEnv : public platform::EnvWrapper {
 public:
  DrivesEnv(platform::Env* target, std::string temp) : EnvWrapper(target), temp_(std::move(temp)) {}
  uint32_t GetFileInfo(std::string_view name, platform::FileInfo* info) override {
    // The real call comes first, so a missing file still fails with its own code and info is
    // changed only on success.
    const uint32_t rc = EnvWrapper::GetFileInfo(name, info);
    // These numbers must agree with the devices in ListMounts, or a path could not be matched to
    // its mount.
    if (rc == 0) info->device = OnTemp(name) ? 2 : 1;
    return rc;
  }
  uint32_t GetDiskSpace(std::string_view path, platform::DiskSpace* space) override {
    // The 5 extra bytes make the figure no exact multiple of a megabyte: with db_free at 3 it is
    // 3145733 bytes, which is 3 MB only when the division rounds down. The wrapped environment is
    // not asked, so paths that do not exist get an answer too.
    space->free_bytes = static_cast<uint64_t>(OnTemp(path) ? temp_free : db_free) * 1048576 + 5;
    return 0;
  }
  uint32_t ListMounts(std::vector<platform::MountEntry>* mounts) override {
    *mounts = {{1, "/dbdrive", "ext4", "/dev/a"}, {2, "/tmpdrive", "ext4", "/dev/b"}};
    return 0;
  }
  // When set, OnTemp is false for all paths, so both directories report device 1 and share
  // db_free; temp_free then has no effect.
  bool same_drive = false;
  int64_t db_free = 0;
  int64_t temp_free = 0;

 private:
  // A plain comparison of the leading text: a path counts as temporary only if it is spelled with
  // the same beginning as temp_.
  bool OnTemp(std::string_view name) const { return !same_drive && name.starts_with(temp_); }
  std::string temp_;
};

// The run's protocol in memory; it knows whether lines were written since its last flush,
// which a power cut would take.
class tTestProtocol : public core::tRamStream {
 public:
  tTestProtocol() : tRamStream(1, 4096) {}
  void Write(const void* buffer, uint16_t count) override {
    tRamStream::Write(buffer, count);
    // Set after each write, even one of zero bytes, and cleared only by Flush. A test can read it
    // at a chosen moment, for example from on_report_, to see whether the lines so far were
    // flushed.
    unsynced = true;
  }
  void Flush() override {
    tRamStream::Flush();
    unsynced = false;
  }
  bool unsynced = false;
};

// The db_ pointer stays null until one of the two Make functions has run, so Sub, FullName, Add,
// State and Run must come after it.
class PackerTest : public core::testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    core::InitNamedEvents();
    core::InitObjectStreams();
    core::InitCollections();
    dblayer::InitDbLayer();
    dblayer::ResetNetValues();
    Boxes().clear();
    BoxAnswer() = 10;
    // Installed here and not at construction, so that the hook lives only between the start and
    // the end of the runtime.
    box_hook_.emplace([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      return BoxAnswer();
    });
    NetCnfFile() = dir_ / "P.NET";
    core::InstallAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::InstallAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
    core::Owned<dblayer::tMemRecord> r = dblayer::CreateDBMSSetting();
    r->SetAsString("NetName", "ST1");
    // The settings must be on disk before a Make function opens a database, since NetCnfName
    // directs the layer to this file.
    dblayer::SaveNetConfigureTo(NetCnfFile(), *r);
    db_dir_ = dir_ / "DB";
    temp_dir_ = dir_ / "TMP";
    ASSERT_EQ(platform::GetEnv().CreateDirectory(db_dir_), 0u);
    ASSERT_EQ(platform::GetEnv().CreateDirectory(temp_dir_), 0u);
  }
  void TearDown() override {
    // The database is closed first, while the engine, the event handlers and the settings name it
    // may need are still in place. The layers are then taken down roughly in the reverse of their
    // order in SetUp, the runtime last.
    CloseCurrentDataBase();
    dblayer::ShowLeakObjects();
    dblayer::znUnInstall();
    dblayer::SetMainDatabase(nullptr);
    core::RemoveAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::RemoveAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
    box_hook_.reset();
    dblayer::ResetNetValues();
    dblayer::DoneDbLayer();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
    RuntimeTest::TearDown();
  }

  // The description SHOP.ZST with the tables, opened as the current database; the engine
  // tables of kinds 0 and 4 are created empty.
  void MakeDatabase(const std::vector<TableSpec>& tables) {
    dblayer::TSchemaDef def;
    def.PutDataBaseName("SHOP");
    // One field definition serves all the tables; each gets its own reference to it through
    // CreateSubSchemaField.
    dblayer::tpSchemaField* f = dblayer::CreateSchemaField(&def, "KEY", "", 1, 10, 0, "");
    for (const TableSpec& t : tables) {
      dblayer::TSubSchema* s = dblayer::CreateSubSchema(&def, t.name, "", t.sub_path);
      s->PutSubSchemaKind(t.kind);
      dblayer::CreateSubSchemaField(s, f, dblayer::kFieldData, "", "");
    }
    zst_ = db_dir_ + "/SHOP.ZST";
    dblayer::SchemaDefWrite(zst_, def);
    // The description must be written before this call, which reads it from zst_. The engine
    // tables are created afterwards because FullName looks them up in the opened schema.
    db_ = OpenAndInstallBD(zst_);
    ASSERT_NE(db_, nullptr);
    for (const TableSpec& t : tables) {
      if (t.kind != 0 && t.kind != 4) continue;
      if (!t.sub_path.empty()) {
        // The directory has to exist before the table's files can be created in it.
        ASSERT_TRUE(core::SCreateDir(db_dir_ + "/" + t.sub_path));
      }
      engine::tTableHandle h = nullptr;
      ASSERT_EQ(engine::znTableCreate(FullName(t.name), "", "", h,
                                      {engine::testing::Field("KEY", 0, 10)}, 0, ""),
                0);
      // No handle is left open, so the packer does not meet one held by the test itself.
      ASSERT_EQ(engine::znTableClose(h), 0);
    }
  }
  // SHOP.ZST with DOCS: a unique name, a quantity and the references of its binary data.
  // With `goods` also GOODS, a table without binary data.
  void MakeBinDatabase(bool goods = false) {
    using namespace dblayer;
    TSchemaDef def;
    def.PutDataBaseName("SHOP");
    // GOODS is added before DOCS, so it also comes first in the description.
    if (goods) {
      TSubSchema* g = CreateSubSchema(&def, "GOODS", "", "");
      CreateSubSchemaField(g, CreateSchemaField(&def, "KEY", "", ftAsciz, 10, 0, ""), kFieldData, "", "");
    }
    TSubSchema* s = CreateSubSchema(&def, "DOCS", "", "");
    s->PutModeOpen(7);
    CreateSubSchemaField(s, CreateSchemaField(&def, "NAME", "", ftAsciz, 20, 0, ""), kFieldData | kFieldUnique, "", "");
    CreateSubSchemaField(s, CreateSchemaField(&def, "QTY", "", ftLongInt, 4, 0, ""), kFieldData, "", "");
    // These five names tie the record to its binary data. They are looked up as text, so their
    // spelling matters.
    for (const char* f : {"Нач.Данных", "N файла", "Размер", "СохрРазмер", "CRCресурса"})
      CreateSubSchemaField(s, CreateSchemaField(&def, f, "", ftLongInt, 4, 0, ""), kFieldData, "", "");
    zst_ = db_dir_ + "/SHOP.ZST";
    SchemaDefWrite(zst_, def);
    db_ = OpenAndInstallBD(zst_);
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(CreateTable(true, Sub()), 0);
    if (goods) {
      ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaAddr("GOODS")), 0);
    }
    // The lock file takes the full name of DOCS with the extension changed to .ZVL, which is why
    // it can be made only once the schema is open.
    CreateBinDataLockFile(ChangeBinDataExt(FullName("DOCS"), ".ZVL"), nullptr);
  }
  dblayer::TSubSchema& Sub() { return *db_->Schema()->FindSubSchemaAddr("DOCS"); }
  // Creates and attaches a definition only when GetBinDataDef finds none for DOCS, so a test can
  // call this without caring whether the table already has one.
  dblayer::tBinDataDef& Def() {
    if (dblayer::tBinDataDef* d = dblayer::GetBinDataDef(&Sub())) return *d;
    auto* d = new dblayer::tBinDataDef(&Sub());
    d->AttachToTable();
    return *d;
  }
  std::string FullName(const std::string& table) {
    return dblayer::SubSchFullName(*db_->Schema()->FindSubSchemaAddr(table));
  }
  // New records "<prefix>1".. through the change log.
  void Add(const std::string& table, int count, const std::string& prefix = "R") {
    engine::tTableHandle h = nullptr;
    ASSERT_EQ(engine::znTableOpen(FullName(table), "", "", h, 1), 0);
    engine::tTableInfo info;
    ASSERT_EQ(engine::znTableInfo(h, info), 0);
    for (int i = 1; i <= count; ++i) {
      // The record starts at offset 3, so the text goes there, into the first field. The zero fill
      // ends the text and leaves the other fields at zero. A second call with the same prefix
      // starts again at 1 and repeats the texts.
      std::vector<uint8_t> buffer(3 + info.record_length, 0);
      const std::string text = prefix + std::to_string(i);
      std::copy(text.begin(), text.end(), buffer.begin() + 3);
      ASSERT_GT(engine::znRecordUpdate(h, buffer.data(), nullptr), 0);
    }
    ASSERT_EQ(engine::znTableClose(h), 0);
  }
  // Uses EXPECT and not ASSERT because ASSERT returns without a value, which a function with a
  // result cannot do. After a failure the test goes on with whatever the state holds.
  engine::tTableState State(const std::string& table) {
    engine::tTableHandle h = nullptr;
    engine::tTableState state;
    EXPECT_EQ(engine::znTableOpen(FullName(table), "", "", h, 1), 0);
    EXPECT_EQ(engine::znTableState(h, state), 0);
    engine::znTableClose(h);
    return state;
  }
  // Live records: constant part and log together.
  uint32_t Live(const std::string& table) {
    const engine::tTableState s = State(table);
    // With 5 constant records, 3 added and 2 deleted the result is 6. Packing may move records
    // between the parts, so tests should compare this sum and not the parts.
    return s.const_records + s.added - s.deleted;
  }
  bool Exists(const std::string& name) {
    platform::FileInfo info;
    return platform::GetEnv().GetFileInfo(name, &info) == 0;
  }
  // Seeks to the start because writing leaves the position behind the text. The read count has 16
  // bits, so the protocol must stay below 65536 bytes.
  std::string Protocol() {
    std::string text(static_cast<size_t>(protocol_.GetSize()), '\0');
    protocol_.Seek(0);
    if (!text.empty()) protocol_.Read(text.data(), static_cast<uint16_t>(text.size()));
    return text;
  }
  // One run; every progress report is recorded and moves the clock by `step` ms.
  bool Run(bool move_in_hot_phase = true, bool ask = true) {
    tZnDBPacker packer(db_, temp_dir_, move_in_hot_phase,
                       [this](const std::string& text, long double ratio) {
                         // The report is stored and the clock moved before on_report_ is called,
                         // so the callback already sees both.
                         reports_.emplace_back(text, ratio);
                         clock_.Advance(step_);
                         if (on_report_) on_report_(text);
                       },
                       &protocol_, ask);
    packer.SetWaitPoll([this](const std::string& starting) {
      // The poll is also called with an empty text; those calls are not kept.
      if (!starting.empty()) wait_polls_.push_back(starting);
    });
    return packer.Pack();
  }

  platform::testing::TempDir dir_;
  platform::FakeClock clock_{core::CivilTime{2026, 3, 2, 10, 0, 0, 0, 1},
                             &platform::PosixEnvInstance()};
  // Declared after clock_, so it is destroyed first and the environment is put back while clock_
  // still exists.
  platform::ScopedEnv scoped_{&clock_};
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_hook_;
  std::string db_dir_;
  std::string temp_dir_;
  std::string zst_;
  dblayer::tASubd* db_ = nullptr;
  tTestProtocol protocol_;
  // At 0 the clock stands still during a run. A test sets it to make each report cost that much
  // time.
  int64_t step_ = 0;
  std::vector<std::pair<std::string, long double>> reports_;
  // Optional; lets a test look at or change the state in the middle of a run, at the report whose
  // text it recognises.
  std::function<void(const std::string&)> on_report_;
  // What the packer's wait poll was told during the exclusive start.
  std::vector<std::string> wait_polls_;
};

}  // namespace packer::testing

#endif  // TESTS_PACKER_PACKER_FIXTURE_H_
