// Paged and virtual byte streams of the class library (unit Objects2). A paged stream cuts
// reads and writes at page borders; a virtual stream keeps a few pages of another stream (its
// base) in a cache so that scattered small accesses reach the base in whole pages. The slot
// table tLRU picks which cached page gives way.
//
// Without write-through the cache holds written pages (dirty) until the slot is needed, Flush
// or destruction; a dirty page goes out together with the cached dirty pages just before it,
// in one ascending pass. With write-through every write reaches the base at once.
#ifndef CORE_PAGED_STREAMS_H_
#define CORE_PAGED_STREAMS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "core/byte_streams.h"

namespace core::Objects2 {

// Slots of a page cache: per slot a use value, the page it holds (-1 for none) and flags.
class tLRU : public TObject {
 public:
  // Mode 0 counts uses; any other mode stamps the clock of the last use.
  tLRU(int32_t count, uint8_t mode);
  const char* ClassName() const override { return "tLRU"; }

  // Reallocates and resets the table (use 0, page -1, flags 0) and the clock; nothing when
  // frozen.
  void SetCount(int32_t count);
  int32_t Count() const { return count_; }
  void SetFrozen(bool frozen) { frozen_ = frozen; }

  // False with the slot that holds the page; otherwise true with the slot to load it into:
  // the one with the smallest use value, the first on ties.
  bool Wanted(int32_t page, int32_t& slot) const;
  // Records a use of the slot for the page; page -1 empties the slot.
  void AccessAccepted(int32_t slot, int32_t page);

  // -1 for a slot out of range; the setters ignore it.
  int32_t GetResID(int32_t slot) const;
  int32_t GetResFlag(int32_t slot) const;
  void SetResID(int32_t slot, int32_t page);
  void SetResFlag(int32_t slot, int32_t flags);
  int32_t GetUse(int32_t slot) const;

  int32_t Clock() const { return clock_; }
  void TEST_SetClock(int32_t clock) { clock_ = clock; }

 private:
  int32_t clock_ = 0;
  uint8_t mode_;
  bool frozen_ = false;
  int32_t count_ = 0;
  std::vector<int32_t> uses_;
  std::vector<int32_t> pages_;
  std::vector<int32_t> flags_;
};

// The place of a byte in a paged stream: its page, the offset in that page, and the bytes to
// move there (at most what the page holds from the offset).
struct tPagePos {
  int32_t page = 0;
  int32_t offset = 0;
  int32_t count = 0;
};

// A stream of fixed-size pages. Its size is (page count - 1) x page size + fill of the last
// page; an empty stream has one page with fill 0.
class tPGStream : public tStream {
 public:
  explicit tPGStream(int32_t page_size) : page_size_(page_size) {}
  const char* ClassName() const override { return "tPGStream"; }

  int32_t GetSize() override;
  // Reads exactly `count` bytes; a byte at or beyond the size raises "Страница отсутствует".
  int32_t Read(void* buffer, int32_t count) override;
  // Grows the stream as needed, then writes exactly `count` bytes.
  int32_t Write(const void* buffer, int32_t count) override;
  // The current position becomes the size.
  void Truncate() override;

  virtual int32_t ReadPage(const tPagePos& pos, void* buffer) = 0;
  virtual void WritePage(const tPagePos& pos, const void* buffer) = 0;
  // Makes the size `count` bytes larger.
  virtual void Expand(int32_t count);

  int32_t PageSize() const { return page_size_; }
  int32_t PageCount() const { return page_count_; }
  int32_t LastFill() const { return last_fill_; }

 protected:
  // The page count and last fill of a stream of `size` bytes.
  void SetGeometry(int32_t size);
  // The byte count of a page as it stands: the page size, or the fill for the last page.
  int32_t PageBytes(int32_t page) const;

  int32_t page_size_;
  int32_t page_count_ = 1;
  int32_t last_fill_ = 0;

 private:
  tPagePos PagePos(int32_t position, int32_t wanted);
};

// A page cache in front of a base stream.
class tVAStream : public tPGStream {
 public:
  // The cache must hold slot count x page size bytes. The geometry is taken from the base
  // stream's size; with `owns_base` the base is freed with this stream.
  tVAStream(tStream* base, int32_t slot_count, int32_t page_size, std::unique_ptr<tStream> cache,
            bool write_through = false, bool owns_base = false);
  // Flushes, swallowing errors: a caller that must know the pages reached the base calls
  // Flush() first.
  ~tVAStream() override;
  const char* ClassName() const override { return "tVAStream"; }

  int32_t Seek(int32_t offset, uint16_t origin) override;
  int32_t ReadPage(const tPagePos& pos, void* buffer) override;
  void WritePage(const tPagePos& pos, const void* buffer) override;
  // Writes every dirty page, then flushes the base.
  void Flush() override;
  // Cuts the base at the current position and forgets the pages beyond it.
  void Truncate() override;
  // For work done on the base directly: writes the dirty pages, then takes the position and
  // size from the base and empties the cache.
  void InvalidateCache();
  // A message this stream does not handle goes on to the base, which may change under the
  // cache: the written pages reach the base first, and the cache starts over afterwards.
  void DefaultHandler(TMessage& message) override;

  tStream* Base() const { return base_; }
  tLRU& Slots() const { return *lru_; }
  bool WriteThrough() const { return write_through_; }

 private:
  static constexpr int32_t kDirty = 1;

  // A slot for the page, the previous page written out when dirty; the page's bytes loaded
  // from the base as far as the base has them, the rest zero.
  int32_t LoadSlot(int32_t page, int32_t slot);
  void FlushSlot(int32_t slot);
  void FlushSlots();
  // Empties the cache and takes the position and the geometry from the base.
  void StartOver();
  int32_t SlotOffset(int32_t slot) const { return slot * page_size_; }

  std::unique_ptr<tStream> cache_;
  tStream* base_;
  std::unique_ptr<tLRU> lru_;
  int32_t position_ = 0;
  bool owns_base_;
  bool write_through_;
};

// Replaces the stream by a virtual stream over it with a memory cache of slot count x page
// size bytes; returns true.
bool BuildStream(tStream*& stream, int32_t slot_count, int32_t page_size, bool write_through,
                 bool owns_base);

}  // namespace core::Objects2

#endif  // CORE_PAGED_STREAMS_H_
