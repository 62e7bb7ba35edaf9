// Virtual temporary files and the buffered arrays over streams.
#include "engine/virtual_array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/crc32.h"
#include "core/exceptions.h"
#include "engine/context.h"
#include "engine/error_info.h"
#include "engine/key_compare.h"
#include "engine/runtime.h"

namespace engine {

namespace {

// Serves as the default buffer size, the step for copying and clearing, and the lower bound for an
// array's buffer, in bytes.
constexpr int64_t kChunk = 65536;

// Rounds up to a multiple of 32: 1000 becomes 1024, and 1024 stays 1024.
int64_t Round32(int64_t x) {
  return (x + 31) / 32 * 32;
}

[[noreturn]] void StreamFault(const char* text) {
  core::Raise(EDBFileStream(text));
}

// Memory of its own grows geometrically and is not cleared where a write is about to fill
// it: arrays are mostly written from start to end. A borrowed vector stays a vector.
class MemoryStream : public tVAStream {
 public:
  explicit MemoryStream(std::vector<uint8_t>* borrowed) : borrowed_(borrowed) {}
  ~MemoryStream() override { std::free(own_); }
  int64_t Size() override {
    // A borrowed vector can be resized by its owner too, so its size is asked for afresh and size_
    // is used only for the stream's own memory.
    return borrowed_ != nullptr ? static_cast<int64_t>(borrowed_->size()) : size_;
  }
  void SetSize(int64_t size) override {
    if (borrowed_ != nullptr) {
      borrowed_->resize(static_cast<size_t>(size));
      return;
    }
    // Passing the new size as the cleared end zeroes all that is added. Shrinking keeps the
    // capacity, and a later SetSize clears from the reduced size_, so old bytes past the cut do
    // not reappear as data.
    Grow(size, size);
    size_ = size;
  }
  void SetSizeUncleared(int64_t size) override {
    if (borrowed_ != nullptr) {
      SetSize(size);
      return;
    }
    // With the present size as the cleared end, Grow's memset is skipped and the added bytes stay
    // undefined until the caller writes them.
    Grow(size, size_);
    size_ = size;
  }
  void Read(int64_t position, void* buffer, size_t count) override {
    if (position < 0 || position + static_cast<int64_t>(count) > Size())
      StreamFault("Ошибка ввода-вывода (чтение потока)");
    std::memcpy(buffer, Direct() + position, count);
  }
  void Write(int64_t position, const void* buffer, size_t count) override {
    const int64_t end = position + static_cast<int64_t>(count);
    if (end > Size()) {
      if (borrowed_ != nullptr) {
        borrowed_->resize(static_cast<size_t>(end));
      } else {
        // Only the gap before the write is zeroed, since the memcpy below fills the rest. With 100
        // bytes held, writing 20 bytes at 150 clears bytes 100 to 149 and makes the size 170.
        Grow(end, position);
        size_ = end;
      }
    }
    std::memcpy(Direct() + position, buffer, count);
  }
  uint8_t* Direct() override { return borrowed_ != nullptr ? borrowed_->data() : own_; }

 private:
  // Room for `size` bytes, the bytes from the present size up to `cleared` zeroed.
  void Grow(int64_t size, int64_t cleared) {
    if (size > capacity_) {
      // Growing by at least half keeps the number of reallocations low under item-by-item appends:
      // asking for 1001 bytes at capacity 1000 allocates 1500.
      const int64_t capacity = std::max<int64_t>(size, capacity_ + capacity_ / 2);
      auto* grown = static_cast<uint8_t*>(std::realloc(own_, static_cast<size_t>(capacity)));
      // A failed realloc leaves the old memory valid, and own_ and capacity_ have not been touched
      // yet, so the stream keeps its data when this is thrown.
      if (grown == nullptr) throw std::bad_alloc();
      own_ = grown;
      capacity_ = capacity;
    }
    if (cleared > size_) std::memset(own_ + size_, 0, static_cast<size_t>(cleared - size_));
  }

  std::vector<uint8_t>* borrowed_;
  uint8_t* own_ = nullptr;
  int64_t size_ = 0, capacity_ = 0;
};

// Turns the error codes and short counts of a tTempFile into stream exceptions. file_ is used for
// all access; owned_ is set only when the stream also owns the file object, and is null when a
// tVile keeps it.
class TempFileStream : public tVAStream {
 public:
  TempFileStream(tTempFile* file, std::unique_ptr<tTempFile> owned, bool delete_on_close)
      : file_(file), owned_(std::move(owned)), delete_(delete_on_close) {}
  ~TempFileStream() override {
    // The name is copied first because resetting owned_ destroys the object file_ points to; the
    // file object is then gone before the file is deleted by name.
    const std::string name = file_->Name();
    owned_.reset();
    if (delete_) tTempFile::Delete(name);
  }
  int64_t Size() override {
    const int64_t s = file_->Size();
    if (s < 0) StreamFault("Ошибка ввода-вывода (чтение потока)");
    return s;
  }
  void SetSize(int64_t size) override {
    if (file_->SetSize(size) < 0) StreamFault("Ошибка ввода-вывода (запись в поток)");
  }
  void Read(int64_t position, void* buffer, size_t count) override {
    if (file_->ReadAt(position, buffer, count) != static_cast<int64_t>(count))
      StreamFault("Ошибка ввода-вывода (чтение потока)");
  }
  void Write(int64_t position, const void* buffer, size_t count) override {
    if (file_->WriteAt(position, buffer, count) != static_cast<int64_t>(count))
      StreamFault("Ошибка ввода-вывода (запись в поток)");
  }

