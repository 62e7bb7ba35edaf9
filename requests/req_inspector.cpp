// The request editor's view: the lines of the visible nodes, drawing with the elements marked,
// the element under the cursor, the keys, and the tree operations that keep the lines in step.
#include "requests/req_inspector.h"

#include <algorithm>

#include "core/core.h"
#include "requests/field_pickers.h"
#include "requests/kind_dlg_support.h"
#include "requests/req_api.h"
#include "requests/special_kinds.h"
#include "requests/texts.h"

namespace requests {

using cellui::tRect;

VT_DEFINE_CLASS(tReqInspector, cellui::tScroller, 0)

namespace {

constexpr uint16_t kInspectorHelpCtx = 933;
// Columns run from 0 to 254, so kLastColumn has to stay one below this limit; GoTo clamps to it.
constexpr int kHorizontalLimit = 255;
constexpr int kLastColumn = 254;
constexpr uint16_t kbCtrlUp = 0x8D00, kbCtrlDown = 0x9100;
constexpr uint16_t kbAltD = 0x2000, kbAltF = 0x2100;
constexpr uint16_t kbGrayPlus = 0x4E2B, kbGrayMinus = 0x4A2D, kbGrayStar = 0x372A;
// Colours of the view: text, an element, the element under the cursor.
constexpr uint8_t kPalette[] = {3, 26, 18, 19};

// The marks stand in the line text as ordinary characters and take up a column each. kMarkNext
// closes one element and opens the next, so code that counts elements must treat it as both.
bool IsMark(char c) { return c == kMarkNext || c == kMarkOpen || c == kMarkClose; }

// Gives null for a node that is not a list and for a null node, so the result of Sibling can be
// passed in unchecked.
tLogicReq* AsList(tRequest* node) { return dynamic_cast<tLogicReq*>(node); }

// The node's place among its owner's children; -1 without an owner.
int SiblingIndex(const tRequest* node) {
  if (node->Owner() == nullptr) return -1;
  const auto& c = node->Owner()->Children();
  const auto at = std::find(c.begin(), c.end(), node);
  return at == c.end() ? -1 : int(at - c.begin());
}

// Null past either end and for a node without an owner. The test of the index comes first because
// a node without an owner has no list of children to read.
tRequest* Sibling(const tRequest* node, int step) {
  const int at = SiblingIndex(node);
  if (at < 0) return nullptr;
  const auto& c = node->Owner()->Children();
  const int other = at + step;
  return other >= 0 && other < int(c.size()) ? c[size_t(other)] : nullptr;
}

}  // namespace

namespace inspector {

uint8_t SessionLevel() { return PickerSessionLevel(); }

}  // namespace inspector

tReqInspector::tReqInspector(const tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                             uint16_t flags, tRequest* request)
    : tScroller(bounds, h_bar, v_bar), flags_(flags) {
  // Tested before anything else uses the request, since ReSetRequest reads its properties straight
  // away.
  if (request == nullptr) core::RaiseLogged(kMsgBadRequest);
  HelpCtx = kInspectorHelpCtx;
  Options |= cellui::ofSelectable | cellui::ofFirstClick;
  // With kRiCopy the view owns the request and Done frees it; without the flag Done leaves it to
  // the caller.
  owns_ = (flags & kRiCopy) != 0;
  ReSetRequest(request);
}

// lines_ holds bare pointers into the request's tree, so it is emptied together with request_;
// nothing here frees nodes through the lines.
void tReqInspector::Done() {
  if (owns_) FreeReqHandle(request_);
  request_ = nullptr;
  lines_.clear();
  tScroller::Done();
}

// Only the ownership is given up: request_ stays set and the view can go on showing it, but Done
// will no longer free it.
tRequest* tReqInspector::Release() {
  owns_ = false;
  return request_;
}

core::PString tReqInspector::GetPalette() const { return kPalette; }

// A node below the session's level is protected with all it holds.
bool tReqInspector::Editable(const tRequest* node) const {
  if (node == nullptr) return false;
  const uint8_t level = inspector::SessionLevel();
  // The level sits in the high byte of the flags, and the whole chain of owners is checked. For a
  // session of level 2, a node with flags 0x0300 inside a list with 0x0100 is refused: 3 passes,
  // but the list's 1 is below 2.
  for (const tRequest* n = node; n != nullptr; n = n->Owner())
    if ((n->Flags() >> 8) < level) return false;
  return true;
}

void tReqInspector::ReSetRequest(tRequest* request) {
  tReqProperty p;
  GetReqProperty(request, p);
  root_ = p.Root;
  // A request loaded in place of the held one replaces it for good.
  if (request != request_) {
    if (request_ != nullptr) FreeReqHandle(request_);
    request_ = request;
  }
  GetReadyForEdit(request_);
  lines_.clear();
  lines_.push_back(request_);
  // Walks the tree depth first, each list directly followed by its children, so that everything
  // starts out expanded. IsExpanded and VisibleSubTreeCount read the tree's shape from this order,
  // and whatever changes lines_ must preserve it.
  std::function<void(tRequest*)> add = [&](tRequest* node) {
    if (tLogicReq* list = AsList(node))
      for (tRequest* child : list->Children()) {
        lines_.push_back(child);
        add(child);
      }
  };
  add(request_);
  SetLimit(kHorizontalLimit, int32_t(lines_.size()));
  SetCursor(0, 0);
  ScrollTo(0, 0);
  DrawView();
}

void tReqInspector::SyncLimits() {
  SetLimit(kHorizontalLimit, int32_t(lines_.size()));
  if (CurrentLine() >= int(lines_.size()) && Cursor.Y > 0) SetCursor(Cursor.X, int16_t(Cursor.Y - 1));
}

// The text keeps its marks, and columns everywhere in this class are positions in this string. A
// line out of range gives an empty text.
std::string tReqInspector::LineText(int line) const {
  if (line < 0 || line >= int(lines_.size())) return {};
  tRequest* node = lines_[size_t(line)];
  std::vector<std::string> kinds;
  if (auto* c = dynamic_cast<tLimitReq*>(node))
    for (tLimit* l : {c->First(), c->Second()})
      if (l != nullptr) kinds.push_back(RequestText(kStrLimitKind + l->Kind()));
  // The scope has to be alive while DrawReq runs, as it supplies the words for the kinds of the
  // condition's limits, first limit before second.
  tValueWordScope words(std::move(kinds));
  std::string text = DrawReq(node);
  // The expanded state is known only from lines_, so the sign is turned from plus to minus here,
  // after the text is drawn. The first line is left as drawn.
  if (line > 0 && IsExpanded(line)) {
    const size_t at = text.find("[+]");
    if (at != std::string::npos) text[at + 1] = '-';
  }
  return text;
}

// Marks turn into blanks and are not removed, so the columns agree with what Draw puts on the
// screen.
std::vector<std::string> tReqInspector::PlainLines() const {
  std::vector<std::string> out;
  for (int i = 0; i < int(lines_.size()); ++i) {
    std::string text = LineText(i);
    for (char& c : text)
      if (IsMark(c)) c = ' ';
    out.push_back(text);
  }
  return out;
}

void tReqInspector::Draw() {
  const uint16_t normal = GetColor(1), element = GetColor(2), under = GetColor(3);
  // At least one cell, so that the buffer is not empty when the view has no width.
  std::vector<uint16_t> cells(size_t(std::max<int16_t>(Width, 1)));
  for (int row = 0; row < Height; ++row) {
    const int line = int(Delta.Y) + row;
    // Blanks the whole row first; this clears what lies right of a short text and the rows below
    // the last line.
    cellui::MoveChar(cells.data(), ' ', uint8_t(normal), Width);
    if (line < int(lines_.size())) {
      const std::string full = LineText(line);
      const std::string text = int(full.size()) > Delta.X ? full.substr(size_t(Delta.X)) : std::string();
      // Whether the row starts inside an element: the first mark left on it tells.
      bool inside = false;
      for (char c : text)
        if (IsMark(c)) {
          // A closing or next mark met first means that its element opened left of the visible
          // part; an opening mark, or no mark at all, means the row starts outside.
          inside = c != kMarkOpen;
          break;
        }
      std::vector<int> element_of(text.size(), -1);
      // Number 0 is kept for an element cut off by the left edge, and those that open in sight
      // count from 1. The numbers serve only to compare cells within this row; they are not the
      // element numbers of GetEditProperty, which counts from the start of the line.
      int current = inside ? 0 : -1, count = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A mark that opens an element belongs to it, as the element count under the cursor has it.
        if (c == kMarkOpen || c == kMarkNext)
          current = ++count;
        else if (c == kMarkClose)
          current = -1;
        element_of[i] = current;
      }
      // Neither an element number nor the -1 of plain text, so on rows without the cursor no
      // element takes the cursor's colour.
      int under_element = -2;
      if (row == Cursor.Y && Cursor.X < int(text.size())) under_element = element_of[size_t(Cursor.X)];
      for (size_t i = 0; i < text.size() && int(i) < Width; ++i) {
        const char c = text[i];
        if (IsMark(c)) {
          // A mark shows as a blank in the normal colour, even though the cursor on an opening
          // mark highlights the element after it.
          cells[i] = uint16_t(' ' | (normal & 0xFF) << 8);
          continue;
        }
        uint16_t attr = normal;
        if (element_of[i] >= 0) attr = element_of[i] == under_element ? under : element;
        // A cell holds the character in its low byte and the colour in its high byte.
        cells[i] = uint16_t(uint8_t(c) | (attr & 0xFF) << 8);
      }
    }
    WriteLine(0, row, Width, 1, cells.data());
  }
}

