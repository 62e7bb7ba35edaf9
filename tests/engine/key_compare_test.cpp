/*
 * Checks the byte-level ordering of stored keys, index items and grouped fields, then the null,
 * surrogate and conversion routines that work on the same stored types. The ordering tests follow
 * one path: a builder fills a tCmpMethod, which is then called on two raw buffers or handed to
 * SortBuf. A tRadixOrder is derived from such a method, so the method has to be built first. The
 * bytes SortBuf produces from a copy of the same input are the expected result of the radix sort.
 * Random inputs come from fixed seeds, so a failure repeats with the same data.
 */
#include "engine/key_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/sort_search.h"
#include "platform/env.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the object bytes as they are, so the sign of a zero and the bits of a NaN reach the code
// under test; 0.0f and -0.0f differ here although they compare equal as floats.
Bytes F32(float f) {
  Bytes b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}
Bytes F64(double d) {
  Bytes b(8);
  std::memcpy(b.data(), &d, 8);
  return b;
}

// The built method gets bare pointers and no sizes, so both buffers must hold at least as many
// bytes as the type's comparison reads.
int KeyCmp(int type, int32_t length, const Bytes& a, const Bytes& b) {
  tCmpMethod m;
  amBuildKeyRank(type, length, m);
  return m(a.data(), b.data());
}

TEST(KeyCompare, PerTypeTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int type;
    int32_t length;
    Bytes a, b;
    // Sign of a against b. A NaN gives -1 on either side, even against itself, so swapping the
    // operands of a floating comparison does not always flip its answer.
    int want;
  } cases[] = {
      {0, 3, {'a', 'b', 'c'}, {'a', 'b', 'd'}, -1},
      {0, 2, {'a', 'b', 'c'}, {'a', 'b', 'd'}, 0},  // only the given length
      {0, 1, {0xA0}, {0x41}, 1},                    // unsigned bytes
      {1, 2, {0x00, 0xFF}, {0x01, 0x00}, -1},
      {2, 1, {0xFF}, {0x01}, 1},
      {3, 2, {0xFF, 0xFF}, {0x01, 0x00}, -1},  // -1 < 1
      {4, 2, {0xFF, 0xFF}, {0x01, 0x00}, 1},
      {5, 2, {0x00, 0x01}, {0xFF, 0x00}, 1},
      {6, 3, {0x00, 0x00, 0x01}, {0xFF, 0xFF, 0x00}, 1},  // 65536 above 65535
      {6, 3, {0x02, 0x34, 0x12}, {0x01, 0x34, 0x12}, 1},
      {7, 4, {0x00, 0x00, 0x00, 0x80}, {0x01, 0, 0, 0}, -1},
      {8, 4, {0x00, 0x00, 0x00, 0x80}, {0x01, 0, 0, 0}, 1},
      {9, 4, F32(-1.5f), F32(2.0f), -1},
      {9, 4, F32(2.0f), F32(2.0f), 0},
      {9, 4, F32(std::nanf("")), F32(1.0f), -1},
      {9, 4, F32(1.0f), F32(std::nanf("")), -1},
      {10, 8, F64(1e300), F64(-1e300), 1},
      {11, 8, F64(nan), F64(nan), -1},
      {12, 2, {'b', 'a'}, {'a', 'b'}, 1},  // above 11: compared as text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyCmp(c.type, c.length, c.a, c.b), c.want) << "type " << c.type;
  }
}

TEST(KeyCompare, IndexItemsOrderByRecordNumberAfterKey) {
  tCmpMethod m;
  amBuildIndexRank(7, 4, m);
  Bytes a = {5, 0, 0, 0, 0x00, 0x00, 0x01};  // key 5, record 65536
  Bytes b = {5, 0, 0, 0, 0xFF, 0xFF, 0x00};  // key 5, record 65535
  // The record bytes 00 00 09 make 589824, the largest number of the three, yet key 4 still places
  // the item before both items with key 5.
  Bytes c = {4, 0, 0, 0, 0x00, 0x00, 0x09};
  EXPECT_EQ(m(a.data(), b.data()), 1);
  EXPECT_EQ(m(b.data(), a.data()), -1);
  EXPECT_EQ(m(a.data(), a.data()), 0);
  EXPECT_EQ(m(c.data(), b.data()), -1);
  amBuildIndexRank(0, 2, m);
  Bytes t1 = {'x', 'y', 1, 0, 0}, t2 = {'x', 'y', 2, 0, 0};
  EXPECT_EQ(m(t1.data(), t2.data()), -1);
}

