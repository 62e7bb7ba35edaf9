// The spreadsheet over OOXML workbook files (".XLSX": a zip package of XML parts, read with
// libzip and libxml2). A sheet keeps its part's XML for everything the report does not touch
// (columns, views, page set-up, print options) and holds its cells, row attributes, merged
// cells and row breaks as a model that whole-row operations move. Formulas stay formulas,
// their row references moved as the spreadsheet application moves them; values go in as
// numbers or shared strings. What refers to other parts (pictures, drawings, tables,
// hyperlinks) is not carried into the report.
#ifndef PRINT_OOXML_SHEET_H_
#define PRINT_OOXML_SHEET_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "print/sheet.h"

namespace print {

inline constexpr const char* kMsgXlsxUnreadable = "Файл \"%s\" не является книгой Excel (.XLSX).";
inline constexpr const char* kMsgXlsxWrite = "Не удалось записать книгу \"%s\".";

struct tOoxmlPackage;

// The row references of a formula rewritten: `map(row, absolute, role)` gives the new row, or
// 0 for a reference that no longer exists ("#REF!"); role 0 a single cell, 1 and 2 the top
// and bottom of a range (a range turned upside down is gone too). Texts in quotes and
// references to other sheets are left alone.
std::string MoveFormulaRows(std::string_view formula,
                            const std::function<int32_t(int32_t, bool, int)>& map);

struct tOoxmlCell {
  std::string style;       // the "s" attribute
  std::string type;        // the "t" attribute: "", "n", "s", "b", "e"
  std::string value;       // UTF-8: the text, or the number as written
  int32_t shared = -1;     // index into the package's shared strings while unchanged
  bool formula = false;
  std::string formula_text;  // as of `epoch`: the sheet's row operations from there on apply
  size_t epoch = 0;
  std::vector<std::pair<std::string, std::string>> formula_attributes;
};

struct tOoxmlRow {
  std::vector<std::pair<std::string, std::string>> attributes;  // without "r" and "spans"
  std::map<int32_t, tOoxmlCell> cells;
};

struct tOoxmlMerge {
  int32_t row1, column1, row2, column2;
  size_t epoch = 0;  // the rows are as of this many row operations of the sheet
};

// A whole-row operation, kept so that formulas and merged cells follow all of them at once
// when the sheet is written: inserting `count` rows at `first`, or deleting first..last.
struct tOoxmlRowOp {
  bool insert;
  int32_t first, last, count;
};

class tOoxmlSheet : public tSheet {
 public:
  tOoxmlSheet(std::string name, std::shared_ptr<const tOoxmlPackage> package, std::string xml);
  ~tOoxmlSheet() override;
  tOoxmlSheet(const tOoxmlSheet& other);

  std::string Name() const override;
  std::string CellText(int32_t row, int32_t column) const override;
  void SetCellText(int32_t row, int32_t column, std::string_view text) override;
  bool NextTextCell(int32_t* row, int32_t* column, int32_t last_row,
                    int32_t last_column) const override;
  void InsertRows(int32_t at, int32_t count) override;
  void DeleteRows(int32_t first, int32_t last) override;
  void CopyRows(const tSheet& from, int32_t first, int32_t last, int32_t at) override;
  void AddPageBreak(int32_t row) override { breaks_.insert(row); }

  const std::string& Utf8Name() const { return name_; }
  const tOoxmlCell* Cell(int32_t row, int32_t column) const;
  // A formula's text as the rows stand now.
  std::string Formula(int32_t row, int32_t column) const;
  // The merged areas as the rows stand now.
  std::vector<tOoxmlMerge> Merges() const;
  const std::set<int32_t>& PageBreaks() const { return breaks_; }
  const std::shared_ptr<const tOoxmlPackage>& Package() const { return package_; }
  // The part's XML with the model written in; new shared strings through `share`. Without
  // `keep_styles` (a sheet of another package than the workbook's styles) cells, rows and
  // columns lose their style numbers, which would name other styles there.
  // Only the first sheet of a workbook keeps its tab selected (selected tabs are grouped).
  std::string Xml(const std::function<int32_t(const tOoxmlCell&)>& share,
                  bool keep_styles = true, bool selected = true) const;

 private:
  void Load();
  // A row through the operations from `epoch` on: 0 when it went; `role` as MoveFormulaRows.
  int32_t MoveRow(int32_t row, int role, size_t epoch) const;
  std::string CurrentFormula(const tOoxmlCell& cell) const;

  std::string name_;  // UTF-8
  std::shared_ptr<const tOoxmlPackage> package_;
  std::string xml_;   // the part without its cells, merges and row breaks
  std::map<int32_t, tOoxmlRow> rows_;
  std::vector<tOoxmlMerge> merges_;
  std::set<int32_t> breaks_;  // a break above each of these rows
  std::vector<tOoxmlRowOp> ops_;
};

class tOoxmlWorkbook : public tWorkbook {
 public:
  size_t SheetCount() const override { return sheets_.size(); }
  tSheet& Sheet(size_t index) override { return *sheets_.at(index); }
  tSheet& AddSheetCopy(const tSheet& source) override;
  void DeleteSheet(size_t index) override;
  void Save(std::string_view file_name) override;

  tOoxmlSheet& OoxmlSheet(size_t index) { return *sheets_.at(index); }
  // The workbook as a package's bytes.
  std::string Bytes() const;

 private:
  friend class tOoxmlSpreadsheet;
  // Styles and theme come from the first template a sheet was copied from.
  std::shared_ptr<const tOoxmlPackage> base_;
  std::vector<std::unique_ptr<tOoxmlSheet>> sheets_;
};

class tOoxmlSpreadsheet : public tSpreadsheetApp {
 public:
  std::unique_ptr<tWorkbook> NewWorkbook() override;
  // Raises EError kMsgXlsxUnreadable for a file that is no readable OOXML workbook.
  std::unique_ptr<tWorkbook> OpenWorkbook(std::string_view file_name) override;
  // The same from bytes; `file_name` names it in messages.
  std::unique_ptr<tOoxmlWorkbook> ReadWorkbook(std::string_view bytes,
                                               std::string_view file_name);
};

}  // namespace print

#endif  // PRINT_OOXML_SHEET_H_
