// The table browser's columns and its column cursor.
#include "browsers/zn_browser.h"

#include <algorithm>
#include <cstring>

#include "browsers/br_views.h"
#include "browsers/link_manager.h"
#include "core/case_tables.h"
#include "core/clock.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "dialogs/dialogs.h"

namespace browsers {

// Shows a table as lines of text columns, with a column cursor, editing in a cell, marks and an
// optional window of limited records. Columns holds field numbers in display order; after a change
// to them or their widths, SetLimit_FromData recounts the view and ScrollToF finds the cursor and
// the visible part. FormBufStr builds a line's text from GetColStr pieces. Lines count from the
// start of the limit window and RecordOfLine turns them into table rows, while physical numbers
// find a record again after rows shift. Actions leave bits in ChangeFlags, which BgRefresh passes
// to linked windows on idle events.
VT_DEFINE_CLASS(tZnBrowser, tBrowser, 0)

namespace {
// Field types shown as numbers with the column's decimals.
bool IsNumericType(uint8_t type) { return type >= 9 && type <= 18; }
// ScrollToF modes.
constexpr uint16_t kScrollColumns = 4, kScrollColumnCursor = 16;
constexpr uint16_t kKeyCtrlF9 = 0x6600;
}  // namespace

// Seconds between two looks at the table for changes: BrwTouch multiplies it by 1000 to compare
// with the tick count. The reference lets a caller change it for all browsers at once.
uint8_t& BrowserRefreshPeriod() {
  static uint8_t period = 5;
  return period;
}

tZnBrowser::tZnBrowser() : Links(new tLinkManager(this)) { EventMask |= cellui::evIdle; }

tZnBrowser::tZnBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                       cellui::tScrollBar* v_bar, dblayer::tTable* table)
    : tBrowser(bounds, h_bar, v_bar), Links(new tLinkManager(this)) {
  EventMask |= cellui::evIdle;
  SetData(table);
}

void tZnBrowser::Done() {
  destroying_ = true;
  // The browser followed hears that its follower's window goes (while the browser still
  // stands in it); the own field's flags come back.
  if (Provider.Browser != nullptr) {
    dblayer::tIARecord* rec = Table != nullptr ? Table->Rec() : nullptr;
    // The field number is checked against the record, since the table may be gone or hold fewer
    // fields by now.
    if (rec != nullptr && Provider.OwnField >= 1 && Provider.OwnField <= rec->FieldNum())
      rec->SetSpecific(Provider.OwnField, ProviderOwnSpecific);
    core::tMessage m;
    m.MessageId = kMsgLinkedClosed;
    m.Info = this;
    m.Extra = Owner;
    Provider.Browser->Dispatch(m);
    // Emptied after the message, so a repeated Done neither tells the followed browser again nor
    // restores the flags twice.
    Provider = tProviderLink();
  }
  ChangeFlags = chAll;
  core::DisposeObject(Links);
  // Cleared because the destructor disposes Links as well.
  Links = nullptr;
  tBrowser::Done();
}

// The browser owns its table, mark table, cell editor and link records. A caller that wants to
// keep the table has to clear Table first, as the value list's browser does.
tZnBrowser::~tZnBrowser() {
  destroying_ = true;
  core::DisposeObject(Links);
  Links = nullptr;
  SetFulInfWin(nullptr);
  for (tLinkWinInfo* info : LinkedWindows) core::DisposeObject(info);
  LinkedWindows.clear();
  core::DisposeObject(CellEdit);
  core::DisposeObject(MarkTable);
  core::DisposeObject(Table);
}

tCellInputFactory& CellInputFactory() {
  static tCellInputFactory factory = dialogs::CreateIntInptLine;
  return factory;
}

VT_DEFINE_CLASS(tPickButton, cellui::tView, 0)

tPickButton::tPickButton(const cellui::tRect& bounds, cellui::tView* input, uint16_t command)
    : cellui::tView(bounds), Input(input), Command(command) {}

void tPickButton::Draw() {
  // An arrow down between blanks, in the colour of a scroll bar's arrows.
  const uint16_t attr = uint16_t(GetColor(1) << 8);
  // Each cell holds the colour in its high byte and the character in its low byte.
  uint16_t cells[kPickButtonWidth];
  for (int i = 0; i < kPickButtonWidth; ++i) cells[i] = uint16_t(attr | ' ');
  cells[kPickButtonWidth / 2] = uint16_t(attr | 0x19);
  WriteLine(0, 0, std::min<int>(Width, kPickButtonWidth), 1, cells);
}

void tPickButton::HandleEvent(cellui::TEvent& e) {
  tView::HandleEvent(e);
  if (e.What != cellui::evMouseDown || Input == nullptr) return;
  cellui::TEvent command;
  command.What = cellui::evCommand;
  command.Command = Command;
  // The command goes straight to the input, not through the owner, and names it in Info. The input
  // is then redrawn, since the command may have changed its value.
  command.Info = reinterpret_cast<uintptr_t>(Input);
  Input->HandleEvent(command);
  Input->DrawView();
  ClearEvent(e);
}

namespace {
cellui::tView* CalculatorPick(const cellui::tRect& bounds, dblayer::tIARecord* record, int field,
                              cellui::tView* input) {
  // A reference field's lookup first, when the data-entry layer gives one.
  if (cellui::tView* lookup = dialogs::CreateIntInpt_Ref(bounds, record, field, input))
    return lookup;
  // Only a counting input gets the calculator button. For other inputs the null result leaves the
  // cell without a button.
  if (dynamic_cast<dialogs::TInputCountType*>(input) == nullptr) return nullptr;
  return new tPickButton(bounds, input, dialogs::cmCalcService);
}
}  // namespace

