// The diagram editor: the position browser, its cell dialogs and its indicator.
#include "forms/diagram_editor.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "forms/ext_expr_calc.h"
#include "requests/field_pickers.h"
#include "requests/requests.h"

namespace forms {

using cellui::tRect;

VT_DEFINE_CLASS(tPosInd, tElfFieldInd, 0)
VT_DEFINE_CLASS(tPosBrws, tElFormBr, 0)
VT_DEFINE_CLASS(tTabFieldSense, dialogs::TListSense, 0)

namespace {

constexpr uint16_t kMbYesNo = 0x0304;
constexpr uint16_t kMbErrorOk = 0x0402;
constexpr int kCmYes = 12;
// A dialog's result is compared with kCmAccept alone, so a refusal or any other way of closing
// leaves the caller's data untouched.
constexpr uint16_t kCmAccept = 10, kCmRefuse = 11, kCmHelpButton = 9;
constexpr char kHLine = char(0xC4);

// Changes just the bytes a to z; digits and Cyrillic text pass through. The length stays the same,
// so a position found in the upper-case formula also fits the text as typed: "b2+c10" becomes
// "B2+C10".
std::string UpperLatin(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Without a desktop, climbs the Owner chain from the given view to the outermost group. The result
// is null when there is no view or it has no owner, and the dialog runners then report a refusal.
cellui::tGroup* DialogOwner(cellui::tView* from) {
  if (cellui::Desktop() != nullptr) return cellui::Desktop();
  cellui::tGroup* top = from != nullptr ? from->Owner : nullptr;
  while (top != nullptr && top->Owner != nullptr) top = top->Owner;
  return top;
}

// Set just before a dialog is called through CellDialogs() and reset to null afterwards.
// DialogOwner uses it when there is no desktop to run the dialog on.
cellui::tView* g_dialog_from = nullptr;  // the browser whose dialog runs

// Shows and enables the views when `on`, else hides and disables them.
void ShowViews(std::initializer_list<cellui::tView*> views, bool on) {
  for (cellui::tView* v : views) {
    if (v == nullptr) continue;
    if (on) v->Show();
    else v->Hide();
    v->SetState(cellui::sfDisabled, !on);
  }
}

// Takes two corners, not a corner and a size; the second lies just outside the area, so R(3, 5,
// 59, 6) is one row of 56 cells. The values are narrowed to 16 bits.
tRect R(int ax, int ay, int bx, int by) { return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}}; }

// A labelled input line at row y; its label in `label_view` when asked.
cellui::tInputLine* AddInput(cellui::tDialog& d, int y, const char* label, int x, int width, int max_length,
                             const std::string& text, cellui::tView** label_view = nullptr) {
  // The line sits one row below its label: y = 4, x = 3 and width = 56 give a label on row 4
  // starting at column 2 and an input on row 5 over columns 3 to 58. The input is made first
  // because the label needs a pointer to it.
  auto* input = new cellui::tInputLine(R(x, y + 1, x + width, y + 2), max_length);
  input->fSetData(text);
  d.Insert(input);
  if (*label != '\0') {
    auto* l = new cellui::tLabel(R(x - 1, y, x + 56, y + 1), label, input);
    d.Insert(l);
    if (label_view != nullptr) *label_view = l;
  }
  return input;
}

void AddButtons(cellui::tDialog& d, int y) {
  d.Insert(new cellui::tButton(R(3, y, 17, y + 2), "~П~ринять", kCmAccept, cellui::bfDefault));
  d.Insert(new cellui::tButton(R(20, y, 32, y + 2), "~О~тказ", kCmRefuse, cellui::bfNormal));
  d.Insert(new cellui::tButton(R(35, y, 47, y + 2), "Помощь", kCmHelpButton, cellui::bfNormal));
}

// A lookup's text line and its button, both into the dialog.
void InsertSense(cellui::tDialog& d, dialogs::TAbstractSense* sense) {
  // The lookup must not be null here; KindList can return null, so callers test its result before
  // coming here.
  d.Insert(sense->SenseInput);
  d.Insert(sense);
}

// The kinds' drop-down (string-table texts) with the data's kind chosen; null when the texts
// cannot load.
dialogs::TListSense* KindList(int y, int count, int chosen) {
  return dialogs::DropDownStr(R(3, y, 28, y + 1), kKindTexts, count, chosen);
}

// The fallback covers a list that could not be built or has no items, so the data keeps its
// present kind instead of taking a meaningless index.
int ChosenKind(dialogs::TListSense* kinds, int fallback) {
  cellui::tListViewer* list = kinds != nullptr ? kinds->Viewer() : nullptr;
  return list != nullptr && list->Range > 0 ? list->FocusedItem : fallback;
}

// The line of a focused tree item: for a field its table's name and the field's.
std::string ChoiceText(const requests::tFieldItem* item) {
  // An item with no Table of its own is a field, and OwnTable() names the table it belongs to. A
  // table item gives "table", a field item "table.field", and a null item an empty line.
  if (item == nullptr) return {};
  dblayer::TSubSchema* table = item->OwnTable();
  std::string text = table != nullptr ? std::string(dblayer::GetName(table)) : std::string();
  if (item->Table == nullptr && table != nullptr) text += "." + dblayer::FieldName(table, item->Field);
  return text;
}

// A new tree in the choice's window for a count (tables) or another kind (tables and fields),
// focused on the data's table and field, the table's fields shown.
void FillTree(tTabFieldSense* choice, const tCellData& data) {
  cellui::tListWindow* w = choice->Window;
  // The old tree is taken out of the window before it is destroyed, so the window never holds a
  // freed view; Viewer is pointed at the new tree further down.
  if (cellui::tListViewer* old = w->Viewer) {
    w->Delete(old);
    cellui::DestroyView(old);
  }
  tRect inner;
  w->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  // Kind 0 is the count. It gets a tree of tables alone, while the other kinds get tables that
  // open into fields, so kind_index must already hold the new kind when this runs.
  const bool count = data.kind_index == 0;
  auto* tree = new requests::tFieldViewer(inner, nullptr, choice->Bar, nullptr, -1, count ? 0 : 1,
                                          count ? kTreeTables : kTreeFields, requests::tFieldFilters{},
                                          dblayer::GetMainDataBase());
  w->tInsert(tree);
  w->Viewer = tree;
  tree->Select();
  choice->ForCount = count;
  int line = -1;
  for (int i = 0; i < tree->Count(); ++i)
    if (tree->Item(i)->Table == data.table && tree->Item(i)->Level == 0) line = i;
  // The table's fields are shown from the start: the window takes its height when it opens.
  if (line >= 0 && !count) {
    // Expanding puts the fields below the table's line, which is why the search starts at line +
    // 1. If field_number is -1 no field matches and the focus stays on the table itself.
    tree->ExpandLevel(line);
    for (int i = line + 1; i < tree->Count(); ++i)
      if (tree->Item(i)->Parent == tree->Item(line) && tree->Item(i)->Field == data.field_number) line = i;
  }
  if (line >= 0) tree->FocusItem(int16_t(line));
  // Brings the text line into step with the item just focused; otherwise it would still show the
  // choice made in the previous tree.
  choice->GetSense(nullptr);
}

}  // namespace

