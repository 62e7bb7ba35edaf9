// Sorting and binary search of fixed-size items in a buffer, under a comparison method
// (a routine and a data word). The sort is the engine's own quicksort, so that equal keys
// end in the same order on every station.
#ifndef ENGINE_SORT_SEARCH_H_
#define ENGINE_SORT_SEARCH_H_

#include <cstddef>
#include <cstdint>

namespace engine {

// Answers below, equal or above 0 for a below, equal or above b; `data` is the method's
// data word (a length, a width or a descriptor address).
using tCmpRoutine = int (*)(intptr_t data, const void* a, const void* b);

struct tCmpMethod {
  tCmpRoutine routine = nullptr;
  intptr_t data = 0;
  int operator()(const void* a, const void* b) const { return routine(data, a, b); }
};

inline void SetCmpMethod(tCmpMethod& method, tCmpRoutine routine, intptr_t data) {
  method.routine = routine;
  method.data = data;
}

// Sorts `length` bytes of items of `item_size` bytes in place.
void SortBuf(void* buffer, size_t length, size_t item_size, tCmpRoutine routine, intptr_t data);
inline void amSortBuf(void* buffer, size_t length, const tCmpMethod& method, size_t item_size) {
  SortBuf(buffer, length, item_size, method.routine, method.data);
}

// An order that is the byte order of some of the item's bytes, most significant first, each
// byte taken XOR its mask (a sign bit flipped): such items sort by their digits, without
// a comparison per pair. Items the order calls equal must be equal byte for byte, so that
// the result is the same as any comparison sort's.
struct tRadixOrder {
  static constexpr size_t kMaxDigits = 400;
  uint16_t count = 0;
  uint16_t at[kMaxDigits];
  uint8_t mask[kMaxDigits];
  void Add(size_t position, uint8_t flip = 0) {
    at[count] = static_cast<uint16_t>(position);
    mask[count++] = flip;
  }
};
// Sorts in place by that order (a most-significant-digit radix sort), with no extra memory
// beyond its counters.
void RadixSortBuf(void* buffer, size_t length, size_t item_size, const tRadixOrder& order);

// Results of BufSearch.
enum : int {
  kSearchFound = 0,    // equal item found
  kSearchBetween = 1,  // key lies between the two bound items
  kSearchBelow = 2,    // key below the first item
  kSearchAbove = 3,    // key above the last item, or empty buffer
};

// Binary search of `key` in a sorted buffer of `length` bytes. `low` and `high`, when not
// null, receive the bounds; on a find they are widened to the first equal item and to
// just after the last equal one.
int BufSearch(const void* key, size_t item_size, const void* buffer, const uint8_t** high,
              const uint8_t** low, tCmpRoutine routine, intptr_t data, size_t length);

}  // namespace engine

#endif  // ENGINE_SORT_SEARCH_H_
