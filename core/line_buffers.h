// Line buffers: one heap block holding a counted array of fixed-size items behind a 7-byte
// header, for compact growable tables of records (the page table of memory streams among
// others). Items are numbered from 1.
//
// The block, which is also the stream form's source (little-endian):
//   +0 2  count of items in use
//   +2 2  item size in bytes
//   +4 1  growth step (0: the buffer cannot be resized)
//   +5 2  block size in bytes: count x item size + 7 rounded up to 16, below 65535
//   +7 …  the items; those beyond the count are zero
// Stream form: the first six header bytes (the block size's low byte only), then count x item
// size bytes of items.
#ifndef CORE_LINE_BUFFERS_H_
#define CORE_LINE_BUFFERS_H_

#include <cstddef>
#include <cstdint>

namespace core {

class tStream;

// The block; null is no buffer. Allocated with malloc: free it with DisposePLine.
using PLine = uint8_t*;

inline constexpr uint16_t kLineHeaderSize = 7;

uint16_t LineCount(const uint8_t* line);
uint16_t LineItemSize(const uint8_t* line);
uint8_t LineStep(const uint8_t* line);
uint16_t LineBlockSize(const uint8_t* line);
// Item `index` (1-based) inside the block; no check.
inline uint8_t* LineItem(uint8_t* line, uint16_t index) {
  return line + kLineHeaderSize + size_t(index - 1) * LineItemSize(line);
}

// A new zeroed buffer of `count` items. A block size of 0 or of 65535 and above raises the
// logged EError "Ошибка распределения "линейки""; when memory runs out the answer is null.
PLine NewPLine(uint16_t count, uint16_t item_size, uint8_t step);
// A new buffer of `count` items, the first min(count, source_count) copied from `source`.
PLine MakePLine(uint16_t count, uint16_t item_size, uint8_t step, const void* source,
                uint16_t source_count);
void DisposePLine(PLine& line);
// The items of `item_size` bytes that fit into a block of `bytes` bytes.
int MaxLineLen(int bytes, uint16_t item_size);
// Sets the count: items beyond a smaller count are zeroed (with `shrink` the block is cut to
// fit, and a count of 0 frees it); a larger count reallocates when the block has no room.
// False for no buffer, a step or item size of 0, a count the 16-bit block cannot hold, or no
// memory.
bool SetLineLimit(PLine& line, int count, bool shrink);
// False for no buffer, index 0 or an index above the count.
bool LineGetAt(const uint8_t* line, int index, void* item);
// Raises the count to `index` first when it is above it; false for no buffer, index 0 or
// when the buffer cannot grow.
bool LinePutAt(PLine& line, int index, const void* item);
// Removes the item, moving the later ones down and zeroing the freed last place.
bool LineDelAt(PLine& line, int index);

// A nil buffer is written as six zero bytes and reads back as an empty buffer. A count whose
// items pass the end of the stream raises status -3 before anything is allocated.
PLine ReadPLine(tStream& stream);
void WritePLine(tStream& stream, const uint8_t* line);

}  // namespace core

#endif  // CORE_LINE_BUFFERS_H_
