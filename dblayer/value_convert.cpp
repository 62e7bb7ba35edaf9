// Numeric and string conversion between codes, and the comparators.
#include "dblayer/value_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/real48.h"
#include "dblayer/field_types.h"

namespace dblayer {

namespace {

// Converts stored field values, held as raw bytes, between numeric codes and between string codes,
// and picks the comparator that orders them. A number passes through long double: Ext reads it,
// IsOverFlow brings it into the target's range, and NumericConvert writes it and reads it back to
// learn whether anything was lost. Strings take a separate path in StrConvert. Values are copied
// with memcpy, so they may lie at any address.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void StoreAs(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

long double Ext(const void* value, uint8_t code) {
  switch (code) {
    case ftShortInt: return Load<int8_t>(value);
    case ftByte: return Load<uint8_t>(value);
    case ftInteger: return Load<int16_t>(value);
    case ftWord: return Load<uint16_t>(value);
    case ftLongInt: return Load<int32_t>(value);
    case ftSingle: return Load<float>(value);
    case ftReal: return core::Real48ToExtended(static_cast<const uint8_t*>(value));
    case ftComp: return static_cast<long double>(Load<int64_t>(value));
    case ftDouble: return Load<double>(value);
    case ftExtended: {
      long double v = 0;
      // The stored form has 10 bytes while a long double is usually wider in memory; the zero
      // start defines the remaining bytes.
      std::memcpy(&v, value, 10);
      return v;
    }
    default: return 0;
  }
}

// Limits are tested before rounding, so 127.4 for ftShortInt counts as clamped and becomes 127.
// The end values themselves pass: 255 stays 255 in an ftByte, but 256 becomes 254.
bool IsOverFlow(long double& x, uint8_t code) {
  long double low = 0, high = 0, below = 0, above = 0;
  switch (code) {
    case ftShortInt: low = -128, high = 127, below = -127, above = 127; break;
    case ftByte: low = 0, high = 255, below = 0, above = 254; break;
    case ftInteger: low = -32768, high = 32767, below = -32767, above = 32767; break;
    case ftWord: low = 0, high = 65535, below = 0, above = 65534; break;
    case ftLongInt:
      low = -2147483648.0L, high = 2147483647.0L, below = -2147483647.0L, above = 2147483647.0L;
      break;
    default: return false;
  }
  if (std::isnan(x)) {  // no number at all: the nearest to nothing
    x = 0;
    return true;
  }
  if (x < low) {
    x = below;
    return true;
  }
  if (x > high) {
    x = above;
    return true;
  }
  return false;
}

bool NumericConvert(const void* value, uint8_t from, void* target, uint8_t to) {
  if (from < ftShortInt || from > ftExtended) return false;
  long double x = Ext(value, from);
  const bool clamped = IsOverFlow(x, to);
  switch (to) {
    case ftShortInt: case ftByte: case ftInteger: case ftWord: case ftLongInt: case ftComp: {
      // Ties go to the even neighbour (the default rounding mode).
      const long double r = std::nearbyint(x);
      if (to == ftComp) {
        // A cast outside the 64-bit range is undefined, so such a value, or a NaN, is stored as 0;
        // the read-back below then returns false.
        const bool fits = std::fabs(r) < 9.2233720368547758e18L;
        StoreAs<int64_t>(target, fits ? static_cast<int64_t>(r) : 0);
      } else {
        const auto v = static_cast<int64_t>(r);
        std::memcpy(target, &v, FixedTypeWidth(to));  // little-endian: the low bytes
      }
      break;
    }
    case ftSingle: StoreAs<float>(target, static_cast<float>(x)); break;
    case ftDouble: StoreAs<double>(target, static_cast<double>(x)); break;
    case ftReal: core::ExtendedToReal48(x, static_cast<uint8_t*>(target)); break;
    case ftExtended: std::memcpy(target, &x, 10); break;
    default: return !clamped;
  }
  // Reading back finds losses that clamping does not: 2.5 into ftInteger is stored as 2, which
  // differs from 2.5. A NaN never equals itself, so it counts as a loss.
  return !clamped && Ext(target, to) == x;
}

// The target needs room for limit + 1 bytes, the extra one for the length byte or the closing
// zero. With limit 3, "ABCDE" becomes 03 ABC as ftString and the answer is false.
bool StrConvert(const void* value, uint8_t from, void* target, int32_t limit, uint8_t to) {
  auto is_string = [](uint8_t c) { return c == ftAsciz || c == ftMemo || c == ftString; };
  if (!is_string(from) || !is_string(to)) return false;
  if (limit < 0) limit = to == ftMemo ? 65519 : 255;
  if (to == ftString && limit > 255) limit = 255;
  const auto* src = static_cast<const uint8_t*>(value);
  size_t length = 0;
  const uint8_t* chars = src;
  if (from == ftString) {
    length = src[0];
    chars = src + 1;
  } else {
    length = std::strlen(reinterpret_cast<const char*>(src));
  }
  const size_t n = std::min<size_t>(static_cast<size_t>(limit), length);
  auto* out = static_cast<uint8_t*>(target);
  if (to == ftString) {
    // Source and target may share a buffer, so the length byte is written last: it may overlie the
    // first source character.
    std::memmove(out + 1, chars, n);
    out[0] = static_cast<uint8_t>(n);
  } else {
    std::memmove(out, chars, n);
    out[n] = 0;
  }
  return static_cast<size_t>(limit) >= length;
}

bool LessByte(const void* a, const void* b, size_t) {
  return Load<uint8_t>(a) < Load<uint8_t>(b);
}
bool LessDate(const void* a, const void* b, size_t) {
  return Load<uint16_t>(a) < Load<uint16_t>(b);
}
bool LessTime(const void* a, const void* b, size_t) {
  return Load<int32_t>(a) < Load<int32_t>(b);
}
bool LessInteger(const void* a, const void* b, size_t) {
  return Load<int16_t>(a) < Load<int16_t>(b);
}
bool LessWord(const void* a, const void* b, size_t) {
  return Load<uint16_t>(a) < Load<uint16_t>(b);
}
bool LessLongInt(const void* a, const void* b, size_t) {
  return Load<int32_t>(a) < Load<int32_t>(b);
}
bool LessPeriod(const void* a, const void* b, size_t) {
  return Load<uint16_t>(a) < Load<uint16_t>(b);
}

namespace {
// A plain < would make a NaN equal to both 1 and 2 although 1 < 2, which breaks the strict weak
// ordering that sorting needs.
template <class T>
bool LessFloat(T x, T y) {
  if (std::isnan(x)) return false;
  if (std::isnan(y)) return true;
  return x < y;
}
}  // namespace

bool LessSingle(const void* a, const void* b, size_t) {
  return LessFloat(Load<float>(a), Load<float>(b));
}
bool LessDouble(const void* a, const void* b, size_t) {
  return LessFloat(Load<double>(a), Load<double>(b));
}

bool LessBinary(const void* a, const void* b, size_t width) {
  const size_t n = std::min<size_t>(width, 256);
  return std::memcmp(a, b, n) < 0;
}

bool LessAsciz(const void* a, const void* b, size_t width) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  const size_t n = std::min<size_t>(width, 256);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i];
    // Both strings end here and are equal, whatever bytes follow the zero. "AB" against "ABC" is
    // settled by the line above, as 0 is below 'C'.
    if (x[i] == 0) return false;
  }
  return false;
}

// The high bit of the code is ignored, so 0x8B and 11 both give LessInteger. A code without a case
// gets LessAsciz, so the result is never null.
tLessFunc LessZarnexFunc(uint8_t code) {
  switch (code & 0x7F) {
    case 2: case 3: case 9: case 10: return LessByte;
    case 4: return LessDate;
    case 7: return LessTime;
    case 11: return LessInteger;
    case 12: return LessWord;
    case 13: return LessLongInt;
    case 14: return LessSingle;
    case 17: return LessDouble;
    case 20: return LessPeriod;
    case 22: return LessBinary;
    default: return LessAsciz;
  }
}

}  // namespace dblayer
