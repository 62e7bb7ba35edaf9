// The character table, its dialog and the input line's Ctrl+K.
#include "reportwriter/char_table.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cellui/hot_keys.h"
#include "core/owned.h"

namespace reportwriter {

using cellui::TEvent;
using cellui::tRect;

VT_DEFINE_CLASS(TASCIITable, cellui::tView, 0)
VT_DEFINE_CLASS(TReport, cellui::tView, 0)
VT_DEFINE_CLASS(tCharTable, TASCIITable, 0)
VT_DEFINE_CLASS(tInputCharDlg, cellui::tDialog, 0)
VT_DEFINE_CLASS(tvhAsciiCharTab, cellui::tViewAttachment, 0)

namespace {
constexpr uint16_t kTableColor = 6;
constexpr uint8_t kMarkedAttr = 0x37;
// 32 columns by 8 rows give the 256 codes of a byte. GetCharCoord and Code() use the number 32
// directly, and the dialog's table rectangle is 32 x 8, so a change here concerns them too.
constexpr int kColumns = 32;
constexpr int kRows = 8;
}  // namespace

// Marks may be null, and then nothing is highlighted and the marking keys have no effect. Mouse
// moves are added to the mask for the drag loop in HandleEvent.
TASCIITable::TASCIITable(const tRect& bounds, tCharMarks* marks) : cellui::tView(bounds), Marks(marks) {
  Options |= cellui::ofSelectable | cellui::ofFramed;
  EventMask |= cellui::evMouseMove;
  BlockCursor();
  ShowCursor();
}

void TASCIITable::Draw() {
  const uint8_t color = uint8_t(GetColor(kTableColor));
  // At least 32 cells even in a narrower view, because the loop below fills 32 columns whatever
  // Width is; WriteLine then shows Width of them.
  std::vector<uint16_t> line(size_t(std::max<int>(Width, kColumns)), uint16_t(' ' | (color << 8)));
  for (int y = 0; y < Height; ++y) {
    std::fill(line.begin(), line.end(), uint16_t(' ' | (color << 8)));
    if (y < kRows)
      for (int x = 0; x < kColumns; ++x) {
        // Row 5, column 16 is 5 * 32 + 16 = 176. The cell holds this code in its low byte and the
        // colour in its high byte.
        const int code = y * kColumns + x;
        const bool marked = Marks != nullptr && Marks->test(size_t(code));
        line[size_t(x)] = uint16_t(code | ((marked ? kMarkedAttr : color) << 8));
      }
    WriteLine(0, y, Width, 1, line.data());
  }
  SetCursor(Cursor.X, Cursor.Y);
}

// TReport takes its code from this broadcast, and the dialog's result is what TReport holds, not
// the cursor. Whatever moves the cursor must therefore call this afterwards.
void TASCIITable::CharFocused() { cellui::Message(Owner, cellui::evBroadcast, cmCharFocused, Code()); }

// Leaving a row sideways continues in the neighbouring row, and the rows wrap too: right from code
// 255 (column 31, row 7) gives column 0, row 8, which becomes row 0, code 0. Up from row 0 keeps
// the column and lands in row 7.
void TASCIITable::Move(int dx, int dy) {
  int x = Cursor.X + dx, y = Cursor.Y + dy;
  if (x < 0) {
    x = kColumns - 1;
    --y;
  } else if (x >= kColumns) {
    x = 0;
    ++y;
  }
  if (y < 0) y = kRows - 1;
  if (y >= kRows) y = 0;
  SetCursor(int16_t(x), int16_t(y));
}

void TASCIITable::HandleEvent(TEvent& e) {
  cellui::tView::HandleEvent(e);
  if (e.What == cellui::evMouseDown && (e.Buttons & 1) != 0) {
    // The cursor follows the mouse while the button is held; every place is told.
    do {
      cellui::tPoint p;
      MakeLocal({int16_t(e.X), int16_t(e.Y)}, p);
      // A point outside the grid leaves the cursor where it was, while the drag goes on.
      if (p.X >= 0 && p.X < kColumns && p.Y >= 0 && p.Y < kRows) {
        SetCursor(p.X, p.Y);
        CharFocused();
      }
    } while (MouseEvent(e, cellui::evMouseMove | cellui::evMouseAuto));
    // A double click still reaches the table's owner class.
    if (!e.Double) ClearEvent(e);
    return;
  }
  if (e.What != cellui::evKeyDown) return;
  const bool shift = (e.ShiftState & cellui::kbShift) != 0;
  if (e.KeyCode == cellui::kbSpace && !shift) {
    if (Marks != nullptr) Marks->flip(Code());
    return;  // the key passes on
  }
  int dx = 0, dy = 0;
  switch (e.KeyCode) {
    case cellui::kbHome: SetCursor(0, 0); break;
    case cellui::kbEnd: SetCursor(kColumns - 1, kRows - 1); break;
    case cellui::kbLeft: dx = -1; break;
    case cellui::kbRight: dx = 1; break;
    case cellui::kbUp: dy = -1; break;
    case cellui::kbDown: dy = 1; break;
    default: return;
  }
  if (dx != 0 || dy != 0) {
    // The mark is flipped on the character being left, before the move, so Shift with an arrow
    // marks a run of characters. Home and End keep dx and dy at 0 and flip nothing.
    if (shift && Marks != nullptr) Marks->flip(Code());
    Move(dx, dy);
  }
  DrawView();
  CharFocused();
  ClearEvent(e);
}

// Without broadcasts in the mask the view would not hear cmCharFocused.
TReport::TReport(const tRect& bounds) : cellui::tView(bounds) { EventMask |= cellui::evBroadcast; }

void TReport::Draw() {
  const uint8_t color = uint8_t(GetColor(6));
  std::vector<uint16_t> line(size_t(std::max<int>(Width, 1)), uint16_t(' ' | (color << 8)));
  char code[8];
  std::snprintf(code, sizeof code, "%3d", int(Code));
  // The character itself, whatever its code (0 included), is a cell the glyph map draws.
  const std::string text = std::string("  Символ: ") + char(Code) + "   Код символа: " + code + "       ";
  // Copies no further than the view's width; a longer text is cut.
  for (size_t i = 0; i < text.size() && i < line.size(); ++i) line[i] = uint16_t(uint8_t(text[i]) | (color << 8));
  WriteLine(0, 0, Width, 1, line.data());
}

void TReport::HandleEvent(TEvent& e) {
  cellui::tView::HandleEvent(e);
  if (e.What == cellui::evBroadcast && e.Command == cmCharFocused) {
    Code = uint8_t(e.Info);
    DrawView();
    ClearEvent(e);
  }
}

// The set is a member and is constructed after the base class, so the pointer to it is filled in
// here.
tCharTable::tCharTable(const tRect& bounds) : TASCIITable(bounds, nullptr) { Marks = &own_; }

void tCharTable::Draw() {
  // Marks flipped by Space or Shift with an arrow are gone before they could be shown.
  own_.reset();
  TASCIITable::Draw();
}

// Code 176 goes to column 176 % 32 = 16, row 176 / 32 = 5. The table is not redrawn here; the key
// handler does that itself.
void tCharTable::SetToChar(uint8_t code) {
  const cellui::tPoint p = GetCharCoord(code);
  SetCursor(p.X, p.Y);
  CharFocused();
}

void tCharTable::HandleEvent(TEvent& e) {
  // Noted beforehand, since the base handler's drag loop reuses the event.
  const bool double_click = e.What == cellui::evMouseDown && e.Double;
  TASCIITable::HandleEvent(e);
  if (double_click) {
    EndModal(cellui::cmOK);
    ClearEvent(e);
    return;
  }
  if (e.What != cellui::evKeyDown) return;
  if (e.KeyCode == cellui::kbEnter) {
    EndModal(cellui::cmOK);
    ClearEvent(e);
    return;
  }
  // Cursor keys were cleared by the base class, so what arrives here may be a typed character,
  // held in the low byte. Space comes through as well and jumps to code 32. Codes 0 to 31 and 255
  // are reached by cursor or mouse.
  const uint8_t ch = uint8_t(e.KeyCode & 0xFF);
  if (ch >= 32 && ch <= 254) {
    SetToChar(ch);
    DrawView();
    ClearEvent(e);
  }
}

// The frame takes one cell on each side, the table rows 1 to 8 and the report row 10. The table is
// selected last so that it gets the keys.
tInputCharDlg::tInputCharDlg(std::string_view title) : cellui::tDialog(tRect{{0, 0}, {34, 12}}, title) {
  Table = new tCharTable(tRect{{1, 1}, {33, 9}});
  Insert(Table);
  Report = new TReport(tRect{{1, 10}, {33, 11}});
  Insert(Report);
  Table->Select();
}

void tInputCharDlg::SetToChar(uint8_t code) {
  if (Table != nullptr) Table->SetToChar(code);
}

bool InputAsciiChar(uint8_t& code, uint8_t start, std::string_view title, int row, int column) {
  code = 0;
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr) return false;
  core::Owned<tInputCharDlg> dialog(new tInputCharDlg(title));
  dialog->MoveTo(int16_t(column), int16_t(row));
  // Comes after the report line exists, so the start code reaches it by broadcast and Enter
  // pressed at once returns that code.
  dialog->SetToChar(start);
  const uint16_t result = cellui::Desktop()->ExecView(dialog.get());
  // Read while the dialog still exists. It is filled after a cancel too, so a caller has to go by
  // the returned value.
  code = dialog->GetChar();
  cellui::tDialog* d = dialog.release();
  cellui::DestroyView(d);
  return result == cellui::cmOK && code != 0;
}