// ---- Table and field choice ----------------------------------------------------------------

tTabFieldSense::tTabFieldSense(const tRect& bounds, dialogs::TSenseInput* field, cellui::tListWindow* window)
    : dialogs::TListSense(bounds, 0, field, window) {}

// Gives null when the window has no viewer or the viewer is not a field tree; callers test for
// this before asking for items.
requests::tFieldViewer* tTabFieldSense::Tree() const { return dynamic_cast<requests::tFieldViewer*>(Viewer()); }

// Copies the focused item's name into the text line. A missing line or tree counts as success,
// with nothing drawn.
bool tTabFieldSense::DoGetSense(const void*) {
  requests::tFieldViewer* tree = Tree();
  if (SenseInput == nullptr || tree == nullptr) return true;
  SenseInput->fSetData(ChoiceText(tree->Item(tree->FocusedItem)));
  SenseInput->DrawView();
  return true;
}

// Splits the bounds into a text line and a three-cell button on the first row, with the drop-down
// window below. Bounds (3, 8, 60, 19) give a line over columns 3 to 55, a button over 56 to 58,
// and a window from column 4, row 9 down to the lower corner.
tTabFieldSense* MakeTabList(const tRect& bounds, tCellData& data) {
  auto* field = new dialogs::TSenseInput(R(bounds.A.X, bounds.A.Y, bounds.B.X - 4, bounds.A.Y + 1), 255);
  auto* window = new cellui::tListWindow(R(bounds.A.X + 1, bounds.A.Y + 1, bounds.B.X, bounds.B.Y));
  window->HelpCtx = kTreeHelpCtx;
  auto* choice = new tTabFieldSense(R(bounds.B.X - 4, bounds.A.Y, bounds.B.X - 1, bounds.A.Y + 1), field, window);
  // The bar has to exist before FillTree, which hands choice->Bar to the tree it creates.
  choice->Bar = window->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  FillTree(choice, data);
  return choice;
}

// Afterwards the request is either null or belongs to data.table. One left over from another table
// is freed and replaced by a new one from MakeNilReq; with no table chosen there is no request at
// all.
void CheckReq(tCellData& data) {
  if (data.request != nullptr) {
    data.request->SetGParam({&tElForm::ParamFI, data.diagram});
    data.request->ValidateRequest();
  }
  if (data.request == nullptr || data.request->GetTable() != data.table)
    data.SetRequest(data.table != nullptr ? MakeNilReq(data.table, data.diagram) : nullptr);
}

// Takes the tree's focused item into the data. A table item gives field_number -1 and an empty
// field name; a missing item leaves the table and field as they were. The request is checked last
// because CheckReq compares it with the table set here.
void TableReset(tTabFieldSense* choice, tCellData& data) {
  requests::tFieldViewer* tree = choice != nullptr ? choice->Tree() : nullptr;
  const requests::tFieldItem* item = tree != nullptr ? tree->Item(tree->FocusedItem) : nullptr;
  if (item != nullptr) {
    data.table = item->OwnTable();
    data.field_number = item->Table == nullptr ? item->Field : int16_t(-1);
    data.field = data.field_number > 0 ? dblayer::FieldName(data.table, data.field_number) : std::string();
  }
  CheckReq(data);
}

void ViewerReset(tCellData& data, tTabFieldSense* choice) {
  if (choice != nullptr) FillTree(choice, data);
}

// ---- Cell dialogs ----------------------------------------------------------------------------

tCellDialog::tCellDialog(const tRect& bounds, const std::string& title, tCellData& data)
    : dialogs::tDialogCont(bounds, title), data_(&data) {}

