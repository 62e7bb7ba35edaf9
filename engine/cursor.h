// Cursors over sequences of items (record numbers, keys, rows): position on a key or on the
// start (LabelSeek), begin (StartScan) and step (GetNext); the current item is null at the
// end. The general cursors here run over value arrays, over bit sets and over the union of
// two cursors.
#ifndef ENGINE_CURSOR_H_
#define ENGINE_CURSOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sort_search.h"
#include "engine/virtual_array.h"

namespace engine {

// Seek modes.
enum : int { kSeekEqual = 2, kSeekFrom = 4 };

class tADS {
 public:
  tADS() = default;
  virtual ~tADS() = default;
  tADS(const tADS&) = delete;
  tADS& operator=(const tADS&) = delete;

  // Positions on `label` (a key, or null for the start); answers whether anything follows.
  virtual bool LabelSeek(const void* label);
  virtual void StartScan() {}
  // Steps to the next item; answers it, null at the end.
  virtual const uint8_t* GetNext() = 0;

  const uint8_t* Current() const { return current_; }
  void SetCompare(const tCmpMethod& comparison) { compare_ = comparison; }
  const tCmpMethod& Compare() const { return compare_; }
  void SetMode(int mode) { mode_ = mode; }
  int Mode() const { return mode_; }
  int State() const { return state_; }

 protected:
  const uint8_t* current_ = nullptr;
  tCmpMethod compare_;
  int state_ = 0;  // of the last seek: 0 found, 1 between, 2 before the first, 3 after/empty
  int mode_ = kSeekEqual;
};

class tVArrayDS : public tADS {
 public:
  // Over `array`, owned when `owns`; the array's comparison is the cursor's.
  tVArrayDS(tVArray* array, bool owns);
  ~tVArrayDS() override;

  // With the position flag, the label is an int64 byte position and the range runs from it
  // to the end.
  void SetLabelIsPosition(bool on) { label_is_position_ = on; }
  bool LabelSeek(const void* label) override;
  void StartScan() override;
  const uint8_t* GetNext() override;
  int64_t RangeStart() const { return start_; }  // bytes
  int64_t RangeEnd() const { return end_; }

 protected:
  tVArray* array_;
  bool owns_;
  bool label_is_position_ = false;
  int64_t start_ = 0, end_ = 0;  // bytes
  std::vector<uint8_t> last_key_;
};

// The record numbers whose bits are set in a bit-set array (items of one byte); the current
// item is the 32-bit record number.
class tBitsToNumDS : public tVArrayDS {
 public:
  using tVArrayDS::tVArrayDS;
  // A record number (uint32_t): mode 2 delivers it alone when its bit is set, mode 4 every
  // set number from it on; null switches to mode 4 over the whole set.
  bool LabelSeek(const void* label) override;
  void StartScan() override;
  const uint8_t* GetNext() override;
  uint32_t Number() const { return number_; }

 private:
  const uint8_t* byte_ = nullptr;
  int64_t byte_index_ = -1;
  int bit_ = 8;
  uint32_t number_ = 0;
  bool single_ = false;
  uint32_t single_number_ = 0;
};

// Two cursors scanned together: the smaller current item comes first; equal items both
// come, the one that delivered last first.
class tUnionDS : public tADS {
 public:
  tUnionDS(std::unique_ptr<tVArrayDS> a, std::unique_ptr<tVArrayDS> b);
  bool LabelSeek(const void* label) override;
  void StartScan() override;
  const uint8_t* GetNext() override;

 private:
  std::unique_ptr<tVArrayDS> ds_[2];
  const uint8_t* cur_[2] = {nullptr, nullptr};
  int last_ = 0;
  bool started_ = false;
};

}  // namespace engine

#endif  // ENGINE_CURSOR_H_
