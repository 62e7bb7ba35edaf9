// The text editor: gap buffer, block, undo, movement, wrap, search, drawing and commands.
#include "dialogs/editor.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/file_editor.h"
#include "dialogs/viewer_export.h"

#include <algorithm>
#include <cstring>

#include "core/case_tables.h"
#include "core/object_stream.h"
#include "core/clipboard.h"
#include "core/object_stream_format.h"
#include "platform/env.h"
#include "platform/whole_files.h"

namespace dialogs {

using cellui::TEvent;
using cellui::tPoint;
using cellui::tRect;

// Keeps a text in a gap buffer and edits, searches, draws and exports it. The text before CurPtr
// lies at the buffer's start, the rest at its end, and the gap between also holds, at its upper
// end, the DelCount deleted bytes that Undo can bring back. Events become commands in ConvertEvent
// and run in HandleCommand; changes to the text go through InsertBuffer, and SetSelect moves the
// gap. Positions are 16-bit text offsets that do not count the gap. EdLock and EdUnlock bracket
// several steps so that DoUpdate draws once. Search strings, options and dialog hooks are shared
// by all editors.
VT_DEFINE_CLASS(TEditor, cellui::tView, 70)
VT_DEFINE_CLASS(tAdvEditor, TEditor, 0)

namespace {
constexpr uint8_t kCR = 13, kLF = 10;
// The first byte is the length; Draw asks for entry 1 for plain text and entry 2 for the block.
constexpr uint8_t kEditorPalette[] = {2, 6, 7};

// Key code, command; an entry with a zero high byte matches the character alone.
// clang-format off
constexpr uint16_t kKeyMap[] = {
    30,
    0x000C, cmSearchAgain,
    0x000F, cmIndentMode,
    0x0014, cmDelWord,
    0x0015, cmUndo,
    0x0019, cmDelLine,
    cellui::kbBack, cmBackSpace,
    cellui::kbEnter, cmNewLine,
    cellui::kbF2, cmSave,
    cellui::kbLeft, cmCharLeft,
    cellui::kbRight, cmCharRight,
    cellui::kbCtrlLeft, cmWordLeft,
    cellui::kbShiftIns, cmPaste,
    cellui::kbShiftDel, cmCut,
    cellui::kbCtrlIns, cmExportText,
    cellui::kbCtrlDel, cmClear,
    cellui::kbCtrlRight, cmWordRight,
    cellui::kbHome, cmLineStart,
    cellui::kbEnd, cmLineEnd,
    cellui::kbUp, cmLineUp,
    cellui::kbDown, cmLineDown,
    cellui::kbPgUp, cmPageUp,
    cellui::kbPgDn, cmPageDown,
    cellui::kbCtrlPgUp, cmTextStart,
    cellui::kbCtrlPgDn, cmTextEnd,
    cellui::kbIns, cmInsMode,
    cellui::kbDel, cmDelChar,
    cellui::kbCtrlC, cellui::cmWinCopy,
    cellui::kbCtrlX, cellui::cmWinCut,
    cellui::kbCtrlV, cellui::cmWinPaste,
    cellui::kbAltF10, cellui::cmLocalMenu,
};
// clang-format on

struct tEditorGlobals {
  // Kept outside the editors, so a search begun in one window can be continued in another.
  std::string find;
  std::string replace;
  uint16_t flags = 0x0104;
  // Until InitEditor installs DoEditDialog, questions are answered with cancel, so nothing is
  // replaced or saved on a missing dialog.
  tEditorDialog hook = DefEditorDialog;
  tGoToLineDialog go_to_line;
  tExportChooser export_chooser;
  tFileChooser file_chooser;
};
tEditorGlobals& G() {
  static tEditorGlobals g;
  return g;
}

uint16_t Ask(int code, void* data) {
  return G().hook ? G().hook(code, data) : DefEditorDialog(code, data);
}

// Fills an 81-byte record: a length byte, at most 80 characters, zeros after them. Longer text is
// cut.
void ToShort(uint8_t* dest, std::string_view s) {
  const size_t n = std::min<size_t>(s.size(), 80);
  std::memset(dest, 0, 81);
  dest[0] = uint8_t(n);
  std::memcpy(dest + 1, s.data(), n);
}
std::string FromShort(const uint8_t* src) {
  // The length is held to 80 here too, so a larger length byte cannot lead past the record.
  return std::string(reinterpret_cast<const char*>(src) + 1, std::min<size_t>(src[0], 80));
}
}  // namespace

tEditorDialog& EditorDialogHook() { return G().hook; }

uint16_t AskSaveModified(std::string_view name) {
  uint8_t rec[81];
  ToShort(rec, name);
  return Ask(edSaveModify, rec);
}
tGoToLineDialog& GoToLineDialog() { return G().go_to_line; }
tExportChooser& ExportTargetChooser() { return G().export_chooser; }
tFileChooser& InsertFileChooser() { return G().file_chooser; }
std::string& EditorFindStr() { return G().find; }
std::string& EditorReplaceStr() { return G().replace; }
uint16_t& EditorFlags() { return G().flags; }
const uint16_t* EditorKeyMap() { return kKeyMap; }

uint16_t DefEditorDialog(int, void*) { return cellui::cmCancel; }

// The save dialog over a file name held as a short string of up to 255 characters, in and out:
// 10 when a name was chosen, else 11 with the name as it was.
uint16_t SaveAsDialog(void* data) {
  auto* rec = static_cast<uint8_t*>(data);
  std::string name = rec != nullptr ? std::string(reinterpret_cast<const char*>(rec) + 1, rec[0]) : "";
  if (!SaveDialog("Сохранить как", "*.*", 101, name, DefaultSaveDialogParams(), 942))
    return cellui::cmCancel;
  if (rec != nullptr) {
    // The length has to fit one byte, so a longer name is cut; the caller's record needs 256
    // bytes.
    const size_t n = std::min<size_t>(name.size(), 255);
    rec[0] = uint8_t(n);
    std::memcpy(rec + 1, name.data(), n);
  }
  return cellui::cmOK;
}

// The code decides what data points to: a short string for the two save questions that carry a
// name, the dialog's record for find and replace, and the cursor's screen position for the replace
// prompt.
uint16_t DoEditDialog(int code, void* data) {
  switch (code) {
    case edSaveAs:
      return SaveAsDialog(data);
    case edOutOfMemory:
      return cellui::MessageBoxSt("Нет памяти для опеpации.", 0x0402);
    case edSaveModify: {
      std::string name = data ? FromShort(static_cast<const uint8_t*>(data)) : std::string();
      return cellui::MessageBoxSt(name + " был изменен. Записать?", 0x0B03);
    }
    case edSaveUntitled:
      return cellui::MessageBoxSt("Записать неназванный файл?", 0x0B03);
    case edSearchFailed:
      return cellui::MessageBoxSt("Стpока не найдена.", 0x0401);
    case edFind:
      return ExecDialog("EditFindDialog", data);
    case edReplace:
      return ExecDialog("EditReplaceDialog", data);
    case edReplacePrompt: {
      tRect r{{0, 1}, {40, 8}};
      cellui::tView* desk = cellui::Desktop();
      const int dw = desk ? desk->Width : 80;
      core::tRect_Move(r, int16_t((dw - 40) / 2), 0);
      const auto* p = static_cast<const tPoint*>(data);
      // The box starts on rows 1 to 7. If the cursor is on row 9 or above, the box goes to the
      // lower part, so that it does not cover the occurrence it asks about. On a desktop 23 high
      // it moves down by 23 - 8 - 2 = 13 rows.
      if (desk && p && p->Y <= r.B.Y + 1) core::tRect_Move(r, 0, int16_t(desk->Height - r.B.Y - 2));
      return cellui::MessageBoxStRect(r, "Заменить это вхождение?", 0x0B03);
    }
    default:
      return cellui::cmCancel;
  }
}

// Connects the editors with the real dialogs; before it runs, the hook cancels and GotoLineNum
// does nothing.
void InitEditor() {
  G().hook = DoEditDialog;
  RegisterEditorDialogs();
  G().go_to_line = [](int32_t& line) { return ExecDialog("GoToNumDialog", &line); };
  cellui::DisableCommands(cellui::CommandSet({20, 22, 23, 24, 80, 81, 83}));
}

// Counts a CR LF pair, a lone LF and a lone CR as one break each, so "a", CR LF, "b", LF gives 3
// lines. An empty text has one line.
uint32_t EditorLineCount(std::string_view text) {
  uint32_t lines = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = uint8_t(text[i]);
    if (c == kLF || (c == kCR && (i + 1 >= text.size() || uint8_t(text[i + 1]) != kLF))) ++lines;
  }
  return lines;
}

