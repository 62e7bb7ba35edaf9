// Change-log snapshots: the difference lists of a fixed log state, sharing and counting, and
// the incremental build from an older snapshot.
#include "engine/log_snapshot.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/byte_order.h"
#include "engine/runtime.h"
#include "engine/table_log_internal.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

class SnapshotTest : public testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    h_ = Create("T");
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    amTableClose(h_);
    TableTest::TearDown();
  }
  tTab& T() { return **h_; }
  // A new record (number 0) or a new image of one; the image position.
  int32_t Put(uint32_t number) {
    std::vector<uint8_t> record(T().RecordLength(), 0);
    return amLogAppend(T(), number, record.data());
  }
  int32_t Delete(uint32_t number) { return amLogAppend(T(), number, nullptr); }
  // The lists of a snapshot as maps: record -> image (0 for deleted).
  std::map<uint32_t, uint32_t> Lists(tPhoto& p) {
    std::map<uint32_t, uint32_t> out;
    uint8_t item[6];
    if (p.changed)
      for (int64_t i = 0; i < p.changed->Count(); ++i) {
        p.changed->ReadItem(i, item);
        out[DifferToNum(item)] = DifferToPos(item);
      }
    if (p.deleted)
      for (int64_t i = 0; i < p.deleted->Count(); ++i) {
        p.deleted->ReadItem(i, item);
        out[ReadRecNum(item)] = 0;
      }
    return out;
  }
  tTableHandle h_ = nullptr;
};

TEST_F(SnapshotTest, ChangedThreeTimesThenDeletedIsOnlyDeleted) {
  ASSERT_EQ(Put(0), 1);  // record 1
  ASSERT_EQ(Put(0), 2);  // record 2
  ASSERT_EQ(Put(1), 3);
  ASSERT_EQ(Put(1), 4);
  ASSERT_EQ(Put(1), 5);
  ASSERT_EQ(Delete(1), 0);
  ASSERT_EQ(Put(0), 6);  // record 3, added
  ASSERT_EQ(Put(3), 7);  // and changed
  tPhoto* p = nullptr;
  ASSERT_EQ(amMakePhoto(T(), p), 0);
  uint32_t address = 0;
  EXPECT_EQ(amBuildDiffViles(*p, 1, &address), -45);
  EXPECT_EQ((std::map<uint32_t, uint32_t>{{1, 0}, {2, 2}, {3, 7}}), Lists(*p));
  ASSERT_EQ(amBuildDiffViles(*p, 3, &address), 0);
  EXPECT_EQ(address, kImageAddress | 7);
  ASSERT_EQ(amBuildDiffViles(*p, 2, &address), 0);
  EXPECT_EQ(address, kImageAddress | 2);
  EXPECT_EQ(amBuildDiffViles(*p, 4, &address), -44);
  AssignPhoto(p, nullptr);
}

TEST_F(SnapshotTest, ASnapshotKeepsItsStateWhileTheLogGrows) {
  ASSERT_EQ(Put(0), 1);
  tPhoto* old = nullptr;
  ASSERT_EQ(amMakePhoto(T(), old), 0);
  ASSERT_EQ(Put(1), 2);
  ASSERT_EQ(Delete(1), 0);
  uint32_t address = 0;
  ASSERT_EQ(amBuildDiffViles(*old, 1, &address), 0);
  EXPECT_EQ(address, kImageAddress | 1);
  tPhoto* now = nullptr;
  ASSERT_EQ(amMakePhoto(T(), now), 0);
  EXPECT_EQ(amBuildDiffViles(*now, 1, &address), -45);
  AssignPhoto(old, nullptr);
  AssignPhoto(now, nullptr);
}

TEST_F(SnapshotTest, ResultsOfAnUnchangedTableShareOneSnapshot) {
  ASSERT_EQ(Put(0), 1);
  std::unique_ptr<tReqResult> a, b;
  ASSERT_EQ(znMakePhoto(a, h_), 0);
  ASSERT_EQ(znMakePhoto(b, h_), 0);
  auto* p = dynamic_cast<tPhoto*>(a->snapshot.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, dynamic_cast<tPhoto*>(b->snapshot.get()));
  EXPECT_EQ(p->ref_count, 2);
  a.reset();
  EXPECT_EQ(p->ref_count, 1);
  EXPECT_EQ(T().Photos().size(), 1u);
  EXPECT_EQ(p->TotalRecords(), 1u);
  // The set of existing records: total less the deleted ones.
  ASSERT_EQ(Put(0), 2);
  ASSERT_EQ(Put(0), 3);
  ASSERT_EQ(Delete(2), 0);
  std::unique_ptr<tReqResult> rows;
  ASSERT_EQ(amCreateRecPhotoSAB(nullptr, rows, T()), 0);
  EXPECT_EQ(rows->row_count, 2u);
  ASSERT_EQ(rows->block.size(), 1u);
  EXPECT_EQ(rows->block[0], 0x0A);  // records 1 and 3
  std::unique_ptr<tReqResult> same;
  ASSERT_EQ(amCreateRecPhotoSAB(b.get(), same, T()), 0);
  EXPECT_EQ(same->row_count, 1u);  // b's snapshot still has one record
  EXPECT_EQ(amCopyPhoto(*rows, nullptr), -4);
  b.reset();
  same.reset();
  rows.reset();
}

