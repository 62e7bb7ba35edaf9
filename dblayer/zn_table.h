// Table objects over an open engine table and one of its results: the rows of the result,
// read in order through a row stream (page-cached by the handler's GetTable), positions
// converted to the engine's record numbers and back, the result refreshed when other programs
// or tables change the data, and records changed in place.
//
// Stream form of TZnTable, after the tTable part (little-endian): ChSel (1), Sorted (1), 0 (2),
// sort-field count (4), marker 65500 (2), then per sort field a short string with its name (a
// merged name for a field past the first sub-record) and 1 byte, 1 when descending. The older
// form has, after Sorted, the count (1) and the stored entries n (1), then n 16-bit numbers.
#ifndef DBLAYER_ZN_TABLE_H_
#define DBLAYER_ZN_TABLE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "dblayer/table.h"
#include "engine/engine.h"

namespace dblayer {

inline constexpr uint16_t kSortFieldsMarker = 65500;  // on disk, never renumber

using ResultPtr = std::unique_ptr<engine::tReqResult>;

// The rows of a result as a stream of elements of one row each. It reads the result the
// variable holds, so it follows a change of the variable. Writing is refused.
class tznReadStream : public core::tStream {
  VT_CLASS(tznReadStream)
 public:
  tznReadStream(ResultPtr* result, uint16_t row_length);
  // Past the end raises stream error -3; fewer rows than asked raise the system's message.
  void Read(void* buffer, uint16_t count) override;
  // Re-reads the row count; position 0.
  void Reset() override;
  void Seek(int32_t position) override;
  void Write(const void* buffer, uint16_t count) override;
  void Truncate() override;

 private:
  ResultPtr* result_;
};

class TAZnTable : public tStrSubdTable {
  VT_CLASS(TAZnTable)
 public:
  TAZnTable() = default;
  TAZnTable(tIARecord* record, engine::tTableHandle handle);
  void Done() override;
  ~TAZnTable() override;

  void ItemScan() override;
  int32_t tItemNum() override;
  uint8_t WhatData() override { return 0; }
  void UpdateChange() override;

  // The record number of the row at the cursor, or -1.
  virtual int32_t ConvPosToFiz();
  // The row of a record number, -1 when absent, or the engine's error.
  virtual int32_t ConvFizToPoz(int32_t number);
  // Installs the result (taken over) as the rows shown.
  virtual void ChangeResetClearBCB(ResultPtr result);
  // Brings an obsolete result up to date; true when anything changed.
  virtual bool Touch();
  virtual void KeyRecovery();
  virtual void Filters() {}
  // The records the current selection leaves out; all records when it has no rows.
  void Complement();
  // The current selection and the other, brought to one state, combined (1 and, 2 or,
  // 3 exclusive or, 4 and not).
  ResultPtr AddResult(engine::tReqResult* other, int operation);
  // The greatest and least value of a field of the own record over the current selection,
  // as the field's bytes.
  std::vector<uint8_t> MaxKeyValue(int field);
  std::vector<uint8_t> MinKeyValue(int field);
  // Rebuilds the source's first level of logical merges on this table (same database and
  // table), through new tables of the merged tables.
  void CopyMerge(TAZnTable* source);

  void AccessOp();
  void AccessClose();
  // The table shows every record of its table: a refresh takes them all again, so that it
  // also sees records added since (a plain refresh keeps only the rows still alive).
  void MarkAllRecords() { all_records_ = 1; }
  bool ShowsAllRecords() const { return all_records_ != 0; }
  // The current selection: the unsorted one while sorted, else the rows shown.
  engine::tReqResult* GetRelBCB() const { return rel_result_ ? rel_result_.get() : result_.get(); }
  engine::tReqResult* GetPBCB() const { return result_.get(); }
  bool TwoBCBActive() const { return rel_result_ != nullptr; }
  engine::tTableHandle TableHandle() const { return table_handle_; }
  bool Sorted() const { return sorted_ != 0; }
  const std::vector<int16_t>& SortFields() const { return sort_fields_; }
  int16_t SortCount() const { return sort_count_; }
  // What an engine failure of the table names: its handler's file name, or without a
  // handler the engine table's name.
  std::string ZnErrorName() const;

 protected:

  uint8_t not_convert_edit_ = 0;
  uint8_t res_open_ = 0;
  uint8_t need_seek_ = 1;
  ResultPtr rel_result_;
  ResultPtr result_;
  uint8_t sorted_ = 0;
  std::vector<int16_t> sort_fields_;
  int16_t sort_count_ = 0;
  engine::tTableHandle table_handle_ = nullptr;
  uint8_t all_records_ = 0;
};

class TZnTable : public TAZnTable {
  VT_CLASS(TZnTable)
 public:
  TZnTable() = default;
  // Over all or some records of the handler's table; ChSel on, Cascade from the table's flag.
  TZnTable(tIARecord* record, engine::tTableHandle handle);

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  // Adds the record in the buffer; its new record number.
  int32_t AddDomain() override;
  // As the base; with ChSel the table then shows the committed change.
  int32_t AddSimDomain(tSimTable* change) override;
  void EditSimDomain(tSimTable* change, int32_t position) override;
  // Rewrites the record in the buffer at the position (a record number with NotConvertEdit).
  void EditDomain(int32_t position) override;
  void phItemGet(uint32_t number);

  void SetChSel(uint8_t value);
  uint8_t ChSel() const { return ch_sel_; }
  void SetNotConvertEdit(uint8_t value) { not_convert_edit_ = value; }
  uint8_t GetNotConvertEdit() const { return not_convert_edit_; }
  void SetTotal();
  uint8_t Cascade() const { return cascade_; }
  // Shows the unsorted selection again.
  void SetOneBCB();
  // The second result (taken over), the previous one freed unless it is the same.
  void BCBRelChange(ResultPtr result);
  // Room for every field of the record (and the sub-records of a compound one); unsorted.
  int CalcNumSortField();
  void SetSortTbl();
  // For a caller that sorts: the order to keep in the stored form.
  void SetSortFields(std::vector<int16_t> fields);
  // Becomes a relation with `sub` (taken over) merged by the fields; its buffer then holds the
  // records of a joined row side by side. Nothing changes when the merge is refused.
  void MergeAsRelation(int owner_field, int link_field, tTable* sub);
  // Shows the joined rows (taken over); the selection before the join is kept to join again.
  void InstallRelation(ResultPtr joined, int kind);
  // A relation's compound record put in the order of the result's tables.
  void OrderLikeResult(engine::tReqResult* joined);
  // A relation makes its join again over the present records when they changed.
  bool Touch() override;

 private:
  [[noreturn]] void RefuseRelation() const;
  // The join made again over the present records; false when it was up to date.
  bool TouchRelation();

  int relation_kind_ = 0;
  // A relation's own selection the join was made from.
  ResultPtr relation_base_;
  uint8_t ch_sel_ = 1;
  uint8_t cascade_ = 0;
};

// Every record of the table; an engine error raises with the table's name.
ResultPtr GetAllRecBCB(engine::tTableHandle table);
ResultPtr GetEmptyBCB(engine::tTableHandle table);
// The open engine table's name.
std::string GetTableName(engine::tTableHandle table);
[[noreturn]] void RaiseZNTableError(int code, engine::tTableHandle table);
[[noreturn]] void RaiseSabError(int code, engine::tReqResult* result);
// The table's current selection as the table's present records have it, installed.
void DirtyTouch(TAZnTable* table);

}  // namespace dblayer

#endif  // DBLAYER_ZN_TABLE_H_