// Besides ASCII letters, digits and the underscore, bytes 0x80 to 0xAF and 0xE0 to 0xF1 belong to
// words. Word movement, wrapping and whole-word search all depend on this one test.
bool IsWordChar(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0x80 && c <= 0xAF) || (c >= 0xE0 && c <= 0xF1);
}

// ---- Construction -------------------------------------------------------------------------

TEditor::TEditor() { Init(); }

// Any of the three companions may be null; the code that shows or updates them tests for that. No
// buffer is set up here: a class with storage, such as tAdvEditor, does it.
TEditor::TEditor(const tRect& bounds, cellui::tScrollBar* h_scroll, cellui::tScrollBar* v_scroll,
                 cellui::tIndicator* indicator)
    : tView(bounds), HScrollBar(h_scroll), VScrollBar(v_scroll), Indicator(indicator) {
  GrowMode = cellui::gfGrowHiX | cellui::gfGrowHiY;
  Options |= cellui::ofSelectable;
  EventMask = 0x0311;
  State |= cellui::sfCursorVis;
  Init();
}

TEditor::~TEditor() = default;

// Shared by both constructors, so an editor made empty for loading from a stream gets its menu and
// hot keys as well.
void TEditor::Init() {
  new cellui::tLocalMenuMaker(this);
  core::InstallEventHandler(this, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&TEditor::BuildMenuHandler>(this));
  cellui::AddEditorHotKeys(this);
  // 256 columns is also the length of the row that Draw builds; an empty text still has one line.
  Limit = {256, 1};
}

core::PString TEditor::GetPalette() const { return kEditorPalette; }

// The buffer does not grow here: the answer just tells whether the wanted size already fits.
bool TEditor::SetBufSize(uint32_t size) { return BufSize >= size; }

void TEditor::ResizeBuffer(uint16_t size) {
  // The part to keep at the end is the text behind the gap plus the undo bytes just before it. The
  // new size must hold at least BufLen + DelCount bytes, or the two copies would overlap.
  const uint16_t tail = uint16_t(BufLen - CurPtr + DelCount);
  std::vector<uint8_t> b(size);
  std::copy_n(Buffer.begin(), CurPtr, b.begin());
  std::copy_n(Buffer.end() - tail, tail, b.end() - tail);
  Buffer.swap(b);
  BufSize = size;
  // The gap's length includes the undo bytes in it: with BufSize 10 and BufLen 6 it is 4, whatever
  // DelCount is.
  GapLen = uint16_t(BufSize - BufLen);
}

// ---- Positions ----------------------------------------------------------------------------

bool TEditor::IsLineEndAt(uint16_t p) const {
  const uint8_t c = BufChar(p);
  if (c == kLF) return true;
  // The CR of a CR LF pair is not a line end, its LF is, so a pair counts once. A CR at the very
  // end of the text counts.
  return c == kCR && (p + 1 >= BufLen || BufChar(uint16_t(p + 1)) != kLF);
}

uint16_t TEditor::LineEndsIn(uint16_t from, uint16_t to) const {
  uint16_t n = 0;
  for (uint16_t p = from; p < to; ++p)
    if (IsLineEndAt(p)) ++n;
  return n;
}

uint16_t TEditor::LineStart(uint16_t p) const {
  while (p > 0) {
    const uint8_t c = BufChar(uint16_t(p - 1));
    if (c == kCR || c == kLF) break;
    --p;
  }
  return p;
}

uint16_t TEditor::LineEnd(uint16_t p) const {
  while (p < BufLen) {
    const uint8_t c = BufChar(p);
    if (c == kCR || c == kLF) break;
    ++p;
  }
  return p;
}

// A CR LF pair is one step: in "ab", CR LF, "cd", position 2 leads to 4, and PrevChar leads from 4
// back to 2. Cursor movement built on the two therefore does not stop inside a pair.
uint16_t TEditor::NextChar(uint16_t p) const {
  if (p >= BufLen) return p;
  ++p;
  if (p < BufLen && BufChar(uint16_t(p - 1)) == kCR && BufChar(p) == kLF) ++p;
  return p;
}

uint16_t TEditor::PrevChar(uint16_t p) const {
  if (p == 0) return p;
  --p;
  if (p > 0 && BufChar(p) == kLF && BufChar(uint16_t(p - 1)) == kCR) --p;
  return p;
}

// On the last line this gives BufLen, on the first line PrevLine gives 0, so callers may step too
// far without harm.
uint16_t TEditor::NextLine(uint16_t p) const { return NextChar(LineEnd(p)); }
uint16_t TEditor::PrevLine(uint16_t p) const { return LineStart(PrevChar(LineStart(p))); }

// Skips what is left of the current word, then everything up to the next one, line breaks
// included. It ends at a word's first character or at the end of the text.
uint16_t TEditor::NextWord(uint16_t p) const {
  while (p < BufLen && IsWordChar(BufChar(p))) p = NextChar(p);
  while (p < BufLen && !IsWordChar(BufChar(p))) p = NextChar(p);
  return p;
}

uint16_t TEditor::PrevWord(uint16_t p) const {
  while (p > 0 && !IsWordChar(BufChar(PrevChar(p)))) p = PrevChar(p);
  while (p > 0 && IsWordChar(BufChar(PrevChar(p)))) p = PrevChar(p);
  return p;
}

// A tab goes to the next multiple of 8: from column 3, (3 | 7) + 1 = 8. The result is held to the
// range of a 16-bit column.
int16_t TEditor::CharPos(uint16_t line_start, uint16_t p) const {
  int col = 0;
  for (uint16_t i = line_start; i < p; ++i) col = BufChar(i) == 9 ? (col | 7) + 1 : col + 1;
  return int16_t(std::min(col, 32767));
}

// The reverse of CharPos. It stops at the line's end if the line is shorter, and before a tab that
// would pass the target: for target 5 and a tab at column 3, the tab's own position is returned.
uint16_t TEditor::CharPtr(uint16_t line_start, int target) const {
  int col = 0;
  uint16_t p = line_start;
  while (p < BufLen && col < target) {
    const uint8_t c = BufChar(p);
    if (c == kCR || c == kLF) break;
    const int next = c == 9 ? (col | 7) + 1 : col + 1;
    if (next > target) break;
    col = next;
    ++p;
  }
  return p;
}

// The column is taken from the current position on each call and not remembered, so a passage over
// a short line loses it. LineStart in the last step brings the position back to the last line when
// NextLine has run to the end of the text.
uint16_t TEditor::LineMove(uint16_t p, int count) const {
  const uint16_t start = LineStart(p);
  const int col = CharPos(start, p);
  uint16_t i = start;
  for (; count < 0; ++count) i = PrevLine(i);
  for (; count > 0; --count) i = NextLine(i);
  return CharPtr(LineStart(i), col);
}