// Index items sorted by their digits end exactly where the comparison sort puts them: keys
// of every type with a byte order, many equal keys, record numbers over all three bytes,
// whole items repeated, and runs below and above the thresholds of the ways of sorting.
TEST(KeyCompare, IndexItemsSortByDigitsAsByComparison) {
  struct Case {
    int type;
    int32_t length;
    // Bytes are drawn from 0 to values - 1, so a small value forces equal keys: two bytes with 3
    // values give only 9 distinct keys for 40000 items.
    uint32_t values;  // distinct key bytes drawn from
  } cases[] = {{kFtText, 10, 4},  {kFtBinary, 3, 256}, {kFtByte, 1, 256},    {kFtSmallInt, 2, 256},
               {kFtWord, 2, 3},   {kFtRecNum, 3, 256}, {kFtLongInt, 4, 256}, {kFtLongWord, 4, 2},
               {kFtText, 384, 2}, {kFtText, 13, 256}};  // more bits vary than one word holds
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    for (size_t n : {size_t{2}, size_t{24}, size_t{25}, size_t{49}, size_t{3000}, size_t{40000}}) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << n << " items");
      tCmpMethod m;
      amBuildIndexRank(c.type, c.length, m);
      // The item is the key followed by three record-number bytes, and the radix order is granted
      // only for exactly that size: a 10-byte key takes 13 and is refused with 14.
      const size_t item = static_cast<size_t>(c.length) + 3;
      tRadixOrder order;
      ASSERT_TRUE(amIndexRadixOrder(m, item, order));
      Bytes items(n * item);
      for (size_t i = 0; i < n; ++i) {
        uint8_t* p = &items[i * item];
        for (int32_t k = 0; k < c.length; ++k) p[k] = static_cast<uint8_t>(rng() % c.values);
        const uint32_t number = rng();
        p[c.length] = static_cast<uint8_t>(number);
        p[c.length + 1] = static_cast<uint8_t>(number >> 8);
        p[c.length + 2] = static_cast<uint8_t>(number >> 16);
        // Item 7 becomes a copy of item 6, item 14 of item 13, and so on. The test for i > 0 keeps
        // p - item from pointing before the buffer.
        if (i % 7 == 0 && i > 0) std::memcpy(p, p - item, item);  // the same item again
      }
      // Key and record number together fill the item, so two items that compare equal are
      // identical bytes. The sorted buffer is therefore unique, and the two sorts can be compared
      // whole whatever each does with ties.
      Bytes by_digits = items, by_comparison = items;
      RadixSortBuf(by_digits.data(), by_digits.size(), item, order);
      SortBuf(by_comparison.data(), by_comparison.size(), item, m.routine, m.data);
      EXPECT_EQ(by_digits, by_comparison);
    }
  }
}

// The side lane of a long run sorts on a thread of its own; the result must be what a
// comparison sort gives, whichever lane sorts which part and in what order they run.
class LanesInTurn : public platform::EnvWrapper {
 public:
  LanesInTurn() : EnvWrapper(&platform::GetEnv()) {}
  // Runs the side lane to its end on the caller's thread before the other one starts. A side lane
  // that waited for progress in the main lane would never return here.
  void RunBeside(const std::function<void()>& beside, const std::function<void()>& here) override {
    ++calls;
    beside();
    here();
  }
  int calls = 0;
};