tCellPickFactory& CellPickFactory() {
  static tCellPickFactory factory = CalculatorPick;
  return factory;
}

bool tZnBrowser::EditableColumn(int column) const {
  const uint16_t field = GetColNum(column);
  if (field == 0 || Table == nullptr || Table->Rec() == nullptr ||
      field > Table->Rec()->FieldNum())
    return false;
  // The low seven bits hold the type, so the top bit is masked off before comparing.
  return (Table->Rec()->FieldType(field) & 0x7F) != kNotInRowType;
}

// Looks round the columns in a ring, starting beside `from`. With 4 columns, going on from 4 gives
// (4-1+1)%4+1 = 1, and going back from 1 gives -1, raised by 4 to 3, so column 4. When no other
// column can be edited, `from` comes back.
int tZnBrowser::NextEditableColumn(int from, int direction) const {
  const int count = ColCount();
  for (int k = 1; k <= count; ++k) {
    const int c = ((from - 1 + k * direction) % count + count) % count + 1;
    if (EditableColumn(c)) return c;
  }
  return from;
}

// Turns the cursor's columns into the host's coordinates, keeping only the visible part. For a
// cursor at 20 to 32, Delta.X 5, one mark cell and Width 25, the cell runs from 16 to 28, cut to
// 25.
cellui::tRect tZnBrowser::CellBounds(cellui::tView* host) {
  const int mark = MarkWidth();
  const int from = std::clamp<int>(CursorRect.A.X - Delta.X + mark, 0, Width);
  const int to = std::clamp<int>(CursorRect.B.X - Delta.X + mark, from, Width);
  cellui::tPoint a, b;
  MakeGlobal(cellui::tPoint{int16_t(from), CursorRect.A.Y}, a);
  MakeGlobal(cellui::tPoint{int16_t(to), int16_t(CursorRect.A.Y + 1)}, b);
  host->MakeLocal(a, a);
  host->MakeLocal(b, b);
  return cellui::tRect{a, b};
}

// Prefers the changer's work record, so that an edit goes through the changer when there is one
// and into the table's own record buffer otherwise.
dblayer::tIARecord* tZnBrowser::CellRecord() const {
  if (CellChanger != nullptr && CellChanger->WorkRecord() != nullptr) return CellChanger->WorkRecord();
  return Table != nullptr ? Table->Rec() : nullptr;
}

// Runs the edit of the cursor's cell modally and returns the command that ended it, or 0 when no
// edit could start. Moves between cells happen inside this one modal run, through CellEditEvent.
uint16_t tZnBrowser::EditCell() {
  if (ColCursor == 0 || !EditableColumn(ColCursor)) return 0;
  cellui::tView* host = cellui::Desktop();
  // Without a desktop the topmost owner runs the edit; it has to be a group, since only a group
  // can run a view modally.
  if (host == nullptr)
    for (host = this; host->Owner != nullptr;) host = host->Owner;
  auto* group = dynamic_cast<cellui::tGroup*>(host);
  if (group == nullptr) return 0;
  edit_host_ = group;
  // Without a changer the input works on the table's record buffer, which drawing other lines
  // overwrites, so the cursor's record is read into it first.
  if (CellChanger == nullptr) Table->ItemGet(RecordOfLine(CurrentLine()));
  const cellui::tRect cell = CellBounds(group);
  cellui::tView* input = CellInputFactory()(
      cellui::tRect{{0, 0}, {int16_t(cell.B.X - cell.A.X), 1}}, CellRecord(), GetColNum(ColCursor));
  if (input == nullptr) return 0;
  // The builder is kept for later edits, so its event handler is installed just once.
  if (CellEdit == nullptr) {
    CellEdit = new tLiningBuilder;
    core::InstallEventHandler(CellEdit, kEvLiningHandleEvent,
                              core::tEventHandler::Of<&tZnBrowser::CellEditEvent>(this));
  }
  // The line has to exist before the pick button is added, as AddPickButton gives up when there is
  // no Lining.
  tLining* line = CellEdit->BuildView(cell);
  CellEdit->SetInput(input);
  AddPickButton(input);
  // FormBufStr shows the unsaved values only while this is 0. An end other than OK sets it to 1,
  // so the redraw below shows the stored record again.
  CellEditCancelled = 0;
  const uint16_t result = group->ExecView(line);
  if (result != cellui::cmOK) CellEditCancelled = 1;
  edit_host_ = nullptr;
  RedrawAll = 1;
  DrawView();
  return result;
}

void tZnBrowser::AddPickButton(cellui::tView* input) {
  if (!CellPickFactory() || CellEdit == nullptr || CellEdit->Lining == nullptr) return;
  const cellui::tRect bounds{{0, 0}, {kPickButtonWidth, 1}};
  CellEdit->SetAux(CellPickFactory()(bounds, CellRecord(), GetColNum(ColCursor), input));
}