uint16_t TEditor::GetMousePtr(tPoint global) const {
  tPoint local;
  MakeLocal(global, local);
  // A point below the text counts as its last line; CharPtr then brings a point to the right of a
  // line back to its end.
  const int line = std::clamp<int>(local.Y + Delta.Y, 0, Limit.Y - 1);
  const uint16_t from = LineMove(0, 0);
  uint16_t p = from;
  for (int i = 0; i < line; ++i) p = NextLine(p);
  return CharPtr(LineStart(p), std::max(0, local.X + Delta.X));
}

void TEditor::Recount() {
  // Capped, so that a text over the limit (a memo's data) shows its first lines, not nothing.
  Limit.Y = int16_t(std::min<uint32_t>(LineEndsIn(0, BufLen) + 1u, kMaxEditorLines));
  // One less than the line limit, because CurPos.Y counts from 0.
  CurPos.Y = int16_t(std::min<uint32_t>(LineEndsIn(0, CurPtr), kMaxEditorLines - 1u));
  CurPos.X = CharPos(LineStart(CurPtr), CurPtr);
}

std::string TEditor::Text() const {
  std::string s;
  s.reserve(BufLen);
  for (uint16_t i = 0; i < BufLen; ++i) s.push_back(char(BufChar(i)));
  return s;
}

// ---- Changes ------------------------------------------------------------------------------

void TEditor::SetBufLen(uint16_t length) {
  // Declares what the buffer now holds: with the cursor at 0 the whole gap lies in front, so the
  // text must stand in the last length bytes of the buffer. Block, position and undo of the former
  // text are dropped.
  BufLen = length;
  GapLen = uint16_t(BufSize - length);
  SelStart = SelEnd = CurPtr = 0;
  CurPos = {0, 0};
  Delta = {0, 0};
  DelCount = InsCount = 0;
  Modified = false;
  Selecting = false;
  bool cr = false, lone_lf = false;
  for (uint16_t i = 0; i < BufLen; ++i) {
    const uint8_t c = BufChar(i);
    if (c == kCR) cr = true;
    if (c == kLF && (i == 0 || BufChar(uint16_t(i - 1)) != kCR)) lone_lf = true;
  }
  // True only when the text has a lone LF and no CR at all. A text with mixed breaks, or with
  // none, leaves it false.
  LfLines = lone_lf && !cr;
  Limit = {256, int16_t(std::min<uint32_t>(LineEndsIn(0, BufLen) + 1u, kMaxEditorLines))};
  DoUpdate();
}

bool TEditor::InsertText(const void* text, uint16_t length, bool select_text, bool new_undo) {
  return InsertBuffer(static_cast<const uint8_t*>(text), 0, length, CanUndo, select_text, new_undo);
}

// Replaces the block by length bytes. The cursor must be at one end of the block. A read-only text
// and a vetoed change also return true; false means there was no room for the bytes or for the
// lines, and the text is then as it was.
bool TEditor::InsertBuffer(const uint8_t* source, uint32_t offset, uint16_t length, bool allow_undo,
                           bool select_text, bool new_undo) {
  if (new_undo) DelCount = InsCount = 0;
  if (ReadOnly) return true;
  tEditorChange change{source, uint16_t(offset), length, uint8_t(allow_undo), uint8_t(select_text), 0};
  core::SendEvent(this, kEvEditorChange, &change);
  if (change.Cancel != 0) return true;
  Selecting = false;
  const uint16_t sel_len = uint16_t(SelEnd - SelStart);
  if (sel_len == 0 && length == 0) return true;
  // The source may lie in the buffer itself (undo), which a new size may move.
  std::vector<uint8_t> bytes(source + offset, source + offset + length);
  // Full of lines as of bytes: refused the same way.
  if (TooManyLinesAfter(bytes)) {
    Ask(edOutOfMemory, nullptr);
    return false;
  }
  uint16_t del_len = 0;
  // Counts the block bytes that undo must keep. With the cursor behind the block, its last
  // InsCount bytes were typed since the undo point and need no copy: with 3 typed bytes in a block
  // of 5, del_len is 2 and InsCount falls by 3 to 0.
  if (allow_undo) {
    if (CurPtr == SelStart) del_len = sel_len;
    else if (sel_len > InsCount) del_len = uint16_t(sel_len - InsCount);
  }
  // Kept deletions take room too, so they count here. A change that needs no more room than now is
  // let through without a check, which allows deleting in a full buffer.
  const uint32_t need = uint32_t(BufLen) + DelCount + del_len + length - sel_len;
  if (need > uint32_t(BufLen) + DelCount && (need > kMaxEditorText || !SetBufSize(need))) {
    Ask(edOutOfMemory, nullptr);
    return false;
  }
  const int sel_lines = LineEndsIn(SelStart, SelEnd);
  if (CurPtr == SelEnd) {
    if (allow_undo) {
      // The block lies before the gap, so its kept part is copied to just below the bytes kept
      // earlier, which preserves their order. This must happen before the new text overwrites the
      // block. In a small gap the two places can overlap.
      if (del_len > 0)
        std::memmove(&Buffer[size_t(CurPtr) + GapLen - DelCount - del_len], &Buffer[SelStart], del_len);
      InsCount = uint16_t(InsCount - (sel_len - del_len));
    }
    CurPtr = SelStart;
  }
  // The gap now takes in the block. If the cursor was at the block's start, the block lay right
  // behind the gap, next to the earlier kept bytes, so growing over it keeps it for undo without a
  // copy.
  GapLen = uint16_t(GapLen + sel_len);
  BufLen = uint16_t(BufLen - sel_len);
  // With the cursor above the visible part, the top line goes up by the number of lines removed,
  // so that the same text stays on screen.
  if (CurPos.Y < Delta.Y) Delta.Y = int16_t(std::max<int>(CurPos.Y - sel_lines, Delta.Y - sel_lines));
  std::copy(bytes.begin(), bytes.end(), Buffer.begin() + CurPtr);
  CurPtr = uint16_t(CurPtr + length);
  GapLen = uint16_t(GapLen - length);
  BufLen = uint16_t(BufLen + length);
  // With select_text the inserted bytes become the new block, and the cursor stands at its end
  // either way.
  if (!select_text) SelStart = CurPtr;
  else SelStart = uint16_t(CurPtr - length);
  SelEnd = CurPtr;
  if (allow_undo) {
    // The counts add up over successive changes, so a run of typing is undone in one step.
    DelCount = uint16_t(DelCount + del_len);
    InsCount = uint16_t(InsCount + length);
  }
  Recount();
  Delta.Y = int16_t(std::max(0, std::min<int>(Delta.Y, Limit.Y - Height)));
  Modified = true;
  SetBufSize(uint32_t(BufLen) + DelCount);
  DoUpdate();
  return true;
}

// Whether the block replaced by `bytes` would leave more lines than the editor can number
// (and more than there are now, so that a text already over the limit can still shrink).
// Counted only near the limit: each byte adds at most a line, and a CR before the change may
// lose its LF.
bool TEditor::TooManyLinesAfter(const std::vector<uint8_t>& bytes) const {
  if (uint32_t(Limit.Y) + bytes.size() + 1 <= kMaxEditorLines) return false;
  const uint32_t n = uint32_t(SelStart) + uint32_t(bytes.size()) + (BufLen - SelEnd);
  // Reads the text as it would be after the change, without building it.
  auto at = [&](uint32_t i) -> uint8_t {
    if (i < SelStart) return BufChar(uint16_t(i));
    i -= SelStart;
    if (i < bytes.size()) return bytes[i];
    return BufChar(uint16_t(SelEnd + (i - bytes.size())));
  };
  uint32_t lines = 1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = at(i);
    if (c == kLF || (c == kCR && (i + 1 >= n || at(i + 1) != kLF))) ++lines;
  }
  return lines > kMaxEditorLines && lines > uint32_t(LineEndsIn(0, BufLen)) + 1;
}

