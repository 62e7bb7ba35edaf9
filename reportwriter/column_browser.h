// The multi-column list: a line browser whose rows are made of named columns; the owner gives
// each cell's text through an event, a column cursor moves over the columns, their widths
// change from the keyboard, a typed character opens an incremental search in the current
// column (the owner filters its rows), and a framed head goes with the list when it is
// printed.
#ifndef REPORTWRITER_COLUMN_BROWSER_H_
#define REPORTWRITER_COLUMN_BROWSER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/sobject.h"

namespace reportwriter {

// Asked of the browser: a cell's text (data: tEvent_CellGetItem).
inline constexpr const char* kEvCellGetItem = "8ZMTSRUIC";
// Asked of the browser: the search text a column has now (data: tEvent_GetIncrSearchText).
inline constexpr const char* kEvGetIncrSearchText = "FM52MLBC6";
// Told to the browser: a column's search text changed (data: tEvent_SearchTextInCol).
inline constexpr const char* kEvSearchTextInCol = "JLTO6UG6S";

struct tEvent_CellGetItem {
  int32_t Row = 0;  // from 0
  uint16_t ColumnId = 0;
  std::string Text;
};
struct tEvent_GetIncrSearchText {
  uint16_t ColumnId = 0;
  std::string Text;
};
struct tEvent_SearchTextInCol {
  uint16_t ColumnId = 0;
  std::string Text;
  std::string OldText;
};

// Commands and keys.
inline constexpr uint16_t cmColumnCursor = 29771;
inline constexpr uint16_t kbShiftF2 = 0x5500;
inline constexpr uint16_t kHelpColumnSearch = 1408;
// The mark of a cut cell: a right-pointing triangle in the program's code page.
inline constexpr char kCutMark = char(16);

enum : uint8_t { caLeft = 0, caCentre = 1, caRight = 2 };
inline constexpr int kMinColumnWidth = 3;
inline constexpr int kMaxColumnWidth = 255;

struct tColumn {
  uint8_t Width = 10;
  uint8_t Align = caLeft;
  uint16_t Id = 0;
  std::string Title;
};

class tFieldsBrowser;

class tColumnsBrowser : public browsers::tBrowser {
  VT_CLASS(tColumnsBrowser)
 public:
  tColumnsBrowser() = default;
  tColumnsBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar);
  // The rows come through the row-text events the columns answer.
  void FormStr(int32_t, std::string& text) override { text.clear(); }
  void ScrollToStr(int32_t delta) override;
  // The page head (the title, then the framed header) and foot (the bottom frame) of a print;
  // the body is the browser's own.
  bool InSideImport(uint16_t part, browsers::grTAbsDoc& doc, cellui::tExport* target,
                    cellui::tAbsExportProtocoler* protocol) override;

  tFieldsBrowser* FBrwPtr = nullptr;
  // The print's title (the window's) and whether the head is framed.
  std::string PrintTitle;
  bool Framed = true;
};

// Serves its browser through the browser's events and closes with it.
class tColumns : public cellui::tViewAttachment {
  VT_CLASS(tColumns)
 public:
  tColumns() = default;
  tColumns(tColumnsBrowser* browser, browsers::tBrHeader* header);
  ~tColumns() override;

  // The new column's id.
  uint16_t AddColumn(int width, uint8_t align, std::string_view title);
  void SetCurrentCol(int i);
  int ColumnsWidth() const;
  void RefreshHeader();
  void Refresh();
  void ShowCursor();
  void SetViewColumns();
  // The text fitted to exactly the column's width.
  std::string AlignStr(std::string_view text, const tColumn& column) const;
  // The column under a browser column (with the horizontal offset); -1 when none.
  int ColIndexFromPointX(int x) const;
  void ExecuteIncrementSearch(char first);
  void SetColumnCursor(bool on);
  // The header line as built by RefreshHeader.
  std::string HeaderLine() const;

  tColumnsBrowser* Browser = nullptr;
  browsers::tBrHeader* Header = nullptr;
  std::vector<tColumn> Columns;
  int CurrentCol = 0;
  bool ColumnCursor = false;
  bool NoSearch = false;
  bool MovingLeft = false;
  bool LayoutChanged = true;
  bool ContinueSearch = false;

 private:
  void hnd_BrwGetStr(core::tEventCall& call);
  void hnd_BrwGetFullStr(core::tEventCall& call);
  void hnd_ViewHandleEvent(core::tEventCall& call);
  void hnd_kbTabInputLine(core::tEventCall& call);
  void hnd_LiningHandleEvent(core::tEventCall& call);
  void hnd_SearchTextChanged(core::tEventCall& call);
  std::string Cell(int32_t row, const tColumn& column);
  int ColumnStart(int i) const;
  void DoRefresh();

  // The layout: first and last visible column, the first visible character of the first and
  // the visible width of the last, for the offset and width given.
  int first_col_ = 0, last_col_ = -1, first_char_ = 0, last_width_ = 0;
  int32_t cached_offset_ = -1;
  int cached_width_ = -1;
  browsers::tLiningBuilder* builder_ = nullptr;  // owned
  cellui::tGroup* host_ = nullptr;
  const browsers::grTAbsDoc* printed_doc_ = nullptr;
  int32_t printed_page_ = 0;
  friend class tColumnsBrowser;
};

// A whole window around a column browser.
class tFieldsBrowser : public core::tSObject {
  VT_CLASS(tFieldsBrowser)
 public:
  tFieldsBrowser() = default;
  // Builds the window (as large as the desktop) with the title; the caller owns the window.
  cellui::tWindow* BuildWindow(std::string_view title);
  void RefreshIndicator(int32_t current, int32_t count);
  void RefreshBrowser(int32_t rows);

  tColumnsBrowser* Browser = nullptr;
  tColumns* Columns = nullptr;  // closes with the window
  browsers::tBrNumInd* Indicator = nullptr;
  cellui::tScrollBar* HScrollBar = nullptr;
  cellui::tScrollBar* VScrollBar = nullptr;
  uint16_t Flags = 0;  // bit 0: the current row moved
  int32_t RowCount = 0;

 private:
  void hnd_HandleBrwEvent(core::tEventCall& call);
  void hnd_BrwVScrollChange(core::tEventCall& call);
};

}  // namespace reportwriter

#endif  // REPORTWRITER_COLUMN_BROWSER_H_
