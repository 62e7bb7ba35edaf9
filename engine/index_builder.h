// Rebuilding the key indexes of a table's constant part: every keyed element's values are
// collected from the data file in record order, sorted with their record numbers (in memory,
// or through temporary files by external merge), checked for order and for duplicates of
// unique keys, and written into the element's index area of the associator. In check mode
// the same walk compares an existing index with the one it would write. Also the disk-space
// estimate a pack makes before it starts.
#ifndef ENGINE_INDEX_BUILDER_H_
#define ENGINE_INDEX_BUILDER_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/bit_set.h"
#include "engine/packed_numbers.h"
#include "engine/result_codes.h"
#include "engine/table_index.h"
#include "engine/virtual_array.h"

namespace engine {

class tTab;
struct tElemDetail;

// Builds the index of `element` (1 to the element count) or, with 0 or less, of every keyed
// element, from the table's constant part (its associator and data file open for writing).
// Record numbers of unique-key duplicates go into `duplicates` (a bit set over the record
// numbers, made here) when one is given; without one a duplicate fails with -25. Failures
// are kept in the error information.
tZnResult BuildTableIndexes(tTab& table, int element, tVile* duplicates);

// What a data repack decides from, gathered while every index is built: per field of at most
// 384 bytes (keyed or not), the bytes the present template saves in it and the bytes its
// longest run of equal values would save, with that value.
struct tRepackStats {
  struct Field {
    int element = 0;
    uint32_t slot = 0;           // the field's slot in the data file (0: the record number)
    uint32_t template_hits = 0;  // records holding the present template's value
    uint32_t largest_saved = 0;
    std::vector<uint8_t> largest_value;
  };
  std::vector<Field> fields;
};
// BuildTableIndexes of every index, gathering `stats` too.
tZnResult BuildTableIndexes(tTab& table, tVile* duplicates, tRepackStats& stats);
class tIndexBuilder;
// BuildTableIndexes of every index from the values `collected` took while the constant
// part was written (Prepare, then WriteItem of each record in order), with `stats` when
// given.
tZnResult BuildCollectedIndexes(tIndexBuilder& collected, tVile* duplicates,
                                tRepackStats* stats);

// Writes one index area item by item (key, then 3-byte record number, in index order).
class tIndexWriter {
 public:
  // `count` items will come. In check mode nothing is written: the finished area is
  // compared with the stored one and a difference raises EZNCException (10). A large area
  // is flushed once written unless `flush` is false (the caller flushes the associator).
  tIndexWriter(tTableIndex& index, bool check, int64_t count, bool flush = true);
  ~tIndexWriter();
  void WriteItem(const uint8_t* item);
  // `n` items one after another.
  void WriteItems(const uint8_t* items, int64_t n);
  // Pads the segment array, writes the three control values and, when assembled in memory,
  // the whole area.
  void FlushIndex();
  bool InMemory() const { return in_memory_; }

 private:
  // The columns gathered in the chunk buffers to the associator, their CRCs carried on.
  void WriteChunk();