void tZnBrowser::MoveCellEdit(int direction) {
  // The target is chosen before anything is closed: if this is the only editable column, the
  // current input stays as it is.
  const int next = NextEditableColumn(ColCursor, direction);
  if (next == ColCursor || CellEdit == nullptr || CellEdit->Lining == nullptr) return;
  tLining* line = CellEdit->Lining;
  cellui::TEvent close;
  close.What = cellui::evBroadcast;
  close.Command = cmLiningAccept;
  // The current input is accepted before the cursor moves, because CellRecord and GetColNum serve
  // the new column from then on.
  line->HandleEvent(close);
  // Mode 16 moves the column cursor and recomputes CursorRect, from which ShowCellInput takes the
  // new cell's place.
  ScrollToF(next - ColCursor, 16);
  ShowCellInput();
}

void tZnBrowser::ShowCellInput() {
  if (CellEdit == nullptr || CellEdit->Lining == nullptr || edit_host_ == nullptr) return;
  const cellui::tRect cell = CellBounds(edit_host_);
  cellui::tView* input = CellInputFactory()(
      cellui::tRect{{0, 0}, {int16_t(cell.B.X - cell.A.X), 1}}, CellRecord(), GetColNum(ColCursor));
  if (input == nullptr) return;
  CellEdit->ChangeBounds(cell);
  CellEdit->SetInput(input);
  AddPickButton(input);
  input->Select();
}

// Sees the edit line's events before the line does. Tab, the vertical keys and a refused Enter are
// used up here by emptying the event and marking the call handled; the rest is passed on.
void tZnBrowser::CellEditEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  tLining* line = CellEdit != nullptr ? CellEdit->Lining : nullptr;
  if (e == nullptr || line == nullptr) {
    core::PassEvent(call);
    return;
  }
  if (e->What == cellui::evKeyDown &&
      (e->KeyCode == cellui::kbTab || e->KeyCode == cellui::kbShiftTab)) {
    MoveCellEdit(e->KeyCode == cellui::kbTab ? 1 : -1);
    e->What = cellui::evNothing;
    call.Handled = true;
    return;
  }
  // When CellEditMove returns false the key is not used up and goes on to the input.
  if (e->What == cellui::evKeyDown &&
      (e->KeyCode == cellui::kbUp || e->KeyCode == cellui::kbDown || e->KeyCode == cellui::kbPgUp ||
       e->KeyCode == cellui::kbPgDn || e->KeyCode == cellui::kbCtrlPgUp ||
       e->KeyCode == cellui::kbCtrlPgDn) &&
      CellEditMove(e->KeyCode)) {
    e->What = cellui::evNothing;
    call.Handled = true;
    return;
  }
  // Enter is refused while the input does not hold a valid value: the edit stays open.
  if (e->What == cellui::evCommand && e->Command == cellui::cmOK && line->Current != nullptr &&
      !line->Current->Valid(dialogs::cmValidAccept)) {
    e->What = cellui::evNothing;
    call.Handled = true;
    return;
  }
  core::PassEvent(call);
}

// Takes ownership of the table and disposes the former one, unless it is the same table given
// again. Either way the columns start anew, one for each field in record order.
void tZnBrowser::SetData(dblayer::tTable* table) {
  if (table != Table) core::DisposeObject(Table);
  Table = table;
  Columns.clear();
  if (Table != nullptr && Table->Rec() != nullptr)
    for (int n = 1; n <= Table->Rec()->FieldNum(); ++n)
      Columns.push_back({uint16_t(n), Table->Rec()->GetFieldDecimals(n)});
  SetLimit_FromData();
}

const tCmdCardRec* tZnBrowser::GetKeyMap() { return ProjectMap().TableBrowser; }

// Field numbers start at 1, so 0 stands for a column that does not exist; callers test for it.
uint16_t tZnBrowser::GetColNum(int column) const {
  return column >= 1 && column <= ColCount() ? Columns[size_t(column - 1)].Field : 0;
}

int tZnBrowser::GetColByFieldNum(uint16_t field) const {
  for (int c = 1; c <= ColCount(); ++c)
    if (Columns[size_t(c - 1)].Field == field) return c;
  return 0;
}

int tZnBrowser::GetColSize(int column) const {
  const uint16_t field = GetColNum(column);
  if (field == 0 || Table == nullptr || Table->Rec() == nullptr) return 0;
  dblayer::tIARecord* rec = Table->Rec();
  if (field > rec->FieldNum()) return 0;
  // A description without a display width shows the type's own, else the value's length.
  int width = rec->FullSize(field);
  if (width <= 0) width = dblayer::DefaultDisplayWidth(rec->FieldType(field));
  // The unsigned length is capped before the conversion, so a very long field cannot become a
  // negative width.
  if (width <= 0) width = int(std::min<uint32_t>(rec->FieldLen(field), kMaxLineWidth));
  return width;
}

// The width is stored in the table's record, not in Columns, so it belongs to the field. Widths of
// zero or less are ignored, which stops Shift+Left at one character.
void tZnBrowser::SetColSize(int column, int width) {
  const uint16_t field = GetColNum(column);
  if (field == 0 || width <= 0 || Table == nullptr) return;
  Table->Rec()->SetFullSize(field, uint8_t(std::min(width, kMaxLineWidth)));
  MakeReBuild(0);
}

void tZnBrowser::ExchangeCol(int a, int b) {
  if (a < 1 || b < 1 || a > ColCount() || b > ColCount() || a == b) return;
  std::swap(Columns[size_t(a - 1)], Columns[size_t(b - 1)]);
  // The cursor follows its column: with the cursor on 3, exchanging 3 and 2 leaves it on 2. At
  // either edge the neighbour is out of range and nothing happens.
  if (ColCursor == a)
    ColCursor = int16_t(b);
  else if (ColCursor == b)
    ColCursor = int16_t(a);
  MakeReBuild(1);
}