// Takes text columns, end exclusive, and gives the place on the desktop, or on the screen if there
// is no desktop. The row is the cursor's, so the element must be on the cursor's line. An element
// cut by the left edge starts at the edge, and the width is at least one cell.
tRect tReqInspector::ElementRect(int start, int end) const {
  const int x0 = std::max(0, start - int(Delta.X));
  const int x1 = std::max(x0 + 1, end - int(Delta.X));
  cellui::tPoint a, b, da, db;
  MakeGlobal(cellui::tPoint{int16_t(x0), Cursor.Y}, a);
  MakeGlobal(cellui::tPoint{int16_t(x1), int16_t(Cursor.Y + 1)}, b);
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return tRect{a, b};
  desk->MakeLocal(a, da);
  desk->MakeLocal(b, db);
  return tRect{da, db};
}

// Gives the edit code of the element under the cursor, or 0 if there is none or the node is
// protected. On success it also moves the cursor to the element's first character, so it is more
// than a query.
int tReqInspector::GetEditProperty(tRect* rect) {
  const int line = CurrentLine();
  if (line < 0 || line >= int(lines_.size())) return 0;
  tRequest* node = lines_[size_t(line)];
  if (!Editable(node)) return 0;
  const std::string text = LineText(line);
  const int column = int(Delta.X) + Cursor.X;
  if (column >= int(text.size())) return 0;
  // The cursor is inside an element when more were opened than closed up to and including its
  // column. Write the marks as <, | and >: in "a<bc|d>e" column 3 gives 1 and 0, the first
  // element; column 5 gives 2 and 1, the second; column 7 gives 2 and 2, plain text.
  int openings = 0, closings = 0;
  for (int i = 0; i <= column; ++i) {
    const char c = text[size_t(i)];
    if (c == kMarkOpen || c == kMarkNext) ++openings;
    if (c == kMarkClose || c == kMarkNext) ++closings;
  }
  if (openings == closings) return 0;
  const std::string codes = node->GetEditParam();
  // Elements count from 1, so the code at position 0 is not reached from here. With three codes,
  // elements 1 and 2 find theirs and a third gets 3 + kElBeyond.
  const int code = openings < int(codes.size()) ? uint8_t(codes[size_t(openings)]) : openings + kElBeyond;
  int start = column;
  while (start > 0 && text[size_t(start)] != kMarkOpen && text[size_t(start)] != kMarkNext) --start;
  int end = column + 1;
  while (end < int(text.size()) && !IsMark(text[size_t(end)])) ++end;
  if (rect != nullptr) *rect = ElementRect(start + 1, end);
  GoTo(line, start + 1);
  return code;
}

