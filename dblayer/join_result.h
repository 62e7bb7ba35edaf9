// Joined results: an engine result whose rows combine records of several tables, with the
// description of each table taking part. Every field of every joined table has one number
// (per table in order: its record number, then its fields), by which rows are read, sorted,
// kept unique and grouped with aggregate functions.
#ifndef DBLAYER_JOIN_RESULT_H_
#define DBLAYER_JOIN_RESULT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream_cache.h"
#include "dblayer/zn_table.h"

namespace dblayer {

class TSubSchema;
class tMemRecord;

// Group function codes (taken modulo 128).
enum : int {
  kGrpField = 0,
  kGrpCount = 1,
  kGrpSum = 2,
  kGrpAverage = 3,
  kGrpMax = 4,
  kGrpMin = 5,
  kGrpDistinct = 6,
  kGrpFirst = 7,
};

// The having test gets the group record pointed at a grouped row (the group fields, then the
// function fields) and keeps the group when it answers non-zero. The filter gets the engine's
// row of record handles, or none once at the end of each group, and keeps the row (at the
// end: the group's rows) when it answers non-zero.
using tHavingTest = int (*)(void* data, tIARecord* group);
using tRowFilter = int (*)(void* data, const uint8_t* row);

struct tHavingParams {
  ResultPtr* rows = nullptr;  // receives the source rows of the groups that pass
  bool rows_only = false;     // no grouped set: only `rows` is filled
  tHavingTest having = nullptr;
  void* having_data = nullptr;
  tRowFilter filter = nullptr;
  void* filter_data = nullptr;
};

// One joined table: its engine handle and its description.
struct tJoinItem {
  engine::tTableHandle handle = nullptr;
  TSubSchema* schema = nullptr;
};

class tJoinResult : public core::tSObject {
  VT_CLASS(tJoinResult)
 public:
  // Takes over the result; each joined table must be known to a source (a join result or a
  // TAZnTable), else the logged EError naming the table.
  tJoinResult(ResultPtr result, const std::vector<core::TObject*>& sources);
  ~tJoinResult() override;

  engine::tReqResult* GetBCB() const { return Current().get(); }
  engine::tReqResult* GetJoinSelect() const { return join_.get(); }
  const std::vector<tJoinItem>& Items() const { return items_; }

  // The index of a joined table, 0xFFFF when absent.
  uint16_t getTableNo(engine::tTableHandle handle) const;
  bool getJoinItem(engine::tTableHandle handle, tJoinItem& out) const;
  // A join field number resolved: table index and field (0 the record number); false past
  // the last table.
  bool FieldInfo(int number, uint16_t& table, int& field) const;
  void ExistingfieldInfo(int number, uint16_t& table, int& field) const;
  // -1 when the table or the name is absent; an empty name gives the record number.
  int getFieldNo(uint16_t table, int field) const;
  int fnFromIndex(engine::tTableHandle handle, int field) const;
  int fnFromName(engine::tTableHandle handle, std::string_view name) const;

  // The 1-based position among the access fields.
  int AddAccessField(int field);
  void ClearAccessFields() { access_fields_.clear(); }
  // The row stream over the current result, rows laid out as AccessRecord().
  core::tStream* OpenAccess();
  void CloseAccess();
  // Reads the open rows through a cache of `cache` pages of `bytes` / row length rows (at
  // least one); the settings stay while access is open, also when the rows change shape.
  void SetAccessVirtualParms(int32_t cache, uint32_t bytes);
  void ClearAccessVirtualParms();
  bool AccessVirtual() const { return core::IsVirtualStream(stream_); }
  tMemRecord* AccessRecord() const { return record_; }
  // Reads row `row` (from 1) into the access record; nothing without an open access.
  void ItemGet(int32_t row);
  int32_t ItemsCount() const;
  // A new join result over a copy of the current result, with this one as its source.
  tJoinResult* Copy();
  // A new table object over the records of joined table `index` in the current result; 1,
  // or 0 when the index is out of range or the table is no engine table.
  int JoinedTable(uint16_t index, TAZnTable*& out);

  void AddSortField(int field, bool ascending);
  void ClearSortFields() { sort_fields_.clear(); }
  // Without sort fields the plain join is shown again.
  void Sort();
  void UnSort();
  void AddUniqueField(int field);
  void ClearUniqueFields() { unique_fields_.clear(); }
  void Unique();
  void UnUnique();
  // Descending group fields are refused: the grouping has no order of its own.
  void AddGroupField(int field, bool ascending);
  void AddFuncField(int field, int function);
  void ClearGroupFields() { group_fields_.clear(); }
  void ClearFuncFields() { func_fields_.clear(); }
  void Grouping(const tHavingParams* having = nullptr);
  void UnGrouped();
  bool IsSorted() const { return sorted_ != 0; }
  bool IsGrouped() const { return grouped_ != 0; }
  bool IsUnique() const { return unique_ != 0; }

  // Appends the result field of a join field under a function to the record.
  void CreateField(tMemRecord& record, int number, int function) const;

 private:
  const ResultPtr& Current() const { return sorted_ || grouped_ || unique_ ? derived_ : join_; }
  ResultPtr& Current() { return sorted_ || grouped_ || unique_ ? derived_ : join_; }
  uint32_t Column(int number) const;
  void ChkAccess();
  void CloseEngineAccess();
  void FollowCurrent();
  void DropDerived();
  tMemRecord* GroupRecord(bool plain) const;

  uint8_t sorted_ = 0, grouped_ = 0, unique_ = 0;
  std::vector<int16_t> access_fields_, sort_fields_, group_fields_, unique_fields_;
  std::vector<int32_t> func_fields_;
  std::vector<tJoinItem> items_;
  std::vector<int> field_counts_;
  std::vector<uint32_t> access_columns_;
  void WrapStream();
  core::tStream* stream_ = nullptr;
  int32_t virtual_cache_ = 0;
  uint32_t virtual_bytes_ = 0;
  ResultPtr join_;
  ResultPtr derived_;
  tMemRecord* record_ = nullptr;
  ResultPtr* stream_source_ = nullptr;
};

// Joins the current selections of two tables on the named fields (the engine's join kind).
tJoinResult* JoinTables(TAZnTable* a, TAZnTable* b, std::string_view field_a, int mode,
                        std::string_view field_b);
// Extends `a` by the link `b` through the table they share. `inner` false keeps rows of `a` without a
// partner.
tJoinResult* LinkTables(tJoinResult* a, tJoinResult* b, bool inner);
// A new table object of the table of `object` (a TAZnTable, a handler or a table description)
// over a second engine handle of its own (its own read position). The caller closes that
// handle (znTableClose) once the table object is gone.
TAZnTable* DupTableHandle(core::TObject* object);
// A join result over a copy of the table's current selection.
tJoinResult* GetJoinResult(TAZnTable* table);
// Narrows the table to the records of joined table `index` that take part in the join.
void RestrictByJR(tJoinResult* join, uint16_t index, TAZnTable* table);

// The result field's name of a field under a function.
std::string GRFName(std::string_view name, int function);

}  // namespace dblayer

#endif  // DBLAYER_JOIN_RESULT_H_
