// Line buffers: allocation with the 16-byte rounding, resizing, item access and the stream
// form.
#include "core/line_buffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/coding.h"
#include "core/exceptions.h"
#include "core/object_stream.h"

namespace core {

namespace {

// Builds and edits counted arrays that live in one zeroed heap block. NewPLine sizes the block
// with BlockSizeFor and has Allocate fill in the header; MakePLine and ReadPLine then copy the
// items in. LinePutAt grows a buffer through SetLineLimit, which may move the block, so any
// pointer into the old one is dead afterwards. Places beyond the count are kept zero, which lets
// the count rise inside a block without clearing anything.
constexpr int kMaxBlock = 65535;  // block sizes stay below this

// The block size for `count` items, or 0 when the 16-bit block cannot hold them.
int BlockSizeFor(int count, int item_size) {
  int64_t bytes = int64_t{count} * item_size + kLineHeaderSize;
  // Three items of 10 bytes need 37 bytes and get a block of 48. The largest block that passes the
  // check below is 65520, the last multiple of 16 under the limit.
  bytes = (bytes + 15) / 16 * 16;
  return bytes >= kMaxBlock ? 0 : static_cast<int>(bytes);
}

PLine Allocate(int block_size, uint16_t count, uint16_t item_size, uint8_t step) {
  auto* line = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(block_size)));
  if (line == nullptr) return nullptr;
  PutU16(line, count);
  PutU16(line + 2, item_size);
  line[4] = step;
  PutU16(line + 5, static_cast<uint16_t>(block_size));
  return line;
}

void SetCount(uint8_t* line, uint16_t count) {
  PutU16(line, count);
}

// The largest count a buffer of this item size can describe.
int MaxCount(uint16_t item_size) {
  // Divides by the item size, so the caller must rule out 0 first. This is a coarse bound: 6552
  // items of 10 bytes pass it, yet their 65527 bytes round up to 65536 and BlockSizeFor refuses
  // them.
  return (kMaxBlock - kLineHeaderSize) / item_size;
}

}  // namespace

uint16_t LineCount(const uint8_t* line) {
  return GetU16(line);
}
uint16_t LineItemSize(const uint8_t* line) {
  return GetU16(line + 2);
}
uint8_t LineStep(const uint8_t* line) {
  return line[4];
}
uint16_t LineBlockSize(const uint8_t* line) {
  return GetU16(line + 5);
}

PLine NewPLine(uint16_t count, uint16_t item_size, uint8_t step) {
  int block = BlockSizeFor(count, item_size);
  if (block == 0) Raise(ELog(EError("Ошибка распределения \"линейки\""), 1));
  return Allocate(block, count, item_size, step);
}

PLine MakePLine(uint16_t count, uint16_t item_size, uint8_t step, const void* source,
                uint16_t source_count) {
  PLine line = NewPLine(count, item_size, step);
  if (line != nullptr && source != nullptr)
    std::memcpy(line + kLineHeaderSize, source, size_t(std::min(count, source_count)) * item_size);
  return line;
}

void DisposePLine(PLine& line) {
  FreeMemC(line);
}

int MaxLineLen(int bytes, uint16_t item_size) {
  if (item_size == 0) return 0;
  return (bytes - kLineHeaderSize) / item_size;
}

bool SetLineLimit(PLine& line, int n, bool shrink) {
  if (line == nullptr || n < 0) return false;
  const uint16_t size = LineItemSize(line);
  const uint8_t step = LineStep(line);
  if (step == 0 || size == 0 || n > MaxCount(size)) return false;
  const int count = LineCount(line);
  if (n == count) return true;
  if (n < count && !shrink) {
    // The block keeps its size, so the dropped items are wiped; a later raise of the count would
    // otherwise bring them back.
    std::memset(line + kLineHeaderSize + size_t(n) * size, 0, size_t(count - n) * size);
    SetCount(line, static_cast<uint16_t>(n));
    return true;
  }
  if (n < count && n == 0) {
    DisposePLine(line);
    return true;
  }
  // With 3 items of 10 bytes in a 48-byte block, a fourth needs 47 bytes and fits, while a fifth
  // needs 57 and takes a new block.
  if (n > count && size_t(n) * size + kLineHeaderSize <= LineBlockSize(line)) {
    SetCount(line, static_cast<uint16_t>(n));  // the rounding left room; it is zero already
    return true;
  }
  // A new block of exactly n items.
  int block = BlockSizeFor(n, size);
  if (block == 0) return false;
  // The old block is freed only once the new one exists, so a failed allocation leaves the buffer
  // as it was.
  PLine fresh = Allocate(block, static_cast<uint16_t>(n), size, step);
  if (fresh == nullptr) return false;
  std::memcpy(fresh + kLineHeaderSize, line + kLineHeaderSize, size_t(std::min(n, count)) * size);
  DisposePLine(line);
  line = fresh;
  return true;
}

bool LineGetAt(const uint8_t* line, int index, void* item) {
  if (line == nullptr || index < 1 || index > LineCount(line)) return false;
  std::memcpy(item, LineItem(const_cast<uint8_t*>(line), static_cast<uint16_t>(index)),
              LineItemSize(line));
  return true;
}

bool LinePutAt(PLine& line, int index, const void* item) {
  if (line == nullptr || index < 1) return false;
  // Items skipped by the jump read as zero. SetLineLimit also refuses an index too large for 16
  // bits, so the cast below is exact.
  if (index > LineCount(line) && !SetLineLimit(line, index, false)) return false;
  std::memcpy(LineItem(line, static_cast<uint16_t>(index)), item, LineItemSize(line));
  return true;
}

bool LineDelAt(PLine& line, int index) {
  if (line == nullptr || index < 1 || index > LineCount(line)) return false;
  const uint16_t size = LineItemSize(line);
  const int count = LineCount(line);
  uint8_t* at = LineItem(line, static_cast<uint16_t>(index));
  // Deleting item 2 of 5 moves three items down; deleting the last moves none. The block is not
  // resized, so a step of 0 does not matter here.
  std::memmove(at, at + size, size_t(count - index) * size);
  std::memset(LineItem(line, static_cast<uint16_t>(count)), 0, size);
  SetCount(line, static_cast<uint16_t>(count - 1));
  return true;
}

PLine ReadPLine(tStream& stream) {
  uint8_t header[6];
  // The sixth byte is read but not used, since NewPLine works out the block size again from count
  // and item size.
  stream.ReadRaw(header, sizeof header);
  const uint16_t count = GetU16(header);
  const uint16_t size = GetU16(header + 2);
  stream.CheckRemaining(int64_t{count} * size);
  PLine line = NewPLine(count, size, header[4]);
  if (line == nullptr) {
    // Skips the items so that the stream stands behind this buffer, as after a successful read.
    stream.Seek(stream.GetPos() + count * size);
    return nullptr;
  }
  try {
    stream.ReadRaw(line + kLineHeaderSize, size_t(count) * size);
  } catch (...) {
    DisposePLine(line);
    throw;
  }
  return line;
}

void WritePLine(tStream& stream, const uint8_t* line) {
  if (line == nullptr) {
    const uint8_t zeros[6] = {};
    stream.WriteRaw(zeros, sizeof zeros);
    return;
  }
  stream.WriteRaw(line, 6);
  stream.WriteRaw(line + kLineHeaderSize, size_t(LineCount(line)) * LineItemSize(line));
}

}  // namespace core
