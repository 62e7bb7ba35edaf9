// The table-driven CRC-32 step shared by the stored formats (table files, indexes, compressed
// blocks). It is the reflected CRC of IEEE 802.3 with no inversion inside: each format chooses
// its own start value and whether to invert at the end.
#ifndef CORE_CRC32_H_
#define CORE_CRC32_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace core {

namespace internal {
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
}  // namespace internal

inline constexpr std::array<uint32_t, 256> kCrc32Table = internal::MakeCrc32Table();

// Continues `crc` over `length` bytes of `buffer`. Started from 0xFFFFFFFF and inverted at the
// end it gives the standard CRC-32; `buffer` may be null when `length` is 0.
uint32_t UpDateCRC(uint32_t crc, const void* buffer, size_t length);

}  // namespace core

#endif  // CORE_CRC32_H_
