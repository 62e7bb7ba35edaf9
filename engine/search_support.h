// Helpers shared by the searches and the result-set operations: the rows of a result as bytes
// (a bit set over record numbers, or value-array rows) in memory or written through a writer
// that spills to disk, reading columns of every row through the result reader (whole, block
// by block, or into a value array), and the index seam: what a search needs of a key's index
// over the constant part, served by the table's own index cursor.
#ifndef ENGINE_SEARCH_SUPPORT_H_
#define ENGINE_SEARCH_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/log_snapshot.h"
#include "engine/result_set.h"
#include "engine/table.h"

namespace engine {

// --- Rows in memory -------------------------------------------------------------------------

// The bytes of a result's rows (a bit set: total records div 8 + 1 bytes); empty without rows.
std::vector<uint8_t> LoadRows(tReqResult& result);
// Gives the result `rows` as its storage; a bit set counts its bits, a value array its rows.
void StoreRows(tReqResult& result, const std::vector<uint8_t>& rows);
// The same; the rows may be taken over instead of copied.
void StoreRows(tReqResult& result, std::vector<uint8_t>&& rows);
inline bool TestBit(const std::vector<uint8_t>& bits, uint32_t n) {
  return n / 8 < bits.size() && (bits[n / 8] >> (n % 8)) & 1;
}
inline void SetBit(std::vector<uint8_t>& bits, uint32_t n) {
  if (n / 8 < bits.size()) bits[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
}
inline void ClearBit(std::vector<uint8_t>& bits, uint32_t n) {
  if (n / 8 < bits.size()) bits[n / 8] &= static_cast<uint8_t>(~(1u << (n % 8)));
}
uint32_t CountBits(const std::vector<uint8_t>& bits);

// Rows appended one after another into a virtual temporary file sized for `expected` rows
// (in memory while that fits the in-memory limit, else on disk), then handed to a result.
class tRowsWriter {
 public:
  tRowsWriter(uint32_t item, int64_t expected);
  ~tRowsWriter();
  tRowsWriter(const tRowsWriter&) = delete;
  tRowsWriter& operator=(const tRowsWriter&) = delete;
  // `n` bytes (whole rows).
  void Put(const void* bytes, size_t n);
  // The result takes the rows; its row count becomes `row_count`, or with -1 the rows
  // written.
  void Finish(tReqResult& result, int64_t row_count = -1);

 private:
  void Flush();
  tVile d_;
  bool open_ = false;
  std::vector<uint8_t> chunk_;
  int64_t bytes_ = 0;
  uint32_t item_;
};

// The snapshot of a result (no new reference), or null.
tPhoto* PhotoOf(const tReqResult& result);
// A new empty bit-set result over `table` with the snapshot of `source` (when given) or a
// fresh one of the table.
std::unique_ptr<tReqResult> NewBitResult(tTab& table, const tReqResult* source);
// The record numbers of the changed list (number, image position) and the deleted list.
std::vector<std::pair<uint32_t, uint32_t>> ChangedList(tPhoto& photo);
std::vector<uint32_t> DeletedList(tPhoto& photo);

// The width of a column in a reader's row; `flag` is the record-number flag (column 0 as 3
// bytes).
uint32_t ColumnWidth(const tReqResult& result, uint32_t code, int flag);
// Every row's columns, read through the result reader in blocks of 64 KB; `width` gets the
// row width. The reader is closed afterwards.
std::vector<uint8_t> ReadColumns(tReqResult& result, const std::vector<uint32_t>& columns, int flag,
                                 uint32_t& width);
// The same, handed to `row` one by one while it answers true; only a block is held.
void ForEachRow(tReqResult& result, const std::vector<uint32_t>& columns, int flag, uint32_t& width,
                const std::function<bool(const uint8_t* row)>& row);
// The same into a value array (in memory below the in-memory limit, else in a temporary
// file).
std::unique_ptr<tVArray> ReadColumnsToVA(tReqResult& result, const std::vector<uint32_t>& columns,
                                         int flag, uint32_t& width);
// The first `item` bytes of the first `count` items of `array` become the rows of `result`
// (not a bit set), written to a virtual temporary file that spills to disk when large.
void StoreRowsFromVA(tReqResult& result, tVArray& array, int64_t count, uint32_t item);
// The column code of field `number` of source table `table_index` (the same code as
// ColNum, arguments in the order the search code reads them).
inline uint32_t ResultColumn(int table_index, int number) {
  return (static_cast<uint32_t>(table_index) << 16) | static_cast<uint16_t>(number);
}
inline constexpr uint32_t kWholeRowColumn = 0xFFFFFFFF;  // table -1, element -1

// Where sorting and grouping may stream a key index instead of reading and sorting the rows:
// 0 as the row counts decide, 1 never, 2 whenever the table allows; for tests.
void TEST_SetIndexPaths(int mode);
int IndexPathsMode();

// --- The index seam -------------------------------------------------------------------------

// One key's index over the constant part: entries (key, record number) in key order.
class tKeyIndexView {
 public:
  virtual ~tKeyIndexView() = default;
  virtual int64_t Count() = 0;
  // The first entry not below `key` and the entry after the last one equal to it.
  virtual void Bounds(const void* key, int64_t& low, int64_t& high) = 0;
  // Delivers entries [low, high), backwards when asked.
  virtual void Scan(int64_t low, int64_t high, bool reverse) = 0;
  // The next entry's key (null at the end) and its record number.
  virtual const uint8_t* Next(uint32_t& number) = 0;
};
using tKeyIndexOpener = std::unique_ptr<tKeyIndexView> (*)(tTab& table, int element);
void SetKeyIndexOpener(tKeyIndexOpener opener);
// The index of an element with a key kind of an indexed table with a constant part, or null.
std::unique_ptr<tKeyIndexView> OpenKeyIndex(tTab& table, int element);
// The view over the table's own index of the element (its index cursor), or null.
std::unique_ptr<tKeyIndexView> OpenTableKeyIndex(tTab& table, int element);
// Makes OpenTableKeyIndex the opener; the engine does so when it starts.
void InstallKeyIndexes();

// Raises the table's busy count for a scope.
class tBusy {
 public:
  explicit tBusy(tTab* t) : t_(t) {
    if (t_ != nullptr) ++t_->busy;
  }
  ~tBusy() {
    if (t_ != nullptr) --t_->busy;
  }
  tBusy(const tBusy&) = delete;
  tBusy& operator=(const tBusy&) = delete;

 private:
  tTab* t_;
};

}  // namespace engine

#endif  // ENGINE_SEARCH_SUPPORT_H_
