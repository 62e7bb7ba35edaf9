// The small runtime the engine's storage core calls instead of the platform: memory with a
// budget, case, byte moves, the local time stamp, integer helpers and the difference entries
// of the change log.
#ifndef ENGINE_RUNTIME_H_
#define ENGINE_RUNTIME_H_

#include <cstddef>
#include <cstdint>

#include "engine/packed_numbers.h"

namespace engine {

// Memory: failures answer null instead of raising.
void* amMemoAlloc(size_t size);
void* amMemoCalloc(size_t size);
void* amMemoReAlloc(void* block, size_t size);
void amMemoFree(void* block);
// Allocates `size` rounded down to a multiple of `unit` and reports that size; below one
// unit (or with unit 0) nothing is allocated and `rounded` is 0.
void* amMemoBound(size_t size, size_t unit, size_t& rounded);
// What the engine may still use: the budget less the heap in use, never below 655360.
uint32_t amMemoLeft();
inline constexpr uint32_t kMinMemoLeft = 655360;
// The same rule over given figures.
uint32_t MemoLeft(uint32_t budget, uint64_t heap_in_use);
// Whether amMemoLeft() >= bytes. The heap's figure walks the allocator's free lists (a tenth
// of a microsecond and more), and every selection asks for its result set: a demand within
// the least left is answered without it.
bool amMemoFits(int64_t bytes);

// Case and bytes.
void amCaseUp(void* buffer, size_t count);
void amCaseLow(void* buffer, size_t count);
int amMemCmp(const void* a, const void* b, size_t count);
void amMemMov(void* dest, const void* source, size_t count);
void* linked_memmove(void* dest, const void* source, size_t count);
void* linked_memset(void* dest, int value, size_t count);
char* linked_strcat(char* dest, const char* source);
char* linked_strcpy(char* dest, const char* source);

// The local time: hour, minute, second, milliseconds / 4, day, month, year (16-bit LE).
void amGetDateTime(uint8_t (&stamp)[8]);

// Integers.
int32_t amRoundToBound(int32_t value, int32_t unit);
int32_t amSqrt(int32_t value);
uint32_t amMinUL(uint32_t a, int32_t b);

// A difference entry: record number (3 bytes), then change-log position (3 bytes).
inline void SetDiffer(uint8_t* entry, uint32_t number, uint32_t position) {
  PosToRecNum(number, entry);
  PosToRecNum(position, entry + 3);
}
inline uint32_t DifferToNum(const uint8_t* entry) {
  return ReadRecNum(entry);
}
inline uint32_t DifferToPos(const uint8_t* entry) {
  return ReadRecNum(entry + 3);
}

}  // namespace engine

#endif  // ENGINE_RUNTIME_H_
