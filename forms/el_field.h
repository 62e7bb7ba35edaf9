// The cells of an electronic form and their definitions. A cell holds a text, an aggregate of
// one table field over the records its own request chooses (count, sum, average, maximum,
// minimum), or a formula over other cells; cells are named by column letters and row (A1, AA3)
// and kept under a key of row and column. A definition says, for every cell of a form, what
// the form's sheet and its record of numbers need without reading the cell.
//
// Stored forms (little-endian; short strings as length byte and characters):
//   cell (type 47000)  version (2) = 2, format flags (2), decimals (1), row (2), column (2),
//                      name ss, kind (1), width (2), text ss, processed field ss, the request
//                      as an object; versions 0 and 1 lack flags and decimals (version 0) and
//                      hold an older request (its table is kept, its conditions dropped)
//   definitions (type 47001)  version (2) = 1, count (2), limit (2), delta (2), per item:
//                      display text ss, key ss, row (2), column (2), name ss, kind (1),
//                      width (2), value type (1, absent in version 0); duplicates flag (1)
// On disk, never renumber.
#ifndef FORMS_EL_FIELD_H_
#define FORMS_EL_FIELD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sobject.h"

namespace dblayer {
class tSAB;
}
namespace requests {
class tRootReq;
}

namespace forms {

inline constexpr int16_t kIdAElField = static_cast<int16_t>(47000);
inline constexpr int16_t kIdFldDefCollection = static_cast<int16_t>(47001);

// Kinds of a cell; an aggregate's kind is also its aggregate function's number.
enum : uint8_t { fkText = 0, fkCount = 1, fkSum = 2, fkAverage = 3, fkMax = 4, fkMin = 5, fkFormula = 6 };
// A cell printed as blanks of its width.
inline constexpr uint16_t kCellBlank = 0x100;

// "строка", "количество", ... "формула"; empty past 6.
std::string CellKindName(uint8_t kind);
// A number of a field type (9 to 18) at `b` as a cell's real; 0 for other types.
long double NumberOfFieldType(uint8_t type, const uint8_t* b);
// Column letters and the row: column 1 row 10 is A10, column 27 AA, column 53 BA.
std::string FieldNameFromIndex(uint16_t column, uint16_t row);
// The row and the column, each right-aligned in 4 characters.
std::string KeyFld(uint16_t row, uint16_t column);

class tAElField : public core::tSObject {
  VT_CLASS(tAElField)
 public:
  tAElField() = default;
  tAElField(uint16_t row, uint16_t width, uint8_t kind, uint16_t column);
  // Frees the request.
  ~tAElField() override;

  int16_t StoreID() const override { return kIdAElField; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  uint16_t GetPosStr() const { return row; }
  uint16_t GetPosCol() const { return column; }
  // Takes the request over (the former one freed).
  void SetRequest(requests::tRootReq* request);
  requests::tRootReq* Request() const { return request_; }

  // The cell's text for the sheet: a text cell's text (blanks with kCellBlank), a formula
  // cell's formula, an aggregate's value over its request's result (narrowed to `selection`
  // when given, for the table of the same name), converted by its result type.
  static void VisField(tAElField& cell, dblayer::tSAB* selection, std::string& text);

  uint16_t row = 0, column = 0;
  std::string name;  // at most 10 characters
  uint8_t kind = fkText;
  uint16_t width = 0;
  uint8_t decimals = 0;
  std::string text;   // a text cell's text or a formula cell's formula
  uint16_t flags = 0;  // converter flags; kCellBlank
  std::string field;  // the aggregate's field of the request's table
  long double value = 0;  // the last computed value (not stored)

 private:
  requests::tRootReq* request_ = nullptr;
};

// The definition of one cell.
struct tFldDef {
  std::string key;
  uint16_t row = 0, column = 0;
  std::string name;
  uint8_t kind = 0;
  uint16_t width = 0;
  uint8_t value_type = 0;  // 6 text, 13 count, 18 formula, else the processed field's type
  std::string display;
};

// The definitions of a form's cells, sorted by key without regard to the case of Latin letters.
class tFldDefCollection : public core::tSObject {
  VT_CLASS(tFldDefCollection)
 public:
  int16_t StoreID() const override { return kIdFldDefCollection; }
  void Store(core::tStream& stream) override;
  // Counts are checked against what the stream holds; a bad one raises the stream's error.
  void Load(core::tStream& stream) override;

  int Count() const { return static_cast<int>(items_.size()); }
  const tFldDef& At(int i) const { return items_[static_cast<size_t>(i)]; }
  tFldDef* Find(std::string_view key);
  const tFldDef* Find(std::string_view key) const { return const_cast<tFldDefCollection*>(this)->Find(key); }
  // Inserts in key order (a definition of the same key is replaced).
  tFldDef& Insert(tFldDef def);
  void Erase(std::string_view key);

 private:
  std::vector<tFldDef> items_;
  int16_t limit_ = 0;  // the room as the stored collection counts it
  int16_t delta_ = 8;
};

void InitElFormTypes();

}  // namespace forms

#endif  // FORMS_EL_FIELD_H_
