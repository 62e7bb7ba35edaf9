// The multi-column list browser.
#include "reportwriter/column_browser.h"

#include <algorithm>

#include "core/collections.h"
#include "core/format.h"
#include "core/short_strings.h"

namespace reportwriter {

using cellui::TEvent;
using cellui::tRect;

VT_DEFINE_CLASS(tColumnsBrowser, browsers::tBrowser, 0)
VT_DEFINE_CLASS(tColumns, cellui::tViewAttachment, 0)
VT_DEFINE_CLASS(tFieldsBrowser, core::tSObject, 0)

namespace {

// Decides which typed bytes start a column search. Codes 176 to 223, where the frame characters
// used in printing lie, are left out.
bool Printable(uint8_t c) {
  return (c >= 32 && c <= 126) || (c >= 128 && c <= 175) || (c >= 224 && c <= 241) || c == 252;
}

// While a search line is open, these keys go to the vertical scroll bar instead of ending the
// search.
constexpr uint16_t kScrollKeys[] = {cellui::kbUp, cellui::kbPgUp, cellui::kbDown, cellui::kbPgDn,
                                    cellui::kbCtrlPgUp, cellui::kbCtrlPgDn};

}  // namespace

// ---- The browser ------------------------------------------------------------------------------

tColumnsBrowser::tColumnsBrowser(const tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar)
    : browsers::tBrowser(bounds, h_bar, v_bar) {}

// A move by at least one row is recorded in bit 0 of the owner's Flags; a call with 0 leaves the
// flag as it was.
void tColumnsBrowser::ScrollToStr(int32_t delta) {
  browsers::tBrowser::ScrollToStr(delta);
  if (delta != 0 && FBrwPtr != nullptr) FBrwPtr->Flags |= 1;
}

bool tColumnsBrowser::InSideImport(uint16_t part, browsers::grTAbsDoc& doc, cellui::tExport* target,
                                   cellui::tAbsExportProtocoler* protocol) {
  // The body is printed by the base class; the title, header and borders around it are made here
  // from the columns. False is returned when the document reports an error after a line.
  if (part == browsers::kDocBody) return browsers::tBrowser::InSideImport(part, doc, target, protocol);
  tColumns* columns = FBrwPtr != nullptr ? FBrwPtr->Columns : nullptr;
  if (columns == nullptr) return true;
  std::string head = columns->HeaderLine();
  if (BlockShown) {
    // With a block shown, the header is cut to the block's columns, end not included. A block
    // starting behind the header leaves it empty.
    const size_t from = size_t(std::max(BlockStartCol, 0));
    const size_t to = size_t(std::max(BlockEndCol, BlockStartCol));
    head = from < head.size() ? head.substr(from, to - from) : std::string();
  }
  // A border: the header line with its column lines turned into the joints.
  auto border = [&](char joint, char left, char right) {
    // A header of five characters with code 179 in the middle gives a space, the left corner, two
    // lines, the joint, one line and the right corner, which replaces the last character. An empty
    // header leaves the left corner alone.
    std::string line = std::string(" ") + left;
    for (char c : head) line += c == char(179) ? joint : char(196);
    if (!head.empty()) line.back() = right;
    return line;
  };
  if (part == browsers::kDocPageHead) {
    // The page count belongs to one document object and starts again when another one arrives.
    if (columns->printed_doc_ != &doc) {
      columns->printed_doc_ = &doc;
      columns->printed_page_ = 0;
    }
    const int32_t page = ++columns->printed_page_;
    const int width = std::max<int>(Limit.X, 1);
    std::string title = page == 1 ? PrintTitle : core::Format("Страница %d", int(page));
    // Cut before the padding is worked out: a title longer than the width would make the
    // difference negative and the unsigned pad huge.
    if (int(title.size()) > width) title.resize(size_t(width));
    // Page 1 centres the title, later pages put the page number at the right. With width 80, a
    // title of 20 characters gets 30 spaces, and a page line of 10 gets 70.
    const size_t pad = page == 1 ? size_t(width - int(title.size())) / 2 : size_t(width - int(title.size()));
    doc.PutLine(std::string(pad, ' ') + title);
    if (doc.ErrorCode != 0) return false;
    if (Framed) {
      doc.PutLine(border(char(194), char(218), char(191)));
      if (doc.ErrorCode != 0) return false;
    }
    // Starts with a space and one line character, as the borders do, so that header and borders
    // stand in the same columns.
    doc.PutLine(std::string(" ") + (!head.empty() && head[0] == char(196) ? char(195) : char(179)) + head);
    return doc.ErrorCode == 0;
  }
  if (part == browsers::kDocPageFoot && Framed) {
    doc.PutLine(border(char(193), char(192), char(217)));
    return doc.ErrorCode == 0;
  }
  return true;
}

// ---- The columns ------------------------------------------------------------------------------

tColumns::tColumns(tColumnsBrowser* browser, browsers::tBrHeader* header)
    : cellui::tViewAttachment(browser), Browser(browser), Header(header) {
  // The range 0 to 255 highlights the row as a whole; ShowCursor narrows it to one column when the
  // column cursor is on.
  browser->CursorRect.A.X = 0;
  browser->CursorRect.B.X = 255;
  // From here on the browser's text comes from the columns: one handler serves the visible part of
  // a row, the next the full row, and the third sees the view's events.
  core::InstallEventHandler(browser, browsers::kEvBrwGetStr, core::tEventHandler::Of<&tColumns::hnd_BrwGetStr>(this));
  core::InstallEventHandler(browser, browsers::kEvBrwGetFullStr,
                            core::tEventHandler::Of<&tColumns::hnd_BrwGetFullStr>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tColumns::hnd_ViewHandleEvent>(this));
}

// The search line's builder belongs to this object; it stays null until the first search.
tColumns::~tColumns() { core::DisposeObject(builder_); }

// Returns an identifier, not an index. It is one more than the highest in use, so columns 1, 2 and
// 5 are followed by 6. An unknown alignment becomes left and the width is clamped. The browser's
// limit and header stay as they are until Refresh and RefreshHeader are called.
uint16_t tColumns::AddColumn(int width, uint8_t align, std::string_view title) {
  tColumn c;
  c.Width = uint8_t(std::clamp(width, kMinColumnWidth, kMaxColumnWidth));
  c.Align = align <= uint8_t(caRight) ? align : uint8_t(caLeft);
  uint16_t id = 0;
  for (const tColumn& o : Columns) id = std::max(id, o.Id);
  c.Id = uint16_t(id + 1);
  c.Title = std::string(title);
  Columns.push_back(c);
  LayoutChanged = true;
  return c.Id;
}

// An index outside the columns is ignored. The highlight does not follow until ShowCursor runs.
void tColumns::SetCurrentCol(int i) {
  if (i < 0 || i >= int(Columns.size())) return;
  CurrentCol = i;
}

// Serves as the browser's horizontal limit, which is 2 at the least, even without columns.
int tColumns::ColumnsWidth() const {
  int w = 0;
  for (const tColumn& c : Columns) w += c.Width;
  return std::max(w, 2);
}

// Sums the widths before column i; an index past the end gives the total width.
int tColumns::ColumnStart(int i) const {
  int x = 0;
  for (int k = 0; k < i && k < int(Columns.size()); ++k) x += Columns[size_t(k)].Width;
  return x;
}

// A title takes exactly its column's width, so the header stands over the cells that AlignStr pads
// the same way. Titles are centred whatever the column's alignment, with an odd space on the
// right: 7 characters in width 10 get 1 before and 2 after.
std::string tColumns::HeaderLine() const {
  std::string line;
  for (const tColumn& c : Columns) {
    const int w = c.Width;
    const int len = int(c.Title.size());
    if (w - len - 2 < 0) {
      line += " " + c.Title.substr(0, size_t(std::max(w - 2, 0))) + " ";
    } else {
      const int left = (w - len) / 2;
      line += std::string(size_t(left), ' ') + c.Title + std::string(size_t(w - len - left), ' ');
    }
  }
  return line;
}

void tColumns::RefreshHeader() {
  if (Header == nullptr) return;
  auto* lines = new core::tStringCollection(1, 1);
  // A short string keeps its length in one byte, hence the cut at 255 characters.
  lines->Insert(const_cast<uint8_t*>(core::NewShortStr(HeaderLine().substr(0, 255))));
  Header->SetHeadline(lines);
  Header->SetLimit(ColumnsWidth(), 1);
  Header->DrawView();
}

// The result is as long as the column is wide, which the cutting in hnd_BrwGetStr and the sums in
// ColumnStart count on. One space stays free at both ends: in width 10 a text of 8 still fits, and
// one of 9 is cut and gets kCutMark.
std::string tColumns::AlignStr(std::string_view text, const tColumn& column) const {
  const int w = column.Width;
  const int len = int(text.size());
  if (w - len - 2 >= 0) {
    switch (column.Align) {
      case caCentre: {
        const int left = (w - len) / 2;
        return std::string(size_t(left), ' ') + std::string(text) + std::string(size_t(w - len - left), ' ');
      }
      case caRight:
        return std::string(size_t(w - 1 - len), ' ') + std::string(text) + " ";
      default:
        return " " + std::string(text) + std::string(size_t(w - 1 - len), ' ');
    }
  }
  // Positions count from 1: the right-aligned piece leaves the text's last character out.
  int from = 0;
  // For width 10 and 12 characters, 7 of them are shown: centred from index (12 - 10 + 2) / 2 - 1
  // = 1, right-aligned from 12 - 10 + 3 - 1 = 4.
  if (column.Align == caCentre) from = (len - w + 2) / 2 - 1;
  else if (column.Align == caRight) from = len - w + 3 - 1;
  // Centring can give -1: 9 characters in width 10 make (9 - 10 + 2) / 2 - 1 = -1.
  from = std::clamp(from, 0, len);
  std::string piece(text.substr(size_t(from), size_t(w - 3)));
  piece.resize(size_t(w - 3), ' ');
  return " " + piece + kCutMark + " ";
}

// Works out which columns the window shows. With widths 10, 20 and 15, offset 12 and window width
// 25, column 1 comes first with 2 characters cut off, and column 2 is last with 37 - 30 = 7
// characters shown: 18 + 7 fill the 25.
void tColumns::SetViewColumns() {
  const int32_t offset = Browser->Delta.X;
  const int width = Browser->Width;
  // The result is kept for row after row of a drawing. Code that changes a column's width or the
  // set of columns must set LayoutChanged, or the old layout goes on being used.
  if (!LayoutChanged && offset == cached_offset_ && width == cached_width_) return;
  LayoutChanged = false;
  cached_offset_ = offset;
  cached_width_ = width;
  first_col_ = 0;
  // A last column of -1 makes the loop in hnd_BrwGetStr run zero times, so a row without visible
  // columns is empty.
  last_col_ = -1;
  first_char_ = last_width_ = 0;
  int start = 0;
  int k = 0;
  for (; k < int(Columns.size()); ++k) {
    if (offset < start + Columns[size_t(k)].Width) break;
    start += Columns[size_t(k)].Width;
  }
  if (k >= int(Columns.size()) || width <= 0) return;  // the offset lies past every column
  first_col_ = k;
  first_char_ = int(offset - start);
  const int32_t end = offset + width;
  for (; k < int(Columns.size()); ++k) {
    const int w = Columns[size_t(k)].Width;
    last_col_ = k;
    if (start + w >= end) {
      // Counted from the column's own start, not from the window's left edge, even when this is
      // also the first visible column.
      last_width_ = int(end - start);
      return;
    }
    start += w;
    // If the columns end before the window does, the last one keeps its full width.
    last_width_ = w;
  }
}

// The text comes from whoever answers kEvCellGetItem on the browser. The column is named by
// identifier, so handlers do not depend on its position.
std::string tColumns::Cell(int32_t row, const tColumn& column) {
  tEvent_CellGetItem rec;
  rec.Row = row;
  rec.ColumnId = column.Id;
  core::SendEvent(Browser, kEvCellGetItem, &rec);
  return rec.Text;
}

void tColumns::hnd_BrwGetStr(core::tEventCall& call) {
  auto* rec = static_cast<browsers::tEvent_BrwGetStr*>(call.Data);
  call.Handled = true;
  SetViewColumns();
  std::string text;
  for (int k = first_col_; k <= last_col_; ++k) {
    // Browser lines count from 1, cell rows from 0.
    std::string piece = AlignStr(Cell(rec->Line - 1, Columns[size_t(k)]), Columns[size_t(k)]);
    // The right end is cut before the left, because both numbers count from the column's start.
    // One column of width 30 at offset 5 in a window of 10 has last_width_ 15: cut to 15, then
    // drop 5, leaves 10. The other order would leave 15.
    if (k == last_col_) piece.resize(size_t(std::min<int>(last_width_, int(piece.size()))));
    if (k == first_col_) piece.erase(0, size_t(std::min<int>(first_char_, int(piece.size()))));
    text += piece;
  }
  rec->Text = std::move(text);
}

// Gives the row at full width, whatever is scrolled into view, and leaves the cached layout
// untouched.
void tColumns::hnd_BrwGetFullStr(core::tEventCall& call) {
  auto* rec = static_cast<browsers::tEvent_BrwGetStr*>(call.Data);
  call.Handled = true;
  std::string text;
  for (const tColumn& c : Columns) text += AlignStr(Cell(rec->Line - 1, c), c);
  rec->Text = std::move(text);
}

void tColumns::ShowCursor() {
  if (!ColumnCursor || Columns.empty()) {
    Browser->CursorRect.A.X = 0;
    Browser->CursorRect.B.X = 255;
    Browser->DrawView();
    return;
  }
  // The number of columns may have shrunk since the cursor was last placed.
  CurrentCol = std::clamp(CurrentCol, 0, int(Columns.size()) - 1);
  const int from = ColumnStart(CurrentCol);
  const int w = Columns[size_t(CurrentCol)].Width;
  Browser->CursorRect.A.X = int16_t(from);
  Browser->CursorRect.B.X = int16_t(from + w);
  const int32_t left = Browser->Delta.X;
  if (from < left || from + w > left + Browser->Width) {
    // Scrolls as little as the direction allows: in a window 40 wide, moving right to the column
    // at 50 to 70 scrolls to 30, so it ends at the right edge. Moving left, or a column wider than
    // the window, puts its start at the left edge.
    if (MovingLeft || w > Browser->Width) Browser->ScrollTo(from, Browser->Delta.Y);
    else Browser->ScrollTo(std::max(0, from + w - Browser->Width), Browser->Delta.Y);
  }
  Browser->DrawView();
}

void tColumns::SetColumnCursor(bool on) {
  ColumnCursor = on;
  ShowCursor();
}

// For changes made with the column cursor: the header is rebuilt along with the rows, because a
// resized column shifts the titles too.
void tColumns::DoRefresh() {
  ShowCursor();
  RefreshHeader();
  Browser->RedrawAll = 1;
  Browser->DrawView();
}

// Takes over changed columns and keeps the row count. LayoutChanged is set before drawing, so the
// rows are cut by the new widths. The header is not rebuilt here; RefreshHeader does that.
void tColumns::Refresh() {
  Browser->Lock();
  Browser->SetLimit(ColumnsWidth(), Browser->Limit.Y);
  LayoutChanged = true;
  Browser->RedrawAll = 1;
  Browser->Unlock();
  Browser->DrawView();
  if (Browser->FBrwPtr != nullptr) Browser->FBrwPtr->RefreshIndicator(Browser->CurrentLine(), Browser->Limit.Y);
  ShowCursor();
}

// Takes x in the browser's own coordinates: with widths 10 and 20 and offset 5, x = 7 is text
// position 12, column 1. Returns -1 when no column lies there.
int tColumns::ColIndexFromPointX(int x) const {
  const int32_t at = x + Browser->Delta.X;
  int start = 0;
  for (int k = 0; k < int(Columns.size()); ++k) {
    if (at >= start && at < start + Columns[size_t(k)].Width) return k;
    start += Columns[size_t(k)].Width;
  }
  return -1;
}

void tColumns::hnd_ViewHandleEvent(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  if (Terminated || e == nullptr) return;
  // The switch works with the column cursor off as well, otherwise it could not be turned on from
  // here.
  if ((e->What == cellui::evKeyDown && e->KeyCode == kbShiftF2) ||
      (e->What == cellui::evCommand && e->Command == cmColumnCursor)) {
    SetColumnCursor(!ColumnCursor);
    Browser->ClearEvent(*e);
    return;
  }
  // Without a column cursor the browser keeps its usual keys and mouse; the rest of this handler
  // is for moving by columns.
  if (!ColumnCursor || Columns.empty()) {
    PassOn(call);
    return;
  }
  if (e->What == cellui::evKeyDown) {
    const int last = int(Columns.size()) - 1;
    const uint8_t ch = uint8_t(e->KeyCode & 0xFF);
    switch (e->KeyCode) {
      case cellui::kbHome:
      case cellui::kbEnd: {
        const int to = e->KeyCode == cellui::kbHome ? 0 : last;
        if (to != CurrentCol) {
          // Set before the refresh, since ShowCursor reads it to choose the side it scrolls to.
          MovingLeft = to < CurrentCol;
          CurrentCol = to;
          DoRefresh();
        }
        Browser->ClearEvent(*e);
        return;
      }
      case cellui::kbLeft:
      case cellui::kbRight: {
        const bool right = e->KeyCode == cellui::kbRight;
        if ((e->ShiftState & cellui::kbShift) != 0) {
          tColumn& c = Columns[size_t(CurrentCol)];
          c.Width = uint8_t(std::clamp(c.Width + (right ? 1 : -1), kMinColumnWidth, kMaxColumnWidth));
          LayoutChanged = true;
          // Shift with an arrow changes the column's width, and with it the total the browser can
          // scroll over.
          Browser->SetLimit(ColumnsWidth(), Browser->Limit.Y);
        } else {
          MovingLeft = !right;
          CurrentCol = std::clamp(CurrentCol + (right ? 1 : -1), 0, last);
        }
        DoRefresh();
        Browser->ClearEvent(*e);
        return;
      }
      default:
        break;
    }
    if (ch != 0 && Printable(ch) && !NoSearch && (e->ShiftState & (cellui::kbCtrl | cellui::kbAlt)) == 0) {
      // Cleared before the search runs its own event loop, so the character is not handled again
      // afterwards.
      Browser->ClearEvent(*e);
      ExecuteIncrementSearch(char(ch));
      // Tab in the search line closes it and sets ContinueSearch; the line is then opened again
      // over the new column. The 0 adds no character. Terminated ends the loop if this attachment
      // was shut down meanwhile.
      while (ContinueSearch && !Terminated) {
        ContinueSearch = false;
        ExecuteIncrementSearch(0);
      }
      return;
    }
  } else if (e->What == cellui::evMouseDown && (e->Buttons & 1) != 0) {
    cellui::tPoint p;
    Browser->MakeLocal({int16_t(e->X), int16_t(e->Y)}, p);
    const int32_t hl_from = Browser->CursorRect.A.X - Browser->Delta.X;
    const int32_t hl_to = Browser->CursorRect.B.X - Browser->Delta.X;
    const int32_t row = Browser->TopLine + p.Y;
    // A click inside the highlighted cell is left to the browser; elsewhere it moves the cursor
    // first and is used up.
    if (p.X < hl_from || p.X >= hl_to || row != Browser->CurrentLine()) {
      MovingLeft = p.X < hl_from;
      const int k = ColIndexFromPointX(p.X);
      // Behind the last column the index is -1, and the current column stays.
      if (k >= 0) CurrentCol = k;
      // Below the last row nothing is scrolled, though the column may still change.
      if (row != Browser->CurrentLine() && row <= Browser->Limit.Y) Browser->ScrollToStr(row - Browser->CurrentLine());
      ShowCursor();
      Browser->ClearEvent(*e);
      return;
    }
  }
  PassOn(call);
}

// ---- Incremental search -----------------------------------------------------------------------

void tColumns::ExecuteIncrementSearch(char first) {
  if (Columns.empty()) return;
  host_ = cellui::Desktop();
  if (host_ == nullptr) return;
  if (builder_ == nullptr) {
    // Created on the first search and reused, so its two handlers are installed once. The input
    // line below is new for each run and gets its Tab handler each time.
    builder_ = new browsers::tLiningBuilder();
    core::InstallEventHandler(builder_, browsers::kEvLiningHandleEvent,
                              core::tEventHandler::Of<&tColumns::hnd_LiningHandleEvent>(this));
    core::InstallEventHandler(builder_, browsers::kEvLiningTextChanged,
                              core::tEventHandler::Of<&tColumns::hnd_SearchTextChanged>(this));
  }
  // The highlight on the current row, cut to the browser, in the host's coordinates.
  const int from = std::clamp<int>(Browser->CursorRect.A.X - Browser->Delta.X, 0, Browser->Width);
  // The highlight may be partly scrolled out, so both ends are kept within the browser; the box
  // built below is then at least one cell wide.
  const int to = std::clamp<int>(Browser->CursorRect.B.X - Browser->Delta.X, from, Browser->Width);
  const int16_t y = int16_t(Browser->CurrentLine() - Browser->TopLine);
  cellui::tPoint a, b;
  Browser->MakeGlobal(cellui::tPoint{int16_t(from), y}, a);
  Browser->MakeGlobal(cellui::tPoint{int16_t(std::max(to, from + 1)), int16_t(y + 1)}, b);
  host_->MakeLocal(a, a);
  host_->MakeLocal(b, b);
  browsers::tLining* line = builder_->BuildView(tRect{a, b});
  line->HelpCtx = kHelpColumnSearch;
  auto* input = new cellui::tInputLine(tRect{{0, 0}, {line->Width, 1}}, 255);
  builder_->SetInput(input);
  core::InstallEventHandler(input, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tColumns::hnd_kbTabInputLine>(this));
  tEvent_GetIncrSearchText ask;
  // Whoever handles the browser's events can supply the text searched so far; the typed character
  // is added to it.
  ask.ColumnId = Columns[size_t(CurrentCol)].Id;
  core::SendEvent(Browser, kEvGetIncrSearchText, &ask);
  const std::string old_text = ask.Text;
  std::string text = ask.Text;
  if (first != 0) text += first;
  input->fSetData(text);
  // Nothing stays selected and the caret goes to the end, so further typing extends the text
  // instead of replacing it.
  input->SelectAll(false);
  input->CursorPos = uint16_t(input->Data.size());
  // The first character was put in by code and not typed, so its change is announced here, and the
  // search starts before the line is run.
  if (text != old_text) line->SendTextChanged(old_text, text);
  host_->ExecView(line);
  Browser->DrawView();
}

void tColumns::hnd_kbTabInputLine(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  if (e == nullptr || e->What != cellui::evKeyDown ||
      (e->KeyCode != cellui::kbTab && e->KeyCode != cellui::kbShiftTab)) {
    core::PassEvent(call);
    return;
  }
  const int n = int(Columns.size());
  // Wraps at both ends: with 3 columns, Shift+Tab on column 0 gives (0 - 1 + 3) % 3 = 2. The count
  // is not 0 here, as ExecuteIncrementSearch opens no line without columns.
  CurrentCol = e->KeyCode == cellui::kbTab ? (CurrentCol + 1) % n : (CurrentCol - 1 + n) % n;
  MovingLeft = e->KeyCode == cellui::kbShiftTab;
  // The key is turned into Esc before it is passed on, so the line closes in its usual way, and
  // ContinueSearch makes the caller open it again. ShowCursor has to come first, because the new
  // line is placed over the highlight.
  e->KeyCode = cellui::kbEsc;
  ShowCursor();
  ContinueSearch = true;
  core::PassEvent(call);
}

// The search itself is left to the handlers of kEvSearchTextInCol, which get the column's
// identifier with the old and the new text.
void tColumns::hnd_SearchTextChanged(core::tEventCall& call) {
  auto* change = static_cast<browsers::tEvent_LiningTextChanged*>(call.Data);
  core::PassEvent(call);
  if (change == nullptr || Columns.empty()) return;
  tEvent_SearchTextInCol rec;
  rec.ColumnId = Columns[size_t(CurrentCol)].Id;
  rec.Text = change->NewText;
  rec.OldText = change->OldText;
  core::SendEvent(Browser, kEvSearchTextInCol, &rec);
}

void tColumns::hnd_LiningHandleEvent(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  if (e == nullptr || builder_ == nullptr || builder_->Lining == nullptr) {
    core::PassEvent(call);
    return;
  }
  browsers::tLining* line = builder_->Lining;
  if (e->What == cellui::evCommand && (e->Command == cellui::cmOK || e->Command == cellui::cmCancel)) {
    // Noted before passing on, as the handlers behind may change the event.
    const bool ok = e->Command == cellui::cmOK;
    core::PassEvent(call);
    // OK also chooses the browser's row.
    if (ok) {
      TEvent choose;
      choose.What = cellui::evCommand;
      choose.Command = cellui::cmOK;
      Browser->PutEvent(choose);
    }
    return;
  }
  if (e->What != cellui::evKeyDown) {
    core::PassEvent(call);
    return;
  }
  if (std::find(std::begin(kScrollKeys), std::end(kScrollKeys), e->KeyCode) != std::end(kScrollKeys)) {
    if (Browser->VScrollBar != nullptr) {
      // The bar works on a copy, and the event is then used up in any case, so a scroll key moves
      // the row but does not close the search.
      TEvent moved = *e;
      Browser->VScrollBar->HandleEvent(moved);
    }
    e->What = cellui::evNothing;
    call.Handled = true;
    return;
  }
  // Copied because the handlers behind may change the event; the browser needs the key as it was
  // pressed.
  const TEvent key = *e;
  core::PassEvent(call);
  // The search line has used the key, so it stays open.
  if (e->What != cellui::evKeyDown) return;
  // A key the line left closes it and goes to the browser.
  e->What = cellui::evNothing;
  call.Handled = true;
  line->EndModal(cellui::cmOK);
  TEvent again = key;
  Browser->PutEvent(again);
}

// ---- The window -------------------------------------------------------------------------------

cellui::tWindow* tFieldsBrowser::BuildWindow(std::string_view title) {
  cellui::TDeskTop* desk = cellui::Desktop();
  tRect r{{0, 0}, {80, 23}};
  if (desk != nullptr) desk->GetExtent(r);
  // Held until release() at the end, where the window passes to the caller.
  core::Owned<cellui::tWindow> w(new cellui::tWindow(r, title, 0));
  const int16_t W = w->Width, H = w->Height;
  // Starts at row 2, because row 1 inside the frame belongs to the header.
  VScrollBar = new cellui::tScrollBar(tRect{{int16_t(W - 1), 2}, {W, int16_t(H - 1)}});
  VScrollBar->GrowMode = cellui::gfGrowLoX | cellui::gfGrowHiX | cellui::gfGrowHiY;
  // The bars take the keys the browser leaves (arrows, pages).
  VScrollBar->Options |= cellui::ofPostProcess;
  w->Insert(VScrollBar);
  // Shares the bottom frame line with the row indicator, which stands at columns 4 to 13.
  HScrollBar = new cellui::tScrollBar(tRect{{17, int16_t(H - 1)}, {int16_t(W - 3), H}});
  HScrollBar->GrowMode = cellui::gfGrowLoY | cellui::gfGrowHiX | cellui::gfGrowHiY;
  HScrollBar->Options |= cellui::ofPostProcess;
  w->Insert(HScrollBar);
  Browser = new tColumnsBrowser(tRect{{1, 2}, {int16_t(W - 1), int16_t(H - 1)}}, HScrollBar, VScrollBar);
  Browser->GrowMode = cellui::gfGrowHiX | cellui::gfGrowHiY;
  // The browser reaches its columns and indicator through this pointer, for printing, for the move
  // flag and after Refresh.
  Browser->FBrwPtr = this;
  Browser->PrintTitle = std::string(title);
  Browser->CursorRect.A.X = 0;
  Browser->CursorRect.B.X = 16;
  Browser->SetLimit(255, 1);
  w->Insert(Browser);
  // Two handlers serve the same event, and tColumns adds its own further down; these two pass the
  // event on, so the others get to see it.
  core::InstallEventHandler(Browser, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tFieldsBrowser::hnd_HandleBrwEvent>(this));
  core::InstallEventHandler(Browser, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tFieldsBrowser::hnd_BrwVScrollChange>(this));
  Indicator = new browsers::tBrNumInd(tRect{{4, int16_t(H - 1)}, {14, H}}, 0, VScrollBar);
  Indicator->GrowMode = cellui::gfGrowLoY | cellui::gfGrowHiY;
  w->Insert(Indicator);
  Indicator->SetValue(0, 1);
  auto* header = new browsers::tBrHeader(tRect{{1, 1}, {int16_t(W - 1), 2}}, HScrollBar);
  header->GrowMode = cellui::gfGrowHiX;
  w->Insert(header);
  // Needs the header and the browser made above, and replaces the highlight set earlier by the
  // full row.
  Columns = new tColumns(Browser, header);
  Browser->Select();
  return w.release();
}

void tFieldsBrowser::RefreshIndicator(int32_t current, int32_t count) {
  if (Indicator == nullptr) return;
  // A count of -1 stands for no known count and reaches the indicator as -1, -1. Otherwise both
  // numbers drop by one: row 5 of 120 is passed as 119 and 4.
  if (count == -1) current = -1;
  int digits = 1;
  for (int32_t n = std::max(count, 0); n >= 10; n /= 10) ++digits;
  // Room for two numbers and four more cells: 1234 rows have 4 digits and ask for 12 columns. The
  // indicator grows but is not made narrower again.
  const int want = 2 * digits + 4;
  if (Indicator->Width < want) Indicator->GrowTo(int16_t(want), Indicator->Height);
  // The indicator counts from 0.
  Indicator->SetValue(count - (count == -1 ? 0 : 1), current - (count == -1 ? 0 : 1));
}

void tFieldsBrowser::RefreshBrowser(int32_t rows) {
  // Kept even when no window has been built yet; the rest needs the browser and its columns.
  RowCount = rows;
  if (Browser == nullptr || Columns == nullptr) return;
  Browser->Lock();
  // Differs from tColumns::Refresh in that the row count is new as well, so both limits are set
  // together.
  Browser->SetLimit(Columns->ColumnsWidth(), rows);
  Columns->LayoutChanged = true;
  Browser->RedrawAll = 1;
  Browser->Unlock();
  Browser->DrawView();
  RefreshIndicator(Browser->CurrentLine(), rows);
  Columns->ShowCursor();
}

void tFieldsBrowser::hnd_HandleBrwEvent(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  if (e == nullptr || e->What != cellui::evCommand || (e->Command != cellui::cmOK && e->Command != cellui::cmCancel)) {
    core::PassEvent(call);
    return;
  }
  // Saved first, since passing the event on may change it.
  const uint16_t command = e->Command;
  core::PassEvent(call);
  cellui::tView* top = Browser;
  while (top->Owner != nullptr && dynamic_cast<cellui::tWindow*>(top) == nullptr) top = top->Owner;
  // The window found above the browser is closed when it runs modally; in any other window the
  // command has just been passed on.
  if (top->GetState(cellui::sfModal)) {
    top->EndModal(command);
    e->What = cellui::evNothing;
  }
}

void tFieldsBrowser::hnd_BrwVScrollChange(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  // Tested before the event is passed on, but the indicator is updated afterwards, when the
  // browser has had its turn to move to the new line.
  const bool change = e != nullptr && e->What == cellui::evBroadcast && e->Command == 53;
  core::PassEvent(call);
  if (change && Browser != nullptr) RefreshIndicator(Browser->CurrentLine(), Browser->Limit.Y);
}

}  // namespace reportwriter