bool TEditor::InsertStream(core::tStream& s, int32_t position, int32_t count, bool allow_undo,
                           bool select_text) {
  // With nothing to read this only removes the block; the stream is not touched.
  if (count <= 0) return InsertBuffer(nullptr, 0, 0, allow_undo, select_text);
  std::vector<uint8_t> data(size_t(std::min<int32_t>(count, 65535)));
  s.Seek(position);
  s.ReadRaw(data.data(), data.size());
  if (ReadOnly) return false;
  const std::string before = Text();
  const bool ok = InsertBuffer(data.data(), 0, uint16_t(data.size()), allow_undo, select_text);
  // A vetoed change reports success to keystrokes, but a caller inserting data learns of it.
  return ok && !(data.size() > 0 && Text() == before);
}

// Replaces the block by nothing. The last argument drops the earlier undo record first, so older
// deletions are not mixed with this one.
void TEditor::DeleteSelect() { InsertText(nullptr, 0, false, true); }

// The range must include the cursor. It is removed in two halves, first from the cursor to the
// end, then from the start to the cursor, so the gap stays where it is. For 10 to 20 with the
// cursor at 14 these are 14 to 20 and 10 to 14. With delete_block an existing block goes instead.
void TEditor::DeleteRange(uint16_t start, uint16_t end, bool delete_block) {
  if (delete_block && HasSelection()) {
    DeleteSelect();
    return;
  }
  SetSelect(CurPtr, end, true);
  DeleteSelect();
  SetSelect(start, CurPtr, false);
  DeleteSelect();
}

void TEditor::SetSelect(uint16_t start, uint16_t end, bool cursor_at_start) {
  const uint16_t p = cursor_at_start ? start : end;
  if (p != CurPtr) {
    // Moves the gap by carrying the text between the old and the new cursor to its other side.
    // With CurPtr 2, GapLen 4 and p = 5, buffer bytes 6 to 8 go to 2 to 4. The two places overlap
    // when the distance exceeds the gap.
    if (p > CurPtr) {
      const uint16_t l = uint16_t(p - CurPtr);
      std::memmove(&Buffer[CurPtr], &Buffer[size_t(CurPtr) + GapLen], l);
    } else {
      const uint16_t l = uint16_t(CurPtr - p);
      std::memmove(&Buffer[size_t(p) + GapLen], &Buffer[p], l);
    }
    CurPtr = p;
    // The undo bytes lay at the end of the old gap and do not survive its move, so undo reaches
    // back only to the last cursor movement.
    DelCount = InsCount = 0;
    Recount();
    SetBufSize(BufLen);
  }
  SelStart = start;
  SelEnd = end;
  DoUpdate();
}

// Bit 1 of the mode extends the block from its end opposite the cursor; bit 2 widens both ends to
// whole lines. The cursor ends up on the side of p, so the next extension goes on from there.
void TEditor::SetCurPtr(uint16_t p, uint8_t select_mode) {
  uint16_t anchor = p;
  if (select_mode & 1) anchor = CurPtr == SelStart ? SelEnd : SelStart;
  if (select_mode & 2) {
    if (p < anchor) {
      p = LineStart(p);
      anchor = NextLine(anchor);
    } else {
      anchor = LineStart(anchor);
      p = NextLine(p);
    }
  }
  if (p < anchor) SetSelect(p, anchor, true);
  else SetSelect(anchor, p, false);
}

void TEditor::HideSelect() {
  Selecting = false;
  SetSelect(CurPtr, CurPtr, false);
}

// While Selecting is set, HandleEvent treats movements as if Shift were held. An insertion or
// HideSelect ends it.
void TEditor::StartSelect() {
  HideSelect();
  Selecting = true;
}

void TEditor::Undo() {
  if (DelCount == 0 && InsCount == 0) return;
  // The inserted bytes stand right before the cursor, since a movement would have cleared the
  // counts. They become the block, and the kept bytes at the gap's end replace it: 3 letters typed
  // over a block of 5 give way to those 5.
  SelStart = uint16_t(CurPtr - InsCount);
  SelEnd = CurPtr;
  const uint16_t length = DelCount;
  const uint32_t from = uint32_t(CurPtr) + GapLen - length;
  // Cleared first, and the change is made without undo, so an undo cannot itself be undone.
  DelCount = InsCount = 0;
  InsertBuffer(Buffer.data(), from, length, false, true, true);
}

void TEditor::NewLine() {
  const uint16_t start = LineStart(CurPtr);
  uint16_t i = start;
  while (i < CurPtr && (BufChar(i) == ' ' || BufChar(i) == 9)) ++i;
  std::string indent;
  // The indent is copied before the break goes in. It covers the blanks and tabs in front of the
  // cursor, so Enter inside the indent copies just the part to its left.
  for (uint16_t j = start; j < i; ++j) indent.push_back(char(BufChar(j)));
  const std::string_view br = LineBreak();
  if (!InsertText(br.data(), uint16_t(br.size()), false)) return;
  if (AutoIndent && !indent.empty()) InsertText(indent.data(), uint16_t(indent.size()), false);
}

void TEditor::ToggleInsMode() {
  Overwrite = !Overwrite;
  SetState(cellui::sfCursorIns, !GetState(cellui::sfCursorIns));
}

void TEditor::CheckWrap() {
  // WrapMargin is compared with the screen column, so tabs count at their full width. A margin of
  // 0 turns wrapping off.
  if (WrapMargin > 0 && WordWrap && CurPos.X > WrapMargin && BufLen + 1 < BufSize) DoWrap();
}

void TEditor::DoWrap() {
  const uint16_t cur = CurPtr;
  const uint16_t len = BufLen;
  const uint16_t ls = LineStart(CurPtr);
  // Finds where the first word of the line begins. A break at or before this point would leave a
  // line without words, so other ways are tried below.
  uint16_t indent_end = ls;
  while (indent_end < BufLen && !IsWordChar(BufChar(indent_end)) && BufChar(indent_end) != kCR &&
         BufChar(indent_end) != kLF)
    ++indent_end;
  if (AutoIndent && ls < BufLen && (BufChar(ls) == ' ' || BufChar(ls) == 9) && CurPtr < indent_end)
    indent_end = CurPtr;
  if (CurPos.X == 0) {
    NewLine();
  } else {
    uint16_t w = PrevWord(CurPtr);
    if (w > indent_end) {
      while (w > ls && w - ls > WrapMargin) w = PrevWord(w);
      // No word begins between the indent and the margin, so the line is cut at the margin itself.
      if (w <= indent_end) w = uint16_t(ls + WrapMargin);
      SetCurPtr(w, 0);
      NewLine();
    } else {
      // The line has no word start to break at. Without blanks it is cut at the margin. If it
      // holds nothing but blanks, it is broken at the cursor.
      bool blank = false, only_blanks = true;
      for (uint16_t i = ls; i < cur; ++i) {
        const uint8_t c = BufChar(i);
        if (c == ' ' || c == 9) blank = true;
        else only_blanks = false;
      }
      if (!blank) {
        SetCurPtr(uint16_t(ls + WrapMargin), 0);
        NewLine();
      } else if (only_blanks) {
        const bool auto_indent = AutoIndent;
        // Copying the indent here would fill the new line with the same blanks and leave it just
        // as long.
        AutoIndent = false;
        NewLine();
        AutoIndent = auto_indent;
      }
    }
  }
  TrackCursor(false);
  // The breaks and indents went in before the cursor's character, so its position grows by what
  // the text gained: a CR LF and an indent of 2 move it by 4.
  SetCurPtr(uint16_t(cur + (BufLen - len)), 0);
}

