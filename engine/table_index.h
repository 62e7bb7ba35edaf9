// The key indexes of a table's constant part as the engine reads them: `tTableIndex`, where
// one key's index lies in the associator and the arrays over it, the flat reader of its key
// and record-number arrays, and the index cursor `tIndexDS` with its two-level search.
//
// Index area of a key (offsets from its start A; K = key length, N = records of the constant
// part, G = max(1, isqrt(N)) entries per segment, S = max(1, (G + N - 1) div G) segments;
// every byte passes the associator cipher with the key's cipher byte):
//   offset          size   content
//   0               S*K    segment array: the first key of each segment
//   S*K             N*K    key array: all keys, ascending (then by record number)
//   K*(S+N)         N*3    record numbers (24-bit LE) in the order of the key array
//   K*(S+N)+3N      12     CRCs (UpDateCRC from 0, no inversion) of the three arrays,
//                          over their deciphered bytes, 32-bit LE each
#ifndef ENGINE_TABLE_INDEX_H_
#define ENGINE_TABLE_INDEX_H_

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/cursor.h"
#include "engine/db_file.h"
#include "engine/sort_search.h"
#include "engine/table_layout.h"
#include "engine/virtual_array.h"

namespace engine {

class tTab;
class tIndexRefImage;

// Seek mode of the index cursor: the entries before the first one not below the key.
inline constexpr int kSeekBelow = 7;

struct tIndexGeometry {
  uint32_t records = 0;   // N
  uint32_t segment = 1;   // G
  uint32_t segments = 1;  // S
};
tIndexGeometry IndexGeometry(uint32_t records);
// K * S + (K + 3) * N + 12.
int64_t IndexAreaSize(uint32_t key_length, uint32_t records);

// Blocks of an index's arrays kept in the process, deciphered, so that repeated lookups read
// the associator once; the least recently used go first. A block stays alive for whoever
// still holds it after it leaves.
class tIdxBlockCache {
 public:
  using tBlock = std::shared_ptr<const std::vector<uint8_t>>;
  static constexpr uint32_t kBlockBytes = 4096;
  // Per index, and for all the indexes of a thread (each engine context has its own): a
  // cache past the second limit gives up its own blocks, or keeps no more.
  static constexpr size_t kLimitBytes = size_t{32} << 20;
  static constexpr size_t kThreadLimitBytes = size_t{64} << 20;

  tIdxBlockCache() = default;
  ~tIdxBlockCache() { Clear(); }
  tIdxBlockCache(const tIdxBlockCache&) = delete;
  tIdxBlockCache& operator=(const tIdxBlockCache&) = delete;

  tBlock Find(uint64_t key);
  void Insert(uint64_t key, tBlock block);
  void Clear();

 private:
  void DropOldest();

  using tOrder = std::list<std::pair<uint64_t, tBlock>>;
  tOrder order_;  // most recently used first
  std::unordered_map<uint64_t, tOrder::iterator> where_;
  size_t bytes_ = 0;
};

// Reads runs of fixed-size items of one array of an index area, deciphered.
class tIdxFlatReader {
 public:
  // `count` items of `item_size` bytes at `start` of `file`.
  tIdxFlatReader(tDBFile* file, int64_t start, uint32_t item_size, int64_t count,
                 uint8_t asso_byte);
  // Runs that fit one block of `cache` (`items` items, aligned) come from it; `array` tells
  // the arrays apart there.
  void SetCache(tIdxBlockCache* cache, uint32_t array, uint32_t items) {
    cache_ = cache;
    array_ = array;
    cache_items_ = items < 1 ? 1 : items;
  }
  bool Cached() const { return cache_ != nullptr; }
  void SetBufItems(uint32_t items) { buf_items_ = items < 1 ? 1 : items; }
  uint32_t BufItems() const { return buf_items_; }
  // Items [first, first + n) (n at most BufItems); raises EDBFileStream on a failed read and
  // EZNCException (10) for a run outside the array.
  const uint8_t* Read(int64_t first, uint32_t n);
  int64_t Count() const { return count_; }
  uint32_t ItemSize() const { return item_size_; }