TEST(KeyCompare, LongRunsSortInTwoLanesAsByComparison) {
  struct Case {
    const char* what;
    uint32_t common_percent;  // items whose leading key bytes are all one value
    uint32_t values;          // distinct bytes of the other keys
  } cases[] = {
      {"spread keys", 0, 10},
      {"one leading value for most", 90, 10},
      {"every key equal", 100, 1},
  };
  tCmpMethod m;
  amBuildIndexRank(kFtText, 10, m);
  const size_t item = 13;
  tRadixOrder order;
  ASSERT_TRUE(amIndexRadixOrder(m, item, order));
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = 150000;
    Bytes items(n * item);
    for (size_t i = 0; i < n; ++i) {
      uint8_t* p = &items[i * item];
      const bool common = rng() % 100 < c.common_percent;
      // A common key has 'K' in its first four bytes, and only the other six are random. With
      // values at 1 those six are all '0', which makes every key KKKK000000.
      for (size_t k = 0; k < 10; ++k)
        p[k] = common && k < 4 ? 'K' : static_cast<uint8_t>('0' + rng() % c.values);
      // Numbers run from 1 to 70000 and start again, so over 150000 items 1 to 10000 occur three
      // times and the rest twice. Whole items repeat only where the keys match as well.
      const uint32_t number = static_cast<uint32_t>(i % 70000) + 1;  // some items twice
      p[10] = static_cast<uint8_t>(number);
      p[11] = static_cast<uint8_t>(number >> 8);
      p[12] = static_cast<uint8_t>(number >> 16);
    }
    Bytes by_comparison = items, on_threads = items, in_turn = items;
    SortBuf(by_comparison.data(), by_comparison.size(), item, m.routine, m.data);
    RadixSortBuf(on_threads.data(), on_threads.size(), item, order);
    EXPECT_EQ(on_threads, by_comparison);
    LanesInTurn lanes;
    {
      // The replacement environment is in force only within this block, and lanes is declared
      // outside it so that it outlives the scope and its count can still be read.
      platform::ScopedEnv scoped(&lanes);
      RadixSortBuf(in_turn.data(), in_turn.size(), item, order);
    }
    EXPECT_GT(lanes.calls, 0);  // the run went to two lanes
    EXPECT_EQ(in_turn, by_comparison);
  }
}

TEST(KeyCompare, FloatingKeysAndOtherItemsHaveNoDigitOrder) {
  tRadixOrder order;
  tCmpMethod m;
  // Floating values do not order as their bytes do: -1.5f has the sign bit set and would land
  // above 2.0f as an unsigned pattern, and among negatives the larger pattern is the smaller
  // number.
  for (int type : {kFtSingle, kFtDouble, kFtDouble2}) {
    amBuildIndexRank(type, 8, m);
    EXPECT_FALSE(amIndexRadixOrder(m, static_cast<size_t>(m.data) + 3, order)) << type;
  }
  amBuildIndexRank(kFtText, 10, m);
  EXPECT_FALSE(amIndexRadixOrder(m, 14, order));  // more than key and record number
  amBuildKeyRank(kFtText, 10, m);
  EXPECT_FALSE(amIndexRadixOrder(m, 13, order));  // no record number to order equal keys
}

TEST(KeyCompare, GroupAnswersFirstDifference) {
  // Two fields need three entries: the builder is expected to close the list with an entry of
  // length 0, so an array for n fields must have room for n + 1.
  tGroupField g[3];
  g[0].type = 0;
  g[0].length = 10;
  g[1].type = 4;
  g[1].length = 2;
  tCmpMethod m;
  amBuildGroupRank(g, 2, false, m);
  EXPECT_EQ(g[2].length, 0);
  Bytes a(12, ' '), b(12, ' ');
  a[0] = 'B';
  b[0] = 'A';
  a[10] = 0;
  a[11] = 0;  // a's number is smaller, but the text decides first
  b[10] = 0xFF;
  b[11] = 0xFF;
  EXPECT_EQ(m(a.data(), b.data()), 1);
  b[0] = 'B';
  EXPECT_EQ(m(a.data(), b.data()), -1);

  // With true the three bytes after the 12 bytes of fields break the tie, 2 against 1. With false
  // the same buffers compare equal, because those bytes are not looked at.
  amBuildGroupRank(g, 2, true, m);
  Bytes x = a, y = a;
  x.insert(x.end(), {2, 0, 0});
  y.insert(y.end(), {1, 0, 0});
  EXPECT_EQ(m(x.data(), y.data()), 1);
  amBuildGroupRank(g, 2, false, m);
  EXPECT_EQ(m(x.data(), y.data()), 0);
}

