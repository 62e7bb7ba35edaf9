// The table browser: one record of a database table per line, laid out as a row of columns,
// one field each, with a column cursor whose keys move, swap and resize columns. Included by
// browsers/browsers.h; use that header.
#ifndef BROWSERS_ZN_BROWSER_H_
#define BROWSERS_ZN_BROWSER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "browsers/browser.h"
#include "browsers/link_win_info.h"
#include "browsers/lining.h"
#include "dblayer/dblayer.h"

namespace browsers {

// The widest line of a table browser.
inline constexpr int kMaxLineWidth = 255;

// Seconds between two looks of a table browser at its table for other stations' changes;
// 255: never. Process-wide.
inline constexpr uint8_t kRefreshNever = 255;
uint8_t& BrowserRefreshPeriod();

// Sent by a table browser (data: tEvent_UpdateLinks) when its record or data changed.
inline constexpr const char* kEvBrwUpdateLinks = "2X63RUFHH";
struct tEvent_UpdateLinks {
  uint8_t Flags = 0;
  int32_t Record = 0;  // the physical record under the cursor
};
// Change flags.
enum : uint8_t { chCursor = 1, chData = 2, chAll = 255 };

// One column: the field of the browser's record and the decimals of a numeric field.
struct tBrwColumn {
  uint16_t Field = 0;
  uint8_t Decimals = 0;
};

// Makes the input of one field for editing a cell; by default the dialogs' typed input of the
// field's type over its bytes in the record. Null: the field is not edited in the row.
using tCellInputFactory = std::function<cellui::tView*(const cellui::tRect& bounds,
                                                      dblayer::tIARecord* record, int field)>;
tCellInputFactory& CellInputFactory();
// Makes the pick button at the right end of a cell's edit (three cells wide) for the input
// made over the field; by default a reference field's lookup of the dialogs, else the
// calculator's for numbers (it sends the input command 1171). Null: no button.
using tCellPickFactory = std::function<cellui::tView*(
    const cellui::tRect& bounds, dblayer::tIARecord* record, int field, cellui::tView* input)>;
tCellPickFactory& CellPickFactory();
inline constexpr int16_t kPickButtonWidth = 3;

// A pick button: a click sends its command to the input it serves.
class tPickButton : public cellui::tView {
  VT_CLASS(tPickButton)
 public:
  tPickButton(const cellui::tRect& bounds, cellui::tView* input, uint16_t command);
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;