// The chooser is built before its label because the label links to the chooser's text line.
void tCellDialog::AddTable(int y, const char* label) {
  Table = MakeTabList(R(3, y + 1, 60, y + 12), *data_);
  InsertSense(*this, Table);
  TableLabel = new cellui::tLabel(R(2, y, 58, y + 1), label, Table->SenseInput);
  Insert(TableLabel);
}

// Applies the kind picked in the list. Going from kind 1 to 0 rebuilds the tree with tables alone,
// and TableReset then clears the field; going from 1 to 2 keeps the tree and the choice. The
// comparison must come before kind_index is overwritten, and the rebuild after it.
void tCellDialog::KindChanged() {
  const int kind = ChosenKind(Kinds, data_->kind_index);
  // A count chooses tables only; the tree is built again when it starts or stops being one.
  const bool rebuild = (kind == 0) != (data_->kind_index == 0);
  data_->kind_index = static_cast<uint8_t>(kind);
  if (rebuild) {
    ViewerReset(*data_, Table);
    TableReset(Table, *data_);
  }
  UpdateVis();
}

// The base class handles the event first, then the broadcast's Info is compared with the addresses
// of the two lookups to tell which one was used. Ctrl+Enter opens the request editor just while
// the table's text line has the focus.
void tCellDialog::HandleEvent(cellui::TEvent& e) {
  dialogs::tDialogCont::HandleEvent(e);
  if (e.What == cellui::evBroadcast && e.Command == dialogs::cmSenseChosen) {
    if (Kinds != nullptr && e.Info == reinterpret_cast<uintptr_t>(Kinds)) KindChanged();
    else if (Table != nullptr && e.Info == reinterpret_cast<uintptr_t>(Table)) TableReset(Table, *data_);
  } else if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbCtrlEnter && Table != nullptr &&
             Table->SenseInput->GetState(cellui::sfFocused)) {
    ClearEvent(e);
    EditRequest();
  }
}

// CheckReq comes first so that the editor opens on a request for the table now chosen; with no
// table there is nothing to edit.
void tCellDialog::EditRequest() {
  CheckReq(*data_);
  if (data_->request == nullptr) return;
  requests::tRequest* edited = data_->request;
  if (!requests::ExecReqInspector(requests::kRiSameTable | requests::kRiGlobalParams | requests::kRiCopy, "", edited))
    return;
  // Accepted: the editor freed the old request and handed back the edited one.
  data_->request = dynamic_cast<requests::tRootReq*>(edited);
  if (data_->request == nullptr && edited != nullptr) requests::FreeReqHandle(edited);
}

// Nothing here depends on the kind; tPosDialog overrides this to swap the formula and the table
// controls.
void tCellDialog::UpdateVis() {}

// Builds both the formula line and the table controls, whatever the kind, and leaves it to
// UpdateVis to show the set that fits. The user can therefore switch kinds without the dialog
// being rebuilt.
tPosDialog::tPosDialog(const std::string& title, tCellData& data) : tCellDialog(R(4, 2, 66, 20), title, data) {
  HelpCtx = 1017;
  Kinds = KindList(2, 6, data.kind_index);
  if (Kinds != nullptr) {
    InsertSense(*this, Kinds);
    Insert(new cellui::tLabel(R(2, 1, 30, 2), "~Ф~ункционал ", Kinds->SenseInput));
  }
  Formula = AddInput(*this, 4, "Фор~м~ула", 3, 56, 255, data.text, &FormulaLabel);
  AddTable(7, "Об~р~абатываемое поле (таблица)");
  Uses = new cellui::tCheckBoxes(R(3, 11, 59, 13), cellui::NewSItems({"~с~ерий ", "~к~олонок", "об~щ~ие ", "~в~нешние"}, 3, nullptr));
  // The four boxes stand for the low four bits of the flags; GetData applies the same mask when it
  // reads them back.
  Uses->SetValue(static_cast<uint16_t>(data.flags & 0x000F));
  Insert(Uses);
  UsesLabel = new cellui::tLabel(R(2, 10, 40, 11), "Исполь~з~овать ограничения ", Uses);
  Insert(UsesLabel);
  AddButtons(*this, 14);
  UpdateVis();
}

void tPosDialog::UpdateVis() {
  const bool formula = data_->kind_index == 5;
  ShowViews({Formula, FormulaLabel}, formula);
  ShowViews({Table->SenseInput, Table, TableLabel, Uses, UsesLabel}, !formula);
  // The focus may be on a view that was just hidden, so it is moved on and then given to the list
  // of kinds, which stays visible for every kind.
  SelectNext(false);
  if (Kinds != nullptr) Kinds->SenseInput->Select();
  DrawView();
}

// Reads the controls into the record passed in. For kind 5, the formula, TableReset is skipped, so
// the table, field and request stay as they were and return if the user later picks another kind.
void tPosDialog::GetData(void* rec) {
  auto* data = static_cast<tCellData*>(rec);
  data->kind_index = static_cast<uint8_t>(std::min(ChosenKind(Kinds, data->kind_index), 5));
  data->text = Formula->Data;
  data->flags = static_cast<uint16_t>(Uses->Value & 0x000F);
  if (data->kind_index != 5) TableReset(Table, *data);
}