// Searches from the cursor to the end and does not start again from the top. A match becomes the
// block with the cursor behind it, so a repeated search goes on after it.
bool TEditor::Search(std::string_view find, uint16_t options) {
  const size_t n = find.size();
  if (n == 0 || n > BufLen) return false;
  auto fold = [&](uint8_t c) { return (options & efCaseSensitive) ? c : core::UpCase(c); };
  for (uint32_t i = CurPtr; i + n <= BufLen; ++i) {
    size_t k = 0;
    while (k < n && fold(BufChar(uint16_t(i + k))) == fold(uint8_t(find[k]))) ++k;
    if (k != n) continue;
    if (options & efWholeWordsOnly) {
      if (i > 0 && IsWordChar(BufChar(uint16_t(i - 1)))) continue;
      if (i + n < BufLen && IsWordChar(BufChar(uint16_t(i + n)))) continue;
    }
    // Noted before the cursor moves: if it was on screen, the view scrolls as little as needed,
    // otherwise the match is centred.
    const bool visible = CursorVisible();
    SetSelect(uint16_t(i), uint16_t(i + n), false);
    TrackCursor(!visible);
    return true;
  }
  return false;
}

// ---- Position memory ----------------------------------------------------------------------

void TEditor::FixPosition() {
  Saved_ = {Delta, CurPtr, SelStart, SelEnd};
}

void TEditor::RestorePosition() {
  // The text may have become shorter since FixPosition, so the saved offsets are held to its
  // present length.
  const uint16_t cur = uint16_t(std::min<uint32_t>(Saved_.Cur, BufLen));
  const uint16_t s = uint16_t(std::min<uint32_t>(Saved_.SelStart, BufLen));
  const uint16_t e = uint16_t(std::min<uint32_t>(Saved_.SelEnd, BufLen));
  SetSelect(s, e, cur == s && s != e);
  if (s == e) SetCurPtr(cur, 0);
  ScrollTo(Saved_.Delta.X, Saved_.Delta.Y);
  TrackCursor(false);
}

// ---- Display ------------------------------------------------------------------------------

void TEditor::EdUnlock() {
  // Locks nest: the release of the last one draws. A release without a lock is ignored.
  if (EdLockCount > 0 && --EdLockCount == 0) DoUpdate();
}

bool TEditor::CursorVisible() const {
  return CurPos.Y >= Delta.Y && CurPos.Y < Delta.Y + Height;
}

void TEditor::ScrollTo(int x, int y) {
  x = std::max(0, std::min(x, Limit.X - Width));
  y = std::max(0, std::min(y, Limit.Y - Height));
  if (x != Delta.X || y != Delta.Y) {
    Delta = {int16_t(x), int16_t(y)};
    DoUpdate();
  }
}

void TEditor::TrackCursor(bool center) {
  if (center) {
    ScrollTo(CurPos.X - Width + 1, CurPos.Y - Height / 2);
  } else {
    ScrollTo(std::max<int>(CurPos.X - Width + 1, std::min<int>(Delta.X, CurPos.X)),
             std::max<int>(CurPos.Y - Height + 1, std::min<int>(Delta.Y, CurPos.Y)));
  }
}

void TEditor::DoUpdate() {
  // Under a lock nothing is drawn and the bars are left as they are; EdUnlock makes up for it.
  if (EdLockCount != 0) return;
  SetCursor(int16_t(CurPos.X - Delta.X), int16_t(CurPos.Y - Delta.Y));
  DrawView();
  if (HScrollBar)
    HScrollBar->SetParams(Delta.X, 0, std::max(0, Limit.X - Width), Width / 2, 1);
  if (VScrollBar)
    VScrollBar->SetParams(Delta.Y, 0, std::max(0, Limit.Y - Height), Height - 1, 1);
  if (Indicator) Indicator->SetValue(CurPos, Modified);
  // Command states are shared by the whole program, so an editor that is not active leaves them
  // alone here.
  if (GetState(cellui::sfActive)) UpdateCommands();
}

void TEditor::ChangeBounds(const tRect& bounds) {
  SetBounds(bounds);
  Delta.X = int16_t(std::max(0, std::min<int>(Delta.X, Limit.X - Width)));
  Delta.Y = int16_t(std::max(0, std::min<int>(Delta.Y, Limit.Y - Height)));
  DoUpdate();
}

void TEditor::Draw() {
  if (!FirstDrawDone) {
    // Set before the event goes out, so that a drawing caused by a handler does not send it again.
    FirstDrawDone = true;
    core::SendEvent(core::GetAppEventList(), kEvEditorFirstDraw, this);
  }
  const uint8_t normal = uint8_t(GetColor(1));
  const uint8_t selected = uint8_t(GetColor(2));
  uint16_t p = 0;
  for (int i = 0; i < Delta.Y && p < BufLen; ++i) p = NextLine(p);
  if (Delta.Y >= Limit.Y) p = BufLen;
  std::vector<uint16_t> cells(256);
  for (int y = 0; y < Height; ++y) {
    int col = 0;
    const bool has_line = y + Delta.Y < Limit.Y;
    while (has_line && p < BufLen && col < 256) {
      const uint8_t c = BufChar(p);
      if (c == kCR || c == kLF) break;
      const uint8_t attr = (p >= SelStart && p < SelEnd) ? selected : normal;
      if (c == 9) {
        // A tab takes at least one cell and goes on to the next multiple of 8, as in CharPos, so
        // drawing and cursor columns agree.
        do cells[size_t(col++)] = uint16_t(' ' | (attr << 8));
        while ((col & 7) != 0 && col < 256);
      } else {
        cells[size_t(col++)] = uint16_t(c | (attr << 8));
      }
      ++p;
    }
    // The rest of the row has the block's colour when the line's break lies in the block, which
    // shows that the break is selected too.
    const uint8_t rest = (has_line && p < BufLen && p >= SelStart && p < SelEnd) ? selected : normal;
    while (col < 256) cells[size_t(col++)] = uint16_t(' ' | (rest << 8));
    // Goes by the real line break, so what lies beyond column 256 is skipped and does not spill
    // into the next row.
    if (has_line) p = NextLine(p);
    const int from = std::min<int>(Delta.X, 256);
    const int count = std::min<int>(Width, 256 - from);
    if (count > 0) WriteLine(0, y, count, 1, &cells[size_t(from)]);
  }
}

void TEditor::DoSetState(uint16_t flag, bool enable) {
  tView::DoSetState(flag, enable);
  auto show = [](cellui::tView* v, bool on) {
    if (v == nullptr) return;
    if (on) v->Show();
    else v->Hide();
  };
  // In a modal owner the bars and the indicator follow the selected state alone, so losing the
  // active state does not hide them.
  const bool modal_owner = Owner != nullptr && Owner->GetState(cellui::sfModal);
  if (flag == cellui::sfSelected || (flag == cellui::sfActive && !modal_owner)) {
    show(HScrollBar, enable);
    show(VScrollBar, enable);
    show(Indicator, enable);
    UpdateCommands();
  } else if (flag == cellui::sfActive) {
    UpdateCommands();
  } else if (flag == cellui::sfExposed && enable && EdLockCount > 0) {
    // Releases the lock that tAdvEditor::Load took, which lets the first update through.
    EdUnlock();
  }
}

void TEditor::SetCmdState(uint16_t command, bool enable) {
  const auto set = cellui::CommandSet({command});
  // An editor that is not active can only disable. UpdateCommands, called as an editor loses the
  // active state, therefore turns its commands off.
  if (enable && GetState(cellui::sfActive)) cellui::EnableCommands(set);
  else cellui::DisableCommands(set);
}

