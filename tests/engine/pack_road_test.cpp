// The packing road in one process: a hot copy of a live table, the pack of the copy with its
// number table, the move into "$TECHTAB" and the replace with the changes made meanwhile,
// checked against a model of the live records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/log_snapshot.h"
#include "engine/number_table.h"
#include "engine/record_access.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_log_internal.h"
#include "engine/table_pack.h"
#include "engine/table_pack_swap.h"
#include "engine/table_replace.h"
#include "engine/table_verify.h"
#include "platform/env.h"
#include "platform/testing/fault_env.h"
#include "platform/testing/unflushed_env.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;

class PackRoadTest : public testing::TableTest {
 protected:
  // A live table of `n` records "R1".. with codes 1.., NAME a unique key when asked.
  void MakeLive(const std::string& name, int n, uint8_t key = 0, const std::string& pw = "") {
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path(name), pw, "", h, {Field("NAME", 0, 10, key), Field("CODE", 8, 4)},
                            0, ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    for (int i = 1; i <= n; ++i) records.push_back(Record(i, "R" + std::to_string(i), i));
    ASSERT_EQ(LoadConstPart(**h, records), 0);
    amTableClose(h);
    for (int i = 1; i <= n; ++i) model_[i] = Body("R" + std::to_string(i), i);
  }
  static std::string Body(const std::string& name, uint32_t code) {
    std::vector<uint8_t> r = Record(0, name, code);
    return std::string(r.begin() + 3, r.end());
  }
  tTableHandle OpenShared(const std::string& name) {
    tTableHandle h = nullptr;
    const std::string path = name.find('/') != std::string::npos ? name : Path(name);
    EXPECT_EQ(amTableOpen(path, "", "", h, kOmShared), 0);
    return h;
  }
  // Changes through the log, kept in the model under the numbers of the live table.
  void Add(tTableHandle h, const std::string& name, uint32_t code) {
    std::vector<uint8_t> r = Record(0, name, code);
    ASSERT_GT(amLogAppend(**h, 0, r.data()), 0);
    model_[ReadRecNum(r.data())] = Body(name, code);
  }
  void Change(tTableHandle h, uint32_t n, const std::string& name, uint32_t code) {
    std::vector<uint8_t> r = Record(n, name, code);
    ASSERT_GT(amLogAppend(**h, n, r.data()), 0);
    model_[n] = Body(name, code);
  }
  void Delete(tTableHandle h, uint32_t n) {
    ASSERT_EQ(amLogAppend(**h, n, nullptr), 0);
    model_.erase(n);
  }
  // The live records' bodies in record-number order.
  std::vector<std::string> Dump(const std::string& name) {
    std::vector<std::string> out;
    tTableHandle h = OpenShared(name);
    if (h == nullptr) return out;
    std::unique_ptr<tReqResult> live;
    EXPECT_EQ(amCreateRecPhotoSAB(nullptr, live, **h), 0);
    EXPECT_EQ(amOpenWholeRecords(*live, **h), 0);
    std::vector<uint8_t> rows(17 * 64);
    for (int32_t got;
         (got = amReadResults(*live, rows.data(), static_cast<int32_t>(rows.size()))) > 0;)
      for (int32_t at = 0; at < got; at += 17)
        out.emplace_back(rows.begin() + at + 3, rows.begin() + at + 17);
    live.reset();
    amTableClose(h);
    return out;
  }
  std::vector<std::string> Model() const {
    std::vector<std::string> out;
    for (const auto& [n, body] : model_) out.push_back(body);
    return out;
  }
  // The table's full name without extension, as the engine spells it.
  std::string Base(const std::string& name) {
    const std::string head = File(name, kTfHead);
    return head.substr(0, head.size() - 4);
  }
  std::string TempDir() {
    const std::string d = dir_ / "TMPDB";
    platform::GetEnv().CreateDirectory(d);
    return d + "/";
  }
  tLogState LogOf(const std::string& name) {
    tTableHandle h = OpenShared(name);
    tLogState s;
    if (h != nullptr) (*h)->ReadLogHead(s);
    amTableClose(h);
    return s;
  }
  // Copy, pack, move: what the packer does while the users work.
  void HotPhase(const std::string& name) {
    const std::string copy = TempDir() + name;
    ASSERT_EQ(znTableCopy(copy, Path(name), "", kOmShared), 0);
    ASSERT_GE(znUpdateTable(copy, "", "", kPackNumberTable | kPackSpaceCheck), 0);
    ASSERT_EQ(amMovePackedFiles(copy, Path(name)), 0);
  }
  // T's packed copy, taken before the later changes, put in its place: T then holds the model
  // with every later change and verifies.
  void ReplaceByPackedCopy(const std::string& copy) {
    ASSERT_EQ(znUpdateTable(copy, "", "", kPackNumberTable | kPackSpaceCheck), 0);
    ASSERT_EQ(amMovePackedFiles(copy, Path("T")), 0);
    ASSERT_EQ(znTableReplace(Path("T").c_str(), "", ""), 0);
    EXPECT_EQ(Dump("T"), Model());
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyUnique | kVerifyIndexCrc), 0);
  }

  std::map<uint32_t, std::string> model_;
};

TEST_F(PackRoadTest, ReplaceCarriesEveryChangeMadeAfterTheCopy) {
  MakeLive("T", 50);
  tTableHandle h = OpenShared("T");
  for (uint32_t n : {3u, 7u, 8u, 20u}) Delete(h, n);
  Change(h, 10, "C10", 1000);
  Add(h, "A1", 501);
  amTableClose(h);
  const std::string copy = TempDir() + "T";
  ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
  h = OpenShared("T");
  // The users go on: additions, modifications (of old and of new records) and deletions.
  Add(h, "A2", 502);
  Add(h, "A3", 503);
  Change(h, 11, "C11", 1100);
  Change(h, 51, "C51", 5100);
  Delete(h, 12);
  Delete(h, 52);
  amTableClose(h);
  ASSERT_NO_FATAL_FAILURE(ReplaceByPackedCopy(copy));
  const tLogState s = LogOf("T");
  EXPECT_EQ(s.added, 2u);
  EXPECT_EQ(s.changed, 2u);
  EXPECT_EQ(s.deleted, 2u);
  EXPECT_FALSE(znIsTableMaintenanceBreaked(Path("T")));
  EXPECT_LT(FileSystem().FileSize(amSysFileName(TechTableName(Base("T")), kFkNumberTable)), 0);
}

