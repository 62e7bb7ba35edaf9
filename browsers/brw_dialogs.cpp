// The sort, column layout and merge dialogs of the record browser.
#include "browsers/brw_dialogs.h"

#include <algorithm>
#include <cstdlib>

#include "core/exceptions.h"
#include "dblayer/tab_select.h"

namespace browsers {

// Builds the sort, column layout and merge dialogs of the record browser, and runs each of them
// modally through a Run function that returns false when there is no application or browser. Sort
// and layout keep the user's choice as a mark in the info character of a tKeyListViewer row, and
// the order of the rows is the order of the result. Their Run functions copy that result out after
// a confirm and before the dialog is destroyed. The merge dialog works the other way: it writes to
// the caller's tMergeChoice each time its table list is rebuilt.
VT_DEFINE_CLASS(tSortDlg, dialogs::tDialogCont, 0)
VT_DEFINE_CLASS(tRebuildDialog, dialogs::tDialogCont, 0)
VT_DEFINE_CLASS(tMakeMrgDlg, dialogs::tDialogCont, 0)

namespace {

using cellui::tRect;

constexpr uint16_t kSortHelp = 935, kRebuildHelp = 930, kColumnHelp = 931, kMergeHelp = 937;
// Stands in the info character of a row whose field is a column of that list's set.
constexpr char kColumnMark = '*';
constexpr uint32_t kShowAsColumn = 0x04, kShowAsInfo = 0x08;
// Either bit in a table field's flag is enough for TablesFor to accept the field as a merge key.
constexpr uint32_t kKeyFlags = 0x8000 | 0x4000;

// Takes plain ints so that callers can compute coordinates such as y + 15 + n without a cast at
// each place; the narrowing to int16_t happens only here.
tRect R(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

cellui::tButton* Button(int ax, int ay, int bx, int by, const char* text, uint16_t command,
                        uint16_t flags) {
  return new cellui::tButton(R(ax, ay, bx, by), text, command, flags);
}

// Moves the element of a field to the position; nothing when the field is not listed.
void MoveElement(tKeyList& list, uint16_t field, size_t position) {
  auto it = std::find_if(list.begin(), list.end(), [&](const tKeyElem& e) { return e.Field == field; });
  if (it == list.end()) return;
  // The element is copied and erased before the insert, so the position counts in the list without
  // it, and a position past the end means the end. Moving C to 0 in A B C gives C A B. Calls with
  // positions 0, 1, 2 and so on build a wanted order at the top of the list.
  tKeyElem elem = *it;
  list.erase(it);
  list.insert(list.begin() + std::ptrdiff_t(std::min(position, list.size())), std::move(elem));
}

// The range includes both ends. The type must come without its top bit, which ColumnDialog masks
// off with 0x7F.
bool IsNumeric(uint8_t type) { return type >= 9 && type <= 18; }

}  // namespace

// ---- Sort -----------------------------------------------------------------------------------

tSortDlg::tSortDlg(dblayer::tTable* table, uint16_t window, bool new_window_allowed)
    : tDialogCont(R(0, 0, 73, 16), "Сортировка"), Table(table) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kSortHelp;
  tKeyList elements =
      GetKeyCollection(table != nullptr ? table->Rec() : nullptr, 0xFFFF, kPartOwn | kPartJoined, 2);
  // A sorted table's fields first, in their order, with their directions.
  std::vector<std::pair<uint16_t, char>> sorted;
  // For a table of another class, or one that is not sorted, `sorted` stays empty, the rows keep
  // the order of GetKeyCollection and no row is marked.
  if (auto* t = dynamic_cast<dblayer::TAZnTable*>(table); t != nullptr && t->Sorted())
    for (int i = 0; i < t->SortCount(); ++i) {
      // The absolute value is the field and the sign is the direction: 5 gives field 5 with
      // kSortUp, -5 gives field 5 with kSortDown.
      const int16_t entry = t->SortFields()[size_t(i)];
      sorted.push_back({uint16_t(std::abs(entry)), entry < 0 ? kSortDown : kSortUp});
    }
  // The positions must rise from 0, because each move puts its field right behind the ones already
  // placed.
  for (size_t i = 0; i < sorted.size(); ++i) MoveElement(elements, sorted[i].first, i);
  auto* bar = new cellui::tScrollBar(R(53, 3, 54, 12));
  Insert(bar);
  Keys = new tKeyListViewer(R(3, 3, 53, 12), nullptr, bar, &elements);
  Keys->SetInfoLen(1);
  for (size_t i = 0; i < Keys->Elements.size(); ++i) {
    // Rows are matched by field number and not by index, so the marks do not depend on where a
    // field ended up in the viewer.
    auto at = std::find_if(sorted.begin(), sorted.end(),
                           [&](const auto& s) { return s.first == Keys->Elements[i].Field; });
    if (at != sorted.end()) Keys->SetInfoStr(int(i), std::string(1, at->second));
  }
  SortCount = int16_t(sorted.size());
  Insert(Keys);
  Insert(new cellui::tLabel(R(10, 2, 36, 3), "~С~ортировать по полям ...", Keys));
  WindowChoice = new cellui::tRadioButtons(
      R(56, 3, 70, 5), cellui::NewSItem("Текущее", cellui::NewSItem("Новое", nullptr)));
  WindowChoice->SetValue(window);
  // The value is set before the buttons are disabled, so the window passed in remains the answer
  // that Window() gives.
  if (!new_window_allowed) WindowChoice->SetEnableMask(0);
  Insert(WindowChoice);
  Insert(new cellui::tLabel(R(56, 2, 71, 3), "Окно", WindowChoice));
  Insert(new cellui::tStaticText(R(57, 6, 69, 7), " (\t) ключи "));
  CountText = new cellui::tParamText(R(57, 9, 69, 11), "%3d полей \r сортировки ", 1);
  Insert(CountText);
  Insert(Button(10, 13, 25, 15, "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(Button(28, 13, 43, 15, "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(Button(46, 13, 61, 15, "Помощь", cellui::cmHelp, cellui::bfNormal));
  // Must come after SortCount and CountText are set, as it uses both.
  ShowCount();
  Keys->Select();
}

void tSortDlg::ShowCount() {
  count_param_[0] = int64_t(SortCount);
  CountText->SetData(count_param_);
  CountText->DrawView();
}

void tSortDlg::HandleEvent(cellui::TEvent& e) {
  // The base class goes first so that the list gets its key or click; the list's selection then
  // arrives here as a broadcast, with the sending view in Info.
  tDialogCont::HandleEvent(e);
  if (e.What != cellui::evBroadcast || e.Command != cellui::cmListItemSelected ||
      e.Info != reinterpret_cast<uintptr_t>(Keys))
    return;
  const int at = Keys->FocusedItem;
  if (at < 0 || size_t(at) >= Keys->Elements.size()) return;
  // Blank, up, down, blank again.
  const std::string mark = Keys->GetInfoStr(at);
  const char now = mark.empty() ? ' ' : mark[0];
  char next = ' ';
  // The count changes only where a row enters or leaves the sort: blank to up adds one, down to
  // blank takes one off, up to down leaves it. Three selections of a blank row take a count of 2
  // to 3, 3 and back to 2.
  if (now == kSortUp)
    next = kSortDown;
  else if (now == kSortDown)
    --SortCount;
  else {
    next = kSortUp;
    ++SortCount;
  }
  Keys->SetInfoStr(at, std::string(1, next));
  Keys->DrawView();
  ShowCount();
  ClearEvent(e);
}

// Reads the marks from top to bottom, so the priority of the sort fields is their row order and
// not the order in which the user marked them. With no marked row the result is empty, which
// RunSortDialog still reports as a confirmed choice.
std::vector<tSortField> tSortDlg::Fields() const {
  std::vector<tSortField> fields;
  for (size_t i = 0; i < Keys->Elements.size(); ++i) {
    const std::string mark = Keys->GetInfoStr(int(i));
    if (!mark.empty() && (mark[0] == kSortUp || mark[0] == kSortDown))
      fields.push_back({Keys->Elements[i].Field, mark[0]});
  }
  return fields;
}

uint16_t tSortDlg::Window() const { return WindowChoice->Value; }

// `window` goes in as the preset and comes out as the choice. A cancel leaves both `fields` and
// `window` as they were.
bool RunSortDialog(tDynamic_Browser* browser, std::vector<tSortField>& fields, uint16_t& window,
                   bool new_window_allowed) {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || browser == nullptr) return false;
  core::Owned<tSortDlg> d(new tSortDlg(browser->GetData(), window, new_window_allowed));
  if (app->ExecView(d.get()) == cellui::cmCancel) {
    // The release gives the dialog up to DestroyView, so the owner does not delete it a second
    // time.
    cellui::DestroyView(d.release());
    return false;
  }
  // Fields and Window read the dialog's child views, so both must be called before DestroyView.
  fields = d->Fields();
  window = d->Window();
  cellui::DestroyView(d.release());
  return true;
}

// ---- Column layout --------------------------------------------------------------------------

tRebuildDialog::tRebuildDialog(tZnBrowser* browser, const std::vector<tBrwColumn>& quick,
                               const std::vector<tBrwColumn>& full, uint16_t options,
                               const std::string& title)
    : tDialogCont(R(0, 0, 78, 19), "Изменение порядка визуализации"),
      QuickLine(quick),
      FullLine(full),
      LayoutOptions(options),
      Title(title),
      Browser(browser) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kRebuildHelp;
  dblayer::tIARecord* rec = browser != nullptr && browser->GetData() != nullptr
                                ? browser->GetData()->Rec()
                                : nullptr;
  // Both lists offer the same fields and differ only in order: the columns of `line` come to the
  // top in their own order, so columns 7 and 3 make a list that starts with 7, 3.
  auto build = [&](const std::vector<tBrwColumn>& line) {
    tKeyList list = GetKeyCollection(rec, kShowAsColumn | kShowAsInfo, kPartOwn | kPartJoined, 1);
    for (size_t i = 0; i < line.size(); ++i) MoveElement(list, line[i].Field, i);
    return list;
  };
  Insert(new cellui::tStaticText(R(18, 1, 59, 2), "┌───────────── Информация ─────────────┐"));
  // The scroll bar takes the one column right of the list: a list from 3 to 37 has its bar from 37
  // to 38. lx0 and lx1 bound the label above it.
  auto make = [&](int x0, int x1, const std::vector<tBrwColumn>& line, const char* label,
                  int lx0, int lx1) {
    auto* bar = new cellui::tScrollBar(R(x1, 3, x1 + 1, 12));
    Insert(bar);
    tKeyList list = build(line);
    auto* v = new tKeyListViewer(R(x0, 3, x1, 12), nullptr, bar, &list);
    v->SetInfoLen(1);
    for (size_t i = 0; i < v->Elements.size(); ++i)
      if (std::any_of(line.begin(), line.end(),
                      [&](const tBrwColumn& c) { return c.Field == v->Elements[i].Field; }))
        v->SetInfoStr(int(i), std::string(1, kColumnMark));
    Insert(v);
    Insert(new cellui::tLabel(R(lx0, 2, lx1, 3), label, v));
    return v;
  };
  Quick = make(3, 37, QuickLine, "оперативная", 12, 24);
  Full = make(40, 74, FullLine, "полная", 54, 61);
  OptionBoxes = new cellui::tCheckBoxes(
      R(3, 14, 38, 15), cellui::NewSItem(" разделители", cellui::NewSItem(" тень", nullptr)));
  // Only the two low option bits have a check box. WorkMitExit applies the same mask, so higher
  // bits are not in the confirmed options.
  OptionBoxes->SetValue(uint16_t(LayoutOptions & 3));
  Insert(OptionBoxes);
  Insert(new cellui::tLabel(R(3, 13, 38, 14), "Опции", OptionBoxes));
  TitleLine = new cellui::tInputLine(R(40, 14, 75, 15), 80);
  TitleLine->fSetData(title);
  Insert(TitleLine);
  Insert(new cellui::tLabel(R(40, 13, 75, 14), "Заголовок", TitleLine));
  Insert(Button(13, 16, 25, 18, "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(Button(26, 16, 38, 18, "~И~зменить", cmColumnDialog, cellui::bfNormal));
  Insert(Button(39, 16, 51, 18, "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(Button(52, 16, 64, 18, "Помощь", cellui::cmHelp, cellui::bfNormal));
  Quick->Select();
}

// Toggles the mark of the focused row. Marking also widens the field to the length of its title,
// at most 255: a width of 8 under a title of 12 becomes 12. A wider field is left alone, and
// taking the mark off does not restore the earlier width.
void tRebuildDialog::Choose(tKeyListViewer* list) {
  const int at = list->FocusedItem;
  if (at < 0 || size_t(at) >= list->Elements.size()) return;
  const std::string mark = list->GetInfoStr(at);
  if (!mark.empty() && mark[0] == kColumnMark) {
    list->SetInfoStr(at, " ");
  } else {
    dblayer::tIARecord* rec = Browser->GetData()->Rec();
    const uint16_t field = list->Elements[size_t(at)].Field;
    // A memo never goes into the quick set.
    if (list == Quick && (rec->FieldType(field) & 0x7F) == dblayer::ftMemo) return;
    list->SetInfoStr(at, std::string(1, kColumnMark));
    const int title = int(Browser->GetColName(field).size());
    if (rec->FullSize(field) < title) rec->SetFullSize(field, uint8_t(std::min(title, 255)));
  }
  list->DrawView();
}

void tRebuildDialog::HandleEvent(cellui::TEvent& e) {
  // Taken before the base handler, so the list in focus never sees this key as an ordinary space.
  const bool shift_space = e.What == cellui::evKeyDown && (e.KeyCode & 0xFF) == ' ' &&
                           (e.ShiftState & cellui::kbShift) && (Current == Quick || Current == Full);
  if (shift_space || (e.What == cellui::evCommand && e.Command == cmColumnDialog)) {
    // When neither list is current, the quick list is taken.
    ColumnDialog(Current == Full ? Full : Quick);
    ClearEvent(e);
    return;
  }
  tDialogCont::HandleEvent(e);
  // Info is compared with both lists before it is cast, so a selection broadcast from another view
  // is never treated as a key list.
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmListItemSelected &&
      (e.Info == reinterpret_cast<uintptr_t>(Quick) || e.Info == reinterpret_cast<uintptr_t>(Full))) {
    Choose(reinterpret_cast<tKeyListViewer*>(e.Info));
    ClearEvent(e);
  }
}

// Turns the marks into the members that RunRebuildDialog reads. An empty quick set gives a warning
// and returns false before any member is written, so the earlier layout stays whole. The full set
// may be empty.
bool tRebuildDialog::WorkMitExit() {
  auto line_of = [&](tKeyListViewer* list) {
    std::vector<tBrwColumn> line;
    dblayer::tIARecord* rec = Browser->GetData()->Rec();
    for (size_t i = 0; i < list->Elements.size(); ++i) {
      const std::string mark = list->GetInfoStr(int(i));
      // The decimals are read afresh from the record; the incoming columns only decided the order
      // and the first marks.
      if (!mark.empty() && mark[0] == kColumnMark)
        line.push_back({list->Elements[i].Field, rec->GetFieldDecimals(list->Elements[i].Field)});
    }
    return line;
  };
  std::vector<tBrwColumn> quick = line_of(Quick);
  if (quick.empty()) {
    cellui::MessageBoxSt(kMsgNoQuickField, cellui::mfWarning | cellui::mfOKButton);
    return false;
  }
  QuickLine = std::move(quick);
  FullLine = line_of(Full);
  LayoutOptions = uint16_t(OptionBoxes->Value & 3);
  Title = TitleLine->Data;
  return tDialogCont::WorkMitExit();
}

// Edits the parameters of the focused field. On a confirm they go straight to the record and the
// browser, not to the layout result, so they stay in force even if the layout dialog is cancelled
// afterwards. Without a focused row, or after a cancel, it returns false and changes nothing.
bool tRebuildDialog::ColumnDialog(tKeyListViewer* list) {
  const int at = list->FocusedItem;
  if (at < 0 || size_t(at) >= list->Elements.size()) return false;
  dblayer::tIARecord* rec = Browser->GetData()->Rec();
  const uint16_t field = list->Elements[size_t(at)].Field;
  const bool numeric = IsNumeric(rec->FieldType(field) & 0x7F);
  // A numeric field has a second check box, so everything below moves down by n: the length line
  // is at row 6 or 7, the buttons start at row 12 or 13, and the dialog is 15 or 16 rows high.
  const int n = numeric ? 1 : 0;
  cellui::tRect here;
  GetBounds(here);
  cellui::tRect lb;
  list->GetBounds(lb);
  // The list's bounds are relative to the layout dialog, so its origin is added. With the layout
  // dialog at 1,3 and the quick list at 3,3, this one opens at 4,6.
  const int16_t x = int16_t(here.A.X + lb.A.X), y = int16_t(here.A.Y + lb.A.Y);
  core::Owned<dialogs::tDialogCont> d(
      new dialogs::tDialogCont(R(x, y, x + 35, y + 15 + n), "Параметры визуализации"));
  d->HelpCtx = kColumnHelp;
  d->Insert(new cellui::tStaticText(R(3, 2, 32, 3), "Поле: " + rec->FieldName(field)));
  auto* title = new cellui::tInputLine(R(3, 3, 32, 4), 30);
  const std::string old_title = Browser->GetColName(field);
  title->fSetData(old_title);
  d->Insert(title);
  auto* boxes = new cellui::tCheckBoxes(
      R(3, 4, 32, 5 + n),
      cellui::NewSItem("Визуализировать", numeric ? cellui::NewSItem("Суммировать", nullptr) : nullptr));
  const uint8_t viz = rec->FieldViz(field);
  // The first box is preset even for an unmarked field, so accepting the dialog unchanged marks a
  // field that is not a memo. The second shows bit 0x20, for numeric fields only.
  boxes->SetValue(uint16_t(1 | ((numeric && (viz & 0x20)) ? 2 : 0)));
  d->Insert(boxes);
  const std::string mark = list->GetInfoStr(at);
  const bool marked = !mark.empty() && mark[0] == kColumnMark;
  // An unmarked field is offered at least the length of its title: a width of 6 under a title of
  // 10 gives 10. A marked field shows the width it has, even when that is shorter.
  int32_t length = marked ? rec->FullSize(field)
                          : std::max<int32_t>(rec->FullSize(field), int32_t(old_title.size()));
  auto* len = new dialogs::TInputLongInt(&length, R(23, 6 + n, 32, 7 + n), 3, 1, 255);
  d->Insert(len);
  d->Insert(new cellui::tLabel(R(3, 6 + n, 22, 7 + n), "Длина визуализации", len));
  auto* align = new cellui::tRadioButtons(
      R(3, 8 + n, 32, 11 + n),
      cellui::NewSItem("Прижать влево",
                       cellui::NewSItem("Центрировать", cellui::NewSItem("Прижать вправо", nullptr))));
  // Bit 4 is tested before bit 2; with neither set, the field shows as aligned to the left.
  align->SetValue((viz & 4) ? 2 : (viz & 2) ? 1 : 0);
  d->Insert(align);
  d->Insert(Button(5, 12 + n, 17, 14 + n, "Принять", cellui::cmOK, cellui::bfDefault));
  d->Insert(Button(18, 12 + n, 30, 14 + n, "Отказ", cellui::cmCancel, cellui::bfNormal));
  title->Select();
  cellui::TApplication* app = cellui::TheApplication();
  const uint16_t result = app != nullptr ? app->ExecView(d.get()) : uint16_t(cellui::cmCancel);
  if (result == cellui::cmCancel) {
    cellui::DestroyView(d.release());
    return false;
  }
  len->GetData(&length);
  // An accepted dialog has three outcomes. With the first box set, a field that is not a memo gets
  // the mark and the new parameters. With the box cleared, only the mark goes and the record keeps
  // its values. A memo with the box set is left as it was, in either list.
  if ((boxes->Value & 1) && (rec->FieldType(field) & 0x7F) != dblayer::ftMemo) {
    list->SetInfoStr(at, std::string(1, kColumnMark));
    uint8_t flags = rec->FieldViz(field);
    if (numeric) flags = uint8_t((boxes->Value & 2) ? (flags | 0x20) : (flags & ~0x20));
    // The alignment fills the low three bits with exactly one set: button 0 gives 1, button 1
    // gives 2, button 2 gives 4. The old bits are cleared first, so flags of 0x24 with the centre
    // button become 0x22.
    flags = uint8_t((flags & ~7) | (align->Value == 0 ? 1 : align->Value == 1 ? 2 : 4));
    rec->SetViz(field, flags);
    // The clamp keeps the value within what uint8_t can hold and above zero, whatever the input
    // line returned.
    rec->SetFullSize(field, uint8_t(std::clamp<int32_t>(length, 1, 255)));
    if (title->Data != old_title) Browser->SetColName(field, title->Data);
  } else if (!(boxes->Value & 1)) {
    list->SetInfoStr(at, " ");
  }
  list->DrawView();
  cellui::DestroyView(d.release());
  return true;
}

// `choice` supplies the starting layout and is overwritten only after a confirm.
bool RunRebuildDialog(tDynamic_Browser* browser, tRebuildChoice& choice) {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || browser == nullptr) return false;
  core::Owned<tRebuildDialog> d(
      new tRebuildDialog(browser, choice.Quick, choice.Full, choice.Options, choice.Title));
  if (app->ExecView(d.get()) == cellui::cmCancel) {
    cellui::DestroyView(d.release());
    return false;
  }
  // These members hold what WorkMitExit collected, and they go away with the dialog, so they are
  // copied before DestroyView.
  choice.Quick = d->QuickLine;
  choice.Full = d->FullLine;
  choice.Options = d->LayoutOptions;
  choice.Title = d->Title;
  cellui::DestroyView(d.release());
  return true;
}

// ---- Merge ----------------------------------------------------------------------------------

std::vector<uint32_t> tMakeMrgDlg::TablesFor(uint16_t field) const {
  // Collects the tables that can be merged through this field. The result is empty when there is
  // no schema or when the field number, which counts from 1, is out of range.
  std::vector<uint32_t> entries;
  dblayer::tIARecord* rec = Browser->GetData()->Rec();
  dblayer::tAHandler* h = Browser->GetData()->Handler();
  dblayer::TSchemaDef* schema = h != nullptr && h->Schema() != nullptr ? h->Schema()->Owner() : nullptr;
  if (schema == nullptr || field < 1 || field > rec->FieldNum()) return entries;
  const std::string own_table = rec->GetOwnRecFromNum(field)->DataFName();
  // Fields are matched by the address of their schema definition: two tables fit together when
  // both refer to the same definition, and the names of the other tables' fields are not compared.
  const dblayer::tpSchemaField* wanted = schema->FindFieldAddr(rec->FieldName(field));
  // Without an access service the level counts as 0.
  const uint8_t level = DynBrowserServices().AccessLevel ? DynBrowserServices().AccessLevel() : 0;
  for (int t = 0; t < schema->GetSubSchemasNumber(); ++t) {
    dblayer::TSubSchema* table = schema->FindSubSchemaIndex(t);
    if (table == nullptr || dblayer::NameCompare(std::string(table->GetSubSchemaName()), own_table) == 0)
      continue;
    const uint8_t kind = table->GetSubSchemaKind();
    // A table must have at least the user's level: with level 3, a table of level 2 is left out
    // and one of level 3 is kept. Of the kinds, only 0, 2 and 4 pass.
    if (table->GetSubSchemaAccessLevel() < level || (kind != 0 && kind != 2 && kind != 4)) continue;
    for (int f = 0; f < table->GetFieldsNumber(); ++f) {
      dblayer::tpSubSchemaField* sf = table->FindFieldIndexSub(f);
      if (sf != nullptr && sf->SchemaField() == wanted && (sf->GetFieldFlag() & kKeyFlags)) {
        // The table index goes into the low 16 bits and the field index into the high ones: table
        // 3 with field 2 is 0x00020003. The break keeps one entry for each table, its first
        // fitting key field.
        entries.push_back(uint32_t(t) | uint32_t(f) << 16);
        break;
      }
    }
  }
  return entries;
}

// Keeps the fields for which TablesFor finds at least one table, so each key offered has a
// possible partner. It searches the whole schema once for every field of the record.
tKeyList tMakeMrgDlg::KeysFor(bool own_only) const {
  tKeyList all = GetKeyCollection(Browser->GetData()->Rec(), 0xFFFF,
                                  own_only ? uint16_t(kPartOwn) : uint16_t(kPartOwn | kPartJoined), 0);
  tKeyList kept;
  for (tKeyElem& e : all)
    if (!TablesFor(e.Field).empty()) kept.push_back(std::move(e));
  return kept;
}

// Only a pointer to `choice` is kept and BuildTables writes through it, so it must outlive the
// dialog. Its contents change while the user moves about, also when the dialog is cancelled in the
// end.
tMakeMrgDlg::tMakeMrgDlg(tZnBrowser* browser, tMergeChoice& choice, bool new_window_allowed)
    : tDialogCont(R(0, 0, 66, 21), "Слияние"), Browser(browser), Choice(&choice) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kMergeHelp;
  choice.Reserved = 0;
  // When a new window is not allowed, the preset is overruled by 0, the current window, and the
  // key list then includes joined fields.
  window_ = new_window_allowed ? choice.Window : 0;
  tKeyList keys = KeysFor(window_ == 1);
  if (keys.empty()) {
    // Nothing to merge with: a short notice whose one button cancels.
    cellui::tRect r = R(0, 0, 46, 7);
    ChangeBounds(r);
    Insert(new cellui::tStaticText(R(3, 2, 43, 3), kMsgNoMergeKey));
    auto* ok = Button(17, 4, 28, 6, "Принять", cellui::cmCancel, cellui::bfDefault);
    Insert(ok);
    ok->Select();
    // Keys stays null on this path, which is what HandleEvent tests before it touches the other
    // views.
    return;
  }
  auto* kbar = new cellui::tScrollBar(R(63, 2, 64, 8));
  Insert(kbar);
  Keys = new tKeyListViewer(R(2, 2, 63, 8), nullptr, kbar, &keys);
  Insert(Keys);
  // A key field of 0 means that the caller has no preset, and the first row is taken; the list is
  // known not to be empty here.
  key_field_ = choice.KeyField >= 1 ? choice.KeyField : Keys->Elements.front().Field;
  Keys->SetData(&key_field_);
  Insert(new cellui::tLabel(R(2, 1, 14, 2), "~К~люч связи", Keys));
  window_choice_ = new tOperRadioButton(
      &window_, R(13, 9, 63, 10),
      cellui::NewSItem("В текущее окно", cellui::NewSItem("В новое окно", nullptr)));
  window_choice_->SetValue(window_);
  auto* wlabel = new cellui::tLabel(R(1, 9, 12, 10), "Результат", window_choice_);
  if (!new_window_allowed) {
    window_choice_->SetEnableMask(0);
    wlabel->Options &= uint16_t(~cellui::ofSelectable);
  }
  Insert(window_choice_);
  Insert(wlabel);
  auto* tbar = new cellui::tScrollBar(R(63, 12, 64, 17));
  Insert(tbar);
  // An empty list that lives as long as the program, so the viewer may keep the pointer.
  // BuildTables fills the real items.
  static const std::vector<uint32_t> kNone;
  Tables = new tSubSchListViewer(R(2, 12, 63, 17), nullptr, tbar,
                                 Browser->GetData()->Handler()->Schema()->Owner(), &kNone);
  Insert(Tables);
  Insert(new cellui::tLabel(R(2, 11, 39, 12), "~Т~аблица                        Ключ", Tables));
  Insert(Button(14, 18, 26, 20, "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(Button(28, 18, 40, 20, "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(Button(42, 18, 53, 20, "Помощь", cellui::cmHelp, cellui::bfNormal));
  // Needs Tables and key_field_, so it comes after both. It also writes the first answer to the
  // caller's choice, so accepting at once still gives a result.
  BuildTables();
  Keys->Select();
}

// Refills the table list for key_field_ and then writes the present key, window, table and field
// to the caller's choice.
void tMakeMrgDlg::BuildTables() {
  if (Tables == nullptr) return;
  Tables->Items = TablesFor(key_field_);
  Tables->SetRange(int16_t(Tables->Items.size()));
  Tables->FieldName = FieldDisplayName(nullptr);
  // The earlier entry is offered to the new list and then read back, because the list may not
  // contain it and may settle on another row.
  Tables->SetData(&table_entry_);
  Tables->GetData(&table_entry_);
  Choice->KeyField = key_field_;
  Choice->Window = window_;
  dblayer::TSchemaDef* schema = Tables->Schema;
  // Cleared first, so that no names from the previous key remain when the new list gives no entry.
  // An empty table name makes RunMergeDialog return false.
  Choice->Table.clear();
  Choice->Field.clear();
  if (schema != nullptr && table_entry_ != kNoAliasEntry) {
    if (dblayer::TSubSchema* t = schema->SubSchemaFromAliasData(table_entry_))
      Choice->Table = std::string(t->GetSubSchemaName());
    if (dblayer::tpSubSchemaField* f = schema->SubFieldFromAliasData(table_entry_))
      if (f->SchemaField() != nullptr) Choice->Field = std::string(f->SchemaField()->GetFieldName());
  }
  Tables->DrawView();
}

void tMakeMrgDlg::HandleEvent(cellui::TEvent& e) {
  tDialogCont::HandleEvent(e);
  if (Keys == nullptr) return;
  if (e.What == cellui::evBroadcast && e.Command == cmKeyElemFocused) {
    if (Keys->FocusedItem >= 0 && size_t(Keys->FocusedItem) < Keys->Elements.size())
      key_field_ = Keys->Elements[size_t(Keys->FocusedItem)].Field;
    BuildTables();
  } else if (e.What == cellui::evBroadcast && e.Command == cmOperButtonChanged) {
    window_ = window_choice_->Value;
    // The key list follows the result window: own fields only for a new window.
    tKeyList keys = KeysFor(window_ == 1);
    Keys->Elements = keys;
    Keys->SetRange(int16_t(keys.size()));
    // The old key is asked for again. If the new list lacks it, the row that has the focus
    // supplies key_field_ below.
    Keys->SetData(&key_field_);
    if (Keys->FocusedItem >= 0 && size_t(Keys->FocusedItem) < Keys->Elements.size())
      key_field_ = Keys->Elements[size_t(Keys->FocusedItem)].Field;
    BuildTables();
  } else if (e.What == cellui::evKeyDown || e.What == cellui::evMouseDown ||
             e.What == cellui::evNothing) {
    // Read before any rebuild, so that a table the user has just moved to reaches the caller's
    // choice.
    Tables->GetData(&table_entry_);
    const uint16_t before = key_field_;
    if (Keys->FocusedItem >= 0 && size_t(Keys->FocusedItem) < Keys->Elements.size())
      key_field_ = Keys->Elements[size_t(Keys->FocusedItem)].Field;
    if (before != key_field_)
      BuildTables();
    else {
      // With the key unchanged, the rebuild only carries the table in focus over to the choice;
      // the entry read above is then put back.
      const uint32_t chosen = table_entry_;
      BuildTables();
      table_entry_ = chosen;
    }
  }
}

bool RunMergeDialog(tDynamic_Browser* browser, tMergeChoice& choice, bool new_window_allowed) {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || browser == nullptr) return false;
  core::Owned<tMakeMrgDlg> d(new tMakeMrgDlg(browser, choice, new_window_allowed));
  // HasKeys must be asked while the dialog still exists. It turns the notice without keys into a
  // false result.
  const bool ok = app->ExecView(d.get()) != cellui::cmCancel && d->HasKeys();
  cellui::DestroyView(d.release());
  // The names are in the caller's `choice`, so they can be read after the dialog is gone.
  // Accepting without a table counts as no merge.
  return ok && !choice.Table.empty();
}

}  // namespace browsers
