// Little-endian reads and writes of stored integers, byte by byte, so that no stored value
// depends on the byte order of the machine or on the layout the compiler chooses. Every file,
// stream and record the system keeps is little-endian; readers and writers take these.
#ifndef CORE_CODING_H_
#define CORE_CODING_H_

#include <cstdint>

namespace core {

inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU24(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}
inline uint32_t GetU32(const uint8_t* p) {
  return GetU24(p) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU24(uint8_t* p, uint32_t v) {
  PutU16(p, v);
  p[2] = static_cast<uint8_t>(v >> 16);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  PutU24(p, v);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace core

#endif  // CORE_CODING_H_
