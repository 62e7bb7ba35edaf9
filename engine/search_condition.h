// Search conditions: one condition on one element of a table (a code, the element and one or
// two values, or a mask), checked and prepared into a test of values plus the value range a
// search can first narrow an index to; and the two cursors searches use over the change log:
// the changed records that belong to a bit set, and chosen fields of changed records.
#ifndef ENGINE_SEARCH_CONDITION_H_
#define ENGINE_SEARCH_CONDITION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor.h"
#include "engine/table.h"
#include "engine/text_mask.h"
#include "engine/virtual_array.h"

namespace engine {

// Condition codes.
enum : int {
  kCondAll = 0,
  kCondBetween = 1,
  kCondEqual = 2,
  kCondGreat = 3,
  kCondNotLess = 4,
  kCondInRange = 5,
  kCondLess = 6,
  kCondNotGreat = 7,
  kCondNotBetween = 8,
  kCondNotEqual = 9,
  kCondNotGreat2 = 10,
  kCondNotInRange = 11,
  kCondNotLess2 = 12,
  kCondMask = 13,
  kCondMaskNoCase = 14,
  kCondUser = 15,
};

class tSearchData {
 public:
  // Checks and prepares the condition on element `element` (0 the record number, 1.. the
  // table's elements, -2 the record address). `first` is the low value; text values are
  // zero-terminated. Code 13 and 14 take the mask in `first`; code 15 takes a test routine
  // (int (*)(intptr_t, const void*)) in `first` and its data in `second`. Failures raise
  // EZNCException: 49 bad code, 50 missing value or bad mask, 20 bad element, 38 a mask on
  // a field that is not text.
  void SetCondition(const tTab& table, int element, const void* second, const void* first,
                    int code);
  void Clear();

  // The range [low, high] narrowed on an index and the code that describes it (a mask with a
  // prefix becomes code 5).
  const uint8_t* Low() const { return low.empty() ? nullptr : low.data(); }
  const uint8_t* High() const { return high.empty() ? nullptr : high.data(); }

  bool empty_range = false;
  std::vector<uint8_t> low;
  std::vector<uint8_t> high;
  tTestMethod second_test;  // after the index range, for masks
  std::unique_ptr<tMaskTest> mask;
  tTestMethod test;
  const tElemDetail* field = nullptr;
  tCmpMethod compare;
  int code = 0;
  int given_code = 0;
};

// The test routines; `data` is the tSearchData.
int amCmpBetween(intptr_t data, const void* value);
int amCmpNot_Between(intptr_t data, const void* value);
int amCmpEqual(intptr_t data, const void* value);
int amCmpNot_Equal(intptr_t data, const void* value);
int amCmpGreat(intptr_t data, const void* value);
int amCmpNot_Great(intptr_t data, const void* value);
int amCmpLess(intptr_t data, const void* value);
int amCmpNot_Less(intptr_t data, const void* value);
int amCmpIn_Range(intptr_t data, const void* value);
int amCmpNot_In_Range(intptr_t data, const void* value);

// The 6-byte entries of a changed-records list whose record number has its bit set in
// `bits`; unless `keep`, each delivered bit is cleared and `count` lowered by one. The list
// and the bits must outlive the cursor.
class tMdfFilter : public tADS {
 public:
  tMdfFilter(tVArray& changed, tVile& bits, uint32_t* count, bool keep)
      : changed_(changed), bits_(bits), count_(count), keep_(keep) {}
  void StartScan() override;
  const uint8_t* GetNext() override;

 private:
  tVArray& changed_;
  tVile& bits_;
  uint32_t* count_;
  bool keep_;
};

// Reads the current image of a record from the second log part (position 1-based) into
// `record` (the table's record length), deciphered.
void ReadLogImage(tTab& table, uint32_t position, uint8_t* record);
// The value of element `element` (0 the record number) of a record in memory.
inline const uint8_t* ElementValue(const tTab& table, int element, const uint8_t* record) {
  return record + table.Detail(element).offset;
}

// Chosen fields of the changed records an inner cursor of 6-byte entries delivers: per field,
// 4 bytes for field -1 (the log record number in 24 bits, then the byte 1 of a change-log
// reference) or the field's value.
class tRecDiffDS : public tADS {
 public:
  // `inner` is owned.
  tRecDiffDS(tTab& table, std::unique_ptr<tADS> inner, std::vector<int> fields);
  bool LabelSeek(const void* label) override { return inner_->LabelSeek(label); }
  void StartScan() override;
  const uint8_t* GetNext() override;
  uint32_t ItemLength() const { return item_length_; }

 private:
  tTab& table_;
  std::unique_ptr<tADS> inner_;
  std::vector<int> fields_;
  std::vector<uint8_t> item_;
  std::vector<uint8_t> record_;
  uint32_t item_length_ = 0;
};

}  // namespace engine

#endif  // ENGINE_SEARCH_CONDITION_H_
