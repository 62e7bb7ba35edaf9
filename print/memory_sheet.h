// The in-memory spreadsheet: what the template report's tests fill and read back, and a shared
// helper of both back ends for moving rows kept in a map by their number.
#ifndef PRINT_MEMORY_SHEET_H_
#define PRINT_MEMORY_SHEET_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "print/sheet.h"

namespace print {

// Moves the entries from `at` on down by `count` (touching only those).
template <class Row>
void ShiftRowMap(std::map<int32_t, Row>& rows, int32_t at, int32_t count) {
  auto it = rows.end();
  while (it != rows.begin()) {
    auto last = std::prev(it);
    if (last->first < at) break;
    auto node = rows.extract(last);
    node.key() += count;
    // Rows moved already lie above the new key, so the next to move is just before it.
    it = rows.insert(std::move(node)).position;
  }
}

// Deletes the entries first..last and moves those below up.
template <class Row>
void RemoveRowMap(std::map<int32_t, Row>& rows, int32_t first, int32_t last) {
  rows.erase(rows.lower_bound(first), rows.upper_bound(last));
  const int32_t count = last - first + 1;
  for (auto it = rows.upper_bound(last); it != rows.end();) {
    auto node = rows.extract(it++);
    node.key() -= count;
    rows.insert(std::move(node));
  }
}

// A cell of the in-memory sheet.
struct tMemoryCell {
  std::string text;      // the value as written, or the formula
  bool number = false;   // the value went in as a number
  bool formula = false;  // `text` is a formula, never read as a value
  int32_t style = 0;     // a style number the copies carry along
};

class tMemorySheet : public tSheet {
 public:
  explicit tMemorySheet(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  std::string CellText(int32_t row, int32_t column) const override;
  void SetCellText(int32_t row, int32_t column, std::string_view text) override;
  bool NextTextCell(int32_t* row, int32_t* column, int32_t last_row,
                    int32_t last_column) const override;
  void InsertRows(int32_t at, int32_t count) override;
  void DeleteRows(int32_t first, int32_t last) override;
  void CopyRows(const tSheet& from, int32_t first, int32_t last, int32_t at) override;
  void AddPageBreak(int32_t row) override { breaks_.insert(row); }

  // For tests and fixtures.
  void SetCell(int32_t row, int32_t column, tMemoryCell cell);
  const tMemoryCell* Cell(int32_t row, int32_t column) const;
  const std::set<int32_t>& PageBreaks() const { return breaks_; }
  // Every row with cells, "R<row>: C<column>=<text>|..." a line (numbers marked "=n:",
  // formulas "=f:"), then "break <row>" for each page break.
  std::string Dump() const;

 private:
  friend class tMemoryWorkbook;
  std::string name_;
  std::map<int32_t, std::map<int32_t, tMemoryCell>> rows_;
  std::set<int32_t> breaks_;
};

class tMemoryWorkbook : public tWorkbook {
 public:
  size_t SheetCount() const override { return sheets_.size(); }
  tSheet& Sheet(size_t index) override { return *sheets_.at(index); }
  tSheet& AddSheetCopy(const tSheet& source) override;
  void DeleteSheet(size_t index) override;
  // Keeps the workbook in the application's saved set under the name.
  void Save(std::string_view file_name) override;

  tMemorySheet& AddSheet(std::string name);
  tMemorySheet& MemorySheet(size_t index) { return *sheets_.at(index); }

 private:
  friend class tMemorySpreadsheet;
  class tMemorySpreadsheet* app_ = nullptr;
  std::vector<std::unique_ptr<tMemorySheet>> sheets_;
};

// Workbooks kept by name: those a test puts in are what OpenWorkbook copies out; Save puts a
// copy back under its name.
class tMemorySpreadsheet : public tSpreadsheetApp {
 public:
  std::unique_ptr<tWorkbook> NewWorkbook() override;
  std::unique_ptr<tWorkbook> OpenWorkbook(std::string_view file_name) override;

  tMemoryWorkbook& Put(std::string_view file_name);
  tMemoryWorkbook* Saved(std::string_view file_name);
  int32_t OpenCount() const { return open_count_; }

 private:
  friend class tMemoryWorkbook;
  std::map<std::string, std::unique_ptr<tMemoryWorkbook>> files_;
  int32_t open_count_ = 0;
};

}  // namespace print

#endif  // PRINT_MEMORY_SHEET_H_