// Serves both series headings and position labels. Hidden, Comparison and Decimals are created for
// a series only, so code that touches them must test Series first, as GetData does.
tSeriaDialog::tSeriaDialog(const std::string& title, tCellData& data, bool series)
    : tCellDialog(R(4, 2, 66, series ? 22 : 15), title, data), Series(series) {
  HelpCtx = static_cast<uint16_t>(series ? 1015 : 1016);
  // The kind stays as it is: the list is only kept, never shown.
  Kinds = KindList(1, 5, std::min<int>(data.kind_index, 4));
  if (Kinds != nullptr) {
    InsertSense(*this, Kinds);
    ShowViews({Kinds->SenseInput, Kinds}, false);
  }
  Name = AddInput(*this, 1, series ? "~И~мя серии" : "~И~мя метки", 3, 56, 255, data.text);
  AddTable(4, series ? "~Д~ополнительные ограничения для серии по таблице"
                     : "~Д~ополнительные ограничения для колонки по таблице");
  // Rows for a series: the check box on 7, the comparison label and line on 8 and 9, the decimals
  // on 10 and 11, the buttons from 14. A label has none of these and its buttons start on row 8,
  // hence the shorter dialog.
  int y = 7;
  if (series) {
    Hidden = new cellui::tCheckBoxes(R(3, y, 59, y + 1), cellui::NewSItems({"~Н~евизуализируемая серия(только для расчетов)"}, 0, nullptr));
    Hidden->SetValue(static_cast<uint16_t>(data.flags & kSeriesHidden));
    Insert(Hidden);
    Comparison = AddInput(*this, y + 1, "~С~равнимость с другими сериями(номер сравнения)", 3, 3, 1, std::to_string(data.comparison));
    Decimals = AddInput(*this, y + 3, "~Ч~исло десятичных знаков при визуализации серии", 3, 3, 1, std::to_string(data.decimals));
    y += 6;
  }
  AddButtons(*this, y + 1);
  Name->Select();
}

// Kinds is not read, so the cell keeps its kind. Flags are written for a series alone, and bits
// other than kSeriesHidden are dropped.
void tSeriaDialog::GetData(void* rec) {
  auto* data = static_cast<tCellData*>(rec);
  data->text = Name->Data;
  if (Series) {
    data->flags = static_cast<uint16_t>(Hidden->Value & kSeriesHidden);
    // Empty or non-numeric text reads as 0. Both numbers must stay within 0 to 9 because EditRec
    // packs them into one byte as two decimal digits.
    data->comparison = static_cast<uint8_t>(std::clamp(std::atoi(Comparison->Data.c_str()), 0, 9));
    data->decimals = static_cast<uint8_t>(std::clamp(std::atoi(Decimals->Data.c_str()), 0, 9));
  }
  TableReset(Table, *data);
}

// The lines limit the typing to two characters but do not check the range; RunSetupDialog clamps
// the values after the dialog is accepted.
tSetupDialog::tSetupDialog(int series, int positions) : dialogs::tDialogCont(R(8, 5, 64, 15), "Настройка диаграммы") {
  HelpCtx = 1018;
  const std::string limit = std::to_string(kDiagramMaxSeries);
  Series = AddInput(*this, 1, ("Максимальное число ~с~ерий в диаграмме (1-" + limit + ")").c_str(), 3, 4, 2, std::to_string(series));
  Positions = AddInput(*this, 3, ("Максимальное количество по~з~иций в серии (1-" + limit + ")").c_str(), 3, 4, 2,
                       std::to_string(positions));
  AddButtons(*this, 7);
  SelectNext(false);
}

namespace {

// The cell's dialog run modally on the desktop.
bool RunCellDialog(const std::string& title, tCellData& data, int kind, int error_at) {
  cellui::tGroup* owner = DialogOwner(g_dialog_from);
  if (owner == nullptr) return false;
  // The dialog edits a working copy: a refusal leaves the caller's data as it was.
  tCellData work;
  // The members are copied one by one here and again after acceptance, so a new member of
  // tCellData that the dialogs edit has to be added in both places. The diagram is passed in but
  // not copied back.
  work.text = data.text;
  work.kind_index = data.kind_index;
  work.comparison = data.comparison;
  work.decimals = data.decimals;
  work.field = data.field;
  work.field_number = data.field_number;
  work.table = data.table;
  work.diagram = data.diagram;
  work.flags = data.flags;
  // The copy needs its own request: work frees what it holds when it goes out of scope, and the
  // dialog may replace it while running.
  work.SetRequest(data.request != nullptr ? requests::CopyReq(data.request) : nullptr);
  tCellDialog* d = kind == 0 ? static_cast<tCellDialog*>(new tPosDialog(title, work))
                             : static_cast<tCellDialog*>(new tSeriaDialog(title, work, kind == 1));
  // error_at is 0 on the first showing, and the formula is then left alone. Otherwise the formula
  // takes the focus from the list of kinds, and the cursor is capped at the text's length so that
  // it cannot land past the end.
  if (auto* pos = dynamic_cast<tPosDialog*>(d); pos != nullptr && error_at > 0 && work.kind_index == 5) {
    pos->Formula->Select();
    pos->Formula->SelectAll(true);
    pos->Formula->CursorPos = static_cast<uint16_t>(std::min<int>(error_at, int(pos->Formula->Data.size())));
  }
  const uint16_t answer = owner->ExecView(d);
  if (answer == kCmAccept) {
    // GetData reads the dialog's controls, so it has to run before DestroyView.
    d->GetData(&work);
    data.text = work.text;
    data.kind_index = work.kind_index;
    data.comparison = work.comparison;
    data.decimals = work.decimals;
    data.field = work.field;
    data.field_number = work.field_number;
    data.table = work.table;
    data.flags = work.flags;
    // Hands the request over to the caller's data and leaves null in work, whose destructor would
    // otherwise free it.
    data.SetRequest(std::exchange(work.request, nullptr));
  }
  cellui::DestroyView(d);
  return answer == kCmAccept;
}

// "Настройка диаграммы": the numbers of series and positions, each 1 to 50.
bool RunSetupDialog(int& series, int& positions) {
  cellui::tGroup* owner = DialogOwner(g_dialog_from);
  if (owner == nullptr) return false;
  auto* d = new tSetupDialog(series, positions);
  const uint16_t answer = owner->ExecView(d);
  if (answer == kCmAccept) {
    // Text that is empty or not a number reads as 0 and becomes 1, and a number above the maximum
    // becomes the maximum. After a refusal both references keep their old values.
    series = std::clamp(std::atoi(d->Series->Data.c_str()), 1, kDiagramMaxSeries);
    positions = std::clamp(std::atoi(d->Positions->Data.c_str()), 1, kDiagramMaxPositions);
  }
  cellui::DestroyView(d);
  return answer == kCmAccept;
}

}  // namespace

