// The pickers of a join's fields: the tree of its tables and their fields, marks in the order
// chosen, the search by the start of a name.
#include <algorithm>

#include "core/core.h"
#include "requests/field_pickers.h"
#include "requests/req_sel_editor.h"
#include "requests/tbd_names.h"

namespace requests {

using cellui::tRect;

// Shows the joined tables of a tRSCollection and their fields as one outline and turns the user's
// pick into join-wide field numbers. The constructor builds the nodes once and nodes_ does not
// change after that, so its indices can serve as the entries of order_, the marks in the order
// they were made. The two pickers run the tree through RunTree: SetChoice turns preset numbers
// into focus and marks, the events change them, and GetChoice turns them back into numbers through
// JoinedNumber. The caller's value is replaced only by an accepted, non-empty choice.
VT_DEFINE_CLASS(tRQSFieldTree, cellui::tOutlineViewer, 0)

namespace {

constexpr uint32_t kLongField = 255;
constexpr char kMarkSign = char(251);
constexpr char kRestrictedMark = char(0x87);
constexpr uint16_t kbBackspace = 0x0E08;
constexpr uint8_t kTreePalette[] = {8, 6, 7, 9, 10, 11, 12, 7, 6};

// HandleEvent takes Space for marking, so it can't be typed into a search and names are compared
// without blanks: "Order Date" is found by typing OrderD.
std::string Squeezed(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// The highest of the three bits wins: 0xC000 gives M, not U. A field with none of them gets a
// blank, so the column keeps its width.
char KeyLetter(uint32_t flags) {
  if (flags & 0x8000) return 'M';
  if (flags & 0x4000) return 'U';
  if (flags & 0x2000) return char(9);
  return ' ';
}

}  // namespace

// tables runs parallel to the list: tables[i] is the node of list item i. An owner must stand
// before its items in the list to be found; otherwise the item hangs under the first table. Nodes
// are held by unique_ptr, so the raw Owner pointers stay valid while nodes_ grows.
tRQSFieldTree::tRQSFieldTree(const tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                             tRSCollection* list, bool several)
    : tOutlineViewer(bounds, h_bar, v_bar), list_(list), several_(several) {
  std::vector<tNode*> tables;
  for (int i = 0; list_ != nullptr && i < list_->Count(); ++i) {
    tRSItem* item = list_->Item(i);
    // A table hangs under the field of its owner's table that links it (else under that table).
    tNode* under = nullptr;
    if (i > 0) {
      const int owner = list_->IndexOf(item->OwnerItem());
      under = owner >= 0 && owner < int(tables.size()) ? tables[size_t(owner)] : tables.front();
      const dblayer::tTransInfo* path = item->Path();
      const int link = path != nullptr && !path->steps.empty() ? path->steps.front().outgoing : -1;
      // Once under is a field node nothing later matches, because field nodes hang under table
      // nodes only. A path without steps gives link -1, which equals no field number, so the item
      // stays under the table.
      for (const auto& n : nodes_)
        if (n->Owner == under && n->Item == nullptr && n->Field == link) under = n.get();
    }
    auto table = std::make_unique<tNode>();
    table->Owner = under;
    table->Item = item;
    tables.push_back(table.get());
    tNode* owner = table.get();
    nodes_.push_back(std::move(table));
    dblayer::TSubSchema* t = item->GetTableDescr();
    std::vector<int> fields;
    for (int f = 1; t != nullptr && f <= t->GetFieldsNumber(); ++f) fields.push_back(f);
    // Stable, so fields whose names compare equal stay in number order. Sorting affects the
    // display only: each node keeps its real number in Field.
    std::stable_sort(fields.begin(), fields.end(), [&](int a, int b) {
      return core::CompareText(dblayer::FieldName(t, a), dblayer::FieldName(t, b)) < 0;
    });
    for (int f : fields) {
      auto node = std::make_unique<tNode>();
      node->Owner = owner;
      node->Field = int16_t(f);
      nodes_.push_back(std::move(node));
    }
  }
  if (!nodes_.empty()) ExpandAll(nodes_.front().get());
  Refresh();
  ShowCursor();
}

core::PString tRQSFieldTree::GetPalette() const { return kTreePalette; }

// A field node has no Item of its own and takes the table from its Owner, which the constructor
// always makes a table node.
dblayer::TSubSchema* tRQSFieldTree::TableOf(const tNode* node) const {
  if (node == nullptr) return nullptr;
  if (node->Item != nullptr) return node->Item->GetTableDescr();
  return node->Owner != nullptr && node->Owner->Item != nullptr ? node->Owner->Item->GetTableDescr() : nullptr;
}

std::string tRQSFieldTree::NameOf(const tNode* node) const {
  if (node == nullptr) return {};
  if (node->Item == nullptr) return dblayer::FieldName(TableOf(node), node->Field);
  return RSItemText(list_, list_->IndexOf(node->Item), false);
}

bool tRQSFieldTree::Choosable(const tNode* node) const {
  return node != nullptr && node->Item == nullptr && dblayer::FieldLength(TableOf(node), node->Field) < kLongField;
}

// Adds up the field counts of the tables listed before the owner: with tables of 10 and 5 fields,
// field 3 of the second is 10 + 3 = 13. A table node gives 0, which is no field number. SetChoice
// goes the other way with JTableNo and JFieldNo.
int tRQSFieldTree::JoinedNumber(const tNode* node) const {
  if (node == nullptr || node->Item != nullptr || node->Owner == nullptr) return 0;
  int before = 0;
  for (int i = 0; i < list_->Count(); ++i) {
    tRSItem* item = list_->Item(i);
    if (item == node->Owner->Item) return before + node->Field;
    dblayer::TSubSchema* t = item->GetTableDescr();
    before += t != nullptr ? t->GetFieldsNumber() : 0;
  }
  return 0;
}

void tRQSFieldTree::Adjust(tNodePtr node, bool expand) { static_cast<tNode*>(node)->Expanded = expand; }

// prefix_ counts letters of the focused node's name, so it loses its meaning when the focus moves.
// Focusing the same row again keeps it.
void tRQSFieldTree::Focused(int pos) {
  if (pos != FocusedPos) prefix_ = 0;
  tOutlineViewer::Focused(pos);
}

cellui::tOutlineViewer::tNodePtr tRQSFieldTree::GetChild(tNodePtr node, int i) {
  for (const auto& n : nodes_)
    if (n->Owner == node && i-- == 0) return n.get();
  return nullptr;
}

int tRQSFieldTree::GetNumChildren(tNodePtr node) {
  return int(std::count_if(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n->Owner == node; }));
}

cellui::tOutlineViewer::tNodePtr tRQSFieldTree::GetRoot() { return nodes_.empty() ? nullptr : nodes_.front().get(); }

bool tRQSFieldTree::IsExpanded(tNodePtr node) { return static_cast<tNode*>(node)->Expanded; }

std::string tRQSFieldTree::GetGraph(int level, uint32_t, uint8_t) { return std::string(size_t(level) * 3, ' '); }

// Seven characters come before NameOf's text in both kinds of row: one for the mark, four for the
// fold sign and two for the kind.
std::string tRQSFieldTree::GetText(tNodePtr p) {
  auto* node = static_cast<tNode*>(p);
  std::string text(1, node->Selected ? kMarkSign : ' ');
  if (HasChildren(node))
    text += node->Expanded ? "[-] " : "[+] ";
  else
    text += "    ";
  if (node->Item != nullptr) {
    auto* logic = dynamic_cast<tLogicReq*>(node->Item->Request());
    text += logic != nullptr && !logic->Children().empty() ? std::string{kRestrictedMark, ' '} : std::string("T ");
    return text + NameOf(node);
  }
  text += KeyLetter(dblayer::FieldFlag(TableOf(node), node->Field));
  return text + " " + NameOf(node);
}

// Removing a mark needs no check, while setting one goes through Choosable. A field marked again
// goes last: A, B, C with B unmarked and marked once more gives A, C, B.
void tRQSFieldTree::Selected(int pos) {
  if (!several_) return;
  auto* node = static_cast<tNode*>(GetNode(pos));
  if (node == nullptr || node->Item != nullptr) return;
  const int index = int(std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n.get() == node; }) -
                        nodes_.begin());
  if (node->Selected) {
    node->Selected = false;
    order_.erase(std::remove(order_.begin(), order_.end(), index), order_.end());
  } else if (Choosable(node)) {
    node->Selected = true;
    order_.push_back(index);
  }
  DrawView();
}

