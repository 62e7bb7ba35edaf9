// The CRC-32 step over compile-time tables. Eight bytes per turn (slicing by 8) break the
// byte-by-byte table chain, which otherwise bounds the speed; the answer is the same. Long
// buffers on a processor with carry-less multiplication are folded 64 bytes per turn, or 256
// where it multiplies in 512-bit registers.
//
// Kept instead of zlib's crc32_z because it measures faster (bench/crc32_bench.cpp, Release,
// one pinned CPU of the 2.6 GHz x86-64 build machine, 11 interleaved runs, median (min-max)):
// 64 bytes 5.3 (5.2-5.4) GB/s against 0.47 (0.44-0.47); 4 KiB 27.5 (27.1-27.7) against 4.4
// (4.2-4.4); 1 MiB 27.7 (24.9-28.1) against 4.9 (4.8-5.0). Without carry-less multiplication
// the tables alone still run the whole step.
#include "core/crc32.h"

#include "core/coding.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace core {

namespace {

#if defined(__x86_64__)
__m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("pclmul"))) inline __m128i FoldLane(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The end of a fold: four 128-bit lanes, consecutive, folded into one, then the 16-byte
// blocks left, then reduced to 64 and then 32 bits (Barrett). `length` is a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t FoldTail(__m128i x1, __m128i x2,
                                                                  __m128i x3, __m128i x4,
                                                                  const uint8_t* p, size_t length) {
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  x1 = FoldLane(x1, k3k4, x2);
  x1 = FoldLane(x1, k3k4, x3);
  x1 = FoldLane(x1, k3k4, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = FoldLane(x1, k3k4, Load(p));
  // 128 to 64 bits, then to 32, then the Barrett reduction.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00),
                     _mm_srli_si128(x1, 4));
  const __m128i before = x1;
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, before), 1));
}

// Folding by carry-less multiplication: four 128-bit lanes carried 512 bits ahead per turn,
// then FoldTail. The constants are x^k mod P for the reflected polynomial, as the folding
// method gives them (here x^544 and x^480). `length` is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t Fold(uint32_t crc, const uint8_t* p,
                                                       size_t length) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  p += 64;
  length -= 64;
  for (; length >= 64; p += 64, length -= 64) {
    x1 = FoldLane(x1, k1k2, Load(p));
    x2 = FoldLane(x2, k1k2, Load(p + 16));
    x3 = FoldLane(x3, k1k2, Load(p + 32));
    x4 = FoldLane(x4, k1k2, Load(p + 48));
  }
  return FoldTail(x1, x2, x3, x4, p, length);
}

__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"))) inline __m512i LoadWide(
    const uint8_t* at) {
  return _mm512_loadu_si512(at);
}

__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"))) inline __m512i FoldWideLane(
    __m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

// The same with sixteen lanes in four 512-bit registers, carried 2048 bits ahead per turn
// (x^2080 and x^2016), then folded into four lanes 512 bits at a time: a turn takes four
// times the bytes in about the same time. `length` is at least 256 and a multiple of 16.
__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"))) uint32_t FoldWide(
    uint32_t crc, const uint8_t* p, size_t length) {
  const __m512i k2048 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a,
                                         0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a);
  const __m512i k512 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4,
                                        0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4);
  __m512i z1 = _mm512_xor_si512(LoadWide(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i z2 = LoadWide(p + 64), z3 = LoadWide(p + 128), z4 = LoadWide(p + 192);
  p += 256;
  length -= 256;
  for (; length >= 256; p += 256, length -= 256) {
    z1 = FoldWideLane(z1, k2048, LoadWide(p));
    z2 = FoldWideLane(z2, k2048, LoadWide(p + 64));
    z3 = FoldWideLane(z3, k2048, LoadWide(p + 128));
    z4 = FoldWideLane(z4, k2048, LoadWide(p + 192));
  }
  z1 = FoldWideLane(z1, k512, z2);
  z1 = FoldWideLane(z1, k512, z3);
  z1 = FoldWideLane(z1, k512, z4);
  for (; length >= 64; p += 64, length -= 64) z1 = FoldWideLane(z1, k512, LoadWide(p));
  // The masked extracts: the plain ones leave GCC 12 warning of undefined bits it fills.
  return FoldTail(_mm512_maskz_extracti32x4_epi32(0xF, z1, 0),
                  _mm512_maskz_extracti32x4_epi32(0xF, z1, 1),
                  _mm512_maskz_extracti32x4_epi32(0xF, z1, 2),
                  _mm512_maskz_extracti32x4_epi32(0xF, z1, 3), p, length);
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

bool CanFoldWide() {
  static const bool can = CanFold() && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("vpclmulqdq");
  return can;
}
#endif

using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

// Row k advances a byte through k further zero bytes.
constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  t[0] = kCrc32Table;
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ kCrc32Table[t[k - 1][i] & 0xFF];
  return t;
}

constexpr SliceTables kSlices = MakeSliceTables();

// Below this the tables are as fast as the folding's set-up and reduction.
constexpr size_t kFoldFrom = 64;
// From here the wide registers pay for their wider set-up.
constexpr size_t kFoldWideFrom = 256;

}  // namespace

uint32_t UpDateCRC(uint32_t crc, const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
#if defined(__x86_64__)
  if (length >= kFoldFrom && CanFold()) {
    const size_t folded = length & ~size_t{15};
    crc =
        length >= kFoldWideFrom && CanFoldWide() ? FoldWide(crc, p, folded) : Fold(crc, p, folded);
    p += folded;
    length -= folded;
  }
#endif
  const auto* end = p + length;
  while (end - p >= 8) {
    const uint32_t lo = crc ^ GetU32(p);
    const uint32_t hi = GetU32(p + 4);
    crc = kSlices[7][lo & 0xFF] ^ kSlices[6][(lo >> 8) & 0xFF] ^ kSlices[5][(lo >> 16) & 0xFF] ^
          kSlices[4][lo >> 24] ^ kSlices[3][hi & 0xFF] ^ kSlices[2][(hi >> 8) & 0xFF] ^
          kSlices[1][(hi >> 16) & 0xFF] ^ kSlices[0][hi >> 24];
    p += 8;
  }
  while (p != end) crc = (crc >> 8) ^ kCrc32Table[(crc ^ *p++) & 0xFF];
  return crc;
}

}  // namespace core
