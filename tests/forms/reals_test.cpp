// The stored forms of the machine's reals against fixed bytes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "forms/forms.h"
#include "tests/forms/machine_fixture.h"

namespace forms {
namespace {

using Bytes = std::vector<uint8_t>;

// The ten bytes are the x87 layout: a 64-bit significand with its leading 1 stored, low byte
// first, then sign and exponent with bias 16383. So 1.0 is significand 0x8000000000000000 and
// exponent 0x3FFF, giving 0x80, 0xFF, 0x3F at the end.
TEST(RealsTest, ExtendedRealsAreStoredByteForByte) {
  struct Case {
    long double value;
    Bytes bytes;
  } cases[] = {
      {0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
      {0.1L, {0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
      {LDBL_MIN, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00}},
      {LDBL_TRUE_MIN, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-LDBL_TRUE_MIN * 3, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {LDBL_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F}},
      {-INFINITY, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Bytes out(10);
    PutExtended(out.data(), c.value);
    EXPECT_EQ(out, c.bytes) << static_cast<double>(c.value);
    const long double back = GetExtended(c.bytes.data());
    // Compared apart from the value, because 0.0 == -0.0 would hide a lost sign.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    EXPECT_EQ(back, c.value);
  }
  // A NaN equals nothing, itself included, so only its kind is checked and no bytes are fixed.
  Bytes nan(10);
  PutExtended(nan.data(), NAN);
  EXPECT_TRUE(std::isnan(GetExtended(nan.data())));
}

TEST(RealsTest, RandomExtendedRealsComeBackExactly) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(73);
  for (int i = 0; i < 2000; ++i) {
    // A fraction below 1 is scaled by 2^-16000 to 2^15999. A nonzero value is then at least
    // 2^-16064, above the smallest normal 2^-16382, so all 64 bits survive and exact equality can
    // be asked.
    const long double v = std::ldexp(static_cast<long double>(random()) / 18446744073709551616.0L,
                                     static_cast<int>(random() % 32000) - 16000) *
                          ((random() & 1) != 0 ? -1 : 1);
    Bytes out(10);
    PutExtended(out.data(), v);
    ASSERT_EQ(GetExtended(out.data()), v);
  }
}

TEST(RealsTest, StoringIntoASixByteRealRoundsToNearest) {
  // The 6-byte real keeps 39 fraction bits: 1 + 2^-41 lies nearer 1, 1 + 3 * 2^-41 nearer
  // the next value up.
  struct Case {
    long double value;
    // The exponent comes first, 0x81 for 1.0 and 0x01 for 2^-128; the sign is the top bit of the
    // last byte.
    Bytes bytes;
  } cases[] = {
      {0.0L, {0, 0, 0, 0, 0, 0}},
      {1.0L + std::ldexp(1.0L, -41), {0x81, 0, 0, 0, 0, 0}},
      {1.0L + 3 * std::ldexp(1.0L, -41), {0x81, 1, 0, 0, 0, 0}},
      {-1.0L - 3 * std::ldexp(1.0L, -41), {0x81, 1, 0, 0, 0, 0x80}},
      {std::ldexp(1.0L, -128), {0x01, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes ext(10);
    PutExtended(ext.data(), c.value);
    testing_support::Code code;
    for (uint8_t b : ext) code.PushByte(b);
    testing_support::TestMachine m;
    m.RunCode(code.W({0x200E, vtExtended, vtReal}).End());
    // Six bytes left means the ten pushed ones were consumed.
    ASSERT_EQ(m.SP(), 6u);
    EXPECT_EQ(m.Top(6), c.bytes) << static_cast<double>(c.value);
  }
}

}  // namespace
}  // namespace forms