  cellui::tView* Input = nullptr;
  uint16_t Command = 0;
};
// The field type that is never edited in the row.
inline constexpr uint8_t kNotInRowType = 22;

// Commands of the table browser.
enum : uint16_t {
  cmBrwRemoveLines = 1519,  // takes the block's (or the current) rows out of the shown set
  cmBrwFullBack = 1528,       // back to the whole data: the cursor to the meaning field
  cmBrwAdminRestrict = 1539,  // the administrator's restriction (Shift+Ctrl+F9)
};
// The field flag of a table's meaning field.
inline constexpr uint32_t kFieldMeaning = 0x10;
// Asks for the table a browser shows at its origin (data: dblayer::tTable*, to fill); the
// browser's default answers its table.
inline constexpr const char* kEvBrwOriginalData = "8VFBPHTZ6";
class tZnBrowser;
class tLinkManager;

// Object messages between table browsers and the windows that follow them, sent to a window
// and its views in turn until one answers (clears it); Extra as told.
enum : uint16_t {
  kMsgFullInfoClosed = 1523,    // cellui::tView*: the full-information window closes
  kMsgFollowChanged = 1529,     // tProviderLink: follow that browser; the link changed
  kMsgProviderRecord = 1530,    // int32_t: the record number of the browser followed
  kMsgLinkedClosed = 1531,      // cellui::tView*: a window linked to the browser closes
  kMsgAfterLoad = 1532,         // none: the desktop was loaded
  kMsgFollow = 1533,            // tProviderLink: follow that browser
  kMsgFindLinkNumber = 1540,    // uint16_t: the browser of that link number answers
  kMsgNumberBrowsers = 1541,    // uint16_t: each browser takes the counter's value, adds one
  kMsgDependsOn = 1542,         // Info: a browser; a window that follows it answers
  kMsgLinksChanged = 1543,      // Info: the browser whose record or data changed
  kMsgBrowserState = 1563,      // tBrwStateAsk
  kMsgOwnerTable = 1571,        // tOwnerTableAsk
  kMsgFreeTable = 1572,         // std::string: a browser of that table nothing is linked to
  kMsgFieldValue = 1573,        // tFieldValueAsk: the current record's value of a field
  kMsgGoToValue = 1574,         // tFieldValueAsk: the cursor to the first record of a value
};
// Link kinds of a provider link.
enum : uint8_t { plByKey = 1, plByTransfer = 2 };
struct tProviderLink {
  tZnBrowser* Browser = nullptr;
  dblayer::tTable* Table = nullptr;
  uint16_t Field = 0;
  int32_t Record = 0;
  uint8_t Kind = 0;
  uint16_t OwnField = 0;
};
struct tBrwStateAsk {
  int32_t BlockFirst = 0;     // the block's first line; 0 without a block
  int32_t BlockPastLast = 0;  // its last line plus one; 0 without a block
  int32_t Record = 0;         // the current record (line) number
  dblayer::tTable* Table = nullptr;
};
struct tOwnerTableAsk {
  cellui::tView* View = nullptr;
  dblayer::tTable* Table = nullptr;
};
struct tFieldValueAsk {
  std::string Field;
  std::vector<uint8_t> Value;  // the field's bytes
};
// The event by which a browser's link restriction is applied again (no data).
inline constexpr const char* kEvBrwReflectLink = "99UE0TTOI";

// Dispatches the message to the view, then to its views in turn, until one answers; true
// when one did.
bool SendToViews(cellui::tView* target, core::tMessage& message);

// The input history that remembers the records the cursor left; going to a line offers its
// newest entry.
inline constexpr uint8_t kRecordHistory = 11;
// The record history keeps this many lines, the oldest going first: every cursor move adds
// one, and the history is searched and stored whole.
inline constexpr int kRecordHistoryKept = 20;

class tZnBrowser : public tBrowser {
  VT_CLASS(tZnBrowser)
 public:
  tZnBrowser();
  // Takes the table; its fields become the columns.
  tZnBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
             dblayer::tTable* table);
  ~tZnBrowser() override;
  // Tells the browser it follows that its window goes.
  void Done() override;

  void HandleEvent(cellui::TEvent& e) override;
  const tCmdCardRec* GetKeyMap() override;
  void FormStr(int32_t line, std::string& text) override;
  void FormFullStr(int32_t line, std::string& text) override;
  void GetStr(int32_t line, std::string& text) override;
  void ScrollToStr(int32_t delta) override;
  void ScrollToF(int32_t delta, uint16_t mode) override;
  void DispatchById(core::tMessage& message) override;
  void DoSetState(uint16_t flag, bool enable) override;
  // A plain table browser reads the rows in batches and lays its lines out from the fields'
  // bytes (zn_search.cpp); the lines found are those FormFullStr forms.
  bool MakeSearch(int32_t line, uint16_t options, int32_t limit, int32_t column) override;

  // Virtual operations.
  virtual void Chand_Summa() {}
  // The columns `first` to `last` of record `line`.
  virtual void FormBufStr(int32_t line, int first, int last, std::string& text);
  virtual bool InitTop() { return false; }
  // After a change of the columns: 0 a width, 1 an order, 2 a removal.
  virtual void MakeReBuild(int what);
  virtual void SetTop() {}
  virtual std::string GetColStr(int column);
  virtual void SetColSize(int column, int width);