tvhAsciiCharTab::tvhAsciiCharTab(cellui::tInputLine* line, uint16_t command)
    : cellui::tViewAttachment(line), Command(command) {
  core::InstallEventHandler(line, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tvhAsciiCharTab::hnd_LineEvent>(this));
}

void tvhAsciiCharTab::hnd_LineEvent(core::tEventCall& call) {
  if (!PassOn(call)) return;
  auto* e = static_cast<TEvent*>(call.Data);
  if (e->What != cellui::evCommand || e->Command != Command) return;
  // Cleared before the dialog runs, so the command is not handled a second time.
  View->ClearEvent(*e);
  cellui::TDeskTop* desk = cellui::Desktop();
  if (desk == nullptr) return;
  cellui::tPoint corner{View->Left, int16_t(View->Top + View->Height)}, at;
  if (View->Owner != nullptr) View->Owner->MakeGlobal(corner, corner);
  desk->MakeLocal(corner, at);
  int column = at.X, row = at.Y;
  // The dialog is 34 x 12. On a desktop 80 wide, column 60 would end at 94, so it moves to 45 and
  // one column stays free. With height 23 and a line on row 19, row 20 would end at 32; 20 - 14 =
  // 6 puts the dialog on rows 6 to 17, above the line.
  if (desk->Width < column + 34) column = desk->Width - 35;
  if (desk->Height < row + 12) row -= 14;
  uint8_t code = 0;
  if (!InputAsciiChar(code, kCharTableStart, kCharTableTitle, row, column)) return;
  // A line takes codes below 32 as control keys (25 would clear it): those are inserted as text.
  if (code < 32) {
    static_cast<cellui::tInputLine*>(View)->InsertDataFromString(std::string(1, char(code)));
    View->DrawView();
    return;
  }
  // From 32 on the character is given to the line as a key press, so it goes through the line's
  // own typing. This handler sees that event too and ignores it, as it is no command.
  TEvent key;
  key.What = cellui::evKeyDown;
  key.KeyCode = code;
  View->HandleEvent(key);
}

// Hot key and attachment must share one command number: the key produces the command, and the
// attachment answers it.
void InstallAsciiTab(cellui::tInputLine* line) {
  cellui::AddHotKey(line, cellui::kbCtrlK, cmAsciiTable);
  line->SetStatusLineID(kCharTableStatusLine);
  new tvhAsciiCharTab(line, cmAsciiTable);
}

}  // namespace reportwriter