// Scrolls no further than needed to bring the place into view: with a width of 80 and no offset,
// column 100 gives an offset of 21 and the cursor in the last cell, 79. Callers may pass a line or
// column out of range, as both are clamped.
void tReqInspector::GoTo(int line, int column) {
  line = std::clamp(line, 0, std::max(0, int(lines_.size()) - 1));
  column = std::clamp(column, 0, kLastColumn);
  int32_t dx = Delta.X, dy = Delta.Y;
  if (column < dx) dx = column;
  if (column >= dx + Width) dx = column - Width + 1;
  if (line < dy) dy = line;
  if (line >= dy + Height) dy = line - Height + 1;
  if (dx != Delta.X || dy != Delta.Y) ScrollTo(dx, dy);
  // Worked out from Delta as it stands after scrolling, not from dx and dy, so the cursor matches
  // the offset that ScrollTo really set.
  SetCursor(int16_t(column - Delta.X), int16_t(line - Delta.Y));
}

// ---- Lines and the tree ----------------------------------------------------------------------

int tReqInspector::LineOf(const tRequest* node, int from) const {
  // Only shown nodes are found: one inside a collapsed list gives -1. A caller that knows a line
  // above the node can pass it to shorten the search.
  for (int i = std::max(0, from); i < int(lines_.size()); ++i)
    if (lines_[size_t(i)] == node) return i;
  return -1;
}

void tReqInspector::InsertLine(int at, tRequest* node) {
  // Changes the lines alone. The caller hooks the node into the tree and must pick the place that
  // matches its order there.
  lines_.insert(lines_.begin() + std::clamp(at, 0, int(lines_.size())), node);
}

// No state is stored for this: a list is expanded when the next line belongs to it. An empty list
// therefore counts as collapsed, and a child put anywhere but right below its list would break the
// test.
bool tReqInspector::IsExpanded(int line) const {
  if (line < 0 || line + 1 >= int(lines_.size())) return false;
  return lines_[size_t(line + 1)]->Owner() == lines_[size_t(line)];
}

// Counts the line itself and the deeper ones directly below it: for indents 1, 2, 3, 2, 1 the
// first line gives 4. It reads the nodes, so the operations measure a branch before they unhook or
// free it.
int tReqInspector::VisibleSubTreeCount(int line) const {
  if (line < 0 || line >= int(lines_.size())) return 0;
  const int indent = lines_[size_t(line)]->GetIndent();
  int n = 1;
  while (line + n < int(lines_.size()) && lines_[size_t(line + n)]->GetIndent() > indent) ++n;
  return n;
}

void tReqInspector::ExpandOneLevel(int line) {
  tLogicReq* list = AsList(lines_[size_t(line)]);
  // Expanding a list twice would show its children twice. Only direct children are added; lists
  // among them start collapsed.
  if (list == nullptr || IsExpanded(line)) return;
  int at = line + 1;
  for (tRequest* child : list->Children()) InsertLine(at++, child);
}