void tZnBrowser::DelCol(int column) {
  if (column < 1 || column > ColCount()) return;
  Columns.erase(Columns.begin() + (column - 1));
  // Deleting column 5 of 5 under the cursor moves the cursor to 4; deleting the only column sets
  // it to 0, which turns the column cursor off.
  ColCursor = int16_t(std::min<int>(ColCursor, ColCount()));
  MakeReBuild(2);
}

std::string tZnBrowser::GetColName(uint16_t field) const {
  auto it = ColumnTitles.find(field);
  if (it != ColumnTitles.end()) return it->second;
  if (Table == nullptr || Table->Rec() == nullptr || field < 1 ||
      field > Table->Rec()->FieldNum())
    return {};
  return Table->Rec()->FieldName(field);
}

void tZnBrowser::SetColName(uint16_t field, const std::string& title) {
  if (title.empty()) return;
  ColumnTitles[field] = title;
}

// Describes the columns as texts that CollectionToLine can read back. The parts are divided by
// zero characters: field name, name of the record it belongs to, that record's number and, only if
// it differs from the field name, the title.
std::vector<std::string> tZnBrowser::LineToCollection() {
  std::vector<std::string> texts;
  if (Table == nullptr || Table->Rec() == nullptr) return texts;
  dblayer::tIARecord* rec = Table->Rec();
  for (const tBrwColumn& c : Columns) {
    const std::string name = rec->FieldName(c.Field);
    std::string text = name;
    text += '\0';
    text += rec->GetOwnRecFromNum(c.Field)->DataFName();
    text += '\0';
    text += std::to_string(rec->GetFieldOwnRecNum(c.Field));
    auto title = ColumnTitles.find(c.Field);
    if (title != ColumnTitles.end() && title->second != name) {
      text += '\0';
      text += title->second;
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

void tZnBrowser::CollectionToLine(bool report_missing, const std::vector<std::string>& texts) {
  if (Table == nullptr || Table->Rec() == nullptr) return;
  dblayer::tIARecord* rec = Table->Rec();
  std::vector<tBrwColumn> columns;
  for (const std::string& text : texts) {
    std::vector<std::string> words;
    size_t start = 0;
    // The loop puts in at least one word, even for an empty text, so words[0] below exists.
    for (;;) {
      const size_t nul = text.find('\0', start);
      words.push_back(text.substr(start, nul == std::string::npos ? nul : nul - start));
      if (nul == std::string::npos) break;
      start = nul + 1;
    }
    int field = 0;
    for (int n = 1; n <= rec->FieldNum() && field == 0 && !words[0].empty(); ++n) {
      if (dblayer::NameCompare(rec->FieldName(n), words[0]) != 0) continue;
      // Joined records can hold fields of the same name; the record's name, when given, tells them
      // apart. The first match wins.
      if (words.size() > 1 &&
          dblayer::NameCompare(rec->GetOwnRecFromNum(n)->DataFName(), words[1]) != 0)
        continue;
      field = n;
    }
    if (field == 0) {
      // A field that is no longer in the record is left out, and the caller can learn of it
      // through ColumnsChanged.
      if (report_missing) ColumnsChanged = 1;
      continue;
    }
    columns.push_back({uint16_t(field), rec->GetFieldDecimals(field)});
    if (words.size() > 3 && !words[3].empty()) ColumnTitles[uint16_t(field)] = words[3];
  }
  Columns = std::move(columns);
  ColCursor = int16_t(std::min<int>(ColCursor, ColCount()));
  SetLimit_FromData();
}

void tZnBrowser::MakeReBuild(int) {
  SetLimit_FromData();
  // A step of 0 leaves the cursor on its column but recomputes its rectangle, which changed widths
  // or order have made stale.
  if (ColCursor > 0) ScrollToF(0, kScrollColumnCursor);
}

// One blank before the value and one after it, plus a cell for the separator: a width of 10 takes
// 12 cells, or 13 when separated. GetColStr has to produce the same count, or the cursor and
// scrolling drift from the text.
int tZnBrowser::ColumnCells(int column) const {
  return GetColSize(column) + ((DisplayFlags & dfSeparated) ? 3 : 2);
}

// Counts from the first column, without the mark cell. With unseparated widths 10 and 5, column 3
// starts at 12 + 7 = 19.
int tZnBrowser::ColumnStart(int column) const {
  int start = 0;
  for (int c = 1; c < column && c <= ColCount(); ++c) start += ColumnCells(c);
  return start;
}

// Has to run after any change of columns, widths, marks or row count. Columns that would pass the
// longest line are dropped from Columns itself, not just hidden.
void tZnBrowser::SetLimit_FromData() {
  const int extra = (DisplayFlags & dfSeparated) ? 3 : 2;
  int width = MarkWidth();
  for (int c = 1; c <= ColCount(); ++c) {
    const int cells = ColumnCells(c);
    if (width + cells <= kMaxLineWidth) {
      width += cells;
      continue;
    }
    if (c == 1) {
      // A first column wider than a line is narrowed to fit.
      const int fit = kMaxLineWidth - width - extra;
      if (fit > 0 && Table != nullptr) Table->Rec()->SetFullSize(GetColNum(1), uint8_t(fit));
      width += ColumnCells(1);
      Columns.resize(1);
    } else {
      // Shortening Columns changes ColCount, so the loop ends right after it.
      Columns.resize(size_t(c - 1));
    }
    break;
  }
  int32_t count = Table != nullptr ? Table->tItemNum() : 0;
  // LimitStart counts from 1: with 100 records, a start of 95 and at most 10 to show, 100-95+1 = 6
  // lines remain.
  if (LimitStart > 0) count = std::clamp(count - LimitStart + 1, 0, MaxRecsToShow);
  RedrawAll = 1;
  SetLimit(width, count);
  DrawView();
}

std::string tZnBrowser::GetColStr(int column) {
  const uint16_t field = GetColNum(column);
  const int width = GetColSize(column);
  std::string text;
  if (field != 0 && Table != nullptr && field <= Table->Rec()->FieldNum()) {
    dblayer::tIARecord* rec = Table->Rec();
    const uint8_t type = rec->FieldType(field) & 0x7F;
    text = IsNumericType(type)
               ? rec->NumFieldToStr(field, uint8_t(width), Columns[size_t(column - 1)].Decimals)
               : rec->FieldToStr(field);
  }
  // Cuts a longer value as well as padding a shorter one, which keeps the columns aligned.
  text.resize(size_t(std::max(width, 0)), ' ');
  text.insert(text.begin(), ' ');
  if (DisplayFlags & dfSeparated)
    text += std::string(" ") + kColumnSeparator;
  else
    text += ' ';
  return text;
}

// Builds the text of the columns from first to last, or leaves it empty for a line without a
// record. It reads the record into the table's buffer, so a caller that needs another record there
// must read it again afterwards.
void tZnBrowser::FormBufStr(int32_t line, int first, int last, std::string& text) {
  text.clear();
  if (Table == nullptr || line < 1 || line > Limit.Y) return;
  const int32_t row = RecordOfLine(line);
  if (row < 1 || row > Table->tItemNum()) return;
  Table->ItemGet(row);
  // The row being edited in its cell shows the edit in progress.
  if (CellChanger != nullptr && CellEdit != nullptr && CellEdit->Lining != nullptr && !CellEditCancelled &&
      CellChanger->WorkRecord() != nullptr && (CellChanger->State() & dblayer::kDcPhysical) &&
      CellChanger->Position() == row)
  {
    // The edited record's bytes are copied over the table's buffer, so GetColStr needs no special
    // case. This changes what is shown, not what is stored.
    std::vector<uint8_t> data(CellChanger->WorkRecord()->RecordLen());
    CellChanger->WorkRecord()->GetData(data.data());
    Table->Rec()->SetToData(data.data());
  }
  for (int c = std::max(first, 1); c <= std::min(last, ColCount()); ++c) text += GetColStr(c);
  if (int(text.size()) > kMaxLineWidth) text.resize(kMaxLineWidth);
}

void tZnBrowser::FormStr(int32_t line, std::string& text) {
  FormBufStr(line, FirstCol, LastCol, text);
  // The line starts at a column's beginning, so the part scrolled off the left is dropped here.
  // The offset is held within the text because substr throws when it starts past the end.
  const size_t from = std::min(text.size(), size_t(std::max<int>(FirstColOffset, 0)));
  text = text.substr(from, size_t(std::max<int>(Width, 0)));
}

void tZnBrowser::FormFullStr(int32_t line, std::string& text) {
  FormBufStr(line, 1, ColCount(), text);
}

void tZnBrowser::GetStr(int32_t line, std::string& text) {
  tBrowser::GetStr(line, text);
  if (!MarkWidth()) return;
  const char sign = LineMarked(line) ? kMarkSign : ' ';
  // The mark takes the first cell, so the text keeps at most Width-1 characters.
  text = sign + text.substr(0, size_t(std::max<int>(Width - 1, 0)));
}

// Takes ownership of the marks and disposes the former ones, unless the same table is given again
// after its contents changed.
void tZnBrowser::SetMarkTable(dblayer::tTable* marks) {
  if (marks != MarkTable) core::DisposeObject(MarkTable);
  MarkTable = marks;
  RedrawAll = 1;
  DrawView();
}

bool tZnBrowser::LineMarked(int32_t line) {
  // Marks are kept for plain tables (code tables among them) only.
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  auto* marks = dynamic_cast<dblayer::TAZnTable*>(MarkTable);
  if (z == nullptr || marks == nullptr || marks->tItemNum() <= 0) return false;
  const int32_t row = RecordOfLine(line);
  if (line < 1 || line > Limit.Y || row < 1 || row > z->tItemNum()) return false;
  // The two tables order their records differently, so the row is turned into a physical number
  // and looked up among the marks. This moves the table's current position.
  z->tGotoNum(row);
  const int32_t physical = z->ConvPosToFiz();
  return physical > 0 && marks->ConvFizToPoz(physical) > 0;
}

void tZnBrowser::RecordNumChange(int32_t new_line) {
  const int32_t old_line = CurrentLine();
  // Records the line being left, so callers must call this before they move. Staying on the same
  // line adds nothing.
  if (new_line == old_line || old_line < 1 || old_line > Limit.Y) return;
  cellui::HistoryAdd(kRecordHistory, std::to_string(old_line));
  // Deletes from the far end until the kept number remains.
  for (int n = cellui::HistoryCount(kRecordHistory); n > kRecordHistoryKept; --n)
    cellui::HistoryDelete(kRecordHistory, cellui::HistoryStr(kRecordHistory, n - 1));
}

void tZnBrowser::ScrollToStr(int32_t delta) {
  // Computed in 64 bits, so a large step meant to reach either end cannot overflow before it is
  // clamped.
  const int64_t target = std::clamp<int64_t>(int64_t(Delta.Y) + delta, 0,
                                             std::max<int32_t>(Limit.Y - 1, 0));
  RecordNumChange(int32_t(target) + 1);
  tBrowser::ScrollToStr(delta);
  if (delta != 0) ChangeFlags |= 1;
}

// Takes the cursor's line or the marked block out of the table's selection; the records themselves
// are not deleted. It is refused while a limit is set, because the loop below uses line numbers as
// table rows.
bool tZnBrowser::RemoveLines() {
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  if (z == nullptr || LimitStart > 0 || MaxRecsToShow > 0 || Limit.Y <= 0) return false;
  int32_t first = CurrentLine(), last = CurrentLine();
  if (BlockShown) {
    first = std::max(BlockStartLine, 1);
    last = std::min(BlockEndLine, Limit.Y);
  }
  if (first > last) return false;
  std::vector<uint32_t> numbers;
  numbers.reserve(size_t(last - first + 1));
  for (int32_t row = first; row <= last; ++row) {
    z->tGotoNum(row);
    const int32_t physical = z->ConvPosToFiz();
    if (physical > 0) numbers.push_back(uint32_t(physical));
  }
  // The record after the removed ones is remembered by its physical number, since its row will
  // shift. When rows 4 to 6 of 10 are removed, the follower is row 7 and is found again as row 4.
  const int32_t next = z->tItemNum() > last ? last + 1 : 0;
  z->tGotoNum(next > 0 ? next : 1);
  const int32_t follower = next > 0 ? z->ConvPosToFiz() : -1;
  dblayer::ResultPtr removed = dblayer::GetEmptyBCB(z->TableHandle());
  if (!numbers.empty()) {
    std::unique_ptr<engine::tZnVArray> array;
    // Elements of 4 bytes match the uint32_t numbers. Each step runs only if the one before
    // succeeded, and the first negative code is raised.
    int rc = engine::znCreateVArray(nullptr, array, 4, uint32_t(numbers.size()));
    if (rc >= 0) rc = engine::znWriteVArray(array.get(), numbers.data(), uint32_t(numbers.size()));
    if (rc >= 0) rc = engine::znVArrayToResults(array, removed.get());
    if (rc < 0) dblayer::RaiseSabError(rc, removed.get());
  }
  z->ChangeResetClearBCB(z->AddResult(removed.get(), engine::kLogicAndNot));
  BlockShown = 0;
  SetLimit_FromData();
  const int32_t row = follower > 0 ? z->ConvFizToPoz(follower) : -1;
  GoToLine(row > 0 ? row : first);
  ChangeFlags |= chData;
  RedrawAll = 1;
  DrawView();
  return true;
}

// Handles only sideways movement. One mode works out which columns are visible at Delta.X; the
// other moves the column cursor by delta and brings it into view.
void tZnBrowser::ScrollToF(int32_t delta, uint16_t mode) {
  const int count = ColCount();
  const int area = std::max(Width - MarkWidth(), 1);
  if (mode == kScrollColumns) {
    // Without a column cursor the highlight spans the whole line.
    if (ColCursor == 0) {
      CursorRect.A.X = 0;
      CursorRect.B.X = int16_t(std::max<int32_t>(Limit.X, Width));
    }
    FirstCol = int16_t(count);
    FirstColOffset = 0;
    LastCol = int16_t(count);
    for (int c = 1; c <= count; ++c) {
      const int start = ColumnStart(c);
      // The first column that ends beyond the left edge is the first one visible. With columns at
      // 0 and 12 of 12 cells each and Delta.X 15, that is column 2, with an offset of 3.
      if (start + ColumnCells(c) > Delta.X) {
        FirstCol = int16_t(c);
        FirstColOffset = int16_t(std::max(Delta.X - start, 0));
        break;
      }
    }
    for (int c = FirstCol; c <= count; ++c)
      if (ColumnStart(c) < Delta.X + area) LastCol = int16_t(c);
    RedrawAll = 1;
  } else if (mode == kScrollColumnCursor && ColCursor > 0 && count > 0) {
    ColCursor = int16_t(std::clamp(ColCursor + delta, 1, count));
    const int start = ColumnStart(ColCursor);
    // Covers the value and its two blanks but not the separator, unlike ColumnCells.
    const int cells = GetColSize(ColCursor) + 2;
    CursorRect.A.X = int16_t(start);
    CursorRect.B.X = int16_t(start + cells);
    int32_t left = Delta.X;
    // Scrolls no further than needed: a column at 40 of 12 cells, in an area of 30 scrolled to 0,
    // moves the left edge to 40+12-30 = 22.
    if (start < left)
      left = start;
    else if (start + cells > left + area)
      left = start + cells - area;
    left = std::clamp<int32_t>(left, 0, std::max(0, Limit.X - Width));
    if (left != Delta.X && HScrollBar != nullptr)
      HScrollBar->SetValue(left);
    else
      DrawView();
  }
}

void tZnBrowser::SetColCursor(int column) {
  // Zero turns the column cursor off; the other mode then widens the highlight to the whole line.
  ColCursor = int16_t(std::clamp(column, 0, ColCount()));
  if (ColCursor > 0)
    ScrollToF(0, kScrollColumnCursor);
  else
    ScrollToF(0, kScrollColumns);
  DrawView();
}

bool tZnBrowser::ColumnKey(cellui::TEvent& e) {
  // Without a column cursor these keys are left to the base browser. A true result means the key
  // was used, even when the column could not move further.
  if (ColCursor == 0) return false;
  const bool shift = (e.ShiftState & cellui::kbShift) != 0;
  switch (e.KeyCode) {
    case cellui::kbLeft:
      if (shift)
        SetColSize(ColCursor, GetColSize(ColCursor) - 1);
      else
        ScrollToF(-1, kScrollColumnCursor);
      return true;
    case cellui::kbRight:
      if (shift)
        SetColSize(ColCursor, GetColSize(ColCursor) + 1);
      else
        ScrollToF(1, kScrollColumnCursor);
      return true;
    case cellui::kbHome:
      if (shift)
        SetColSize(ColCursor, 1);
      else
        ScrollToF(1 - ColCursor, kScrollColumnCursor);
      return true;
    case cellui::kbEnd:
      if (shift)
        SetColSize(ColCursor, NaturalWidth(GetColNum(ColCursor)) - 2);
      else
        ScrollToF(ColCount() - ColCursor, kScrollColumnCursor);
      return true;
    case cellui::kbCtrlLeft:
      ExchangeCol(ColCursor, ColCursor - 1);
      return true;
    case cellui::kbCtrlRight:
      ExchangeCol(ColCursor, ColCursor + 1);
      return true;
    default:
      return false;
  }
}

void tZnBrowser::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evIdle) {
    BgRefresh();
    return;
  }
  // Shift+Ctrl+F9 asks for the administrator's restriction, column cursor or not.
  if (e.What == cellui::evKeyDown && e.KeyCode == kKeyCtrlF9 && (e.ShiftState & cellui::kbShift)) {
    cellui::TEvent command;
    command.What = cellui::evCommand;
    command.Command = cmBrwAdminRestrict;
    command.Info = reinterpret_cast<uintptr_t>(this);
    // Cleared before the command runs, so the key is not handled a second time whatever the
    // command does.
    ClearEvent(e);
    HandleEvent(command);
    return;
  }
  if (e.What == cellui::evKeyDown && ColumnKey(e)) {
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evCommand && e.Command == cmBrwRemoveLines) {
    RemoveLines();
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evCommand && e.Command == cmBrwFullBack) {
    FullBack();
    ClearEvent(e);
    return;
  }
  tBrowser::HandleEvent(e);
  // Enter and Esc end a modal window that is made to end by them (window flag 2).
  if (e.What == cellui::evCommand && (e.Command == cellui::cmOK || e.Command == cellui::cmCancel)) {
    // The event is looked at again after the base browser had it: a command used up there is no
    // longer evCommand and does not end the window.
    auto* w = dynamic_cast<cellui::tWindow*>(Owner);
    if (w != nullptr && (w->Flags & cellui::wfGrow) && w->GetState(cellui::sfModal)) {
      w->EndModal(e.Command);
      ClearEvent(e);
    }
  }
}

void tZnBrowser::DoSetState(uint16_t flag, bool enable) {
  // Done on state changes because the constructor runs before the browser has an owner.
  tBrowser::DoSetState(flag, enable);
  // Idle ticks reach only views whose owners take them too.
  for (cellui::tView* g = Owner; g != nullptr; g = g->Owner) g->EventMask |= cellui::evIdle;
}

void tZnBrowser::SetMaxRecsToShow(int32_t n) {
  // Read before the limit changes, while the lines still count from the old window.
  const int32_t row = RecordOfLine(CurrentLine());
  MaxRecsToShow = std::max(n, 0);
  PlaceLimitWindow(row, CursorRect.A.Y);
}

void tZnBrowser::PlaceLimitWindow(int32_t row, int32_t cursor_row) {
  LimitStart = 0;
  if (MaxRecsToShow > 0 && Table != nullptr) {
    // The window starts at the cursor's record less the cursor's row, keeps the cursor's row
    // inside its n rows, and neither passes the last record nor starts before the first.
    const int32_t count = Table->tItemNum();
    // With 100 records and a window of 10, row 50 on cursor row 3 gives a start of 47. Row 98
    // would give 95, which is pulled back to 91 so that the window stays full. With fewer records
    // than the window holds, the start ends up at 1.
    int32_t start = row - std::min(cursor_row, MaxRecsToShow - 1);
    start = std::min(start, count - MaxRecsToShow + 1);
    LimitStart = std::max(start, 1);
  }
  UpdateLimitedData();
  GoToLine(row - (LimitStart > 0 ? LimitStart - 1 : 0));
}

// Takes a row of the table, not a line of the browser; the two differ while a limit is set.
void tZnBrowser::GoToRecordRow(int32_t row) {
  if (MaxRecsToShow > 0)
    PlaceLimitWindow(row, CursorRect.A.Y);
  else
    GoToLine(row);
}

void tZnBrowser::UpdateLimitedData() {
  RedrawAll = 1;
  SetLimit_FromData();
}

// The number under which the cursor's record can be found again after rows shift, or -1 when there
// is no such record or the table is not a plain one. Moves the table's current position.
int32_t tZnBrowser::CurrentPhysical() {
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  const int32_t row = RecordOfLine(CurrentLine());
  if (z == nullptr || row < 1 || row > z->tItemNum() || CurrentLine() > Limit.Y) return -1;
  z->tGotoNum(row);
  return z->ConvPosToFiz();
}

// Looks for changes in the table once per period and returns true when it found some and redrew.
// The cursor stays on its record if that is still selected, else on its line.
bool tZnBrowser::BrwTouch() {
  const uint8_t period = BrowserRefreshPeriod();
  // Only plain tables (code tables among them) are looked at.
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  if (period == kRefreshNever || CheckTime == -1 || z == nullptr) return false;
  const int64_t now = core::GetTickCount();
  if (!checked_once_) {
    // The first call only starts the clock, so a newly opened browser waits a full period before
    // its first look.
    checked_once_ = true;
    CheckTime = now;
    return false;
  }
  // The difference is taken in 32 bits, so it stays right if a 32-bit tick count wraps. The
  // default period of 5 means 5000 ticks.
  if (uint32_t(now - CheckTime) < uint32_t(period) * 1000u) return false;
  try {
    // Has to be taken before Touch, after which the same row may hold another record.
    const int32_t physical = CurrentPhysical();
    const bool changed = z->Touch();
    // The clock is read again so that the time spent on the check does not count towards the next
    // period.
    CheckTime = core::GetTickCount();
    if (!changed) return false;
    const int32_t old_line = CurrentLine();
    RedrawAll = 1;
    SetLimit_FromData();
    const int32_t row = physical > 0 ? z->ConvFizToPoz(physical) : -1;
    if (row > 0) RecordNumChange(LimitStart > 0 ? row - LimitStart + 1 : row);
    if (LimitStart > 0)
      PlaceLimitWindow(row > 0 ? row : RecordOfLine(old_line), CursorRect.A.Y);
    else
      GoToLine(row > 0 ? row : old_line);
    ChangeFlags |= chData;
    DrawView();
    return true;
  } catch (const std::exception& x) {
    if (!core::RemovableException(x)) throw;
    core::ShowException(x, nullptr);
    // Restarting the period keeps a lasting error from being shown again on the very next idle
    // event.
    CheckTime = core::GetTickCount();
    return false;
  }
}

void tZnBrowser::UpdateLinks() {
  tEvent_UpdateLinks rec{ChangeFlags, CurrentPhysical()};
  // The cursor counts as moved when its physical record differs from the one last reported, so a
  // change of row number alone does not set the flag.
  if (rec.Record != LastLinkedRecord || ChangeFlags == chAll) rec.Flags |= chCursor;
  LastLinkedRecord = rec.Record;
  core::SendEventEx(this, kEvBrwUpdateLinks, &rec,
                    core::tEventHandler::Of<&tZnBrowser::DefaultUpdateLinks>(this));
}

// Does at most one kind of work per idle event, in order of urgency: links first, then the table's
// own selection, then outside changes, then telling linked windows, and sums last.
void tZnBrowser::BgRefresh() {
  if (BgLockCount > 0 || Table == nullptr) return;
  // Never re-entered: what runs here may wait, and a wait hands out idle events.
  EventMask &= uint16_t(~cellui::evIdle);
  // Restores the idle mask on each way out, the early returns and exceptions included; without it
  // the browser would stop refreshing.
  struct Restore {
    tZnBrowser* b;
    ~Restore() { b->EventMask |= cellui::evIdle; }
  } restore{this};
  if (LinkState & 1) {
    TouchLinks();
    return;
  }
  if ((LinkState & 2) || ProviderChanged) {
    // Cleared before the work, so a request that arrives while the link is being reflected is kept
    // for the next idle event.
    LinkState &= uint16_t(~2u);
    ProviderChanged = 0;
    Lock();
    struct Unlocking {
      tZnBrowser* b;
      ~Unlocking() { b->Unlock(); }
    } unlocking{this};
    ReflectLink();
    return;
  }
  if (Table->IsUpdate()) {
    // The table's own selection changed: one step of its own.
    RedrawAll = 1;
    ChangeFlags |= chData;
    if (Table->tItemNum() != Limit.Y) SetLimit_FromData();
    DrawView();
    return;
  }
  if (BrwTouch()) return;
  if (ChangeFlags != 0) {
    // The sums wait for a later idle event without new changes, so moving quickly through the
    // records does not recompute them at each step.
    PendingSums = (ChangeFlags & chData) ? 1 : 2;
    UpdateLinks();
    TellRecord(FullInfoWindow);
    // A window linked by kind k hears of changes of flags k and above.
    for (tLinkWinInfo* info : LinkedWindows)
      if (ChangeFlags >= info->Kind) TellRecord(info->Window);
    // Cleared last, since UpdateLinks and the loop above still read the flags.
    ChangeFlags = 0;
  } else if (PendingSums != 0) {
    PendingSums = 0;
    Chand_Summa();
  }
}

// Link messages are tried first, then the request for the table's name; the rest goes to the base
// class. An answered message is cleared so that it is not handled further.
void tZnBrowser::DispatchById(core::tMessage& message) {
  if (LinkMessage(message)) {
    ClearMessage(message);
    return;
  }
  if (message.MessageId == cmBrwGetImportName && Table != nullptr) {
    // The asker's buffer is a short string of 256 bytes (core::GetImportName).
    if (message.Extra != nullptr) {
      // The length has to fit the one byte in front of the text, hence the cut at 255. No
      // terminating zero is written.
      const std::string name = core::UpperCase(Table->DataFName()).substr(0, 255);
      auto* out = static_cast<uint8_t*>(message.Extra);
      out[0] = uint8_t(name.size());
      std::memcpy(out + 1, name.data(), name.size());
    }
    ClearMessage(message);
    return;
  }
  tBrowser::DispatchById(message);
}

}  // namespace browsers
