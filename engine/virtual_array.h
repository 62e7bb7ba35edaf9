// Arrays of fixed-length items that may be far larger than memory. Two families:
//  - the virtual temporary file `tVile` and its routines amCreateVile ... amDeleteVile: the
//    items live in one memory block while they fit, else in a temporary file of the work
//    directory; sorted parts of one can be merged;
//  - `tAVArray` / `tVArray`: a buffered array over a stream (memory or temporary file) with
//    forward, backward and write scans, an optional running CRC and an external merge sort.
// Both choose memory or file by the in-memory limit: a sixth of the context's memory budget,
// or 65536 bytes when the thread has no engine context.
#ifndef ENGINE_VIRTUAL_ARRAY_H_
#define ENGINE_VIRTUAL_ARRAY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/result_codes.h"
#include "engine/sort_search.h"
#include "engine/temp_file.h"

namespace engine {

uint32_t amGetMaxVileSize();
inline constexpr int64_t kMaxVileBytes = 2147483647;

// --- Virtual temporary files --------------------------------------------------------------

// Descriptor flags.
enum : uint8_t {
  kVileInMemory = 0,
  kVileInFile = 1,  // bits 0-1: storage
  kVileOpen = 4,
  kVileNoBuffer = 8,
  kVileBufferIsBlock = 16,
};
// Creation flags: bits 0-13 the number of buffers the caller will use; 0x4000 asks for a
// file whatever the size.
inline constexpr uint32_t kVileWantFile = 0x4000;

struct tVile {
  int64_t size = 0;  // total bytes
  int64_t position = 0;
  uint32_t item_size = 0;
  std::vector<uint8_t> buffer;  // file storage only
  std::vector<uint8_t> block;   // memory storage
  std::unique_ptr<tTempFile> file;
  uint8_t flags = 0;
  std::string temp_name;  // without the directory

  bool InFile() const { return (flags & 3) == kVileInFile; }
  bool IsOpen() const { return (flags & kVileOpen) != 0; }
};

// 0, or -88 (item size 0), -2 (no memory), -1 (no temporary file), -102 (beyond 2 GB).
tZnResult amCreateVile(tVile& d, uint32_t count, uint32_t item_size, uint32_t flags,
                       int32_t buffer_size);
// Whether amCreateVile keeps `bytes` bytes in memory (one way, default buffer).
bool amVileFitsMemory(int64_t bytes);
// The descriptor amCreateVile makes for bytes.size() / item_size items, holding `bytes` (taken
// over, uncopied) when it would keep them in memory: 0; else 1 and nothing is taken.
tZnResult amCreateVileOver(tVile& d, std::vector<uint8_t>& bytes, uint32_t item_size,
                           uint32_t flags);
// Reopens a file descriptor with a buffer (-1: none); a memory one needs nothing.
tZnResult amOpenVile(tVile& d, int32_t buffer_size, uint32_t ways);
tZnResult amCloseVile(tVile& d);
// Closes, deletes the file or frees the block, clears the descriptor.
tZnResult amDeleteVile(tVile& d);
// Reads up to `length` bytes at the position and advances it; answers the count. A null
// buffer reads into the descriptor's buffer (or, in memory, points into the block) and
// `address` gets where the bytes are.
int32_t amReadVile(tVile& d, void* buffer, int32_t length, const uint8_t** address);
// Writes at the position, growing the size; -102 beyond 2 GB.
int32_t amWriteVile(tVile& d, const void* buffer, int32_t length, int32_t& written);
// Origin 0 absolute, 1 relative, 2 from the end (size - |offset|), clamped to the size.
// `address` and `available` tell where the bytes from the new position are and how many.
int32_t amSeekVile(tVile& d, int64_t offset, int origin, const uint8_t** address,
                   int32_t& available);
int32_t amReadPosVile(tVile& d, int64_t position, void* buffer, int32_t length);
int32_t amWritePosVile(tVile& d, int64_t position, const void* buffer, int32_t length);
// Shrinks to `size` rounded down to the item size.
tZnResult amSizeVile(tVile& d, int64_t size);
tZnResult amVileBuff(tVile& d, int32_t size);
// Creates `dest` with the source's size and item size and copies the data; on a failure
// `dest` is deleted.
tZnResult amCopyVile(tVile& dest, tVile& source, uint32_t ways);
tZnResult amZeroVile(tVile& d);
// Merges the sorted parts of `part_items` items of `source` into one sorted array in
// `dest` (created here), in passes of at most 8 ways; progress goes to amDrawPI.
tZnResult ammergevileparts(tVile& source, uint32_t part_items, const tCmpMethod& comparison,
                           tVile& dest);

// --- Buffered arrays over streams ----------------------------------------------------------

// The storage of an array. Failures raise the engine's stream exception.
class tVAStream {
 public:
  virtual ~tVAStream() = default;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;
  // SetSize for a caller that writes every new byte itself: they need not be cleared first.
  virtual void SetSizeUncleared(int64_t size) { SetSize(size); }
  virtual void Read(int64_t position, void* buffer, size_t count) = 0;
  virtual void Write(int64_t position, const void* buffer, size_t count) = 0;
  // The data itself, for streams in memory; null otherwise.
  virtual uint8_t* Direct() { return nullptr; }
  // Where position 0 lies in a file written through the system's page cache, -1 elsewhere.
  virtual int64_t FileOffset() const { return -1; }
};
// A stream in memory (its own vector, or a vile's block).
std::unique_ptr<tVAStream> MakeMemoryStream(std::vector<uint8_t>* borrowed = nullptr);
// A stream over a temporary file; with `delete_on_close` the file goes with the stream.
std::unique_ptr<tVAStream> MakeTempFileStream(std::unique_ptr<tTempFile> file,
                                              bool delete_on_close);

enum : int { kScanRead = 0, kScanWrite = 1, kScanReadWrite = 2 };

class tAVArray {
 public:
  tAVArray(std::shared_ptr<tVAStream> stream, int64_t base, int64_t count, uint32_t item_size);
  // Writes the buffer back, swallowing errors: callers must FlushBuf() first to see a
  // failure.
  virtual ~tAVArray();
  tAVArray(const tAVArray&) = delete;
  tAVArray& operator=(const tAVArray&) = delete;

