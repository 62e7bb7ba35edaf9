// The cache slots, the write-back page cache over a base stream, and wrapping and unwrapping a
// stream in place.
#include "core/stream_cache.h"

#include <algorithm>
#include <vector>

#include "core/format.h"
#include "core/log_hook.h"
#include "core/owned.h"

namespace core {

// Puts a page cache between a caller and a slow base stream. Pages live in slots of a fast stream,
// and tLRU records which page each slot holds, whether it is dirty and which slot to reuse. Reads
// and writes go through BringIn, which writes out the slot's old page before loading the new one;
// in write-through mode writes go to the base directly. Dirty pages reach the base on reuse,
// Flush, Reset or release. BuildStream and DevirtualizeStream swap the caller's pointer between
// the base and its wrapper.
VT_DEFINE_CLASS(tLRU, tSObject, 0)
VT_DEFINE_CLASS(tVAStream, tPGStream, 0)

// tLRU -------------------------------------------------------------------------------------

tLRU::tLRU(int32_t slots, uint8_t mode) : mode_(mode) {
  ReInit(slots);
}

void tLRU::ReInit(int32_t slots) {
  if (slots < 1 || slots > kMaxSlots)
    Raise(ELog(EError(Format("Недоступное количество ресурсов - %d", slots)), 1));
  if (static_cast<size_t>(slots) != slots_.size())
    slots_.assign(static_cast<size_t>(slots), Slot());
  for (Slot& s : slots_) s = Slot();
}

bool tLRU::Wanted(int32_t id, int32_t& slot) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].id == id) {
      slot = static_cast<int32_t>(i);
      return false;
    }
  }
  // Not cached: the slot with the lowest weight is proposed, the first one on a tie. Nothing is
  // changed here; the caller must empty the slot and then confirm with AccessAccepted.
  size_t best = 0;
  for (size_t i = 1; i < slots_.size(); ++i)
    if (slots_[i].weight < slots_[best].weight) best = i;
  slot = static_cast<int32_t>(best);
  return true;
}

void tLRU::AccessAccepted(int32_t slot, int32_t id) {
  Slot& s = slots_.at(static_cast<size_t>(slot));
  if (id != -1) {
    // When the counter wraps to 0 it restarts halfway and the weights are halved, which keeps
    // their order.
    if (++counter_ == 0) {
      counter_ = 0x8000;
      for (Slot& other : slots_) other.weight /= 2;
    }
    // In a nonzero mode the weight is the time of the last access; in mode 0 it is a count of
    // accesses.
    if (mode_ != 0)
      s.weight = counter_;
    else
      ++s.weight;
  }
  s.id = id;
}

// tVAStream --------------------------------------------------------------------------------

namespace {

// Called from the constructor's initialiser list, so a null base raises before the body calls
// anything on it.
uint16_t ElemSizeOfBase(tStream* base) {
  if (base == nullptr)
    Raise(ELog(EError("При создании \"виртуального\" потока некорректный \"медленный\" поток"), 1));
  return base->ElemSize();
}

// The program log may lie on the disk that refused the pages: a note it cannot take is given
// up, as the streams must be freed all the same (a temporary base deletes its file then).
void LogCloseFailure(const std::exception& e) {
  try {
    LogPrintLn(std::string("Страницы кэша потока не записаны при закрытии: ") + e.what());
  } catch (...) {
  }
}

}  // namespace

tVAStream::tVAStream(tStream* base, int32_t cache_pages, uint16_t page_size, tStream* fast)
    : tPGStream(ElemSizeOfBase(base), page_size) {
  if (fast == nullptr)
    Raise(ELog(EError("При создании \"виртуального\" потока некорректный \"быстрый\" поток"), 1));
  if (fast->ElemSize() != base->ElemSize()) RaiseException(stElemSizeError, 0);
  size_ = base->GetSize();
  SetGeometry();
  position_ = base->GetPos();
  // The streams become ours last, when nothing can fail any more.
  lru_ = new tLRU(cache_pages, 0);
  base_ = base;
  fast_ = fast;
}

