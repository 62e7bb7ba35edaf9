// The group projection's editors: the other table, the list of field pairs, and the
// additional request over the other table.
#include <algorithm>

#include "core/owned.h"
#include "dblayer/db_services.h"
#include "project/session.h"
#include "requests/field_pickers.h"
#include "requests/kind_dlg_support.h"
#include "requests/kind_editors.h"
#include "requests/req_api.h"

namespace requests {

using cellui::tRect;

// Runs the modal windows in which a user picks the other table of a group projection, pairs its
// fields with those of the request's table, and edits a further request over that other table.
// EditGrProjRequest branches on the item number: 3 picks the table, 4 opens the pair list. The
// pair list works on its own copies of both field lists, and these go back to the handler only
// after cmOK. New pairs travel as names: GetSubFields joins the chosen names with the byte 0,
// SplitNames parts them, and AddItem turns them back into field numbers. EditDopRequest leaves the
// editing to a hook that must be set beforehand.
VT_DEFINE_CLASS(tFieldsPairDlg, dialogs::tDialogCont, 0)

namespace {

constexpr uint16_t kRequestOptions = 47;
// Null until SetReqInspectorHook sets it; while it is null, EditDopRequest refuses at once.
tReqInspectorHook g_inspector = nullptr;

// Destroys the dialog when the scope ends, by return or by exception. ExecView leaves the dialog
// alive, so its controls and lists can still be read until then.
struct DialogDrop {
  cellui::tView* v;
  ~DialogDrop() { cellui::DestroyView(v); }
};

// A tilde pair marks the highlighted letter in a caption, so "~П~оле" becomes "Поле" here.
std::string WithoutTildes(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '~') out += c;
  return out;
}

// Field numbers start at 1. A null table or a number outside the table gives an empty name, which
// the editors show as a blank.
std::string FieldNameOf(dblayer::TSubSchema* table, int field) {
  return table != nullptr && field >= 1 && field <= table->GetFieldsNumber()
             ? dblayer::FieldName(table, field)
             : std::string();
}

// The rectangle of a view, in desktop coordinates.
tRect OnDesktop(cellui::tView* v) {
  // A view's position is relative to its owner, so it goes through global coordinates to reach the
  // desktop's. The view must already have an owner.
  cellui::tPoint global, local;
  v->Owner->MakeGlobal(cellui::tPoint{v->Left, v->Top}, global);
  cellui::Desktop()->MakeLocal(global, local);
  // The rectangle is one row high whatever the view's height: a view 13 wide at (10, 5) gives (10,
  // 5) to (23, 6).
  return tRect{local, {int16_t(local.X + v->Width), int16_t(local.Y + 1)}};
}

// Moves the view so that its middle is the rectangle's, inside the desktop.
void CentreOn(cellui::tView* v, const tRect& at) {
  // Both callers have already checked that the desktop exists.
  tRect desk;
  cellui::Desktop()->GetExtent(desk);
  // With a desktop 80 wide, a rectangle from 20 to 60 and a view 45 wide, x is 40 - 22 = 18, below
  // the limit of 35. The inner max keeps the upper limit from going under 0 when the view is wider
  // than the desktop, since clamp needs ordered bounds.
  const int x =
      std::clamp<int>((at.A.X + at.B.X) / 2 - v->Width / 2, 0, std::max(0, desk.B.X - v->Width));
  const int y =
      std::clamp<int>((at.A.Y + at.B.Y) / 2 - v->Height / 2, 0, std::max(0, desk.B.Y - v->Height));
  v->MoveTo(int16_t(x), int16_t(y));
}

// The database made current for a while; the former one comes back on every way out.
class CurrentDatabase {
 public:
  // The former schema is saved before the switch. With a null database nothing is switched, and
  // the destructor then sets the same schema again.
  explicit CurrentDatabase(dblayer::tASubd* database) : previous_(dblayer::MainDatabase()) {
    if (database != nullptr) dblayer::SetMainDatabase(database->Schema());
  }
  ~CurrentDatabase() { dblayer::SetMainDatabase(previous_); }
  // A copy would restore the former database a second time, possibly after someone else had
  // switched it.
  CurrentDatabase(const CurrentDatabase&) = delete;
  CurrentDatabase& operator=(const CurrentDatabase&) = delete;

