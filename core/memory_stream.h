// Paged object streams: tPGStream cuts reads and writes at page borders and leaves the pages
// to its kinds; tRamStream keeps its pages in memory. Sizes, offsets and page sizes count
// elements.
#ifndef CORE_MEMORY_STREAM_H_
#define CORE_MEMORY_STREAM_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "core/object_stream.h"

namespace core {

// Where a position lies: its page, the offset in the page and the elements from there to the
// end of the page's data.
struct tPageRec {
  int32_t Page = 0;
  uint16_t Offset = 0;
  uint16_t Available = 0;
};

// Size = page size × (page count − 1) + fill of the last page; an empty stream has one page
// with fill 0.
class tPGStream : public tStream {
  VT_CLASS(tPGStream)
 public:
  tPGStream(uint16_t elem_size, uint16_t page_size);

  void Read(void* buffer, uint16_t count) override;
  // Expands the stream first when the elements pass its end.
  void Write(const void* buffer, uint16_t count) override;
  void Truncate() override;

  virtual void ReadPage(const tPageRec& page, void* buffer) = 0;
  virtual void WritePage(const tPageRec& page, const void* buffer) = 0;
  // Makes the stream `count` elements longer; status -8 past 2 GB.
  virtual void Expand(int32_t count);

  uint16_t PageSize() const { return page_size_; }
  int32_t PageCount() const { return page_count_; }
  uint16_t LastFill() const { return last_fill_; }

 protected:
  // False when the position is at or beyond the end.
  bool LookupPage(int32_t position, tPageRec& page) const;
  // The page count and fill of the current size.
  void SetGeometry();
  // Status -8 unless `count` more elements fit below 2 GB.
  void CheckExpand(int32_t count);

  uint16_t page_size_ = 0;
  int32_t page_count_ = 1;
  uint16_t last_fill_ = 0;
};

class tRamStream : public tPGStream {
  VT_CLASS(tRamStream)
 public:
  // The most pages a stream has: the page table was a line buffer (core/line_buffers.h) of
  // 4-byte page addresses, whose block stays below 65535 bytes (at most 65520 with its 16-byte
  // rounding). In memory the table is an ordinary vector.
  static constexpr int32_t kMaxPages = (65520 - 7) / 4;

  // Allocates `pages` pages up front (status -2 when it cannot); the stream starts empty.
  tRamStream(int32_t pages, uint16_t page_size) : tRamStream(pages, 1, page_size) {}
  tRamStream(int32_t pages, uint16_t elem_size, uint16_t page_size);

  void ReadPage(const tPageRec& page, void* buffer) override;
  void WritePage(const tPageRec& page, const void* buffer) override;
  // New pages are zero; status -4 when the table or a page cannot be had.
  void Expand(int32_t count) override;
  // Frees the pages beyond the new end.
  void Truncate() override;
  // Expands the stream to hold position + count elements, then gives the address of the
  // element at `position` and the elements left in its page.
  void GetAddrParam(int32_t position, tAddrParam& rec, int32_t count) override;

  int32_t AllocatedPages() const { return static_cast<int32_t>(pages_.size()); }

 private:
  // Every page up to the page count has memory.
  void FillTable(int status);
  size_t PageBytes() const { return size_t{page_size_} * elem_size_; }

  std::vector<std::unique_ptr<uint8_t[]>> pages_;
};

}  // namespace core

#endif  // CORE_MEMORY_STREAM_H_
