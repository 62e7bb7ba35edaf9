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

}  // namespace engine

#endif  // ENGINE_BYTE_ORDER_H_
