// The editor of a sub-request's join: its tree of tables, their restriction requests and
// display names, tables added along links and deleted with what hangs under them.
#include "requests/req_sel_editor.h"

#include <algorithm>

#include "core/core.h"
#include "requests/field_pickers.h"
#include "requests/req_api.h"
#include "requests/req_inspector.h"
#include "requests/rs_edit.h"
#include "requests/tbd_names.h"

namespace requests {

using cellui::tRect;

// Edits the join of a sub-request as a tree of tables in a dialog. ExecReqSelEditor copies the
// tRSCollection, or builds one for a single table, and runs tReqSelEditor on it. The dialog's
// commands change that list, and tRSOutline reads the tree from it, with the tRSItem pointers
// themselves as nodes. A command that adds or removes items must therefore refresh the outline,
// and items about to go have to leave expanded_ first. On acceptance the list passes to the
// condition's sub-request, and the condition's operation and fields are reset only if tables were
// added or deleted.
VT_DEFINE_CLASS(tRSOutline, cellui::tOutlineViewer, 0)
VT_DEFINE_CLASS(tReqSelEditor, dialogs::tDialogCont, 0)

namespace {

constexpr uint16_t kSelEditorHelpCtx = 1098;
constexpr uint16_t kbShiftF9 = 0x5C00, kbAltN = 0x3100;
constexpr uint32_t kTableOffered = 1;
constexpr uint32_t kAddTableOptions = 0x9182;
constexpr uint16_t kRestrictionFlags = 0x2F;
constexpr uint16_t kItemRequestFlags = 0x1B;
constexpr char kRestrictedMark = char(0x87);
constexpr uint32_t kLongField = 255;

// Destroys the view on each way out of the scope. A null v disarms it, which ExecReqSelEditor uses
// after destroying the dialog itself.
struct ViewDrop {
  cellui::tView* v;
  ~ViewDrop() {
    if (v != nullptr) cellui::DestroyView(v);
  }
};

// The path's name as a request's link path reads: ".field-table(field)" per step.
std::string PathText(const dblayer::tTransInfo* path) {
  std::string text;
  if (path == nullptr) return text;
  // Step k - 1 is left through its outgoing field and step k is entered through its incoming one.
  // Field Client leading to field Code of table Clients gives "Client-Clients(Code)"; when both
  // field names are equal the brackets are left out. A path of one step has no link and gives an
  // empty text, on which RSItemText falls back to the table's title.
  for (size_t k = 1; k < path->steps.size(); ++k) {
    const auto& a = path->steps[k - 1];
    const auto& b = path->steps[k];
    const std::string from = FieldNameEx(a.table, a.outgoing);
    const std::string to = FieldNameEx(b.table, b.incoming);
    text += "." + from + "-" + (b.table != nullptr ? std::string(b.table->GetSubSchemaTitle()) : std::string());
    if (dblayer::NameCompare(from, to) != 0) text += "(" + to + ")";
  }
  if (!text.empty() && text[0] == '.') text.erase(0, 1);
  return text;
}

bool HasConditions(core::tSObject* request) {
  auto* logic = dynamic_cast<tLogicReq*>(request);
  return logic != nullptr && !logic->Children().empty();
}

// The first field of the table shorter than 255 characters other than `except`; -1 when none.
int ShortField(dblayer::TSubSchema* table, int except = -1) {
  // Field numbers start at 1, so the default -1 excludes nothing. With lengths 300, 20 and 10 the
  // result is 2, and with except = 2 it is 3. A null table gives -1.
  for (int f = 1; table != nullptr && f <= table->GetFieldsNumber(); ++f)
    if (f != except && dblayer::FieldLength(table, f) < kLongField) return f;
  return -1;
}

}  // namespace

std::string RSItemText(const tRSCollection* list, int index, bool root_has_conditions) {
  if (list == nullptr || index < 0 || index >= list->Count()) return {};
  tRSItem* item = list->Item(index);
  std::string text;
  // The conditions on the first table can sit in the sub-request instead of the item, so they
  // arrive as a flag.
  if (HasConditions(item->Request()) || (index == 0 && root_has_conditions)) text += std::string{kRestrictedMark, ' '};
  if (!item->Name().empty()) text += item->Name() + " : ";
  std::string name = PathText(item->Path());
  if (name.empty()) {
    dblayer::TSubSchema* table = item->GetTableDescr();
    name = table != nullptr ? std::string(table->GetSubSchemaTitle()) : "База данных";
  }
  return text + name;
}

// ---- The tree of tables ----------------------------------------------------------------------

tRSOutline::tRSOutline(const tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar, tRSCollection* list,
                       bool root_has_conditions)
    : tOutlineViewer(bounds, h_bar, v_bar), root_has_conditions_(root_has_conditions), list_(list) {
  // Every item present at the start is expanded. Items added later get into expanded_ only through
  // Adjust.
  for (int i = 0; i < list_->Count(); ++i) expanded_.push_back(list_->Item(i));
  Refresh();
}

// Keeps an item in expanded_ at most once, so a single erase is enough to collapse it.
void tRSOutline::Adjust(tNodePtr node, bool expand) {
  auto* item = static_cast<tRSItem*>(node);
  const auto at = std::find(expanded_.begin(), expanded_.end(), item);
  if (expand && at == expanded_.end()) expanded_.push_back(item);
  if (!expand && at != expanded_.end()) expanded_.erase(at);
}

// The list is flat and the tree exists only through OwnerItem(). Because && stops early, i counts
// down only on items that node owns, which gives its children in list order.
cellui::tOutlineViewer::tNodePtr tRSOutline::GetChild(tNodePtr node, int i) {
  for (int k = 0; k < list_->Count(); ++k)
    if (list_->Item(k)->OwnerItem() == node && i-- == 0) return list_->Item(k);
  return nullptr;
}

int tRSOutline::GetNumChildren(tNodePtr node) {
  int n = 0;
  for (int k = 0; k < list_->Count(); ++k)
    if (list_->Item(k)->OwnerItem() == node) ++n;
  return n;
}

cellui::tOutlineViewer::tNodePtr tRSOutline::GetRoot() { return list_->Count() > 0 ? list_->Item(0) : nullptr; }

std::string tRSOutline::GetText(tNodePtr node) {
  return RSItemText(list_, list_->IndexOf(node), root_has_conditions_);
}

bool tRSOutline::IsExpanded(tNodePtr node) {
  return std::find(expanded_.begin(), expanded_.end(), static_cast<tRSItem*>(node)) != expanded_.end();
}

// Without a focused node this gives 0, the same as for the first table, so the editing commands
// still check the index against Count() before using it.
int tRSOutline::FocusedIndex() {
  tNodePtr node = GetNode(FocusedPos);
  return node != nullptr ? list_->IndexOf(node) : 0;
}

// Collapsing removes the pointer from expanded_. One left behind could match a new item allocated
// at the same address.
void tRSOutline::Forget(tRSItem* item) { Adjust(item, false); }

// ---- The dialog ------------------------------------------------------------------------------

tReqSelEditor::tReqSelEditor(tRSCollection* list, tLimitReq* condition, uint16_t flags)
    : tDialogCont(tRect{{5, 2}, {74, 20}}, "Ограничения на таблицы запроса"),
      list_(list),
      condition_(condition),
      flags_(flags) {
  HelpCtx = kSelEditorHelpCtx;
  auto* h = new cellui::tScrollBar(tRect{{2, 13}, {65, 14}});
  Insert(h);
  auto* v = new cellui::tScrollBar(tRect{{68, 1}, {69, 12}});
  Insert(v);
  const bool root_conditions = condition_ != nullptr && HasConditions(condition_->SubRequest());
  outline_ = new tRSOutline(tRect{{1, 1}, {68, 13}}, h, v, list_, root_conditions);
  Insert(outline_);
  Insert(new cellui::tButton(tRect{{5, 15}, {16, 17}}, "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(tRect{{21, 15}, {32, 17}}, "~З~апрос", cmRSRestriction, cellui::bfNormal));
  rename_ = new cellui::tButton(tRect{{37, 15}, {49, 17}}, "Имя ~У~зла", cmRSRename, cellui::bfNormal);
  Insert(rename_);
  Insert(new cellui::tButton(tRect{{53, 15}, {64, 17}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  rename_->SetState(cellui::sfDisabled, true);
  outline_->Select();
}

// Runs after each event the dialog handles, so it touches and redraws the button only when the
// state really changes.
void tReqSelEditor::SyncRename() {
  if (outline_ == nullptr || rename_ == nullptr) return;
  const bool first = outline_->FocusedIndex() == 0;
  if (rename_->GetState(cellui::sfDisabled) != first) {
    rename_->SetState(cellui::sfDisabled, first);
    rename_->DrawView();
  }
}

void tReqSelEditor::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown) {
    // The two shortcuts are rewritten into the commands of the buttons and caught by the test
    // below in the same call, so key and button share one path. Ins and Ctrl+Del have no button
    // and act at once.
    switch (e.KeyCode) {
      case kbShiftF9:
        e.What = cellui::evCommand, e.Command = cmRSRestriction;
        break;
      case kbAltN:
        e.What = cellui::evCommand, e.Command = cmRSRename;
        break;
      case cellui::kbIns:
        AddTable();
        ClearEvent(e);
        break;
      case cellui::kbCtrlDel:
        DeleteTable();
        ClearEvent(e);
        break;
    }
  }
  if (e.What == cellui::evCommand && (e.Command == cmRSRestriction || e.Command == cmRSRename)) {
    e.Command == cmRSRestriction ? EditRestriction() : Rename();
    ClearEvent(e);
  }
  tDialogCont::HandleEvent(e);
  // The first table is the join's own: it keeps the name its path gives.
  SyncRename();
}

void tReqSelEditor::EditRestriction() {
  const int index = outline_->FocusedIndex();
  if (index < 0 || index >= list_->Count()) return;
  if (index == 0) {
    // The sub-request itself, edited on a copy that replaces it when accepted.
    if (condition_ == nullptr || condition_->SubRequest() == nullptr) return;
    tReqLimit* current = condition_->SubRequest();
    // lent owns the intermediate request and frees it at the end of the block. edited has no such
    // owner: each way out that doesn't pass it to condition_ has to free it by hand.
    core::Owned<tRootReq> lent(ReqLimitToRootReq(current));
    tRequest* edited = RootReqToReqLimit(lent.get(), condition_);
    if (!ExecReqInspector(uint16_t(flags_ & kRestrictionFlags & ~kRiCopy), "", edited)) {
      FreeReqHandle(edited);
      return;
    }
    auto* sub = dynamic_cast<tReqLimit*>(edited);
    if (sub == nullptr) {
      FreeReqHandle(edited);
      return;
    }
    // The condition gets the new sub-request right away, not when the dialog closes, so current
    // must not be used from here on. The outline holds only a flag, not the request, and has to be
    // told the new state.
    condition_->SetSubRequest(sub);
    sub->SetCondition(condition_);
    outline_->SetRootHasConditions(HasConditions(sub));
    outline_->DrawView();
    return;
  }
  tRSItem* item = list_->Item(index);
  dblayer::TSubSchema* table = item->GetTableDescr();
  if (table == nullptr) return;
  auto* own = dynamic_cast<tRootReq*>(item->Request());
  // An item without a request first gets an empty AND request, so that there is something to copy.
  // If the user cancels, the check for conditions at the end takes it away again.
  if (own == nullptr) {
    own = NewRootReq(table, kCodeAnd);
    SetReqRPL(own, inspector::SessionLevel());
    item->SetReq(own);
  }
  // The parameter procedure and the linker come from the list and are set before ValidateRequest.
  // The same is done again on the accepted copy, so it doesn't depend on what copying or editing
  // left in it.
  own->SetGParam(list_->ParamProc());
  own->SetLinker(list_->Linker());
  own->ValidateRequest();
  // A copy is edited: accepted, it replaces the item's request.
  tRequest* edited = CopyReq(own);
  if (!ExecReqInspector(kItemRequestFlags & ~kRiCopy, "", edited)) {
    FreeReqHandle(edited);
  } else {
    auto* root = dynamic_cast<tRootReq*>(edited);
    if (root != nullptr) {
      root->SetGParam(list_->ParamProc());
      root->SetLinker(list_->Linker());
      root->SetParamRec(nullptr);
      root->ValidateRequest();
      item->SetReq(root);
    } else {
      FreeReqHandle(edited);
    }
  }
  // A restriction without conditions is no restriction.
  if (!HasConditions(item->Request())) item->SetReq(nullptr);
  outline_->DrawView();
}

void tReqSelEditor::Rename() {
  const int index = outline_->FocusedIndex();
  // Alt+N arrives here even while the button is disabled, so the first table has to be refused
  // here as well.
  if (index <= 0 || index >= list_->Count()) return;
  tRSItem* item = list_->Item(index);
  if (item->GetTableDescr() == nullptr) return;
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return;
  auto* dlg = new dialogs::tDialogCont(tRect{{0, 0}, {44, 7}}, "Атрибуты узла");
  ViewDrop drop{dlg};
  dlg->Options |= cellui::ofCenterX | cellui::ofCenterY;
  auto* line = new cellui::tInputLine(tRect{{2, 2}, {42, 3}}, 255);
  dlg->Insert(line);
  dlg->Insert(new cellui::tLabel(tRect{{2, 1}, {13, 2}}, "~И~мя узла", line));
  dlg->Insert(new cellui::tButton(tRect{{1, 4}, {15, 6}}, "Принять", cellui::cmOK, cellui::bfDefault));
  dlg->Insert(new cellui::tButton(tRect{{15, 4}, {29, 6}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  dlg->Insert(new cellui::tButton(tRect{{29, 4}, {43, 6}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  line->Data = item->Name();
  line->Select();
  if (desk->ExecView(dlg) != cellui::cmOK) return;
  // An empty name is accepted and simply leaves out the prefix in RSItemText. changed_ stays as it
  // was, since the set of tables is the same and the condition can keep its fields.
  item->SetName(line->Data);
  outline_->Refresh();
  outline_->DrawView();
}

void tReqSelEditor::AddTable() {
  const int index = outline_->FocusedIndex();
  if (index < 0 || index >= list_->Count()) return;
  tRSItem* owner = list_->Item(index);
  tRect at;
  GetBounds(at);
  // Places the table picker two cells right of and below the dialog: from {5,2}-{74,20} it goes to
  // {7,4}-{76,22}.
  at.A.X = int16_t(at.A.X + 2), at.B.X = int16_t(at.B.X + 2);
  at.A.Y = int16_t(at.A.Y + 2), at.B.Y = int16_t(at.B.Y + 2);
  dblayer::PTransInfo path = SelectTableFromEx(owner->GetTableDescr(), at, kTableOffered, kAddTableOptions, nullptr);
  if (path == nullptr) return;
  // The path is moved into the call and can't be used afterwards. A negative result counts as
  // nothing added, so changed_ is left alone.
  if (AddRSItem(list_, index, std::move(path)) < 0) return;
  // A collapsed owner would hide the new row, so it is expanded before the refresh.
  outline_->Adjust(owner, true);
  changed_ = true;
  outline_->Refresh();
  outline_->DrawView();
}

void tReqSelEditor::DeleteTable() {
  const int index = outline_->FocusedIndex();
  if (index <= 0 || index >= list_->Count()) return;
  if (core::MessageBox(kMsgDeleteNode, cellui::mfConfirmation | cellui::mfOKButton | cellui::mfCancelButton) !=
      cellui::cmOK)
    return;
  // The items that go are forgotten first: the tree must not keep them.
  tRSItem* doomed = list_->Item(index);
  // Collects the whole subtree level by level. going grows while it is walked, so the loop uses an
  // index and rereads size(): push_back may move the elements and would invalidate iterators. If
  // item 1 owns 2 and 2 owns 3, it grows from {1} to {1, 2} and then {1, 2, 3}.
  std::vector<tRSItem*> going{doomed};
  for (size_t k = 0; k < going.size(); ++k)
    for (int i = 0; i < list_->Count(); ++i)
      if (list_->Item(i)->OwnerItem() == going[k]) going.push_back(list_->Item(i));
  for (tRSItem* item : going) outline_->Forget(item);
  DeleteRSItem(list_, index);
  changed_ = true;
  outline_->Refresh();
  // The old position may now lie past the last row: with the focus at 4 and three tables left it
  // becomes 2. The inner max keeps the limit from falling to -1 on an empty list.
  outline_->AdjustFocus(std::min<int>(outline_->FocusedPos, std::max(0, list_->Count() - 1)));
  outline_->DrawView();
}

bool ExecReqSelEditor(tLimitReq* condition, uint16_t flags) {
  if (condition == nullptr || condition->SubRequest() == nullptr) return false;
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  tReqLimit* sub = condition->SubRequest();
  core::Owned<tRSCollection> list;
  // The dialog works on this copy, so a cancel drops the added, deleted and renamed tables
  // together with list.
  if (sub->RSList() != nullptr && sub->RSList()->Count() > 0) {
    list.reset(CopyRSList(sub->RSList()));
  } else {
    // A join of the sub-request's table alone.
    list.reset(new tRSCollection());
    auto* item = new tRSItem();
    // One step means no link, so PathText gives nothing and the row shows the table's title.
    dblayer::PTransInfo path = dblayer::NewTransInfo(1);
    path->steps[0].table = sub->GetTable();
    item->SetPath(std::move(path));
    list->AtInsert(0, item);
    list->SetRootRequest(condition->GetRoot());
    if (tRootReq* root = condition->GetRoot()) list->SetLinker(root->Linker());
  }
  auto* dlg = new tReqSelEditor(list.get(), condition, flags);
  ViewDrop drop{dlg};
  if (desk->ExecView(dlg) != cellui::cmOK) return false;
  // Has to be read before the dialog is destroyed below.
  const bool changed = dlg->Changed();
  // The window goes before its list is handed over: the condition may drop a list of one table.
  cellui::DestroyView(dlg);
  drop.v = nullptr;
  if (changed) {
    dblayer::TSubSchema* table = condition->GetTable();
    const int op = condition->Operation();
    // kOpRepeats, kOpNoRepeats and a kOpUnique without a group field stay as they are. Every other
    // case, such as kOpUnique with a group field, becomes kOpRepeats.
    if ((op != kOpRepeats && op != kOpNoRepeats && op != kOpUnique) || (op == kOpUnique && condition->GroupField() > 0))
      condition->SetOperation(kOpRepeats);
    const int first = ShortField(table);
    // With several tables or a group field the condition takes a field list and -1 as its single
    // field; otherwise it takes the single field and no list. Either way the earlier choice gives
    // way to the first short field, as joined numbers shift when tables before them come or go.
    if (list->Count() > 1 || condition->GroupField() > 0) {
      condition->SetField(-1);
      dblayer::PFieldList fields = dblayer::NewFieldList(table, 1);
      fields->fields[0] = int16_t(first);
      condition->SetFieldList(std::move(fields));
    } else {
      condition->SetField(first);
      condition->SetFieldList(nullptr);
    }
    // Passing first as the exception keeps the group field from being the field just set.
    if (condition->GroupField() > 0) condition->SetGroup(ShortField(table, first), condition->GroupFunction());
  }
  // The sub-request is fetched from the condition again, because EditRestriction may have replaced
  // the one sub points to. release() hands the list over, so it isn't destroyed on return. Setup
  // comes last, when the fields and the list are both in place.
  condition->SubRequest()->SetRSList(list.release());
  condition->Setup();
  return true;
}

}  // namespace requests
