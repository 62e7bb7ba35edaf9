// The 6-byte real.
#include "dblayer/real48.h"

#include <cmath>

namespace dblayer {

long double Real48ToExtended(const uint8_t* b) {
  if (b[0] == 0) return 0.0L;
  uint64_t fraction = 0;
  for (int i = 5; i >= 1; --i) fraction = (fraction << 8) | b[i];
  // Drops the sign, which came in as bit 39 with byte 5.
  fraction &= (uint64_t{1} << 39) - 1;
  long double mantissa = 1.0L + std::ldexp(static_cast<long double>(fraction), -39);
  // With exponent byte 129 and a zero fraction this is 1.0 × 2^0 = 1.
  long double value = std::ldexp(mantissa, static_cast<int>(b[0]) - 129);
  return (b[5] & 0x80) ? -value : value;
}

void ExtendedToReal48(long double value, uint8_t* b) {
  // Clearing first makes each early return below leave a stored 0.
  for (int i = 0; i < 6; ++i) b[i] = 0;
  if (std::isnan(value) || value == 0.0L) return;
  const bool negative = value < 0;
  long double magnitude = negative ? -value : value;
  int exponent = 0;
  // magnitude = m * 2^exponent with m in [0.5, 1)
  long double m = std::frexp(magnitude, &exponent);
  // Mantissa 1.f: 40 significant bits.
  uint64_t bits = static_cast<uint64_t>(std::llround(std::ldexp(m, 40)));
  // A mantissa just under 1 can round up to 2^40; halving it and raising the exponent keeps the
  // value.
  if (bits >> 40) {  // rounding carried into a new bit
    bits >>= 1;
    ++exponent;
  }
  // frexp's m is half of 1.f, hence the -1: for 1.0, m is 0.5 and exponent 1, so 129 is stored.
  int stored = exponent - 1 + 129;
  if (stored <= 0) return;
  if (stored > 255) {
    stored = 255;
    bits = (uint64_t{1} << 40) - 1;
  }
  uint64_t fraction = bits & ((uint64_t{1} << 39) - 1);
  b[0] = static_cast<uint8_t>(stored);
  for (int i = 1; i <= 5; ++i) {
    b[i] = static_cast<uint8_t>(fraction & 0xFF);
    fraction >>= 8;
  }
  if (negative) b[5] |= 0x80;
}

}  // namespace dblayer