void TEditor::UpdateCommands() {
  SetCmdState(cmUndo, DelCount != 0 || InsCount != 0);
  SetCmdState(cmCut, HasSelection());
  SetCmdState(cmClear, HasSelection());
  SetCmdState(cellui::cmWinCut, HasSelection() && cellui::WinClipboardAllowed());
  SetCmdState(cmReplace, true);
  SetCmdState(cellui::cmWinCopy, HasSelection() && cellui::WinClipboardAllowed());
  SetCmdState(cellui::cmWinPaste, cellui::WinClipboardAllowed());
}

// ---- Commands -----------------------------------------------------------------------------

void TEditor::ConvertEvent(TEvent& e) {
  if (e.What != cellui::evKeyDown) return;
  // F9 is not in the key map and is handled here. A key that finds a command turns into a command
  // event, so keys and menu items take the same way through HandleCommand.
  uint16_t command = e.KeyCode == cellui::kbF9 ? uint16_t(cmInsertFile)
                                               : cellui::ScanKeyMap(kKeyMap, e.KeyCode);
  // Ctrl+C, Ctrl+X and Ctrl+V are whole key codes: a plain character of the same code types.
  if (command == 0) return;
  e.What = cellui::evCommand;
  e.Command = command;
}

void TEditor::TypeChar(uint8_t c) {
  const bool visible = CursorVisible();
  // Overwriting selects the character under the cursor and lets the insertion replace it. At a
  // line's end nothing is selected, so the break stays and the line grows.
  if (Overwrite && !HasSelection() && CurPtr != LineEnd(CurPtr)) SelEnd = NextChar(CurPtr);
  if (!InsertText(&c, 1, false)) return;
  if (WordWrap) CheckWrap();
  TrackCursor(!visible);
}

bool TEditor::HandleCommand(uint16_t command, bool extend) {
  const uint8_t mode = extend ? 1 : 0;
  switch (command) {
    // These commands can open dialogs or pass the text to other parts, so they run without a lock
    // and the screen stays up to date meanwhile.
    case cmFind: Find(); return true;
    case cmReplace: Replace(); return true;
    case cmSearchAgain: DoSearchReplace(); return true;
    case cmGoToLine: GotoLineNum(); return true;
    case cmInsertFile: FileImport(); return true;
    case cmExportText: ClipCopy(); return true;
    case cmPreview: StringImport(kPreviewTargetName); return true;
    case cmCut: ClipCut(); return true;
    case cmPaste: ClipPaste(); return true;
    case cellui::cmWinCopy: WinClipCopy(); return true;
    case cellui::cmWinCut: WinClipCut(); return true;
    case cellui::cmWinPaste: WinClipPaste(); return true;
    default: break;
  }
  EdLock();
  bool handled = true;
  switch (command) {
    case cmUndo: Undo(); break;
    case cmClear: if (HasSelection()) DeleteSelect(); break;
    case cmCharLeft: SetCurPtr(PrevChar(CurPtr), mode); break;
    case cmCharRight: SetCurPtr(NextChar(CurPtr), mode); break;
    case cmWordLeft: SetCurPtr(PrevWord(CurPtr), mode); break;
    case cmWordRight: SetCurPtr(NextWord(CurPtr), mode); break;
    case cmLineStart: SetCurPtr(LineStart(CurPtr), mode); break;
    case cmLineEnd: SetCurPtr(LineEnd(CurPtr), mode); break;
    case cmLineUp: SetCurPtr(LineMove(CurPtr, -1), mode); break;
    case cmLineDown: SetCurPtr(LineMove(CurPtr, 1), mode); break;
    // One line less than the height, so a line of the former page stays in view.
    case cmPageUp: SetCurPtr(LineMove(CurPtr, -(Height - 1)), mode); break;
    case cmPageDown: SetCurPtr(LineMove(CurPtr, Height - 1), mode); break;
    case cmTextStart: SetCurPtr(0, mode); break;
    case cmTextEnd: SetCurPtr(BufLen, mode); break;
    case cmNewLine: NewLine(); break;
    // With the last argument true a block is deleted in place of the character; the word and line
    // commands below pass false and ignore a block.
    case cmBackSpace: DeleteRange(PrevChar(CurPtr), CurPtr, true); break;
    case cmDelChar: DeleteRange(CurPtr, NextChar(CurPtr), true); break;
    case cmDelWord: DeleteRange(CurPtr, NextWord(CurPtr), false); break;
    case cmDelStart: DeleteRange(LineStart(CurPtr), CurPtr, false); break;
    case cmDelEnd: DeleteRange(CurPtr, LineEnd(CurPtr), false); break;
    case cmDelLine: DeleteRange(LineStart(CurPtr), NextLine(CurPtr), false); break;
    case cmInsMode: ToggleInsMode(); break;
    case cmStartSelect: StartSelect(); break;
    case cmHideSelect: HideSelect(); break;
    case cmIndentMode: AutoIndent = !AutoIndent; break;
    case cmToggleWrap: WordWrap = !WordWrap; break;
    default: handled = false; break;
  }
  // The scrolling is done under the lock, so text, cursor and scroll position are drawn together
  // once.
  if (handled) TrackCursor(false);
  EdUnlock();
  return handled;
}

void TEditor::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  ConvertEvent(e);
  const bool extend = Selecting || (e.ShiftState & cellui::kbShift) != 0;
  switch (e.What) {
    case cellui::evKeyDown: {
      const uint8_t c = uint8_t(e.KeyCode & 0xFF);
      // Tab and codes from 32 up are text. Other keys that found no command stay uncleared for the
      // views behind.
      if (c == 9 || c > 31) {
        EdLock();
        TypeChar(c);
        EdUnlock();
        ClearEvent(e);
      }
      break;
    }
    case cellui::evCommand:
      if (HandleCommand(e.Command, extend)) ClearEvent(e);
      break;
    case cellui::evBroadcast:
      if (e.Command == cellui::cmScrollBarChanged && e.Info != 0) {
        if (reinterpret_cast<cellui::tView*>(e.Info) == HScrollBar && HScrollBar) {
          ScrollTo(HScrollBar->Value, Delta.Y);
        } else if (reinterpret_cast<cellui::tView*>(e.Info) == VScrollBar && VScrollBar) {
          ScrollTo(Delta.X, VScrollBar->Value);
        }
      }
      break;
    case cellui::evMouseDown:
      if (e.Buttons & 1) TrackMouse(e);
      break;
    default:
      break;
  }
}

void TEditor::TrackMouse(TEvent& e) {
  // A double click works in whole lines; after the first step the block is extended.
  const uint8_t lines = e.Double ? 2 : 0;
  // The first step sets the block's fixed end; the loop then extends from it.
  SetCurPtr(GetMousePtr({int16_t(e.X), int16_t(e.Y)}), lines);
  SetCapture();
  // Gives the mouse back on each way out, also when an exception leaves the loop.
  struct Release {
    cellui::tView* v;
    ~Release() { v->ReleaseCapture(); }
  } release{this};
  while (MouseEvent(e, cellui::evMouseMove | cellui::evMouseAuto)) {
    tPoint local;
    MakeLocal(tPoint{int16_t(e.X), int16_t(e.Y)}, local);
    if (e.What == cellui::evMouseAuto) {
      // Outside the view the text comes toward the pointer a column or a line a tick.
      int32_t x = Delta.X, y = Delta.Y;
      if (local.X < 0) --x;
      else if (local.X >= Width) ++x;
      if (local.Y < 0) --y;
      else if (local.Y >= Height) ++y;
      // Scrolled before the position is taken, so the block reaches into the line or column that
      // has just come into view.
      if (x != Delta.X || y != Delta.Y) ScrollTo(std::max(x, 0), std::max(y, 0));
    }
    SetCurPtr(GetMousePtr({int16_t(e.X), int16_t(e.Y)}), uint8_t(lines | 1));
  }
  ClearEvent(e);
}