void tVAStream::Release() {
  // Both Done and the destructor come here; the flag makes the second call do nothing.
  if (released_) return;
  released_ = true;
  // Flushing needs the base, the fast stream and the slot table together, so it comes before any
  // of them is freed.
  if (base_ != nullptr && fast_ != nullptr) {
    try {
      FlushSlots();
    } catch (const std::exception& e) {
      LogCloseFailure(e);
    }
  }
  // Freeing the streams may raise in their own Done; the rest is freed all the same.
  auto free_quietly = [](auto*& object) {
    try {
      DisposeObject(object);
    } catch (const std::exception& e) {
      LogCloseFailure(e);
    } catch (...) {
    }
    object = nullptr;
  };
  if ((mode_ & kVABaseNotOwned) == 0) free_quietly(base_);
  base_ = nullptr;
  free_quietly(fast_);
  free_quietly(lru_);
}

void tVAStream::Done() {
  Release();
  tPGStream::Done();
}

tVAStream::~tVAStream() {
  Release();
}

void tVAStream::RaiseException(int status, int code) {
  // The base gets the first chance to raise; our own raise follows only if there is no base or its
  // call returns.
  if (base_ != nullptr) base_->RaiseException(status, code);
  tPGStream::RaiseException(status, code);
}

// Forgets the cached pages without writing them, so a caller that wants to keep dirty data must
// flush first.
void tVAStream::EmptySlots() {
  for (int32_t slot = 0; slot < lru_->Count(); ++slot) {
    lru_->SetResID(slot, -1);
    lru_->SetResFlag(slot, 0);
  }
}

void tVAStream::FlushSlot(int32_t slot) {
  const int32_t page = lru_->GetResID(slot);
  if (page < 0 || (lru_->GetResFlag(slot) & tLRU::kDirty) == 0) return;
  // Cached dirty pages just before this one go out with it, in one ascending run.
  int32_t first = page;
  // With pages 4, 5 and 6 cached and dirty, flushing 6 walks back to 4 and writes all three in
  // order. A page that is missing or unchanged ends the run.
  while (first > 0) {
    int32_t before = 0;
    if (lru_->Wanted(first - 1, before) || (lru_->GetResFlag(before) & tLRU::kDirty) == 0) break;
    --first;
  }
  base_->Seek(first * page_size_);
  for (int32_t p = first; p <= page; ++p) {
    int32_t s = 0;
    // The page is known to be cached, so the call only looks up its slot.
    lru_->Wanted(p, s);
    // The last page goes out with last_fill_ elements, so the base does not grow to a full page. A
    // page past the end writes nothing but still loses its dirty bit.
    const int32_t count = p == page_count_ - 1 ? last_fill_ : p < page_count_ ? page_size_ : 0;
    if (count > 0) base_->MoveFrom(*fast_, p * page_size_, count, SlotStart(s));
    lru_->SetResFlag(s, static_cast<uint16_t>(lru_->GetResFlag(s) & ~tLRU::kDirty));
  }
}

void tVAStream::FlushSlots() {
  for (int32_t slot = 0; slot < lru_->Count(); ++slot) FlushSlot(slot);
}