tCellData::~tCellData() { SetRequest(nullptr); }

// Takes ownership of r and frees the request held before. Passing the one already held must do
// nothing, or it would be freed while still in use. The member is replaced before the old request
// is freed, and exceptions stop here because the destructor also calls this.
void tCellData::SetRequest(requests::tRootReq* r) {
  if (r == request) return;
  requests::tRequest* old = std::exchange(request, r);
  if (old != nullptr) {
    try {
      requests::FreeReqHandle(old);
    } catch (...) {
    }
  }
}

// The browser reaches its dialogs through this table of functions, and the reference lets callers
// replace an entry. A null entry is treated like a refused dialog.
tCellDialogs& CellDialogs() {
  static tCellDialogs dialogs{&RunCellDialog, &RunSetupDialog};
  return dialogs;
}

void tPosInd::Draw() {
  const uint8_t attr = uint8_t(GetColor(GetState(cellui::sfActive) ? 2 : 1));
  // At least one cell is allocated, so the buffer is not empty even when the width is 0.
  std::vector<uint16_t> cells(size_t(std::max<int>(Width, 1)));
  // The cast to uint8_t keeps a character code above 127 from being sign-extended into the
  // attribute in the high byte.
  for (uint16_t& c : cells) c = uint16_t((attr << 8) | uint8_t(kHLine));
  if (Marked && Width > 0) cells[0] = uint16_t((attr << 8) | 15);
  const std::string text = " " + ColumnLetters(ColumnIndex) + std::to_string(Row) + " ";
  // The text starts in cell 2 and is cut at the right edge: with a width of 5, a four-character
  // text loses its last character.
  for (size_t i = 0; i < text.size() && 2 + int(i) < Width; ++i) cells[2 + i] = uint16_t((attr << 8) | uint8_t(text[i]));
  WriteLine(0, 0, Width, Height, cells.data());
}

// The table and field passed here are the starting values for cells that EditRec creates without a
// heading to copy from.
tPosBrws::tPosBrws(const cellui::tRect& bounds, std::string file_name, std::unique_ptr<tDiagram> diagram,
                   dblayer::TSubSchema* table, std::string field, tPosInd* indicator, cellui::tScrollBar* h_bar,
                   cellui::tScrollBar* v_bar)
    : tElFormBr(bounds, std::move(file_name), std::move(diagram), indicator, h_bar, v_bar),
      DefaultTable(table),
      DefaultField(std::move(field)) {}

void tPosBrws::Draw() {
  // The grid is at least as wide as its columns in the default width.
  if (form_ && Limit.X < form_->columns * form_->default_width) Limit.X = form_->columns * form_->default_width;
  tElFormBr::Draw();
}

// Both counts include the heading row and column, so 5 series of 8 positions arrive as 6 rows and
// 9 columns. A size that would cut off an occupied row or column is refused before anything
// changes. Note that SetLimit takes the columns first.
bool tPosBrws::Setup(uint16_t rows, uint16_t columns) {
  tDiagram* d = Diagram();
  if (rows < d->max_row || columns < d->max_column) {
    core::MessageBox(
        "Нельзя изменить настройку с данными значениями ( уже заданы поля со значениями, превышающими новые )!",
        kMbErrorOk);
    return false;
  }
  d->Setup(rows, columns);
  SetLimit(columns, rows);
  Changed();
  return true;
}