 private:
  dblayer::TSchemaDef* previous_;
};

// The field of one table chosen from a drop-down of its fields.
class tFieldSense : public dialogs::TAbstractSense {
 public:
  tFieldSense(const tRect& bounds, dialogs::TSenseInput* field, dblayer::TSubSchema* table)
      : TAbstractSense(bounds, nullptr, 0, field), table_(table) {}
  bool DoGetSense(const void*) override { return true; }
  // The command starts as cancel and turns into cmOK only after a name has been written to the
  // input line, so leaving the list keeps the typed text.
  void DoInsertBrWindow(uint16_t& command) override {
    command = cellui::cmCancel;
    // The text in the line is looked up so that the list can be given the present field; -1 stands
    // for no table.
    const int current = table_ != nullptr ? table_->FindField(SenseInput->fGetData()) : -1;
    const int chosen = SelectOwnFieldFrom(table_, current, OnDesktop(SenseInput), {});
    if (chosen < 1) return;
    SenseInput->fSetData(FieldNameOf(table_, chosen));
    SenseInput->DrawView();
    command = cellui::cmOK;
  }

 private:
  dblayer::TSubSchema* table_;
};

// The pair-change dialog; true when accepted with two fields, the numbers then replaced.
bool EditPair(dblayer::TSubSchema* source, int16_t& a, dblayer::TSubSchema* destination,
              int16_t& b) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  auto* dlg = new dialogs::tDialogCont(tRect{{0, 0}, {37, 9}}, "Изменение полей");
  DialogDrop drop{dlg};
  dlg->Options |= cellui::ofCenterX | cellui::ofCenterY;
  auto* first = new dialogs::TSenseInput(tRect{{2, 3}, {15, 4}}, 30);
  dlg->Insert(first);
  dlg->Insert(new tFieldSense(tRect{{15, 3}, {18, 4}}, first, source));
  dlg->Insert(new cellui::tLabel(tRect{{2, 2}, {15, 3}}, "~П~оле", first));
  auto* second = new dialogs::TSenseInput(tRect{{20, 3}, {32, 4}}, 30);
  dlg->Insert(second);
  dlg->Insert(new tFieldSense(tRect{{32, 3}, {35, 4}}, second, destination));
  dlg->Insert(new cellui::tLabel(tRect{{20, 2}, {32, 3}}, "~р~авно полю", second));
  dlg->Insert(
      new cellui::tButton(tRect{{2, 6}, {12, 8}}, "Принять", cellui::cmOK, cellui::bfDefault));
  dlg->Insert(
      new cellui::tButton(tRect{{13, 6}, {23, 8}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  dlg->Insert(
      new cellui::tButton(tRect{{24, 6}, {34, 8}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  // A number that names no field leaves its line blank.
  first->fSetData(FieldNameOf(source, a));
  second->fSetData(FieldNameOf(destination, b));
  first->Select();
  if (desk->ExecView(dlg) != cellui::cmOK) return false;
  // The input lines belong to the dialog, which still exists here because the drop guard runs at
  // return.
  const int na = source != nullptr ? source->FindField(first->fGetData()) : -1;
  const int nb = destination != nullptr ? destination->FindField(second->fGetData()) : -1;
  // A name that is not in its table ends the edit like a cancel, without a message.
  if (na < 1 || nb < 1) return false;
  a = int16_t(na);
  b = int16_t(nb);
  return true;
}

// Splits names joined by the byte 0.
std::vector<std::string> SplitNames(const std::string& joined) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < joined.size()) {
    const size_t end = joined.find('\0', from);
    out.push_back(joined.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return out;
}

}  // namespace

// Returns the former hook so that the caller can put it back later.
tReqInspectorHook SetReqInspectorHook(tReqInspectorHook hook) {
  tReqInspectorHook previous = g_inspector;
  g_inspector = hook;
  return previous;
}

// Names are cleared first, so a false result always comes with an empty string. On success they
// hold at least one name, with the byte 0 between names and none at the end.
bool GetSubFields(dblayer::TSubSchema* table, dblayer::tASubd* database, std::string& names) {
  names.clear();
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr || table == nullptr) return false;
  // The table's database stays current while the window runs. This guard is declared before the
  // dialog's, so the dialog is destroyed first and the former database comes back afterwards.
  CurrentDatabase current(database);
  auto* dlg = new dialogs::tDialogCont(
      tRect{{0, 0}, {45, 13}}, "Выбор полей подсхемы " + WithoutTildes(table->GetSubSchemaTitle()));
  DialogDrop drop{dlg};
  // Over the dialog that asks (the pair list), else in the middle of the desktop.
  if (cellui::tView* asking = desk->Current;
      asking != nullptr && (asking->State & cellui::sfModal)) {
    tRect over;
    asking->GetBounds(over);
    CentreOn(dlg, over);
  } else {
    dlg->Options |= cellui::ofCenterX | cellui::ofCenterY;
  }
  auto* bar = new cellui::tScrollBar(tRect{{42, 2}, {43, 9}});
  dlg->Insert(bar);
  auto* viewer = new tOwnFieldViewer(tRect{{2, 2}, {42, 9}}, nullptr, bar, table, kOfEmbedded, {});
  dlg->Insert(viewer);
  dlg->Insert(
      new cellui::tButton(tRect{{2, 10}, {14, 12}}, "Принять", cellui::cmOK, cellui::bfDefault));
  dlg->Insert(
      new cellui::tButton(tRect{{16, 10}, {28, 12}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  dlg->Insert(
      new cellui::tButton(tRect{{30, 10}, {42, 12}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  viewer->Select();
  if (desk->ExecView(dlg) != cellui::cmOK) return false;
  dblayer::PFieldList chosen = viewer->GetChoice();
  // Accepting with nothing chosen counts as a cancel.
  if (chosen == nullptr || chosen->fields.empty()) return false;
  std::vector<int16_t> fields;
  // The choice may hold negative numbers; the sign is dropped before sorting, so 5 and -2 become 2
  // and 5. A negative number would otherwise sort first and yield an empty name.
  for (int16_t f : chosen->fields) fields.push_back(int16_t(f < 0 ? -f : f));
  // The result follows field numbers, not the order of choosing. AddItem pairs by position and so
  // depends on this order.
  std::sort(fields.begin(), fields.end());
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) names += '\0';
    names += FieldNameOf(table, fields[i]);
  }
  return true;
}

// Keeps copies of both lists, so the caller's lists stay unchanged whatever happens in the window.
// The list box must exist before Refresh fills it.
tFieldsPairDlg::tFieldsPairDlg(const tSubFieldsList& source, const tSubFieldsList& destination)
    : tDialogCont(tRect{{11, 4}, {64, 19}}, "Список полей"),
      source_(source),
      destination_(destination) {
  auto* bar = new cellui::tScrollBar(tRect{{37, 2}, {38, 13}});
  Insert(bar);
  list_ = new cellui::tListBox(tRect{{2, 2}, {37, 13}}, 1, bar);
  Insert(list_);
  Insert(
      new cellui::tButton(tRect{{39, 2}, {51, 4}}, "~П~ринять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(tRect{{39, 4}, {51, 6}}, "~Д~обавить", cmPairAdd, cellui::bfNormal));
  Insert(new cellui::tButton(tRect{{39, 6}, {51, 8}}, "~И~зменить", cmPairEdit, cellui::bfNormal));
  Insert(
      new cellui::tButton(tRect{{39, 8}, {51, 10}}, "~У~далить", cmPairDelete, cellui::bfNormal));
  Insert(new cellui::tButton(tRect{{39, 10}, {51, 12}}, "~О~тказ", cellui::cmCancel,
                              cellui::bfNormal));
  Insert(
      new cellui::tButton(tRect{{39, 12}, {51, 14}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  Refresh();
  list_->Select();
}

// The lists may differ in length, and the missing side is shown blank. The left name is padded to
// 10 bytes to line up the equals signs: a 4-byte name gets 6 spaces, a longer one than 10 is kept
// whole.
std::string tFieldsPairDlg::Line(size_t i) const {
  std::string left =
      i < source_.Fields.size() ? FieldNameOf(source_.Table, source_.Fields[i]) : std::string();
  if (left.size() < 10) left.append(10 - left.size(), ' ');
  const std::string right = i < destination_.Fields.size()
                                ? FieldNameOf(destination_.Table, destination_.Fields[i])
                                : std::string();
  return left + " = " + right;
}

void tFieldsPairDlg::Refresh() {
  // Read before the lines are replaced, so that the focus can return to the same row.
  const int focused = list_->FocusedItem;
  std::vector<std::string> lines;
  for (size_t i = 0; i < std::max(source_.Fields.size(), destination_.Fields.size()); ++i)
    lines.push_back(Line(i));
  list_->NewList(kinds::Strings(lines));
  // The clamp matters after a deletion: with three rows and row 2 focused, two rows remain and the
  // focus goes to row 1. An empty list gets no focus call.
  if (!lines.empty()) list_->FocusItem(int16_t(std::clamp<int>(focused, 0, int(lines.size()) - 1)));
  list_->DrawView();
}

int tFieldsPairDlg::Focused() const {
  return list_->FocusedItem;
}

// Asks for source fields, then for as many destination fields. Both lists stay untouched until the
// two choices match in number, so a cancel at either step adds nothing.
void tFieldsPairDlg::AddItem() {
  dblayer::tASubd* database = dblayer::GetOwnDataBase(source_.Table);
  std::string first;
  if (!GetSubFields(source_.Table, database, first)) return;
  const std::vector<std::string> from = SplitNames(first);
  std::vector<std::string> to;
  // Repeats the second choice until its count equals the first; the first choice is kept
  // meanwhile.
  for (;;) {
    std::string second;
    if (!GetSubFields(destination_.Table, dblayer::GetOwnDataBase(destination_.Table), second))
      return;
    to = SplitNames(second);
    if (to.size() == from.size()) break;
    kinds::Warn(core::Format(kMsgChooseFields, int(from.size())));
  }
  // Pairs by position: source fields 2 and 5 with destination fields 1 and 9 give 2 = 1 and 5 = 9.
  for (size_t i = 0; i < from.size(); ++i) {
    source_.Fields.push_back(int16_t(source_.Table->FindField(from[i])));
    destination_.Fields.push_back(int16_t(destination_.Table->FindField(to[i])));
  }
  Refresh();
  list_->FocusItem(int16_t(source_.Fields.size() - 1));
}

void tFieldsPairDlg::EditItem() {
  const int i = list_->FocusedItem;
  // A row with one side missing cannot be edited, since the pair editor needs a number from both
  // lists.
  if (i < 0 || size_t(i) >= source_.Fields.size() || size_t(i) >= destination_.Fields.size())
    return;
  int16_t a = source_.Fields[size_t(i)];
  int16_t b = destination_.Fields[size_t(i)];
  if (!EditPair(source_.Table, a, destination_.Table, b)) return;
  source_.Fields[size_t(i)] = a;
  destination_.Fields[size_t(i)] = b;
  Refresh();
}

void tFieldsPairDlg::DelItem() {
  const int i = list_->FocusedItem;
  if (i < 0) return;
  // The sides are erased separately, so a row that has just one side can be removed too.
  if (size_t(i) < source_.Fields.size()) source_.Fields.erase(source_.Fields.begin() + i);
  if (size_t(i) < destination_.Fields.size())
    destination_.Fields.erase(destination_.Fields.begin() + i);
  Refresh();
}

// Refuses to close while the pairs do not pass the check, and returns the user to the list. The
// base class is asked first and its refusal stands.
bool tFieldsPairDlg::WorkMitExit() {
  if (!tDialogCont::WorkMitExit()) return false;
  if (source_.Fields.empty() && destination_.Fields.empty()) {
    kinds::Warn(kMsgNoFields);
    return false;
  }
  // The check works on copies: a refused list stays as the user left it.
  tSubFieldsList source = source_;
  tSubFieldsList destination = destination_;
  int index = -1;
  std::string message;
  if (ValidDataEx(source, destination, index, true, message)) return true;
  kinds::Warn(message);
  // A negative index means the complaint concerns no particular row, and the focus stays where it
  // was.
  if (index >= 0) list_->FocusItem(int16_t(index));
  list_->Select();
  return false;
}

// Keys are first turned into the commands the buttons send, so both take the same path through the
// switch.
void tFieldsPairDlg::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown) {
    const uint16_t key = e.KeyCode;
    const uint16_t command = key == cellui::kbIns         ? cmPairAdd
                             : key == cellui::kbCtrlDel   ? cmPairDelete
                             : key == cellui::kbCtrlEnter ? cmPairEdit
                                                          : 0;
    if (command != 0) {
      // Clearing must come before the new fields are set, or it would wipe the command just
      // written.
      ClearEvent(e);
      e.What = cellui::evCommand;
      e.Command = command;
    }
  }
  if (e.What == cellui::evCommand) {
    switch (e.Command) {
      case cmPairAdd:
        // The event is cleared before the action because the action runs modal windows of its own.
        ClearEvent(e);
        AddItem();
        return;
      case cmPairEdit:
        ClearEvent(e);
        EditItem();
        return;
      case cmPairDelete:
        ClearEvent(e);
        DelItem();
        return;
      default:
        break;
    }
  }
  tDialogCont::HandleEvent(e);
}

// Returns true only when the handler was changed; cancelling, choosing the same table again or an
// unknown item gives false.
bool EditGrProjRequest(tGrProjRequest* handler, tEditReqRecord& record) {
  if (handler == nullptr || record.Request == nullptr) return false;
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  if (record.Item == 3) {
    dblayer::PTransInfo current;
    if (handler->Destination().Table != nullptr) {
      // A path of one step carries the present table to the picker as its starting choice.
      current = dblayer::NewTransInfo(1);
      current->steps[0].table = handler->Destination().Table;
    }
    dblayer::PTransInfo chosen =
        SelectTableFrom(nullptr, record.Rect, 0, current.get(),
                        dblayer::GetOwnDataBase(record.Request->GetTable()));
    if (chosen == nullptr || chosen->steps.empty()) return false;
    // The last step of the chosen path is the table wanted.
    dblayer::TSubSchema* table = chosen->steps.back().table;
    if (table == nullptr || table == handler->Destination().Table) return false;
    handler->ChangeDstSub(table);
    return true;
  }
  // Pairs need the other table, so item 4 is refused until item 3 has set one.
  if (record.Item != 4 || handler->Destination().Table == nullptr) return false;
  tSubFieldsList source = handler->Source();
  // The request's own table is filled in on the local copy, and reaches the handler only if the
  // pairs are accepted.
  if (source.Table == nullptr) source.Table = record.Request->GetTable();
  auto* dlg = new tFieldsPairDlg(source, handler->Destination());
  DialogDrop drop{dlg};
  CentreOn(dlg, record.Rect);
  if (desk->ExecView(dlg) != cellui::cmOK) return false;
  // Both lists are taken from the dialog before the guard destroys it.
  handler->Source() = dlg->Source();
  handler->Destination() = dlg->Destination();
  return true;
}

bool EditDopRequest(tDopReqHandler* handler, tEditReqRecord& record) {
  if (handler == nullptr || g_inspector == nullptr || record.Item != handler->Item()) return false;
  // With no request yet, an empty And root is made over the other table, as the inspector needs
  // something to edit.
  if (handler->Request() == nullptr) {
    if (handler->Table() == nullptr) return false;
    // The handler keeps its request as a root over the other table.
    tRootReq* fresh = NewRootReq(handler->Table(), kCodeAnd);
    SetReqRPL(fresh, project::SessionUserLevel());
    handler->SetRequest(fresh);
  }
  // Not accepted (cancelled, or a raise in the window): the request as it was before.
  struct PutBack {
    tDopReqHandler* handler;
    core::Owned<tRootReq> copy;
    // Stays false if the inspector raises, so the destructor puts the copy back in that case as
    // well.
    bool accepted = false;
    ~PutBack() {
      if (!accepted) handler->SetRequest(copy.release());
    }
  } put_back{handler, core::Owned<tRootReq>(CopyReq(handler->Request()))};
  put_back.accepted = g_inspector(handler->Request(), kRequestOptions);
  return put_back.accepted;
}

}  // namespace requests
