/*
 * Checks the cursor's sources over small arrays whose results can be worked out by hand. A test
 * fills an array, gives the source its comparison and mode, places it with LabelSeek and reads it
 * through Drain, so a seek is judged by the items it leaves to be read. The mode is set before the
 * seek it is meant for, and a new seek replaces the range of the one before.
 */
#include "engine/cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/key_compare.h"

namespace engine {
namespace {

// Items go in through a buffered write scan, so FlushBuf must come before the array is handed over
// for reading.
std::unique_ptr<tVArray> Ints(const std::vector<int32_t>& v) {
  std::unique_ptr<tVArray> a = CreateVA(static_cast<int64_t>(v.size()), 4);
  a->StartScan(kScanWrite, 0);
  for (int32_t x : v) a->PutNext(&x);
  a->FlushBuf();
  return a;
}

tCmpMethod IntOrder() {
  tCmpMethod m;
  amBuildKeyRank(kFtLongInt, 4, m);
  return m;
}

std::vector<int32_t> Drain(tADS& ds) {
  std::vector<int32_t> out;
  ds.StartScan();
  while (const uint8_t* p = ds.GetNext()) {
    int32_t x;
    std::memcpy(&x, p, 4);
    out.push_back(x);
  }
  return out;
}

TEST(Cursor, ValueArraySeeks) {
  tVArrayDS ds(Ints({1, 3, 3, 5, 7}).release(), true);
  ds.SetCompare(IntOrder());
  // Successive equal-seeks with ascending keys give each key's equal range.
  int32_t key = 3;
  EXPECT_TRUE(ds.LabelSeek(&key));
  EXPECT_EQ(Drain(ds), (std::vector<int32_t>{3, 3}));
  key = 5;
  EXPECT_TRUE(ds.LabelSeek(&key));
  EXPECT_EQ(Drain(ds), (std::vector<int32_t>{5}));
  key = 4;
  EXPECT_FALSE(ds.LabelSeek(&key));
  EXPECT_EQ(ds.State(), kSearchAbove);
  EXPECT_TRUE(Drain(ds).empty());
  ds.SetMode(kSeekFrom);
  EXPECT_TRUE(ds.LabelSeek(&key));  // between: from the next item to the end
  EXPECT_EQ(Drain(ds), (std::vector<int32_t>{5, 7}));
  key = 8;
  EXPECT_FALSE(ds.LabelSeek(&key));
  EXPECT_TRUE(ds.LabelSeek(nullptr));
  EXPECT_EQ(Drain(ds).size(), 5u);
  ds.SetLabelIsPosition(true);
  // The label is now a byte offset, not a key: 12 with 4-byte items is item 3, the value 5.
  int64_t pos = 12;
  EXPECT_TRUE(ds.LabelSeek(&pos));
  EXPECT_EQ(Drain(ds), (std::vector<int32_t>{5, 7}));
}

TEST(Cursor, BitsToNumbers) {
  // Records 1, 9, 10 and 17.
  std::unique_ptr<tVArray> bits = CreateVA(3, 1);
  // Bits count from the lowest: 0x06 in byte 1 sets bits 1 and 2, which are records 8 + 1 and 8 +
  // 2.
  const uint8_t bytes[] = {0x02, 0x06, 0x02};
  bits->StartScan(kScanWrite, 0);
  for (uint8_t b : bytes) bits->PutNext(&b);
  bits->FlushBuf();
  tBitsToNumDS ds(bits.get(), false);
  EXPECT_TRUE(ds.LabelSeek(nullptr));
  EXPECT_EQ(ds.Mode(), kSeekFrom);
  EXPECT_EQ(Drain(ds), (std::vector<int32_t>{1, 9, 10, 17}));
  ds.SetMode(kSeekEqual);
  uint32_t n = 10;
  ds.LabelSeek(&n);
  EXPECT_EQ(Drain(ds), (std::vector<int32_t>{10}));
  n = 11;  // its bit is clear
  ds.LabelSeek(&n);
  EXPECT_TRUE(Drain(ds).empty());
  ds.SetMode(kSeekFrom);
  n = 10;
  ds.LabelSeek(&n);
  EXPECT_EQ(Drain(ds), (std::vector<int32_t>{10, 17}));
}

TEST(Cursor, Union) {
  tUnionDS u(std::make_unique<tVArrayDS>(Ints({1, 3}).release(), true),
             std::make_unique<tVArrayDS>(Ints({2, 3}).release(), true));
  u.SetCompare(IntOrder());
  EXPECT_TRUE(u.LabelSeek(nullptr));
  // The union merges by order and keeps duplicates: each side holds a 3 and both come out.
  EXPECT_EQ(Drain(u), (std::vector<int32_t>{1, 2, 3, 3}));
  tUnionDS one_empty(std::make_unique<tVArrayDS>(Ints({}).release(), true),
                     std::make_unique<tVArrayDS>(Ints({4, 6}).release(), true));
  one_empty.SetCompare(IntOrder());
  one_empty.LabelSeek(nullptr);
  EXPECT_EQ(Drain(one_empty), (std::vector<int32_t>{4, 6}));
}

}  // namespace
}  // namespace engine