void TEditor::Find() {
  tFindDialogRec rec{};
  ToShort(rec.Find, EditorFindStr());
  rec.Options = EditorFlags();
  if (Ask(edFind, &rec) == cellui::cmCancel) return;
  EditorFindStr() = FromShort(rec.Find);
  // Without efDoReplace a later "search again" only finds; Replace sets the flag so that it
  // replaces again.
  EditorFlags() = uint16_t(rec.Options & ~efDoReplace);
  DoSearchReplace();
}

void TEditor::Replace() {
  tReplaceDialogRec rec{};
  ToShort(rec.Find, EditorFindStr());
  ToShort(rec.Replace, EditorReplaceStr());
  rec.Options = EditorFlags();
  if (Ask(edReplace, &rec) == cellui::cmCancel) return;
  EditorFindStr() = FromShort(rec.Find);
  EditorReplaceStr() = FromShort(rec.Replace);
  EditorFlags() = uint16_t(rec.Options | efDoReplace);
  DoSearchReplace();
}

void TEditor::DoSearchReplace() {
  const std::string find = EditorFindStr();
  const std::string repl = EditorReplaceStr();
  const uint16_t flags = EditorFlags();
  // An empty string would match everywhere and replace-all would never end.
  if (find.empty()) return;
  uint16_t answer;
  do {
    // Cancel is assumed first, which ends the loop when nothing is found or nothing is to be
    // replaced.
    answer = cellui::cmCancel;
    if (!Search(find, flags)) {
      // Replace-all ends by finding no more, so that is not reported as a failure.
      if ((flags & (efDoReplace | efReplaceAll)) != (efDoReplace | efReplaceAll))
        Ask(edSearchFailed, nullptr);
    } else if (flags & efDoReplace) {
      // 12 is the answer that replaces; without a prompt it is taken for granted. Another answer
      // than cancel leaves the occurrence and, in replace-all, goes on to the next. The cursor
      // then stands behind the replacement, so replacing "a" by "aa" comes to an end.
      answer = 12;
      if (flags & efPromptOnReplace) {
        tPoint global;
        MakeGlobal(Cursor, global);
        answer = Ask(edReplacePrompt, &global);
      }
      if (answer == 12) {
        // Out of room: going on would find the same occurrence again for ever.
        if (!InsertText(repl.data(), uint16_t(repl.size()), false)) answer = cellui::cmCancel;
        TrackCursor(false);
      }
    }
  } while (answer != cellui::cmCancel && (flags & efReplaceAll));
}

void TEditor::GotoLineNum() {
  int32_t line = 1;
  if (!G().go_to_line || G().go_to_line(line) == cellui::cmCancel) return;
  EdLock();
  uint16_t p = 0;
  // Lines are numbered from 1. A number past the end leads to the end of the text, and one below 2
  // to its start.
  if (line > Limit.Y) p = BufLen;
  else if (line > 1) p = LineMove(0, line - 1);
  SetCurPtr(p, 0);
  TrackCursor(true);
  EdUnlock();
}

// ---- Exchange with the clipboards, export targets and files ------------------------------

tExportResult TEditor::StringImport(std::string_view target_name) {
  // A logged report being edited goes out under its own log record, as from its viewer.
  return ExportViewText(this, target_name, [this](cellui::tExport* target, intptr_t source) {
    return CopyToTarget(target, source);
  });
}

tExportResult TEditor::CopyToTarget(cellui::tExport* target, intptr_t source) {
  const uint16_t from = HasSelection() ? SelStart : 0;
  const uint16_t to = HasSelection() ? SelEnd : BufLen;
  tExportResult result = tExportResult::kDone;
  if (to > from) {
    // A longer text, over 1024 bytes, makes the target show itself during the copy.
    if (to - from > 1024) target->SetVisible(true);
    uint16_t p = from;
    while (p < to && result == tExportResult::kDone) {
      std::string line;
      while (p < to && BufChar(p) != kCR && BufChar(p) != kLF) line.push_back(char(BufChar(p++)));
      if (p < to) {
        // Lines go out with CR LF whatever break the text uses. A last piece without a break gets
        // none.
        line += "\r\n";
        p = std::min(NextChar(p), to);
      }
      if (!target->ImportChar(line) || !target->StepProgress(float(p - from) / float(to - from)))
        result = tExportResult::kCancelled;
    }
  }
  // The target is closed after a cancelled copy too.
  target->CloseImport(source, 0);
  return result;
}

void TEditor::ClipCut() {
  if (!HasSelection()) return;
  // The block goes only once it has really gone somewhere.
  if (StringImport({}) == tExportResult::kDone) DeleteSelect();
}

void TEditor::ClipPaste() {
  cellui::tAbsExpMaster* master = cellui::ExportMaster();
  cellui::tExport* target = master ? master->GetFromName(cellui::kClipboardTargetName) : nullptr;
  if (target == nullptr) return;
  cellui::ClipBeforePaste(target, this);
  cellui::tClipboardText clip;
  core::tMessage m;
  m.MessageId = cellui::kMsgGetClipboardText;
  m.Info = this;
  m.Extra = &clip;
  target->Dispatch(m);
  // An error or an empty answer leaves the block as it is.
  if (clip.Result != 0 || clip.Text.empty()) return;
  const uint16_t n = uint16_t(std::min<size_t>(clip.Text.size(), 65535));
  // One piece: undone as a whole.
  InsertBuffer(reinterpret_cast<const uint8_t*>(clip.Text.data()), 0, n, CanUndo, true, true);
}

void TEditor::WinClipCopy() {
  if (!cellui::WinClipboardAllowed() || !HasSelection()) return;
  // The block's bounds are text offsets, so they are applied to the joined text and not to the
  // buffer with its gap.
  cellui::CopyToClipboard(Text().substr(SelStart, size_t(SelEnd - SelStart)));
}

void TEditor::WinClipCut() {
  if (!cellui::WinClipboardAllowed() || !HasSelection()) return;
  WinClipCopy();
  DeleteSelect();
}

void TEditor::WinClipPaste() {
  if (!cellui::WinClipboardAllowed()) return;
  std::string text = cellui::PasteFromClipboard();
  if (text.empty()) return;
  if (core::GetUppercaseFlag())
    for (char& c : text) c = char(core::UpCase(uint8_t(c)));
  const uint16_t n = uint16_t(std::min<size_t>(text.size(), 65535));
  InsertBuffer(reinterpret_cast<const uint8_t*>(text.data()), 0, n, CanUndo, true, true);
}

