// The 6-byte real against fixed bytes, both ways, at its edges.
#include "core/real48.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace core {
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
      {0.25L, {0x7F, 0, 0, 0, 0, 0x00}},
      {0.75L, {0x80, 0, 0, 0, 0, 0x40}},
      {10.0L, {0x84, 0, 0, 0, 0, 0x20}},
      {-0.75L, {0x80, 0, 0, 0, 0, 0xC0}},
      // The smallest and the largest of the type.
      {std::ldexp(1.0L, -128), {0x01, 0, 0, 0, 0, 0x00}},
      {std::ldexp(2.0L - std::ldexp(1.0L, -39), 126), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {-std::ldexp(2.0L - std::ldexp(1.0L, -39), 126), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Golden& g : cases) {
    tReal48 out{};
    ASSERT_TRUE(ExtendedToReal48(g.value, out.data())) << double(g.value);
    EXPECT_EQ(out, g.bytes) << double(g.value);
    EXPECT_EQ(Real48ToExtended(g.bytes.data()), g.value);
  }
}

// An exponent byte of 0 is the value zero whatever the other bytes hold.
TEST(Real48, ZeroExponentIsZero) {
  const tReal48 bytes = {0x00, 0x12, 0x34, 0, 0, 0x80};
  EXPECT_EQ(Real48ToExtended(bytes.data()), 0.0L);
}

TEST(Real48, ShownValuesRoundTrip) {
  // Every value an input shows with up to 11 significant digits comes back the same.
  const long double values[] = {0.1L, 123.45L, -98765.4321L, 1e-30L, 3.14159265358L, 1.7e38L};
  for (long double v : values) {
    tReal48 r{};
    ASSERT_TRUE(ExtendedToReal48(v, r.data()));
    EXPECT_LE(std::fabs(Real48ToExtended(r.data()) - v), std::fabs(v) * 2e-12L) << double(v);
  }
}

// What the type cannot hold: too small is zero and counts as kept; beyond the range, an
// infinity or a NaN is written as the nearest there is and answered false.
TEST(Real48, ValuesOutsideTheType) {
  const long double largest = std::ldexp(2.0L - std::ldexp(1.0L, -39), 126);
  const long double inf = std::numeric_limits<long double>::infinity();
  const struct {
    long double value;
    bool kept;
    tReal48 bytes;
  } cases[] = {
      {1e-45L, true, {0, 0, 0, 0, 0, 0}},
      {-1e-45L, true, {0, 0, 0, 0, 0, 0}},
      {std::ldexp(1.0L, -129), true, {0, 0, 0, 0, 0, 0}},
      {-0.0L, true, {0, 0, 0, 0, 0, 0}},
      // The largest mantissa rounds up into the next exponent.
      {std::nextafter(2.0L, 1.0L), true, {0x82, 0, 0, 0, 0, 0}},
      // Just past the largest, rounding to nearest still gives it; further is too large.
      {largest + std::ldexp(1.0L, 85), true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {std::ldexp(1.0L, 127), false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {1e39L, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {-1e39L, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {inf, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {-inf, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {std::numeric_limits<long double>::quiet_NaN(), false, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    tReal48 out;
    out.fill(0xEE);
    EXPECT_EQ(ExtendedToReal48(c.value, out.data()), c.kept) << double(c.value);
    EXPECT_EQ(out, c.bytes) << double(c.value);
  }
}

}  // namespace
}  // namespace core
