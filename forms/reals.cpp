/*
 * Converts numbers between little-endian bytes and host floating values without relying on how the
 * host lays out a long double. The 10-byte form is taken apart and rebuilt by arithmetic, while
 * the 4-byte and 8-byte forms move as raw bits. GetNumber picks a decoder by type code and widens
 * integers and reals alike to long double.
 */
#include "forms/reals.h"

#include <bit>
#include <cmath>

#include "core/coding.h"
#include "core/real48.h"

namespace forms {

namespace {
constexpr int kBias = 16383;
}

long double GetExtended(const uint8_t* p) {
  uint64_t mant = 0;
  for (int i = 7; i >= 0; --i) mant = (mant << 8) | p[i];
  const unsigned se = core::GetU16(p + 8);
  const bool negative = (se & 0x8000) != 0;
  const int exp = static_cast<int>(se & 0x7FFF);
  long double v;
  if (exp == 0x7FFF) {
    // The shift drops the explicit leading bit, so infinity is told from NaN by the fraction
    // alone.
    v = (mant << 1) == 0 ? INFINITY : NAN;
  } else if (exp == 0) {
    // Exponent field 0 has the same scale as field 1, hence the 1 in place of exp.
    v = std::ldexp(static_cast<long double>(mant), 1 - kBias - 63);
  } else {
    v = std::ldexp(static_cast<long double>(mant), exp - kBias - 63);
  }
  return negative ? -v : v;
}

void PutExtended(uint8_t* p, long double v) {
  const bool negative = std::signbit(v);
  uint64_t mant = 0;
  int exp = 0;
  if (std::isnan(v)) {
    exp = 0x7FFF;
    mant = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    exp = 0x7FFF;
    mant = 0x8000000000000000ull;
  } else if (v != 0) {
    int e2 = 0;
    const long double frac = std::frexp(std::fabs(v), &e2);  // [0.5, 1)
    // frexp gives a fraction in [0.5, 1) but the format counts from [1, 2), hence the minus 1: for
    // 1.0, e2 is 1, exp 16383 and mant 2^63.
    exp = e2 - 1 + kBias;
    if (exp <= 0) {  // below the normal range: the exponent field is 0, no leading bit
      mant = static_cast<uint64_t>(std::ldexp(std::fabs(v), kBias - 1 + 63));
      exp = 0;
    } else {
      mant = static_cast<uint64_t>(std::ldexp(frac, 64));
    }
  }
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(mant >> (8 * i));
  core::PutU16(p + 8, static_cast<uint32_t>(exp) | (negative ? 0x8000u : 0u));
}

float GetSingle(const uint8_t* p) { return std::bit_cast<float>(core::GetU32(p)); }
void PutSingle(uint8_t* p, float v) { core::PutU32(p, std::bit_cast<uint32_t>(v)); }

double GetDouble(const uint8_t* p) {
  const uint64_t bits = core::GetU32(p) | (static_cast<uint64_t>(core::GetU32(p + 4)) << 32);
  return std::bit_cast<double>(bits);
}

void PutDouble(uint8_t* p, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  core::PutU32(p, static_cast<uint32_t>(bits));
  core::PutU32(p + 4, static_cast<uint32_t>(bits >> 32));
}

// On false v keeps its old value.
bool GetNumber(unsigned type, const uint8_t* p, long double& v) {
  switch (type) {
    case 1: v = p[0]; return true;
    case 2: v = static_cast<int8_t>(p[0]); return true;
    case 3: v = core::GetU16(p); return true;
    case 4: v = static_cast<int16_t>(core::GetU16(p)); return true;
    case 5: v = static_cast<int32_t>(core::GetU32(p)); return true;
    case 6: v = core::Real48ToExtended(p); return true;
    case 7: v = GetSingle(p); return true;
    case 8: v = GetDouble(p); return true;
    case 9: v = GetExtended(p); return true;
    default: return false;
  }
}

}  // namespace forms
