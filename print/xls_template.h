// The spreadsheet template report: template sheets copied into a new workbook and the markers
// "#name#" of their cells filled from the template data file, blocks of rows between "#Dn#"
// and "#nD#" repeated for repeated records of level n. Drives any `tSpreadsheetApp`.
#ifndef PRINT_XLS_TEMPLATE_H_
#define PRINT_XLS_TEMPLATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "print/sheet.h"
#include "print/template_data.h"

namespace print {

inline constexpr const char* kMsgXlsNoTemplate = "Не указан ни один файл шаблона.";
inline constexpr const char* kMsgXlsEmptySheetName =
    "При указании разделителя листов |SHEET: указано пустое имя листа.\r\nСтрока № %d";
inline constexpr const char* kMsgXlsNoSheet = "Не найден лист-шаблон с именем %s";
inline constexpr const char* kMsgXlsSheetFirst = "В начале файла данных нужно указать имя листа.";
inline constexpr const char* kMsgXlsLevelNotFound = "Уровень \"%d\" не найден на листе \"%s\"";
inline constexpr const char* kMsgXlsLevelEndNotFound = "Не найден конец уровня.";
inline constexpr const char* kMsgXlsBolExpected =
    "Начало уровня должно быть указано до конца, указанного в ячейке [R%d,C%d] на листе %s.";
inline constexpr const char* kMsgXlsBinaryTemplate =
    "Шаблон \"%s\" записан в старом формате .XLS: сохраните его в формате .XLSX.";
inline constexpr const char* kXlsProgressTitle = "Экспорт";
inline constexpr const char* kXlsProgressText = "Выполняется экспорт в Excel";

// The place of the search: stepping goes along the row to the last column, then to column 1
// of the next row, and fails after the last row.
struct tCellPosition {
  int32_t Row = 1;
  int32_t Col = 1;
  int32_t LastCol = kSheetMaxColumns;
  int32_t LastRow = kSheetMaxRows;
  bool Step();
};

// A marker of a block: its name, column and row within the block's body.
struct tCell {
  std::string Name;
  int32_t Col = 0;
  int32_t RowOffset = 0;  // 0 for the body's first row
  bool Filled = false;
};

// One repeated block of rows of the template sheet.
class tLevelMap {
 public:
  int16_t Level = 0;
  int32_t FirstRow = 0;  // the body's rows in the template sheet
  int32_t LastRow = 0;
  bool Used = false;     // taken for its level on this sheet already

  int32_t Height() const { return LastRow - FirstRow + 1; }
  void Add(tCell cell) { cells_.emplace(cell.Name, std::move(cell)); }
  // The cells of a name, in the order they were found.
  std::vector<tCell*> CellsOf(std::string_view name);
  // The first cell not filled yet, or null.
  tCell* FirstUnfilled();
  void ClearFilled();

 private:
  std::multimap<std::string, tCell, std::less<>> cells_;
};

// Fills one output sheet from its template sheet, item by item.
class tXLSParameterSearcher {
 public:
  // Indexes the output sheet (a copy of the template): applies the special markers and finds
  // the blocks. Neither sheet is owned; both must outlive the searcher.
  tXLSParameterSearcher(tSheet& template_sheet, tSheet& output_sheet);

  // Places one item of the data file.
  void Replace(int16_t level, std::string_view name, bool end_of_record, std::string_view value);
  // Removes blocks no data came for and every marker left; what a freed searcher does.
  void Clear();

 private:
  bool FindNext();
  void SetValue(std::string_view value);
  void Restart();
  bool ApplySpecial(const std::string& name);
  void FillCell(tCell& cell, std::string_view value);
  void NewCopy(tLevelMap& block);
  void StartLevel(int16_t level);
  // Deletes the rows of the block whose begin marker was just found, through its end marker.
  void DeleteBlockHere();
  void RemoveMarker() { SetValue(""); }

  tSheet& template_;
  tSheet& output_;
  tCellPosition pos_;
  std::string text_;      // the current cell's text
  size_t offset_ = 0;     // where the search goes on inside it
  bool in_cell_ = false;  // text_ belongs to the cell at pos_
  std::string marker_;
  size_t open_ = 0;       // the marker's "#" signs in text_
  size_t close_ = 0;
  int16_t level_ = 0;
  int16_t prev_level_ = 0;
  tLevelMap* current_ = nullptr;
  int32_t row_offset_ = 0;
  std::vector<std::unique_ptr<tLevelMap>> blocks_;
  std::vector<tLevelMap*> started_;
  bool cleared_ = false;
};

// Runs the report: the data file's sheets from the template workbooks (tried in order) into
// a new workbook saved as `result_file`. On failure the part made is saved first, then the
// error goes on.
void CreateXLSByTemplate(tSpreadsheetApp& app, std::string_view data_file,
                         const std::vector<std::string>& template_files,
                         std::string_view result_file);
// The same on OOXML workbooks (".XLSX"); a template of the old binary kind is refused.
void CreateXLSByTemplate(std::string_view data_file, const std::vector<std::string>& template_files,
                         std::string_view result_file);

}  // namespace print

#endif  // PRINT_XLS_TEMPLATE_H_