TEST(NullValues, WrittenAndTestedPerType) {
  // Only types 0, 1 and 2 use this byte: type 0 puts it first and fills with blanks, type 1 puts
  // it last after zeros, and type 2 is the byte itself. The wider types are filled with 0xFF.
  const uint8_t nb = 0xFE;
  struct Case {
    int type;
    int32_t length;
    Bytes null_value;
    Bytes empty_value;
  } cases[] = {
      {0, 4, {nb, ' ', ' ', ' '}, {' ', ' ', ' ', ' '}},
      {1, 3, {0, 0, nb}, {0, 0, 0}},
      {2, 1, {nb}, {0}},
      {3, 2, {0xFF, 0xFF}, {0, 0}},
      {4, 2, {0xFF, 0xFF}, {0, 0}},
      {5, 2, {0xFF, 0xFF}, {0, 0}},
      {6, 3, {0xFF, 0xFF, 0xFF}, {0, 0, 0}},
      {7, 4, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {8, 4, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {9, 4, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {10, 8, Bytes(8, 0xFF), Bytes(8, 0)},
      {11, 8, Bytes(8, 0xFF), Bytes(8, 0)},
  };
  for (const Case& c : cases) {
    Bytes buf(c.null_value.size() + 2, 0xAA);
    EXPECT_EQ(amNullField(c.type, true, c.length, buf.data(), nb), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.end() - 2), c.null_value) << c.type;
    EXPECT_EQ(buf[buf.size() - 1], 0xAA) << "wrote past the field, type " << c.type;
    EXPECT_EQ(amIsFieldNull(c.type, c.length, nb, buf.data()), 1) << c.type;
    // The empty value goes over the null one just written, so a byte left uncleared would show up
    // as 0xFF or nb.
    EXPECT_EQ(amNullField(c.type, false, c.length, buf.data(), nb), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.end() - 2), c.empty_value) << c.type;
    EXPECT_EQ(amIsFieldNull(c.type, c.length, nb, buf.data()), 0) << c.type;
  }
  uint8_t v[4] = {};
  EXPECT_EQ(amIsFieldNull(12, 4, nb, v), -18);
  EXPECT_EQ(amNullField(12, true, 4, v, nb), -18);
  EXPECT_EQ(v[0], 0);
}

TEST(SurrogateValues, PerType) {
  const uint8_t nb = 0xFE;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int type;
    int32_t length;
    Bytes value;
    // -1 marks a surrogate, and the rule is not that of amNullField: for type 3 the bytes FF FF
    // give 0, while 00 80, which is -32768, gives -1. Negative zero counts for types 9 to 11 but
    // not for 21 and 22, and infinity counts for 22 and 23 but not for 10.
    int want;
  } cases[] = {
      {0, 2, {nb, 'a'}, -1},
      {0, 2, {'a', nb}, 0},
      {1, 2, {'a', nb}, -1},
      {1, 2, {nb, 'a'}, 0},
      {2, 1, {nb}, -1},
      {2, 1, {0xFF}, 0},
      {3, 2, {0x00, 0x80}, -1},
      {3, 2, {0xFF, 0xFF}, 0},
      {4, 2, {0xFF, 0xFF}, -1},
      {5, 2, {0xFF, 0xFF}, -1},
      {4, 2, {0x00, 0x80}, 0},
      {6, 3, {0xFF, 0xFF, 0xFF}, -1},
      {6, 3, {0xFE, 0xFF, 0xFF}, 0},
      {7, 4, {0, 0, 0, 0x80}, -1},
      {7, 4, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {8, 4, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {9, 4, F32(std::nanf("")), -1},
      {9, 4, F32(-0.0f), -1},
      {9, 4, F32(1.0f), 0},
      {10, 8, F64(std::nan("")), -1},
      {11, 8, F64(-0.0), -1},
      {10, 8, F64(inf), 0},
      {21, 4, F32(std::nanf("")), -1},
      {21, 4, F32(-0.0f), 0},
      {22, 8, F64(inf), -1},
      {23, 8, F64(-inf), -1},
      {22, 8, F64(-0.0), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(amDomainKey(c.value.data(), c.type, c.length, nb), c.want) << "type " << c.type;
  }
}

TEST(Conversions, StoredNumbers) {
  // Each reader takes its own width from the front, low byte first: one byte is 254, two are 65534
  // or -2 by sign, and three are 131070.
  const uint8_t b[8] = {0xFE, 0xFF, 0x01, 0x80, 0, 0, 0, 0};
  EXPECT_EQ(bt2li(b), 254);
  EXPECT_EQ(wd2li(b), 65534);
  EXPECT_EQ(sm2li(b), -2);
  EXPECT_EQ(nm2li(b), 0x01FFFE);
  EXPECT_EQ(li2li(b), static_cast<int32_t>(0x8001FFFE));
  EXPECT_EQ(db2ex(F64(2.5).data()), 2.5L);
  EXPECT_EQ(sg2ex(F32(-0.25f).data()), -0.25L);
}

}  // namespace
}  // namespace engine
