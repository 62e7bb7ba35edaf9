// The line browser: a scroller over numbered text lines that a derived class forms on demand,
// with a line cursor, a marked block, bookmarks, text search, going to a line by number, and a
// line cache so that scrolling forms only the lines it brings into view. Included by
// browsers/browsers.h; use that header.
#ifndef BROWSERS_BROWSER_H_
#define BROWSERS_BROWSER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browsers/br_export.h"
#include "browsers/key_map.h"
#include "cellui/cellui.h"

namespace browsers {

// Browser events; data in brackets.
inline constexpr const char* kEvBrwEditRec = "1SBE38JR4";     // tEvent_BrwEditRec
inline constexpr const char* kEvBrwGetStr = "12SLQVJ7K";      // tEvent_BrwGetStr
inline constexpr const char* kEvBrwGetFullStr = "1FJZX21HC";  // tEvent_BrwGetStr
inline constexpr const char* kEvBrwPrepare = "3ZKYV0W04";     // none
// Application-wide: a browser was prepared; data: the browser.
inline constexpr const char* kEvBrowserPrepared = "DOBGM7367";

struct tEvent_BrwEditRec {
  uint16_t Operation = 0;
  uint16_t Flags = 0;
};
struct tEvent_BrwGetStr {
  int32_t Line = 0;
  std::string Text;
};

// Record operations and their flags.
enum : uint16_t {
  eoAdd = 1,
  eoChange = 2,
  eoAddCopy = 3,
  eoDelete = 4,
  efFullForm = 2,
  efViewOnly = 8,
  efInRow = 16,
};

// Commands of browsers beyond the key map's.
enum : uint16_t {
  cmBrwImport = 1513,
  cmBrwDelete = 318,
  cmBrwChange = 1520,
  cmBrwDuplicate = 1521,
  cmBrwView = 1560,
  cmBrwFullEdit = 1561,
  cmBrwAdd = 1562,
  cmBrwGetImportName = 29017,
};
// The export-subject name of a browser (message 29017; Extra: a std::string to fill).
inline constexpr const char* kBrowserImportName = "БРОВСЕР";

// Display flags.
enum : uint8_t { dfSeparated = 1, dfMarkColumn = 2 };
// The sign of a marked line in the mark column.
inline constexpr char kMarkSign = char(0xFB);

// Search options and the search dialog's data.
enum : uint16_t { soCaseSensitive = 0x0001, soWholeWords = 0x0002, soBackwards = 0x0200 };
inline constexpr size_t kMaxSearchText = 80;
struct tBrwSearchRec {
  std::string Text;
  uint16_t Options = 0;
  uint16_t Direction = 0;  // non-zero: backwards
  uint16_t Scope = 0;      // non-zero: the block
  uint16_t Origin = 0;     // non-zero: from the scope's first line
};

// The dialogs and the message a browser shows; tests and programs may replace them.
struct tBrowserDialogs {
  // False when cancelled.
  std::function<bool(tBrwSearchRec&)> Find;
  std::function<bool(int32_t&)> GoToLine;
  std::function<void(const std::string&)> Say;
};
tBrowserDialogs& BrowserDialogs();
// Puts `dialogs` in force for its life.
class ScopedBrowserDialogs {
 public:
  explicit ScopedBrowserDialogs(tBrowserDialogs dialogs);
  ~ScopedBrowserDialogs();
  ScopedBrowserDialogs(const ScopedBrowserDialogs&) = delete;
  ScopedBrowserDialogs& operator=(const ScopedBrowserDialogs&) = delete;

 private:
  tBrowserDialogs saved_;
};

inline constexpr const char* kMsgRecordNotFound = "Запись не найдена.";
inline constexpr const char* kSearchProgressTitle = "Поиск";
inline constexpr const char* kSearchProgressText = "Ищем подстроку - ";
// A search shows its progress window once it has run this long without a result.
inline constexpr uint32_t kSearchProgressDelayMillis = 1000;

class tBrowser : public cellui::tScroller {
  VT_CLASS(tBrowser)
 public:
  tBrowser();
  tBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar);
  // The local menu, its handlers and the browser hot keys.
  void AfterConstruction() override;

  // The scroller's part, then the top line, the cursor rectangle, the bookmarks and the block.
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;
  void DoSetState(uint16_t flag, bool enable) override;
  void DispatchById(core::tMessage& message) override;
  void ScrollDraw() override;
  void SetLimit(int32_t width, int32_t lines) override;