 private:
  tTempFile* file_;
  std::unique_ptr<tTempFile> owned_;
  bool delete_;
};

}  // namespace

// Both families take their choice between memory and file from this value, so it follows the
// context current on the calling thread at the time of creation.
uint32_t amGetMaxVileSize() {
  const tContext* c = CurrentContext();
  return c != nullptr ? c->memory_budget / 6 : 65536;
}

// --- Virtual temporary files --------------------------------------------------------------

namespace {

// Whether amCreateVile keeps `total` bytes in memory.
bool VileInMemory(int64_t total, int32_t buffer_size, uint32_t flags) {
  const int64_t limit = amGetMaxVileSize();
  const int64_t buf = buffer_size != 0 && buffer_size != -1
                          ? buffer_size
                          : std::min<int64_t>({total, limit, kChunk});
  // The low 14 bits hold the buffer count; zero is taken as one.
  const int64_t ways = std::max<int64_t>(1, flags & 0x3FFF);
  return (flags & kVileWantFile) == 0 && limit >= Round32(total) + 32 &&
         amMemoFits((Round32(buf) + 32) * ways + total);
}

}  // namespace

bool amVileFitsMemory(int64_t bytes) {
  return bytes <= kMaxVileBytes && VileInMemory(bytes, 0, 1);
}

tZnResult amCreateVileOver(tVile& d, std::vector<uint8_t>& bytes, uint32_t item_size,
                           uint32_t flags) {
  // Every reason to refuse is tested before d or bytes is changed, so after a 1 the caller can go
  // on using both as they were.
  if (item_size == 0 || bytes.empty() || bytes.size() % item_size != 0 ||
      !VileInMemory(static_cast<int64_t>(bytes.size()), 0, flags))
    return 1;
  d = tVile();
  d.item_size = item_size;
  // d was just cleared, so the swap hands the caller an empty vector and moves the data without
  // copying it.
  d.block.swap(bytes);
  d.flags = kVileInMemory | kVileOpen | kVileBufferIsBlock;
  d.size = static_cast<int64_t>(d.block.size());
  return 0;
}

tZnResult amCreateVile(tVile& d, uint32_t count, uint32_t item_size, uint32_t flags,
                       int32_t buffer_size) {
  // This clears the descriptor without deleting a temporary file it may name, so a descriptor in
  // use has to go through amDeleteVile first.
  d = tVile();
  if (item_size == 0) return -kZnEmptyArray;
  // The product is taken in 64 bits, because two 32-bit factors could wrap and slip under the size
  // check.
  const int64_t total = int64_t{count} * item_size;
  if (total > kMaxVileBytes) return -kZnTempOverflow;
  d.item_size = item_size;
  // An empty vile stays in memory, even when kVileWantFile is set.
  if (count == 0) {
    d.flags = kVileInMemory | kVileOpen | kVileNoBuffer;
    return 0;
  }
  const int64_t limit = amGetMaxVileSize();
  const int64_t buf = buffer_size != 0 && buffer_size != -1
                          ? buffer_size
                          : std::min<int64_t>({total, limit, kChunk});
  const int64_t ways = std::max<int64_t>(1, flags & 0x3FFF);
  if (VileInMemory(total, buffer_size, flags)) {
    try {
      d.block.assign(static_cast<size_t>(total), 0);
      d.flags = kVileInMemory | kVileOpen | kVileBufferIsBlock;
      d.size = total;
      return 0;
    } catch (const std::bad_alloc&) {
      // If the block cannot be allocated after all, the vile falls through to file storage instead
      // of failing.
      d.block = std::vector<uint8_t>();
    }
  }
  // The file case shares the free memory among the ways, keeps 32 bytes of each share back and
  // rounds down to 32.
  int64_t per = (int64_t{amMemoLeft()} / ways - 32) / 32 * 32;
  // The buffer is no larger than wanted and holds whole items: with ample memory, 100-byte items
  // and a wanted 65536 it becomes 65500.
  per = std::min(per, std::max<int64_t>(buf, item_size)) / item_size * item_size;
  // The smallest acceptable buffer is one item, or about 2 KB when there is that much data: 2000
  // bytes for 100-byte items and a large total.
  const int64_t least =
      std::max<int64_t>(item_size, std::min<int64_t>(total, 2048 / item_size * item_size));
  if (per < least) return -kZnNoMemory;
  if (tTempFile::Create(d.file) < 0) return -1;
  // The name and the file flag are set before the file is sized, because amDeleteVile needs both
  // to remove the file if SetSize fails.
  d.temp_name = d.file->Name();
  d.flags = kVileInFile | kVileOpen;
  if (d.file->SetSize(total) < 0) {
    amDeleteVile(d);
    return -1;
  }
  d.size = total;
  d.buffer.resize(static_cast<size_t>(per));
  return 0;
}

tZnResult amOpenVile(tVile& d, int32_t buffer_size, uint32_t /*ways*/) {
  if (d.InFile()) {
    // A file closed by amCloseVile is found again through temp_name; one that is still open is
    // reused.
    if (!d.file && tTempFile::Open(d.temp_name, d.file) < 0) return -1;
    if (buffer_size == -1) {
      d.buffer.clear();
      d.flags |= kVileNoBuffer;
    } else {
      int64_t size = buffer_size > 0 ? buffer_size : kChunk;
      // Rounded down to whole items but never below one item, so a small request for a large item
      // still gives a usable buffer.
      size = std::max<int64_t>(d.item_size, size / d.item_size * d.item_size);
      d.buffer.resize(static_cast<size_t>(size));
      d.flags &= ~kVileNoBuffer;
    }
  }
  d.flags |= kVileOpen;
  d.position = 0;
  return 0;
}

// Releases only the buffer and the file object. The size, the item size, temp_name and a memory
// block stay, which is what lets amOpenVile carry on with the same data.
tZnResult amCloseVile(tVile& d) {
  if (d.InFile()) {
    d.buffer = std::vector<uint8_t>();
    d.file.reset();
  }
  d.flags &= ~kVileOpen;
  return 0;
}

tZnResult amDeleteVile(tVile& d) {
  // The file object is released before the delete, and the name is used before the descriptor is
  // cleared, so the order of these three steps matters.
  d.file.reset();
  if (d.InFile()) tTempFile::Delete(d.temp_name);
  d = tVile();
  return 0;
}

int32_t amReadVile(tVile& d, void* buffer, int32_t length, const uint8_t** address) {
  // The count is cut to what lies between the position and the size, so a read at the end answers
  // 0 and not an error.
  int64_t n = std::clamp<int64_t>(std::min<int64_t>(length, d.size - d.position), 0, length);
  const uint8_t* where = nullptr;
  if (!d.InFile()) {
    where = d.block.data() + d.position;
    if (buffer != nullptr && n > 0) std::memcpy(buffer, where, static_cast<size_t>(n));
  } else {
    if (!d.file) return -1;
    uint8_t* to = static_cast<uint8_t*>(buffer);
    if (to == nullptr) {
      // Without a caller's buffer a file read is limited to the descriptor's own buffer, so a
      // short count here does not mean the end of the data. The next such read overwrites the
      // bytes that `address` pointed to.
      n = std::min<int64_t>(n, static_cast<int64_t>(d.buffer.size()));
      to = d.buffer.data();
    }
    if (n > 0 && d.file->ReadAt(d.position, to, static_cast<size_t>(n)) != n) return -1;
    where = to;
  }
  if (address != nullptr) *address = where;
  d.position += n;
  return static_cast<int32_t>(n);
}

int32_t amWriteVile(tVile& d, const void* buffer, int32_t length, int32_t& written) {
  written = 0;
  if (length <= 0) return 0;
  const int64_t end = d.position + length;
  // Keeping sizes within 2147483647 is what lets positions and counts be returned as int32_t.
  if (end > kMaxVileBytes) return -kZnTempOverflow;
  if (!d.InFile()) {
    if (end > static_cast<int64_t>(d.block.size())) {
      try {
        // Resizing can move the block, so an address obtained earlier from amReadVile or
        // amSeekVile must not be used after a write that grows the vile. A gap between the old end
        // and the position is zeroed by resize.
        d.block.resize(static_cast<size_t>(end));
      } catch (const std::bad_alloc&) {
        return -kZnNoMemory;
      }
    }
    std::memcpy(d.block.data() + d.position, buffer, static_cast<size_t>(length));
  } else {
    // File writes go straight to the file and do not refresh d.buffer, so bytes loaded there
    // earlier may be older than the file.
    if (!d.file || d.file->WriteAt(d.position, buffer, static_cast<size_t>(length)) != length)
      return -1;
  }
  d.position = end;
  d.size = std::max(d.size, end);
  written = length;
  return length;
}

int32_t amSeekVile(tVile& d, int64_t offset, int origin, const uint8_t** address,
                   int32_t& available) {
  // For origin 2 the sign of the offset does not matter: with a size of 1000, both 200 and -200
  // lead to 800.
  int64_t p = origin == 0 ? offset : origin == 1 ? d.position + offset : d.size - std::abs(offset);
  p = std::clamp<int64_t>(p, 0, d.size);
  d.position = p;
  available = 0;
  const uint8_t* where = nullptr;
  if (!d.InFile()) {
    where = d.block.data() + p;
    available = static_cast<int32_t>(d.size - p);
  } else if (!d.buffer.empty() && d.file) {
    // In a file the seek also loads the buffer from the new position, so that `address` has bytes
    // to point to. A descriptor opened without a buffer only moves the position and answers a null
    // address with 0 available.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(d.buffer.size()), d.size - p);
    if (n > 0 && d.file->ReadAt(p, d.buffer.data(), static_cast<size_t>(n)) != n) return -1;
    where = d.buffer.data();
    available = static_cast<int32_t>(n);
  }
  if (address != nullptr) *address = where;
  return static_cast<int32_t>(p);
}

int32_t amReadPosVile(tVile& d, int64_t position, void* buffer, int32_t length) {
  // Reads are clamped into the data, so a position past the end gives 0 bytes.
  d.position = std::clamp<int64_t>(position, 0, d.size);
  return amReadVile(d, buffer, length, nullptr);
}

int32_t amWritePosVile(tVile& d, int64_t position, const void* buffer, int32_t length) {
  // Unlike in amReadPosVile the position is not clamped to the size: a write may start past the
  // end and extend the vile.
  d.position = position;
  int32_t written = 0;
  return amWriteVile(d, buffer, length, written);
}

tZnResult amSizeVile(tVile& d, int64_t size) {
  if (d.item_size == 0) return -kZnEmptyArray;
  // Only whole items are kept: with 12-byte items a request for 100 bytes leaves 96.
  const int64_t s = std::max<int64_t>(0, size) / d.item_size * d.item_size;
  // This routine only cuts; a request at or above the present size succeeds without change.
  if (s >= d.size) return 0;
  if (d.InFile()) {
    if (!d.file || d.file->SetSize(s) < 0) return -1;
  } else {
    d.block.resize(static_cast<size_t>(s));
  }
  d.size = s;
  d.position = std::min(d.position, s);
  return 0;
}

tZnResult amVileBuff(tVile& d, int32_t size) {
  if (d.item_size == 0) return -kZnEmptyArray;
  if (!d.InFile()) return 0;
  // A size below one item gives an empty buffer. The contents are not reloaded here, so the next
  // seek or read without a caller's buffer has to fill it.
  d.buffer.resize(static_cast<size_t>(std::max<int32_t>(0, size) / d.item_size * d.item_size));
  if (!d.buffer.empty()) d.flags &= ~kVileNoBuffer;
  return 0;
}

tZnResult amCopyVile(tVile& dest, tVile& source, uint32_t ways) {
  if (source.item_size == 0) return -kZnEmptyArray;
  tZnResult rc = amCreateVile(dest, static_cast<uint32_t>(source.size / source.item_size),
                              source.item_size, ways, 0);
  if (rc < 0) return rc;
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(kChunk, source.size)));
  for (int64_t at = 0; at < source.size; at += kChunk) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, source.size - at));
    int32_t r = amReadPosVile(source, at, chunk.data(), n);
    // The write is tried only after a complete read, so r ends up as the result of whichever step
    // failed and the one check below covers both.
    if (r == n) r = amWritePosVile(dest, at, chunk.data(), n);
    if (r != n) {
      amDeleteVile(dest);
      return r < 0 ? static_cast<tZnResult>(r) : tZnResult{-1};
    }
  }
  dest.position = 0;
  return 0;
}