// After the commit a swap syncs only the table's folder: a power cut may bring back in
// "$TECHTAB" the names the moves took out of it, beside the moved files. Each state the
// device may then hold loses no record: the table opens (repaired when its data file is
// still in the copy's folder) with every change, and nothing of the copy stays.
TEST_F(PackRoadTest, NamesComingBackInTheCopysFolderAfterAPowerCutLoseNothing) {
  const struct {
    const char* name;
    bool data_moved;  // the data file's rename reached the device
    std::vector<int> back;  // kinds whose names came back in "$TECHTAB"
  } cases[] = {
      {"cut before the data file moved", false, {kFkAssociator, kFkLogEntries, kFkLogImages}},
      {"cut before the data file moved, one name back", false, {kFkLogEntries}},
      {"cut after the data file moved", true,
       {kFkAssociator, kFkLogEntries, kFkLogImages, kFkData}},
      {"cut after the data file moved, its name back", true, {kFkData}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model_.clear();
    for (int k = kFkHead; k <= kFkNumberTable; ++k) FileSystem().Delete(amSysFileName(Base("T"), k));
    MakeLive("T", 60);
    tTableHandle h = OpenShared("T");
    for (uint32_t n : {3u, 7u, 20u}) Delete(h, n);
    amTableClose(h);
    const std::string copy = TempDir() + "T";
    ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
    h = OpenShared("T");
    Add(h, "A1", 501);
    Change(h, 11, "C11", 1100);
    Delete(h, 12);
    amTableClose(h);
    ASSERT_NO_FATAL_FAILURE(ReplaceByPackedCopy(copy));
    // What the device may hold: the moved files' names back in the copy's folder (the same
    // bytes), the data file's rename lost or not.
    const std::string tech = TechTableName(Base("T"));
    ASSERT_TRUE(FileSystem().MakeDirectory(tech.substr(0, tech.find_last_of('/'))));
    for (int k : c.back) Write(amSysFileName(tech, k), Read(amSysFileName(Base("T"), k)));
    if (!c.data_moved) {
      ASSERT_EQ(amRename(amSysFileName(Base("T"), kFkData), amSysFileName(tech, kFkData)), 0);
    }
    EXPECT_EQ(znIsTableMaintenanceBreaked(Path("T")), !c.data_moved);
    ASSERT_EQ(znRepairBreakedMaintenance(Path("T"), 1), 0);
    EXPECT_FALSE(znIsTableMaintenanceBreaked(Path("T")));
    EXPECT_EQ(Dump("T"), Model());
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyUnique | kVerifyIndexCrc), 0);
    for (int k = kFkHead; k <= kFkNumberTable; ++k)
      EXPECT_LT(FileSystem().FileSize(amSysFileName(tech, k)), 0) << k;
  }
}

// Old numbers are looked up in stretches shorter than a page of the number table: changes
// close together, a page apart, far apart and twice to one record all land on their records.
TEST_F(PackRoadTest, ReplaceRenumbersChangesSpreadOverABigTable) {
  MakeLive("T", 3000);
  tTableHandle h = OpenShared("T");
  // Dropped by the pack: every later record moves down by those before it.
  for (uint32_t n = 2; n <= 2400; n += 7) Delete(h, n);
  amTableClose(h);
  const std::string copy = TempDir() + "T";
  ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
  h = OpenShared("T");
  for (uint32_t n : {1u, 2999u, 1100u, 1102u, 1103u, 2124u, 2125u, 1u, 3000u, 1501u})
    Change(h, n, "C" + std::to_string(n), 10000 + n);
  for (uint32_t n : {4u, 2126u, 2998u}) Delete(h, n);
  Add(h, "A1", 501);
  amTableClose(h);
  ASSERT_NO_FATAL_FAILURE(ReplaceByPackedCopy(copy));
}

// Few deletions before the copy on a table of several number-table pages: the records
// dropped are taken from the copy's log. Changes land next to dropped runs, at both ends, on
// a record changed and then deleted before the copy and after an added one the copy dropped.
TEST_F(PackRoadTest, ReplaceRenumbersByTheDeletionsOfTheCopysLog) {
  MakeLive("T", 6000);
  tTableHandle h = OpenShared("T");
  for (uint32_t n : {1u, 2u, 3000u, 3001u, 6000u}) Delete(h, n);
  Change(h, 4000, "C4000", 4000);
  Delete(h, 4000);
  Add(h, "A6001", 6001);
  Delete(h, 6001);
  amTableClose(h);
  const std::string copy = TempDir() + "T";
  ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
  h = OpenShared("T");
  for (uint32_t n : {3u, 2999u, 3002u, 3999u, 4001u, 5999u, 1500u, 3u})
    Change(h, n, "C" + std::to_string(n), 20000 + n);
  Delete(h, 5998);
  Add(h, "A6002", 6002);
  Change(h, 6002, "C6002", 26002);
  amTableClose(h);
  ASSERT_NO_FATAL_FAILURE(ReplaceByPackedCopy(copy));
}

// A number table the copy's log does not account for (a drop the log does not show, or
// another record dropped than the one it deleted) is followed as it stands: the change
// lands where its entries say, or the replace refuses a change of a record they dropped.
TEST_F(PackRoadTest, ReplaceFollowsANumberTableItsLogDoesNotAccountFor) {
  struct Case {
    const char* what;
    uint32_t changed;               // the record changed after the copy
    std::vector<uint32_t> entries;  // of records 1..12 in the doctored number table
    uint32_t live;
    tZnResult rc;
    uint32_t lands_at;  // the changed record's number in the new log
  };
  const std::vector<Case> cases = {
      {"a drop more", 10, {1, 2, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10}, 10, 0, 8},
      {"another drop", 5, {1, 2, 3, 4, 0, 5, 6, 7, 8, 9, 10, 11}, 11, -kZnSystemMismatch, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model_.clear();
    const std::string name = std::string("T") + (c.rc == 0 ? "A" : "B");
    MakeLive(name, 12);
    tTableHandle h = OpenShared(name);
    Delete(h, 3);
    amTableClose(h);
    const std::string copy = TempDir() + name;
    ASSERT_EQ(znTableCopy(copy, Path(name), "", kOmShared), 0);
    h = OpenShared(name);
    Change(h, c.changed, "C", 7);
    amTableClose(h);
    ASSERT_EQ(znUpdateTable(copy, "", "", kPackNumberTable), 0);
    ASSERT_EQ(amMovePackedFiles(copy, Path(name)), 0);
    const std::string znn = amSysFileName(TechTableName(Base(name)), kFkNumberTable);
    std::vector<uint8_t> bytes = Read(znn);
    ASSERT_EQ(bytes.size(), kNumberTableHeadSize + 4 * c.entries.size());
    PutU32(&bytes[kNtLive], c.live);
    for (size_t i = 0; i < c.entries.size(); ++i) PutU32(&bytes[48 + 4 * i], c.entries[i]);
    Write(znn, bytes);
    const std::vector<uint8_t> log_before = Read(File(name, kTfLog));
    EXPECT_EQ(znTableReplace(Path(name).c_str(), "", ""), c.rc);
    const std::vector<uint8_t> log = Read(File(name, kTfLog));
    if (c.rc < 0) {
      EXPECT_EQ(log, log_before);
      continue;
    }
    ASSERT_EQ(log.size(), kLogHeaderSize + kLogEntrySize);
    EXPECT_EQ(DifferToNum(&log[kLogHeaderSize]), c.lands_at);
  }
}

// Keeps the handles given to close in the background open until the closes are finished.
class HeldClosesEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  uint32_t CloseDeletedFile(platform::FileHandle handle) override {
    held.push_back(handle);
    return 0;
  }
  void FinishDeletedCloses() override {
    for (platform::FileHandle h : held) target()->CloseFile(h);
    held.clear();
  }
  std::vector<platform::FileHandle> held;
};