TEST_F(SnapshotTest, ANewerSnapshotBuildsOnAnOlderOne) {
  for (int i = 0; i < 5; ++i) ASSERT_GT(Put(0), 0);
  ASSERT_EQ(Delete(2), 0);
  tPhoto* base = nullptr;
  ASSERT_EQ(amMakePhoto(T(), base), 0);
  ASSERT_EQ(amBuildDiffViles(*base, 0, nullptr), 0);
  // Ten more changes; then an early entry is damaged. Only a build that reads the whole log
  // from the start meets it.
  for (int i = 0; i < 10; ++i) ASSERT_GT(Put(i % 2 == 0 ? 1 : 0), 0);
  std::vector<uint8_t> entry(kLogEntrySize, 0);  // record number 0: damage
  tDBFile* zdn = T().File(kTfLog);
  ASSERT_EQ(amWriteFile(zdn, kLogHeaderSize, entry.data(), true, kLogEntrySize), 6);
  tPhoto* newer = nullptr;
  ASSERT_EQ(amMakePhoto(T(), newer), 0);
  uint32_t address = 0;
  ASSERT_EQ(amBuildDiffViles(*newer, 1, &address), 0);
  EXPECT_EQ(address, kImageAddress | 14);  // the last of five changes of record 1
  EXPECT_EQ(amBuildDiffViles(*newer, 2, &address), -45);
  std::map<uint32_t, uint32_t> lists = Lists(*newer);
  EXPECT_EQ(lists.size(), 10u);  // records 1..10, 2 deleted
  EXPECT_EQ(lists[2], 0u);
  EXPECT_EQ(lists[10], 15u);
  // Without the base, the whole log is read and the damage found.
  AssignPhoto(base, nullptr);
  AssignPhoto(newer, nullptr);
  ASSERT_EQ(T().Photos().size(), 1u);  // the newest is kept
  amFreePhoto(*T().Photos().front());
  tPhoto* again = nullptr;
  ASSERT_EQ(amMakePhoto(T(), again), 0);
  EXPECT_EQ(amBuildDiffViles(*again, 1, &address), -80);
  EXPECT_FALSE(again->built);
  AssignPhoto(again, nullptr);
}

TEST_F(SnapshotTest, PackingKeepsTheBasesOfLaterBuilds) {
  tPhoto* p[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(Put(0), 0);
    ASSERT_EQ(amMakePhoto(T(), p[i]), 0);
  }
  ASSERT_EQ(T().Photos().size(), 3u);
  ASSERT_EQ(amBuildDiffViles(*p[1], 0, nullptr), 0);
  AssignPhoto(p[0], nullptr);  // unbuilt, unreferenced: freed
  EXPECT_EQ(T().Photos().size(), 2u);
  AssignPhoto(p[1], nullptr);  // the newest built one: kept as a base
  EXPECT_EQ(T().Photos().size(), 2u);
  AssignPhoto(p[2], nullptr);  // the newest: kept
  EXPECT_EQ(T().Photos().size(), 2u);
  EXPECT_EQ(CmpLogState(T().Photos()[0]->state, T().Photos()[1]->state), 1);
}

TEST(SnapshotOrder, DifferenceEntriesCompareByNumberThenPosition) {
  uint8_t a[6], b[6];
  SetDiffer(a, 5, 9);
  SetDiffer(b, 5, 10);
  EXPECT_LT(amDiffKey(0, a, b), 0);
  EXPECT_GT(amDiffIndex(0, a, b), 0);
  tCmpMethod by_number;
  amBuildDifferRank(false, false, by_number);
  EXPECT_EQ(by_number(a, b), 0);
  SetDiffer(b, 0x10000, 1);  // the high byte counts most
  EXPECT_LT(by_number(a, b), 0);
  EXPECT_EQ(amCmpPhoto(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace engine