 private:
  tDBFile* file_;
  int64_t start_;
  uint32_t item_size_;
  int64_t count_;
  uint8_t asso_byte_;
  uint32_t buf_items_ = 4096;
  std::vector<uint8_t> buffer_;
  int64_t first_ = -1;  // the run in the buffer
  uint32_t n_ = 0;
  tIdxBlockCache* cache_ = nullptr;
  uint32_t array_ = 0;
  uint32_t cache_items_ = 1;
  tIdxBlockCache::tBlock held_;  // the cached block last served
  int64_t held_first_ = -1;
  int64_t held_count_ = 0;
};

class tTableIndex {
 public:
  // Registers with the table at its element number; the table frees it.
  tTableIndex(tTab& table, int element);
  ~tTableIndex();
  tTableIndex(const tTableIndex&) = delete;
  tTableIndex& operator=(const tTableIndex&) = delete;

  // Takes the area at `offset` sized for the table's present record count; advances it.
  void AssignIndexDef(int64_t& offset);
  void SetArea(const tKeyHead& head) {
    DropKept();
    start_ = head.offset;
    size_ = head.size;
  }
  tKeyHead Area() const { return {static_cast<uint32_t>(start_), static_cast<uint32_t>(size_)}; }

  int Element() const { return element_; }
  uint32_t GetKeyItemSize() const { return key_length_; }
  uint32_t GetIndexItemSize() const { return key_length_ + 3; }
  int64_t GetRefSize() const { return int64_t{Geometry().segments} * key_length_; }
  tIndexGeometry Geometry() const;
  uint8_t AssoByte() const { return asso_byte_; }
  const tCmpMethod& KeyCompare() const { return key_compare_; }
  const tCmpMethod& IndexCompare() const { return index_compare_; }
  tTab& Table() const { return table_; }

  // Offsets of the parts within the area.
  int64_t KeyPartOffset() const { return GetRefSize(); }
  int64_t NumPartOffset() const;
  int64_t CrcOffset() const;

  // Value arrays over the three parts: over the associator, or over `memory` with the area
  // starting at `base`.
  std::unique_ptr<tVArray> GetRefArray(std::shared_ptr<tVAStream> memory = nullptr,
                                       int64_t base = 0);
  std::unique_ptr<tVArray> GetKeyArray(std::shared_ptr<tVAStream> memory = nullptr,
                                       int64_t base = 0);
  std::unique_ptr<tVArray> GetInxArray(std::shared_ptr<tVAStream> memory = nullptr,
                                       int64_t base = 0);
  // Recomputes the three CRCs and compares them with the stored ones: EZNCException (10).
  void CheckCRC();
  std::unique_ptr<tIdxFlatReader> GetKeyReader();
  std::unique_ptr<tIdxFlatReader> GetNumReader();
  // The segment array in the shared page cache, its pool locked until the last use is freed;
  // null while no cache holds it (the cursor then reads it through a value array). Cached
  // only when the table's constant part is not cached whole already.
  const uint8_t* GetRefAddr();
  void FreeRefAddr();
  // The segment array last found in order: the same bytes need no second check.
  std::vector<uint8_t>& OrderedSegments() { return ordered_segments_; }
  // What this process keeps of the index: blocks of its arrays and its segment array in
  // order. Both are dropped when the constant part is no longer the one they were read
  // from (its files opened again, its records, checksum or index area changed).
  tIdxBlockCache& Blocks();
  std::shared_ptr<const std::vector<uint8_t>>& KeptSegments() { return kept_segments_; }

 private:
  std::unique_ptr<tVArray> PartArray(std::shared_ptr<tVAStream> memory, int64_t base,
                                     int64_t offset, int64_t count, uint32_t item_size);
  tDBFile* Assoc() const;