TEST_F(PackRoadTest, ReplaceReturnsBeforeTheOldFilesAreFreed) {
  MakeLive("T", 40);
  tTableHandle h = OpenShared("T");
  Delete(h, 4);
  amTableClose(h);
  HotPhase("T");
  h = OpenShared("T");
  Change(h, 9, "C9", 900);
  Add(h, "A1", 501);
  amTableClose(h);
  HeldClosesEnv env(&platform::GetEnv());
  platform::ScopedEnv scoped(&env);
  ASSERT_EQ(znTableReplace(Path("T").c_str(), "", ""), 0);
  // The old data, associator and log files and the spent number table are nameless and
  // still held: nothing of the table depends on them any more.
  EXPECT_EQ(env.held.size(), 5u);
  for (int kind : {kFkData, kFkAssociator, kFkLogEntries, kFkLogImages})
    EXPECT_GE(FileSystem().FileSize(File("T", kind)), 0) << kind;
  EXPECT_EQ(Dump("T"), Model());
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyUnique | kVerifyIndexCrc), 0);
  // Nor does the engine's shut wait for them: a restart would wait for the whole old table.
  znShut(context_);
  EXPECT_EQ(env.held.size(), 5u);
  env.FinishDeletedCloses();
}

TEST_F(PackRoadTest, AReplaceThatFailsLeavesNoNewLogBesideTheTable) {
  MakeLive("T", 30);
  tTableHandle h = OpenShared("T");
  Delete(h, 3);
  amTableClose(h);
  HotPhase("T");
  h = OpenShared("T");
  Change(h, 8, "C8", 800);
  Add(h, "A1", 501);
  amTableClose(h);
  const std::string tech = TechTableName(Base("T"));
  // Each sync of the replace fails once in turn, a new attempt over the same packed files.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    platform::FaultEnv env;
    tZnResult rc = 0;
    {
      platform::ScopedEnv scoped(&env);
      env.FailNth(platform::FaultEnv::Op::kSync, n, platform::kErrorAccessDenied);
      rc = znTableReplace(Path("T").c_str(), "", "");
    }
    if (!env.Failed(platform::FaultEnv::Op::kSync)) {
      ASSERT_EQ(rc, 0);
      break;
    }
    EXPECT_LT(rc, 0);
    if (znIsTableMaintenanceBreaked(Path("T"))) {
      // Past the commit the swap is completed from the files beside the table.
      ASSERT_EQ(znRepairBreakedMaintenance(Path("T"), 1), 0);
      break;
    }
    // Refused before its commit: the table stands as it was, and only the packed files
    // still wait beside it, for the next attempt.
    for (int k : {kFkLogEntries, kFkLogImages})
      EXPECT_LT(FileSystem().FileSize(amSysFileName(tech, k)), 0) << k;
    EXPECT_GE(FileSystem().FileSize(amSysFileName(tech, kFkData)), 0);
    EXPECT_EQ(Dump("T"), Model());
  }
  EXPECT_EQ(Dump("T"), Model());
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyUnique | kVerifyIndexCrc), 0);
  for (int k = kFkHead; k <= kFkReservedLL; ++k)
    EXPECT_LT(FileSystem().FileSize(amSysFileName(tech, k)), 0) << k;
}

TEST_F(PackRoadTest, ReplaceWithoutChangesLeavesAFreshLog) {
  MakeLive("T", 20);
  tTableHandle h = OpenShared("T");
  Delete(h, 5);
  amTableClose(h);
  HotPhase("T");
  ASSERT_EQ(znTableReplace(Path("T").c_str(), "", ""), 0);
  EXPECT_EQ(Dump("T"), Model());
  EXPECT_TRUE(LogOf("T").Empty());
  EXPECT_EQ(LogOf("T").total, 19u);
}

TEST_F(PackRoadTest, ReplaceOfAnEmptyPackedTableKeepsTheLaterLog) {
  MakeLive("T", 3);
  tTableHandle h = OpenShared("T");
  for (uint32_t n : {1u, 2u, 3u}) Delete(h, n);
  amTableClose(h);
  const std::string copy = TempDir() + "T";
  ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
  h = OpenShared("T");
  Add(h, "NEW", 7);
  amTableClose(h);
  ASSERT_EQ(znUpdateTable(copy, "", "", kPackNumberTable), 0);
  ASSERT_EQ(amMovePackedFiles(copy, Path("T")), 0);
  ASSERT_EQ(znTableReplace(Path("T").c_str(), "", ""), 0);
  EXPECT_LT(FileSystem().FileSize(File("T", kTfData)), 0);
  EXPECT_LT(FileSystem().FileSize(File("T", kTfAssoc)), 0);
  EXPECT_EQ(Dump("T"), Model());
  EXPECT_EQ(LogOf("T").total, 1u);
}

