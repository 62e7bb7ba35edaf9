// The CRC-32 step over the compile-time table.
#include "core/crc32.h"

namespace core {

uint32_t UpDateCRC(uint32_t crc, const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  const auto* end = p + length;
  // Four steps per turn keep the loop overhead off the table chain, the real cost.
  while (end - p >= 4) {
    crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[0]) & 0xFF];
    crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[1]) & 0xFF];
    crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[2]) & 0xFF];
    crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[3]) & 0xFF];
    p += 4;
  }
  while (p != end) crc = (crc >> 8) ^ kCrc32Table[(crc ^ *p++) & 0xFF];
  return crc;
}

}  // namespace core
