// Result sets: the records, or combinations of records of several tables, that satisfied a
// search or an operation, with what a row consists of. A result over one table is a bit set
// over its record numbers (type 1); any other is a value array of fixed-length rows made of
// source elements (record references or values). Rows live in memory while small and in a
// temporary file of the work directory otherwise.
#ifndef ENGINE_RESULT_SET_H_
#define ENGINE_RESULT_SET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/result_codes.h"
#include "engine/seams.h"
#include "engine/sort_search.h"
#include "engine/virtual_array.h"

namespace engine {

class tTab;  // the table object; results only hold and compare handles

// What a result needs of its main table's change-log snapshot: whether the result is
// obsolete is judged from it elsewhere; here it gives the bit-set size.
class tResultSnapshot {
 public:
  virtual ~tResultSnapshot() = default;
  virtual uint32_t TotalRecords() const = 0;
};

// The reader that opens columns of a result and reads its rows; made by the result readers.
class tResultReader {
 public:
  virtual ~tResultReader() = default;
  virtual void OpenColumns(const uint32_t* columns, int count, int flag) = 0;
  // Whole rows of the open columns into the buffer; bytes filled.
  virtual int32_t Read(void* buffer, int32_t length) = 0;
};
class tReqResult;
// While held, results are read by the engine's readers (unless the seams name another); the
// first started engine holds them, the last one freed lets go.
void HoldEngineReaders(bool held);

// Flags.
enum : uint32_t {
  kResTypeMask = 7,
  kResBitSet = 1,
  kResMultiTable = 2,
  kResInMemory = 8,
  kResInFile = 16,
  kResKeepOrder = 128,
};
inline constexpr size_t kMaxResultTables = 64;

struct tSrcElement {
  tTab* table = nullptr;  // none for a value
  // The handle the table was reached through: two handles of one table are two sources of
  // rows. None when no handle was named; such an element stands for any handle of the table.
  tTab** handle = nullptr;
  uint16_t index = 0;     // of the table in the result's list
  uint32_t offset = 0;
  uint32_t length = 0;
  uint16_t type = 0;
  tCmpMethod key_compare;
  tCmpMethod index_compare;
  std::string name;  // at most 10 characters
};

// A column of a result as ColDetail describes it.
struct tColDetail {
  enum Kind { kElement, kRecordAddress, kPosition, kField, kNone } kind = kNone;
  const tSrcElement* element = nullptr;
  uint16_t table = 0;
  int32_t field = 0;  // 0-based field of the table, for kField
};

class tReqResult {
 public:
  explicit tReqResult(uint32_t type = kResMultiTable) : flags(type & kResTypeMask) {}
  ~tReqResult();
  tReqResult(const tReqResult&) = delete;
  tReqResult& operator=(const tReqResult&) = delete;

  uint32_t Type() const { return flags & kResTypeMask; }
  bool IsBitSet() const { return Type() == kResBitSet; }

  tSrcElement& AddSrcElement(uint16_t type, uint32_t length, const std::string& name);
  // Table element of type 6 (bit set) or 7; the first table becomes the main table. More
  // than 64 tables raise EZNCException (66).
  tSrcElement& AddTable(tTab* table, bool is_bit_set, const std::string& name,
                        tTab** handle = nullptr);
  // A result over the table of `handle` alone is taken as reached through that handle.
  void ReachedThrough(tTab** handle);
  tTab** HandleOf(size_t table) const { return table < handles.size() ? handles[table] : nullptr; }
  // The place of the table reached through `handle` (any handle when either is not known);
  // tables.size() when none.
  size_t FindTable(tTab* table, tTab** handle) const;
  uint32_t SrcItemLen() const;
  tColDetail ColDetail(uint32_t column_code) const;
  void CopyStruct(const tReqResult& source);
  void Copy(const tReqResult& source);
  bool SameStruct(const tReqResult& other) const;
  // Takes over the rows of `array`; a file array is left without its file.
  void Assign(tVile& array);
  void MakeEmpty();
  // Makes the reader and opens its columns; raises on failure.
  void Open(const uint32_t* columns, int count, int flag);
  // The bit-set size in bytes: total records div 8 + 1.
  int64_t BitSetBytes() const;
  // Releases the storage (memory freed, temporary file deleted).
  void ReleaseStorage();
  // Keeps a bit set of `bytes` bytes as the record numbers of its set bits alone (ascending,
  // each below bytes * 8): for a few rows of a large table. REQUIRES: a bit set.
  void StoreMembers(std::vector<uint32_t> numbers, int64_t bytes);

  uint32_t row_count = 0;
  uint32_t flags;
  tTab* main_table = nullptr;
  int64_t data_size = 0;
  std::shared_ptr<tResultSnapshot> snapshot;
  uint8_t order_table = 0;
  std::vector<tTab*> tables;
  std::vector<tTab**> handles;  // beside `tables`
  std::unique_ptr<tResultReader> reader;
  std::vector<uint8_t> block;  // rows in memory
  // A bit set in memory held by its members instead of `block` (empty then): amBuildResultVile
  // makes the bytes for whoever asks.
  bool sparse = false;
  std::vector<uint32_t> members;
  std::string temp_name;       // rows in a temporary file (no directory)
  std::vector<tSrcElement> elements;
};

// A value array over the result's rows (item size 1 for a bit set, the row length otherwise);
// raises EZNCException (1) when the temporary file cannot be opened.
std::unique_ptr<tVArray> SABToVile(tReqResult& result, tVile& holder);
// A descriptor over the result's rows, open for reading; -4 without storage. Close it with
// amCloseVile: the file stays the result's.
tZnResult amBuildResultVile(tReqResult& result, tVile& d);
// Closes `d` and hands its storage to the result; `d` is cleared.
tZnResult amCloseSAB(tReqResult& result, tVile& d);
tZnResult amOpenResults(tReqResult& result, const uint32_t* columns, int count, int flag);
int32_t amReadResults(tReqResult& result, void* buffer, int32_t length);

// A cursor over the rows of a result, batch by batch.
class tReqResultDS : public tADS {
 public:
  explicit tReqResultDS(tReqResult& result) : result_(result) {}
  void StartScan() override;
  const uint8_t* GetNext() override;

 private:
  tReqResult& result_;
  tVile rows_;
  std::vector<uint8_t> batch_;
  uint32_t width_ = 0;
  size_t at_ = 0, filled_ = 0;
};

}  // namespace engine

#endif  // ENGINE_RESULT_SET_H_
