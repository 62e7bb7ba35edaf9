// The text editor view: a gap buffer of up to 65,520 bytes with a block, one level of undo,
// automatic indentation, word wrap while typing and a forward search; its key map, two-key keys,
// commands and the dialog hook through which every question of the editors goes.
#ifndef DIALOGS_EDITOR_H_
#define DIALOGS_EDITOR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"

namespace dialogs {

// Editor commands.
enum : uint16_t {
  cmCut = 20,
  cmPaste = 22,
  cmUndo = 23,
  cmClear = 24,
  cmPreview = 33,
  cmSave = 80,
  cmSaveAs = 81,
  cmFind = 82,
  cmReplace = 83,
  cmSearchAgain = 84,
  cmCharLeft = 300,
  cmCharRight = 301,
  cmWordLeft = 302,
  cmWordRight = 303,
  cmLineStart = 304,
  cmLineEnd = 305,
  cmLineUp = 306,
  cmLineDown = 307,
  cmPageUp = 308,
  cmPageDown = 309,
  cmTextStart = 310,
  cmTextEnd = 311,
  cmNewLine = 312,
  cmBackSpace = 313,
  cmDelChar = 314,
  cmDelWord = 315,
  cmDelStart = 316,
  cmDelEnd = 317,
  cmDelLine = 318,
  cmInsMode = 319,
  cmStartSelect = 320,
  cmHideSelect = 321,
  cmIndentMode = 322,
  cmInsertFile = 361,
  cmGoToLine = 1503,
  cmExportText = 1513,
  cmToggleWrap = 1801,
};

// The editor option word.
enum : uint16_t {
  efCaseSensitive = 0x0001,
  efWholeWordsOnly = 0x0002,
  efPromptOnReplace = 0x0004,
  efReplaceAll = 0x0008,
  efDoReplace = 0x0010,
  efBackupFiles = 0x0100,
};

// Codes of the dialog hook.
enum : int {
  edOutOfMemory = 0,
  edSaveModify = 4,
  edSaveUntitled = 5,
  edSaveAs = 6,
  edFind = 7,
  edSearchFailed = 8,
  edReplace = 9,
  edReplacePrompt = 10,
};

inline constexpr uint16_t kMaxEditorText = 65520;
// The most lines a text may have: line numbers (the cursor's, the top line's, the count) are
// 16-bit, and a text of more would show as empty and be edited blind.
inline constexpr uint16_t kMaxEditorLines = 32767;
// The lines of a text as the editor counts them: one more than its line ends (LF, or a CR
// not followed by LF).
uint32_t EditorLineCount(std::string_view text);
// Sent to the editor's own list before every change: tEditorChange.
inline constexpr const char* kEvEditorChange = "GRLYXUK42";
// Sent to the application once, at the first draw: the editor.
inline constexpr const char* kEvEditorFirstDraw = "75CZDQKV";

#pragma pack(push, 1)
struct tEditorChange {
  const uint8_t* Source;
  uint16_t Offset;
  uint16_t Length;
  uint8_t AllowUndo;
  uint8_t SelectText;
  uint8_t Cancel;
};
// Data of the find and replace dialogs; the strings are short strings of at most 80 bytes.
struct tFindDialogRec {
  uint8_t Find[81];
  uint16_t Options;
  uint16_t Reserved[3];
};
struct tReplaceDialogRec {
  uint8_t Find[81];
  uint8_t Replace[81];
  uint16_t Options;
  uint16_t Reserved;
};
#pragma pack(pop)

// The hook answers a command: 10 OK, 11 cancel, 12 yes, 13 no.
using tEditorDialog = std::function<uint16_t(int code, void* data)>;
tEditorDialog& EditorDialogHook();
uint16_t DefEditorDialog(int code, void* data);
// The standard hook: the system's message boxes and the dialogs in the program's resources.
uint16_t DoEditDialog(int code, void* data);
// The "was changed, save?" question about a text named so: the editors' dialog gets the name as
// the short string (length byte, at most 80 characters) its data is for this question.
uint16_t AskSaveModified(std::string_view name);
// The go-to-line dialog: answers cmCancel or cmOK with the line number. Replaceable.
using tGoToLineDialog = std::function<uint16_t(int32_t& line)>;
tGoToLineDialog& GoToLineDialog();
// The export target the user picks for command 1513 (none: nothing is exported). Replaceable.
using tExportChooser = std::function<cellui::tExport*()>;
tExportChooser& ExportTargetChooser();
// The file to insert (command 361): false when none was chosen. Without one, the open dialog
// titled "Импорт файла" asks.
using tFileChooser = std::function<bool(std::string& name)>;
tFileChooser& InsertFileChooser();
inline constexpr const char* kWinClipboardTargetName = "Буфер обмена ~W~indows";
inline constexpr const char* kPreviewTargetName = "-Предварительный просмотр";
// How an export ended.
enum class tExportResult { kNoTarget, kRefused, kCancelled, kDone };
// Editor-wide state shared by all editors.
std::string& EditorFindStr();
std::string& EditorReplaceStr();
uint16_t& EditorFlags();
// Installs the standard hook, registers the dialog resources "EditFindDialog",
// "EditReplaceDialog" and "GoToNumDialog", and disables the editor commands application-wide.
void InitEditor();
void RegisterEditorDialogs();
// Runs the dialog resource over the record (filled in, and read back unless cancelled); 11
// when there is no such resource. The name "\xFF" runs the save dialog (SaveAsDialog).
uint16_t ExecDialog(std::string_view name, void* data);
// The save dialog "Сохранить как" over a file name held as a short string of up to 255
// characters (in and out): 10 when a name was chosen, else 11.
uint16_t SaveAsDialog(void* data);
// The editor key map: a count, then pairs (key code, command).
const uint16_t* EditorKeyMap();
bool IsWordChar(uint8_t c);

class TEditor : public cellui::tView {
  VT_CLASS(TEditor)
 public:
  TEditor();
  TEditor(const cellui::tRect& bounds, cellui::tScrollBar* h_scroll, cellui::tScrollBar* v_scroll,
          cellui::tIndicator* indicator);
  ~TEditor() override;