// Only cmOK can be refused: with several, until something is marked, otherwise while the focused
// row is a table or too long a field.
bool tRQSFieldTree::Valid(uint16_t command) {
  if (command != cellui::cmOK) return true;
  if (several_) return !order_.empty();
  return Choosable(static_cast<tNode*>(GetNode(FocusedPos)));
}

// Only the length of the typed text is stored; the text itself is taken back from the start of the
// focused name. A key that leads to no match changes neither focus nor prefix_, yet counts as
// handled.
bool tRQSFieldTree::Search(cellui::TEvent& e) {
  const uint8_t c = uint8_t(e.KeyCode & 0xFF);
  const bool back = e.KeyCode == kbBackspace;
  // Backspace has the low byte 8 and would fail the range test, so it is recognized by its full
  // code.
  if (!back && (c < 33 || c > 239)) return false;
  auto* focused = static_cast<tNode*>(GetNode(FocusedPos));
  if (focused == nullptr) return false;
  std::string prefix = Squeezed(NameOf(focused)).substr(0, size_t(prefix_));
  if (back) {
    if (prefix.empty()) return true;
    prefix.pop_back();
  } else {
    prefix += char(c);
  }
  // The first node under the same owner whose name starts so.
  for (int pos = 0;; ++pos) {
    auto* node = static_cast<tNode*>(GetNode(pos));
    if (node == nullptr) break;
    if (node->Owner != focused->Owner) continue;
    const std::string name = Squeezed(NameOf(node));
    if (name.size() >= prefix.size() && core::CompareText(name.substr(0, prefix.size()), prefix) == 0) {
      if (pos != FocusedPos) AdjustFocus(pos);
      // Set after AdjustFocus, because a move that reaches Focused zeroes prefix_.
      prefix_ = int(prefix.size());
      break;
    }
  }
  SetCursor(int16_t(prefix_ + 6), int16_t(FocusedPos - Delta.Y));
  DrawView();
  return true;
}