tZnResult amZeroVile(tVile& d) {
  if (!d.InFile()) {
    std::fill(d.block.begin(), d.block.end(), 0);
    return 0;
  }
  // The file is overwritten in steps of one block of zeros, so clearing a large vile takes no more
  // than 65536 bytes of memory.
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(kChunk, d.size)), 0);
  for (int64_t at = 0; at < d.size; at += kChunk) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, d.size - at));
    if (amWritePosVile(d, at, zeros.data(), n) != n) return -1;
  }
  d.position = 0;
  return 0;
}

namespace {

// One way of a merge: a range of items read through its own buffer.
struct MergeWay {
  int64_t next = 0, end = 0;  // item numbers
  std::vector<uint8_t> buf;
  int64_t buf_first = 0, buf_items = 0;
  // Valid only after Fill has answered true for this way, and until that way is filled again.
  const uint8_t* Current(uint32_t item) const { return buf.data() + (next - buf_first) * item; }
};

// Reads the way's next buffer when its current item is not in it; false at the end or on a
// failure (`rc` set).
bool Fill(tVile& src, MergeWay& w, uint32_t item, tZnResult& rc) {
  if (w.next >= w.end) return false;
  if (w.next < w.buf_first + w.buf_items) return true;
  // Each buffer must hold at least one item; ammergevileparts sizes it that way. Otherwise n would
  // be 0 and the way would not advance.
  const int64_t cap = static_cast<int64_t>(w.buf.size()) / item;
  const int64_t n = std::min(cap, w.end - w.next);
  const int32_t bytes = static_cast<int32_t>(n * item);
  if (amReadPosVile(src, w.next * item, w.buf.data(), bytes) != bytes) {
    rc = -1;
    return false;
  }
  w.buf_first = w.next;
  w.buf_items = n;
  return true;
}

}  // namespace

