// The 6-byte real converter.
#include "dialogs/real48.h"

#include <cmath>

namespace dialogs {

namespace {
constexpr int kBias = 129;
constexpr int kMantissaBits = 39;
}  // namespace

bool ToReal48(long double value, tReal48& out) {
  if (std::isnan(value) || std::isinf(value)) return false;
  if (value == 0) {
    out.fill(0);
    return true;
  }
  const bool negative = value < 0;
  int exp = 0;
  // fraction in [0.5, 1): value = fraction * 2^exp = (2 * fraction) * 2^(exp - 1).
  long double fraction = std::frexp(std::fabs(value), &exp);
  // The leading one is implied by the format, so it is dropped before scaling: 1.5 gives fraction
  // 0.75 and exp 1, 2 * 0.75 - 1 leaves 0.5, and the mantissa becomes 2^38 with stored exponent
  // 129.
  long double scaled = std::ldexp(fraction * 2 - 1, kMantissaBits);
  uint64_t mantissa = uint64_t(std::llround(scaled));
  int stored_exp = exp - 1 + kBias;
  if (mantissa >> kMantissaBits) {  // rounding carried into the implied one
    mantissa = 0;
    ++stored_exp;
  }
  // Both range tests come after the carry, because rounding up can lift exponent 0 to 1 or push
  // 255 to 256.
  if (stored_exp < 1) {
    out.fill(0);
    return true;
  }
  if (stored_exp > 255) return false;
  out[0] = uint8_t(stored_exp);
  for (int i = 1; i <= 5; ++i) out[size_t(i)] = uint8_t(mantissa >> (8 * (i - 1)));
  out[5] = uint8_t((out[5] & 0x7F) | (negative ? 0x80 : 0));
  return true;
}

long double FromReal48(const uint8_t* b) {
  if (b[0] == 0) return 0;
  uint64_t mantissa = 0;
  for (int i = 5; i >= 1; --i) mantissa = (mantissa << 8) | b[i];
  // The loop brought the sign in as bit 39; the mask removes it so that it does not count as
  // mantissa.
  mantissa &= (uint64_t(1) << kMantissaBits) - 1;
  long double v = std::ldexp(1.0L + std::ldexp((long double)mantissa, -kMantissaBits),
                             int(b[0]) - kBias);
  return (b[5] & 0x80) ? -v : v;
}

long double FromReal48(const tReal48& bytes) { return FromReal48(bytes.data()); }

}  // namespace dialogs