int32_t tVAStream::BringIn(int32_t page) {
  int32_t slot = 0;
  if (lru_->Wanted(page, slot)) {
    FlushSlot(slot);
    // The slot is disowned before loading, so a read that raises cannot leave it claiming a page
    // it holds only in part.
    lru_->SetResID(slot, -1);
    lru_->SetResFlag(slot, 0);
    // Only what the base holds comes from it; the rest of the slot is zero, never an earlier
    // page's bytes.
    const int64_t from = int64_t{page} * page_size_;
    // With pages of 100 and a base of 250, page 2 starts at 200 and has 50 elements to read and 50
    // to zero. A page wholly past the base's end clamps to 0 and is all zeros.
    const auto have =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{base_->GetSize()} - from, 0, page_size_));
    if (have > 0) fast_->MoveFrom(*base_, SlotStart(slot), have, static_cast<int32_t>(from));
    if (have < page_size_) {
      std::vector<uint8_t> zeros(size_t(page_size_ - have) * elem_size_);
      fast_->Seek(SlotStart(slot) + have);
      fast_->Write(zeros.data(), static_cast<uint16_t>(page_size_ - have));
    }
  }
  lru_->AccessAccepted(slot, page);
  return slot;
}

void tVAStream::ReadPage(const tPageRec& page, void* buffer) {
  const int32_t slot = BringIn(page.Page);
  fast_->Seek(SlotStart(slot) + page.Offset);
  fast_->Read(buffer, page.Available);
}

void tVAStream::WritePage(const tPageRec& page, const void* buffer) {
  // The base is written first. A cached copy is then updated to match, but a missing page is not
  // brought in and nothing becomes dirty.
  if (WriteThrough()) {
    base_->Seek(page.Page * page_size_ + page.Offset);
    base_->Write(buffer, page.Available);
    int32_t slot = 0;
    if (!lru_->Wanted(page.Page, slot)) {
      fast_->Seek(SlotStart(slot) + page.Offset);
      fast_->Write(buffer, page.Available);
      lru_->AccessAccepted(slot, page.Page);
    }
    return;
  }
  const int32_t slot = BringIn(page.Page);
  fast_->Seek(SlotStart(slot) + page.Offset);
  fast_->Write(buffer, page.Available);
  // BringIn may have just cleared the flags, so the dirty bit is set after it; without the bit the
  // slot would be reused and the write lost.
  lru_->SetResFlag(slot, static_cast<uint16_t>(lru_->GetResFlag(slot) | tLRU::kDirty));
  lru_->AccessAccepted(slot, page.Page);
}

void tVAStream::Flush() {
  if (!WriteThrough()) FlushSlots();
  base_->Flush();
}

void tVAStream::Reset() {
  base_->Reset();
  // Flushing must precede EmptySlots, which would drop the changes, and the size is read
  // afterwards so that it includes what the flush added.
  if (!WriteThrough()) FlushSlots();
  EmptySlots();
  size_ = base_->GetSize();
  SetGeometry();
  tStream::Reset();
}

void tVAStream::Seek(int32_t position) {
  tStream::Seek(position);
  // In write-through mode the base's own position is kept in step with ours.
  if (WriteThrough()) base_->Seek(position_);
}

void tVAStream::Truncate() {
  base_->Seek(position_);
  base_->Truncate();
  tPGStream::Truncate();
  // Pages past the new end are dropped unwritten; page_count_ is tested only after
  // tPGStream::Truncate has run.
  for (int32_t slot = 0; slot < lru_->Count(); ++slot) {
    if (lru_->GetResID(slot) >= page_count_) {
      lru_->SetResID(slot, -1);
      lru_->SetResFlag(slot, 0);
    }
  }
  // The cached last page still holds the cut elements; a later write past the new end would
  // bring them back and flush them to the base. They read as zero, as the base's gap does.
  int32_t slot = 0;
  if (last_fill_ < page_size_ && !lru_->Wanted(page_count_ - 1, slot)) {
    std::vector<uint8_t> zeros(size_t(page_size_ - last_fill_) * elem_size_);
    fast_->Seek(SlotStart(slot) + last_fill_);
    fast_->Write(zeros.data(), static_cast<uint16_t>(page_size_ - last_fill_));
  }
}