TEST_F(PackRoadTest, ReplaceRefusesATableThatIsNotTheOneCopied) {
  MakeLive("T", 10);
  tTableHandle h = OpenShared("T");
  Delete(h, 2);
  amTableClose(h);
  HotPhase("T");
  // Packed again in place meanwhile: its constant part is no longer the copied one. The
  // pack refuses while the packed files wait, so they are put aside for it.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> waiting;
  for (int k : {kFkNumberTable, kFkAssociator, kFkData}) {
    const std::string name = amSysFileName(TechTableName(Base("T")), k);
    if (FileSystem().FileSize(name) >= 0) waiting.emplace_back(name, Read(name));
  }
  h = OpenShared("T");
  Delete(h, 3);
  amTableClose(h);
  EXPECT_EQ(znUpdateTable(Path("T"), "", "", 0), -kZnForbidden);
  for (const auto& [name, bytes] : waiting) ASSERT_TRUE(FileSystem().Delete(name));
  ASSERT_EQ(znUpdateTable(Path("T"), "", "", 0), 0);
  ASSERT_EQ(platform::GetEnv().CreateDirectory(dir_ / "$TECHTAB"), 0u);
  for (const auto& [name, bytes] : waiting)
    if (name.ends_with(".ZNN")) Write(name, bytes);
  const std::vector<std::string> before = Dump("T");
  EXPECT_EQ(znTableReplace(Path("T").c_str(), "", ""), -kZnSystemMismatch);
  EXPECT_EQ(Dump("T"), before);
  EXPECT_EQ(Dump("T"), Model());
}

TEST_F(PackRoadTest, EncipheredVersionsAreRenumberedUnderTheirNewNumbers) {
  MakeLive("T", 30, 0, "SECRET");
  tTableHandle h = OpenShared("T");
  for (uint32_t n : {1u, 2u, 9u}) Delete(h, n);
  amTableClose(h);
  const std::string copy = TempDir() + "T";
  ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
  h = OpenShared("T");
  Change(h, 10, "C10", 10);
  Add(h, "A31", 31);
  Change(h, 31, "C31", 310);
  amTableClose(h);
  ASSERT_EQ(znUpdateTable(copy, "", "", kPackNumberTable), 0);
  ASSERT_EQ(amMovePackedFiles(copy, Path("T")), 0);
  ASSERT_EQ(znTableReplace(Path("T").c_str(), "", ""), 0);
  EXPECT_EQ(Dump("T"), Model());
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
}

TEST_F(PackRoadTest, NumberTableMapsSurvivorsToTheirRank) {
  MakeLive("T", 6);
  tTableHandle h = OpenShared("T");
  Delete(h, 2);
  Delete(h, 5);
  amTableClose(h);
  ASSERT_EQ(znUpdateTable(Path("T"), "", "", kPackNumberTable), 0);
  const std::vector<uint8_t> znn = Read(amSysFileName(Base("T"), kFkNumberTable));
  ASSERT_EQ(znn.size(), 48u + 4 * 6);
  tNumberTableHead head;
  ASSERT_EQ(ReadNumberTableHead(znn.data(), znn.size(), head), 0);
  EXPECT_EQ(head.const_records, 6u);
  EXPECT_EQ(head.live, 4u);
  EXPECT_EQ(head.deleted, 2u);
  EXPECT_EQ(head.log_end, 32u + 12u);
  const uint32_t expected[] = {1, 0, 2, 3, 0, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(GetU32(&znn[48 + 4 * i]), expected[i]) << i;
  EXPECT_EQ(Dump("T"), Model());
}

TEST_F(PackRoadTest, PackOfAnEmptyLogWritesOnlyTheNumberTableHead) {
  MakeLive("T", 4);
  const std::vector<uint8_t> data = Read(File("T", kTfData));
  ASSERT_EQ(znUpdateTable(Path("T"), "", "", kPackNumberTable), 0);
  EXPECT_EQ(Read(File("T", kTfData)), data);
  const std::string base = File("T", kTfHead).substr(0, File("T", kTfHead).size() - 4);
  EXPECT_EQ(Read(amSysFileName(base, kFkNumberTable)).size(), 48u);
}

TEST_F(PackRoadTest, PackOfATableWithEveryRecordDeleted) {
  MakeLive("T", 3);
  tTableHandle h = OpenShared("T");
  for (uint32_t n : {1u, 2u, 3u}) Delete(h, n);
  amTableClose(h);
  ASSERT_EQ(znUpdateTable(Path("T"), "", "", kPackNumberTable), 0);
  EXPECT_LT(FileSystem().FileSize(File("T", kTfData)), 0);
  EXPECT_LT(FileSystem().FileSize(File("T", kTfAssoc)), 0);
  EXPECT_TRUE(LogOf("T").Empty());
  EXPECT_EQ(LogOf("T").total, 0u);
  EXPECT_TRUE(Dump("T").empty());
  EXPECT_FALSE(znIsTableMaintenanceBreaked(Path("T")));
}

TEST_F(PackRoadTest, PackRejectsDuplicatesIntoProblemUnderItsFlag) {
  MakeLive("T", 5, kKeyUnique);
  tTableHandle h = OpenShared("T");
  Change(h, 4, "R2", 44);  // now a second "R2"
  amTableClose(h);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyUnique), -kZnDuplicateKey);
  EXPECT_EQ(znUpdateTable(Path("T"), "", "", kPackCopyRejects), 1);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyUnique), 0);
  EXPECT_EQ(Dump("T").size(), 4u);
  EXPECT_EQ(Dump(CurrentIO()->WorkDirectory() + "PROBLEM").size(), 1u);
}

TEST_F(PackRoadTest, PackForAReplaceFindsDuplicatesAndKeepsThem) {
  MakeLive("T", 5, kKeyUnique);
  tTableHandle h = OpenShared("T");
  Change(h, 4, "R2", 44);
  amTableClose(h);
  const std::string copy = TempDir() + "T";
  ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
  EXPECT_EQ(znUpdateTable(copy, "", "", kPackNumberTable), 1);
  ASSERT_EQ(amMovePackedFiles(copy, Path("T")), 0);
  ASSERT_EQ(znTableReplace(Path("T").c_str(), "", ""), 0);
  EXPECT_EQ(Dump("T"), Model());
}

// The pack reads the live records as the source of its load; a damaged record ends the pack
// with the damage, not with a user break, and leaves the table as it was.
TEST_F(PackRoadTest, ADamagedRecordEndsThePackWithTheDamage) {
  struct Case {
    const char* what;
    int kind;           // the file damaged
    size_t from, upto;  // these bytes become 0xFF (0: to the end)
    tZnResult result;
  } cases[] = {
      {"records of the constant part overwritten", kTfData, 60, 80, -kZnBadDataFile},
      {"record images overwritten", kTfImages, kLogHeaderSize, 0, -kZnBadRecordNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeLive("T", 5);
    tTableHandle h = OpenShared("T");
    Add(h, "X", 9);
    Change(h, 2, "C2", 22);
    amTableClose(h);
    std::vector<uint8_t> bytes = Read(File("T", c.kind));
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(c.from),
              c.upto != 0 ? bytes.begin() + static_cast<std::ptrdiff_t>(c.upto) : bytes.end(),
              0xFF);
    Write(File("T", c.kind), bytes);
    context_->error_info.Clear();
    EXPECT_EQ(znUpdateTable(Path("T"), "", "", kPackNumberTable), c.result);
    EXPECT_EQ(znErrorInfo(), kIoKindNone);  // no user break
    EXPECT_EQ(ErrorName(), Base("T"));
    EXPECT_EQ(Read(File("T", c.kind)), bytes);
    // The number table, written before the records, went with the failure.
    EXPECT_LT(FileSystem().FileSize(amSysFileName(Base("T"), kFkNumberTable)), 0);
    EXPECT_FALSE(znIsTableMaintenanceBreaked(Path("T")));
    for (int k = kTfHead; k <= kTfImages; ++k) FileSystem().Delete(File("T", k));
    model_.clear();
  }
}