void tReqInspector::ExpandAll(int line) {
  // Collapsed first because a partly expanded branch would otherwise get a second set of lines.
  if (IsExpanded(line)) CollapseBranch(line);
  tLogicReq* list = AsList(lines_[size_t(line)]);
  if (list == nullptr) return;
  // One position shared by all levels of the recursion, so that each node lands right after the
  // one added before it.
  int at = line + 1;
  std::function<void(tLogicReq*)> add = [&](tLogicReq* l) {
    for (tRequest* child : l->Children()) {
      InsertLine(at++, child);
      if (tLogicReq* sub = AsList(child)) add(sub);
    }
  };
  add(list);
}

// Only lines go; the tree is untouched. The line must exist: for a bad one the count is 0 and the
// range to erase would run backwards. For a line with nothing below it the range is empty.
void tReqInspector::CollapseBranch(int line) {
  const int n = VisibleSubTreeCount(line);
  lines_.erase(lines_.begin() + line + 1, lines_.begin() + line + n);
}

void tReqInspector::AddSel(int line) {
  auto* list = AsList(lines_[size_t(line)]);
  if (list == nullptr) return;
  // The list is opened before the new condition is made, so that the condition gets its line from
  // InsertLine alone and is not shown twice.
  if (!IsExpanded(line)) ExpandOneLevel(line);
  dblayer::TSubSchema* table = list->GetTable();
  // The value starts with the type and specification of the table's field 1; without a table or
  // fields both are 0.
  const uint8_t type = table != nullptr && table->GetFieldsNumber() >= 1 ? dblayer::FieldType(table, 1) : 0;
  const uint32_t spec = table != nullptr && table->GetFieldsNumber() >= 1 ? dblayer::FieldSpec(table, 1) : 0;
  tLimitReq* cond = NewRequest(list, kOpEqual, nullptr, nullptr, NewVLimit(0, type, spec, nullptr), 1);
  SetReqRPL(cond, inspector::SessionLevel());
  InsertLine(line + 1, cond);
}

void tReqInspector::AddList(int line) {
  auto* list = AsList(lines_[size_t(line)]);
  if (list == nullptr) return;
  // Opened before the new list is made, for the same reason as in AddSel.
  if (!IsExpanded(line)) ExpandOneLevel(line);
  tLogicReq* made = NewLogicReq(list, nullptr, kCodeAnd);
  SetReqRPL(made, inspector::SessionLevel());
  InsertLine(line + 1, made);
}

void tReqInspector::AddAfter(int line, bool list) {
  tRequest* node = lines_[size_t(line)];
  tLogicReq* owner = node->Owner();
  // The top node has no owner and so no place after it.
  if (owner == nullptr) return;
  tRequest* made = nullptr;
  if (list) {
    made = NewLogicReq(owner, nullptr, kCodeAnd);
  } else {
    dblayer::TSubSchema* table = owner->GetTable();
    const bool has = table != nullptr && table->GetFieldsNumber() >= 1;
    made = NewRequest(owner, kOpEqual, nullptr, nullptr,
                      NewVLimit(0, has ? dblayer::FieldType(table, 1) : 0, has ? dblayer::FieldSpec(table, 1) : 0,
                                nullptr),
                      1);
  }
  owner->InsertBefore(made, Sibling(node, 1));
  SetReqRPL(made, inspector::SessionLevel());
  // Below everything shown of the node's branch; the next line down could be the node's own child.
  InsertLine(line + VisibleSubTreeCount(line), made);
}

void tReqInspector::AddUserReq(int line, const std::string& kind) {
  tRequest* node = lines_[size_t(line)];
  // On a list the new request goes into it, on a condition it goes after it into the same owner.
  // The first line is never treated as a condition: if it is no list, nothing is added.
  tLogicReq* list = line == 0 || AsList(node) != nullptr ? AsList(node) : node->Owner();
  if (list == nullptr) return;
  core::Owned<tUserReq> made(new tUserReq(kind));
  if (list == node)
    list->Insert(made.get());
  else
    list->InsertBefore(made.get(), Sibling(node, 1));
  // The request is already in the tree while it is being prepared. If that fails it is taken out
  // again, and the owned pointer disposes of it on return.
  if (!PrepareUserReq(made.get())) {
    list->Delete(made.get());
    return;
  }
  made->InitInstance();
  SetReqRPL(made.get(), inspector::SessionLevel());
  // From here the tree keeps the request, so the owned pointer must let go of it.
  tUserReq* shown = made.release();
  if (list != node)
    InsertLine(line + VisibleSubTreeCount(line), shown);
  else if (IsExpanded(line))
    InsertLine(line + 1, shown);
  else
    ExpandOneLevel(line);  // the new request among the list's children
}

// Whether a node of the branch is protected from the session.
static bool HoldsProtected(const tReqInspector& v, tRequest* node) {
  // The branch is checked through the tree and not through the lines, so a protected node hidden
  // in a collapsed list also stops the operation.
  if (!v.Editable(node)) return true;
  bool found = false;
  if (tLogicReq* list = AsList(node))
    list->ForBranch([&](tRequest* n) {
      if (!v.Editable(n)) found = true;
    });
  return found;
}

// The first line cannot be deleted. The order matters: the branch's lines go while its nodes can
// still be read, then the node is unhooked from its owner, and only then freed, so that no line is
// left pointing to a freed node.
void tReqInspector::DeleteNode(int line) {
  if (line <= 0 || line >= int(lines_.size())) return;
  tRequest* node = lines_[size_t(line)];
  if (HoldsProtected(*this, node) || node->Owner() == nullptr) return;
  CollapseBranch(line);
  lines_.erase(lines_.begin() + line);
  node->Owner()->Delete(node);
  FreeReqHandle(node);
  GetReadyForEdit(request_);
  SyncLimits();
}

