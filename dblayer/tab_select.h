// Selection tables: engine tables that narrow, widen and reorder the records they show, by a
// key value, a range, a mask, the values of another table, a link from another table, logic
// with another table's selection and a sort by several fields (also of merged tables).
// tTabSelect, the class tables are opened as, deletes with the referential rules of the
// description, fills automatic keys, copies itself and carries the restrictor list.
//
// Selection modes: 1 narrow within the current selection, 2 add, 3 exclusive or, 4 remove.
//
// Stream form of tTabSelect (little-endian): the database's name as a short string in 9 bytes
// (8 characters); the TZnTable form; Cascade (1); Virtual (1); 0xFFFF (2).
#ifndef DBLAYER_TAB_SELECT_H_
#define DBLAYER_TAB_SELECT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "dblayer/current_user.h"
#include "dblayer/restrictors.h"
#include "dblayer/schema.h"
#include "dblayer/zn_table.h"

namespace dblayer {

inline constexpr int16_t kIdTabSelect = 1239;  // on disk, never renumber
inline constexpr uint16_t kTabSelectEnd = 0xFFFF;

// Events of deleting: on the table's database with a tEvent_DeleteRec (its default handler
// deletes), on the main database with a tEvent_TableIsChanged before a delete, and on the
// table's database with a tEvent_MayDeleteLinked before a referring table is touched.
inline constexpr const char* kEvDeleteRec = "B6HTYPHXV";
inline constexpr const char* kEvTableIsChanged = "7IOCC5L0I";
inline constexpr const char* kEvMayDeleteLinked = "JO4ECNT4O";

// Field flags of a description that the referential rules consult.
inline constexpr uint32_t kFieldCascadeLink = 0x8000000;
// Field specific bits of automatic keys.
inline constexpr uint32_t kSpecAutomatic = 0x20;
inline constexpr uint32_t kSpecTyped = 0x0001;

class TTabSelect1;
class tTabSelect;

struct tEvent_TableIsChanged {
  std::string Name;
};
struct tEvent_DeleteRec {
  tTabSelect* Table = nullptr;
  int32_t RecNo = 0;
};
struct tEvent_MayDeleteLinked {
  TSubSchema* Table = nullptr;
  uint8_t Answer = 1;
};

// A record others refer to: the copy of the table (positioned on the record when one record
// was to be deleted) goes with the exception.
class EDelLinkedRecord : public core::EError {
 public:
  EDelLinkedRecord(tTabSelect* table, int32_t rec_no, int16_t key_field);
  const char* ClassName() const noexcept override { return "EDelLinkedRecord"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
  tTabSelect* Table() const { return table_.get(); }
  int32_t RecNo() const { return rec_no_; }
  int16_t KeyField() const { return key_field_; }

 private:
  std::shared_ptr<tTabSelect> table_;
  int32_t rec_no_;
  int16_t key_field_;
};

class TTabSelect1 : public TZnTable {
  VT_CLASS(TTabSelect1)
 public:
  TTabSelect1() = default;
  TTabSelect1(tIARecord* record, engine::tTableHandle handle) : TZnTable(record, handle) {}
  void Done() override;

  void KeySelect(uint8_t mode, uint8_t kind, const void* value, std::string_view name);
  void KeyRange(uint8_t mode, uint8_t kind, const void* upper, const void* lower,
                std::string_view name);
  void KeyWildCard(uint8_t mode, std::string_view name, bool ignore_case, std::string_view mask);
  virtual void KeyFromList(uint8_t mode, std::string_view name, TAZnTable* list);
  // A new one-column table of the field's distinct values over the current selection.
  tTable* KeyList(std::string_view name);
  void TransferPrim(uint8_t mode, std::string_view other_field, TTabSelect1* other,
                    std::string_view own_field);
  void TransferList(uint8_t mode, std::string_view name, TTabSelect1* other) {
    TransferPrim(mode, name, other, name);
  }
  void TransferToOwnerTable(uint8_t mode);
  // Narrows or widens the selection by `other` (operation: engine::kLogicAnd, kLogicOr,
  // kLogicXor or kLogicAndNot).
  void LogicOper(int operation, TAZnTable* other);

  void SetSortFieldByNum(int field, bool descending);
  void SetSortField(std::string_view name, bool descending);
  void Sort();
  void UnSort();
  // The field's number (-2 "RowPos", 0 for an empty name), or -1.
  int GetFieldFN(std::string_view name);
  // The same; a field not found raises EDBException 15.
  int GetExistFieldFN(std::string_view name);
  // Where the number stands in the sort list, or -1.
  int IsInArray(int number) const;
  // What a sort entry adds to a field's number: for a relation the field's sub-record index
  // from 0 (each sub-record takes its field count plus one numbers), else 0.
  int GetShift(int field) const;

  void ChangeResetClearBCB(ResultPtr result) override;
  int32_t AddDomain() override;
  void Filters() override;
  bool IsUpdate() override;
  virtual tTable* CopyTable() { return nullptr; }

  tResMaster* Restrictors() const { return restrictors_; }
  // The table named for the next field lookup (a restrictor names its field's table).
  static void SetLookupTable(std::string_view name);