// Bytes read through calls from the files whose names end so.
class ReadCountingEnv : public platform::EnvWrapper {
 public:
  explicit ReadCountingEnv(std::string ending)
      : EnvWrapper(&platform::GetEnv()), ending_(std::move(ending)) {}
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* h) override {
    const uint32_t rc = EnvWrapper::OpenFile(name, mode, h);
    if (rc == 0 && name.size() >= ending_.size() &&
        name.substr(name.size() - ending_.size()) == ending_)
      counted_.push_back(*h);
    return rc;
  }
  uint32_t ReadFileAt(platform::FileHandle h, int64_t at, void* b, size_t n,
                      size_t* done) override {
    const uint32_t rc = EnvWrapper::ReadFileAt(h, at, b, n, done);
    if (std::find(counted_.begin(), counted_.end(), h) != counted_.end()) {
      bytes += *done;
      ++calls;
    }
    return rc;
  }
  size_t bytes = 0;
  size_t calls = 0;

 private:
  std::string ending_;
  std::vector<platform::FileHandle> counted_;
};

// The pack reads the old records from the data file once, in blocks of many records, whether
// or not a cipher of its pages changes them on the way; either way it packs the same. The
// data file is larger than many blocks.
TEST_F(PackRoadTest, ThePackReadsTheOldRecordsOnceInLargeBlocks) {
  for (const char* password : {"", "SECRET"}) {
    SCOPED_TRACE(password);
    MakeLive("T", 100000, 0, password);
    tTableHandle h = OpenShared("T");
    Add(h, "X", 9000);
    Change(h, 2, "C2", 22);
    Delete(h, 7);
    amTableClose(h);
    const size_t data_size = Read(File("T", kTfData)).size();
    ASSERT_GT(data_size, size_t{1} << 20);
    {
      ReadCountingEnv counting("/T.ZDT");
      platform::ScopedEnv scoped(&counting);
      ASSERT_GE(znUpdateTable(Path("T"), "", "", kPackNumberTable), 0);
      // Besides the walk, the opening reads the head of the file and its copy at the end.
      EXPECT_GT(counting.bytes, data_size);
      EXPECT_LT(counting.bytes, data_size + data_size / 8);
      EXPECT_LT(counting.calls, data_size / 32768 + 16);
    }
    EXPECT_EQ(Dump("T"), Model());
    // The constant part's CRC covers every record unpacked.
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexCrc), 0);
    for (int k = kTfHead; k <= kTfImages; ++k) FileSystem().Delete(File("T", k));
    FileSystem().Delete(amSysFileName(Base("T"), kFkNumberTable));
    model_.clear();
  }
}

// A record stored otherwise than the pack stores it (a blank before the end of a text) is
// packed anew, the others go over as they are stored: the packed files equal those of a
// twin whose records were all stored as the pack stores them.
TEST_F(PackRoadTest, RecordsStoredOtherwiseArePackedAnew) {
  const std::vector<std::string> names = {"R1", "R2", "R", "R4", "R5", "R6"};
  for (const char* table : {"T", "U"}) {
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path(table), "", "", h, {Field("NAME", 0, 10, 0), Field("CODE", 8, 4)},
                            0, ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= names.size(); ++i)
      records.push_back(Record(i, std::string(table) == "T" && i == 3 ? "R3" : names[i - 1], i));
    ASSERT_EQ(LoadConstPart(**h, records), 0);
    amTableClose(h);
  }
  // T's third record becomes "R" stored with a blank before its end.
  std::vector<uint8_t> bytes = Read(File("T", kTfData));
  const uint8_t stored[] = {'R', '3', 0};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(stored), std::end(stored));
  ASSERT_NE(at, bytes.end());
  at[1] = ' ';
  Write(File("T", kTfData), bytes);
  for (const char* table : {"T", "U"}) {
    tTableHandle h = OpenShared(table);
    Change(h, 5, "C5", 55);
    amTableClose(h);
    ASSERT_GE(znUpdateTable(Path(table), "", "", kPackNumberTable), 0);
  }
  for (int kind : {kFkAssociator, kFkData, kFkNumberTable})
    EXPECT_EQ(Read(amSysFileName(Base("T"), kind)), Read(amSysFileName(Base("U"), kind)))
        << ZnKindExtension(kind);
  EXPECT_EQ(Dump("T"), Dump("U"));
}

