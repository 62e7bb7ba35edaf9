// Little-endian integers of stored field values, read byte by byte (internal to the layer).
#ifndef DBLAYER_STORED_VALUES_H_
#define DBLAYER_STORED_VALUES_H_

#include <cstdint>

namespace dblayer::internal {

inline uint64_t LoadUnsigned(const void* value, int bytes) {
  const auto* p = static_cast<const uint8_t*>(value);
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline int64_t LoadSigned(const void* value, int bytes) {
  const int shift = 64 - 8 * bytes;
  return static_cast<int64_t>(LoadUnsigned(value, bytes) << shift) >> shift;
}

}  // namespace dblayer::internal

#endif  // DBLAYER_STORED_VALUES_H_
