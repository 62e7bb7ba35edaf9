// The spreadsheet the template report drives: workbooks of worksheets, cell text, whole rows
// inserted, deleted and copied, horizontal page breaks; nothing more. Two back ends: the
// in-memory sheet (`tMemorySpreadsheet`) and OOXML workbook files (`tOoxmlSpreadsheet`).
// Rows and columns count from 1; texts are the system's (CP866).
#ifndef PRINT_SHEET_H_
#define PRINT_SHEET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace print {

inline constexpr int32_t kSheetMaxRows = 65536;
inline constexpr int32_t kSheetMaxColumns = 256;

class tSheet {
 public:
  virtual ~tSheet() = default;
  virtual std::string Name() const = 0;
  // The text of a cell holding a value; empty for an empty cell and for a formula, which the
  // report never reads or changes.
  virtual std::string CellText(int32_t row, int32_t column) const = 0;
  // Stores a value: a number when the whole text reads as one, else the text as it is, never
  // a formula. An empty text empties the cell's value and keeps its style.
  virtual void SetCellText(int32_t row, int32_t column, std::string_view text) = 0;
  // The first cell with text at or after (row, column) in reading order (to `last_column`,
  // then column 1 of the next row), not below `last_row`; false when there is none.
  virtual bool NextTextCell(int32_t* row, int32_t* column, int32_t last_row,
                            int32_t last_column) const = 0;
  // Inserts `count` empty rows before `at`, the rows from `at` on moving down.
  virtual void InsertRows(int32_t at, int32_t count) = 0;
  // Deletes rows first..last, the rows below moving up.
  virtual void DeleteRows(int32_t first, int32_t last) = 0;
  // Copies rows first..last of `from` (a sheet of the same back end) onto the rows from `at`
  // on, as they are: values, formulas, styles, heights and merged cells.
  virtual void CopyRows(const tSheet& from, int32_t first, int32_t last, int32_t at) = 0;
  // A horizontal page break above the row.
  virtual void AddPageBreak(int32_t row) = 0;
};

class tWorkbook {
 public:
  virtual ~tWorkbook() = default;
  virtual size_t SheetCount() const = 0;
  virtual tSheet& Sheet(size_t index) = 0;
  // A new last sheet named as `source` (a sheet of another workbook of the same back end)
  // holding a copy of all its rows.
  virtual tSheet& AddSheetCopy(const tSheet& source) = 0;
  virtual void DeleteSheet(size_t index) = 0;
  // Writes the workbook under the name (a system file name); raises on failure.
  virtual void Save(std::string_view file_name) = 0;
};

class tSpreadsheetApp {
 public:
  virtual ~tSpreadsheetApp() = default;
  // A new workbook with one empty worksheet.
  virtual std::unique_ptr<tWorkbook> NewWorkbook() = 0;
  // Opens a workbook file for reading; raises when it cannot be read.
  virtual std::unique_ptr<tWorkbook> OpenWorkbook(std::string_view file_name) = 0;
};

// Whether the text reads whole as a decimal number (sign, digits, one "." or ",", exponent),
// and its value: such values go into cells as numbers.
bool SheetNumber(std::string_view text, double* value);

}  // namespace print

#endif  // PRINT_SHEET_H_