  tTableIndex& index_;
  bool check_;
  int64_t count_;
  bool flush_;
  bool in_memory_ = false;
  std::shared_ptr<tVAStream> memory_;
  std::unique_ptr<tVArray> refs_, keys_, nums_;
  int64_t written_ = 0;
  uint32_t segment_ = 1;
  uint32_t to_segment_ = 1;  // items until the next segment starts
  // An area of `records_` items in memory is written column by column in place.
  uint8_t* area_ = nullptr;
  int64_t records_ = 0;
  uint8_t *refs_at_ = nullptr, *keys_at_ = nullptr, *nums_at_ = nullptr;
  // Streamed: the segment array kept whole, the two columns through buffers of `chunk_`
  // items each, of which `flushed_` went out.
  std::unique_ptr<tVAStream> stored_;
  std::vector<uint8_t> refs_buf_, chunk_buf_;
  int64_t chunk_ = 0;
  int64_t flushed_ = 0;
  uint32_t key_crc_ = 0, num_crc_ = 0;
};

// What the source of a pack's load tells of each record it hands over: its number in the
// old table and whether it is that table's constant-part record unchanged. Those records
// stand in each old index in key order already, and the pack keeps their order when it
// renumbers, so their items are taken from there, checked against what was written,
// instead of being kept and sorted again.
class tIndexOrigin {
 public:
  // Of use only when every index of `old` is built.
  explicit tIndexOrigin(tTab& old);
  void Next(uint32_t old_number, bool unchanged) {
    // Told of every record a pack loads: kept beside the loader's loop.
    ++told_;
    last_unchanged_ = false;
    if (!usable_) return;
    // The pack hands the records over in their old order; anything else is not its road.
    if (old_number <= last_old_ || ranked_) {
      usable_ = false;
      return;
    }
    last_old_ = old_number;
    if (old_number > records_) return;
    tWord& w = words_[old_number / 64];
    const uint64_t bit = uint64_t{1} << (old_number % 64);
    w.live |= bit;
    if (unchanged) w.unchanged |= bit;
    last_unchanged_ = unchanged;
  }
  // Whether record `number` of the load is the one last told and unchanged; a number out of
  // step makes the origin of no further use.
  bool Kept(uint32_t number) {
    if (!usable_) return false;
    if (number != told_) usable_ = false;
    return usable_ && last_unchanged_;
  }
  // Counts the records told, for NewNumber; no record may be told after.
  void Rank();
  // The number in the load of the old record `old_number` when it was kept unchanged, else 0;
  // `ones` counts the bits set in a word.
  template <class Ones>
  uint32_t NewNumber(uint32_t old_number, Ones ones) const {
    if (old_number == 0 || old_number > records_) return 0;
    const tWord& w = words_[old_number / 64];
    const uint32_t b = old_number % 64;
    if (!((w.unchanged >> b) & 1)) return 0;
    return w.rank + ones(w.live & ((uint64_t{1} << b) - 1)) + 1;
  }
  // Bits set, without relying on a population-count instruction.
  static uint32_t Ones(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
  }
  bool Usable() const { return usable_; }
  tTab& Old() const { return old_; }
  // Of one item (key, record number), summed over the items in any order.
  static uint64_t ItemHash(const uint8_t* key, uint32_t length, uint32_t number) {
    const uint64_t h = ((uint64_t{number} << 32) | length) * 0x9E3779B97F4A7C15ull;
    // A key of up to 16 bytes in two words whose bytes together are all of the key's (the
    // length is part of the hash): one fold.
    uint64_t a = 0, b = 0;
    if (length >= 8 && length <= 16) {
      std::memcpy(&a, key, 8);
      std::memcpy(&b, key + length - 8, 8);
    } else if (length >= 4 && length < 8) {
      uint32_t x, y;
      std::memcpy(&x, key, 4);
      std::memcpy(&y, key + length - 4, 4);
      a = x;
      b = y;
    } else if (length > 0 && length < 4) {
      a = uint64_t{key[0]} | uint64_t{key[length / 2]} << 8 | uint64_t{key[length - 1]} << 16;
    } else if (length > 16) {
      return LongItemHash(key, length, h);
    }
    return Fold(a ^ h ^ 0x8EBC6AF09C88C6E3ull, b ^ 0x589965CC75374CC3ull);
  }
  // Keys of more than 16 bytes, 16 bytes at a time as two words, the last ones overlapping
  // those before.
  static uint64_t LongItemHash(const uint8_t* key, uint32_t length, uint64_t h) {
    uint32_t i = 0;
    do {
      uint64_t a = 0, b = 0;
      if (length - i >= 16) {
        std::memcpy(&a, key + i, 8);
        std::memcpy(&b, key + i + 8, 8);
        i += 16;
      } else {
        std::memcpy(&a, key + length - 16, 8);
        std::memcpy(&b, key + length - 8, 8);
        i = length;
      }
      h = Fold(a ^ h ^ 0x8EBC6AF09C88C6E3ull, b ^ 0x589965CC75374CC3ull);
    } while (i < length);
    return h;
  }
  // The 128-bit product of two words, its halves folded together.
  static uint64_t Fold(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
  }

 private:
  tTab& old_;
  bool usable_ = false;
  uint32_t records_ = 0;  // of the old constant part
  uint32_t told_ = 0;     // records told so far: the number in the load of the last
  uint32_t last_old_ = 0;
  bool last_unchanged_ = false;
  bool ranked_ = false;
  // Per 64 old numbers, side by side for one look-up: a bit per record told, one per record
  // kept unchanged, and the records told before.
  struct tWord {
    uint64_t live = 0, unchanged = 0;
    uint32_t rank = 0;
  };
  std::vector<tWord> words_;
};

class tIndexBuilder {
 public:
  struct Entry {
    int element = 0;
    const tElemDetail* detail = nullptr;
    std::unique_ptr<tVArray> items;  // key + 3-byte record number
    uint32_t offset = 0;             // of the element in the record
    bool in_file = false;
    bool keyed = true;                   // false: gathered for the template statistics only
    uint32_t template_hits = 0;          // items equal to the template's value
    uint32_t largest_saved = 0;          // bytes of the longest run of equal values
    std::vector<uint8_t> largest_value;  // the value of that run
    uint64_t kept_hash = 0;              // of the items left to the origin
  };
  // Takes an index's items in index order, a block at a time: their order and duplicate
  // checks, the statistics and the index writer.
  class tItemSink {
   public:
    static constexpr int64_t kBlockItems = 4096;  // checked, then written while in the cache
    virtual ~tItemSink() = default;
    void Put(const uint8_t* items, int64_t n) {
      busy_ = true;
      Take(items, n);
      busy_ = false;
    }
    // Items whose strict index order was checked already; `same[i]` tells whether item i has
    // the same key bytes as the item before it (the first: as the last item put before).
    void PutOrdered(const uint8_t* items, int64_t n, const uint8_t* same) {
      busy_ = true;
      TakeOrdered(items, n, same);
      busy_ = false;
    }
    // Whether a failure came from taking items (not from where they came from).
    bool Busy() const { return busy_; }
    // After the last item: the index's control values.
    virtual void Finish() = 0;

