// The slot table, the paged stream's page cutting and the virtual stream's cache.
#include "core/paged_streams.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

namespace core::Objects2 {

// --- tLRU ----------------------------------------------------------------------------------

tLRU::tLRU(int32_t count, uint8_t mode) : mode_(mode) {
  SetCount(count);
}

// The table forgets its pages without writing them anywhere, so an owner with dirty pages has to
// flush before calling this. A negative count gives an empty table.
void tLRU::SetCount(int32_t count) {
  if (frozen_) return;
  count_ = std::max(count, 0);
  uses_.assign(static_cast<size_t>(count_), 0);
  pages_.assign(static_cast<size_t>(count_), -1);
  flags_.assign(static_cast<size_t>(count_), 0);
  clock_ = 0;
}

// One pass looks for the page and tracks the smallest use value on the way. With counted uses an
// emptied slot (use 0) goes first: uses 3, 0, 2 give slot 1. An empty table answers true with slot
// -1. Nothing is recorded here; the caller follows with AccessAccepted.
bool tLRU::Wanted(int32_t page, int32_t& slot) const {
  slot = -1;
  for (int32_t i = 0; i < count_; ++i) {
    if (pages_[i] == page) {
      slot = i;
      return false;
    }
    if (slot < 0 || uses_[i] < uses_[slot]) slot = i;
  }
  return true;
}

void tLRU::AccessAccepted(int32_t slot, int32_t page) {
  if (slot < 0 || slot >= count_) return;
  if (page == -1) {
    uses_[slot] = 0;
  } else {
    // Before the clock can overflow, every use is halved, which keeps their order except that
    // neighbours such as 5 and 4 become equal. Mode 0 restarts the clock at the sum of the halves,
    // capped so that the increment below still fits; the other modes restart at the largest halved
    // stamp, so new stamps are not below old ones.
    if (clock_ == INT32_MAX) {
      int64_t sum = 0;
      int32_t max = 0;
      for (int32_t& use : uses_) {
        use /= 2;
        sum += use;
        max = std::max(max, use);
      }
      clock_ = mode_ == 0 ? static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX - 1)) : max;
    }
    // The count belongs to the slot, not the page. A slot that changes pages must be emptied
    // first, as LoadSlot does, or the new page inherits the old one's count.
    if (mode_ == 0)
      ++uses_[slot];
    else
      uses_[slot] = clock_;
    ++clock_;
  }
  pages_[slot] = page;
}

int32_t tLRU::GetResID(int32_t slot) const {
  return slot >= 0 && slot < count_ ? pages_[slot] : -1;
}
int32_t tLRU::GetResFlag(int32_t slot) const {
  return slot >= 0 && slot < count_ ? flags_[slot] : -1;
}
int32_t tLRU::GetUse(int32_t slot) const {
  return slot >= 0 && slot < count_ ? uses_[slot] : -1;
}
void tLRU::SetResID(int32_t slot, int32_t page) {
  if (slot >= 0 && slot < count_) pages_[slot] = page;
}
void tLRU::SetResFlag(int32_t slot, int32_t flags) {
  if (slot >= 0 && slot < count_) flags_[slot] = flags;
}

// --- tPGStream -----------------------------------------------------------------------------

void tPGStream::SetGeometry(int32_t size) {
  // With 512-byte pages, size 1000 gives 2 pages with fill 488, and size 1024 gives 2 pages with
  // fill 512 rather than a third, empty page.
  if (page_size_ <= 0 || size <= 0) {
    page_count_ = 1;
    last_fill_ = 0;
    return;
  }
  page_count_ = size / page_size_;
  last_fill_ = size % page_size_;
  if (last_fill_ == 0 && page_count_ > 0)
    last_fill_ = page_size_;
  else
    ++page_count_;
}

int32_t tPGStream::GetSize() {
  return (page_count_ - 1) * page_size_ + last_fill_;
}

int32_t tPGStream::PageBytes(int32_t page) const {
  return page == page_count_ - 1 ? last_fill_ : page_size_;
}

tPagePos tPGStream::PagePos(int32_t position, int32_t wanted) {
  if (position < 0 || position >= GetSize())
    IOError(StreamErrorClass::kStream, "Страница отсутствует");
  tPagePos pos;
  pos.page = position / page_size_;
  pos.offset = position % page_size_;
  // With 512-byte pages and size 1000, 100 bytes wanted at 500 give 12 on page 0; the caller's
  // next turn, at 512, gets the other 88 from page 1. The range check above keeps the count at 1
  // or more, so the loops in Read and Write advance.
  pos.count = std::min(PageBytes(pos.page) - pos.offset, wanted);
  return pos;
}

void tPGStream::Expand(int32_t count) {
  const int64_t size = int64_t{GetSize()} + std::max(count, 0);
  if (size > INT32_MAX) IOError(StreamErrorClass::kStream, "Превышен предельный размер потока");
  SetGeometry(static_cast<int32_t>(size));
}