  int16_t StoreID() const override { return 70; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void ChangeBounds(const cellui::tRect& bounds) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;
  void DoSetState(uint16_t flag, bool enable) override;

  virtual cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* menu);
  virtual void ConvertEvent(cellui::TEvent& e);
  virtual void DoneBuffer() {}
  virtual void InitBuffer() {}
  virtual bool SetBufSize(uint32_t size);
  virtual void UpdateCommands();

  // Text operations.
  bool InsertText(const void* text, uint16_t length, bool select_text, bool new_undo = false);
  bool InsertBuffer(const uint8_t* source, uint32_t offset, uint16_t length, bool allow_undo,
                    bool select_text, bool new_undo = false);
  bool InsertStream(core::tStream& s, int32_t position, int32_t count, bool allow_undo,
                    bool select_text);
  void DeleteSelect();
  void DeleteRange(uint16_t start, uint16_t end, bool delete_block);
  void SetSelect(uint16_t start, uint16_t end, bool cursor_at_start);
  void SetCurPtr(uint16_t p, uint8_t select_mode);
  void HideSelect();
  void StartSelect();
  bool HasSelection() const { return SelStart != SelEnd; }
  uint8_t BufChar(uint16_t p) const { return Buffer[p < CurPtr ? p : p + GapLen]; }
  uint32_t BufPtr(uint16_t p) const { return p < CurPtr ? p : p + GapLen; }
  uint16_t LineStart(uint16_t p) const;
  uint16_t LineEnd(uint16_t p) const;
  uint16_t NextChar(uint16_t p) const;
  uint16_t PrevChar(uint16_t p) const;
  uint16_t NextLine(uint16_t p) const;
  uint16_t PrevLine(uint16_t p) const;
  uint16_t NextWord(uint16_t p) const;
  uint16_t PrevWord(uint16_t p) const;
  uint16_t LineMove(uint16_t p, int count) const;
  int16_t CharPos(uint16_t line_start, uint16_t p) const;
  uint16_t CharPtr(uint16_t line_start, int target) const;
  uint16_t GetMousePtr(cellui::tPoint global) const;
  // Follows the held left button: the cursor goes where the pointer is, extending the block.
  void TrackMouse(cellui::TEvent& e);
  void SetBufLen(uint16_t length);
  void Clear() { SetBufLen(0); }
  bool Search(std::string_view find, uint16_t options);
  void Undo();
  void NewLine();
  void ToggleInsMode();
  void EdLock() { ++EdLockCount; }
  void EdUnlock();
  void DoUpdate();
  void TrackCursor(bool center);
  void ScrollTo(int x, int y);
  bool CursorVisible() const;
  void SetCmdState(uint16_t command, bool enable);
  void CheckWrap();
  void DoWrap();
  void FixPosition();
  void RestorePosition();