   protected:
    virtual void Take(const uint8_t* items, int64_t n) = 0;
    virtual void TakeOrdered(const uint8_t* items, int64_t n, const uint8_t*) { Take(items, n); }

   private:
    bool busy_ = false;
  };

  explicit tIndexBuilder(tTab& table, bool check = false) : table_(table), check_(check) {}

  // Takes `element` (0: every keyed element; with the template option also every field of
  // at most 384 bytes).
  void Prepare(int element, bool with_template);
  // The same for a constant part of about `records` records still to be written.
  void Prepare(int element, bool with_template, uint32_t records);
  // Reads the constant part: -12 for a record out of place, ValidRecord's answer for an
  // invalid one.
  tZnResult IndexesPrepare();
  // Appends the element values of one record (its number in its first 3 bytes). A record
  // the origin calls kept is only noted: it must stay where it is until HashKept.
  void WriteItem(const uint8_t* record) {
    // Called for every record a pack loads: the kept ones are only noted, without a call.
    if (origin_ != nullptr && origin_->Kept(ReadRecNum(record))) {
      unhashed_.push_back(record);
      ++kept_;
      return;
    }
    PutItems(record);
  }
  // The records noted since the last call hashed for the origin's checks, an index at a
  // time over the whole lot.
  void HashKept();
  // The records to come that `origin` calls kept unchanged are only counted: their items come
  // from the old indexes, or from the data file when those fail the checks.
  void SetOrigin(tIndexOrigin* origin) { origin_ = origin; }
  // Record numbers that repeat a unique key go into `duplicates`; without it they fail with
  // -25. In check mode they are neither: the constant part may hold them deleted.
  void BuildKeysPartition(tBitsWriter* duplicates);
  void BuildKeyPartition(Entry& entry, tBitsWriter* duplicates);
  std::vector<Entry>& Entries() { return entries_; }
  tTab& Table() { return table_; }

  // Neither the areas nor the head that declares them are flushed: the caller flushes the
  // associator before anything relies on them (a load, before its log is cut).
  void LeaveFlushToCaller() { flush_areas_ = false; }

  // For tests: every array in a temporary file, sorted in runs of at most `run_bytes`.
  void TEST_ForceFiles(int64_t run_bytes) { force_run_bytes_ = run_bytes; }

 private:
  tZnResult ReadRecords(Entry* only, bool progress);
  void PutItem(Entry& e, const uint8_t* record);
  // The items of `record` in every index.
  void PutItems(const uint8_t* record);
  // The sink of the index of `entry` for `count` items. With `deferred` the duplicates of a
  // unique key are held there instead of reported.
  std::unique_ptr<tItemSink> MakeSink(Entry& entry, int64_t count, tBitsWriter* duplicates,
                                      std::vector<uint32_t>* deferred);
  // The index of `e` written from the old index's items merged with those kept here: false,
  // with nothing changed but the order of the items kept here and the bytes of the area
  // (written again by the sort), when the old index fails a check.
  bool MergeOld(Entry& e, tBitsWriter* duplicates);
  void RereadItems(Entry& e);

  tTab& table_;
  bool check_;
  bool flush_areas_ = true;
  tIndexOrigin* origin_ = nullptr;
  int64_t kept_ = 0;  // records whose items were left to the origin
  std::vector<const uint8_t*> unhashed_;  // kept records not yet hashed
  std::vector<Entry> entries_;
  std::vector<uint8_t> item_;
  int64_t force_run_bytes_ = 0;
};

// For tests: the indexes this thread has built from an old index's order.
int64_t TEST_IndexesFromOldOrder();

// The associator bytes of the indexes of `records` records and the work bytes of sorting.
void amAssoSize(tTab& table, uint32_t records, int64_t& index_bytes, int64_t& key_bytes);
// -30 when the table's directory or the work directory lacks the space a rebuild of
// `records` records needs.
tZnResult CheckUpdateSpace(uint32_t records, tTab& table);

}  // namespace engine

#endif  // ENGINE_INDEX_BUILDER_H_