  dblayer::tTable* GetData() const { return Table; }
  dblayer::tTable* GetOriginalData();
  // Whether the field of the browser's record has the flags in its table's description.
  bool FieldHasFlags(uint16_t field, uint32_t flags) const;
  // The field's display width by its table's description (Shift+End gives a column this
  // less 2).
  int NaturalWidth(uint16_t field) const;
  // Command 1528: the column cursor to the first meaning field, the link applied again and
  // everything told as changed.
  void FullBack();
  // Takes the table; the columns are its fields.
  void SetData(dblayer::tTable* table);
  int ColCount() const { return int(Columns.size()); }
  uint16_t GetColNum(int column) const;
  int GetColByFieldNum(uint16_t field) const;
  int GetColSize(int column) const;
  void ExchangeCol(int a, int b);
  void DelCol(int column);
  std::string GetColName(uint16_t field) const;
  void SetColName(uint16_t field, const std::string& title);
  // The stored texts of the columns: the field's name in the record (its name, NUL, the data
  // name of its table, NUL, the sub-record in decimal), then NUL and the column's title when
  // it has one other than the field's name.
  std::vector<std::string> LineToCollection();
  // The columns from their stored texts; a field the record no longer has is left out and,
  // with `report_missing`, sets ColumnsChanged.
  void CollectionToLine(bool report_missing, const std::vector<std::string>& texts);
  // The line width from the columns (cut at 255) and the record count, then a redraw.
  void SetLimit_FromData();
  // 0 turns the column cursor off.
  void SetColCursor(int column);

  // At most `n` records around the cursor (0: all): the lines are a window of n rows of the
  // table, moved to keep the cursor's record on the cursor's row.
  void SetMaxRecsToShow(int32_t n);
  void UpdateLimitedData();
  // Puts the cursor on the table's row `row`; under a limit its window moves around the row.
  void GoToRecordRow(int32_t row);
  // The table's row of a line of the browser.
  int32_t RecordOfLine(int32_t line) const { return LimitStart > 0 ? LimitStart + line - 1 : line; }

  // Edits the column cursor's cell of the current record inside the row: an input over the
  // field in the cell's place, Tab and Shift+Tab moving it over the editable columns, Enter
  // refused while the input is not valid. Answers 10 or 11; 0 when there was nothing to edit.
  uint16_t EditCell();
  // The next column from `from` in the direction (1 or -1), wrapping, that shows an editable
  // field; `from` itself when there is none.
  int NextEditableColumn(int from, int direction) const;
  bool EditableColumn(int column) const;
  // The record a cell edit works on: the cell changer's work record while one is set, else
  // the table's own.
  dblayer::tIARecord* CellRecord() const;
  // Builds the cell edit's input anew on the column cursor's cell (after the cursor or the
  // record moved).
  void ShowCellInput();
  // A vertical key while a cell edit is open; true when the browser took it (the selecting
  // browser moves the edit to another record).
  virtual bool CellEditMove(uint16_t) { return false; }

  // The cursor goes to line `new_line`: the line it leaves is remembered in the record history.
  void RecordNumChange(int32_t new_line);
  // Takes the block's rows, or the current row, out of the table's selection (the records stay
  // in the database); the cursor stays on the row that followed. False when refused: under a
  // limit, or with no rows.
  bool RemoveLines();

  // The table of marked records (owned; none until marking starts): an empty table of the
  // same database table whose selection holds the marked records.
  void SetMarkTable(dblayer::tTable* marks);
  // Whether the record of `line` is in the mark table.
  bool LineMarked(int32_t line);

  // Links. The link restriction is applied again by the handlers of "99UE0TTOI".
  void ReflectLink();
  // Attaches the full-information window that follows this browser's record (none: detach).
  void SetFulInfWin(cellui::tView* window);
  // Takes the record of a window linked to this browser (owned).
  void AddLinkedWindow(tLinkWinInfo* info);
  // The provider followed and the windows that follow, re-evaluated (the links' own values
  // come with the link manager); the linked windows are told next.
  void TouchLinks();
  // Tells a window the current record (message 1530).
  void TellRecord(cellui::tView* window);
  // The field of a stored name (field name, NUL, data name of its table) in `record`; 0 when
  // it does not resolve.
  static uint16_t FieldOfName(dblayer::tIARecord* record, const std::string& name);
  static std::string NameOfField(dblayer::tIARecord* record, uint16_t field);