// Deletes, adds or edits the current cell; adding on an occupied cell edits it. The work is done
// on a cell object and a tCellData copy, and the diagram changes only at PutFld, so a refused
// dialog leaves no trace. The corner at row 1, column 1 holds no cell.
void tPosBrws::EditRec(uint16_t operation, uint16_t) {
  tDiagram* d = Diagram();
  if (d == nullptr) return;
  const uint16_t r = CurrentRow(), c = CurrentColumn;
  if (r == 1 && c == 1) return;
  if (operation == browsers::eoDelete) {
    if (d->PresFld(r, c) && d->DeleteFld(r, c)) Changed();
    return;
  }
  if (operation != browsers::eoAdd && operation != browsers::eoChange) return;
  const bool value = r > 1 && c > 1;
  std::unique_ptr<tAElField> cell = d->PresFld(r, c) ? d->GetFld(r, c) : nullptr;
  if (!cell && value) {
    // The series heading in column 1 is preferred, then the position's label in row 1: for row 3,
    // column 4 that is (3, 1), or (1, 4) when the first is absent.
    const uint16_t hr = d->PresFld(r, 1) ? r : 1, hc = d->PresFld(r, 1) ? 1 : c;
    if (d->PresFld(hr, hc)) {
      // A copy of the series' heading, or else of the position's, on its table.
      cell = d->GetFld(hr, hc);
      if (cell) {
        cell->text.clear();
        // The table must be read before SetRequest replaces the heading's request. The new value
        // takes over the heading's table but not its conditions, and the heading's flags are
        // overwritten because they mean something else there.
        dblayer::TSubSchema* table = cell->Request() != nullptr ? cell->Request()->GetTable() : nullptr;
        cell->SetRequest(MakeNilReq(table, d));
        cell->flags = kUseSeries | kUseColumn | kUseCommon | kUseOutside;
      }
    }
    // Reached when neither heading exists or its cell could not be read; the browser's default
    // table and field are used instead.
    if (!cell) {
      cell = std::make_unique<tAElField>(r, d->default_width, fkCount, c);
      cell->field = DefaultField;
      cell->flags = kUseSeries | kUseColumn | kUseCommon | kUseOutside;
      cell->SetRequest(MakeNilReq(DefaultTable, d));
    }
  } else if (!cell) {
    cell = std::make_unique<tAElField>(r, d->default_width, fkCount, c);
    cell->field = DefaultField;
    cell->SetRequest(MakeNilReq(DefaultTable, d));
  }
  tCellData data;
  data.diagram = d;
  // A cell stores its kind from 1 and the dialogs count from 0, so a stored 6 is kind 5 here, the
  // formula. A stored 0 is treated as the first kind, and the 1 is added back on writing.
  data.kind_index = static_cast<uint8_t>(cell->kind >= 1 ? cell->kind - 1 : 0);
  data.field = cell->field;
  data.table = cell->Request() != nullptr ? cell->Request()->GetTable() : nullptr;
  data.field_number = data.table != nullptr && !data.field.empty() ? static_cast<int16_t>(dblayer::FieldNum(data.table, data.field)) : -1;
  // Data and cell each free their own request, so the request is copied here and again when the
  // result is written back.
  data.SetRequest(cell->Request() != nullptr ? requests::CopyReq(cell->Request()) : nullptr);
  data.flags = cell->flags;
  if (value) {
    data.text = UpperLatin(cell->text);
  } else {
    data.text = cell->text;
    // One byte holds both numbers of a heading: 32 means comparison 3 and 2 decimals, and it is
    // put together again as 3 * 10 + 2.
    data.comparison = static_cast<uint8_t>(cell->decimals / 10 % 10);
    data.decimals = static_cast<uint8_t>(cell->decimals % 10);
  }
  const std::string own = FieldNameFromIndex(c, r);
  const std::string title = value ? "Позиция " + own : c == 1 ? "Серия " + std::to_string(r - 1) : "Метка " + std::to_string(c - 1);
  int error_at = 0;
  g_dialog_from = this;
  for (;;) {
    // Kind 0 asks for the position dialog, 1 for a series and 2 for a label. Since data outlives
    // the loop, a rejected formula comes back into the dialog as the user left it.
    if (CellDialogs().Cell == nullptr || !CellDialogs().Cell(title, data, value ? 0 : c == 1 ? 1 : 2, error_at)) {
      g_dialog_from = nullptr;
      return;
    }
    if (!value || data.kind_index != 5) break;
    const std::string formula = UpperLatin(data.text);
    std::unique_ptr<dblayer::tMemRecord> record = d->MakeRecord();
    record->AllocateRecord();
    uint16_t code = 0, position = 0;
    // An empty formula skips the check and is stored as "0" further down.
    if (!formula.empty() && !CheckFormula(formula, record.get(), code, position)) {
      core::MessageBox(CalcErrMessage(code) + "!", kMbErrorOk);
      // The reported position is moved back by two, so 7 becomes 5. Positions 1 and 2 give 0,
      // which leaves the formula unselected.
      error_at = position > 2 ? position - 2 : 0;
      continue;
    }
    const size_t at = formula.find(own);
    if (at != std::string::npos) {
      core::MessageBox("Нельзя делать ссылку на это же поле!", kMbErrorOk);
      error_at = static_cast<int>(at + 1);
      continue;
    }
    break;
  }
  g_dialog_from = nullptr;
  if (value) {
    // The text of a value is kept for a formula alone; switching to another kind clears it.
    cell->text = data.kind_index == 5 ? UpperLatin(data.text) : std::string();
    if (data.kind_index == 5 && cell->text.empty()) cell->text = "0";
    cell->decimals = 0;
  } else {
    // A heading with no name is stored as "...", so its text is never empty.
    cell->text = data.text.empty() ? "..." : data.text;
    cell->decimals = static_cast<uint8_t>(data.comparison * 10 + data.decimals);
  }
  cell->kind = static_cast<uint8_t>(data.kind_index + 1);
  cell->field = data.field;
  cell->SetRequest(data.request != nullptr ? requests::CopyReq(data.request) : nullptr);
  cell->flags = data.flags;
  cell->width = d->default_width;
  d->PutFld(r, c, *cell);
  Changed();
}

