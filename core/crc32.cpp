// The CRC-32 step over compile-time tables. Eight bytes per turn (slicing by 8) break the
// byte-by-byte table chain, which otherwise bounds the speed; the answer is the same.
#include "core/crc32.h"

#include "core/coding.h"
namespace core {

namespace {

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

}  // namespace

uint32_t UpDateCRC(uint32_t crc, const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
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
