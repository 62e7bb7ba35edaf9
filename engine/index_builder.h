// Rebuilding the key indexes of a table's constant part: every keyed element's values are
// collected from the data file in record order, sorted with their record numbers (in memory,
// or through temporary files by external merge), checked for order and for duplicates of
// unique keys, and written into the element's index area of the associator. In check mode
// the same walk compares an existing index with the one it would write. Also the disk-space
// estimate a pack makes before it starts.
#ifndef ENGINE_INDEX_BUILDER_H_
#define ENGINE_INDEX_BUILDER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bit_set.h"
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
  // compared with the stored one and a difference raises EZNCException (10).
  tIndexWriter(tTableIndex& index, bool check, int64_t count);
  ~tIndexWriter();
  void WriteItem(const uint8_t* item);
  // `n` items one after another.
  void WriteItems(const uint8_t* items, int64_t n);
  // Pads the segment array, writes the three control values and, when assembled in memory,
  // the whole area.
  void FlushIndex();
  bool InMemory() const { return in_memory_; }

 private:
  tTableIndex& index_;
  bool check_;
  int64_t count_;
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
  // Appends the element values of one record (its number in its first 3 bytes).
  void WriteItem(const uint8_t* record);
  // Record numbers that repeat a unique key go into `duplicates`; without it they fail with
  // -25. In check mode they are neither: the constant part may hold them deleted.
  void BuildKeysPartition(tBitsWriter* duplicates);
  void BuildKeyPartition(Entry& entry, tBitsWriter* duplicates);
  std::vector<Entry>& Entries() { return entries_; }
  tTab& Table() { return table_; }

  // For tests: every array in a temporary file, sorted in runs of at most `run_bytes`.
  void TEST_ForceFiles(int64_t run_bytes) { force_run_bytes_ = run_bytes; }

 private:
  tTab& table_;
  bool check_;
  std::vector<Entry> entries_;
  std::vector<uint8_t> item_;
  int64_t force_run_bytes_ = 0;
};

// The associator bytes of the indexes of `records` records and the work bytes of sorting.
void amAssoSize(tTab& table, uint32_t records, int64_t& index_bytes, int64_t& key_bytes);
// -30 when the table's directory or the work directory lacks the space a rebuild of
// `records` records needs.
tZnResult CheckUpdateSpace(uint32_t records, tTab& table);

}  // namespace engine

#endif  // ENGINE_INDEX_BUILDER_H_
