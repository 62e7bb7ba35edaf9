// The public table routines: copies (also of a table another station holds in a transaction
// or keeps appending to), rename, drop, descriptions and handles, and the routines that mend
// a broken maintenance.
#include "engine/table_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/case_tables.h"
#include "core/clock.h"
#include "engine/byte_order.h"
#include "engine/file_header.h"
#include "engine/file_system.h"
#include "engine/io_state.h"
#include "engine/key_compare.h"
#include "engine/table_log_internal.h"
#include "platform/env.h"
#include "platform/testing/unflushed_env.h"
#include "tests/engine/table_fixture.h"
#include "tests/engine/zntool_process.h"

namespace engine {
namespace {

using testing::Field;
using testing::Station;
using testing::TableTest;

// Retry waits count on ticks of their own: each step of a wait moves the ticks by its whole
// length but gives up the processor for a millisecond only, so a wait lasts as many attempts
// as its time-out allows however loaded the machine is, and a station in another process,
// which holds the log head for real time, gets to run meanwhile. Wall time stays the
// system's: other stations' transaction labels are read against it.
class TickClock : public platform::EnvWrapper {
 public:
  TickClock() : EnvWrapper(&platform::GetEnv()) {}
  uint64_t MonotonicMillis() override { return ticks_; }
  void SleepMillis(uint32_t millis) override {
    ticks_ += millis;
    target()->SleepMillis(1);
  }
  bool RealTime() override { return false; }
  // Copies stay inside the system, as without this clock.
  uint32_t CopyFileRange(platform::FileHandle from, int64_t from_offset, platform::FileHandle to,
                         int64_t to_offset, size_t count, size_t* done) override {
    return target()->CopyFileRange(from, from_offset, to, to_offset, count, done);
  }