  // One step of the background refresh; runs on idle events.
  void BgRefresh();
  // The periodic look at the table; true when it found a change.
  bool BrwTouch();
  void UpdateLinks();
  void LockBgUpdate() { ++BgLockCount; }
  void UnlockBgUpdate() {
    if (BgLockCount > 0) --BgLockCount;
  }
  bool BgUpdateLocked() const { return BgLockCount > 0; }
  // The physical number of the record under the cursor; -1 when none.
  int32_t CurrentPhysical();
  // Where column `column` starts in the line, past the mark column.
  int ColumnStart(int column) const;
  int ColumnCells(int column) const;

  dblayer::tTable* Table = nullptr;  // owned
  std::vector<tBrwColumn> Columns;
  std::map<uint16_t, std::string> ColumnTitles;
  int16_t FirstCol = 1;
  int16_t LastCol = 0;
  int16_t ColCursor = 0;
  int16_t FirstColOffset = 0;
  uint8_t ChangeFlags = 0;
  uint8_t ColumnsChanged = 0;
  tLiningBuilder* CellEdit = nullptr;  // owned; made by the first cell edit
  dblayer::tData_Changer* CellChanger = nullptr;  // the record changer of a running cell edit
  uint8_t CellEditCancelled = 0;
  int32_t MaxRecsToShow = 0;
  int32_t LimitStart = 0;  // the table's row of line 1 under a limit; 0: no limit
  uint8_t PendingSums = 0;
  uint16_t BgLockCount = 0;
  int64_t CheckTime = 0;  // ticks of the last look; -1: never look
  int32_t LastLinkedRecord = 0;
  dblayer::tTable* MarkTable = nullptr;  // owned
  cellui::tView* FullInfoWindow = nullptr;  // cleared when it closes
  int16_t FullInfoDeskIndex = 0;
  // The line a stored browser stood on: its data has no rows yet while it is read, so the
  // cursor goes back there once the windows are all loaded. 0: none.
  int32_t LoadedLine = 0;
  // A stored browser whose table the database no longer has: its window is closed once read.
  bool TableVanished = false;
  std::vector<tLinkWinInfo*> LinkedWindows;  // owned
  uint16_t LinkNumber = 0;
  uint16_t LinkState = 0;  // bit 0: links to re-evaluate; bit 1: linked windows to tell
  tProviderLink Provider;  // the browser this one follows, when it follows one
  uint32_t ProviderOwnSpecific = 0;  // the own field's specific flags before following
  uint8_t ProviderChanged = 0;
  tLinkManager* Links = nullptr;  // owned; the windows this browser's requests take values from
  uint8_t LinkChange = 0;         // the last change of a provider its links heard of

 private:
  bool ColumnKey(cellui::TEvent& e);
  // Puts the window of a limit around the table's row `row` shown on `cursor_row`.
  void PlaceLimitWindow(int32_t row, int32_t cursor_row);
  bool checked_once_ = false;
  // The cell's place in the coordinates of the view the edit runs in.
  cellui::tRect CellBounds(cellui::tView* host);
  void CellEditEvent(core::tEventCall& call);
  void MoveCellEdit(int direction);
  void AddPickButton(cellui::tView* input);
  cellui::tView* edit_host_ = nullptr;
  int MarkWidth() const { return (DisplayFlags & dfMarkColumn) ? 1 : 0; }
  bool LinkMessage(core::tMessage& message);
  void Follow(const tProviderLink& link, bool changed);
  void AfterLoad();
  void GoToValue(const tFieldValueAsk& ask);
  void FullInfoClosed(core::tEventCall& call);
  void FollowWindow(cellui::tView* window);
  void LinkedWindowClosed(core::tEventCall& call);
  void ProviderClosed(core::tEventCall& call);
  void DefaultUpdateLinks(core::tEventCall& call);
  void DefaultOriginalData(core::tEventCall& call);
  const dblayer::tpSubSchemaField* DescriptionField(uint16_t field) const;
  bool destroying_ = false;
};

}  // namespace browsers

#endif  // BROWSERS_ZN_BROWSER_H_
