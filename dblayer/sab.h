// Search results: light objects that stand for a set of records of one engine table, either an
// engine result or, holding none, the whole table. They select by one condition on a field
// (comparisons, masks, code trees, groups, user tests, least and greatest values), carry a
// selection along a link into another table, combine with each other and aggregate a field.
//
// Operation codes: bits 0-1 the logic (0 complement of this object, 1 and, 2 or, 3 exclusive
// or); 4 and above deliver the outcome as a new object with the same owner and leave this one
// as it was. Field 0 is the record number.
//
// Condition codes: 1 between without bounds, 2 equal, 3 greater, 4 greater or equal, 5 between
// with bounds, 6 less, 7 less or equal, 8 not between with bounds, 9 not equal, 10 not greater,
// 11 not between without bounds, 12 not less, 13/14 mask with/without case, 15/16 subordinate
// (or equal), 17/18 leaf (or equal), 19/20 direct subordinate (or equal), 25 repeats, 26 does
// not repeat, 27 user test, 29 unique, 31 least, 32 greatest.
#ifndef DBLAYER_SAB_H_
#define DBLAYER_SAB_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/subjects.h"
#include "dblayer/zn_table.h"

namespace dblayer {

inline constexpr uint16_t kKindSAB = 0x8004;

// Conditions the selection results handle beyond the engine's own.
enum : int {
  kSabSubordinate = 15,
  kSabSubordinateEq = 16,
  kSabLeaf = 17,
  kSabLeafEq = 18,
  kSabVassal = 19,
  kSabVassalEq = 20,
  kSabRepeats = 25,
  kSabNoRepeats = 26,
  kSabUser = 27,
  kSabSound = 28,
  kSabUnique = 29,
  kSabOSK = 30,
  kSabMin = 31,
  kSabMax = 32,
};

// A user's test of a row: the record holds the listed fields of the row; non-zero keeps it.
using tSABUserTest = int (*)(void* data, tIARecord* record);

// The data of the engine's tests of rows: an exception a test raised waits here until the
// engine returns.
struct tCallbackError {
  std::exception_ptr error;
};

// A pattern prepared once for selecting by one field again and again: condition 13 (letter
// case counts) or 14 (it does not), as Select takes them. A selection by it keeps what Select
// with the pattern's text keeps; a text field's pattern is compiled at its first selection and
// kept while it selects in the same table.
class tSABMask {
 public:
  tSABMask(int condition, int field, std::string_view text)
      : condition_(condition), field_(field), text_(text) {}
  bool Same(int condition, int field, std::string_view text) const {
    return condition == condition_ && field == field_ && text == text_;
  }

 private:
  friend class tSAB;
  int condition_;
  int field_;
  std::string text_;
  std::unique_ptr<engine::tPreparedSearch> prepared_;
};

class taSAB : public core::tSubject {
  VT_CLASS(taSAB)
 public:
  taSAB() : tSubject(kKindSAB) {}
  // Takes the result (none: the whole table) and enters the owner's list.
  taSAB(ResultPtr result, engine::tTableHandle table, core::tMaster* owner);
  // Leaves the owner and frees the result.
  void Done() override;

  // The rows: the result's count, or the table's live records.
  int32_t ItemNum() const;
  // A negative engine answer raises with the table's path; others pass.
  void SetError(int code) const;
  // A new record of the listed fields of the owner's table; the caller owns it.
  virtual tIARecord* BuildRec(const std::vector<int>& fields);

  engine::tReqResult* Result() const { return result_.get(); }
  bool WholeTable() const { return result_ == nullptr; }
  engine::tTableHandle TableHandle() const { return table_; }
  uint16_t ResultsType() const { return results_type_; }
  // The table's name (its description's short name).
  std::string TableName() const;

 protected:
  // An explicit result of every record for a whole-table object.
  void MakeExplicit();
  // Engine answers through SetError.
  void Check(int code) const { if (code < 0) SetError(code); }