// The packed files of a table with several indexes (text, numbers, duplicates in each
// keyed field), deleted and changed records and additions in its log, compared with the
// bytes the packer has always written for it; a large table's records are packed in many
// batches.
TEST_F(PackRoadTest, PackedFilesKeepTheirBytes) {
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t records;
    const char* password;  // of the data
    uint32_t crc[5];  // of the head, associator, data file, entries and number table (0: none)
  } cases[] = {
      {"with the number table",
       kPackNumberTable | kPackSpaceCheck,
       1200,
       "",
       {962533397u, 3659503820u, 3724833067u, 329203940u, 2887417677u}},
      {"with a repack of the data",
       kPackRepack | kPackRepackLarge,
       1200,
       "",
       {962533397u, 3659503820u, 2184113997u, 329203940u, 0u}},
      {"of a large table",
       kPackNumberTable | kPackSpaceCheck,
       30000,
       "",
       {962533397u, 2673796433u, 2540914837u, 505581025u, 4139905778u}},
      {"of a large enciphered table",
       kPackNumberTable | kPackSpaceCheck,
       30000,
       "SECRET",
       {502520039u, 2773027134u, 4205663509u, 505581025u, 4139905778u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path("G"), c.password, "", h,
                            {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 7, 4, kKeyUnique),
                             Field("SCORE", 3, 2, kKeyDuplicates), Field("FLAGS", 4, 2)},
                            0, ""),
              0);
    // Names repeat every 37 records, scores every 11 (negative ones too), codes are unique.
    auto record = [](uint32_t number, uint32_t i, int32_t code) {
      std::vector<uint8_t> r(21, ' ');
      PutU24(r.data(), number);
      const std::string name = "N" + std::to_string((i * 7919u) % 37u);
      std::memcpy(&r[3], name.data(), name.size());
      PutU32(&r[13], static_cast<uint32_t>(code));
      PutU16(&r[17], static_cast<uint16_t>(static_cast<int16_t>(i % 11) - 5));
      PutU16(&r[19], static_cast<uint16_t>(i % 3 == 0 ? 0 : 7));
      return r;
    };
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= c.records; ++i)
      records.push_back(record(i, i, static_cast<int32_t>((i * 104729u) % 1000003u) - 500000));
    ASSERT_EQ(LoadConstPart(**h, records), 0);
    amTableClose(h);
    h = OpenShared("G");
    for (uint32_t n = 5; n <= c.records; n += 17) ASSERT_EQ(amLogAppend(**h, n, nullptr), 0);
    for (uint32_t n = 9; n <= c.records; n += 23) {
      if ((n - 5) % 17 == 0) continue;  // deleted
      std::vector<uint8_t> r = record(n, n + 3, 600000 + static_cast<int32_t>(n));
      ASSERT_GT(amLogAppend(**h, n, r.data()), 0);
    }
    for (uint32_t i = 0; i < 40; ++i) {
      std::vector<uint8_t> r = record(0, i, 700000 + static_cast<int32_t>(i));
      ASSERT_GT(amLogAppend(**h, 0, r.data()), 0);
    }
    amTableClose(h);
    ASSERT_GE(znUpdateTable(Path("G"), "", "", c.flags), 0);
    int i = 0;
    for (int kind : {kFkHead, kFkAssociator, kFkData, kFkLogEntries, kFkNumberTable}) {
      const std::string name = amSysFileName(Base("G"), kind);
      const std::vector<uint8_t> bytes =
          FileSystem().FileSize(name) >= 0 ? Read(name) : std::vector<uint8_t>();
      EXPECT_EQ(core::UpDateCRC(0, bytes.data(), bytes.size()), c.crc[i++])
          << ZnKindExtension(kind) << " of " << bytes.size() << " bytes";
    }
    EXPECT_EQ(znTableVerify(Path("G"), "", "", kVerifyUnique | kVerifyIndexCrc), 0);
    for (int k = kFkHead; k <= kFkNumberTable; ++k)
      FileSystem().Delete(amSysFileName(Base("G"), k));
  }
}

// Records in order, by folder and name, the flushes, cuts, renames, folder syncs and
// deletes; the write-backs started apart, with whether each left its file unflushed, as a
// power cut would find it.
class FlushStepsEnv : public platform::UnflushedEnv {
 public:
  FlushStepsEnv(platform::Env* target, const std::string& prefix) : UnflushedEnv(target, prefix) {}
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* handle) override {
    const uint32_t rc = UnflushedEnv::OpenFile(name, mode, handle);
    if (rc == 0) names_[*handle] = std::string(name);
    return rc;
  }
  uint32_t CloseFile(platform::FileHandle handle) override {
    names_.erase(handle);
    return UnflushedEnv::CloseFile(handle);
  }
  uint32_t FlushFile(platform::FileHandle handle) override {
    steps.push_back("flush " + Short(names_[handle]));
    return UnflushedEnv::FlushFile(handle);
  }
  uint32_t SetEndOfFile(platform::FileHandle handle) override {
    steps.push_back("cut " + Short(names_[handle]));
    return UnflushedEnv::SetEndOfFile(handle);
  }
  uint32_t RenameFile(std::string_view from, std::string_view to) override {
    const bool unflushed = Unflushed().contains(Upper(from));
    steps.push_back("rename " + Short(from) + " " + Short(to) + (unflushed ? " unflushed" : ""));
    return UnflushedEnv::RenameFile(from, to);
  }
  uint32_t SyncDirectory(std::string_view directory) override {
    steps.push_back("sync " + Short(std::string(directory) + "/"));
    return UnflushedEnv::SyncDirectory(directory);
  }
  uint32_t DeleteFile(std::string_view name) override {
    steps.push_back("delete " + Short(name));
    handed_.erase(Short(name));
    return UnflushedEnv::DeleteFile(name);
  }
  uint32_t DeleteOpenFile(platform::FileHandle handle, std::string_view name) override {
    steps.push_back("delete " + Short(name));
    handed_.erase(Short(name));
    return UnflushedEnv::DeleteOpenFile(handle, name);
  }
  // A write over bytes already handed over makes the device write them twice.
  uint32_t WriteFileAt(platform::FileHandle handle, int64_t offset, const void* buffer,
                       size_t count, size_t* done) override {
    const std::string name = Short(names_[handle]);
    for (const auto& [from, to] : handed_[name])
      if (offset < to && offset + static_cast<int64_t>(count) > from)
        written_after_hint.insert(name);
    return UnflushedEnv::WriteFileAt(handle, offset, buffer, count, done);
  }
  uint32_t SetFileSize(platform::FileHandle handle, int64_t size) override {
    for (auto& [from, to] : handed_[Short(names_[handle])]) to = std::min(to, size);
    return UnflushedEnv::SetFileSize(handle, size);
  }
  uint32_t StartWriteBack(platform::FileHandle handle, int64_t offset, int64_t length) override {
    const uint32_t rc = UnflushedEnv::StartWriteBack(handle, offset, length);
    handed_[Short(names_[handle])].emplace_back(offset, offset + length);
    Hint& h = hints[Short(names_[handle])];
    h.first = std::min(h.first, offset);
    h.bytes += length;
    h.left_unflushed = h.left_unflushed && Unflushed().contains(Upper(names_[handle]));
    h.before_step = steps.size();
    return rc;
  }

  struct Hint {
    int64_t first = INT64_MAX, bytes = 0;
    bool left_unflushed = true;
    size_t before_step = 0;  // the last came before this step
  };
  std::vector<std::string> steps;
  std::map<std::string, Hint> hints;
  std::set<std::string> written_after_hint;
  // The ranges handed over, one a call, as long as no write cut them.
  std::vector<std::pair<int64_t, int64_t>> HandedOver(const std::string& name) {
    return handed_[name];
  }

 private:
  static std::string Upper(std::string_view text) {
    std::string r(text);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
  }
  // The folder and the name, upper-case: "$TECHTAB/T.ZDT", "TMPDB/T.ZAS"; a temporary
  // file by its kind, as its name differs from run to run.
  static std::string Short(std::string_view name) {
    const std::string up = Upper(name);
    if (up.ends_with(".TMP")) return "temporary";
    const size_t last = up.find_last_of('/');
    const size_t before =
        last == 0 || last == std::string::npos ? last : up.find_last_of('/', last - 1);
    return before == std::string::npos ? up : up.substr(before + 1);
  }
  std::map<platform::FileHandle, std::string> names_;
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> handed_;
};