  tTab& table_;
  int element_;
  uint32_t key_length_;
  tCmpMethod key_compare_;
  tCmpMethod index_compare_;
  uint8_t asso_byte_;
  int64_t start_ = 0;
  int64_t size_ = 0;
  int32_t ref_uses_ = 0;
  std::unique_ptr<tIndexRefImage> ref_image_;
  const uint8_t* ref_addr_ = nullptr;  // while ref_uses_ > 0
  bool ref_tried_ = false;             // one attempt to cache it per index
  std::vector<uint8_t> ordered_segments_;
  struct tConstStamp {
    const void* assoc = nullptr;
    uint32_t records = 0, crc = 0, folded = 0;
    int64_t start = 0, size = 0;
    bool operator==(const tConstStamp&) const = default;
  };
  tConstStamp Stamp() const;
  void DropKept();
  tConstStamp kept_stamp_;
  tIdxBlockCache blocks_;
  std::shared_ptr<const std::vector<uint8_t>> kept_segments_;
};

// Marks, one bit per entry of a block, the entries that pass; answers how many passed.
struct tIdxFilter {
  uint32_t (*routine)(void* data, const uint8_t* items, uint32_t count, uint32_t item_size,
                      uint8_t* bits) = nullptr;
  void* data = nullptr;
  explicit operator bool() const { return routine != nullptr; }
};

// A cursor over one index: the entries of a key range in key order, forward or backward.
// The current item is the key (when asked), then the 3-byte record number, then the 4-byte
// record number (each when asked).
class tIndexDS : public tADS {
 public:
  enum : uint32_t { kPartKey = 1, kPartNum3 = 2, kPartNum4 = 4 };
  explicit tIndexDS(uint32_t parts = kPartKey | kPartNum3) : parts_(parts) {}

  void SetTIndex(tTableIndex* index);
  void SetReverse(bool reverse) { reverse_ = reverse; }
  // primary: on the key part of each block; secondary: on the record numbers of the
  // entries the primary passed.
  void SetFilters(tIdxFilter primary, tIdxFilter secondary) {
    filter1_ = primary;
    filter2_ = secondary;
  }
  // No key: the whole index. Else by the mode: 2 the equal entries, 4 from the first not
  // below the key, 7 before it. Failures raise.
  bool LabelSeek(const void* key) override;
  // Entries low .. high - 1; answers whether one is available.
  bool PLabelSeek(int64_t low, int64_t high);
  void StartScan() override {}
  const uint8_t* GetNext() override;
  // Two-level search: 0 found, 1 not, or a negative result. Low(): the first entry not below
  // the key; High(): after the last equal one (with want_high; else Low() + 1 when found).
  int FindValue(const void* key, bool want_low, bool want_high);
  int64_t Low() const { return low_; }
  int64_t High() const { return high_; }
  uint32_t ItemSize() const { return item_size_; }

 private:
  const uint8_t* KeyAt(int64_t n);
  bool LoadBlock();
  void LoadSegments();

  tTableIndex* index_ = nullptr;
  uint32_t parts_;
  uint32_t key_length_ = 0;
  uint32_t item_size_ = 0;
  bool reverse_ = false;
  tIdxFilter filter1_, filter2_;
  std::unique_ptr<tIdxFlatReader> keys_, nums_;
  std::shared_ptr<const std::vector<uint8_t>> segments_;  // the segment array, in order
  bool segments_loaded_ = false;
  std::vector<uint8_t> item_;
  int64_t low_ = 0, high_ = 0;  // the range to deliver
  int64_t next_ = 0;            // the next entry to deliver (forward) or after it (back)
  int64_t block_first_ = 0;     // entries of the loaded block
  uint32_t block_n_ = 0;
  const uint8_t* block_keys_ = nullptr;
  std::vector<uint8_t> block_nums_;
  std::vector<uint8_t> pass_;  // one bit per entry of the block
  uint32_t block_at_ = 0;      // the next entry of the block to look at
};

}  // namespace engine

#endif  // ENGINE_TABLE_INDEX_H_