void tReqInspector::DuplicateNode(int line) {
  if (line <= 0 || line >= int(lines_.size())) return;
  tRequest* node = lines_[size_t(line)];
  tLogicReq* owner = node->Owner();
  if (owner == nullptr) return;
  // A copy of the node's branch: copied through a root of the owner's table that holds it alone
  // for the time.
  core::Owned<tRootReq> holder(new tRootReq(owner->GetTable(), kOpAnd));
  // The holder takes over the parameter and linker of the real root, and a copy of its parameter
  // record, so that the branch is copied in the same setting.
  tRootReq* root = owner->GetRoot();
  if (root != nullptr) {
    holder->SetGParam(root->GParam());
    holder->SetLinker(root->Linker());
    if (root->ParamRec() != nullptr) holder->SetParamRec(static_cast<dblayer::tMemRecord*>(root->ParamRec()->CopyIRec()));
  }
  // Remembered because the node leaves its owner for the copying. With children A, B, C and B
  // duplicated, the place is 1; once B is gone, place 1 holds C, and B goes back in front of it.
  // For a last child the place is past the end and null is passed.
  const int at = SiblingIndex(node);
  holder->Insert(node);
  core::Owned<tRootReq> copy;
  try {
    copy.reset(CopyReq(holder.get()));
  } catch (...) {
    // The node is the original, not a copy: it must return to its owner before the exception goes
    // on, or it would stay with the temporary holder and be lost to the request.
    holder->Delete(node);
    owner->InsertBefore(node, at < int(owner->Children().size()) ? owner->Children()[size_t(at)] : nullptr);
    throw;
  }
  holder->Delete(node);
  owner->InsertBefore(node, at < int(owner->Children().size()) ? owner->Children()[size_t(at)] : nullptr);
  if (copy == nullptr || copy->Children().empty()) return;
  tRequest* made = copy->Children().front();
  // Unhooked so that it outlives the temporary root it was copied into.
  copy->Delete(made);
  owner->InsertBefore(made, Sibling(node, 1));
  SetReqRPL(made, inspector::SessionLevel());
  const int shown_at = line + VisibleSubTreeCount(line);
  InsertLine(shown_at, made);
  // Only the copy's own line is there so far; this adds the rest, so a copy appears fully expanded
  // even if the original is collapsed.
  ExpandAll(shown_at);
  GetReadyForEdit(request_);
}

// Moves the node to the end of the list just before it among its siblings. All refusals come
// before the first change, so false means that tree and lines are as they were.
bool tReqInspector::Indent(int line) {
  if (line <= 0) return false;
  tRequest* node = lines_[size_t(line)];
  auto* target = AsList(Sibling(node, -1));
  if (target == nullptr || HoldsProtected(*this, node) || !Editable(target)) return false;
  const dblayer::tTransInfo* path = target->Path();
  dblayer::PTransInfo rest;
  // If the list's path starts from a real field, the node's path has to begin with that path, and
  // only the remainder is kept, since the list now covers the first part. A node without a path,
  // or with one that does not split, cannot go in.
  if (path != nullptr && !path->steps.empty() && path->steps.front().outgoing > 0) {
    if (node->Path() == nullptr) return false;
    rest = dblayer::SplitTransInfo(path, node->Path());
    if (rest == nullptr) return false;
  }
  // Read before the move. The list stands above the node, so its line number survives the erasing
  // below it.
  const int target_line = LineOf(target);
  const bool shown = IsExpanded(target_line);
  const int n = VisibleSubTreeCount(line);
  lines_.erase(lines_.begin() + line, lines_.begin() + line + n);
  node->Owner()->Delete(node);
  if (path != nullptr && !path->steps.empty() && path->steps.front().outgoing > 0) node->SetUpTransfer(std::move(rest));
  target->InsertBefore(node, nullptr);
  // The node stays in sight, the last of the list's lines.
  if (shown) {
    // Measured after the node's lines are gone, so this is the first line past the list's
    // remaining branch.
    const int end = target_line + VisibleSubTreeCount(target_line);
    InsertLine(end, node);
  } else {
    // A collapsed or empty list is opened, which brings in the node together with the other
    // children.
    ExpandOneLevel(target_line);
  }
  const int at = LineOf(node, target_line);
  if (at >= 0) ExpandAll(at);
  GetReadyForEdit(request_);
  SyncLimits();
  if (at >= 0) GoTo(at, 0);
  return true;
}