// A record of a NAME `width` bytes wide and a CODE: its number, a name unique by `i`
// filling all but 10 bytes of its field, the code `i`.
std::vector<uint8_t> WideRecord(uint32_t number, uint32_t i, uint16_t width) {
  std::vector<uint8_t> r(size_t{width} + 7, ' ');
  PutU24(r.data(), number);
  std::string name = std::to_string(i * 7919u % 100003u) + "-";
  while (name.size() < width - 10u) name += static_cast<char>('A' + (i + name.size()) % 26);
  std::memcpy(&r[3], name.data(), name.size());
  PutU32(&r[3 + width], i);
  return r;
}

class WideTableTest : public PackRoadTest {
 protected:
  // The file got at least a megabyte handed over, nothing before `from`, stayed unflushed
  // and was flushed after its last hint.
  static void ExpectHandedOverAndFlushed(FlushStepsEnv& env, const std::string& name,
                                         int64_t from) {
    ASSERT_TRUE(env.hints.contains(name));
    const FlushStepsEnv::Hint& hint = env.hints[name];
    EXPECT_GE(hint.bytes, 1 << 20);
    EXPECT_GE(hint.first, from);
    EXPECT_TRUE(hint.left_unflushed);
    EXPECT_NE(std::find(env.steps.begin() + static_cast<std::ptrdiff_t>(hint.before_step),
                        env.steps.end(), "flush " + name),
              env.steps.end());
  }
  // "T" of `count` records of WideRecord, NAME a unique key when asked.
  void MakeWide(uint32_t count, uint16_t width, uint8_t key) {
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path("T"), "", "", h,
                            {Field("NAME", 0, width, key), Field("CODE", 8, 4)}, 0, ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= count; ++i) records.push_back(WideRecord(i, i, width));
    ASSERT_EQ(LoadConstPart(**h, records), 0);
    amTableClose(h);
  }
};

// The copy and the pack of a table of some megabytes: their large files are handed to the
// device while written (not a work copy's), yet every file is flushed before the same steps,
// in the same order, as when nothing was handed over early.
TEST_F(WideTableTest, FilesHandedToTheDeviceEarlyAreStillFlushedBeforeEachStep) {
  // Megabytes of data and of index.
  constexpr uint32_t kRecords = 12000;
  MakeWide(kRecords, 200, kKeyUnique);
  tTableHandle h = OpenShared("T");
  for (uint32_t n = 3; n <= kRecords; n += 7) ASSERT_EQ(amLogAppend(**h, n, nullptr), 0);
  amTableClose(h);
  const std::string copy = TempDir() + "T";
  FlushStepsEnv env(&platform::GetEnv(), dir_.path());
  {
    platform::ScopedEnv scoped(&env);
    ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
    ASSERT_EQ(znUpdateTable(copy, "", "", kPackNumberTable | kPackSpaceCheck), 0);
  }
  // As without the early write-backs: the copy's files flushed before it answers, the new
  // data file and associator (while the indexes are built), the associator once more with
  // its index area, its head and its cut (one flush for all, not one each), before the log
  // is cut, the number table, every file before the folder syncs and renames. (The cuts
  // after a file's last flush reach the device with the folders' syncs.)
  const std::vector<std::string> expected = {
      "flush TMPDB/T.ZNB",
      "flush TMPDB/T.ZAS",
      "flush TMPDB/T.ZDT",
      "flush TMPDB/T.ZDN",
      "flush TMPDB/T.ZDR",
      "flush $TECHTAB/T.ZNB",
      "cut temporary",
      "cut $TECHTAB/T.ZNB",
      "delete temporary",
      "flush $TECHTAB/T.ZDN",
      "flush $TECHTAB/T.ZDR",
      "cut $TECHTAB/T.ZDT",
      "flush $TECHTAB/T.ZAS",
      "flush $TECHTAB/T.ZDT",
      "cut $TECHTAB/T.ZAS",
      "flush $TECHTAB/T.ZAS",
      "flush $TECHTAB/T.ZDN",
      "cut $TECHTAB/T.ZDN",
      "cut $TECHTAB/T.ZDR",
      "flush TMPDB/T.ZNN",
      "sync $TECHTAB/",
      "sync TMPDB/",
      "delete TMPDB/T.ZDT",
      "delete TMPDB/T.ZAS",
      "delete TMPDB/T.ZDN",
      "delete TMPDB/T.ZDR",
      "delete TMPDB/T.ZNB",
      "rename $TECHTAB/T.ZNB TMPDB/T.ZNB unflushed",
      "rename $TECHTAB/T.ZAS TMPDB/T.ZAS",
      "rename $TECHTAB/T.ZDN TMPDB/T.ZDN unflushed",
      "rename $TECHTAB/T.ZDR TMPDB/T.ZDR unflushed",
      "sync TMPDB/",
      "rename $TECHTAB/T.ZDT TMPDB/T.ZDT",
      "sync TMPDB/",
  };
  EXPECT_EQ(env.steps, expected);
  // The copy's and the pack's large files went out while written, the pack's heads (written
  // again at the end) left to the flush; no hint counted as a flush, and each file was
  // flushed after its last.
  for (const char* name : {"TMPDB/T.ZAS", "TMPDB/T.ZDT", "$TECHTAB/T.ZAS", "$TECHTAB/T.ZDT"}) {
    SCOPED_TRACE(name);
    ExpectHandedOverAndFlushed(env, name, name[0] == '$' ? 4096 : 0);
  }
  // Only bytes done with went: the index area's columns, written side by side, are each
  // followed on their own.
  EXPECT_THAT(env.written_after_hint, ::testing::IsEmpty());
  // A work copy is left to the system's own write-back: nothing of it is handed over.
  FlushStepsEnv work_env(&platform::GetEnv(), dir_.path());
  {
    platform::ScopedEnv scoped(&work_env);
    ASSERT_EQ(znTableCopy(TempDir() + "W", Path("T"), "", kOmShared, tCopyFlush::kWorkCopy), 0);
  }
  EXPECT_TRUE(work_env.hints.empty());
}