// Swaps the current cell with its neighbour, or moves it when the neighbour is empty. Column 1
// takes no part: its cells do not move, and a cell in column 2 cannot move left into it. False
// means that nothing was changed.
bool tPosBrws::CngCol(int direction) {
  tDiagram* d = Diagram();
  const uint16_t r = CurrentRow(), c = CurrentColumn;
  if ((direction < 0 && c <= 2) || (direction > 0 && c == 1)) return false;
  const int target = int(c) + direction;
  if (target < 1 || target > d->columns || !d->PresFld(r, c)) return false;
  const auto to = static_cast<uint16_t>(target);
  // Asks only when LinkFld finds a field that refers to the cell. The moved cell and the one it
  // displaces are both asked about before either is written.
  auto ask = [&](uint16_t row, uint16_t column) {
    std::string referring;
    if (!d->LinkFld(row, column, referring)) return true;
    return core::MessageBox("Переместить поле " + Quoted(FieldNameFromIndex(column, row)) + " ( поле " + Quoted(referring) +
                                " имеет на него ссылку )?",
                            kMbYesNo) == kCmYes;
  };
  if (!ask(r, c)) return false;
  if (d->PresFld(r, to) && !ask(r, to)) return false;
  // Both cells are read before the first write, because PutFld at the old place would overwrite
  // the cell being moved.
  std::unique_ptr<tAElField> cell = d->GetFld(r, c);
  if (!cell) return false;
  std::unique_ptr<tAElField> other = d->PresFld(r, to) ? d->GetFld(r, to) : nullptr;
  if (other) d->PutFld(r, c, *other);
  else d->tElForm::DeleteFld(r, c);
  d->PutFld(r, to, *cell);
  ScrollToF(direction, 0);
  Changed();
  return true;
}

// Clears the marked block, or the current row when there is no block. Column 1 is included, so the
// series headings go as well. Without a block, row 1 with the labels is refused; row 4 is
// announced as series 3.
void tPosBrws::ClearRows() {
  tDiagram* d = Diagram();
  uint16_t first = CurrentRow(), last = CurrentRow();
  std::string question;
  if (BlockShown) {
    first = static_cast<uint16_t>(std::max(BlockStartLine, 1));
    last = static_cast<uint16_t>(std::max(BlockEndLine, 1));
    question = "Очистить все поля выделенного блока?";
  } else {
    if (first == 1) return;
    question = "Очистить все поля " + std::to_string(first - 1) + "-й серии?";
  }
  if (core::MessageBox(question, kMbYesNo) != kCmYes) return;
  core::SetStatusText("Очистка полей");
  for (uint16_t r = first; r <= last; ++r) {
    for (uint16_t c = 1; c <= d->columns; ++c) {
      if (d->PresFld(r, c)) d->tElForm::DeleteFld(r, c);
    }
  }
  core::HideStatusText();
  d->SetModified();
  Changed();
}

// Remembers coordinates only: nothing is removed or copied. The pair holds column and row for a
// single cell, but first and last row for a block. PutField reads the cells when pasting, so it
// sees later edits to them.
void tPosBrws::CutField() {
  pocket_block_ = BlockShown != 0;
  pocket_full_ = true;
  if (!pocket_block_) {
    pocket_first_ = CurrentColumn;
    pocket_second_ = CurrentRow();
  } else {
    pocket_first_ = BlockStartLine;
    pocket_second_ = BlockEndLine;
  }
}

void tPosBrws::PutField() {
  if (!pocket_full_) return;
  tDiagram* d = Diagram();
  const uint16_t row = CurrentRow(), column = CurrentColumn;
  core::SetStatusText("Вставка полей");
  // The destructor clears the status text on whichever return is taken.
  struct Hide {
    ~Hide() { core::HideStatusText(); }
  } hide;
  if (pocket_block_) {
    // The whole block is read before anything is written, so overlapping rows are not lost: when
    // rows 2 to 4 are pasted at row 3, row 3 is read before row 2 lands on it.
    std::vector<std::unique_ptr<tAElField>> cells;
    for (int32_t r = pocket_first_; r <= pocket_second_; ++r) {
      const int32_t target = row + (r - pocket_first_);
      // Stops at the first row beyond the diagram, but the rows gathered so far are still pasted.
      if (target > d->rows) {
        core::MessageBox("Попытка поместить поле в " + std::to_string(target - 1) + "-ю серию " + "при наличии " +
                             std::to_string(d->rows - 1) + "-й(-х,-и) серии(-й)!",
                         kMbErrorOk);
        break;
      }
      for (uint16_t c = 1; c <= d->columns; ++c) {
        // Empty source cells are skipped, so the cells they would land on keep their contents. The
        // cells stay in their own columns whatever the cursor's column.
        if (!d->PresFld(static_cast<uint16_t>(r), c)) continue;
        std::unique_ptr<tAElField> cell = d->GetFld(static_cast<uint16_t>(r), c);
        if (cell) {
          cell->row = static_cast<uint16_t>(target);
          cells.push_back(std::move(cell));
        }
      }
    }
    for (auto& cell : cells) d->PutFld(cell->row, cell->column, *cell);
    Changed();
    return;
  }
  const auto from_column = static_cast<uint16_t>(pocket_first_), from_row = static_cast<uint16_t>(pocket_second_);
  auto place = [](uint16_t r, uint16_t c) { return r == 1 ? 2 : c == 1 ? 1 : 0; };  // label, series, value
  if (!d->PresFld(from_row, from_column)) return;
  // A label goes only to a label, a series heading to a heading, a value to a value. The corner
  // needs its own test because place() classes it as a label.
  if (place(from_row, from_column) != place(row, column) || (row == 1 && column == 1)) {
    core::MessageBox("Несовместимость типов полей!", kMbErrorOk);
    return;
  }
  std::unique_ptr<tAElField> cell = d->GetFld(from_row, from_column);
  if (!cell) return;
  d->PutFld(row, column, *cell);
  Changed();
}