int32_t tPGStream::Read(void* buffer, int32_t count) {
  auto* out = static_cast<char*>(buffer);
  // The range is checked piece by piece, so a read that crosses the end has already filled part of
  // the buffer and moved the position when it raises.
  for (int32_t done = 0; done < count;) {
    int32_t position = GetPosition();
    tPagePos pos = PagePos(position, count - done);
    ReadPage(pos, out + done);
    done += pos.count;
    SetPosition(position + pos.count);
  }
  return std::max(count, 0);
}

int32_t tPGStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int32_t start = GetPosition();
  const int64_t end = int64_t{start} + count;
  if (start < 0 || end > INT32_MAX)
    IOError(StreamErrorClass::kStream, "Превышен предельный размер потока");
  // The size must grow before the loop, since PagePos refuses positions at or beyond it. A start
  // past the old end takes the gap into the size too.
  if (end > GetSize()) Expand(static_cast<int32_t>(end - GetSize()));
  const auto* in = static_cast<const char*>(buffer);
  for (int32_t done = 0; done < count;) {
    int32_t position = GetPosition();
    tPagePos pos = PagePos(position, count - done);
    WritePage(pos, in + done);
    done += pos.count;
    SetPosition(position + pos.count);
  }
  return count;
}

void tPGStream::Truncate() {
  SetGeometry(GetPosition());
}

// --- tVAStream -----------------------------------------------------------------------------

tVAStream::tVAStream(tStream* base, int32_t slot_count, int32_t page_size,
                     std::unique_ptr<tStream> cache, bool write_through, bool owns_base)
    : tPGStream(page_size),
      cache_(std::move(cache)),
      base_(base),
      lru_(std::make_unique<tLRU>(std::max(slot_count, 1), 0)),
      owns_base_(owns_base),
      write_through_(write_through) {
  assert(base_ != nullptr && cache_ != nullptr);
  SetGeometry(base_->GetSize());
}

tVAStream::~tVAStream() {
  try {
    // This runs while the cache, the slot table and the base still exist; an owned base may be
    // freed only afterwards.
    Flush();
  } catch (...) {
    // Destruction never raises; whoever needs the error calls Flush first.
  }
  if (owns_base_) {
    try {
      FreeObject(base_);
    } catch (...) {
    }
  }
}

int32_t tVAStream::Seek(int32_t offset, uint16_t origin) {
  switch (origin) {
    case soFromBeginning:
      position_ = offset;
      break;
    case soFromCurrent:
      position_ += offset;
      break;
    case soFromEnd:
      // The paged size: the base is short of the dirty pages still in the cache.
      position_ = GetSize() + offset;
      break;
    default:
      break;
  }
  // The position is not clamped: Read and Write check it when they use it.
  if (write_through_) base_->Seek(position_, soFromBeginning);
  return position_;
}

int32_t tVAStream::LoadSlot(int32_t page, int32_t slot) {
  FlushSlot(slot);
  lru_->SetResFlag(slot, 0);
  // Emptied before its bytes are replaced: if loading raises, the slot claims no page. The caller
  // records the new page once loading has succeeded.
  lru_->AccessAccepted(slot, -1);
  const int64_t start = int64_t{page} * page_size_;
  const int32_t base_size = base_->GetSize();
  int32_t got = 0;
  if (start < base_size) {
    // The base may be shorter than the paged size. With 512-byte pages, base size 700 and paged
    // size 1000, page 1 loads 188 bytes and the other 324 become zero.
    const int32_t want = std::min(PageBytes(page), base_size - static_cast<int32_t>(start));
    std::vector<char> bytes(static_cast<size_t>(want));
    base_->Seek(static_cast<int32_t>(start), soFromBeginning);
    base_->ReadBuffer(bytes.data(), want);
    cache_->Seek(SlotOffset(slot), soFromBeginning);
    cache_->WriteBuffer(bytes.data(), want);
    got = want;
  }
  // The slot still holds the page it had before; those bytes must never reach this page.
  if (got < page_size_) {
    // Zeros run to the end of the page, not just to its fill, because Expand can later bring that
    // tail inside the size without reloading the slot.
    std::vector<char> zeros(static_cast<size_t>(page_size_ - got), 0);
    cache_->Seek(SlotOffset(slot) + got, soFromBeginning);
    cache_->WriteBuffer(zeros.data(), page_size_ - got);
  }
  return slot;
}

int32_t tVAStream::ReadPage(const tPagePos& pos, void* buffer) {
  int32_t slot = -1;
  if (lru_->Wanted(pos.page, slot)) LoadSlot(pos.page, slot);
  lru_->AccessAccepted(slot, pos.page);
  cache_->Seek(SlotOffset(slot) + pos.offset, soFromBeginning);
  cache_->ReadBuffer(buffer, pos.count);
  return pos.count;
}