// Moves the node out of its list, to the place right after that list. A list that is itself the
// held request is refused, as the node would leave what the view shows.
bool tReqInspector::UnIndent(int line) {
  if (line <= 0) return false;
  tRequest* node = lines_[size_t(line)];
  tLogicReq* parent = node->Owner();
  if (parent == nullptr || parent == request_ || parent->Owner() == nullptr || HoldsProtected(*this, node))
    return false;
  tLogicReq* grand = parent->Owner();
  dblayer::PTransInfo path;
  // Outside the list its path no longer applies, so it is put in front of the node's own; a node
  // without a path gets a copy of it.
  if (parent->Path() != nullptr && !parent->Path()->steps.empty()) {
    path = node->Path() != nullptr ? dblayer::ConcatTransInfo(parent->Path(), node->Path())
                                   : dblayer::CopyTransInfo(parent->Path());
    auto* cond = dynamic_cast<tLimitReq*>(node);
    // A condition without a path names its field directly. That field becomes the exit of the last
    // step: a condition on field 7 sets outgoing to 7 there.
    if (cond != nullptr && node->Path() == nullptr && path != nullptr && !path->steps.empty())
      path->steps.back().outgoing = int16_t(cond->Field());
  }
  const int n = VisibleSubTreeCount(line);
  // The lines are carried over as they are, so parts of the branch that were collapsed stay so,
  // unlike in Indent.
  std::vector<tRequest*> moved(lines_.begin() + line, lines_.begin() + line + n);
  lines_.erase(lines_.begin() + line, lines_.begin() + line + n);
  parent->Delete(node);
  if (path != nullptr) node->SetUpTransfer(std::move(path));
  grand->InsertBefore(node, Sibling(parent, 1));
  const int parent_line = LineOf(parent);
  const int at = parent_line + VisibleSubTreeCount(parent_line);
  lines_.insert(lines_.begin() + at, moved.begin(), moved.end());
  GetReadyForEdit(request_);
  GoTo(at, 0);
  return true;
}

void tReqInspector::MoveUp(int line) {
  if (line <= 0) return;
  tRequest* node = lines_[size_t(line)];
  tRequest* previous = Sibling(node, -1);
  if (previous == nullptr || HoldsProtected(*this, node)) return;
  const int prev_line = LineOf(previous);
  const int n = VisibleSubTreeCount(line);
  std::vector<tRequest*> moved(lines_.begin() + line, lines_.begin() + line + n);
  lines_.erase(lines_.begin() + line, lines_.begin() + line + n);
  node->Owner()->InsertBefore(node, previous);
  lines_.insert(lines_.begin() + prev_line, moved.begin(), moved.end());
  GetReadyForEdit(request_);
  GoTo(prev_line, int(Delta.X) + Cursor.X);
}

void tReqInspector::MoveDown(int line) {
  if (line <= 0) return;
  tRequest* node = lines_[size_t(line)];
  tRequest* next = Sibling(node, 1);
  const int n = VisibleSubTreeCount(line);
  if (next == nullptr || line + n >= int(lines_.size()) || HoldsProtected(*this, node)) return;
  const int next_line = line + n;
  const int m = VisibleSubTreeCount(next_line);
  std::vector<tRequest*> moved(lines_.begin() + next_line, lines_.begin() + next_line + m);
  lines_.erase(lines_.begin() + next_line, lines_.begin() + next_line + m);
  node->Owner()->InsertBefore(next, node);
  lines_.insert(lines_.begin() + line, moved.begin(), moved.end());
  GetReadyForEdit(request_);
  GoTo(line + m, int(Delta.X) + Cursor.X);
}

// ---- The node menu ---------------------------------------------------------------------------

std::vector<tReqInspector::tMenuEntry> tReqInspector::NodeMenuEntries(int line) const {
  std::vector<tMenuEntry> out;
  if (line < 0 || line >= int(lines_.size())) return out;
  tRequest* node = lines_[size_t(line)];
  // The index is both the offset of the text from its base and the action that NodeMenu carries
  // out. It has meaning only together with the base: 3 expands a list but deletes a condition.
  auto add = [&](uint32_t base, int index) { out.push_back({inspector::Text(base + uint32_t(index)), index, {}}); };
  tLogicReq* list = AsList(node);
  if (line == 0) {
    add(1024, 0);
    add(1024, 1);
  } else if (list != nullptr) {
    add(1024, 0);
    add(1024, 1);
    const bool expanded = IsExpanded(line);
    if (!expanded && !list->Children().empty()) add(1024, 3);
    if (expanded) add(1024, 4);
    add(1024, 5);
    if (AsList(Sibling(node, -1)) != nullptr) add(1024, 6);
    // Offered only for the last child, and not directly under the held request, where UnIndent
    // would refuse.
    if (Sibling(node, 1) == nullptr && node->Owner() != request_) add(1024, 7);
  } else {
    add(1040, 0);
    add(1040, 1);
    add(1040, 3);
    if (AsList(Sibling(node, -1)) != nullptr) add(1040, 4);
    if (Sibling(node, 1) == nullptr && node->Owner() != request_) add(1040, 5);
  }
  // Registered kinds are told apart by their Kind, which NodeMenu tests before the index; starting
  // at 100 keeps them clear of the fixed entries.
  int index = 100;
  for (const tUserReqInfo& kind : RegisteredUserReqs())
    if (!kind.Name.empty()) out.push_back({kind.Name, index++, kind.Id});
  return out;
}