  int64_t Count() const { return count_; }
  uint32_t ItemSize() const { return item_size_; }
  int64_t DataSize() const { return count_ * item_size_; }
  void SetReverse(bool reverse) { reverse_ = reverse; }
  void SetPreferredBuffer(uint32_t bytes) { preferred_ = bytes; }
  // The CRC of every byte read or written from now on (UpDateCRC from 0).
  void EnableCrc() {
    crc_on_ = true;
    crc_ = 0;
  }
  uint32_t Crc() const { return crc_; }

  // Positions a scan: forward it delivers items [item, limit); backward items item - 1
  // down to limit. A limit below 0 means the end (forward) or 0 (backward).
  void StartScan(int mode, int64_t item, int64_t limit = -1);
  // The next item, or null at the end of the scan.
  const uint8_t* GetNext();
  // The next items of a forward scan, up to `most` of them, one after another: `n` gets how
  // many; null at the end. They stay valid until the scan moves on.
  const uint8_t* GetBlock(int64_t most, int64_t& n);
  // The slot of the next item in a write scan (the array grows past its end).
  uint8_t* PutNext() {
    // The next slot of the buffer being filled, without a call: every collected index item
    // comes through here.
    const int64_t at = next_ - buf_first_;
    if (buf_items_ == 0 || at < 0 || at >= buf_cap_ || at > buf_items_) return PutPacket(1);
    if (at == buf_items_) ++buf_items_;
    dirty_ = true;
    current_ = next_++;
    if (next_ > count_) count_ = next_;
    stale_ = false;
    return buffer_.data() + at * item_size_;
  }
  void PutNext(const void* item);
  // Room for `n` consecutive items (at most a buffer's worth).
  uint8_t* PutPacket(int64_t n);
  virtual void FlushBuf();
  // The number of the item last delivered or put; raises when it is stale.
  int64_t GetCurNum() const;
  // Cuts the array at the current scan position, or at `count` items.
  void Truncate();
  void Truncate(int64_t count);
  void PreAllocate(int64_t count);
  // A second array over the same stream, base, count and item size.
  std::unique_ptr<tAVArray> CreateSharedCopy();
  // Reads item `n` directly (after flushing).
  void ReadItem(int64_t n, void* item);
  tVAStream& Stream() { return *stream_; }

 protected:
  void LoadBuf(int64_t first, int mode);
  uint32_t BufferItems() const;

  std::shared_ptr<tVAStream> stream_;
  int64_t base_;
  int64_t count_;
  uint32_t item_size_;
  uint32_t preferred_ = 65536;
  bool reverse_ = false;
  bool crc_on_ = false;
  uint32_t crc_ = 0;
  int mode_ = kScanRead;
  std::vector<uint8_t> buffer_;
  int64_t buf_first_ = 0;  // item number of the buffer's first item
  int64_t buf_items_ = 0;  // valid items in the buffer
  int64_t buf_cap_ = 0;    // items the buffer holds
  int64_t next_ = 0;       // item the next GetNext/PutNext takes
  int64_t limit_ = 0;
  int64_t current_ = -1;  // last delivered item
  bool dirty_ = false;
  bool stale_ = true;
};

class tVArray : public tAVArray {
 public:
  using tAVArray::tAVArray;
  void SetCompare(const tCmpMethod& comparison) { compare_ = comparison; }
  // Sorts in runs as large as the free memory allows, then merges 16 runs at a time through
  // a scratch array until one run covers the array.
  void Sort();
  // Binary search (0 found, 1 between, 2 before the first, 3 after the last; -15 when the
  // order is broken); `low` and `high` get item numbers: the first equal item and just after
  // the last (when asked), or the two neighbours.
  int FindValue(const void* key, bool want_low, int64_t& high, int64_t& low, bool want_high);
  // For tests: the largest run the first pass may sort in memory.
  void TEST_SetRunLimit(int64_t bytes) { run_limit_ = bytes; }
  int TEST_MergePasses() const { return merge_passes_; }

 private:
  void MergeRuns(tVArray& from, tVArray& to, int64_t run_items);
  tCmpMethod compare_;
  int64_t sorted_items_ = 0;
  int64_t run_items_ = 0;
  int64_t run_limit_ = 0;
  int merge_passes_ = 0;
};

// A new array of `count` items, pre-allocated: in memory below the in-memory limit, else in
// a temporary file of the work directory (deleted with the array).
std::unique_ptr<tVArray> CreateVA(int64_t count, uint32_t item_size);
// An empty array over a new temporary file.
std::unique_ptr<tVArray> CreateVA(uint32_t item_size);
// An array over a virtual temporary file's data (its block or its file); the descriptor
// must outlive the array.
std::unique_ptr<tVArray> VileToVA(tVile& d);

}  // namespace engine

#endif  // ENGINE_VIRTUAL_ARRAY_H_