// Each pass merges groups of neighbouring parts from src into a new vile, which is the source of
// the next pass, until one part is left. The caller's source is only read, though its position
// moves. The last part may be shorter than part_items.
tZnResult ammergevileparts(tVile& source, uint32_t part_items, const tCmpMethod& comparison,
                           tVile& dest) {
  const uint32_t item = source.item_size;
  if (item == 0 || part_items == 0) return -kZnEmptyArray;
  const int64_t total = source.size / item;
  int64_t part = part_items;
  // Rounds up so that a short last part counts: 1000 items in parts of 300 make 4 parts.
  int64_t parts = (total + part - 1) / part;
  if (parts <= 1) return amCopyVile(dest, source, 1);
  tVile pass_src;
  tVile* src = &source;
  // About 8 KB per way in whole items, 8100 bytes for 100-byte items, or one item when it is
  // larger than that.
  const int64_t block = std::max<int64_t>(item, 8192 / item * item);
  while (parts > 1) {
    // Up to 8 parts merge in a single pass. From 9 to 63 the square root plus one aims at two
    // passes: 16 parts take 5 ways, which leaves 4 parts for the second.
    int64_t ways = parts <= 8 ? parts : parts < 64 ? amSqrt(static_cast<int32_t>(parts)) + 1 : 8;
    ways = std::clamp<int64_t>(ways, 2, 8);
    tVile out;
    tZnResult rc =
        amCreateVile(out, static_cast<uint32_t>(total), item, static_cast<uint32_t>(ways + 1), 0);
    if (rc < 0) return rc;
    std::vector<uint8_t> outbuf(static_cast<size_t>(std::max<int64_t>(item, kChunk / item * item)));
    size_t out_fill = 0;
    int64_t written = 0;
    // `written` counts items and gives the next output position. It starts from 0 in each pass,
    // and so does the progress passed to amDrawPI.
    auto flush = [&]() -> bool {
      if (out_fill == 0) return true;
      const int32_t n = static_cast<int32_t>(out_fill);
      if (amWritePosVile(out, written * item, outbuf.data(), n) != n) return false;
      written += static_cast<int64_t>(out_fill / item);
      out_fill = 0;
      amDrawPI(static_cast<int32_t>(written));
      return true;
    };
    std::vector<MergeWay> w(static_cast<size_t>(ways));
    for (MergeWay& way : w) way.buf.resize(static_cast<size_t>(block));
    for (int64_t g = 0; g < total && rc == 0; g += part * ways) {
      for (int64_t k = 0; k < ways; ++k) {
        // Clamping to the total leaves the surplus ways of the last group with an empty range,
        // which Fill reports as ended.
        w[k].next = std::min(total, g + k * part);
        w[k].end = std::min(total, w[k].next + part);
        // Zero valid items force a read for the new range instead of reusing items left from the
        // previous group.
        w[k].buf_first = w[k].buf_items = 0;
      }
      for (;;) {
        int best = -1;
        for (int k = 0; k < ways; ++k) {
          if (!Fill(*src, w[k], item, rc)) continue;
          // The <= gives equal items to the later way, so on a tie the item from the
          // higher-numbered part is written first.
          if (best < 0 || comparison(w[k].Current(item), w[best].Current(item)) <= 0) best = k;
        }
        if (best < 0 || rc != 0) break;
        std::memcpy(outbuf.data() + out_fill, w[best].Current(item), item);
        out_fill += item;
        ++w[best].next;
        // outbuf holds a whole number of items, so out_fill reaches its size exactly and an item
        // is not split over two writes.
        if (out_fill == outbuf.size() && !flush()) rc = -1;
      }
    }
    if (rc == 0 && !flush()) rc = -1;
    // The previous pass's vile must be deleted before pass_src is overwritten below, since its
    // descriptor holds the name of the file to delete.
    if (src != &source) amDeleteVile(*src);
    if (rc != 0) {
      amDeleteVile(out);
      return rc;
    }
    // Every merged group is now one part: after 5 ways over parts of 300 items, a part is 1500
    // items.
    part *= ways;
    parts = (total + part - 1) / part;
    pass_src = std::move(out);
    src = &pass_src;
  }
  dest = std::move(pass_src);
  dest.position = 0;
  return 0;
}

