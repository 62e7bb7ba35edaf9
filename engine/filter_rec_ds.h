// The filtering record stream: chosen parts (value, record number, record handle, presence
// byte) of chosen fields of the rows of a one-table result, in the order of the fields' key
// indexes where asked. Rows of the constant part come through the indexes, rows the change
// log changed or added from their current images; sparse results are read directly through
// the result reader instead. Sorted parts are value arrays, so large streams spill to
// temporary files.
#ifndef ENGINE_FILTER_REC_DS_H_
#define ENGINE_FILTER_REC_DS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor.h"
#include "engine/log_snapshot.h"
#include "engine/result_set.h"
#include "engine/table_index.h"

namespace engine {

// Field-item flags: the low four bits give the order (0 none; 1 ascending, 2 descending with
// the log rows sorted in; 3 ascending, 4 descending through the index only, the log rows
// first in log order), then the parts wanted and the index stream's bit filtering.
enum : uint32_t {
  kFrOrderMask = 0x0F,
  kFrAscending = 1,
  kFrDescending = 2,
  kFrIndexAscending = 3,
  kFrIndexDescending = 4,
  kFrValue = 0x10,
  kFrNumber = 0x20,
  kFrHandle = 0x40,
  kFrPresence = 0x80,
  kFrNoBitFilter = 0x200,
};

struct tFilterField {
  int element = 0;
  uint32_t flags = 0;
  // Where the current row's parts are copied for the caller (each optional).
  uint8_t* value = nullptr;
  uint32_t* number = nullptr;
  uint32_t* handle = nullptr;
  uint8_t* presence = nullptr;
  bool ended = false;
  uint32_t part_length = 0;
  uint32_t part_offset = 0;  // in the composite item
};

class tFieldStream;

class tFilterRecDS : public tADS {
 public:
  // Over the rows of `result` (a bit set of one table, not owned).
  tFilterRecDS(tReqResult& result, std::vector<tFilterField> fields);
  ~tFilterRecDS() override;

  // Prepares on first use; positions every stream at `key` (the fields' values one after
  // another; ascending streams from the first value not below it, descending from the
  // first not above it) or at the start. Answers whether a stream found its key.
  bool LabelSeek(const void* key) override;
  void StartScan() override;
  const uint8_t* GetNext() override;
  // Prepares and hands out one stream per field item, each delivering that item's parts;
  // the stream is left without any. They filter through this stream: it must outlive them.
  std::vector<std::unique_ptr<tADS>> SeparateDS();

  std::vector<tFilterField>& Fields() { return fields_; }
  uint32_t ItemLength() const { return item_length_; }
  // After preparing: whether the rows are read through the result reader.
  bool ReadsDirectly() const { return (mode_ & kDirect) != 0; }

  // The index streams' secondary filter: keeps the delivered record numbers (3 bytes each)
  // whose row bit is set and whose index entry the log did not outdate.
  static uint32_t RecBitsFilter(void* data, const uint8_t* items, uint32_t count,
                                uint32_t item_size, uint8_t* bits);
  // For tests: 1 forces direct reading, 2 reading through the indexes where they exist.
  static void TEST_ForceRoute(int route);

 private:
  enum : uint32_t { kDirect = 0x01, kSplit = 0x02 };
  void Prepare();
  void PrepareDirect();
  void PrepareIndexed();
  bool RowBit(uint32_t number);

  tReqResult& result_;
  std::vector<tFilterField> fields_;
  std::vector<std::unique_ptr<tFieldStream>> streams_;
  std::vector<uint8_t> item_;
  uint32_t item_length_ = 0;
  uint32_t mode_ = 0;
  bool prepared_ = false;
  // Row bits, read in slices, and the record numbers whose index entries the log outdated.
  tVile bits_;
  bool bits_open_ = false;
  std::vector<uint8_t> slice_;
  int64_t slice_first_ = -1;
  std::vector<uint8_t> outdated_;
  bool filter_rows_ = true;
  struct tBitsFilter {
    tFilterRecDS* owner;
    bool use_bits;
  };
  std::vector<tBitsFilter> filter_data_;  // one per index stream
};

}  // namespace engine

#endif  // ENGINE_FILTER_REC_DS_H_
