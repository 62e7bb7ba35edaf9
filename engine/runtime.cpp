// The engine runtime over the C library, the core's case tables and its clock.
#include "engine/runtime.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/case_tables.h"
#include "core/clock.h"
#include "engine/context.h"
#include "platform/memory_info.h"

namespace engine {

void* amMemoAlloc(size_t size) {
  // Asking for at least one byte makes null mean failure only, even for a size of 0.
  return std::malloc(size == 0 ? 1 : size);
}
void* amMemoCalloc(size_t size) {
  return std::calloc(size == 0 ? 1 : size, 1);
}
void* amMemoReAlloc(void* block, size_t size) {
  // On failure the old block stays valid and still belongs to the caller. Size 0 shrinks to one
  // byte, because realloc with 0 may free the block.
  return std::realloc(block, size == 0 ? 1 : size);
}
void amMemoFree(void* block) {
  std::free(block);
}

void* amMemoBound(size_t size, size_t unit, size_t& rounded) {
  rounded = 0;
  if (unit == 0 || size < unit) return nullptr;
  // 10000 bytes in units of 4096 become 8192. `rounded` is set only once the memory is there, so
  // it is 0 whenever null is returned.
  size_t n = size / unit * unit;
  void* p = amMemoAlloc(n);
  if (p == nullptr) {
    amMessage(kZnEmptyArray);
    return nullptr;
  }
  rounded = n;
  return p;
}

uint32_t MemoLeft(uint32_t budget, uint64_t heap_in_use) {
  // Tested before subtracting, since the unsigned difference would wrap. A budget of 1000000 with
  // 600000 in use leaves 400000, which is raised to the minimum.
  if (heap_in_use >= budget) return kMinMemoLeft;
  uint64_t left = budget - heap_in_use;
  return left < kMinMemoLeft ? kMinMemoLeft : static_cast<uint32_t>(left);
}

uint32_t amMemoLeft() {
  tContext* c = CurrentContext();
  // Without a current context the budget is 0, so the answer is the minimum.
  uint32_t budget = c != nullptr ? c->memory_budget : 0;
  return MemoLeft(budget, platform::HeapBytesInUse());
}

bool amMemoFits(int64_t bytes) {
  return bytes <= int64_t{kMinMemoLeft} || int64_t{amMemoLeft()} >= bytes;
}

void amCaseUp(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) p[i] = core::UpCase(p[i]);
}

void amCaseLow(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) p[i] = core::LoCase(p[i]);
}

int amMemCmp(const void* a, const void* b, size_t count) {
  // memcmp must not be given null pointers even for zero bytes; the moves and fills below keep the
  // same guard.
  return count == 0 ? 0 : std::memcmp(a, b, count);
}
void amMemMov(void* dest, const void* source, size_t count) {
  if (count != 0) std::memmove(dest, source, count);
}
void* linked_memmove(void* dest, const void* source, size_t count) {
  return count == 0 ? dest : std::memmove(dest, source, count);
}
void* linked_memset(void* dest, int value, size_t count) {
  return count == 0 ? dest : std::memset(dest, value, count);
}
char* linked_strcat(char* dest, const char* source) {
  return std::strcat(dest, source);
}
char* linked_strcpy(char* dest, const char* source) {
  return std::strcpy(dest, source);
}

void amGetDateTime(uint8_t (&stamp)[8]) {
  core::CivilTime t = core::Now();
  stamp[0] = static_cast<uint8_t>(t.hour);
  stamp[1] = static_cast<uint8_t>(t.minute);
  stamp[2] = static_cast<uint8_t>(t.second);
  // Divided by 4 to fit a byte: 999 becomes 249.
  stamp[3] = static_cast<uint8_t>(t.millisecond / 4);
  stamp[4] = static_cast<uint8_t>(t.day);
  stamp[5] = static_cast<uint8_t>(t.month);
  core::PutU16(stamp + 6, static_cast<uint32_t>(t.year));
}

int32_t amRoundToBound(int32_t value, int32_t unit) {
  if (unit <= 0) return value;
  int64_t v = value;
  // Rounds towards the larger value: with unit 4, 10 becomes 12, and by the next line -10 becomes
  // -8. The 64-bit sum cannot overflow.
  int64_t r = (v + unit - 1) / unit * unit;
  if (v < 0) r = -((-v) / unit * unit);
  return static_cast<int32_t>(r);
}

int32_t amSqrt(int32_t value) {
  if (value <= 0) return 0;
  // Only an estimate; the loops correct it with exact 64-bit products, since 46341 squared no
  // longer fits 32 bits.
  auto r = static_cast<int32_t>(std::sqrt(static_cast<double>(value)));
  while (static_cast<int64_t>(r) * r > value) --r;
  while (static_cast<int64_t>(r + 1) * (r + 1) <= value) ++r;
  return r;
}

uint32_t amMinUL(uint32_t a, int32_t b) {
  // A negative b counts as 0; converted directly it would become a huge number and a would win.
  uint32_t bb = b < 0 ? 0 : static_cast<uint32_t>(b);
  return a < bb ? a : bb;
}

}  // namespace engine