void tReqInspector::NodeMenu(int line, const tRect& at) {
  const std::vector<tMenuEntry> entries = NodeMenuEntries(line);
  std::vector<std::string> texts;
  for (const tMenuEntry& e : entries) texts.push_back(e.Text);
  const int chosen = kinds::PopList(at, texts, 0);
  if (chosen < 0) return;
  const tMenuEntry& entry = entries[size_t(chosen)];
  if (!entry.Kind.empty()) return AddUserReq(line, entry.Kind);
  // Has to make the same choice between list and condition as NodeMenuEntries, or an index would
  // start the wrong action.
  const bool list = line == 0 || AsList(lines_[size_t(line)]) != nullptr;
  if (list) {
    switch (entry.Index) {
      case 0: return AddSel(line);
      case 1: return AddList(line);
      case 3: return ExpandOneLevel(line);
      case 4: return CollapseBranch(line);
      case 5: return DeleteNode(line);
      case 6: Indent(line); return;
      case 7: UnIndent(line); return;
    }
    return;
  }
  switch (entry.Index) {
    case 0: return AddAfter(line, false);
    case 1: return AddAfter(line, true);
    case 3: return DeleteNode(line);
    case 4: Indent(line); return;
    case 5: UnIndent(line); return;
  }
}

// ---- Keys ------------------------------------------------------------------------------------

void tReqInspector::CtrlRight() {
  int line = CurrentLine(), column = int(Delta.X) + Cursor.X;
  for (;;) {
    const std::string text = LineText(line);
    // The cursor rests one column after an element's mark, so the search starts beyond it. A mark
    // in the last column is passed over because no character follows it.
    for (int i = std::max(0, column + 1); i + 1 < int(text.size()); ++i)
      if (text[size_t(i)] == kMarkOpen || text[size_t(i)] == kMarkNext) {
        GoTo(line, i + 1);
        return PageToCursor();
      }
    if (line + 1 >= int(lines_.size())) {
      GoTo(line, std::max(0, int(text.size()) - 1));
      return PageToCursor();
    }
    ++line;
    // Makes the search on the next line begin at column 0.
    column = -1;
  }
}

void tReqInspector::CtrlLeft() {
  int line = CurrentLine(), column = int(Delta.X) + Cursor.X;
  for (;;) {
    const std::string text = LineText(line);
    // Two back from the cursor skips the mark of an element whose first character it is on: with
    // the mark at 4 and the cursor at 5 the search starts at 3. From further inside, at 7, it
    // finds 4 and goes to the start of the same element.
    for (int i = std::min(column, int(text.size())) - 2; i >= 0; --i)
      if (text[size_t(i)] == kMarkOpen || text[size_t(i)] == kMarkNext) {
        GoTo(line, i + 1);
        return PageToCursor();
      }
    if (line == 0) {
      GoTo(0, 0);
      return PageToCursor();
    }
    --line;
    // Past the end of the line above; the minimum brings it back to the text's length, so the
    // search starts at its second last column.
    column = int(LineText(line).size()) + 1;
  }
}

// Scrolls by whole pages, unlike GoTo: with a width of 80, column 100 gives an offset of 80 and
// the cursor in cell 20. The lower bound of 1 prevents a division by zero in a view without size.
void tReqInspector::PageToCursor() {
  const int column = int(Delta.X) + Cursor.X, line = CurrentLine();
  const int32_t dx = Width * (column / std::max<int>(1, Width)), dy = Height * (line / std::max<int>(1, Height));
  ScrollTo(dx, dy);
  SetCursor(int16_t(column - dx), int16_t(line - dy));
}

void tReqInspector::CursorKey(uint16_t key) {
  const int line = CurrentLine(), column = int(Delta.X) + Cursor.X;
  const int last = std::max(0, int(lines_.size()) - 1);
  switch (key) {
    case cellui::kbLeft: return GoTo(line, column - 1);
    case cellui::kbRight: return GoTo(line, std::min(column + 1, kLastColumn));
    // Going above the first line is left to the clamping in GoTo.
    case cellui::kbUp: return GoTo(line - 1, column);
    case cellui::kbDown: return GoTo(std::min(line + 1, last), column);
    case cellui::kbHome: ScrollTo(0, Delta.Y); return SetCursor(0, Cursor.Y);
    case cellui::kbEnd: return GoTo(line, std::max(0, int(LineText(line).size()) - 1));
    case cellui::kbPgDn: {
      // The last page stays full. With 50 lines and a height of 20, an offset of 15 goes to 30 and
      // not 35; the next press finds the offset unchanged and takes the cursor to the last line,
      // 49.
      const int32_t top = std::min<int32_t>(Delta.Y + Height, std::max(0, int(lines_.size()) - Height));
      if (top == Delta.Y) return GoTo(last, column);
      ScrollTo(Delta.X, top);
      return GoTo(std::min(line + Height, last), column);
    }
    case cellui::kbPgUp: {
      if (Delta.Y == 0) {
        ScrollTo(Delta.X, 0);
        return SetCursor(Cursor.X, 0);
      }
      const int32_t top = std::max<int32_t>(0, Delta.Y - Height);
      ScrollTo(Delta.X, top);
      return GoTo(std::max(0, line - Height), column);
    }
    case cellui::kbCtrlLeft: return CtrlLeft();
    case cellui::kbCtrlRight: return CtrlRight();
    case cellui::kbCtrlHome: return SetCursor(0, 0), ScrollTo(0, Delta.Y);
    case cellui::kbCtrlEnd:
      ScrollTo(0, Delta.Y);
      // The bottom row of the view, or the row of the last line if the lines end above it.
      return SetCursor(0, int16_t(std::min<int>(Height - 1, last - int(Delta.Y))));
    case cellui::kbCtrlPgUp: return GoTo(0, 0), ScrollTo(0, 0);
    case cellui::kbCtrlPgDn: ScrollTo(0, Delta.Y); return GoTo(last, 0);
  }
}

