// The number table ".ZNN" a pack leaves beside a table (layout in number_table_format.h): its
// writer, its head reader and the lookup of an old record number's new one.
#ifndef ENGINE_NUMBER_TABLE_H_
#define ENGINE_NUMBER_TABLE_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/number_table_format.h"
#include "engine/result_codes.h"

namespace engine {

class tTab;
class tReqResult;
class tDBFile;

void WriteNumberTableHead(const tNumberTableHead& h, uint8_t* out);  // 48 bytes
// The header check's code for a file that is not a number table.
tZnResult ReadNumberTableHead(const uint8_t* in, size_t size, tNumberTableHead& h);

// Writes the number table of `table` (a file of its name with ".ZNN" in its directory, an
// old one replaced) from its state and, when given, the result set of its live records.
// Nothing when `enable` is false. Entries follow only when the result set has live records
// and the table dropped some. A failed write deletes the file.
tZnResult amBuildNumberTable(tTab& table, tReqResult* result, bool enable);
// The same in two steps, so that the table can be written well before it must be on the
// device: the write leaves it open in `written` (null when not enabled); the finish flushes
// and closes it, or, without `keep`, closes and deletes it (the error information kept).
tZnResult amWriteNumberTable(tTab& table, tReqResult* result, bool enable, tDBFile*& written);
tZnResult amFinishNumberTable(tTab& table, tDBFile* written, bool keep);

// The entries of a number table (the new numbers of old records 1..k), read from the file as
// lookups need them, so that a replace reads what its changes touch and not the whole
// table's worth.
class tNumberMap {
 public:
  // Reads the head of an open file, which must stay open while Map is used; the header
  // check's code or -1.
  tZnResult Load(tDBFile* file);
  const tNumberTableHead& Head() const { return head_; }
  // Reads the entries of the old numbers given (any order, repeats and numbers outside the
  // table allowed) ahead of their Map: sorted, each stretch of entries shorter than a page
  // is read at once, so a few changes spread over a big table cost a short read each and
  // many close together cost a page read per page.
  // A read that fails raises EZNCException (1).
  void Prepare(std::vector<uint32_t> old_numbers) const;
  // The new number of a record that existed at the pack (1..total); 0 when the pack dropped
  // it. Without entries nothing was dropped and the number stays.
  // A read that fails raises EZNCException (1).
  uint32_t Map(uint32_t old_number) const;
  // The reads of the entries that `lookups` old numbers spread over the table may cost.
  uint64_t LookupReads(uint64_t lookups) const;
  // Offers the numbers the pack dropped as another source knows them (sorted, no repeats):
  // taken in place of the entries, so that lookups read nothing, only when they are as many
  // as the head says and the entries agree at the first of them, the record before it and
  // the last record. A read that fails raises EZNCException (1).
  bool TakeDropped(std::vector<uint32_t> dropped);

 private:
  // New number of `old_number` (1..total) by the dropped numbers taken.
  uint32_t RankAmongKept(uint32_t old_number) const;

  // The longest stretch read at once (4 KB): lookups close together share one read.
  static constexpr uint32_t kPageEntries = 1024;
  tNumberTableHead head_;
  tDBFile* file_ = nullptr;
  int64_t count_ = 0;
  mutable std::unordered_map<uint32_t, uint32_t> known_;  // old number -> new
  std::vector<uint32_t> dropped_;
  bool by_dropped_ = false;
};

}  // namespace engine

#endif  // ENGINE_NUMBER_TABLE_H_