void tVAStream::WritePage(const tPagePos& pos, const void* buffer) {
  int32_t slot = -1;
  if (write_through_) {
    base_->Seek(pos.page * page_size_ + pos.offset, soFromBeginning);
    // The base is written first, so a raise here leaves the cached copy untouched.
    base_->WriteBuffer(buffer, pos.count);
    // An uncached page is not taken into a slot: the slot would claim bytes it never loaded.
    if (lru_->Wanted(pos.page, slot)) return;
  } else {
    // Even a partial write needs the whole page loaded, since FlushSlot later writes the page out
    // from its first byte.
    if (lru_->Wanted(pos.page, slot)) LoadSlot(pos.page, slot);
    lru_->SetResFlag(slot, lru_->GetResFlag(slot) | kDirty);
  }
  cache_->Seek(SlotOffset(slot) + pos.offset, soFromBeginning);
  cache_->WriteBuffer(buffer, pos.count);
  lru_->AccessAccepted(slot, pos.page);
}

void tVAStream::FlushSlot(int32_t slot) {
  const int32_t last = lru_->GetResID(slot);
  if (last < 0 || (lru_->GetResFlag(slot) & kDirty) == 0) return;
  int32_t first = last;
  // If page 7 is to go out and pages 6 and 5 are cached and dirty but 4 is not, the run is 5 to 7.
  // Stopping at page 0 also keeps Wanted from being asked for page -1, which would match an
  // emptied slot.
  for (int32_t before = 0; first > 0;) {
    if (lru_->Wanted(first - 1, before) || (lru_->GetResFlag(before) & kDirty) == 0) break;
    --first;
  }
  base_->Seek(first * page_size_, soFromBeginning);
  std::vector<char> bytes(static_cast<size_t>(page_size_));
  for (int32_t page = first; page <= last; ++page) {
    int32_t s = -1;
    lru_->Wanted(page, s);
    // The last page goes out only up to its fill, so the base is not padded to a whole page.
    const int32_t n = std::min(PageBytes(page), page_size_);
    cache_->Seek(SlotOffset(s), soFromBeginning);
    cache_->ReadBuffer(bytes.data(), n);
    base_->WriteBuffer(bytes.data(), n);
    // Cleared page by page after each write, so pages not yet written stay dirty if the base
    // raises.
    lru_->SetResFlag(s, lru_->GetResFlag(s) & ~kDirty);
  }
}

void tVAStream::FlushSlots() {
  if (!write_through_)
    for (int32_t slot = 0; slot < lru_->Count(); ++slot) FlushSlot(slot);
}

void tVAStream::Flush() {
  FlushSlots();
  base_->Flush();
}

void tVAStream::Truncate() {
  base_->Seek(position_, soFromBeginning);
  base_->Truncate();
  SetGeometry(position_);
  for (int32_t slot = 0; slot < lru_->Count(); ++slot) {
    // Pages past the new end lose their dirty flag unwritten; flushing them would extend the base
    // again. With 512-byte pages and a cut at 600, pages 2 and up go, and page 1 stays with fill
    // 88.
    if (lru_->GetResID(slot) >= page_count_) {
      lru_->SetResFlag(slot, 0);
      lru_->AccessAccepted(slot, -1);
    }
  }
  // The cached last page still holds the cut bytes; a later write past the new end would
  // bring them back and flush them to the base. They read as zero, as the base's gap does.
  int32_t slot = -1;
  if (last_fill_ < page_size_ && !lru_->Wanted(page_count_ - 1, slot)) {
    std::vector<char> zeros(static_cast<size_t>(page_size_ - last_fill_), 0);
    cache_->Seek(SlotOffset(slot) + last_fill_, soFromBeginning);
    cache_->WriteBuffer(zeros.data(), page_size_ - last_fill_);
  }
}

// Dirty pages are discarded here, so callers write them out first.
void tVAStream::StartOver() {
  position_ = base_->GetPosition();
  for (int32_t slot = 0; slot < lru_->Count(); ++slot) {
    lru_->SetResFlag(slot, 0);
    lru_->AccessAccepted(slot, -1);
  }
  SetGeometry(base_->GetSize());
}

void tVAStream::InvalidateCache() {
  Flush();
  StartOver();
}

void tVAStream::DefaultHandler(TMessage& message) {
  FlushSlots();
  base_->Dispatch(message);
  StartOver();
}

bool BuildStream(tStream*& stream, int32_t slot_count, int32_t page_size, bool write_through,
                 bool owns_base) {
  // Repeats the constructor's minimum because the cache is sized from it: a count of 0 would
  // otherwise give one slot and no cache bytes.
  slot_count = std::max(slot_count, 1);
  auto cache = std::make_unique<tMemoryStream>();
  cache->SetSize(slot_count * page_size);
  // The old pointer becomes the base. Without owns_base the caller must keep that stream alive
  // longer than the new one, whose destructor still flushes into it.
  stream = new tVAStream(stream, slot_count, page_size, std::move(cache), write_through, owns_base);
  return true;
}

}  // namespace core::Objects2