void tReqInspector::KeyDown(cellui::TEvent& e) {
  uint16_t key = e.KeyCode;
  // The keypad's keys come as their characters from a terminal.
  if (key == '+') key = kbGrayPlus;
  if (key == '-') key = kbGrayMinus;
  if (key == '*') key = kbGrayStar;
  const int line = CurrentLine();
  // False when the cursor stands below the last line; the expanding and collapsing calls index
  // lines_ without a check of their own.
  const bool on_line = line >= 0 && line < int(lines_.size());
  switch (key) {
    case cellui::kbEnter:
    case cellui::kbCtrlEnter:
      EditItem(false);
      break;
    case cellui::kbIns:
      if (on_line) {
        const std::string text = LineText(line);
        const size_t first = text.find_first_of(std::string{kMarkOpen, kMarkNext});
        // Goes to the line's first element, or to column 0 if it has none, because editing works
        // on what is under the cursor.
        GoTo(line, first == std::string::npos ? 0 : int(first) + 1);
        EditItem(false);
      }
      break;
    case cellui::kbDel:
    case cellui::kbCtrlDel:
      DeleteNode(line);
      break;
    case cellui::kbCtrlIns:
      CopyRequestText();
      break;
    case kbAltD:
      DuplicateNode(line);
      break;
    case kbAltF:
      EditItemRights(line);
      break;
    case kbGrayPlus:
      if (on_line && !IsExpanded(line)) ExpandOneLevel(line);
      break;
    case kbGrayMinus:
      if (on_line && IsExpanded(line)) CollapseBranch(line);
      break;
    case kbGrayStar:
      if (on_line) ExpandAll(line);
      break;
    case kbCtrlUp:
      MoveUp(line);
      break;
    case kbCtrlDown:
      MoveDown(line);
      break;
    case cellui::kbLeft:
    case cellui::kbRight:
    case cellui::kbUp:
    case cellui::kbDown:
    case cellui::kbHome:
    case cellui::kbEnd:
    case cellui::kbPgUp:
    case cellui::kbPgDn:
    case cellui::kbCtrlLeft:
    case cellui::kbCtrlRight:
    case cellui::kbCtrlHome:
    case cellui::kbCtrlEnd:
    case cellui::kbCtrlPgUp:
    case cellui::kbCtrlPgDn:
      CursorKey(key);
      break;
    default:
      // Keys not handled here go to the base class and are not cleared by this method.
      return tScroller::HandleEvent(e);
  }
  ClearEvent(e);
}

void tReqInspector::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown) {
    Lock();
    // The destructor runs on each way out, also when an operation throws. It corrects the limits
    // while the view is still locked and draws once after unlocking, so the key operations need
    // not do either themselves.
    struct Unlock {
      tReqInspector* v;
      ~Unlock() {
        v->SyncLimits();
        v->Unlock();
        v->DrawView();
      }
    } unlock{this};
    KeyDown(e);
    return;
  }
  if (e.What == cellui::evMouseDown) {
    cellui::tView::HandleEvent(e);
    cellui::tPoint local;
    MakeLocal(cellui::tPoint{int16_t(e.X), int16_t(e.Y)}, local);
    // A click below the last line neither moves the cursor nor starts an edit, yet the event still
    // counts as handled.
    if (int(Delta.Y) + local.Y < int(lines_.size())) {
      // Set before EditItem, which is to act on the clicked place.
      SetCursor(local.X, local.Y);
      EditItem(e.Double != 0);
      DrawView();
    }
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evCommand) {
    switch (e.Command) {
      case cmReqDelete:
        DeleteNode(CurrentLine());
        break;
      case cmReqEdit:
        EditItem(false);
        break;
      case cmReqAdd: {
        // Sent as an Ins key through this same method, so the command also gets the locking and
        // redrawing of a key press.
        cellui::TEvent key{};
        key.What = cellui::evKeyDown;
        key.KeyCode = cellui::kbIns;
        HandleEvent(key);
        break;
      }
      default:
        return tScroller::HandleEvent(e);
    }
    SyncLimits();
    DrawView();
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmScrollBarChanged) {
    // Either bar may be absent; its direction then keeps the present offset.
    ScrollTo(HScrollBar != nullptr ? HScrollBar->Value : Delta.X, VScrollBar != nullptr ? VScrollBar->Value : Delta.Y);
    ClearEvent(e);
    return;
  }
  tScroller::HandleEvent(e);
}

void tReqInspector::AfterEdit() {
  GetReadyForEdit(request_);
  // The limits come before the scrolling because an edit may have changed the number of lines.
  SyncLimits();
  ScrollTo(Delta.X, Delta.Y);
  DrawView();
}

}  // namespace requests
