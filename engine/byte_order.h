// The engine's files are read and written with the core's little-endian helpers.
#ifndef ENGINE_BYTE_ORDER_H_
#define ENGINE_BYTE_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/coding.h"

namespace engine {

using core::GetU16;
using core::GetU24;
using core::GetU32;
using core::PutU16;
using core::PutU24;
using core::PutU32;

// Copies a field's bytes; most fields are a few bytes long, and those lengths are copied in
// place rather than through a call.
inline void CopyField(uint8_t* to, const uint8_t* from, size_t n) {
  switch (n) {
    case 1:
      *to = *from;
      break;
    case 2:
      std::memcpy(to, from, 2);
      break;
    case 3:
      std::memcpy(to, from, 3);
      break;
    case 4:
      std::memcpy(to, from, 4);
      break;
    case 8:
      std::memcpy(to, from, 8);
      break;
    default:
      std::memcpy(to, from, n);
  }
}

// Words of 8 bytes: a byte's top bit in the mask for each zero byte of `x`, exact up to the
// first zero byte (above it a borrow may mark more).
inline uint64_t ZeroBytesMask(uint64_t x) {
  return (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
}

// The first zero byte of [p, p + n), or null. Up to 16 bytes are looked at as two words
// that may overlap, up to 64 a word at a time (a call to the library costs more there), not
// byte by byte.
inline const uint8_t* FindZeroByte(const uint8_t* p, size_t n) {
  if (n > 64) return static_cast<const uint8_t*>(std::memchr(p, 0, n));
  if (n > 16) {
    // The last word may overlap the one before: bytes seen again hold no zero.
    for (size_t i = 0;; i += 8) {
      const size_t at = i + 8 < n ? i : n - 8;
      uint64_t a;
      std::memcpy(&a, p + at, 8);
      if (const uint64_t m = ZeroBytesMask(a)) return p + at + (__builtin_ctzll(m) >> 3);
      if (at == n - 8) return nullptr;
    }
  }
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    if (const uint64_t m = ZeroBytesMask(a)) return p + (__builtin_ctzll(m) >> 3);
    if (const uint64_t m = ZeroBytesMask(b)) return p + n - 8 + (__builtin_ctzll(m) >> 3);
    return nullptr;
  }
  for (size_t k = 0; k < n; ++k)
    if (p[k] == 0) return p + k;
  return nullptr;
}

// The first and the last `N` of `n` (N..2N) bytes, as two moves that may overlap.
template <size_t N>
inline void CopyEnds(uint8_t* to, const uint8_t* from, size_t n) {
  uint8_t a[N], b[N];
  std::memcpy(a, from, N);
  std::memcpy(b, from + n - N, N);
  std::memcpy(to, a, N);
  std::memcpy(to + n - N, b, N);
}
template <size_t N>
inline void FillEnds(uint8_t* to, uint8_t byte, size_t n) {
  uint8_t a[N];
  std::memset(a, byte, N);
  std::memcpy(to, a, N);
  std::memcpy(to + n - N, a, N);
}

// memcpy and memset for the few bytes of a field: up to 64 as two moves that may overlap
// (a call to the library costs more there).
inline void CopyFew(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 64) {
    std::memcpy(to, from, n);
  } else if (n > 32) {
    CopyEnds<32>(to, from, n);
  } else if (n > 16) {
    CopyEnds<16>(to, from, n);
  } else if (n >= 8) {
    CopyEnds<8>(to, from, n);
  } else {
    for (size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}
inline void FillFew(uint8_t* to, uint8_t byte, size_t n) {
  if (n > 64) {
    std::memset(to, byte, n);
  } else if (n > 32) {
    FillEnds<32>(to, byte, n);
  } else if (n > 16) {
    FillEnds<16>(to, byte, n);
  } else if (n >= 8) {
    FillEnds<8>(to, byte, n);
  } else {
    for (size_t k = 0; k < n; ++k) to[k] = byte;
  }
}

// The low `bytes` bytes of a word set (none for 0 or less, all for 8 or more).
inline uint64_t LowBytesMask(int64_t bytes) {
  static constexpr uint64_t kMasks[9] = {0,
                                         0xFF,
                                         0xFFFF,
                                         0xFFFFFF,
                                         0xFFFFFFFF,
                                         0xFFFFFFFFFF,
                                         0xFFFFFFFFFFFF,
                                         0xFFFFFFFFFFFFFF,
                                         0xFFFFFFFFFFFFFFFF};
  return kMasks[bytes < 0 ? 0 : bytes > 8 ? 8 : bytes];
}

// A text field of `n` bytes up to its first zero byte, blanks after it: copied from `from`
// to `to` (which may be `from`). Answers where the zero byte was, or `n`. Lengths of 8 to
// 16 go as two words that may overlap, blanked by masks rather than byte by byte.
inline size_t CopyTextToZero(uint8_t* to, const uint8_t* from, size_t n) {
  const uint8_t* zero = FindZeroByte(from, n);
  const size_t k = zero != nullptr ? static_cast<size_t>(zero - from) : n;
  if (n >= 8 && n <= 16) {
    constexpr uint64_t kBlanks = 0x2020202020202020u;
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    const uint64_t keep_a = LowBytesMask(static_cast<int64_t>(k));
    const uint64_t keep_b = LowBytesMask(static_cast<int64_t>(k) - static_cast<int64_t>(n - 8));
    a = (a & keep_a) | (kBlanks & ~keep_a);
    b = (b & keep_b) | (kBlanks & ~keep_b);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
    return k;
  }
  if (to != from) CopyFew(to, from, k);
  FillFew(to + k, ' ', n - k);
  return k;
}

}  // namespace engine

#endif  // ENGINE_BYTE_ORDER_H_
