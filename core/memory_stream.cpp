// Paged object streams: page lookup, reads and writes cut at page borders, growth and
// truncation of the page geometry, and the memory pages of tRamStream.
#include "core/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace core {

// Keeps a stream as fixed-size pages, counting positions and sizes in elements and turning them
// into bytes only where memory is touched. The base class cuts reads and writes at page borders
// and passes the pieces to ReadPage and WritePage, which the RAM stream implements as copies to
// and from its page table. After size_ changes, SetGeometry must run before the next LookupPage,
// and FillTable must back new RAM pages before they are used.
VT_DEFINE_CLASS(tPGStream, tStream, 0)
VT_DEFINE_CLASS(tRamStream, tPGStream, 0)

// tPGStream --------------------------------------------------------------------------------

tPGStream::tPGStream(uint16_t elem_size, uint16_t page_size)
    : tStream(elem_size), page_size_(page_size) {
  if (page_size == 0 || elem_size == 0) RaiseException(stInitError, 0);
}

// Positions at or past size_ fail, so an empty stream has no page to find. With 10-element pages
// and size_ 25, position 23 gives Page 2, Offset 3 and Available 5 - 3 = 2.
bool tPGStream::LookupPage(int32_t position, tPageRec& page) const {
  if (position < 0 || position >= size_) return false;
  page.Page = position / page_size_;
  page.Offset = static_cast<uint16_t>(position % page_size_);
  const int32_t data = page.Page == page_count_ - 1 ? last_fill_ : page_size_;
  page.Available = static_cast<uint16_t>(data - page.Offset);
  return true;
}

// With 10-element pages, size_ 25 gives 3 pages and a last fill of 5, 20 gives 2 full pages, and 0
// still gives one page, with a fill of 0.
void tPGStream::SetGeometry() {
  page_count_ = size_ / page_size_;
  last_fill_ = static_cast<uint16_t>(size_ % page_size_);
  if (last_fill_ == 0 && page_count_ >= 1)
    last_fill_ = page_size_;
  else
    ++page_count_;
}

void tPGStream::CheckExpand(int32_t count) {
  // Subtracting from the limit avoids the overflow that size_ + count could cause.
  if (0x7FFFFFFF - size_ < count) RaiseException(stSizeLimit, 0);
}

void tPGStream::Expand(int32_t count) {
  CheckExpand(count);
  size_ += count;
  SetGeometry();
}

// Running past the end raises stReadError only after the existing elements are copied and
// position_ has moved past them.
void tPGStream::Read(void* buffer, uint16_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t left = count;
  while (left > 0) {
    tPageRec page;
    if (!LookupPage(position_, page)) RaiseException(stReadError, 0);
    page.Available = static_cast<uint16_t>(std::min<int32_t>(page.Available, left));
    ReadPage(page, p);
    position_ += page.Available;
    p += size_t{page.Available} * elem_size_;
    left -= page.Available;
  }
}

void tPGStream::Write(const void* buffer, uint16_t count) {
  // Grows before copying, so the loop finds a page for each element; 64-bit arithmetic keeps the
  // sum from wrapping.
  if (int64_t grow = int64_t{position_} + count - size_; grow > 0) {
    if (grow > INT32_MAX) RaiseException(stSizeLimit, 0);
    Expand(static_cast<int32_t>(grow));
  }
  auto* p = static_cast<const uint8_t*>(buffer);
  int32_t left = count;
  while (left > 0) {
    tPageRec page;
    if (!LookupPage(position_, page)) RaiseException(stWriteError, 0);
    page.Available = static_cast<uint16_t>(std::min<int32_t>(page.Available, left));
    WritePage(page, p);
    position_ += page.Available;
    p += size_t{page.Available} * elem_size_;
    left -= page.Available;
  }
}

void tPGStream::Truncate() {
  size_ = std::clamp(position_, 0, size_);
  SetGeometry();
}

// tRamStream -------------------------------------------------------------------------------

