// The engine's files are read and written with the core's little-endian helpers.
#ifndef ENGINE_BYTE_ORDER_H_
#define ENGINE_BYTE_ORDER_H_

#include "core/coding.h"

namespace engine {

using core::GetU16;
using core::GetU24;
using core::GetU32;
using core::PutU16;
using core::PutU24;
using core::PutU32;

}  // namespace engine

#endif  // ENGINE_BYTE_ORDER_H_
