// The paged cache over a slow object stream: BuildStream wraps a stream, in place, into a
// tVAStream whose pages are kept in a memory stream and written back to the base when they
// are evicted, flushed or the wrapper goes; DevirtualizeStream unwraps it. tLRU keeps the
// slots of the cache and picks the one to reuse.
//
// Dirty pages exist only without write-through. Flush writes them and raises on failure;
// freeing the wrapper writes them too but only logs a failure, so a caller that must know
// flushes first.
#ifndef CORE_STREAM_CACHE_H_
#define CORE_STREAM_CACHE_H_

#include <cstdint>
#include <vector>

#include "core/memory_stream.h"
#include "core/object_stream.h"

namespace core {

class tLRU : public tSObject {
  VT_CLASS(tLRU)
 public:
  static constexpr int32_t kMaxSlots = 8190;
  static constexpr uint16_t kDirty = 1;

  // Mode non-zero: weight by the time of the last access; zero: by the number of accesses.
  tLRU(int32_t slots, uint8_t mode);

  // Empties every slot; a count outside 1..8190 raises the logged EError
  // "Недоступное количество ресурсов - %d".
  void ReInit(int32_t slots);
  // Found: false and its slot. Not found: true and the slot to reuse, the one with the smallest
  // weight (the first of equal ones).
  bool Wanted(int32_t id, int32_t& slot) const;
  // An access of `id` through the slot; id -1 only empties the slot.
  void AccessAccepted(int32_t slot, int32_t id);

  int32_t GetResID(int32_t slot) const { return slots_.at(static_cast<size_t>(slot)).id; }
  void SetResID(int32_t slot, int32_t id) { slots_.at(static_cast<size_t>(slot)).id = id; }
  uint16_t GetResFlag(int32_t slot) const { return slots_.at(static_cast<size_t>(slot)).flags; }
  void SetResFlag(int32_t slot, uint16_t flags) {
    slots_.at(static_cast<size_t>(slot)).flags = flags;
  }
  uint16_t GetWeight(int32_t slot) const { return slots_.at(static_cast<size_t>(slot)).weight; }
  int32_t Count() const { return static_cast<int32_t>(slots_.size()); }
  uint16_t Counter() const { return counter_; }
  void TEST_SetCounter(uint16_t counter) { counter_ = counter; }

 private:
  struct Slot {
    int32_t id = -1;
    uint16_t flags = 0;
    uint16_t weight = 0;
  };

  uint16_t counter_ = 0;
  uint8_t mode_ = 0;
  std::vector<Slot> slots_;
};

// Mode bits of a tVAStream (its stream mode word).
inline constexpr uint16_t kVAWriteThrough = 1;
inline constexpr uint16_t kVABaseNotOwned = 8;
// Messages the wrapper answers itself: id 0x7FFF, command 14 (is it a cache: Extra := 1) and
// 15 (forget every cached page without writing it).
inline constexpr uint16_t kStreamMessageId = 0x7FFF;
inline constexpr uint8_t kCmdIsVirtual = 14;
inline constexpr uint8_t kCmdDropCache = 15;

class tVAStream : public tPGStream {
  VT_CLASS(tVAStream)
 public:
  // A cache of `cache_pages` slots of the fast stream (slot k at elements k × page size) over
  // `base`, positioned where the base is. Takes both streams only once it is made; a nil one
  // raises a logged EError.
  tVAStream(tStream* base, int32_t cache_pages, uint16_t page_size, tStream* fast);
  // Writes back the dirty pages (a failure is logged, not raised), frees the base unless mode
  // bit 8 is set, and the fast stream. A caller that must know the pages reached the base
  // calls Flush() first.
  void Done() override;
  // As Done: callers must Flush() first to see a failure.
  ~tVAStream() override;

  tStream* Base() const { return base_; }
  tStream* Fast() const { return fast_; }
  tLRU& Slots() const { return *lru_; }

  void ReadPage(const tPageRec& page, void* buffer) override;
  void WritePage(const tPageRec& page, const void* buffer) override;
  // Writes back every dirty page (unless write-through), then flushes the base.
  void Flush() override;
  void Reset() override;
  void Seek(int32_t position) override;
  void Truncate() override;
  void GetAddrParam(int32_t position, tAddrParam& rec, int32_t count) override;
  void VetlanNotify(int32_t position, int32_t count) override;
  void Lock(int32_t offset, int32_t count) override;
  void Unlock(int32_t offset, int32_t count) override;
  [[noreturn]] void RaiseException(int status, int code) override;
  void DispatchById(tMessage& message) override;

  // Writes back every occupied dirty slot; raises on failure.
  void FlushSlots();

 private:
  bool WriteThrough() const { return (mode_ & kVAWriteThrough) != 0; }
  int32_t SlotStart(int32_t slot) const { return slot * page_size_; }
  // The slot holding page n, loading it from the base when needed.
  int32_t BringIn(int32_t page);
  void FlushSlot(int32_t slot);
  // Forgets every cached page.
  void EmptySlots();
  void Release();

  tStream* base_ = nullptr;
  tStream* fast_ = nullptr;
  tLRU* lru_ = nullptr;
  bool released_ = false;
};

// Wraps the stream in a cache of `cache_pages` pages of `page_size` elements. On failure the
// variable keeps the base stream and nothing else is left over.
void BuildStream(tStream*& stream, int32_t cache_pages, uint16_t page_size);
bool IsVirtualStream(const tStream* stream);
// Puts the base of a wrapper into the variable, writing back every dirty page first (raising
// on failure, with the variable unchanged) and freeing the wrapper; any other stream is left.
void DevirtualizeStream(tStream*& stream);

}  // namespace core

#endif  // CORE_STREAM_CACHE_H_
