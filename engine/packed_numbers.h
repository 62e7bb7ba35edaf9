// The packed numbers the database layer also reads and builds: 24-bit record numbers as the
// engine stores them (3 bytes, little-endian) and the column codes of a result.
#ifndef ENGINE_PACKED_NUMBERS_H_
#define ENGINE_PACKED_NUMBERS_H_

#include <cstdint>

#include "core/coding.h"

namespace engine {

// Record numbers: 24-bit, stored in 3 bytes little-endian.
inline uint32_t RecNumToPos(uint32_t value) {
  return value & 0xFFFFFF;
}
inline void PosToRecNum(uint32_t pos, uint8_t* dest) {
  core::PutU24(dest, pos);
}
inline uint32_t ReadRecNum(const uint8_t* src) {
  return core::GetU24(src);
}

// A result column code: table in the high 16 bits, number in the low 16 bits.
inline uint32_t ColNum(uint16_t number, uint16_t table) {
  return (static_cast<uint32_t>(table) << 16) | number;
}

}  // namespace engine

#endif  // ENGINE_PACKED_NUMBERS_H_
