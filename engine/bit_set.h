// Bit sets over record numbers, kept in a virtual temporary file: byte i holds record numbers
// 8i to 8i + 7, record r in bit r mod 8 (lowest bit first); record 0 does not exist and its
// bit stays clear; a set over records up to M has M div 8 + 1 bytes and no bit above M.
#ifndef ENGINE_BIT_SET_H_
#define ENGINE_BIT_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/virtual_array.h"

namespace engine {

// Byte-wise combinations of `length` bytes: dest := dest op source.
void amAndBits(void* dest, const void* source, size_t length);
void amOrBits(void* dest, const void* source, size_t length);
void amXorBits(void* dest, const void* source, size_t length);
void amAndNotBits(void* dest, const void* source, size_t length);  // dest and not source
using tBitsOperation = void (*)(void* dest, const void* source, size_t length);
uint32_t amCountBits(const void* data, size_t length);

enum : int { kBitsSet = 0, kBitsClear = 1 };

// Builds a bit set from record numbers: a set kept in memory changes its bits at once, a set
// kept in a file collects the numbers and applies them chunk by chunk.
class tBitsWriter {
 public:
  // `bits` must outlive the writer.
  explicit tBitsWriter(tVile& bits) : bits_(bits) {}
  // Starts for records up to `max`; an invalid content is made all clear (set operation) or
  // all set (clear operation).
  void Prepare(uint32_t max);
  void SetBitOper(int operation);
  void PutNum(uint32_t record_number);
  // Applies the pending numbers; a file failure raises EZNCException.
  void Flush();
  // The number of set bits, or a negative result.
  int32_t GetBitCount();
  void SetContentValid(bool valid) { valid_ = valid; }

 private:
  void ApplyChunk(uint8_t* chunk, int64_t first_byte, int64_t length, bool fresh);

  std::vector<uint8_t> pending_;  // 24-bit record numbers
  size_t capacity_ = 0;
  tVile& bits_;
  int32_t count_ = 0;
  int operation_ = kBitsSet;
  bool valid_ = false;
  uint32_t max_ = 0;
};

// Creates `bits` with max div 8 + 1 zero bytes and a writer over it; raises EZNCException
// with the negated result when the storage cannot be made.
std::unique_ptr<tBitsWriter> CreateBitsWriter(uint32_t max, tVile& bits);

// dest := a op b chunk by chunk over the shortest of the three; the count of set bits of
// dest, or a negative result.
int32_t amCrossTwoBits(tVile& a, tVile& b, tVile& dest, tBitsOperation operation);
// a := a and b; where b is shorter, the rest of a is cleared. The count of set bits.
int32_t amTouchBits(tVile& a, tVile& b);

}  // namespace engine

#endif  // ENGINE_BIT_SET_H_