// Keys are tried here before the base outline, so a character such as '+' counts as search text.
// Enter is consumed even when Valid refuses, which leaves the window open.
void tRQSFieldTree::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown) {
    if (e.KeyCode == cellui::kbSpace) {
      Selected(FocusedPos);
      ClearEvent(e);
      return;
    }
    if (e.KeyCode == cellui::kbEnter) {
      if (Valid(cellui::cmOK)) EndModal(cellui::cmOK);
      ClearEvent(e);
      return;
    }
    if (Search(e)) {
      ClearEvent(e);
      return;
    }
  }
  tOutlineViewer::HandleEvent(e);
}

// Numbers without a table and fields that can't be chosen are skipped, and the focus goes to the
// first one left. The test of Selected keeps a number listed twice from entering order_ twice.
void tRQSFieldTree::SetChoice(const dblayer::tFieldList* fields) {
  if (fields == nullptr) return;
  bool focused = false;
  for (int16_t n : fields->fields) {
    const int item = JTableNo(list_, n);
    const int field = JFieldNo(list_, n);
    if (item < 1) continue;
    tRSItem* owner = list_->Item(item - 1);
    for (size_t k = 0; k < nodes_.size(); ++k) {
      tNode* node = nodes_[k].get();
      if (node->Item != nullptr || node->Owner == nullptr || node->Owner->Item != owner || node->Field != field) continue;
      if (!Choosable(node)) break;
      if (!focused) {
        focused = true;
        for (int pos = 0; GetNode(pos) != nullptr; ++pos)
          if (GetNode(pos) == node) AdjustFocus(pos);
      }
      if (several_ && !node->Selected) {
        node->Selected = true;
        order_.push_back(int(k));
      }
      break;
    }
  }
}

// The result is never null. It is empty when nothing is marked or the focused row can't be chosen,
// and both pickers treat that like a cancel.
dblayer::PFieldList tRQSFieldTree::GetChoice() {
  dblayer::TSubSchema* first = list_ != nullptr && list_->Count() > 0 ? list_->Item(0)->GetTableDescr() : nullptr;
  dblayer::PFieldList out = dblayer::NewFieldList(first, 0);
  if (several_) {
    for (int k : order_) out->fields.push_back(int16_t(JoinedNumber(nodes_[size_t(k)].get())));
  } else if (auto* node = static_cast<tNode*>(GetNode(FocusedPos)); Choosable(node)) {
    out->fields.push_back(int16_t(JoinedNumber(node)));
  }
  return out;
}

namespace {

// The tree in its pop-up window, run; the tree's choice when accepted.
dblayer::PFieldList RunTree(tRSCollection* list, const dblayer::tFieldList* preset, const tRect& rect, bool several) {
  if (list == nullptr || cellui::Desktop() == nullptr) return nullptr;
  cellui::tListWindow* window = MakeSelWin(rect);
  if (window == nullptr) return nullptr;
  struct Drop {
    cellui::tView* v;
    ~Drop() { cellui::DestroyView(v); }
  } drop{window};
  tRect inner;
  window->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  cellui::tScrollBar* h = window->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v = window->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  auto* tree = new tRQSFieldTree(inner, h, v, list, several);
  window->tInsert(tree);
  tree->SetChoice(preset);
  tree->Select();
  if (cellui::Desktop()->ExecView(window) != cellui::cmOK) return nullptr;
  // The choice is read while the tree still exists: drop destroys the window only after the return
  // value is built.
  return tree->GetChoice();
}

}  // namespace

bool SelectRQSFields(tRSCollection* list, dblayer::PFieldList& fields, const tRect& rect, bool several) {
  dblayer::PFieldList chosen = RunTree(list, fields.get(), rect, several);
  if (chosen == nullptr || chosen->fields.empty()) return false;
  fields = std::move(chosen);
  return true;
}

bool SelectRQSField(tRSCollection* list, int& field, const tRect& rect) {
  dblayer::tFieldList preset;
  preset.fields.push_back(int16_t(field <= 0 ? 1 : field));
  dblayer::PFieldList chosen = RunTree(list, &preset, rect, false);
  if (chosen == nullptr || chosen->fields.empty()) return false;
  field = chosen->fields.front();
  return true;
}

}  // namespace requests
