/*
 * Checks the conversion between long double and the six-byte real in both directions: fixed byte
 * patterns first, then round trips within a tolerance and the limits. Too large a value or a NaN
 * is refused, while too small a one succeeds as zero.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dialogs/dialogs.h"

namespace dialogs {
namespace {

struct Golden {
  long double value;
  tReal48 bytes;
};

TEST(Real48, FixedBytesBothWays) {
  const Golden cases[] = {
      {1.0L, {0x81, 0, 0, 0, 0, 0x00}},
      {-1.0L, {0x81, 0, 0, 0, 0, 0x80}},
      {1.5L, {0x81, 0, 0, 0, 0, 0x40}},
      {0.0L, {0, 0, 0, 0, 0, 0}},
      {2.0L, {0x82, 0, 0, 0, 0, 0x00}},
      {0.5L, {0x80, 0, 0, 0, 0, 0x00}},
      {10.0L, {0x84, 0, 0, 0, 0, 0x20}},
      {-0.75L, {0x80, 0, 0, 0, 0, 0xC0}},
  };
  for (const Golden& g : cases) {
    tReal48 out{};
    ASSERT_TRUE(ToReal48(g.value, out)) << double(g.value);
    EXPECT_EQ(out, g.bytes) << double(g.value);
    EXPECT_EQ(FromReal48(g.bytes), g.value);
  }
}

TEST(Real48, ShownValuesRoundTripAndLimitsHold) {
  // Every value an input shows with up to 11 significant digits comes back the same.
  const long double values[] = {0.1L, 123.45L, -98765.4321L, 1e-30L, 3.14159265358L, 1.7e38L};
  for (long double v : values) {
    tReal48 r{};
    ASSERT_TRUE(ToReal48(v, r));
    long double back = FromReal48(r);
    // Six bytes less the exponent byte and the sign bit leave 39 mantissa bits plus the implied
    // one, so rounding errs by at most 2^-40, about 9.1e-13, of the value.
    EXPECT_LE(std::fabs(back - v), std::fabs(v) * 2e-12L) << double(v);
  }
  tReal48 r{};
  EXPECT_FALSE(ToReal48(1e39L, r));
  EXPECT_FALSE(ToReal48(NAN, r));
  ASSERT_TRUE(ToReal48(1e-45L, r));
  EXPECT_EQ(r, (tReal48{0, 0, 0, 0, 0, 0}));
  // The largest mantissa rounds up into the next exponent.
  ASSERT_TRUE(ToReal48(std::nextafter(2.0L, 1.0L), r));
  EXPECT_EQ(r, (tReal48{0x82, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace dialogs
