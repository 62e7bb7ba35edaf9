// The log repair: an undamaged log comes through unchanged, a cut ".ZDN" gives back every
// version, a head held by a transaction counts only what was committed, a data head whose
// count cannot be believed does not renumber the log, nothing passes the log's capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/log_snapshot.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_log_internal.h"
#include "engine/table_repair.h"
#include "engine/table_repair_format.h"
#include "engine/table_verify.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;

class TableRepairTest : public testing::TableTest {
 protected:
  // Four records in the constant part; the log adds 5 and 6, changes 2, deletes 3.
  void SetUp() override {
    TableTest::SetUp();
    MakeTable();
  }
  void MakeTable() {
    tTableHandle h = nullptr;
    ASSERT_EQ(
        amTableCreate(Path("T"), "KEY", "", h, {Field("NAME", 0, 10), Field("CODE", 8, 4)}, 0, ""),
        0);
    ASSERT_EQ(LoadConstPart(**h, {Record(1, "A", 1), Record(2, "B", 2), Record(3, "C", 3),
                                  Record(4, "D", 4)}),
              0);
    amTableClose(h);
    ASSERT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), 0);
    std::vector<uint8_t> r = Record(0, "E", 5);
    ASSERT_GT(amLogAppend(**h, 0, r.data()), 0);
    r = Record(2, "B2", 20);
    ASSERT_GT(amLogAppend(**h, 2, r.data()), 0);
    ASSERT_EQ(amLogAppend(**h, 3, nullptr), 0);
    r = Record(0, "F", 6);
    ASSERT_GT(amLogAppend(**h, 0, r.data()), 0);
    amTableClose(h);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    tTableHandle h = nullptr;
    EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), 0);
    if (h == nullptr) return out;
    std::unique_ptr<tReqResult> live;
    EXPECT_EQ(amCreateRecPhotoSAB(nullptr, live, **h), 0);
    EXPECT_EQ(amOpenWholeRecords(*live, **h), 0);
    std::vector<uint8_t> rows(17 * 16);
    for (int32_t got; (got = amReadResults(*live, rows.data(), 17 * 16)) > 0;)
      for (int32_t at = 0; at < got; at += 17) {
        std::string name(rows.begin() + at + 3, rows.begin() + at + 13);
        out.push_back(std::to_string(ReadRecNum(&rows[at])) + name.substr(0, name.find(' ')));
      }
    live.reset();
    amTableClose(h);
    return out;
  }
  // Rewrites the data file's head (and its copy) with `records` as its count.
  void SetDataCount(uint32_t records) {
    const std::vector<uint8_t> file = Read(File("T", kTfData));
    tDataHeader h;
    ASSERT_EQ(ReadDataHeader(file.data(), file.size(), static_cast<int64_t>(file.size()), h), 0);
    const std::vector<uint8_t> area(file.begin() + h.header_size,
                                    file.begin() + h.header_size + h.data_length);
    h.records = records;
    Write(File("T", kTfData), BuildDataFile(h, area));
  }
  // The log head's {total, added, deleted, changed}, read as a head over four records.
  std::vector<uint32_t> Counters() {
    const std::vector<uint8_t> zdn = Read(File("T", kTfLog));
    tLogState s;
    EXPECT_EQ(ReadLogHeader(zdn.data(), zdn.size(), 4, s), 0);
    return {s.total, s.added, s.deleted, s.changed};
  }
  std::string Base() {
    const std::string head = File("T", kTfHead);
    return head.substr(0, head.size() - 4);
  }
};

TEST_F(TableRepairTest, AnUndamagedLogComesThroughWhole) {
  const std::vector<std::string> before = Names();
  ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
  // The old parts stay as backups.
  EXPECT_GT(FileSystem().FileSize(Base() + kOldLogEntriesExt), 0);
  EXPECT_GT(FileSystem().FileSize(Base() + kOldLogImagesExt), 0);
}

TEST_F(TableRepairTest, AShortEntryFileGivesBackEveryVersionAndNoDeletion) {
  std::vector<uint8_t> zdn = Read(File("T", kTfLog));
  zdn.resize(20);
  Write(File("T", kTfLog), zdn);
  ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1A", "2B2", "3C", "4D", "5E", "6F"}));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
}

TEST_F(TableRepairTest, AVersionFileCutInsideAVersionKeepsWhatCanBeRead) {
  // The last version (the addition of 6) loses its tail.
  std::vector<uint8_t> zdr = Read(File("T", kTfImages));
  zdr.resize(kLogHeaderSize + 2 * 17 + 5);
  Write(File("T", kTfImages), zdr);
  ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1A", "2B2", "4D", "5E"}));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
}