 private:
  std::atomic<uint64_t> ticks_{0};
};

// Other stations run as real processes: real files.
class TableApiTest : public TableTest {
 protected:
  TableApiTest() : TableTest(true), scoped_(&ticks_) {}
  void SetUp() override {
    init_.time_out = time_out_;
    TableTest::SetUp();
  }
  // A table with three constant records and one change in its log; closed.
  void MakeTable(const std::string& name, const std::string& access = "") {
    tTableHandle h = nullptr;
    ASSERT_EQ(znTableCreate(Path(name), "", access, h,
                            {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4)}, 0, ""),
              0);
    ASSERT_EQ(LoadConstPart(**h, {Record(1, "ONE", 1), Record(2, "TWO", 2), Record(3, "THREE", 3)}),
              0);
    std::vector<uint8_t> r = Record(0, "FOUR", 4);
    ASSERT_EQ(amLogAppend(**h, 0, r.data()), 1);
    ASSERT_EQ(znTableClose(h), 0);
  }
  bool Has(const std::string& name, int kind) {
    return FileSystem().FileSize(File(name, kind)) >= 0;
  }
  tLogState LogHead(const std::string& name, uint32_t const_records) {
    const std::vector<uint8_t> bytes = Read(File(name, kTfLog));
    tLogState s;
    EXPECT_EQ(ReadLogHeader(bytes.data(), bytes.size(), const_records, s), 0);
    return s;
  }
  int16_t time_out_ = 1;  // a refused file gives up soon
  TickClock ticks_;
  platform::ScopedEnv scoped_;
};

TEST_F(TableApiTest, CopyGivesATableEqualToTheSource) {
  MakeTable("SRC");
  ASSERT_EQ(znTableCopy(Path("DST"), Path("SRC"), "", 0), 0);
  for (int k = kTfHead; k <= kTfImages; ++k)
    EXPECT_EQ(Read(File("DST", k)), Read(File("SRC", k))) << k;
  tTableHandle h = nullptr;
  ASSERT_EQ(znTableOpen(Path("DST"), "", "", h, 0), 0);
  tTableState st;
  ASSERT_EQ(znTableState(h, st), 0);
  EXPECT_EQ(st.const_records, 3u);
  EXPECT_EQ(st.added, 1u);
  (**h).Index(1)->CheckCRC();
  znTableClose(h);
}

TEST_F(TableApiTest, CopyOntoItselfWithAnotherCaseIsRefused) {
  MakeTable("SRC");
  const std::vector<uint8_t> before = Read(File("SRC", kTfData));
  EXPECT_EQ(znTableCopy(Path("src"), Path("SRC"), "", 0), -41);
  EXPECT_EQ(znTableCopy(Path("SRC.ZNB"), Path("SRC"), "", 0), -41);
  EXPECT_EQ(Read(File("SRC", kTfData)), before);
}

TEST_F(TableApiTest, FailedCopyLeavesNothingAtTheDestination) {
  MakeTable("SRC");
  // The destination's first log part cannot be created: a folder holds its name.
  ASSERT_EQ(platform::GetEnv().CreateDirectory(Path("DST.ZDN")), 0u);
  EXPECT_EQ(znTableCopy(Path("DST"), Path("SRC"), "", 0), -1);
  for (int k : {kTfHead, kTfAssoc, kTfData, kTfImages}) EXPECT_FALSE(Has("DST", k)) << k;
}

// The answer means the whole copy is on the device; a flush that fails leaves nothing.
TEST_F(TableApiTest, CopyAnswersWithEveryCopiedFileFlushed) {
  MakeTable("SRC");
  const struct {
    int failing_kind;  // -1: none
    tZnResult rc;
  } cases[] = {{-1, 0}, {kTfHead, -1}, {kTfData, -1}, {kTfLog, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_kind);
    platform::UnflushedEnv env(&platform::GetEnv(), Path("DST."),
                               c.failing_kind < 0 ? std::string() : File("DST", c.failing_kind));
    {
      platform::ScopedEnv scoped(&env);
      EXPECT_EQ(znTableCopy(Path("DST"), Path("SRC"), "", 0), c.rc);
    }
    if (c.rc == 0) {
      EXPECT_THAT(env.Unflushed(), ::testing::IsEmpty());
      for (int k = kTfHead; k <= kTfImages; ++k)
        EXPECT_EQ(Read(File("DST", k)), Read(File("SRC", k))) << k;
      ASSERT_EQ(znDropTable(Path("DST"), "", ""), 0);
    } else {
      for (int k : {kTfHead, kTfAssoc, kTfData, kTfLog, kTfImages})
        EXPECT_FALSE(Has("DST", k)) << k;
    }
  }
}

TEST_F(TableApiTest, CopyOfATableHeldInAnotherStationsTransactionCarriesNoLabel) {
  Station other(dir_.path(), "OTHER", {"--trans-timeout", "60"});
  ASSERT_EQ(other.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(other.Ask("add T first"), "ok record 1 image 1");
  ASSERT_EQ(other.Ask("begin T"), "ok sequence 0");
  ASSERT_EQ(other.Ask("add T inside"), "ok record 2 image 2");
  ASSERT_EQ(znTableCopy(Path("C"), Path("T"), "", kOmShared), 0);
  const std::vector<uint8_t> head = Read(File("C", kTfLog));
  ASSERT_EQ(head.size(), kLogHeaderSize + kLogEntrySize);  // the committed state only
  EXPECT_EQ(std::vector<uint8_t>(head.begin() + kLogTransId, head.begin() + kLogTransId + 6),
            std::vector<uint8_t>(6, 0));
  EXPECT_EQ(Read(File("C", kTfImages)).size(), kLogHeaderSize + 13u);
  tTableHandle h = nullptr;
  ASSERT_EQ(znTableOpen(Path("C"), "", "", h, 0), 0);
  EXPECT_EQ((**h).LogState().added, 1u);
  znTableClose(h);
  ASSERT_EQ(other.Ask("rollback"), "ok");
}

// The two stations take turns at the log head for as long as the appends last: neither may
// give up on the other.
class TableApiHotCopyTest : public TableApiTest {
 protected:
  TableApiHotCopyTest() { time_out_ = INT16_MAX; }
};

TEST_F(TableApiHotCopyTest, HotCopyWhileAnotherProcessAppendsEndsAtTheStateItRead) {
  Station other(dir_.path(), "OTHER", {"--timeout", "3600"});
  ASSERT_EQ(other.Ask("create T NAME:0:10"), "ok");
  // The other station appends on its own while the copies run.
  const std::string line = "append T 150\n";
  ASSERT_EQ(write(other.Input(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  for (int round = 0; round < 5; ++round) {
    const std::string dest = "C" + std::to_string(round);
    const tZnResult rc = znTableCopy(Path(dest), Path("T"), "", kOmShared);
    tErrorInfo e;
    znExtError(e);
    ASSERT_EQ(rc, 0) << e.file_name << " operation " << e.operation << " code " << e.os_code;
    const tLogState s = LogHead(dest, 0);
    EXPECT_EQ(Read(File(dest, kTfLog)).size(), static_cast<size_t>(s.EntriesEnd()));
    EXPECT_EQ(Read(File(dest, kTfImages)).size(), static_cast<size_t>(s.ImagesEnd(13)));
    EXPECT_EQ(s.trans_id, tTransId{});
    // Its log is the source's log up to that state.
    const std::vector<uint8_t> src = Read(File("T", kTfImages));
    const std::vector<uint8_t> copy = Read(File(dest, kTfImages));
    ASSERT_LE(copy.size(), src.size());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), src.begin()));
    tTableHandle h = nullptr;
    ASSERT_EQ(znTableOpen(Path(dest), "", "", h, 0), 0);
    znTableClose(h);
  }
  EXPECT_EQ(other.Line(), "ok appended 150");
}

TEST_F(TableApiTest, RenameMovesTheFilesAndRefusesAnExistingHead) {
  MakeTable("OLD");
  MakeTable("TAKEN");
  EXPECT_EQ(znTableRename(Path("OLD"), "", "", Path("TAKEN")), -55);
  EXPECT_TRUE(Has("OLD", kTfData));
  tTableHandle open = nullptr;
  ASSERT_EQ(znTableOpen(Path("TAKEN"), "", "", open, 0), 0);
  EXPECT_EQ(znTableRename(Path("OLD"), "", "", Path("TAKEN")), -56);
  znTableClose(open);
  ASSERT_EQ(znTableRename(Path("OLD"), "", "", Path("NEW")), 0);
  for (int k = kTfHead; k <= kTfImages; ++k) {
    EXPECT_FALSE(Has("OLD", k)) << k;
    EXPECT_TRUE(Has("NEW", k)) << k;
  }
  tTableHandle h = nullptr;
  EXPECT_EQ(znTableOpen(Path("NEW"), "", "", h, 0), 0);
  znTableClose(h);
}

TEST_F(TableApiTest, DropDeletesOnlyWithTheRightPassword) {
  MakeTable("T", "SECRET");
  EXPECT_EQ(znDropTable(Path("T"), "WRONG", ""), -9);
  for (int k = kTfHead; k <= kTfImages; ++k) EXPECT_TRUE(Has("T", k)) << k;
  EXPECT_EQ(znDropTable(Path("T"), "SECRET", ""), 0);
  for (int k = kTfHead; k <= kTfImages; ++k) EXPECT_FALSE(Has("T", k)) << k;
  EXPECT_EQ(znDropTable(Path("NONE"), "", ""), 0);
}

TEST_F(TableApiTest, DescribesAnOpenTable) {
  tTableHandle h = nullptr;
  ASSERT_EQ(znTableCreate(Path("T"), "", "", h,
                          {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4),
                           [] {
                             tElemDesc k = Field("BOTH", 0, 2, kKeyUnique);
                             k.kind = kElemCompound;
                             k.offset = 1;
                             return k;
                           }()},
                          0, ""),
            0);
  tTableInfo info;
  ASSERT_EQ(znTableInfo(h, info), 0);
  EXPECT_EQ(info.base_name, "T");
  EXPECT_EQ(info.fields, 2);
  EXPECT_EQ(info.compound_keys, 1);
  EXPECT_EQ(info.record_length, 14u);
  tCmpMethod rank;
  EXPECT_EQ(znGetElementRank(h, 0, rank), 0);
  EXPECT_EQ(znGetElementRank(h, 4, rank), -20);
  tTableHandle dup = nullptr, found = nullptr;
  ASSERT_EQ(znDupTableHandle(h, dup), 0);
  EXPECT_EQ(znTableHandleByName(Path("T"), found), 0);
  EXPECT_EQ(*found, *h);
  EXPECT_EQ(znTableHandleByName(Path("OTHER"), found), -32);
  EXPECT_EQ(znDupTableHandle(nullptr, found), -7);
  znTableClose(dup);
  znTableClose(h);
  EXPECT_EQ(znTableInfo(nullptr, info), -7);
}

TEST_F(TableApiTest, ZdnStartIsTheFirstNumberAddedThroughTheLog) {
  tLogState s;
  s.total = 1000;
  s.added = 10;
  std::vector<uint8_t> head(kLogHeaderSize);
  WriteLogHeader(s, head.data());
  Write(File("T", kTfLog), head);
  EXPECT_EQ(znGetTableZDNStart(Path("T")), 991);
  EXPECT_EQ(znGetTableZDNStart(Path("NONE")), 0);
}

TEST_F(TableApiTest, RepairOfABrokenMaintenanceBringsTheFilesBack) {
  MakeTable("T");
  const std::string tech = dir_ / "$TECHTAB";
  ASSERT_EQ(platform::GetEnv().CreateDirectory(tech), 0u);
  std::string tech_data;
  ASSERT_EQ(znTableTechFileName(Path("T"), tech_data), 0);
  EXPECT_TRUE(core::SameText(tech_data, amSysFileName(tech + "/T", kFkData))) << tech_data;
  // The packed files went to "$TECHTAB"; the live data file and associator are gone.
  const std::vector<uint8_t> data = Read(File("T", kTfData)), assoc = Read(File("T", kTfAssoc));
  for (int k : {kTfAssoc, kTfData})
    ASSERT_TRUE(FileSystem().Rename(File("T", k), amSysFileName(tech + "/T", k)));
  // The live head stays; a copy of it waits in "$TECHTAB" as well.
  Write(amSysFileName(tech + "/T", kFkHead), Read(File("T", kTfHead)));
  EXPECT_TRUE(znIsTableMaintenanceBreaked(Path("T")));
  // The copy holds the only data: dropping it, or the log beside it, is refused.
  const std::vector<uint8_t> log = Read(File("T", kTfLog));
  for (int mode : {2, 0, 3}) {
    EXPECT_EQ(znRepairBreakedMaintenance(Path("T"), mode), -43) << mode;
    EXPECT_EQ(Read(amSysFileName(tech + "/T", kFkData)), data) << mode;
    EXPECT_EQ(Read(File("T", kTfLog)), log) << mode;
  }
  EXPECT_EQ(znRepairBreakedMaintenance(Path("T"), 1), 0);
  EXPECT_FALSE(znIsTableMaintenanceBreaked(Path("T")));
  EXPECT_EQ(Read(File("T", kTfData)), data);
  EXPECT_EQ(Read(File("T", kTfAssoc)), assoc);
  EXPECT_TRUE(Has("T", kTfHead));
  for (int k = kFkHead; k <= kFkReservedLL; ++k)
    EXPECT_LT(FileSystem().FileSize(amSysFileName(tech + "/T", k)), 0) << k;
  EXPECT_FALSE(FileSystem().DirectoryExists(tech));
  // A whole table: mode 2 drops what waits in "$TECHTAB", and the folder with it.
  ASSERT_EQ(platform::GetEnv().CreateDirectory(tech), 0u);
  Write(amSysFileName(tech + "/T", kFkData), data);
  EXPECT_EQ(znRepairBreakedMaintenance(Path("T"), 2), 0);
  EXPECT_EQ(Read(File("T", kTfData)), data);
  EXPECT_FALSE(FileSystem().DirectoryExists(tech));
  tTableHandle h = nullptr;
  EXPECT_EQ(znTableOpen(Path("T"), "", "", h, 0), 0);
  znTableClose(h);
}

TEST_F(TableApiTest, ResultSetRoutines) {
  EXPECT_EQ(znResultsRecCount(nullptr), -5);
  std::unique_ptr<tReqResult> copy;
  EXPECT_EQ(znCopyResults(copy, nullptr), -5);
  tReqResult r(kResMultiTable);
  r.AddSrcElement(kFtLongInt, 4, "V");
  tVile rows;
  ASSERT_EQ(amCreateVile(rows, 3, 4, 1, 0), 0);
  amCloseSAB(r, rows);
  EXPECT_EQ(znResultsRecCount(&r), 3);
  ASSERT_EQ(znCopyResults(copy, &r), 0);
  EXPECT_EQ(znResultsRecCount(copy.get()), 3);
  znClearResults(copy);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace
}  // namespace engine
