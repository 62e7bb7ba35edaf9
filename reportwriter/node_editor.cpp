// The node outline and the node editor.
#include "reportwriter/node_editor.h"

#include <algorithm>

#include "core/exceptions.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "project/project.h"
#include "reportwriter/node_refs.h"
#include "reportwriter/rwf_exec.h"
#include "reportwriter/rwf_file.h"
#include "requests/requests.h"

namespace reportwriter {

using cellui::TEvent;
using cellui::tRect;

// Shows a report form's node tree as an outline and runs the dialog that edits it. The outline
// holds no tree of its own: each row is a 32-bit id with a node's position in its low half, and
// text, children and marks are looked up in the form through that id. Which rows are open is kept
// in flag bits on the form's nodes, so it belongs to the form, not to the view. After a change to
// nodes or flags, the rows must be refreshed before an item is focused. ExecNodeEditor lets the
// dialog work on a copy and swaps it in only on acceptance.
VT_DEFINE_CLASS(tFDOutline, cellui::tOutlineViewer, 0)
VT_DEFINE_CLASS(tNodeEditor, dialogs::tDialogCont, 0)

namespace {

constexpr uint16_t kHelpNodeEditor = 1056;
constexpr uint16_t kHelpSort = 1058;
constexpr uint16_t kHelpRequest = 1059;
constexpr uint16_t kHelpAttributes = 1060;
constexpr uint16_t kHelpLinkKind = 1061;
constexpr uint16_t kHelpSortDialog = 1062;
constexpr uint16_t kHelpDropOutline = 1202;
constexpr uint16_t kbShiftF9 = 0x5C00;
constexpr uint16_t kbCtrlF8 = 0x6500;
constexpr uint16_t kbAltN = 0x3100;
constexpr uint16_t kbAltZ = 0x2C00;
constexpr uint16_t kbAltIns = 0xA200;

bool IsPhotoTable(dblayer::TSubSchema* table) {
  // The test data entry installs, read without keeping it.
  tPhotoTableTest test = SetPhotoTableTest(nullptr);
  // Puts the test back at once, since the read above took it out; otherwise the first query would
  // leave photo tables unrecognized from then on.
  SetPhotoTableTest(test);
  return table != nullptr && test != nullptr && test(table);
}

constexpr uint8_t kPlainLinks[] = {2, 3, 4, 6, 7, 9, 10, 12, 21, 22};
constexpr uint8_t kCodeLinks[] = {15, 16, 17, 18, 19, 20};

}  // namespace

// ---- The outline ------------------------------------------------------------------------------

tFDOutline::tFDOutline(const tRect& bounds, tFSCol* form, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                       bool show_fields)
    : cellui::tOutlineViewer(bounds, h_bar, v_bar), Form(form), ShowFields(show_fields ? 1 : 0) {
  // The use counts must be fresh before the first drawing, because Marks shows its star from them.
  if (Form != nullptr) Form->SetNFlags();
  Refresh();
  // Starts at 1 so that the root keeps its own expanded flag. The refresh after the loop is needed
  // because the cleared flags change which rows exist.
  if (Form != nullptr && Form->Nodes() != nullptr)
    for (int i = 1; i < Form->Nodes()->Count(); ++i)
      Form->Nodes()->Node(i)->Flags &= uint16_t(~(kNodeExpanded | kNodeFieldsExpanded));
  Refresh();
}

void tFDOutline::ChangeBounds(const tRect& bounds) {
  cellui::tOutlineViewer::ChangeBounds(bounds);
  Refresh();
}

void tFDOutline::Refresh() {
  cellui::tOutlineViewer::Refresh();
  // Draw puts up to 8 columns of marks before an item's graph and text, so the horizontal range is
  // widened past what the base class set. The addition is relative and has to follow the base
  // call.
  SetLimit(Limit.X + 10, Limit.Y);
}

// An id holds a position in the collection, not an identity: after a node is inserted or deleted,
// the same id may give another node or, past the end, none. Ids should therefore not be kept
// across such changes.
tFDItem* tFDOutline::NodeOf(uint32_t id) const {
  if (Form == nullptr || Form->Nodes() == nullptr || (id >> 16) != kOutlineNode) return nullptr;
  const int n = int(id & 0xFFFF);
  return n < Form->Nodes()->Count() ? Form->Nodes()->Node(n) : nullptr;
}

int tFDOutline::ExtraFields(dblayer::TSubSchema* table) const {
  // These rows follow the table's own fields. A photo table with 12 fields that is not a TBD table
  // gets 13 field rows, and number 13 is the extra one.
  return (IsPhotoTable(table) ? 1 : 0) + (requests::IsTBDTable(table) ? 1 : 0);
}

int tFDOutline::GetNumChildren(tNodePtr item) {
  const uint32_t id = Id(item);
  const uint16_t kind = uint16_t(id >> 16);
  const int n = int(id & 0xFFFF);
  // The low half is a node position for nodes, groups and fields alike, so one range check serves
  // them all. It also answers 0 for the root id when the collection is empty.
  if (Form == nullptr || Form->Nodes() == nullptr || n >= Form->Nodes()->Count()) return 0;
  tFDItem* node = Form->Nodes()->Node(n);
  if (kind == kOutlineGroup) {
    dblayer::TSubSchema* t = node->Table();
    return t != nullptr ? t->GetFieldsNumber() + ExtraFields(t) : 0;
  }
  if (kind != kOutlineNode) return 0;
  int count = 0;
  // Only direct children count. The scan starts behind the node, so it relies on children standing
  // after their parent in the collection, an order eInsert keeps.
  for (int i = n + 1; i < Form->Nodes()->Count(); ++i)
    if (Form->Nodes()->Node(i)->Owner() == node) ++count;
  if (ShowFields && node->Table() != nullptr) ++count;
  return count;
}

cellui::tOutlineViewer::tNodePtr tFDOutline::GetChild(tNodePtr item, int i) {
  const uint32_t id = Id(item);
  const uint16_t kind = uint16_t(id >> 16);
  const int n = int(id & 0xFFFF);
  // Child indexes count from 0 and field numbers from 1: child 0 of the group of node 3 is the id
  // 0x00010003. The index is not checked here; it must be below GetNumChildren.
  if (kind == kOutlineGroup) return Ptr(FieldItem(i + 1, n));
  tFDItem* node = NodeOf(id);
  if (node == nullptr) return nullptr;
  // When fields are shown, the group row comes first and the real children move down by one: index
  // 2 becomes 1, which the loop below resolves to the second child node. The index is decremented
  // only for nodes that belong to this parent.
  if (ShowFields && node->Table() != nullptr) {
    if (i == 0) return Ptr(GroupItem(n));
    --i;
  }
  for (int k = n + 1; k < Form->Nodes()->Count(); ++k)
    if (Form->Nodes()->Node(k)->Owner() == node && i-- == 0) return Ptr(NodeItem(k));
  return nullptr;
}

std::string tFDOutline::FieldNameExPh(int n, int k) const {
  tFDItem* node = NodeOf(NodeItem(n));
  dblayer::TSubSchema* t = node != nullptr ? node->Table() : nullptr;
  if (t == nullptr) return {};
  // Fields are numbered from 1. Past the table's own fields, a TBD table names the row itself and
  // any other table gets the photo name whatever the number, so the caller has to keep k within
  // the group's child count.
  if (k <= t->GetFieldsNumber()) return dblayer::FieldName(t, k);
  if (requests::IsTBDTable(t)) return requests::FieldNameEx(t, k);
  return "Фото";
}

std::string tFDOutline::GetText(tNodePtr item) {
  const uint32_t id = Id(item);
  const uint16_t kind = uint16_t(id >> 16);
  if (kind == kOutlineGroup) return kNodeFieldsText;
  if (kind == kOutlineNode) {
    tFDItem* node = NodeOf(id);
    return node != nullptr ? node->GetVName() : std::string();
  }
  // Nodes and groups have returned above, so the upper half is the field number itself.
  return FieldNameExPh(int(id & 0xFFFF), kind);
}

bool tFDOutline::IsExpanded(tNodePtr item) {
  const uint32_t id = Id(item);
  const uint16_t kind = uint16_t(id >> 16);
  // Rebuilds a node id from the low half, because NodeOf refuses group ids and a group's state is
  // kept on its node.
  tFDItem* node = NodeOf(NodeItem(int(id & 0xFFFF)));
  if (node == nullptr) return false;
  if (kind == kOutlineNode) return (node->Flags & kNodeExpanded) != 0;
  if (kind == kOutlineGroup) return (node->Flags & kNodeFieldsExpanded) != 0;
  return false;
}

void tFDOutline::Adjust(tNodePtr item, bool expand) {
  const uint32_t id = Id(item);
  const uint16_t kind = uint16_t(id >> 16);
  tFDItem* node = NodeOf(NodeItem(int(id & 0xFFFF)));
  if (node == nullptr || (kind != kOutlineNode && kind != kOutlineGroup)) return;
  // The node and its field group have separate bits, so opening one leaves the other alone. Only
  // the flag changes here; this method does not call Refresh.
  const uint16_t flag = kind == kOutlineNode ? kNodeExpanded : kNodeFieldsExpanded;
  node->Flags = expand ? uint16_t(node->Flags | flag) : uint16_t(node->Flags & ~flag);
}

std::string tFDOutline::Marks(uint32_t id) const {
  tFDItem* node = NodeOf(id);
  // Groups and fields get blanks as wide as the full marks, which lines their graphs up with those
  // of linked nodes.
  if (node == nullptr) return std::string(8, ' ');
  std::string marks = node->RecUses != 0 || node->SetUses != 0 || node->TotalUses != 0 ? "* " : "  ";
  // The root and nodes without a table keep just the two-column use mark. A used node with a
  // request, sorting and a link other than equal or alternative gets "З C > * ". An alternative
  // link shows its dash only when the parent has an owner too, so directly under the root it stays
  // blank.
  if (node->Owner() != nullptr && node->Table() != nullptr) {
    std::string more = node->Request() != nullptr ? "З " : "  ";
    more += node->SortFields() != nullptr ? "C " : "  ";
    if (node->LinkKind == kLinkAlternative)
      more += node->Owner()->Owner() != nullptr ? "- " : "  ";
    else if (node->LinkKind == kLinkEqual)
      more += "  ";
    else
      more += "> ";
    marks = more + marks;
  }
  return marks;
}

void tFDOutline::Draw() {
  if (Width <= 0 || Height <= 0) return;
  const uint16_t normal = GetColor(0x0101);
  const int skip = std::max<int32_t>(Delta.X, 0);
  // Each line is composed from column 0 and written from column skip, so the buffer must cover the
  // scrolled-off part plus the visible width. The rest is slack for long texts.
  std::vector<uint16_t> line(size_t(skip) + size_t(Width) + 512 + cellui::kMaxCells);
  int drawn = 0;
  FirstThat([&](tNodePtr item, int level, int p, uint32_t lines, uint8_t flags) {
    // Returning true ends the walk below the last visible row; rows above the window are passed
    // over without being drawn.
    if (p >= Delta.Y + Height) return true;
    if (p < Delta.Y) return false;
    uint16_t color;
    if (p == FocusedPos && GetState(cellui::sfFocused)) color = GetColor(0x0202);
    else if (IsSelected(p)) color = GetColor(0x0707);
    else color = normal;
    std::string text = GetText(item);
    // The tildes make MoveCStr switch to the other attribute of the color pair, which sets items
    // without the expanded flag apart.
    if (!(flags & cellui::ovExpanded)) text = "~" + text + "~";
    text = Marks(Id(item)) + GetGraph(level, lines, flags) + text;
    std::fill(line.begin(), line.end(), uint16_t(uint8_t(color) << 8 | ' '));
    // The last kMaxCells cells are kept spare, and a longer text is cut before it is moved into
    // the buffer.
    const size_t room = line.size() - cellui::kMaxCells;
    if (size_t(cellui::CStrLen(text)) > room) text.resize(room);
    cellui::MoveCStr(line.data(), text, color);
    WriteLine(0, int16_t(p - Delta.Y), Width, 1, line.data() + skip);
    drawn = p - Delta.Y + 1;
    return false;
  });
  std::vector<uint16_t> blank(size_t(Width) + cellui::kMaxCells);
  cellui::MoveChar(blank.data(), ' ', uint8_t(normal), Width);
  // Clears the rows below the last item. With no items drawn stays 0 and the whole view is
  // blanked, so nothing remains of a longer tree after a deletion or collapse.
  for (int y = drawn; y < Height; ++y) WriteLine(0, int16_t(y), Width, 1, blank.data());
}

uint32_t tFDOutline::FocusedItem() { return Id(GetNode(FocusedPos)); }

void tFDOutline::FocusItem(uint32_t id) {
  const int pos = GetIndex(Ptr(id));
  // Position 0 is accepted only if the first row really is this item. An item hidden under a
  // collapsed node thus leaves the focus where it was.
  if (pos > 0 || Id(GetNode(0)) == id) {
    AdjustFocus(pos);
    // The viewer takes its focus from the cursor row.
    SetCursor(0, int16_t(pos - Delta.Y));
    Focused(pos);
    DrawView();
  }
}

void tFDOutline::HandleEvent(TEvent& e) {
  if (e.What == cellui::evBroadcast && e.Command == cmOutlineItemText && e.Info != 0) {
    auto* text = reinterpret_cast<std::string*>(e.Info);
    const uint32_t id = FocusedItem();
    *text = GetText(Ptr(id));
    // A field or group is ambiguous without its node, so the node's name is added: the group of a
    // node named X answers "Поля узла - X". The sender owns the string and must keep it alive
    // during the broadcast.
    if ((id >> 16) != kOutlineNode) *text += " - " + GetText(Ptr(NodeItem(int(id & 0xFFFF))));
    ClearEvent(e);
    return;
  }
  cellui::tOutlineViewer::HandleEvent(e);
}

// ---- The editor -------------------------------------------------------------------------------

tNodeEditor::tNodeEditor(tFSCol* form, bool read_only)
    : dialogs::tDialogCont(tRect{{5, 2}, {74, int16_t(read_only ? 19 : 21)}}, kNodeEditorTitle),
      Form(form),
      ReadOnly(read_only) {
  // The later methods use Form and its nodes without checking them, so a missing one has to stop
  // the construction here.
  if (form == nullptr || form->Nodes() == nullptr) core::RaiseLogged(kNodeEditorInitError);
  HelpCtx = kHelpNodeEditor;
  auto* h_bar = new cellui::tScrollBar(tRect{{2, 12}, {66, 13}});
  Insert(h_bar);
  auto* v_bar = new cellui::tScrollBar(tRect{{68, 1}, {69, 12}});
  Insert(v_bar);
  Outline = new tFDOutline(tRect{{1, 1}, {68, 12}}, form, h_bar, v_bar, false);
  // The outline's constructor collapsed all nodes but the root; the editor opens with the full
  // tree, and the refresh counts the reopened rows.
  Outline->ExpandAll(Outline->GetRoot());
  Outline->Refresh();
  Insert(Outline);
  auto button = [&](int16_t x, int16_t y, int16_t w, const char* caption, uint16_t command, uint8_t flags,
                    uint16_t help) {
    auto* b = new cellui::tButton(tRect{{x, y}, {int16_t(x + w), int16_t(y + 2)}}, caption, command, flags);
    b->HelpCtx = help;
    Insert(b);
  };
  if (!read_only) {
    button(2, 14, 15, "~С~ортировка", cmNodeSort, cellui::bfNormal, kHelpSort);
    button(18, 14, 13, "~З~апрос", cmNodeRequest, cellui::bfNormal, kHelpRequest);
    button(32, 14, 12, "~У~зел...", cmNodeAttributes, cellui::bfNormal, kHelpAttributes);
    button(45, 14, 14, "~В~ид связи", cmNodeLinkKind, cellui::bfNormal, kHelpLinkKind);
    button(2, 16, 13, "Принять", cellui::cmOK, cellui::bfDefault, 0);
    button(18, 16, 13, "Отказ", cellui::cmCancel, cellui::bfNormal, 0);
    button(32, 16, 12, "Помощь", cellui::cmHelp, cellui::bfNormal, 0);
  } else {
    button(2, 14, 13, "Отказ", cellui::cmCancel, cellui::bfDefault, 0);
    button(18, 14, 13, "Помощь", cellui::cmHelp, cellui::bfNormal, 0);
  }
  Outline->Select();
}

// This is the read-only guard for all the operations: the shortcut keys still reach HandleEvent
// when the buttons are absent, but each operation returns at once on a null node.
tFDItem* tNodeEditor::FocusedNode() { return ReadOnly ? nullptr : Outline->NodeOf(Outline->FocusedItem()); }

void tNodeEditor::Redraw() {
  // Counts come first, then rows, then drawing: Marks reads the counts, and Draw walks the rows.
  Form->SetNFlags();
  Outline->Refresh();
  Outline->DrawView();
}

void tNodeEditor::HandleEvent(TEvent& e) {
  // The dialog and its views go first; an event they have consumed no longer matches the tests
  // below. Buttons and shortcut keys then lead to the same operations.
  dialogs::tDialogCont::HandleEvent(e);
  enum Op { kNone, kSelect, kSort, kRename, kOper, kInsLinked, kInsAlt, kDelete } op = kNone;
  if (e.What == cellui::evCommand) {
    switch (e.Command) {
      case cmNodeRequest: op = kSelect; break;
      case cmNodeSort: op = kSort; break;
      case cmNodeAttributes: op = kRename; break;
      case cmNodeLinkKind: op = kOper; break;
      default: break;
    }
  } else if (e.What == cellui::evKeyDown) {
    switch (e.KeyCode) {
      case kbShiftF9: op = kSelect; break;
      case kbCtrlF8: op = kSort; break;
      case kbAltN: op = kRename; break;
      case kbAltZ: op = kOper; break;
      case cellui::kbIns: op = kInsLinked; break;
      case kbAltIns: op = kInsAlt; break;
      case cellui::kbCtrlDel: op = kDelete; break;
      default: break;
    }
  }
  if (op == kNone) return;
  // Cleared before the operation runs, as that may open a modal dialog with an event loop of its
  // own.
  ClearEvent(e);
  switch (op) {
    case kSelect: eSelect(); break;
    case kSort: eSort(); break;
    case kRename: eRename(); break;
    case kOper: eModifyOper(); break;
    case kInsLinked: eInsert(true); break;
    case kInsAlt: eInsert(false); break;
    case kDelete: eDelNode(); break;
    default: break;
  }
  Redraw();
}

void tNodeEditor::eDelNode() {
  tFDItem* node = FocusedNode();
  // The root has no owner and cannot be deleted.
  if (node == nullptr || node->Owner() == nullptr) return;
  if (core::MessageBox(kDeleteNodeQuestion, cellui::mfConfirmation | cellui::mfOKButton | cellui::mfCancelButton) !=
      cellui::cmOK)
    return;
  // The node's dependants (its subtree, the fields taking data from it) go with it.
  core::DisposeObject(node);
  // The node pointer is dead by now and the positions behind it may have moved, so the rows are
  // rebuilt before they are used again.
  Redraw();
}

void tNodeEditor::eInsert(bool linked) {
  tFDItem* parent = FocusedNode();
  if (parent == nullptr) return;
  tRect at;
  GetBounds(at);
  at.A.X = int16_t(at.A.X + 2);
  at.A.Y = int16_t(at.A.Y + 2);
  at.B.X = int16_t(at.B.X + 2);
  at.B.Y = int16_t(at.B.Y + 2);
  // A linked node's table is chosen starting from the parent's table. An alternative node, or one
  // under a parent without a table, chooses with no starting table.
  dblayer::PTransInfo path = linked && parent->Table() != nullptr
                                 ? requests::SelectTableFromEx(parent->Table(), at, 0, 0, nullptr)
                                 : requests::SelectTableFrom(nullptr, at, 0, nullptr);
  // Without a chosen path the form stays untouched.
  if (path == nullptr || path->steps.empty()) return;
  auto* node = new tFDItem(parent, std::move(path));
  node->LinkKind = linked ? kLinkEqual : kLinkAlternative;
  // Right after its parent.
  tFDCollection& nodes = *Form->Nodes();
  // Keeps the order that the child scans rely on. With the parent at position 2 the new node takes
  // 3, ahead of the parent's earlier children, and the nodes behind it move up by one.
  nodes.AtInsert(nodes.IndexOfNode(parent) + 1, node);
  node->SetCollection(&nodes);
  // Under a collapsed parent the new node would have no row, and FocusItem would do nothing.
  parent->Flags |= kNodeExpanded;
  // The rows must include the new node before it can be focused, so this cannot wait for the
  // redraw that HandleEvent does afterwards.
  Redraw();
  Outline->FocusItem(NodeItem(nodes.IndexOfNode(node)));
}

void tNodeEditor::eSelect() {
  tFDItem* node = FocusedNode();
  if (node == nullptr || node->Table() == nullptr) return;
  requests::tRequest* request = node->Request();
  if (request == nullptr) {
    requests::tRootReq* root = requests::NewRootReq(node->Table(), requests::kCodeAnd);
    if (root == nullptr) return;
    InstallChiefNodesParamsSupport(node, root);
    requests::tReqProperty p;
    requests::GetReqProperty(root, p);
    // The high byte takes the session's user level and the low byte stays as it was: flags 0x0012
    // at level 3 become 0x0312.
    p.Flags = uint16_t((p.Flags & 0x00FF) | (uint16_t(project::SessionUserLevel()) << 8));
    requests::SetReqProperty(root, p);
    node->SetRequest(root);
    request = root;
  } else {
    request->ValidateRequest();
  }
  requests::tRequest* edited = request;
  requests::ExecReqInspector(requests::kRiReports, "", edited);
  // The inspector takes the pointer by reference and may exchange it. A request edited in place is
  // already the node's and is not set again.
  if (edited != request) node->SetRequest(dynamic_cast<requests::tRootReq*>(edited));
  // A request left without a condition is none.
  auto* root = node->Request();
  // This also drops the root made above when the user adds nothing to it, so merely opening the
  // inspector leaves no request mark on the node.
  if (root != nullptr && root->Children().empty()) node->SetRequest(nullptr);
}

void tNodeEditor::eSort() {
  tFDItem* node = FocusedNode();
  if (node == nullptr || node->Table() == nullptr) return;
  core::Owned<dialogs::tDialogCont> d(new dialogs::tDialogCont(tRect{{0, 0}, {45, 13}}, "Поля сортировки"));
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  d->HelpCtx = kHelpSortDialog;
  auto* bar = new cellui::tScrollBar(tRect{{42, 1}, {43, 9}});
  d->Insert(bar);
  // Space marks a field ascending, then descending, then not at all.
  auto* fields = new requests::tOwnFieldViewer(tRect{{2, 1}, {42, 9}}, nullptr, bar, node->Table(),
                                               requests::kOfDirected | requests::kOfEmbedded, {});
  d->Insert(fields);
  d->Insert(new cellui::tButton(tRect{{2, 10}, {14, 12}}, "Принять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{16, 10}, {28, 12}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  d->Insert(new cellui::tButton(tRect{{30, 10}, {42, 12}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  if (node->SortFields() != nullptr) fields->SetChoice(node->SortFields());
  fields->Select();
  const uint16_t result = cellui::Desktop()->ExecView(d.get());
  // The choice is read while the dialog still exists, because the field list goes with it. Any
  // other result keeps the old sorting.
  if (result == cellui::cmOK) node->SetSortFields(fields->GetChoice());
  // DestroyView disposes of the dialog, so the owner has to let go first or it would be deleted
  // twice. Until here the owner frees it if something raises.
  cellui::tView* v = d.release();
  cellui::DestroyView(v);
}

void tNodeEditor::eRename() {
  tFDItem* node = FocusedNode();
  if (node == nullptr || node->Table() == nullptr) return;
  core::Owned<dialogs::tDialogCont> d(new dialogs::tDialogCont(tRect{{0, 0}, {44, 10}}, "Атрибуты узла"));
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  d->HelpCtx = kHelpAttributes;
  auto* name = new cellui::tInputLine(tRect{{3, 2}, {41, 3}}, 255);
  d->Insert(name);
  d->Insert(new cellui::tLabel(tRect{{2, 1}, {20, 2}}, "~И~мя узла", name));
  auto* boxes = new cellui::tCheckBoxes(
      tRect{{3, 4}, {41, 6}},
      cellui::NewSItem("использовать внешнее ограничение", cellui::NewSItem("использовать внешнюю сортировку", nullptr)));
  d->Insert(boxes);
  d->Insert(new cellui::tButton(tRect{{2, 7}, {14, 9}}, "Принять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{15, 7}, {27, 9}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  d->Insert(new cellui::tButton(tRect{{28, 7}, {40, 9}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  name->fSetData(node->Name);
  // Bit 0 is the first box, the outer limit, and bit 1 the second, the outer sort; a node with
  // only the outer sort gives 2. Reordering the labels means changing this line and the one that
  // reads the value back.
  boxes->SetValue(uint16_t(((node->Flags & kNodeOuterLimit) ? 1 : 0) | ((node->Flags & kNodeOuterSort) ? 2 : 0)));
  name->Select();
  const uint16_t result = cellui::Desktop()->ExecView(d.get());
  if (result == cellui::cmOK) {
    node->Name = name->fGetData();
    // Both bits are cleared and then set from the boxes; the other flags, the outline's expansion
    // bits among them, pass through unchanged.
    node->Flags = uint16_t((node->Flags & ~(kNodeOuterLimit | kNodeOuterSort)) | ((boxes->Value & 1) ? kNodeOuterLimit : 0) |
                           ((boxes->Value & 2) ? kNodeOuterSort : 0));
  }
  cellui::tView* v = d.release();
  cellui::DestroyView(v);
}

std::vector<uint8_t> AllowedLinkKinds(const tFDItem& node) {
  std::vector<uint8_t> ops(std::begin(kPlainLinks), std::end(kPlainLinks));
  const dblayer::tTransInfo* path = node.TransInfo();
  if (path != nullptr && !path->steps.empty()) {
    const dblayer::TransStep& last = path->steps.back();
    // The linking field is the one through which the path's last step enters its table; without
    // such a field only the plain operations remain. The mask takes the top bit off the type
    // before comparing. A code field gives 16 operations instead of 10.
    if (last.table != nullptr && last.incoming > 0 &&
        (dblayer::FieldType(last.table, last.incoming) & 0x7F) == dblayer::ftCode)
      ops.insert(ops.end(), std::begin(kCodeLinks), std::end(kCodeLinks));
  }
  return ops;
}

void tNodeEditor::eModifyOper() {
  tFDItem* node = FocusedNode();
  // The root, and a node whose path has no more than one step, have no link operation to choose.
  if (node == nullptr || node->Owner() == nullptr || node->TransInfo() == nullptr ||
      node->TransInfo()->steps.size() <= 1)
    return;
  dialogs::tSelMask mask{};
  for (uint8_t op : AllowedLinkKinds(*node)) {
    // The menu works in positions, not operation codes, so codes are converted on the way in and
    // back on the way out. Position 10 sets bit 2 of byte 1 in the mask.
    const int p = requests::op2st(op);
    mask[size_t(p) / 8] = uint8_t(mask[size_t(p) / 8] | (1u << (p % 8)));
  }
  tRect at;
  GetBounds(at);
  at = tRect{{int16_t(at.A.X + 2), int16_t(at.A.Y + 2)}, {int16_t(at.B.X + 2), int16_t(at.A.Y + 12)}};
  const int chosen = dialogs::SelectAction(at, uint16_t(requests::kStrEditorOperation), requests::kEditorPositions + 1,
                                           requests::op2st(node->LinkKind), mask);
  // Zero or less means nothing was chosen, and the link stays as it was.
  if (chosen > 0) node->LinkKind = uint8_t(requests::st2op(chosen));
}

// ---- The drop-down ----------------------------------------------------------------------------

void FocusOutlineOn(tFDOutline& outline, tFDItem* node, const std::string& field_name) {
  tFDCollection* nodes = outline.Form != nullptr ? outline.Form->Nodes() : nullptr;
  const int n = node != nullptr && nodes != nullptr ? nodes->IndexOfNode(node) : -1;
  if (n < 0) return;
  // The node itself is the fallback when the field name is empty, fields are not shown or no row
  // matches.
  uint32_t focus = NodeItem(n);
  if (!field_name.empty() && outline.ShowFields && node->Table() != nullptr) {
    const int own = node->Table()->GetFieldsNumber();
    const int total = outline.GetNumChildren(tFDOutline::Ptr(GroupItem(n)));
    // Own fields are tried first, so a real field with that name wins. Otherwise either special
    // name takes the first extra row: with 12 own fields and one extra, "Текст" gives field 13.
    for (int k = 1; k <= total; ++k)
      if (core::SameText(outline.FieldNameExPh(n, k), field_name) ||
          (k > own && (field_name == "Фото" || field_name == "Текст"))) {
        // The group has to be open and the rows recounted before the field has a row to focus.
        node->Flags |= kNodeFieldsExpanded;
        outline.Refresh();
        focus = FieldItem(k, n);
        break;
      }
  }
  // Parents are not opened here, so a node under a collapsed one does not get the focus.
  // DropDownOutLine opens all nodes before it calls this.
  outline.FocusItem(focus);
}

dialogs::TScrollerSense* DropDownOutLine(const tRect& bounds, tFSCol* form, const std::string& field_name,
                                         tFDItem* node, bool show_fields) {
  if (bounds.B.X - bounds.A.X <= 4 || form == nullptr || form->Nodes() == nullptr) return nullptr;
  core::Owned<dialogs::TSenseInput> line(
      new dialogs::TSenseInput(tRect{bounds.A, {int16_t(bounds.B.X - 4), int16_t(bounds.A.Y + 1)}}, 255));
  // The window starts one row below the line and is at least 7 rows high: bounds from row 5 to 6
  // give a window from 6 to 13.
  core::Owned<cellui::tScrollerWindow> window(new cellui::tScrollerWindow(
      tRect{{int16_t(bounds.A.X + 1), int16_t(bounds.A.Y + 1)}, {bounds.B.X, std::max<int16_t>(bounds.B.Y, int16_t(bounds.A.Y + 8))}}));
  window->HelpCtx = kHelpDropOutline;
  tRect inner;
  window->GetExtent(inner);
  inner.A.X = int16_t(inner.A.X + 1);
  inner.A.Y = int16_t(inner.A.Y + 1);
  inner.B.X = int16_t(inner.B.X - 1);
  inner.B.Y = int16_t(inner.B.Y - 1);
  cellui::tScrollBar* v = window->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  cellui::tScrollBar* h = window->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  auto* outline = new tFDOutline(inner, form, h, v, show_fields);
  tFDCollection& nodes = *form->Nodes();
  // Undoes the collapsing done by the outline's constructor, the root included, while field groups
  // stay closed. The flags are the form's own, so another outline on the same form sees the change
  // too.
  for (int i = 0; i < nodes.Count(); ++i)
    nodes.Node(i)->Flags = uint16_t((nodes.Node(i)->Flags | kNodeExpanded) & ~kNodeFieldsExpanded);
  outline->Refresh();
  window->Insert(outline);
  window->Viewer = outline;
  outline->Select();
  FocusOutlineOn(*outline, node, field_name);
  dialogs::TSenseInput* field = line.release();
  // The sense takes the 3 columns right after the shortened line, leaving the last column of the
  // bounds free. It receives both the line and the window, so their owners let go of them here.
  return new dialogs::TScrollerSense(tRect{{int16_t(bounds.B.X - 4), bounds.A.Y}, {int16_t(bounds.B.X - 1), int16_t(bounds.A.Y + 1)}},
                                     0, field, window.release());
}

// ---- Running ----------------------------------------------------------------------------------

core::Owned<tFSCol> CopyForm(tFSCol& form) {
  core::Owned<core::tResourceFile> file(CreateTempRForm());
  SaveRForm(file.get(), &form);
  tReadResult result;
  core::Owned<tFSCol> copy = ReadRForm(*file, result);
  // The file name is carried over by hand, as the copy comes from a temporary file. If reading
  // fails the result is null, which callers must expect.
  if (copy != nullptr) copy->FileName = form.FileName;
  return copy;
}

bool ExecNodeEditor(core::Owned<tFSCol>& form, bool read_only) {
  if (form == nullptr) core::RaiseLogged(kNodeEditorInitError);
  core::Owned<tFSCol> copy = CopyForm(*form);
  // The editor only borrows the copy. A null copy makes the constructor raise, and the caller's
  // form is still untouched then.
  core::Owned<tNodeEditor> editor(new tNodeEditor(copy.get(), read_only));
  const uint16_t result = cellui::Desktop()->ExecView(editor.get());
  cellui::tView* v = editor.release();
  // The editor points into the copy, so it is destroyed before the copy is handed over or dropped.
  cellui::DestroyView(v);
  if (result != cellui::cmOK || read_only) return false;
  // The old form is released here, so pointers to it or its nodes that a caller kept become
  // invalid once true is returned.
  form = std::move(copy);
  return true;
}

}  // namespace reportwriter