void TEditor::FileImport() {
  std::string name;
  const bool chosen = G().file_chooser ? G().file_chooser(name)
                                       : OpenDialog("Импорт файла", "*.*", 100, name, {}, true, 1000);
  if (!chosen || name.empty()) return;
  CheckPathInDBDir(name);
  platform::Env& env = platform::GetEnv();
  platform::FileInfo info;
  platform::FileHandle h = platform::kInvalidHandle;
  // Only a regular file: a FIFO would wait for a writer, a device has no end.
  const platform::OpenMode read_mode{
      .read = true, .share_read = true, .share_write = true, .regular_only = true};
  if (env.GetFileInfo(name, &info) != 0 || info.directory || env.OpenFile(name, read_mode, &h) != 0) {
    cellui::MessageBoxSt("Не удалось прочитать файл " + name + ".", 0x0401);
    return;
  }
  struct Closer {
    platform::Env& env;
    platform::FileHandle h;
    ~Closer() { env.CloseFile(h); }
  } closer{env, h};
  if (info.size <= 0) return;
  // Never more than the buffer could take, whatever the file's size.
  const uint32_t want = uint32_t(std::min<int64_t>(info.size, 65535));
  const uint16_t sel_len = uint16_t(SelEnd - SelStart);
  // Asks for room up to the editor's limit. The answer is not used, because room() measures what
  // was really gained.
  SetBufSize(std::min<uint32_t>(uint32_t(BufLen) + DelCount + want, kMaxEditorText));
  // With undo the replaced block is kept, so it frees nothing.
  auto room = [&] {
    const int64_t r = int64_t(BufSize) - BufLen - DelCount + (CanUndo ? 0 : sel_len);
    return uint32_t(std::max<int64_t>(r, 0));
  };
  // Undo bytes are given up before the file is cut short.
  if (room() < want && DelCount > 0) DelCount = InsCount = 0;
  // With a buffer of 60000 bytes, 50000 of text and no undo or block, a file of 20000 gives 10000
  // here, and the last message reports the other 10000.
  const uint32_t take = std::min(want, room());
  std::string data(take, '\0');
  size_t got = 0;
  // One read may bring less than asked, so it is repeated. If the file ends early or fails,
  // nothing is inserted.
  while (got < take) {
    size_t done = 0;
    if (env.ReadFile(h, data.data() + got, take - got, &done) != 0 || done == 0) break;
    got += done;
  }
  if (got < take) {
    cellui::MessageBoxSt("Не удалось прочитать файл " + name + ".", 0x0401);
    return;
  }
  if (take > 0 &&
      !InsertBuffer(reinterpret_cast<const uint8_t*>(data.data()), 0, uint16_t(take), CanUndo, true))
    return;
  if (take < uint64_t(info.size))
    cellui::MessageBoxSt("Файл вставлен не полностью: не поместилось " +
                             std::to_string(uint64_t(info.size) - take) + " байт.",
                         0x0401);
}

// ---- Local menu ---------------------------------------------------------------------------

cellui::TMenuItem* TEditor::BuildMenuStep(cellui::TMenuItem* menu) {
  using cellui::NewItem;
  using cellui::NewLine;
  using cellui::NewMenu;
  using cellui::NewSubMenu;
  // The last argument is what follows an item, so the menu is built from its bottom upwards: the
  // items passed in end up last and "insert from file" comes first.
  cellui::TMenuItem* tail = NewItem("Перенос", WordWrap ? "есть" : " нет", 0, cmToggleWrap, 542, menu);
  tail = NewLine(tail);
  tail = NewItem("Предварительный просмотр", "", 0, cmPreview, 0, tail);
  // Printing is offered only where exports are allowed (a target can be chosen).
  if (G().export_chooser) tail = NewItem("Печать", "Ctrl+Ins", 0, cmExportText, 0, tail);
  tail = NewLine(tail);
  cellui::TMenuItem* block = NewItem(
      "Копировать блок", "CTRL+INS", cellui::kbCtrlIns, cmExportText, 476,
      NewItem("Вставить блок", "SHIFT+INS", cellui::kbShiftIns, cmPaste, 477,
              NewItem("Вырезать блок", "SHIFT+DEL", cellui::kbShiftDel, cmCut, 475,
                      NewItem("~У~далить блок", "CTRL+DEL", cellui::kbCtrlDel, cmClear, 478,
                              NewLine(cellui::NewItem_WindowsClipboard(nullptr))))));
  tail = NewSubMenu("Работа с ~б~локами", 474, NewMenu(block), tail);
  cellui::TMenuItem* search = NewItem(
      "~Н~ачать поиск...", "CTRL+Q+F", 0, cmFind, 471,
      NewItem("Продолжить по~и~ск или замену", "CTRL+L", 0, cmSearchAgain, 473,
              NewItem("~З~аменить ...", "CTRL+Q+A", 0, cmReplace, 472,
                      NewItem("Перейти на строку номер ...", "Ctrl+Q+G", 0, cmGoToLine, 510, nullptr))));
  tail = NewSubMenu("~П~оиск", 470, NewMenu(search), tail);
  tail = NewLine(tail);
  tail = NewItem("О~Т~кат", "", 0, cmUndo, 543, tail);
  return NewItem("Вставить текст из файла ...", "F9", cellui::kbF9, cmInsertFile, 572, tail);
}

void TEditor::BuildMenuHandler(core::tEventCall& call) {
  // Data points to the head of the item list; the head is replaced, and the event goes on so that
  // other handlers can add theirs.
  auto** items = static_cast<cellui::TMenuItem**>(call.Data);
  *items = BuildMenuStep(*items);
  core::PassEvent(call);
}

// ---- Storage ------------------------------------------------------------------------------

void TEditor::Store(core::tStream& s) {
  tView::Store(s);
  // The text itself is not stored, just the three companions and the undo setting, in a versioned
  // block.
  const int32_t start = core::PrepareDataWrite(s);
  PutPeerViewPtr(s, HScrollBar);
  PutPeerViewPtr(s, VScrollBar);
  PutPeerViewPtr(s, Indicator);
  s.WriteU8(CanUndo ? 1 : 0);
  core::CommitDataWrite(s, start, 1);
}

void TEditor::Load(core::tStream& s) {
  tView::Load(s);
  core::tVersionRec v;
  core::ReadVersion(s, v);
  auto peers = [&] {
    // A peer later in the group is filled in after this returns, into the fields themselves.
    GetPeerViewPtr(s, HScrollBar);
    GetPeerViewPtr(s, VScrollBar);
    GetPeerViewPtr(s, Indicator);
    CanUndo = s.ReadU8() != 0;
  };
  if (v.Version == core::stream_format::kNoVersion) {
    peers();
    const uint16_t size = s.ReadU16();
    // The older form has the buffer size here, without a header. It is read in any case to keep
    // the stream in step, but only an editor with its own buffer takes it.
    if (dynamic_cast<tAdvEditor*>(this) != nullptr) {
      BufSize = std::min<uint16_t>(size, kMaxEditorText);
      Buffer.assign(BufSize, 0);
      GapLen = BufSize;
    }
  } else {
    if (v.Version == 1) peers();
    // Going to the block's end also skips the contents of a version not known here.
    s.Seek(v.End);
  }
  Limit = {256, 1};
}

// ---- Editor with its own buffer -----------------------------------------------------------

tAdvEditor::tAdvEditor() = default;

tAdvEditor::tAdvEditor(const tRect& bounds, cellui::tScrollBar* h_scroll, cellui::tScrollBar* v_scroll,
                       cellui::tIndicator* indicator, uint16_t buffer_size)
    : TEditor(bounds, h_scroll, v_scroll, indicator) {
  BufSize = std::min(buffer_size, kMaxEditorText);
  // The buffer must have its size before SetBufLen, which works out the gap from it.
  InitBuffer();
  SetBufLen(0);
}

tAdvEditor::~tAdvEditor() { DoneBuffer(); }

void tAdvEditor::InitBuffer() { Buffer.assign(BufSize, 0); }

void tAdvEditor::DoneBuffer() {
  Buffer.clear();
  BufSize = 0;
}

void tAdvEditor::Store(core::tStream& s) {
  TEditor::Store(s);
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteU16(BufSize);
  core::CommitDataWrite(s, start, 1);
}

void tAdvEditor::Load(core::tStream& s) {
  TEditor::Load(s);
  core::tVersionRec v;
  core::ReadVersion(s, v);
  // In the older form the base class has already read the size and made the buffer, so nothing is
  // left to read.
  if (v.Version == 1) {
    BufSize = std::min(s.ReadU16(), kMaxEditorText);
    InitBuffer();
    // Shown only once exposed: the text comes after.
    EdLock();
    SetBufLen(0);
  }
  // Without a version header there is no block end to go to.
  if (v.Version != core::stream_format::kNoVersion) s.Seek(v.End);
}

}  // namespace dialogs