TEST_F(TableRepairTest, ATransactionMarkKeepsOnlyTheCommittedVersions) {
  // The head as a transaction left it: the counters of before the last addition, a label.
  std::vector<uint8_t> zdn = Read(File("T", kTfLog));
  tLogState s;
  ASSERT_EQ(ReadLogHeader(zdn.data(), zdn.size(), 4, s), 0);
  --s.added;
  --s.total;
  s.trans_id = {1, 2, 3, 4, 5, 6};
  WriteLogHeader(s, zdn.data());
  Write(File("T", kTfLog), zdn);
  ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1A", "2B2", "4D", "5E"}));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
}

TEST_F(TableRepairTest, AnImpossibleVersionBecomesADeletedFiller) {
  // The second addition's version claims a number far beyond the next one.
  std::vector<uint8_t> zdr = Read(File("T", kTfImages));
  const size_t third = kLogHeaderSize + 2 * 17;
  PosToRecNum(40, &zdr[third]);
  Write(File("T", kTfImages), zdr);
  ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1A", "2B2", "4D", "5E"}));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
  EXPECT_NE(context_->error_info.Info().information.find("удалена"), std::string::npos);
}

TEST_F(TableRepairTest, VersionsPastTheLogsCapacityAreSkipped) {
  // Three versions of garbage follow the counted ones; the log holds seven entries and numbers.
  std::vector<uint8_t> zdr = Read(File("T", kTfImages));
  zdr.resize(zdr.size() + 3 * 17, 0xEE);
  Write(File("T", kTfImages), zdr);
  struct Capacity {
    Capacity() { TEST_SetLogRepairCapacity(7); }
    ~Capacity() { TEST_SetLogRepairCapacity(kMaxRecNum); }
  } capacity;
  ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
  // The first becomes the deleted filler 7; for the others neither entries nor numbers are left.
  EXPECT_EQ(Counters(), (std::vector<uint32_t>{7, 3, 2, 1}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"1A", "2B2", "4D", "5E", "6F"}));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
  const std::string info = context_->error_info.Info().information;
  EXPECT_NE(info.find("(номер в журнале) 4 удалена"), std::string::npos);
  EXPECT_NE(info.find("(номер в журнале) 5 пропущена"), std::string::npos);
  EXPECT_NE(info.find("(номер в журнале) 6 пропущена"), std::string::npos);
}

TEST_F(TableRepairTest, ATableWithoutConstantPartNumbersItsLogFromOne) {
  ASSERT_EQ(znDropTable(Path("T"), "", ""), 0);
  tTableHandle h = Create("T");
  for (const char* name : {"E", "F"}) {
    std::vector<uint8_t> r = Record(0, name, 5);
    ASSERT_GT(amLogAppend(**h, 0, r.data()), 0);
  }
  amTableClose(h);
  ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1E", "2F"}));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
}

// The log is repaired before the records, while the data head still carries the damage.
TEST_F(TableRepairTest, ADataCountTheDataAreaCannotHoldLeavesTheLogWhole) {
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"a count far beyond the data area", [&] { SetDataCount(0x80000000u); }},
      // Repair makes a head up; its count is only what the data area could hold.
      {"neither head reads",
       [&] {
         std::vector<uint8_t> zdt = Read(File("T", kTfData));
         std::fill(zdt.begin(), zdt.begin() + 8, 0xEE);
         std::fill(zdt.end() - kDataTrailerSize, zdt.end(), 0xEE);
         Write(File("T", kTfData), zdt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = Names();
    c.damage();
    ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
    // The additions stay additions: 5 and 6 follow the four records of the constant part.
    EXPECT_EQ(Counters(), (std::vector<uint32_t>{6, 2, 1, 1}));
    const std::vector<uint8_t> zdn = Read(File("T", kTfLog)), zdr = Read(File("T", kTfImages));
    ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
    EXPECT_EQ(Read(File("T", kTfLog)), zdn);
    EXPECT_EQ(Read(File("T", kTfImages)), zdr);
    // The record repair that follows mends the data head; the log still fits it.
    ASSERT_EQ(znRepairTable(Path("T"), "", "", true, false), 0);
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
    ASSERT_EQ(znRepairTableLog(Path("T"), "", "", false), 0);
    EXPECT_EQ(Read(File("T", kTfLog)), zdn);
    EXPECT_EQ(Read(File("T", kTfImages)), zdr);
    ASSERT_EQ(znDropTable(Path("T"), "", ""), 0);
    MakeTable();
  }
}

}  // namespace
}  // namespace engine
