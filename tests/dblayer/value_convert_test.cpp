/*
 * Checks how values are converted, clamped and compared by field type code. The tests call the
 * layer's free functions on local buffers, so they need no database, share no state and can run in
 * any order. A conversion is judged twice: by its answer, which says whether the value arrived
 * unchanged, and by what the target holds afterwards, read back with Ext or compared byte by byte.
 * The comparators are fetched by type code from LessZarnexFunc and called with two addresses and a
 * width.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// Clamping stops one short of the type's limit at the top of the unsigned types and at the bottom
// of the signed ones: 300 becomes 254 in a byte, not 255, and -200 becomes -127, not -128. The top
// of a signed type is used in full, as 1e10 giving 2147483647 shows.
TEST(ValueConvertTest, NumericConversionClampsAndRounds) {
  struct Case {
    long double value;
    uint8_t to;
    long double stored;
    // False for any change of value, not just for clamping: 2.5 rounded to 2 and 0.1 narrowed to a
    // float both count as inexact.
    bool exact;
  } cases[] = {
      {300, ftByte, 254, false},      {-200, ftShortInt, -127, false},
      {2.5, ftLongInt, 2, false},     {3.5, ftLongInt, 4, false},  // ties to even
      {3.0, ftLongInt, 3, true},      {-40000, ftInteger, -32767, false},
      {70000, ftWord, 65534, false},  {1e10, ftLongInt, 2147483647, false},
      {0.1, ftSingle, 0.1f, false},   {0.5, ftDouble, 0.5, true},
      {1.5, ftReal, 1.5, true},       {-12345678901LL, ftComp, -12345678901LL, true},
      {7, ftExtended, 7, true},
  };
  for (const Case& c : cases) {
    const double source = static_cast<double>(c.value);
    uint8_t target[16] = {};
    EXPECT_EQ(NumericConvert(&source, ftDouble, target, c.to), c.exact) << double(c.value);
    EXPECT_EQ(Ext(target, c.to), c.stored) << double(c.value) << " to " << int(c.to);
  }
  const int32_t from = 300;
  uint8_t byte = 0;
  EXPECT_FALSE(NumericConvert(&from, ftLongInt, &byte, ftByte));
  EXPECT_EQ(byte, 254);
  // The two odd calls answer differently: a text source gives false and leaves the 9 in place,
  // while a date target gives true.
  uint8_t untouched = 9;
  EXPECT_FALSE(NumericConvert("x", ftAsciz, &untouched, ftByte));  // not a number code
  EXPECT_EQ(untouched, 9);
  EXPECT_TRUE(NumericConvert(&from, ftLongInt, &untouched, ftDate));  // nothing stored
  EXPECT_EQ(Ext("x", ftAsciz), 0);
}

// A 6-byte real target of a value beyond its range keeps the largest of the sign, an infinity
// included, and the conversion says it was not exact.
TEST(ValueConvertTest, RealTargetBeyondItsRangeKeepsTheLargest) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    uint8_t stored[6];
  } cases[] = {
      {inf, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {-inf, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1e300, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {std::nan(""), {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    uint8_t target[6];
    // The fill shows that all six bytes get written, also for NaN, which has no largest value to
    // take and is stored as zero.
    std::memset(target, 0xEE, sizeof target);
    EXPECT_FALSE(NumericConvert(&c.value, ftDouble, target, ftReal)) << c.value;
    EXPECT_EQ(std::memcmp(target, c.stored, 6), 0) << c.value;
  }
}

TEST(ValueConvertTest, ClampingTable) {
  struct Case {
    uint8_t code;
    long double in, out;
    bool clamped;
  } cases[] = {
      {9, -129, -127, true},  {9, 128, 127, true},          {10, -1, 0, true},
      {10, 256, 254, true},   {11, -32769, -32767, true},   {12, 65536, 65534, true},
      {13, -3e9, -2147483647, true}, {13, 5, 5, false},     {17, 1e300, 1e300, false},
  };
  for (const Case& c : cases) {
    // IsOverFlow writes the limit back into its argument, so it gets a copy: with code 9, -129
    // comes back as -127 and the answer is true.
    long double x = c.in;
    EXPECT_EQ(IsOverFlow(x, c.code), c.clamped) << int(c.code) << " " << double(c.in);
    EXPECT_EQ(x, c.out);
  }
}

TEST(ValueConvertTest, StringConversion) {
  std::string memo(300, 'm');
  uint8_t target[400] = {};
  // The length byte of an ftString counts up to 255, so 300 characters are cut and the answer is
  // false.
  EXPECT_FALSE(StrConvert(memo.c_str(), ftMemo, target, -1, ftString));
  EXPECT_EQ(target[0], 255);
  const uint8_t pascal[] = {3, 'a', 'b', 'c'};
  char zero[8] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_TRUE(StrConvert(pascal, ftString, zero, -1, ftAsciz));
  EXPECT_STREQ(zero, "abc");
  // A limit of 2 cuts "abc" to "ab" and has to put the closing zero over the "c" left by the call
  // before; -1 sets no such limit.
  EXPECT_FALSE(StrConvert(pascal, ftString, zero, 2, ftAsciz));
  EXPECT_STREQ(zero, "ab");
  EXPECT_FALSE(StrConvert(pascal, ftString, zero, -1, ftLongInt));
}

TEST(ValueConvertTest, Comparators) {
  const uint8_t one[] = {1, 'z'};
  const uint8_t two[] = {2, 'a', 'a'};
  EXPECT_TRUE(LessZarnexFunc(ftString)(one, two, 3));  // the length byte comes first
  const int8_t minus = -1, plus = 1;
  // Read as unsigned bytes, 1 stays 1 and -1 becomes 255, so plus sorts before minus.
  EXPECT_TRUE(LessZarnexFunc(ftShortInt)(&plus, &minus, 1));  // by the unsigned byte
  const uint16_t empty = 0xFFFF, day = 100;
  EXPECT_TRUE(LessZarnexFunc(ftDate)(&day, &empty, 2));
  const int16_t a = -5, b = 3;
  EXPECT_TRUE(LessZarnexFunc(ftInteger)(&a, &b, 2));
  // The same bytes under ftWord: -5 reads as 65531, which is not less than 3.
  EXPECT_FALSE(LessZarnexFunc(ftWord)(&a, &b, 2));
  const double nan = std::numeric_limits<double>::quiet_NaN(), x = 1, y = 2;
  tLessFunc less = LessZarnexFunc(ftDouble);
  EXPECT_TRUE(less(&x, &y, 8));
  EXPECT_TRUE(less(&y, &nan, 8));   // NaN last
  EXPECT_FALSE(less(&nan, &y, 8));
  // NaN must not be less than itself, or the order would be unusable for sorting.
  EXPECT_FALSE(less(&nan, &nan, 8));
  const float fnan = std::numeric_limits<float>::quiet_NaN(), fx = 0;
  EXPECT_TRUE(LessZarnexFunc(ftSingle)(&fx, &fnan, 4));
  // Byte blocks compare within their width only: bytes past it are never read.
  const uint8_t short_a[3] = {1, 2, 3}, short_b[3] = {1, 2, 4};
  EXPECT_TRUE(LessZarnexFunc(ftBinary)(short_a, short_b, 3));
  EXPECT_FALSE(LessZarnexFunc(ftBinary)(short_a, short_b, 2));
  // Texts stop at 256 positions even when no zero byte ends them.
  std::vector<uint8_t> p(300, 'q'), q(300, 'q');
  // The only difference lies at index 280, past the 256 positions compared, so the texts count as
  // equal.
  q[280] = 'r';
  EXPECT_FALSE(LessAsciz(p.data(), q.data(), 300));
  EXPECT_TRUE(LessAsciz("ab", "b", 3));
  // An unknown type code falls back to the text comparator.
  EXPECT_EQ(LessZarnexFunc(99), LessZarnexFunc(ftAsciz));
}

}  // namespace
}  // namespace dblayer::testing