// In a folder declared private work, a copy and its pack flush nothing and sync no folder;
// their few megabytes stay below the larger step a private file is handed to the device in.
// The packed table is the same. Once the declaration ends, the same pack flushes again.
TEST_F(WideTableTest, APrivateWorkFoldersCopyAndPackFlushNothing) {
  constexpr uint32_t kRecords = 12000;
  MakeWide(kRecords, 200, kKeyUnique);
  tTableHandle h = OpenShared("T");
  for (uint32_t n = 3; n <= kRecords; n += 7) ASSERT_EQ(amLogAppend(**h, n, nullptr), 0);
  amTableClose(h);
  const uint32_t live = kRecords - (kRecords - 3) / 7 - 1;
  const std::string copy = TempDir() + "T";
  FlushStepsEnv env(&platform::GetEnv(), dir_.path());
  {
    platform::ScopedEnv scoped(&env);
    // Declared in another case than the engine spells it.
    const tUnflushedFolderScope work(dir_ / "tmpdb");
    ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared, tCopyFlush::kWorkCopy), 0);
    ASSERT_EQ(znUpdateTable(copy, "", "", kPackNumberTable | kPackSpaceCheck), 0);
  }
  for (const std::string& step : env.steps) {
    EXPECT_FALSE(step.starts_with("flush ")) << step;
    EXPECT_FALSE(step.starts_with("sync ")) << step;
  }
  EXPECT_TRUE(env.hints.empty());
  EXPECT_EQ(znTableVerify(copy, "", "", kVerifyUnique | kVerifyIndexCrc), 0);
  tTableHandle packed = nullptr;
  ASSERT_EQ(amTableOpen(copy, "", "", packed, kOmShared), 0);
  EXPECT_EQ((*packed)->ConstRecords(), live);
  amTableClose(packed);
  // The declaration is gone: the next pack of the copy syncs its folders again.
  h = nullptr;
  ASSERT_EQ(amTableOpen(copy, "", "", h, kOmShared), 0);
  ASSERT_EQ(amLogAppend(**h, 1, nullptr), 0);
  amTableClose(h);
  FlushStepsEnv after(&platform::GetEnv(), dir_.path());
  {
    platform::ScopedEnv scoped(&after);
    ASSERT_EQ(znUpdateTable(copy, "", "", kPackSpaceCheck), 0);
  }
  EXPECT_NE(std::find(after.steps.begin(), after.steps.end(), "sync TMPDB/"), after.steps.end());
  EXPECT_NE(std::find(after.steps.begin(), after.steps.end(), "flush $TECHTAB/T.ZDT"),
            after.steps.end());
}

// A large file written in a private work folder still goes to the device while written, in
// steps sixteen times larger, and is never flushed.
TEST_F(WideTableTest, APrivateWorkFileIsHandedOverInLargerSteps) {
  constexpr int32_t kMb = 1 << 20;
  const struct {
    bool work;
    int64_t calls, megabytes;  // handed over
  } cases[] = {{false, 17, 17}, {true, 1, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.work);
    FlushStepsEnv env(&platform::GetEnv(), dir_.path());
    {
      platform::ScopedEnv scoped(&env);
      std::unique_ptr<tUnflushedFolderScope> work;
      if (c.work) work = std::make_unique<tUnflushedFolderScope>(TempDir());
      tDBFile* f = nullptr;
      ASSERT_EQ(amCreate(TempDir() + "BIG.ZDT", f), 0);
      f->WriteBehind(0, tDBFile::kWriteBehindStep);
      const std::vector<uint8_t> chunk(kMb, 7);
      for (int32_t at = 0; at < 17 * kMb; at += kMb)
        ASSERT_EQ(amWriteFile(f, at, chunk.data(), false, kMb), kMb);
      ASSERT_EQ(amFlush(f), 0);
      amClose(f);
    }
    const FlushStepsEnv::Hint& hint = env.hints["TMPDB/BIG.ZDT"];
    EXPECT_EQ(hint.bytes, c.megabytes * kMb);
    EXPECT_EQ(std::count(env.steps.begin(), env.steps.end(), "flush TMPDB/BIG.ZDT"),
              c.work ? 0 : 1);
    int64_t calls = 0;
    for (const auto& [from, to] : env.HandedOver("TMPDB/BIG.ZDT")) calls += to > from ? 1 : 0;
    EXPECT_EQ(calls, c.calls);
    FileSystem().Delete(TempDir() + "BIG.ZDT");
  }
}

// The replace's new log of many changes goes to the device while written; both parts are
// flushed before the swap's first folder sync, as before.
TEST_F(WideTableTest, AReplacesLargeLogIsHandedToTheDeviceAndFlushedBeforeTheSwap) {
  // A megabyte of record versions in a few hundred changes.
  constexpr uint32_t kRecords = 1000;
  constexpr uint16_t kWidth = 4000;
  MakeWide(kRecords, kWidth, kKeyNone);
  tTableHandle h = OpenShared("T");
  for (uint32_t n = 7; n <= kRecords; n += 100) ASSERT_EQ(amLogAppend(**h, n, nullptr), 0);
  amTableClose(h);
  const std::string copy = TempDir() + "T";
  ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
  ASSERT_EQ(znUpdateTable(copy, "", "", kPackNumberTable | kPackSpaceCheck), 0);
  ASSERT_EQ(amMovePackedFiles(copy, Path("T")), 0);
  h = OpenShared("T");
  for (uint32_t n = 1; n <= 300; ++n) {
    if (n % 100 == 7) continue;  // deleted
    std::vector<uint8_t> r = WideRecord(n, n + kRecords, kWidth);
    ASSERT_GT(amLogAppend(**h, n, r.data()), 0);
  }
  amTableClose(h);
  FlushStepsEnv env(&platform::GetEnv(), dir_.path());
  {
    platform::ScopedEnv scoped(&env);
    ASSERT_EQ(znTableReplace(Path("T").c_str(), "", ""), 0);
  }
  ExpectHandedOverAndFlushed(env, "$TECHTAB/T.ZDR", 4096);
  const auto sync = std::find(env.steps.begin(), env.steps.end(), "sync $TECHTAB/");
  const std::vector<std::string> before(env.steps.begin(), sync);
  EXPECT_EQ(before, (std::vector<std::string>{"flush $TECHTAB/T.ZDN", "flush $TECHTAB/T.ZDR"}));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyUnique | kVerifyIndexCrc), 0);
  h = OpenShared("T");
  std::vector<uint8_t> r(kWidth + 7);
  // The last changed record, renumbered past the three deleted before it.
  ASSERT_EQ(znReadRecord(nullptr, h, 297, r.data()), 0);
  EXPECT_EQ(r, WideRecord(297, 300 + kRecords, kWidth));
  amTableClose(h);
}

}  // namespace
}  // namespace engine