// Handles the diagram's own keys and commands first and passes the event to the base class last.
// ClearEvent keeps the later blocks and the base from acting on it again; keys that are merely
// changed, such as Shift with an arrow, go on to the base.
void tPosBrws::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown && form_) {
    const bool shift = (e.ShiftState & cellui::kbShift) != 0;
    const uint16_t row = CurrentRow();
    switch (e.KeyCode) {
      case cellui::kbShiftDel:
        ClearRows();
        ClearEvent(e);
        break;
      case cellui::kbCtrlLeft:
      case cellui::kbCtrlRight:
        // The key is consumed whether or not the cell could be moved.
        CngCol(e.KeyCode == cellui::kbCtrlLeft ? -1 : 1);
        ClearEvent(e);
        break;
      case cellui::kbLeft:
      case cellui::kbRight:
        // Widths are not changed by hand in a diagram: Shift acts as the plain key.
        if (shift) e.ShiftState = static_cast<uint16_t>(e.ShiftState & ~cellui::kbShift);
        // A further step left would reach the corner, so the cursor stays and the view scrolls to
        // show the heading column. Up from row 2 in column 1 is treated the same way below.
        if (e.KeyCode == cellui::kbLeft && row == 1 && CurrentColumn == 2) {
          Delta.X = 0;
          Changed();
          ClearEvent(e);
        }
        break;
      case cellui::kbUp:
      case cellui::kbDown:
        // Blocks are whole series rows, marked in column 1.
        if (shift && CurrentColumn != 1) e.ShiftState = static_cast<uint16_t>(e.ShiftState & ~cellui::kbShift);
        if (e.KeyCode == cellui::kbUp && row == 2 && CurrentColumn == 1) {
          TopLine = 1;
          Changed();
          ClearEvent(e);
        }
        break;
      case cellui::kbHome:
        if (row == 1) {
          Delta.X = 0;
          // The step is relative: from column 7 it is -5, which lands on column 2, the first label
          // after the corner.
          ScrollToF(2 - CurrentColumn, 0);
          Changed();
          ClearEvent(e);
        }
        break;
      case cellui::kbPgUp:
        // In column 1 a full page up could end on the corner, so the cursor stops at row 2 while
        // the view still starts at row 1.
        if (CurrentColumn == 1 && row - 1 <= Height) {
          GoToLine(2);
          TopLine = 1;
          Changed();
          ClearEvent(e);
        }
        break;
      case cellui::kbCtrlPgUp:
        GoToLine(CurrentColumn == 1 ? 2 : 1);
        TopLine = 1;
        Changed();
        ClearEvent(e);
        break;
      default: break;
    }
  }
  if (e.What == cellui::evMouseDown && e.Double && form_) {
    // The dialog counts series and positions without the heading row and column, so 11 rows are
    // shown as 10 series. Setup gets the 1 added back and is called only if a number changed.
    int series = Diagram()->rows - 1, positions = Diagram()->columns - 1;
    const int old_series = series, old_positions = positions;
    g_dialog_from = this;
    const bool accepted = CellDialogs().Setup != nullptr && CellDialogs().Setup(series, positions);
    g_dialog_from = nullptr;
    if (accepted && (series != old_series || positions != old_positions))
      Setup(static_cast<uint16_t>(series + 1), static_cast<uint16_t>(positions + 1));
    ClearEvent(e);
  }
  if (e.What == cellui::evCommand && form_) {
    if (e.Command == cmElfCut) {
      CutField();
      ClearEvent(e);
    } else if (e.Command == cmElfPaste) {
      PutField();
      ClearEvent(e);
    } else if (e.Command == cmElfSave) {
      Diagram()->Save();
      Changed();
      ClearEvent(e);
    }
  }
  if (e.What == cellui::evKeyDown && form_ && (e.KeyCode == cellui::kbCtrlIns || e.KeyCode == cellui::kbShiftIns)) {
    if (e.KeyCode == cellui::kbCtrlIns) CutField();
    else PutField();
    ClearEvent(e);
  }
  if (e.What == cellui::evKeyDown && form_ && e.KeyCode == cellui::kbF2) {
    Diagram()->Save();
    Changed();
    ClearEvent(e);
  }
  tElFormBr::HandleEvent(e);
}

// Each NewItem takes its successor, so the nesting gives the order in the menu. The last item
// continues with tBrowser's step, called by name, so tElFormBr's own step is not used.
cellui::TMenuItem* tPosBrws::BuildMenuStep(cellui::TMenuItem* next) {
  using cellui::NewItem;
  return NewItem(
      "~Н~овое поле...", "INS", cellui::kbIns, browsers::cmBrwAdd, 615,
      NewItem("~И~зменить поле...", "CTRL+ENTER", cellui::kbCtrlEnter, browsers::cmBrwChange, 616,
              NewItem("~О~чистить поле", "CTRL+DEL", cellui::kbCtrlDel, browsers::cmBrwDelete, 617,
                      NewItem("~П~оместить поле в карман", "CTRL+INS", cellui::kbCtrlIns, cmElfCut, 618,
                              NewItem("~В~ставить поле из кармана", "SHIFT+INS", cellui::kbShiftIns, cmElfPaste, 619,
                                      NewItem("Па~р~аметры формы", "", 0, cmElfParams, 620,
                                              browsers::tBrowser::BuildMenuStep(next)))))));
}

}  // namespace forms
