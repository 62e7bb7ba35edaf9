// Single-record reads and writes with the unique-key check, and deletions through the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/log_snapshot.h"
#include "engine/record_access.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;

// Each test starts from a fresh table whose records 1 to 3 lie in the constant part, so whatever a
// test adds, changes or deletes goes through the log on top of them. The tests then check return
// codes, the records read back and the counters of the table state.
class RecordAccessTest : public testing::TableTest {
 protected:
  // NAME unique key over a constant part of three records, opened shared.
  void SetUp() override {
    TableTest::SetUp();
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path("T"), "PW", "", h,
                            {Field("NAME", 0, 10, kKeyUnique), Field("CODE", 8, 4)}, 0, ""),
              0);
    ASSERT_EQ(LoadConstPart(**h, {Record(1, "A", 1), Record(2, "B", 2), Record(3, "C", 3)}), 0);
    amTableClose(h);
    ASSERT_EQ(znTableOpen(Path("T"), "", "", h_, kOmShared), 0);
  }
  void TearDown() override {
    znTableClose(h_);
    TableTest::TearDown();
  }
  std::vector<uint8_t> ReadNo(uint32_t n) {
    // 17 bytes hold one record: a 3-byte number, 10 for NAME and 4 for CODE. The check is an
    // EXPECT because gtest's ASSERT macros need a void function, so a failed read still returns
    // the buffer.
    std::vector<uint8_t> r(17);
    EXPECT_EQ(znReadRecord(nullptr, h_, n, r.data()), 0);
    return r;
  }
  tTableHandle h_ = nullptr;
};

TEST_F(RecordAccessTest, NewRecordGetsTheNextNumberAndAVersionHandle) {
  std::vector<uint8_t> r = Record(0, "D", 4);
  const int32_t handle = znRecordUpdate(h_, r.data(), nullptr);
  ASSERT_GT(handle, 0);
  // The first image written gets index 1, marked as an image by the kImageAddress bit.
  EXPECT_EQ(static_cast<uint32_t>(handle), kImageAddress | 1u);
  EXPECT_EQ(ReadRecNum(r.data()), 4u);
  EXPECT_EQ(ReadNo(4), Record(4, "D", 4));
  EXPECT_EQ(znRecNoFromHandle(h_, static_cast<uint32_t>(handle)), 4);
  // Without that bit a handle is a record number in the constant part, so 2 maps to itself.
  EXPECT_EQ(znRecNoFromHandle(h_, 2), 2);
  std::vector<uint8_t> buffer(17);
  // Only image 1 exists, so indexes 0 and 2 are both refused. Plain 4 is refused too: record 4
  // lives in the log, and the constant part ends at 3.
  EXPECT_EQ(znReadRecordByHandle(h_, kImageAddress, buffer.data()), -kZnBadRecordNumber);
  EXPECT_EQ(znReadRecordByHandle(h_, kImageAddress | 2, buffer.data()), -kZnBadRecordNumber);
  EXPECT_EQ(znReadRecordByHandle(h_, 4, buffer.data()), -kZnBadRecordNumber);
}

TEST_F(RecordAccessTest, AFieldListKeepsTheUnlistedFields) {
  std::vector<uint8_t> r = Record(2, "IGNORED", 99);
  // Fields count from 1, so 2 is CODE; the new NAME is dropped and "B" stays.
  const std::vector<int> only_code = {2};
  ASSERT_GT(znRecordUpdate(h_, r.data(), &only_code), 0);
  EXPECT_EQ(ReadNo(2), Record(2, "B", 99));
}

TEST_F(RecordAccessTest, ADuplicateUniqueKeyIsRefusedAndNothingWritten) {
  tTableState before;
  ASSERT_EQ(znTableState(h_, before), 0);
  // Number 0 asks for a new record; "B" belongs to record 2. The second attempt changes record 3
  // to the "A" of record 1.
  std::vector<uint8_t> r = Record(0, "B", 7);
  EXPECT_EQ(znRecordUpdate(h_, r.data(), nullptr), -kZnDuplicateKey);
  std::vector<uint8_t> c = Record(3, "A", 7);
  EXPECT_EQ(znRecordUpdate(h_, c.data(), nullptr), -kZnDuplicateKey);
  tTableState after;
  ASSERT_EQ(znTableState(h_, after), 0);
  EXPECT_EQ(after.added, before.added);
  EXPECT_EQ(after.changed, before.changed);
  // Its own value is no duplicate, nor is the value of a deleted record.
  std::vector<uint8_t> same = Record(3, "C", 30);
  EXPECT_GT(znRecordUpdate(h_, same.data(), nullptr), 0);
  ASSERT_EQ(znRecordDelete(h_, 1), 0);
  std::vector<uint8_t> again = Record(0, "A", 10);
  EXPECT_GT(znRecordUpdate(h_, again.data(), nullptr), 0);
  // A value added through the log is found too.
  std::vector<uint8_t> twice = Record(0, "A", 11);
  EXPECT_EQ(znRecordUpdate(h_, twice.data(), nullptr), -kZnDuplicateKey);
}

TEST_F(RecordAccessTest, DeletingAMissingRecordWritesNothing) {
  ASSERT_EQ(znRecordDelete(h_, 2), 0);
  // A deleted record and a number never given out have different errors, and neither call raises
  // the deleted count above 1.
  EXPECT_EQ(znRecordDelete(h_, 2), -kZnRecordDeleted);
  EXPECT_EQ(znRecordDelete(h_, 9), -kZnBadRecordNumber);
  tTableState s;
  ASSERT_EQ(znTableState(h_, s), 0);
  EXPECT_EQ(s.deleted, 1u);
}

TEST_F(RecordAccessTest, DeletingAResultSetDeletesOnlyLiveRecords) {
  std::unique_ptr<tReqResult> all;
  ASSERT_EQ(amCreateRecPhotoSAB(nullptr, all, **h_), 0);
  ASSERT_EQ(znRecordDelete(h_, 1), 0);
  // The set was made before the deletion: still current enough, record 1 is skipped.
  EXPECT_EQ(znDeleteRecords(all.get()), 2);
  tTableState s;
  ASSERT_EQ(znTableState(h_, s), 0);
  // One single deletion plus the two from the set makes 3.
  EXPECT_EQ(s.deleted, 3u);
  EXPECT_EQ(znDeleteRecords(nullptr), -kZnBadOperand);
}

}  // namespace
}  // namespace engine