tRamStream::tRamStream(int32_t pages, uint16_t elem_size, uint16_t page_size)
    : tPGStream(elem_size, page_size) {
  if (pages < 0 || pages > kMaxPages) RaiseException(stInitError, pages);
  try {
    // With room reserved, emplace_back cannot throw and leak the page just allocated.
    pages_.reserve(static_cast<size_t>(pages));
    for (int32_t i = 0; i < pages; ++i) pages_.emplace_back(new uint8_t[PageBytes()]());
  } catch (const std::bad_alloc&) {
    RaiseException(stInitError, 0);
  }
}

void tRamStream::FillTable(int status) {
  // A stream made with no pages still has its first page to fill: every page in use gets
  // memory, not only those added beyond the old table.
  if (page_count_ > kMaxPages) RaiseException(status, page_count_);
  try {
    if (pages_.size() < static_cast<size_t>(page_count_))
      pages_.resize(static_cast<size_t>(page_count_));
    for (int32_t i = 0; i < page_count_; ++i)
      if (!pages_[static_cast<size_t>(i)])
        pages_[static_cast<size_t>(i)].reset(new uint8_t[PageBytes()]());
  } catch (const std::bad_alloc&) {
    RaiseException(status, 0);
  }
}

void tRamStream::Expand(int32_t count) {
  CheckExpand(count);
  const int32_t old_size = size_;
  const int32_t old_count = page_count_;
  const uint16_t old_fill = last_fill_;
  size_ += count;
  SetGeometry();
  try {
    FillTable(stWriteError);
  } catch (...) {
    // Restores the old geometry, so a failed growth does not leave size_ covering pages without
    // memory.
    size_ = old_size;
    page_count_ = old_count;
    last_fill_ = old_fill;
    throw;
  }
}

void tRamStream::ReadPage(const tPageRec& page, void* buffer) {
  std::memcpy(buffer,
              pages_[static_cast<size_t>(page.Page)].get() + size_t{page.Offset} * elem_size_,
              size_t{page.Available} * elem_size_);
}

void tRamStream::WritePage(const tPageRec& page, const void* buffer) {
  std::memcpy(pages_[static_cast<size_t>(page.Page)].get() + size_t{page.Offset} * elem_size_,
              buffer, size_t{page.Available} * elem_size_);
}

// The page holding the cut stays: with 10-element pages, cutting at 12 keeps pages 0 and 1 and
// clears elements 12 to 19.
void tRamStream::Truncate() {
  tPGStream::Truncate();
  if (pages_.size() > static_cast<size_t>(page_count_)) {
    pages_.resize(static_cast<size_t>(page_count_));
    pages_.shrink_to_fit();
  }
  // Elements written again after a cut read as zero, as new ones do.
  if (last_fill_ < page_size_ && !pages_.empty() &&
      pages_.size() == static_cast<size_t>(page_count_))
    std::memset(pages_.back().get() + size_t{last_fill_} * elem_size_, 0,
                size_t(page_size_ - last_fill_) * elem_size_);
}

// Grows the stream to cover the range but leaves position_ alone. Available stops at the page
// border or the end of data, so it may be smaller than count and a longer range takes several
// calls.
void tRamStream::GetAddrParam(int32_t position, tAddrParam& rec, int32_t count) {
  rec = tAddrParam();
  if (position < 0 || count < 0) return;
  if (int64_t grow = int64_t{position} + count - size_; grow > 0) {
    if (grow > INT32_MAX) RaiseException(stSizeLimit, 0);
    Expand(static_cast<int32_t>(grow));
  }
  tPageRec page;
  if (!LookupPage(position, page)) return;
  rec.Offset = static_cast<uint16_t>(size_t{page.Offset} * elem_size_);
  rec.Available = page.Available;
  rec.Address = pages_[static_cast<size_t>(page.Page)].get() + size_t{page.Offset} * elem_size_;
}

}  // namespace core