  uint16_t results_type_ = 0;
  ResultPtr result_;
  engine::tTableHandle table_ = nullptr;
};

class trSAB : public taSAB {
  VT_CLASS(trSAB)
 public:
  trSAB() = default;
  trSAB(ResultPtr result, engine::tTableHandle table, core::tMaster* owner)
      : taSAB(std::move(result), table, owner) {}

  // Takes the outcome (the variable is cleared): in place for operations 0 to 3 (none makes
  // this object the whole table), a new object for 4 and above. The object answered.
  virtual trSAB* MakeNewObject(int operation, ResultPtr& outcome);
  // This object's rows combined with `other` (none: the whole table) by operation % 4; the
  // outcome replaces `other`. This object is not changed.
  void MakelOperation(int operation, ResultPtr& other);
  // This object combined with another by engine::kLogicAnd, kLogicOr, kLogicXor or
  // kLogicAndNot; the other is not changed (it may be missing for the complement).
  trSAB* LogicOper(int operation, trSAB* other);
  // An aggregate of the field over the rows: 1 count, 2 sum, 3 average, 4 greatest, 5 least,
  // others as the engine defines them. Sums of 6-byte reals, 64-bit integers and 10-byte
  // reals are a 10-byte real, their averages an 8-byte real.
  void FieldFun(int field, int function, std::vector<uint8_t>& out);
  // A whole-table object gets an explicit result before records change through it.
  void BeforeResultsModify() { MakeExplicit(); }

 private:
  void LongSum(int field, int function, std::vector<uint8_t>& out);
};

class tSAB : public trSAB {
  VT_CLASS(tSAB)
 public:
  tSAB() { results_type_ = 1; }
  tSAB(ResultPtr result, engine::tTableHandle table, core::tMaster* owner)
      : trSAB(std::move(result), table, owner) {
    results_type_ = 1;
  }

  trSAB* MakeNewObject(int operation, ResultPtr& outcome) override;

  // One condition on one field. Comparisons take the lower bound in `first` and the upper in
  // `second`; masks their text in `first`; code trees the code in `first`; 25/26 the least and
  // greatest group size (32-bit each); 27 a tSABUserTest in `first` and its data in `second`;
  // 31/32 nothing. Values are the field's stored bytes (text zero-ended). The object answered.
  tSAB* Select(int operation, int condition, int field, const void* first, const void* second);
  // A selection by a prepared pattern (prepared at its first selection in this table).
  tSAB* Select(int operation, tSABMask& mask);
  // 25, 26, 27 and 29 over a list of fields.
  tSAB* gSelect(int operation, int condition, const std::vector<int>& fields, const void* first,
                const void* second);
  // The records of this table whose field `field` equals `other_field` of a row of `other`.
  tSAB* Transfer(int operation, int field, tSAB* other, int other_field);

 private:
  tSAB* Answer(trSAB* object) { return static_cast<tSAB*>(object); }
  tSAB* DoSelect(int operation, int condition, int field, const void* first, const void* second,
                 const tCallbackError* callback = nullptr);
  tSAB* PreparedSelect(int operation, const engine::tPreparedSearch& condition);
  ResultPtr BeforeSelect(int operation);
  tSAB* SubTreeSelect(int operation, int condition, int field, const uint8_t* code);
  tSAB* BranchSelect(int operation, int condition, int field, const uint8_t* code);
  // `own_only`: never through the table whose main key is the field's domain.
  tSAB* VassalSelect(int operation, int condition, int field, const uint8_t* code,
                     bool own_only = false);
  tSAB* MaskSelect(int operation, int condition, int field, const char* mask);
  tSAB* MinMaxSelect(int operation, int condition, int field);
  // The rows of the engine's test over the whole table (or this object's rows for an and),
  // combined by the operation.
  tSAB* TestSelect(int operation, int field, int (*test)(intptr_t, const void*), tCallbackError* data);
};

// An explicit result of every record of the table.
ResultPtr SelectAll(engine::tTableHandle table);
// The first field after `field`, before the next code field, named "СБК" (letter case
// ignored); 0xFFFF when none.
int FindSBC(core::TObject* object, int field);

}  // namespace dblayer

#endif  // DBLAYER_SAB_H_