  // The command layer.
  void Find();
  void Replace();
  void DoSearchReplace();
  void GotoLineNum();
  // Sends the block, or the whole text without one, to the named target (empty: the one the
  // user picks), line by line with CR LF after each ended line.
  // The text of a logged report (its window answers the view's logger) is logged under the
  // report's content code.
  tExportResult StringImport(std::string_view target_name);
  // The block, or the whole text, into the prepared target, closed with `source` (0: none).
  tExportResult CopyToTarget(cellui::tExport* target, intptr_t source);
  void ClipCopy() { StringImport({}); }
  void ClipCut();
  void ClipPaste();
  void WinClipCopy();
  void WinClipCut();
  void WinClipPaste();
  void FileImport();

  // The whole text in order, and the line ends a new line gets.
  std::string Text() const;
  std::string_view LineBreak() const { return LfLines ? "\n" : "\r\n"; }

  cellui::tScrollBar* HScrollBar = nullptr;
  cellui::tScrollBar* VScrollBar = nullptr;
  cellui::tIndicator* Indicator = nullptr;
  std::vector<uint8_t> Buffer;
  uint16_t BufSize = 0;
  uint16_t BufLen = 0;
  uint16_t GapLen = 0;
  uint16_t SelStart = 0;
  uint16_t SelEnd = 0;
  uint16_t CurPtr = 0;
  cellui::tPoint CurPos;
  cellui::tPoint Delta;
  cellui::tPoint Limit;
  uint16_t DelCount = 0;
  uint16_t InsCount = 0;
  bool CanUndo = true;
  bool Modified = false;
  bool Selecting = false;
  bool Overwrite = false;
  bool AutoIndent = false;
  bool ReadOnly = false;
  bool WordWrap = false;
  int16_t WrapMargin = 76;
  bool FirstDrawDone = false;
  uint8_t EdLockCount = 0;
  // Lines end in a lone LF (a Linux text): new lines get LF alone.
  bool LfLines = false;

 protected:
  // Text position of a line end: CR not followed by LF, or LF.
  bool IsLineEndAt(uint16_t p) const;
  uint16_t LineEndsIn(uint16_t from, uint16_t to) const;
  // Recomputes the line count, the cursor's line and column after the text changed.
  void Recount();
  // A buffer a descendant allocated: keeps the text before the cursor and after the gap.
  void ResizeBuffer(uint16_t size);
  // Whether replacing the block by `bytes` would take the text past kMaxEditorLines lines.
  bool TooManyLinesAfter(const std::vector<uint8_t>& bytes) const;

 private:
  void Init();
  void TypeChar(uint8_t c);
  bool HandleCommand(uint16_t command, bool extend);
  void BuildMenuHandler(core::tEventCall& call);
  struct tSaved {
    cellui::tPoint Delta;
    uint32_t Cur = 0, SelStart = 0, SelEnd = 0;
  } Saved_;
};

// The editor that owns a buffer of a fixed size.
class tAdvEditor : public TEditor {
  VT_CLASS(tAdvEditor)
 public:
  tAdvEditor();
  tAdvEditor(const cellui::tRect& bounds, cellui::tScrollBar* h_scroll, cellui::tScrollBar* v_scroll,
             cellui::tIndicator* indicator, uint16_t buffer_size);
  ~tAdvEditor() override;
  int16_t StoreID() const override { return 0; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void InitBuffer() override;
  void DoneBuffer() override;
};

}  // namespace dialogs

#endif  // DIALOGS_EDITOR_H_
