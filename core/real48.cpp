// The 6-byte real converter.
#include "core/real48.h"

#include <cmath>

namespace core {

namespace {
// Converts between long double and a packed sign, 8-bit exponent and 39-bit fraction.
// ExtendedToReal48 settles NaN, infinity and zero first, then rounds, and tests the range only
// afterwards, because rounding can raise the exponent. Each outcome goes through Store, so six
// bytes are written even when the answer is false.
constexpr int kBias = 129;
constexpr int kFractionBits = 39;
constexpr uint64_t kFractionMask = (uint64_t{1} << kFractionBits) - 1;

void Store(int exponent, uint64_t fraction, bool negative, uint8_t* b) {
  b[0] = static_cast<uint8_t>(exponent);
  for (int i = 1; i <= 5; ++i) {
    b[i] = static_cast<uint8_t>(fraction & 0xFF);
    fraction >>= 8;
  }
  if (negative) b[5] |= 0x80;
}
}  // namespace

long double Real48ToExtended(const uint8_t* b) {
  if (b[0] == 0) return 0.0L;
  uint64_t fraction = 0;
  for (int i = 5; i >= 1; --i) fraction = (fraction << 8) | b[i];
  // The sign came in with the top bit of b[5] and must not count as fraction.
  fraction &= kFractionMask;
  const long double v = std::ldexp(1.0L + std::ldexp(static_cast<long double>(fraction), -kFractionBits),
                                   static_cast<int>(b[0]) - kBias);
  return (b[5] & 0x80) ? -v : v;
}

bool ExtendedToReal48(long double value, uint8_t* b) {
  if (std::isnan(value)) {
    Store(0, 0, false, b);
    return false;
  }
  const bool negative = std::signbit(value);
  if (std::isinf(value)) {
    Store(255, kFractionMask, negative, b);
    return false;
  }
  if (value == 0) {
    Store(0, 0, false, b);
    return true;
  }
  int exponent = 0;
  // |value| = m * 2^exponent with m in [0.5, 1): the mantissa 1.f has 40 significant bits.
  const long double m = std::frexp(std::fabs(value), &exponent);
  // 1.0 gives m = 0.5 and exponent 1, so bits is 2^39; the mask later removes that leading one,
  // and stored is 1 - 1 + 129 = 129.
  uint64_t bits = static_cast<uint64_t>(std::llround(std::ldexp(m, 40)));
  if (bits >> 40) {  // rounding carried into a new bit
    bits >>= 1;
    ++exponent;
  }
  const int stored = exponent - 1 + kBias;
  if (stored < 1) {
    Store(0, 0, false, b);
    return true;
  }
  if (stored > 255) {
    Store(255, kFractionMask, negative, b);
    return false;
  }
  Store(stored, bits & kFractionMask, negative, b);
  return true;
}

}  // namespace core