  // Virtual operations.
  // Finds `text`'s alternatives from `line` on towards `limit`; on the first line only after
  // (backwards: before) `column`. A hit sets the found position.
  virtual bool MakeSearch(int32_t line, uint16_t options, int32_t limit, int32_t column);
  // A part of an export's document: nothing for the page head and foot here; the body is the
  // block's lines, or every line. False when the export is to stop.
  virtual bool InSideImport(uint16_t part, grTAbsDoc& doc, cellui::tExport* target,
                            cellui::tAbsExportProtocoler* protocol);
  // One line of the body: the full line, cut to the block's columns when a block is shown.
  virtual bool InsideImportLine(int32_t line, grTAbsDoc& doc, cellui::tExport* target,
                                cellui::tAbsExportProtocoler* protocol);
  virtual void FormFullStr(int32_t line, std::string& text);
  virtual void EditRec(uint16_t operation, uint16_t flags);
  virtual const tCmdCardRec* GetKeyMap();
  virtual void FormStr(int32_t line, std::string& text) = 0;
  virtual void FormEmptyStr(std::string& text);
  virtual void ScrollToStr(int32_t delta);
  virtual void ScrollToF(int32_t delta, uint16_t mode);
  // The local menu's items of this browser in front of `next`.
  virtual cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* next);
  virtual bool IsMark(const std::string& text);
  virtual void GetStr(int32_t line, std::string& text);

  // Command methods.
  virtual void DoSearch();
  virtual void SearchAgain();
  virtual void GotoLineNum();
  virtual void Prepare();
  virtual void BrImport();

  // The lines (the block when shown) to the target of that name; to the one the user picks
  // without a name.
  void DoExport(const std::string& target_name);

  void GetFullStr(int32_t line, std::string& text);
  void DoEditRec(uint16_t operation, uint16_t flags);
  // Enabling takes the commands out of the disabled set, disabling puts them in.
  void TurnCommands(const uint16_t* commands, int last, bool enable);
  bool CommandDisabled(uint16_t command) const;
  // Takes the items of disabled commands out of a menu chain, in its submenus as well.
  void RemoveDisabledItems(cellui::TMenuItem*& chain);
  void SendIndParams(uint16_t command, int32_t value);
  // The 1-based number of the cursor's line.
  int32_t CurrentLine() const { return Delta.Y + 1; }
  void GoToLine(int32_t line);

  uint8_t Prepared = 0;
  int32_t TopLine = 1;
  cellui::tRect CursorRect;
  int32_t Bookmarks[5] = {};
  int32_t BlockStartCol = 0;
  int32_t BlockStartLine = 0;
  int32_t BlockEndCol = 0;
  int32_t BlockEndLine = 0;
  uint8_t BlockShown = 0;
  uint8_t DisplayFlags = 0;
  tBrwSearchRec Search;
  std::vector<std::string> SearchAlternatives;
  uint8_t FirstSearch = 0;
  int32_t FoundStartCol = 0;
  int32_t FoundStartLine = 0;
  int32_t FoundEndCol = 0;
  int32_t FoundEndLine = 0;
  uint8_t FoundShown = 0;
  uint8_t SelectState = 0;
  std::vector<uint16_t> DisabledCommands;
  uint8_t RedrawAll = 1;
  int16_t CacheWidth = 0;
  int16_t CacheHeight = 0;
  int32_t CacheLeft = 0;
  int32_t CacheTop = 0;
  std::vector<std::string> CacheLines;
  uint8_t Loading = 0;

 protected:
  // The block against the line count; the cursor row back into the window.
  void ClampBlock();
  void PreSelect();
  void PostSelect();

 private:
  bool ConvertKey(cellui::TEvent& e);
  // The mouse: a double click runs the current record, a press moves the cursor with it.
  bool MouseDown(cellui::TEvent& e);
  bool RunCommand(uint16_t command, uintptr_t info);
  void BlockBegin();
  void BlockEnd();
  void BlockHide();
  void DefaultEditRec(core::tEventCall& call);
  void DefaultGetStr(core::tEventCall& call);
  void DefaultGetFullStr(core::tEventCall& call);
  void DefaultPrepare(core::tEventCall& call);
  void BuildMenu(core::tEventCall& call);
  void BeforeMenu(core::tEventCall& call);
  void ShowFound();
  void GraphLoaded(core::tEventCall& call);
};

// Splits a search text into its alternatives at "|".
std::vector<std::string> SearchAlternativesOf(const std::string& text);
// The leftmost (backwards: the rightmost) hit of any alternative in `line` that starts at or
// after `from` (backwards: ends at or before `to`), the first alternative winning at a tie;
// -1 when none. `which` is the alternative hit.
int FindAlternative(const std::string& line, const std::vector<std::string>& alternatives,
                    uint16_t options, int from, int to, size_t& which);

}  // namespace browsers

#endif  // BROWSERS_BROWSER_H_
