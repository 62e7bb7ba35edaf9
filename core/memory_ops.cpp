// Block swap and checked division.
#include "core/memory_ops.h"

#include <cstring>
#include <utility>

#include "core/exceptions.h"

namespace core {

// Swaps blocks in four-byte steps through memcpy, so alignment does not matter, with a bytewise
// tail, and divides after checking for zero.
void ExchangeMem(void* a, void* b, size_t length) {
  auto* x = static_cast<uint8_t*>(a);
  auto* y = static_cast<uint8_t*>(b);
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t t, u;
    std::memcpy(&t, x + i, 4);
    std::memcpy(&u, y + i, 4);
    std::memcpy(x + i, &u, 4);
    std::memcpy(y + i, &t, 4);
  }
  for (; i < length; ++i) std::swap(x[i], y[i]);
}

LongDivResult LongDiv(uint32_t a, uint32_t b) {
  // Tested first because integer division by zero is undefined in C++.
  if (b == 0) Raise(ELog(EError("Деление на ноль"), 1));
  return {a / b, a % b};
}

}  // namespace core