 protected:
  // Combines the records found with the current selection by the mode and installs them.
  void AfterRelation(uint8_t mode, ResultPtr found);
  void SearchOwn(uint8_t mode, int field, const void* x, const void* y, int engine_kind);
  // The records (all, or the selection for mode 1) whose own field equals the other field of
  // a row of the other table's selection, combined by the mode.
  void TransferFrom(uint8_t mode, int own_field, TAZnTable* other, int other_field);
  // The merged table whose record holds compound field `field`; none for the own record.
  TTabSelect1* MergedOwnerOf(int field);
  TTabSelect1* RelationalTable(int field);
  // The field lies in the record of a merged table.
  bool InMerged(int field);
  // Selects in the merged table of the field, carries its selection up by the mode and lets
  // it show all its records again.
  void SelectInMerged(int field, uint8_t mode, const std::function<void(TTabSelect1*)>& select);
  // The 4-byte values of the rows (record numbers of a bit set, else handles).
  static int RowValues(engine::tReqResult* rows, std::vector<uint32_t>& values);
  // A new result of the table with the snapshot of `snapshot`: a bit set of record numbers, or
  // the handles in their order.
  int ResultOfItems(engine::tReqResult* snapshot, bool handles, const std::vector<uint32_t>& items,
                    ResultPtr& out);
  int ZnSort(engine::tReqResult* input, ResultPtr& output);
  int SortThroughMerged(engine::tReqResult* input, ResultPtr& output);
  // The added records joined to the selection (mode 2), found in a fresh view of the table.
  void ShowAdded(const std::vector<uint32_t>& numbers);
  void hnd_FinishTransaction(core::tEventCall& call);

  tResMaster* restrictors_ = nullptr;
  // Records added through a narrowed selection inside a transaction still running.
  std::vector<uint32_t> added_in_trans_;
};

class tTabSelect : public TTabSelect1 {
  VT_CLASS(tTabSelect)
 public:
  tTabSelect();
  tTabSelect(tIARecord* record, engine::tTableHandle handle);

  int16_t StoreID() const override { return kIdTabSelect; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  // The record number of the key within the current selection, read into the buffer; 0 and
  // a zeroed buffer when none.
  int32_t GetFromKey(int field, const void* key) override;
  // The position of the key's record, -1 when outside the selection or absent.
  int32_t GetKeySel(int field, const void* key) override;
  bool ExistsKey(int field, const void* key);
  void DeleteDomain(int32_t position) override;
  // Through the delete event; 0 deletes the whole selection, a negative number is refused.
  void AbsDeleteRec(int32_t number);
  virtual void DoAbsDeleteRec(int32_t number);
  virtual void CascadingDelete(int32_t number);
  void SetAutomaticKey() override;
  int RepAddSim(std::exception_ptr error, tSimTable* change, int mode) override;
  tTable* CopyTable() override;
  tTable* CopyTableFull(int32_t n);
  bool TabIsShare() { return (TableFlag() & kTabShared) != 0; }
  // A relation shows no changes, keys or copies of its own.
  uint16_t TableFlag() override;
  // A relation's compound record put in the order of the tables of the join being built.
  void Reorganize() override;

 private:
  // The main key field and its name (10 characters); false without one.
  bool MainKey(int& field, std::string& name);
  // Automatic keys of the buffer computed again.
  void ComputeAutomaticKeys();
  void DeleteOwned(int32_t number);
};

// The filter's view of a row: FilterRec's fields are the filter's columns, pointed at the row.
using tFilterFunc = int (*)(void* user_data, tIARecord* filter_rec);
struct tFilterParm {
  tIARecord* FilterRec = nullptr;
  tFilterFunc Func = nullptr;
  void* UserData = nullptr;
};
// Keeps the rows of the table's selection for which the predicate answers non-zero. The
// columns are field numbers of the table's record in the low 16 bits of `columns[0..high]`
// (0 the record's "RowID", -1 "RowAddr", -2 "RowPos"); high -1 takes every field in order.
void Filter(TAZnTable* table, const uint32_t* columns, int high, void* user_data,
            tFilterFunc predicate);

// Keeps one row per distinct combination of the fields named (separated by ";"; none: every
// field of the table's own record).
void DistinctSelect(TTabSelect1* table, std::string_view names);
// The greatest (direction 0) or least value of the field over the current selection, not
// beyond `bound` when given: the record number holding it (0 when none).
int32_t MinMaxSubSearch(TTabSelect1* table, int field, int direction, std::vector<uint8_t>& value,
                        const void* bound = nullptr);

// The repeat hooks of an add that collided with another station's key: the key-repeat hook is
// asked with 1 whether to form the key again and with 0 when the repeats end; the user hook
// whether to change a value the user typed. Both default to no.
using RepAddHook = bool (*)(int arg);
RepAddHook SetKeyRepeatHook(RepAddHook hook);
RepAddHook SetUserRepeatHook(RepAddHook hook);

// The tables whose fields refer to a key, and how.
struct tLinkedSubSchema {
  TSubSchema* Table = nullptr;
  tpSubSchemaField* Field = nullptr;
  std::string Name;  // alias, else the field's name; 10 characters
};
// The engine and codifier tables whose fields refer to the key `key_name` of `table`.
std::vector<tLinkedSubSchema> GetLinkedSubSchemasList(TSubSchema& table, std::string_view key_name);

void InitTabSelectTypes();

}  // namespace dblayer

#endif  // DBLAYER_TAB_SELECT_H_