// --- Buffered arrays -------------------------------------------------------------------------

std::unique_ptr<tVAStream> MakeMemoryStream(std::vector<uint8_t>* borrowed) {
  return std::make_unique<MemoryStream>(borrowed);
}

std::unique_ptr<tVAStream> MakeTempFileStream(std::unique_ptr<tTempFile> file,
                                              bool delete_on_close) {
  // The raw pointer is taken first because the order in which arguments are evaluated is not
  // fixed, and the move could otherwise empty `file` before get().
  tTempFile* raw = file.get();
  return std::make_unique<TempFileStream>(raw, std::move(file), delete_on_close);
}

tAVArray::tAVArray(std::shared_ptr<tVAStream> stream, int64_t base, int64_t count,
                   uint32_t item_size)
    : stream_(std::move(stream)), base_(base), count_(count), item_size_(item_size) {}

tAVArray::~tAVArray() {
  try {
    // Virtual calls in a destructor do not reach derived classes, so an override of FlushBuf in a
    // subclass is not run from here.
    FlushBuf();
  } catch (...) {
  }
}

uint32_t tAVArray::BufferItems() const {
  // A preferred size can only enlarge the buffer beyond 65536 bytes. Items of 100 bytes give 655
  // per buffer, and an item larger than the buffer size still gets room for one.
  return std::max<uint32_t>(1, std::max<uint32_t>(preferred_, kChunk) / item_size_);
}

