// Small memory and arithmetic helpers: swapping blocks, widening multiplies, a division with
// its remainder, and byte offsets on addresses.
#ifndef CORE_MEMORY_OPS_H_
#define CORE_MEMORY_OPS_H_

#include <cstddef>
#include <cstdint>

namespace core {

// Swaps two blocks of `length` bytes (the blocks must not overlap).
void ExchangeMem(void* a, void* b, size_t length);

inline uint32_t LongMul(uint16_t a, uint16_t b) {
  return uint32_t{a} * uint32_t{b};
}
inline uint32_t LongWMul(uint16_t a, uint16_t b) {
  return uint32_t{a} * uint32_t{b};
}

struct LongDivResult {
  uint32_t quotient;
  uint32_t remainder;
};
// Raises EError on a zero divisor.
LongDivResult LongDiv(uint32_t a, uint32_t b);

inline void* AddWordToPtr(void* p, uint16_t offset) {
  return static_cast<char*>(p) + offset;
}
inline void* SubWordToPtr(void* p, uint16_t offset) {
  return static_cast<char*>(p) - offset;
}

}  // namespace core

#endif  // CORE_MEMORY_OPS_H_
