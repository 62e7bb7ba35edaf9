/*
 * Checks SortBuf and BufSearch over packed 4-byte items, with std::sort, std::lower_bound and
 * std::upper_bound as the reference. Sizes are passed in bytes, and order comes from a comparator
 * returning -1, 0 or 1. Recorder wraps CmpInt to show which items a sort compares, so its shared
 * static state must be set before each recorded sort.
 */
#include "engine/sort_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace engine {
namespace {

int CmpInt(intptr_t, const void* a, const void* b) {
  int x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Records the compared item indexes of a sort over `base`.
struct Recorder {
  // Must point at the array being sorted, since indexes are taken as distances from it; a pointer
  // to a copy held elsewhere gives an index outside the array.
  static inline const int* base = nullptr;
  static inline std::vector<std::pair<long, long>> calls;
  static int Cmp(intptr_t d, const void* a, const void* b) {
    calls.emplace_back(static_cast<const int*>(a) - base, static_cast<const int*>(b) - base);
    return CmpInt(d, a, b);
  }
};

TEST(SortBuf, SortsLikeStdSort) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 25, 26, 100, 5000}) {
    std::vector<int> v(n);
    for (int& x : v) x = static_cast<int>(rng() % 50);  // many equal keys
    std::vector<int> want = v;
    std::sort(want.begin(), want.end());
    SortBuf(v.data(), v.size() * 4, 4, CmpInt, 0);
    EXPECT_EQ(v, want) << n;
  }
}

// The first comparison tells which algorithm ran, so the length is tried on both sides of the
// limit, with descending input.
TEST(SortBuf, InsertionUpTo25ItemsThenPartition) {
  std::vector<int> v(26);
  for (int i = 0; i < 26; ++i) v[i] = 26 - i;
  Recorder::base = v.data();
  Recorder::calls.clear();
  SortBuf(v.data(), 25 * 4, 4, Recorder::Cmp, 0);
  ASSERT_FALSE(Recorder::calls.empty());
  // Insertion: item 0 against the held copy of item 1, never first against last.
  EXPECT_EQ(Recorder::calls[0].first, 0);
  EXPECT_TRUE(Recorder::calls[0].second < 0 || Recorder::calls[0].second >= 26);

  // The first sort reordered the items, so the descending input is built again.
  for (int i = 0; i < 26; ++i) v[i] = 26 - i;
  Recorder::calls.clear();
  SortBuf(v.data(), 26 * 4, 4, Recorder::Cmp, 0);
  EXPECT_EQ(Recorder::calls[0], std::make_pair(0L, 25L));  // median of three: first, last
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

int CmpFloat(intptr_t, const void* a, const void* b) {
  float x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  if (x < y) return -1;
  if (x > y) return 1;
  // With a NaN on either side every test above fails, so both Cmp(NaN, 1) and Cmp(1, NaN) give -1:
  // no consistent order exists.
  return x == y ? 0 : -1;
}

TEST(SortBuf, UnorderableValuesStayInsideTheBuffer) {
  std::vector<float> v(300, std::nanf(""));
  // Every third item becomes a number, 100 of 300, so exactly 200 NaNs must survive the sort.
  for (size_t i = 0; i < v.size(); i += 3) v[i] = static_cast<float>(i % 17);
  SortBuf(v.data(), v.size() * 4, 4, CmpFloat, 0);  // must end, without leaving the buffer
  EXPECT_EQ(std::count_if(v.begin(), v.end(), [](float f) { return std::isnan(f); }), 200);
}

// On a hit, low is the first equal item and high is one past the last: key 3 gives 1 and 3.
// Between items they are the neighbours: key 4 gives 2 and 3. Outside the range both sit at the
// near end.
TEST(BufSearch, Cases) {
  const int items[] = {1, 3, 3, 5};
  const auto* base = reinterpret_cast<const uint8_t*>(items);
  auto at = [&](int i) { return base + 4 * i; };
  struct Case {
    int key;
    int result;
    int low;
    int high;
  } cases[] = {
      {3, kSearchFound, 1, 3},   {4, kSearchBetween, 2, 3}, {0, kSearchBelow, 0, 0},
      {9, kSearchAbove, 4, 4},   {1, kSearchFound, 0, 1},   {5, kSearchFound, 3, 4},
      {2, kSearchBetween, 0, 1},
  };
  for (const Case& c : cases) {
    const uint8_t* low = nullptr;
    const uint8_t* high = nullptr;
    EXPECT_EQ(BufSearch(&c.key, 4, items, &high, &low, CmpInt, 0, sizeof items), c.result) << c.key;
    EXPECT_EQ(low, at(c.low)) << c.key;
    EXPECT_EQ(high, at(c.high)) << c.key;
  }
  // An empty buffer answers kSearchAbove, with both bounds at its start.
  const uint8_t* low = nullptr;
  const uint8_t* high = nullptr;
  int key = 3;
  EXPECT_EQ(BufSearch(&key, 4, items, &high, &low, CmpInt, 0, 0), kSearchAbove);
  EXPECT_EQ(low, base);
  EXPECT_EQ(high, base);
}

TEST(BufSearch, LongRunsOfEqualKeys) {
  std::vector<int> v;
  // Runs of 1 to 7 copies of the even numbers 0 to 98, so odd keys fall in gaps, and -1, 99 and
  // 100 fall outside.
  for (int k = 0; k < 50; ++k) v.insert(v.end(), k % 7 + 1, k * 2);
  const auto* base = reinterpret_cast<const uint8_t*>(v.data());
  for (int key = -1; key <= 100; ++key) {
    const uint8_t* low = nullptr;
    const uint8_t* high = nullptr;
    int r = BufSearch(&key, 4, v.data(), &high, &low, CmpInt, 0, v.size() * 4);
    auto lb = std::lower_bound(v.begin(), v.end(), key) - v.begin();
    auto ub = std::upper_bound(v.begin(), v.end(), key) - v.begin();
    if (lb != ub) {
      EXPECT_EQ(r, kSearchFound);
      EXPECT_EQ(low, base + 4 * lb);
      EXPECT_EQ(high, base + 4 * ub);
    } else if (lb == 0) {
      EXPECT_EQ(r, kSearchBelow);
    } else if (lb == static_cast<long>(v.size())) {
      EXPECT_EQ(r, kSearchAbove);
    } else {
      EXPECT_EQ(r, kSearchBetween);
      // lower_bound gives the first larger item here, so the last smaller one is just before it.
      EXPECT_EQ(low, base + 4 * (lb - 1));
      EXPECT_EQ(high, base + 4 * lb);
    }
  }
}

}  // namespace
}  // namespace engine