void tAVArray::LoadBuf(int64_t first, int mode) {
  // Pending items are written out before buf_first_ changes, since FlushBuf uses it to work out
  // where they belong.
  FlushBuf();
  const int64_t cap = BufferItems();
  buffer_.resize(static_cast<size_t>(cap * item_size_));
  buf_cap_ = cap;
  buf_first_ = first;
  buf_items_ = 0;
  // A write scan starts with an empty buffer and reads nothing; the other modes load what exists,
  // so items the caller leaves alone are written back unchanged.
  if (mode != kScanWrite) {
    const int64_t n = std::clamp<int64_t>(count_ - first, 0, cap);
    if (n > 0) {
      stream_->Read(base_ + first * item_size_, buffer_.data(),
                    static_cast<size_t>(n * item_size_));
      // Bytes enter the CRC here only in a read scan. The writing modes add theirs in FlushBuf, so
      // one trip through the buffer is not counted twice.
      if (crc_on_ && mode == kScanRead)
        crc_ = core::UpDateCRC(crc_, buffer_.data(), static_cast<size_t>(n * item_size_));
    }
    buf_items_ = n;
  }
}

void tAVArray::StartScan(int mode, int64_t item, int64_t limit) {
  if (mode != mode_) {
    // The flush comes before mode_ changes because FlushBuf decides by the old mode whether the
    // bytes belong in the CRC. A scan restarted in the same mode keeps its buffer and can be
    // served from it.
    FlushBuf();
    buf_items_ = 0;
  }
  mode_ = mode;
  next_ = item;
  // The default depends on reverse_, so SetReverse has to be called before StartScan. The forward
  // default is the count at this moment.
  limit_ = limit >= 0 ? limit : (reverse_ ? 0 : count_);
  stale_ = true;
}

const uint8_t* tAVArray::GetNext() {
  // In a backward scan next_ is one past the item to deliver, so starting at Count() delivers the
  // last item first.
  int64_t n = reverse_ ? next_ - 1 : next_;
  if (reverse_ ? (n < limit_ || n < 0) : (n >= limit_ || n >= count_)) return nullptr;
  if (buf_items_ == 0 || n < buf_first_ || n >= buf_first_ + buf_items_) {
    const int64_t cap = BufferItems();
    // Going backward, the buffer is loaded so that it ends with item n: with room for 655 items
    // and n = 999 it starts at 345, and the next 654 calls need no read.
    LoadBuf(reverse_ ? std::max<int64_t>(0, n - cap + 1) : n, mode_);
  }
  current_ = n;
  next_ = reverse_ ? n : n + 1;
  stale_ = false;
  // In read-write mode a delivered item is taken as changed, so its buffer is written back even if
  // the caller left it alone.
  if (mode_ == kScanReadWrite) dirty_ = true;
  return buffer_.data() + (n - buf_first_) * item_size_;
}

const uint8_t* tAVArray::GetBlock(int64_t most, int64_t& n) {
  n = 0;
  const int64_t first = next_;
  const int64_t end = std::min(limit_, count_);
  // Backward scans get one item per call, as a block promises items in ascending order.
  if (reverse_) {
    const uint8_t* item = GetNext();
    n = item != nullptr ? 1 : 0;
    return item;
  }
  if (first >= end || most <= 0) return nullptr;
  const uint8_t* block;
  // The direct route is for plain read scans only: the CRC is computed, and changed items are
  // written back, by way of the buffer.
  if (uint8_t* direct = stream_->Direct(); direct != nullptr && mode_ == kScanRead && !crc_on_) {
    // Straight from memory: no copy through the buffer.
    FlushBuf();
    n = std::min(most, end - first);
    block = direct + base_ + first * item_size_;
  } else {
    if (buf_items_ == 0 || first < buf_first_ || first >= buf_first_ + buf_items_)
      LoadBuf(first, mode_);
    // A block ends at the caller's maximum, at the end of the scan or at the end of the buffer,
    // whichever comes first, so fewer than `most` items does not mean the scan is over.
    n = std::min({most, end - first, buf_first_ + buf_items_ - first});
    block = buffer_.data() + (first - buf_first_) * item_size_;
    if (mode_ == kScanReadWrite) dirty_ = true;
  }
  next_ = first + n;
  current_ = next_ - 1;
  stale_ = false;
  return block;
}

// The slots must be filled before the next call that can load or flush the buffer. n may not
// exceed BufferItems(), because LoadBuf makes room for exactly that many.
uint8_t* tAVArray::PutPacket(int64_t n) {
  const int64_t first = next_;
  // Against the room the buffer has, counted when it was loaded: an index build puts every
  // item through here.
  if (buf_cap_ == 0 || buf_items_ == 0 || first < buf_first_ || first + n > buf_first_ + buf_cap_ ||
      first > buf_first_ + buf_items_) {
    // Reached when the slots do not fit in the buffer or would leave a gap of unset items in it.
    // Outside a write scan the existing items are read first, so that those around the slots
    // survive the write back.
    LoadBuf(first, mode_ == kScanWrite ? kScanWrite : kScanReadWrite);
  }
  // Rewriting items in the middle of the buffer must not shorten its valid part, hence the
  // maximum.
  buf_items_ = std::max(buf_items_, first + n - buf_first_);
  dirty_ = true;
  next_ = first + n;
  current_ = next_ - 1;
  count_ = std::max(count_, next_);
  stale_ = false;
  return buffer_.data() + (first - buf_first_) * item_size_;
}

void tAVArray::PutNext(const void* item) {
  std::memcpy(PutNext(), item, item_size_);
}