void tVAStream::GetAddrParam(int32_t position, tAddrParam& rec, int32_t count) {
  // A range that touches the end of the stream is answered by the base itself, not from the cache.
  if (int64_t{position} + count >= size_) {
    base_->GetAddrParam(position, rec, count);
    return;
  }
  tPageRec page;
  if (!LookupPage(position, page)) RaiseException(stError, 0);
  const int32_t slot = BringIn(page.Page);
  fast_->GetAddrParam(SlotStart(slot) + page.Offset, rec, 0);
  // Neighbouring pages may lie in unrelated slots, so the address is good only up to the end of
  // this page.
  rec.Available = std::min(rec.Available, page.Available);
}

void tVAStream::VetlanNotify(int32_t position, int32_t count) {
  if (count <= 0 || position < 0) return;
  // The last page touched, inclusive: position 250 and count 100 with pages of 100 give 349 / 100,
  // so pages 2 and 3 are marked if cached. The sum is 64-bit so that it cannot overflow.
  const int32_t last = static_cast<int32_t>((int64_t{position} + count - 1) / page_size_);
  for (int32_t p = position / page_size_; p <= last; ++p) {
    int32_t slot = 0;
    if (!lru_->Wanted(p, slot))
      lru_->SetResFlag(slot, static_cast<uint16_t>(lru_->GetResFlag(slot) | tLRU::kDirty));
  }
}

void tVAStream::Lock(int32_t offset, int32_t count) {
  if (base_ == nullptr) RaiseException(stError, 0);
  base_->Lock(offset, count);
}

void tVAStream::Unlock(int32_t offset, int32_t count) {
  if (base_ == nullptr) RaiseException(stError, 0);
  base_->Unlock(offset, count);
}

void tVAStream::DispatchById(tMessage& message) {
  if (message.MessageId != kStreamMessageId) {
    tPGStream::DispatchById(message);
    return;
  }
  switch (message.Command) {
    case kCmdIsVirtual:
      message.Extra = reinterpret_cast<void*>(uintptr_t{1});
      ClearMessage(message);
      break;
    case kCmdDropCache:
      EmptySlots();
      ClearMessage(message);
      break;
    default:
      // Other commands go to the base first, and to the fast stream only if the base side left the
      // message unconsumed.
      if (base_ != nullptr) base_->Dispatch(message);
      if (message.MessageId != 0 && fast_ != nullptr) fast_->Dispatch(message);
      break;
  }
}

// Wrapping ---------------------------------------------------------------------------------

void BuildStream(tStream*& stream, int32_t cache_pages, uint16_t page_size) {
  // The holder frees the fast stream if a later step raises. A null stream gets element size 1
  // here, and the tVAStream constructor then raises for it.
  Owned<tRamStream> fast(new tRamStream(cache_pages, stream ? stream->ElemSize() : 1, page_size));
  const int64_t capacity = int64_t{cache_pages} * page_size;
  if (capacity > INT32_MAX) fast->RaiseException(stSizeLimit, 0);
  fast->Expand(static_cast<int32_t>(capacity));
  // The caller's pointer changes only once the constructor has succeeded; from then on the wrapper
  // owns the fast stream, so the holder must let go.
  stream = new tVAStream(stream, cache_pages, page_size, fast.get());
  fast.release();
}

bool IsVirtualStream(const tStream* stream) {
  return stream != nullptr && stream->InheritsFrom(tVAStream::StaticClass());
}

void DevirtualizeStream(tStream*& stream) {
  if (!IsVirtualStream(stream)) return;
  auto* wrapper = static_cast<tVAStream*>(stream);
  // Flushed here rather than left to Release, which only logs a failure: an error now reaches the
  // caller with the wrapper still in place.
  wrapper->FlushSlots();
  // Without this flag, disposing of the wrapper would also free the base that the caller is about
  // to get back.
  wrapper->SetStreamMode(wrapper->GetStreamMode() | kVABaseNotOwned);
  tStream* base = wrapper->Base();
  stream = base;
  tStream* doomed = wrapper;
  DisposeObject(doomed);
}

}  // namespace core
