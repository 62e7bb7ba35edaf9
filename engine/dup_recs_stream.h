// The uniqueness check of batch additions and modifications: per unique key, the batch's new
// values (sorted once) merged with a sorted stream of the values the untouched records hold.
// The stream's items are the duplicates found, in key order, key by key.
#ifndef ENGINE_DUP_RECS_STREAM_H_
#define ENGINE_DUP_RECS_STREAM_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor.h"
#include "engine/table.h"
#include "engine/virtual_array.h"

namespace engine {

class tDupRecsStream : public tADS {
 public:
  // `with_numbers`: each item holds the key value and the record's 3-byte number after it
  // (additions); without, the value alone (modifications).
  tDupRecsStream(tTab& table, bool with_numbers) : table_(table), with_numbers_(with_numbers) {}

  // A value array for unique key `element`, sized for `count` items (0: growing). Answers the
  // array for the caller to fill through a write scan.
  tVArray& AddKey(int element, int64_t count);
  size_t Keys() const { return keys_.size(); }
  int Element(size_t k) const { return keys_[k]->element; }
  tVArray& Array(size_t k) { return *keys_[k]->array; }
  // Drops key `k` (its value did not change).
  void DropKey(size_t k) { keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(k)); }
  // The untouched records' values of key `k`, ascending by the key's comparator; none: the
  // batch's values are only compared among themselves.
  void Attach(size_t k, std::unique_ptr<tADS> others) { keys_[k]->others = std::move(others); }
  // The number of items written into key `k`'s array.
  void SetWritten(size_t k, int64_t n) { keys_[k]->written = n; }

  // Sorts every array and finds the first duplicate (the later item of two equal ones, or an
  // item equal to an untouched record's value).
  void StartScan() override;
  // The next duplicate; null when there is none.
  const uint8_t* GetNext() override;
  // Of the current duplicate: its record number (additions only).
  uint32_t Number() const;

 private:
  struct tKey {
    int element = 0;
    uint32_t length = 0;  // of the value
    tCmpMethod compare;   // the key's comparator
    std::unique_ptr<tVArray> array;
    std::unique_ptr<tADS> others;
    int64_t written = 0;
    tCmpMethod item_compare;  // value, then record number
  };
  static int ItemCompare(intptr_t data, const void* a, const void* b);
  const uint8_t* Step();

  tTab& table_;
  bool with_numbers_;
  std::vector<std::unique_ptr<tKey>> keys_;
  size_t at_ = 0;  // the key being merged
  bool key_started_ = false;
  std::vector<uint8_t> previous_;
  bool has_previous_ = false;
  const uint8_t* other_ = nullptr;
};

}  // namespace engine

#endif  // ENGINE_DUP_RECS_STREAM_H_