void tAVArray::FlushBuf() {
  if (!dirty_ || buf_items_ == 0) {
    dirty_ = false;
    return;
  }
  const size_t bytes = static_cast<size_t>(buf_items_ * item_size_);
  // A read scan's bytes were already counted when LoadBuf read them.
  if (crc_on_ && mode_ != kScanRead) crc_ = core::UpDateCRC(crc_, buffer_.data(), bytes);
  stream_->Write(base_ + buf_first_ * item_size_, buffer_.data(), bytes);
  // Cleared only once Write has returned, so after a raised error the buffer still counts as
  // unwritten. Its items stay valid for further reading.
  dirty_ = false;
}

int64_t tAVArray::GetCurNum() const {
  // StartScan makes the number stale, and the first item delivered or put makes it current again.
  // After a block or packet it is the number of the last item.
  if (stale_)
    core::Raise(core::EError(
        "Внутренняя ошибка.\rЗначение свойства CurNum неактуально!\rОбратитесь к разработчикам.",
        true));
  return current_;
}

void tAVArray::Truncate() {
  Truncate(next_);
}

void tAVArray::Truncate(int64_t count) {
  // Flushing first matters: a buffer written after the cut would extend the stream again.
  FlushBuf();
  count_ = std::max<int64_t>(0, count);
  stream_->SetSize(base_ + count_ * item_size_);
  // The buffer may hold items past the cut, so it is dropped rather than trimmed.
  buf_items_ = 0;
  next_ = std::min(next_, count_);
}

void tAVArray::PreAllocate(int64_t count) {
  const int64_t size = base_ + count * item_size_;
  if (stream_->Size() < size) stream_->SetSize(size);
  // The new items count as present at once. An array made by CreateVA(count, ...) therefore
  // reports the full count before anything is written, and a write scan from 0 fills it in place.
  count_ = std::max(count_, count);
}

std::unique_ptr<tAVArray> tAVArray::CreateSharedCopy() {
  // The copy has a buffer of its own and sees this array only through the stream, so items still
  // waiting here would be missing from it. The same holds for items put after the copy is made.
  FlushBuf();
  return std::make_unique<tAVArray>(stream_, base_, count_, item_size_);
}

void tAVArray::ReadItem(int64_t n, void* item) {
  // The buffer is looked at first because it may hold items not yet written to the stream. The
  // scan position does not change.
  if (buf_items_ > 0 && n >= buf_first_ && n < buf_first_ + buf_items_) {
    std::memcpy(item, buffer_.data() + (n - buf_first_) * item_size_, item_size_);
    return;
  }
  stream_->Read(base_ + n * item_size_, item, item_size_);
}

// For example, 1000 items of 100 bytes with 10000 bytes per run give 10 runs of 100 items and one
// merge pass. 2000 such items give 20 runs and two passes.
void tVArray::Sort() {
  if (count_ <= 1) return;
  // The runs are sorted directly in the stream, so pending items have to be there first, and the
  // buffer is dropped because its contents would be out of date.
  FlushBuf();
  buf_items_ = 0;
  const int64_t total = count_ * item_size_;
  int64_t run_bytes = std::min<int64_t>(total, amMemoLeft());
  if (run_limit_ > 0) run_bytes = std::min(run_bytes, run_limit_);
  // At least one item per run, so the loop advances even when an item is larger than the memory
  // left.
  const int64_t run_items = std::max<int64_t>(1, run_bytes / item_size_);
  std::vector<uint8_t> chunk;
  // Index items order by their bytes: sorted by digits, not by a comparison per pair.
  tRadixOrder radix;
  const bool by_digits = amIndexRadixOrder(compare_, item_size_, radix);
  auto sort = [&](uint8_t* items, size_t bytes) {
    if (by_digits)
      RadixSortBuf(items, bytes, item_size_, radix);
    else
      SortBuf(items, bytes, item_size_, compare_.routine, compare_.data);
  };
  for (int64_t first = 0; first < count_; first += run_items) {
    const int64_t n = std::min(run_items, count_ - first);
    const size_t bytes = static_cast<size_t>(n * item_size_);
    const int64_t at = base_ + first * item_size_;
    // In memory the run is sorted in place; otherwise it is read, sorted and written back to the
    // same position.
    if (uint8_t* direct = stream_->Direct()) {
      sort(direct + at, bytes);
    } else {
      chunk.resize(bytes);
      stream_->Read(at, chunk.data(), bytes);
      sort(chunk.data(), bytes);
      stream_->Write(at, chunk.data(), bytes);
    }
  }
  sorted_items_ = count_;
  run_items_ = run_items;
  merge_passes_ = 0;
  if (run_items_ >= count_) return;
  std::unique_ptr<tVArray> scratch = CreateVA(count_, item_size_);
  tVArray* from = this;
  tVArray* to = scratch.get();
  while (run_items_ < count_) {
    // Called on this array for both directions, so its own compare_ is used; the scratch array has
    // no comparison set.
    MergeRuns(*from, *to, run_items_);
    run_items_ *= 16;
    ++merge_passes_;
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in the scratch array, after an even number it is
  // already here.
  if (from != this) {  // the last merge went to the scratch array: copy it home
    from->StartScan(kScanRead, 0);
    StartScan(kScanWrite, 0);
    while (const uint8_t* p = from->GetNext()) PutNext(p);
    FlushBuf();
  }
  buf_items_ = 0;
}

void tVArray::MergeRuns(tVArray& from, tVArray& to, int64_t run_items) {
  from.FlushBuf();
  to.StartScan(kScanWrite, 0);
  const int64_t n = from.count_;
  for (int64_t g = 0; g < n; g += run_items * 16) {
    std::vector<std::unique_ptr<tVArray>> runs;
    std::vector<const uint8_t*> cur;
    for (int64_t s = g; s < std::min(n, g + run_items * 16); s += run_items) {
      // Each run gets its own reader and buffer over the same stream, so an item pointer in cur
      // stays valid while the other runs advance.
      runs.push_back(std::make_unique<tVArray>(from.stream_, from.base_, n, item_size_));
      // The limit keeps the reader inside its run, although its buffer may be loaded with items of
      // the next one.
      runs.back()->StartScan(kScanRead, s, std::min(n, s + run_items));
      cur.push_back(runs.back()->GetNext());
    }
    for (;;) {
      int best = -1;
      for (size_t k = 0; k < runs.size(); ++k) {
        if (cur[k] == nullptr) continue;
        // The strict comparison keeps the earliest run on a tie, so equal items from different
        // runs stay in run order.
        if (best < 0 || compare_(cur[k], cur[best]) < 0) best = static_cast<int>(k);
      }
      if (best < 0) break;
      // The item is copied out before its reader advances, since GetNext may reload the buffer
      // that cur[best] points into.
      to.PutNext(cur[best]);
      cur[best] = runs[best]->GetNext();
    }
  }
  // The next pass reads this array through its stream, so everything must be written by now.
  to.FlushBuf();
  to.buf_items_ = 0;
}

int tVArray::FindValue(const void* key, bool want_low, int64_t& high, int64_t& low,
                       bool want_high) {
  FlushBuf();
  low = high = 0;
  if (count_ == 0) return kSearchAbove;
  std::vector<uint8_t> a(item_size_), b(item_size_);
  ReadItem(0, a.data());
  ReadItem(count_ - 1, b.data());
  // Only the two end items are compared, so this catches a reversed order but not a disorder in
  // between.
  if (compare_(a.data(), b.data()) > 0) return -kZnIndexOrder;
  if (compare_(key, a.data()) < 0) return kSearchBelow;
  if (compare_(key, b.data()) > 0) {
    // Both numbers are the count here, one past the last item; for a key below the first item both
    // stay 0.
    low = high = count_;
    return kSearchAbove;
  }
  // The first item not below the key, and the first above it.
  auto bound = [&](bool upper) {
    int64_t lo = 0, hi = count_;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      ReadItem(mid, a.data());
      const int c = compare_(a.data(), key);
      if (upper ? c <= 0 : c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  const int64_t first = bound(false);
  // bound uses `a` as its work area, so the item is read again. The key is not above the last
  // item, so `first` is a valid number.
  ReadItem(first, a.data());
  if (compare_(a.data(), key) != 0) {
    // The key is above item 0 here, so first - 1 is at least 0: key 25 in the example gives low 2
    // and high 3.
    low = first - 1;
    high = first;
    return kSearchBetween;
  }
  low = first;
  high = want_high ? bound(true) : first + 1;
  (void)want_low;
  return kSearchFound;
}

std::unique_ptr<tVArray> CreateVA(int64_t count, uint32_t item_size) {
  std::shared_ptr<tVAStream> stream;
  // Strictly below the limit: an array of exactly that many bytes goes to a file.
  if (count * item_size < int64_t{amGetMaxVileSize()}) {
    stream = MakeMemoryStream();
  } else {
    std::unique_ptr<tTempFile> file;
    if (tTempFile::Create(file) < 0) StreamFault("Невозможно создать файл");
    stream = MakeTempFileStream(std::move(file), true);
  }
  auto array = std::make_unique<tVArray>(std::move(stream), 0, 0, item_size);
  array->PreAllocate(count);
  return array;
}

std::unique_ptr<tVArray> CreateVA(uint32_t item_size) {
  std::unique_ptr<tTempFile> file;
  if (tTempFile::Create(file) < 0) StreamFault("Невозможно создать файл");
  return std::make_unique<tVArray>(MakeTempFileStream(std::move(file), true), 0, 0, item_size);
}

// The array works on the vile's storage itself, without a copy. Writes that extend it enlarge the
// block or the file, while the descriptor's size and position stay as they were.
std::unique_ptr<tVArray> VileToVA(tVile& d) {
  std::shared_ptr<tVAStream> stream;
  if (!d.InFile()) {
    stream = MakeMemoryStream(&d.block);
  } else {
    if (!d.file && tTempFile::Open(d.temp_name, d.file) < 0)
      StreamFault("Ошибка ввода-вывода (чтение потока)");
    // The file object remains the descriptor's: the null owner and the false flag keep the stream
    // from closing or deleting it.
    stream = std::make_shared<TempFileStream>(d.file.get(), nullptr, false);
  }
  // An item size of 0, as in a cleared descriptor, gives an empty array instead of a division by
  // zero.
  const int64_t count = d.item_size != 0 ? d.size / d.item_size : 0;
  return std::make_unique<tVArray>(std::move(stream), 0, count, d.item_size);
}

}  // namespace engine
