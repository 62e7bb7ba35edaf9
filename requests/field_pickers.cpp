// The field viewer and the pickers over it.
#include "requests/field_pickers.h"

#include <algorithm>

#include "core/case_tables.h"
#include "project/session.h"
#include "project/user_passwords.h"
#include "requests/tbd_names.h"

namespace requests {

using cellui::TEvent;
using cellui::tRect;
using dblayer::TSubSchema;

// Lets a user pick tables, fields or join paths out of a database schema, in a tree or a flat list
// shown in a pop-up or embedded in another window. The tree alternates levels: a table's children
// are its fields, and a field's children are the tables it can be joined to, created when a branch
// is expanded and destroyed when it is collapsed. The flat list holds one table's fields with
// marks and an order the user can change. The Select functions build a tree viewer in a window,
// set the current choice, run it modally and turn the focused or marked lines into a path, a field
// list or a field number. Secrecy and session level come from one replaceable pair of functions,
// which both viewers ask while they build their lines.
VT_DEFINE_CLASS(tFieldViewer, cellui::tListViewer, 0)
VT_DEFINE_CLASS(tOwnFieldViewer, cellui::tListViewer, 0)

namespace {

constexpr uint16_t kFieldViewerHelpCtx = 1201;
// Key codes carry the character in the low byte and the key's scan code in the high byte: 0x4E2B
// is '+' (0x2B) from key 0x4E. HandleEvent and TypeSearch both rely on this split.
constexpr uint16_t kGrayPlus = 0x4E2B, kGrayMinus = 0x4A2D, kCtrlL = 0x260C;
constexpr uint16_t cmChoose = 12;
constexpr size_t kNameMax = 30;
// A field at most this long links by type and length in the loose name mode.
constexpr uint32_t kLinkLengthMax = 384;
constexpr uint8_t kMarkSign = 251, kMarkUp = 24, kMarkDown = 25;
constexpr const char* kTextFieldLine = "! Текст";
constexpr uint8_t kPopupPalette[] = {5, 6, 6, 7, 6, 6};
constexpr uint8_t kEmbeddedPalette[] = {5, 0x1A, 0x1A, 0x1B, 0x1C, 0x1D};

// By default the login's session answers.
uint8_t LoginSessionLevel() { return project::SessionLevel(); }
bool LoginSecretField(TSubSchema* table, int field) {
  // Every condition asks at set-up: the field's name only for a table that has secrets.
  return table != nullptr && project::HoldsSecretFields(table->GetSubSchemaName()) &&
         project::IsSecretField(table->GetSubSchemaName(), dblayer::FieldName(table, field));
}

// The one shared set of access functions, created at first use with the login's answers. It is
// returned by reference so that tPickerAccessInstaller can replace it in place.
tPickerAccess& Access() {
  static tPickerAccess access{&LoginSessionLevel, &LoginSecretField};
  return access;
}

// With no function installed no field counts as secret. The table may be null here, so an
// installed function has to stand that, as LoginSecretField does.
bool IsSecret(TSubSchema* table, int field) {
  return Access().IsSecretField != nullptr && Access().IsSecretField(table, field);
}

// Blanks and "~" left out, for name comparisons.
std::string Squeezed(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '~') out += c;
  return out;
}

// The bits are tested in order and the first one set wins, so flags 0xC000 give 'M' and not 'U'. A
// field with none of them still gets a blank, which keeps the names in one column.
char KeyLetter(uint32_t flags) {
  if (flags & 0x8000) return 'M';
  if (flags & 0x4000) return 'U';
  if (flags & 0x2000) return char(9);
  return ' ';
}

int FieldCount(TSubSchema* table) { return dblayer::FieldCount(table); }

// The field's part of a line: key letter, name, class when it differs, title, table.
std::string FieldText(const tFieldItem& item, TSubSchema* table) {
  std::string s;
  s += (item.Flags & kFiLetter) ? KeyLetter(dblayer::FieldFlag(table, item.Field)) : ' ';
  s += ' ';
  s += item.Name;
  const std::string cls = dblayer::FieldClass(table, item.Field);
  if (cls != item.Name) s += " (" + cls + ")";
  const std::string title = dblayer::FieldTitle(table, item.Field);
  if (!(item.Flags & kFiNoTitle) && !title.empty()) s += " \"" + title + "\"";
  if (item.Flags & kFiShowOwner) s += ", " + std::string(table->GetSubSchemaTitle());
  return s;
}

// Direction shows only on a marked line: a descending flag without kFiMarked gives a blank, and
// without kFiDirected the plain mark sign.
char MarkChar(uint16_t flags) {
  if (!(flags & kFiMarked)) return ' ';
  if (flags & kFiDirected) return char((flags & kFiDescending) ? kMarkDown : kMarkUp);
  return char(kMarkSign);
}

// The table's own schema comes first, then the given database's, then the main database's. The
// answer can be null when there is no database, and callers have to test for it.
dblayer::TSchemaDef* SchemaOf(TSubSchema* root, dblayer::tASubd* database) {
  if (root != nullptr && root->Owner() != nullptr) return root->Owner();
  if (database == nullptr) database = dblayer::GetMainDataBase();
  return database != nullptr ? database->Schema() : nullptr;
}

}  // namespace

// The former functions are copied before they are replaced, and the destructor puts them back.
// Nested installers must therefore end in the reverse order of their creation, or an outer one's
// functions come back too early.
tPickerAccessInstaller::tPickerAccessInstaller(const tPickerAccess& access) : previous_(Access()) {
  Access() = access;
}
tPickerAccessInstaller::~tPickerAccessInstaller() { Access() = previous_; }

// Guards the installed function against a null table and against field numbers below 1, such as
// the -1 used for "no field".
bool SecretField(TSubSchema* table, int field) { return table != nullptr && field > 0 && IsSecret(table, field); }
uint8_t PickerSessionLevel() { return Access().SessionLevel != nullptr ? Access().SessionLevel() : 0; }

// A table needs flag bit 0 and a level not below the session's: at session level 2 a table of
// level 1 is left out and one of level 2 is offered. Null is accepted and refused, so callers pass
// schema lookups in directly.
bool TableOffered(TSubSchema* table) {
  if (table == nullptr || (dblayer::GetFlags(table) & 1) == 0) return false;
  const uint8_t level = Access().SessionLevel != nullptr ? Access().SessionLevel() : 0;
  return dblayer::GetIOPL(table) >= level;
}

tFieldViewer::tFieldViewer(const tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                           TSubSchema* root, int16_t initial_field, uint16_t max_depth, uint32_t options,
                           const tFieldFilters& filters, dblayer::tASubd* database)
    : tListViewer(bounds, 1, h_bar, v_bar),
      root_table_(root),
      initial_field_(initial_field),
      options_(options),
      max_depth_(max_depth),
      filters_(filters),
      database_(database) {
  // The cut must come before SetMode, which builds the lines at once and compares this text with
  // whole class names.
  filters_.Class = filters_.Class.substr(0, 10);
  HelpCtx = kFieldViewerHelpCtx;
  // Builds the first list. The members it reads are set by now; items_ is still empty, so SetMode
  // finds no earlier choice to carry over.
  SetMode(0);
}

tFieldViewer::~tFieldViewer() = default;

core::PString tFieldViewer::GetPalette() const {
  return (options_ & kFvEmbedded) ? kEmbeddedPalette : kPopupPalette;
}

// Every filter that is set must pass; a zero or empty one sets no limit. Fields that fail stay in
// the tree, because they may still lead to other tables, but they cannot be chosen.
bool tFieldViewer::FieldChoosable(TSubSchema* table, int field) const {
  if (!(options_ & (kFvChooseFields | kFvMarkSeveral))) return false;
  if (filters_.Spec != 0 && (dblayer::FieldSpec(table, field) & 0xFFFF) != filters_.Spec) return false;
  if (!filters_.Class.empty() && dblayer::FieldClass(table, field) != filters_.Class) return false;
  const uint8_t type = dblayer::FieldType(table, field) & 0x7F;
  // Types has one bit for each type number: with 0x7FFFDE bit 6 is set and bit 5 is clear, so type
  // 6 passes and type 5 does not. Numbers from 32 up are refused first, since shifting a 32-bit
  // value that far is undefined.
  if (filters_.Types != 0 && (type >= 32 || !(filters_.Types >> type & 1))) return false;
  // One shared bit is enough; the field need not have all the flags asked for.
  if (filters_.FieldFlags != 0 && (dblayer::FieldFlag(table, field) & filters_.FieldFlags) == 0) return false;
  return true;
}

// Whether `to`'s field can be joined to `from`'s field: the same class, an alias equal to the
// class, or in the loose mode the same type and length.
bool tFieldViewer::Links(TSubSchema* from, int from_field, TSubSchema* to, int to_field, int mode) const {
  // Only the target side is tested, so a secret field of another table is not revealed as a join.
  // The source side is a line already listed, and ExpandLevel lists no secret fields.
  if (IsSecret(to, to_field)) return false;
  const std::string cls = dblayer::FieldClass(from, from_field);
  if (dblayer::FieldClass(to, to_field) == cls) return true;
  // Field numbers start at 1 while this lookup is by index from 0, hence the minus one. The alias
  // is looked up on the target alone, so the test is not symmetric, and SetChoice tries both
  // directions.
  if (dblayer::tpSubSchemaField* sub = to->FindFieldIndexSub(to_field - 1);
      sub != nullptr && !sub->GetAliasName().empty() && sub->GetAliasName() == cls)
    return true;
  if (mode == 1) {
    const uint32_t len = dblayer::FieldLength(from, from_field);
    return len <= kLinkLengthMax && dblayer::FieldType(from, from_field) == dblayer::FieldType(to, to_field) &&
           dblayer::FieldLength(to, to_field) == len;
  }
  return false;
}

// Decides whether a field gets a "[+]" before anything below it is built. It stops at the first
// joinable field, but a field without any costs a pass over every offered table's fields, and
// NewItem asks this for each field it creates above the depth limit.
bool tFieldViewer::FieldExpandable(TSubSchema* table, int field) const {
  // With self links the field's own table is a candidate too, and a field always has its own
  // class, so the scan is skipped for fields up to the length limit.
  if ((options_ & kFvSelfLinks) && dblayer::FieldLength(table, field) <= kLinkLengthMax) return true;
  dblayer::TSchemaDef* schema = SchemaOf(table, database_);
  if (schema == nullptr) return false;
  for (int t = 0; t < schema->GetSubSchemasNumber(); ++t) {
    TSubSchema* other = schema->FindSubSchemaIndex(t);
    if (other == table || !TableOffered(other)) continue;
    for (int f = 1; f <= FieldCount(other); ++f)
      if (Links(table, field, other, f, mode_)) return true;
  }
  return false;
}

// Makes one of two kinds of item. With a table, it is a table line and `field` is the field by
// which the table was entered, or a root's initial value. Without one, it is a field line, and
// `parent` must be a table item, because the field's table is read from it.
std::unique_ptr<tFieldItem> tFieldViewer::NewItem(tFieldItem* parent, TSubSchema* table, int field) {
  auto item = std::make_unique<tFieldItem>();
  item->Parent = parent;
  item->Level = parent != nullptr ? uint16_t(parent->Level + 1) : 0;
  item->Field = int16_t(field);
  if (options_ & kFvNoTitles) item->Flags |= kFiNoTitle;
  if (options_ & kFvShowTableName) item->Flags |= kFiShowOwner;
  if (options_ & kFvNoExpandColumn) item->Flags |= kFiNoExpandColumn;
  // The root is level 0, its fields level 1 and the tables joined to them level 2. With a depth of
  // 1, as SelectOwnFieldFrom asks, the fields at level 1 are listed but cannot be expanded.
  const bool below_depth = !(options_ & kFvNoExpand) && item->Level < max_depth_;
  if (table != nullptr) {
    item->Table = table;
    item->Flags |= kFiTable;
    if (options_ & kFvTableMarks) item->Flags |= kFiLetter;
    item->Name = std::string(table->GetSubSchemaTitle()).substr(0, kNameMax);
    if ((options_ & kFvChooseTables) &&
        (filters_.TableFlags == 0 || (dblayer::GetFlags(table) & filters_.TableFlags) != 0))
      item->Flags |= kFiChoosable;
    if (below_depth) item->Flags |= kFiExpandable;
    return item;
  }
  TSubSchema* own = parent->Table;
  item->Flags |= kFiField;
  if (options_ & kFvKeyLetters) item->Flags |= kFiLetter;
  // ExpandLevel gives the text line the number after the table's last field. It must be finished
  // here, before the lookups below ask the table for the name and type of a field with that
  // number.
  if (IsTBDField(own, field)) {
    item->Name = kTextFieldLine;
    item->Flags |= kFiNoExpandColumn;
    // The type filter cannot be applied to this line, so a filter on types rules it out unless
    // kFvTextAnyType is set.
    const bool choosable = (options_ & kFvTextChoice) && ((options_ & kFvTextAnyType) || filters_.Types == 0);
    if (choosable) item->Flags |= kFiChoosable;
    return item;
  }
  item->Name = dblayer::FieldName(own, field).substr(0, kNameMax);
  if (FieldChoosable(own, field)) item->Flags |= kFiChoosable;
  if (below_depth && FieldExpandable(own, field)) item->Flags |= kFiExpandable;
  return item;
}

int tFieldViewer::LineOf(const tFieldItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return int(i);
  return -1;
}

void tFieldViewer::Insert(std::unique_ptr<tFieldItem> item) {
  tFieldItem* parent = item->Parent;
  const int parent_line = LineOf(parent);
  // Past the parent's branch, or in name order among the siblings when typing searches.
  size_t at = size_t(parent_line + 1);
  const std::string key = Squeezed(item->Name);
  // A branch is the run of lines deeper than its parent. With no parent the limit is -1, below
  // level 0, so the whole list is walked.
  while (at < items_.size() && items_[at]->Level > (parent ? parent->Level : -1)) {
    const tFieldItem* here = items_[at].get();
    // Only siblings are compared, so the lines below an expanded sibling are stepped over and its
    // branch stays in one piece. Equal names go after the ones already there.
    if ((options_ & kFvTypeSearch) && here->Parent == parent &&
        core::CompareText(Squeezed(here->Name), key) > 0)
      break;
    ++at;
  }
  // A table can be joined to one field through several of its own fields. Once it appears twice
  // under the same parent, both lines are flagged so that GetText adds the joining field's name
  // and they can be told apart.
  if (item->Table != nullptr) {
    for (auto& other : items_)
      if (other->Parent == parent && other->Table == item->Table) {
        other->Flags |= kFiShowOwner;
        item->Flags |= kFiShowOwner;
      }
  }
  // The vector holds owning pointers, so an insertion moves those pointers and not the items.
  // Parent links and item pointers held by callers stay valid, while line numbers after this place
  // do not.
  items_.insert(items_.begin() + long(at), std::move(item));
}

// To be called after lines were added or removed. A focus past the new end is brought back to the
// last line; an empty list leaves it alone.
void tFieldViewer::SyncRange() {
  SetRange(int16_t(items_.size()));
  if (FocusedItem >= Range && Range > 0) FocusItem(int16_t(Range - 1));
  DrawView();
}

// Adds the next level under a line: the fields of a table, or the tables that join to a field. A
// bad line number, an expanded line, one without kFiExpandable or one at the depth limit is
// ignored, so SetChoice can call it without testing first.
void tFieldViewer::ExpandLevel(int line) {
  tFieldItem* item = line >= 0 && line < Count() ? items_[size_t(line)].get() : nullptr;
  if (item == nullptr || item->Level >= max_depth_ || (item->Flags & kFiExpanded) || !(item->Flags & kFiExpandable))
    return;
  item->Flags |= kFiExpanded;
  if (item->Table != nullptr) {
    TSubSchema* table = item->Table;
    // Secret fields get no line at all, so they cannot be focused, marked or restored from a
    // stored choice either.
    for (int f = 1; f <= FieldCount(table); ++f)
      if (!IsSecret(table, f)) Insert(NewItem(item, nullptr, f));
    if ((options_ & kFvTextField) && IsTBDTable(table)) Insert(NewItem(item, nullptr, FieldCount(table) + 1));
  } else {
    TSubSchema* own = item->Parent->Table;
    dblayer::TSchemaDef* schema = SchemaOf(own, database_);
    for (int t = 0; schema != nullptr && t < schema->GetSubSchemasNumber(); ++t) {
      TSubSchema* other = schema->FindSubSchemaIndex(t);
      if (!TableOffered(other) || (other == own && !(options_ & kFvSelfLinks))) continue;
      // Each matching field gives a line of its own, so one table may be added several times; the
      // item's Field keeps which one joined it, and PathTo reports that as the step's incoming
      // field.
      for (int f = 1; f <= FieldCount(other); ++f)
        if (Links(own, item->Field, other, f, mode_)) Insert(NewItem(item, other, f));
    }
  }
  SyncRange();
}

// Removes every deeper line that follows, up to the next line at the same or a higher level, and
// destroys those items. Expanding again builds the branch afresh, with its inner branches closed.
void tFieldViewer::CollapseBranch(int line) {
  tFieldItem* item = line >= 0 && line < Count() ? items_[size_t(line)].get() : nullptr;
  if (item == nullptr || !(item->Flags & kFiExpanded)) return;
  item->Flags &= uint16_t(~kFiExpanded);
  size_t end = size_t(line) + 1;
  bool lost_mark = false;
  while (end < items_.size() && items_[end]->Level > item->Level) {
    if (items_[end]->Flags & kFiMarked) lost_mark = true;
    ++end;
  }
  items_.erase(items_.begin() + line + 1, items_.begin() + long(end));
  // Marked lines share one parent, so a mark inside the branch means that all marks were inside
  // it. Clearing also resets marked_parent_, which might otherwise point to a destroyed item.
  if (lost_mark) ClearMarks();
  // A focus on one of the removed lines goes to the line that was collapsed.
  if (FocusedItem > line && FocusedItem < int(end)) FocusItem(int16_t(line));
  SyncRange();
}

void tFieldViewer::ClearMarks() {
  for (auto& i : items_) i->Flags &= uint16_t(~(kFiMarked | kFiDescending));
  marked_count_ = 0;
  marked_parent_ = nullptr;
}

// Discards all lines and marks and starts again, with the root table and its fields, or with every
// offered table of the schema when no root is given. Item pointers taken earlier are dead after
// this.
void tFieldViewer::Rebuild() {
  items_.clear();
  hidden_root_.reset();
  marked_count_ = 0;
  marked_parent_ = nullptr;
  if (root_table_ != nullptr) {
    auto root = NewItem(nullptr, root_table_, initial_field_);
    root->Flags |= kFiExpandable;
    items_.push_back(std::move(root));
    const uint32_t saved = options_;
    options_ &= ~uint32_t(kFvNoExpand);
    const uint16_t depth = max_depth_;
    // ExpandLevel refuses a line whose level is not below the depth, so a depth of 0 would keep
    // the root closed. The raised value lasts for this one call.
    max_depth_ = std::max<uint16_t>(max_depth_, 1);
    ExpandLevel(0);
    options_ = saved;
    max_depth_ = depth;
    if (options_ & kFvHideRoot) {
      // The hidden root leaves the list but must stay alive: its fields' Parent points to it, and
      // PathTo reads the first table of the path from it.
      hidden_root_ = std::move(items_.front());
      items_.erase(items_.begin());
    }
  } else if (dblayer::TSchemaDef* schema = SchemaOf(nullptr, database_)) {
    for (int t = 0; t < schema->GetSubSchemasNumber(); ++t) {
      TSubSchema* table = schema->FindSubSchemaIndex(t);
      if (TableOffered(table)) Insert(NewItem(nullptr, table, -1));
    }
  }
  TopItem = 0;
  FocusedItem = 0;
  SetRange(int16_t(items_.size()));
  if (HScrollBar != nullptr) HScrollBar->SetParams(0, 0, 255, HScrollBar->PgStep, HScrollBar->ArStep);
  if (options_ & kFvTypeSearch) {
    ShowCursor();
    SetCursor(1, 0);
  }
  search_len_ = 0;
}

// Changes how joins are matched, 0 strict and 1 loose, and rebuilds the tree, since other tables
// may now join. The choice is taken before the rebuild, as a path of tables and field numbers,
// because the items themselves do not survive it.
void tFieldViewer::SetMode(int mode) {
  tFieldChoice former;
  if (!items_.empty()) former = GetChoice();
  mode_ = mode;
  StatusLineID = mode == 1 ? kLooseNamesStatus : kStrictNamesStatus;
  // During construction there is no Owner yet, which is why PopupRun copies StatusLineID to its
  // window itself.
  if (Owner != nullptr && !(options_ & kFvEmbedded)) Owner->StatusLineID = StatusLineID;
  Rebuild();
  if (former.Path != nullptr) {
    const int keep = mode_;
    SetChoice(former.Path.get(), former.Fields.get());
    // SetChoice sets mode_ to what the path needs. The mode asked for is put back here, and the
    // list is built again so that its lines match it.
    if (mode_ != keep) {
      mode_ = keep;
      Rebuild();
    }
  }
  DrawView();
}

// Climbs from the item to the root and collects the table lines, then turns them round. With field
// 3 of table A joined to field 2 of table B, and field 5 focused there, the steps are A with
// incoming -1 and outgoing 3, then B with incoming 2 and outgoing 5. The item must not be null.
dblayer::PTransInfo tFieldViewer::PathTo(const tFieldItem* item, bool with_field) const {
  std::vector<const tFieldItem*> tables;
  for (const tFieldItem* i = item; i != nullptr; i = i->Parent)
    if (i->Table != nullptr) tables.push_back(i);
  std::reverse(tables.begin(), tables.end());
  dblayer::PTransInfo path = dblayer::NewTransInfo(int(tables.size()));
  for (size_t k = 0; k < tables.size(); ++k) {
    dblayer::TransStep& step = path->steps[k];
    step.table = tables[k]->Table;
    step.incoming = k == 0 ? int16_t(-1) : tables[k]->Field;
    // The next table's parent is the field line it was opened from, so that field is the one by
    // which this step leaves its table.
    step.outgoing = k + 1 < tables.size() ? tables[k + 1]->Parent->Field : int16_t(-1);
  }
  if (with_field && item->Table == nullptr) path->steps.back().outgoing = item->Field;
  return path;
}

// When several can be marked, gives the path to the table of the marked fields and their numbers
// in line order, or an empty choice if none is marked. Otherwise it gives the path to the focused
// line, choosable or not; SelectIt is what tests that before the window closes.
tFieldChoice tFieldViewer::GetChoice() {
  tFieldChoice choice;
  if (options_ & kFvMarkSeveral) {
    const tFieldItem* first = nullptr;
    for (auto& i : items_)
      if (i->Flags & kFiMarked) {
        if (first == nullptr) {
          first = i.get();
          choice.Fields = dblayer::NewFieldList(first->OwnTable(), 0);
        }
        choice.Fields->fields.push_back(i->Field);
      }
    if (first == nullptr) return choice;
    // Reading the choice moves the focus to the first marked line, so this is not a call without
    // side effects.
    FocusItem(int16_t(LineOf(first)));
    choice.Path = PathTo(first, false);
    return choice;
  }
  const tFieldItem* focused = Item(FocusedItem);
  if (focused != nullptr) choice.Path = PathTo(focused, true);
  return choice;
}

void tFieldViewer::GetData(void* rec) {
  // The record must be a constructed tFieldChoice, because it is assigned to and what it held is
  // released.
  if (rec != nullptr) *static_cast<tFieldChoice*>(rec) = GetChoice();
}

void tFieldViewer::SetData(const void* rec) {
  if (rec == nullptr) return;
  const auto* choice = static_cast<const tFieldChoice*>(rec);
  SetChoice(choice->Path.get(), choice->Fields.get());
}

// Opens the tree along a stored path, focuses the deepest line it can reach and marks the given
// fields. An empty path changes nothing; a path that no longer fits the schema is followed as far
// as its lines are found.
void tFieldViewer::SetChoice(const dblayer::tTransInfo* path, const dblayer::tFieldList* fields) {
  if (path == nullptr || path->steps.empty()) return;
  const auto& steps = path->steps;
  // A single table with no field names just the starting point, so the first line is enough and
  // nothing is rebuilt.
  if (steps.size() == 1 && steps[0].outgoing < 0 && (fields == nullptr || fields->fields.empty())) {
    FocusItem(0);
    return;
  }
  // A step between fields of different classes is only found in the loose mode.
  int needed = 0;
  // Tests each neighbouring pair of steps under the strict rule. Both directions are tried because
  // an alias is looked up only on the target's side; a pair that fails both ways asks for the
  // loose mode.
  for (size_t k = 0; k + 1 < steps.size(); ++k)
    if (steps[k].table != nullptr && steps[k + 1].table != nullptr &&
        !Links(steps[k].table, steps[k].outgoing, steps[k + 1].table, steps[k + 1].incoming, 0) &&
        !Links(steps[k + 1].table, steps[k + 1].incoming, steps[k].table, steps[k].outgoing, 0))
      needed = 1;
  // An existing list is rebuilt even in the same mode, so that old marks and open branches do not
  // mix with the new choice.
  if (needed != mode_ || !items_.empty()) {
    mode_ = needed;
    Rebuild();
  }
  auto child = [&](const tFieldItem* parent, auto pred) -> tFieldItem* {
    for (auto& i : items_)
      if (i->Parent == parent && pred(*i)) return i.get();
    return nullptr;
  };
  tFieldItem* at = nullptr;
  if (root_table_ != nullptr) {
    // A hidden root is not among the lines and has to be taken from where Rebuild put it.
    at = hidden_root_ ? hidden_root_.get() : items_.front().get();
    if (at->Table != steps[0].table) return;
  } else {
    at = child(nullptr, [&](const tFieldItem& i) { return i.Table == steps[0].table; });
    if (at == nullptr) return;
    ExpandLevel(LineOf(at));
  }
  for (size_t k = 0; k + 1 < steps.size(); ++k) {
    tFieldItem* link = child(at, [&](const tFieldItem& i) { return i.Field == steps[k].outgoing; });
    if (link == nullptr) break;
    ExpandLevel(LineOf(link));
    // Both the table and the field it is entered by must match, since the same table may stand
    // under this link more than once.
    tFieldItem* next = child(link, [&](const tFieldItem& i) {
      return i.Table == steps[k + 1].table && i.Field == steps[k + 1].incoming;
    });
    if (next == nullptr) {
      // The link itself is kept as the place reached, so the focus lands on the field whose joined
      // table was not found.
      at = link;
      break;
    }
    at = next;
    ExpandLevel(LineOf(at));
  }
  if (at->Table != nullptr && steps.back().outgoing >= 0)
    if (tFieldItem* f = child(at, [&](const tFieldItem& i) { return i.Field == steps.back().outgoing; })) at = f;
  // A hidden root has no line, and then the focus stays where it was.
  if (int line = LineOf(at); line >= 0) FocusItem(int16_t(line));
  if ((options_ & kFvMarkSeveral) && fields != nullptr && at->Table != nullptr) {
    bool first = true;
    for (int16_t n : fields->fields)
      if (tFieldItem* f = child(at, [&](const tFieldItem& i) { return i.Field == n; }))
        if (MarkItem(LineOf(f)) && first) {
          FocusItem(int16_t(LineOf(f)));
          first = false;
        }
  }
  DrawView();
}

// Toggles a line's mark and tells whether it did. A line under another parent is refused while
// marks exist, because GetChoice returns one path and one field list, and so the marks must belong
// to one table's branch.
bool tFieldViewer::MarkItem(int line) {
  tFieldItem* item = line >= 0 && line < Count() ? items_[size_t(line)].get() : nullptr;
  if (item == nullptr || !(item->Flags & kFiChoosable)) return false;
  if (item->Flags & kFiMarked) {
    item->Flags &= uint16_t(~kFiMarked);
    // Removing the last mark also forgets the parent, so the next mark may be set anywhere.
    if (--marked_count_ <= 0) ClearMarks();
    DrawView();
    return true;
  }
  if (marked_count_ > 0 && item->Parent != marked_parent_) return false;
  item->Flags |= kFiMarked;
  marked_parent_ = item->Parent;
  ++marked_count_;
  DrawView();
  return true;
}

// Closes the window with cmOK only if there is something to return: a mark when several can be
// marked, else a choosable focused line. In other cases the key or click has no effect, and an
// embedded viewer leaves closing to its surroundings.
void tFieldViewer::SelectIt() {
  if (options_ & kFvEmbedded) return;
  const tFieldItem* focused = Item(FocusedItem);
  const bool ok = (options_ & kFvMarkSeveral) ? marked_count_ > 0
                                              : focused != nullptr && (focused->Flags & kFiChoosable);
  if (ok && Owner != nullptr) Owner->EndModal(cellui::cmOK);
}

void tFieldViewer::FocusItem(int16_t item) {
  tListViewer::FocusItem(item);
  // A focus moved by anything but typing starts a new search. TypeSearch raises searching_ around
  // its own calls so that the prefix length survives them.
  if (!searching_) search_len_ = 0;
  if ((options_ & kFvTypeSearch) && Item(FocusedItem) != nullptr) {
    const std::string line = GetText(FocusedItem, 255);
    const std::string& name = Item(FocusedItem)->Name;
    const size_t at = line.find(Squeezed(name).empty() ? name : name.substr(0, 1));
    int column = at == std::string::npos ? 1 : int(at);
    // The prefix counts the name's characters without blanks; the cursor counts them all.
    int seen = 0;
    // For the name "ab cd" and a prefix of 3 the loop passes a, b, the blank and c, so the cursor
    // stands four columns after the name's start.
    for (size_t i = 0; i < name.size() && seen < search_len_; ++i, ++column)
      if (name[i] != ' ' && name[i] != '~') ++seen;
    SetCursor(int16_t(column), int16_t(FocusedItem - TopItem));
  }
}

// Moves the focus to the first sibling whose name begins with the text typed so far. True means
// the key was used up; false hands it on to the list viewer.
bool tFieldViewer::TypeSearch(TEvent& e) {
  const tFieldItem* focused = Item(FocusedItem);
  if (focused == nullptr) return false;
  const uint8_t ch = uint8_t(e.KeyCode & 0xFF);
  // The typed text is not stored: it is the first search_len_ characters of the focused name,
  // which matched it. Backspace therefore only has to shorten the length.
  std::string prefix = Squeezed(focused->Name).substr(0, size_t(search_len_));
  if (e.KeyCode == cellui::kbBack) {
    if (search_len_ > 0) --search_len_;
    searching_ = true;
    FocusItem(FocusedItem);
    searching_ = false;
    return true;
  }
  // Control and function keys, and the grey plus and minus recognised by their scan codes, are no
  // search text.
  if (ch < 32 || (e.KeyCode >> 8) == 0x4E || (e.KeyCode >> 8) == 0x4A) return false;
  prefix += char(ch);
  for (int line = 0; line < Count(); ++line) {
    const tFieldItem* i = items_[size_t(line)].get();
    if (i->Parent != focused->Parent) continue;
    const std::string name = Squeezed(i->Name);
    if (name.size() >= prefix.size() && core::CompareText(name.substr(0, prefix.size()), prefix) == 0) {
      searching_ = true;
      search_len_ = int(prefix.size());
      FocusItem(int16_t(line));
      searching_ = false;
      DrawView();
      return true;
    }
  }
  // A character that matches no sibling is still used up; the focus and the prefix stay as they
  // were.
  return true;
}

// Handles mouse, keys and commands in turn and clears what it uses. A `break` in the embedded
// cases leaves the event uncleared, so it goes to the base list viewer at the end and the
// surrounding window can still act on it.
void tFieldViewer::HandleEvent(TEvent& e) {
  const bool embedded = (options_ & kFvEmbedded) != 0;
  if (e.What == cellui::evMouseDown && e.Double) {
    // The base viewer goes first so that the focus is on the clicked line when SelectIt looks at
    // it.
    tListViewer::HandleEvent(e);
    SelectIt();
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evMouseDown) {
    // A click focuses its line; on "+" or "-" it expands or collapses, elsewhere it marks.
    cellui::tPoint local;
    MakeLocal(cellui::tPoint{int16_t(e.X), int16_t(e.Y)}, local);
    const int line = TopItem + local.Y;
    if (local.X >= 0 && local.X < Width && local.Y >= 0 && local.Y < Height && line < Count()) {
      FocusItem(int16_t(line));
      const std::string text = GetText(int16_t(line), 255);
      const char ch = size_t(local.X) < text.size() ? text[size_t(local.X)] : ' ';
      if (ch == '+')
        ExpandLevel(line);
      else if (ch == '-')
        CollapseBranch(line);
      else if (options_ & kFvMarkSeveral)
        MarkItem(line);
      DrawView();
    }
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evKeyDown) {
    // A terminal may send the grey + and - as the plain characters.
    if ((e.KeyCode & 0xFF) == '+') e.KeyCode = kGrayPlus;
    // As both signs are turned into expand and collapse keys, neither can be typed into the name
    // search.
    if ((e.KeyCode & 0xFF) == '-') e.KeyCode = kGrayMinus;
    switch (e.KeyCode) {
      case cellui::kbEnter:
        if (embedded) break;
        SelectIt();
        ClearEvent(e);
        return;
      case cellui::kbEsc:
        if (embedded) break;
        if (Owner != nullptr) Owner->EndModal(cellui::cmCancel);
        ClearEvent(e);
        return;
      // Space is used up even when marking is off. The search loses nothing, since it compares
      // names with their blanks taken out.
      case cellui::kbSpace:
        if (options_ & kFvMarkSeveral) MarkItem(FocusedItem);
        ClearEvent(e);
        return;
      case kGrayPlus:
        ExpandLevel(FocusedItem);
        ClearEvent(e);
        return;
      case kGrayMinus:
        CollapseBranch(FocusedItem);
        ClearEvent(e);
        return;
      case kCtrlL:
        SetMode(1 - mode_);
        ClearEvent(e);
        return;
      default:
        if ((options_ & kFvTypeSearch) && TypeSearch(e)) {
          ClearEvent(e);
          return;
        }
    }
  } else if (e.What == cellui::evCommand) {
    switch (e.Command) {
      case cellui::cmOK:
      case cmChoose:
        if (embedded) break;
        SelectIt();
        ClearEvent(e);
        return;
      case cellui::cmCancel:
        if (embedded) break;
        if (Owner != nullptr) Owner->EndModal(cellui::cmCancel);
        ClearEvent(e);
        return;
      case cmSwitchNameMode:
        SetMode(1 - mode_);
        ClearEvent(e);
        return;
      default: break;
    }
  }
  tListViewer::HandleEvent(e);
}

// Builds a line from four blanks for each level, one mark column, a four-column expand box and the
// text. A negative max_len means no limit.
std::string tFieldViewer::GetText(int16_t line, int16_t max_len) {
  const tFieldItem* item = Item(line);
  if (item == nullptr) return {};
  std::string s(size_t(item->Level) * 4, ' ');
  s += MarkChar(item->Flags);
  if (!(item->Flags & kFiNoExpandColumn) && (item->Flags & kFiExpanded))
    s += "[-] ";
  else if (!(item->Flags & kFiNoExpandColumn) && (item->Flags & kFiExpandable))
    s += "[+] ";
  else
    s += "    ";
  if (item->Table != nullptr) {
    if (item->Flags & kFiLetter) s += "T ";
    s += item->Name;
    // Root tables have no parent and no joining field, so only a table reached through a join can
    // get the name in brackets.
    if ((item->Flags & kFiShowOwner) && item->Parent != nullptr && item->Field > 0)
      s += " (" + dblayer::FieldName(item->Table, item->Field) + ")";
  } else {
    TSubSchema* table = item->Parent->Table;
    if (IsTBDField(table, item->Field)) {
      s += kTextFieldLine;
      if (item->Flags & kFiShowOwner) s += " (" + std::string(table->GetSubSchemaTitle()) + ")";
    } else {
      s += FieldText(*item, table);
    }
  }
  s.erase(std::remove(s.begin(), s.end(), '~'), s.end());
  size_t skip = 0;
  // With the root hidden the first visible level is 1, whose lines begin with four needless
  // blanks; cutting them puts the mark in column 0.
  if (hidden_root_ != nullptr) skip += 4;
  if (options_ & kFvNoExpandColumn) skip += 4;
  s = s.size() > skip ? s.substr(skip) : std::string();
  if (max_len >= 0 && s.size() > size_t(max_len)) s.resize(size_t(max_len));
  return s;
}

// ---- Status lines ---------------------------------------------------------------------------

namespace {

// Answers only for the two picker status lines and leaves the record alone for other IDs. The last
// key names what it will switch to, so the strict line offers to allow differing names and the
// loose one to forbid them.
void PickerStatusKeys(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_StatusKeys*>(call.Data);
  const bool strict = rec->ID == kStrictNamesStatus;
  if (!strict && rec->ID != kLooseNamesStatus) return;
  rec->Items = cellui::NewStatusKeys(
      {{"~F1~ Помощь", cellui::kbF1, cellui::cmHelp},
       {"~Enter~ Выбрать", 0, 0},
       {"~Esc~ Отказаться", 0, 0},
       {strict ? "~Ctrl+L~ Разрешить несовпадение имён" : "~Ctrl+L~ Запретить несовпадение имён", kCtrlL,
        cmSwitchNameMode}});
}

}  // namespace

void InitPickerStatusKeys() {
  core::InstallAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(&PickerStatusKeys));
}

void DonePickerStatusKeys() {
  // The handler passed here has to be the same one that InitPickerStatusKeys installed, for it to
  // be found and removed.
  core::RemoveAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(&PickerStatusKeys));
}

// ---- Flat list ------------------------------------------------------------------------------

tOwnFieldViewer::tOwnFieldViewer(const tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                                 TSubSchema* table, uint16_t options, const tFieldFilters& filters)
    : tListViewer(bounds, 1, h_bar, v_bar), table_(table), options_(options) {
  HelpCtx = kFieldViewerHelpCtx;
  // Every item's Parent points to this member, which is not a line itself. The viewer must
  // therefore stay at its address while its items are in use.
  owner_.Table = table;
  tFieldFilters f = filters;
  f.Class = f.Class.substr(0, 10);
  // Here the filters drop fields from the list, whereas the tree keeps them as lines that cannot
  // be chosen. So each line in this list is choosable; a null table gives an empty list.
  for (int n = 1; table != nullptr && n <= FieldCount(table); ++n) {
    if (IsSecret(table, n)) continue;
    if (f.Spec != 0 && (dblayer::FieldSpec(table, n) & 0xFFFF) != f.Spec) continue;
    if (!f.Class.empty() && dblayer::FieldClass(table, n) != f.Class) continue;
    const uint8_t type = dblayer::FieldType(table, n) & 0x7F;
    if (f.Types != 0 && (type >= 32 || !(f.Types >> type & 1))) continue;
    if (f.FieldFlags != 0 && (dblayer::FieldFlag(table, n) & f.FieldFlags) == 0) continue;
    tFieldItem item;
    item.Parent = &owner_;
    item.Field = int16_t(n);
    item.Name = dblayer::FieldName(table, n).substr(0, kNameMax);
    item.Flags = kFiField | kFiChoosable;
    if (options & kOfDirected) item.Flags |= kFiDirected;
    if (options & kOfKeyLetters) item.Flags |= kFiLetter;
    items_.push_back(std::move(item));
  }
  SetRange(int16_t(items_.size()));
}

core::PString tOwnFieldViewer::GetPalette() const {
  return (options_ & kOfEmbedded) ? kEmbeddedPalette : kPopupPalette;
}

std::string tOwnFieldViewer::GetText(int16_t line, int16_t max_len) {
  const tFieldItem* item = Item(line);
  if (item == nullptr) return {};
  std::string s(1, MarkChar(item->Flags));
  s += "    " + FieldText(*item, table_);
  s.erase(std::remove(s.begin(), s.end(), '~'), s.end());
  if (max_len >= 0 && s.size() > size_t(max_len)) s.resize(size_t(max_len));
  return s;
}

// Steps a line through its states: unmarked, marked, descending when kOfDirected is set, and
// unmarked again. Without that option there are only the first two.
void tOwnFieldViewer::CycleMark(int line) {
  if (line < 0 || line >= Count()) return;
  uint16_t& f = items_[size_t(line)].Flags;
  if (!(f & kFiMarked))
    f |= kFiMarked;
  else if ((options_ & kOfDirected) && !(f & kFiDescending))
    f |= kFiDescending;
  else
    f &= uint16_t(~(kFiMarked | kFiDescending));
  DrawView();
}

// Gives the marked fields in their present line order, which the user can change with Shift and
// the arrows. A descending field is negative, so field 7 comes out as -7. With nothing marked the
// result is null, not an empty list.
dblayer::PFieldList tOwnFieldViewer::GetChoice() const {
  dblayer::PFieldList list;
  for (const tFieldItem& i : items_) {
    if (!(i.Flags & kFiMarked)) continue;
    if (list == nullptr) list = dblayer::NewFieldList(table_, 0);
    list->fields.push_back((i.Flags & kFiDescending) ? int16_t(-i.Field) : i.Field);
  }
  return list;
}

// Marks the given fields and gathers them at the top in the given order, so that GetChoice returns
// them in that order. Numbers not in the list are skipped and take no place. Marks already set are
// not cleared.
void tOwnFieldViewer::SetChoice(const dblayer::tFieldList* fields) {
  if (fields == nullptr) return;
  size_t place = 0;
  for (int16_t number : fields->fields) {
    const int16_t field = int16_t(number < 0 ? -number : number);
    auto at = std::find_if(items_.begin(), items_.end(), [&](const tFieldItem& i) { return i.Field == field; });
    if (at == items_.end()) continue;
    at->Flags |= kFiMarked;
    if (number < 0 && (options_ & kOfEmbedded)) at->Flags |= kFiDescending;
    if (size_t(at - items_.begin()) > place) std::rotate(items_.begin() + long(place), at, at + 1);
    ++place;
  }
  DrawView();
}

void tOwnFieldViewer::HandleEvent(TEvent& e) {
  const bool embedded = (options_ & kOfEmbedded) != 0;
  if (e.What == cellui::evMouseDown) {
    tListViewer::HandleEvent(e);
    if (e.Double) {
      if (!embedded && Owner != nullptr) Owner->EndModal(cellui::cmOK);
    } else {
      // The base viewer has already moved the focus to the clicked line, so the focused line is
      // the one to mark.
      CycleMark(FocusedItem);
    }
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evKeyDown) {
    // Shift with an arrow moves the line itself, and with it the field's place in the result. It
    // is caught before the base viewer, which would only move the focus, and at either end of the
    // list it is used up without effect.
    if ((e.ShiftState & cellui::kbShift) && (e.KeyCode == cellui::kbUp || e.KeyCode == cellui::kbDown)) {
      const int to = FocusedItem + (e.KeyCode == cellui::kbUp ? -1 : 1);
      if (to >= 0 && to < Count()) {
        std::swap(items_[size_t(FocusedItem)], items_[size_t(to)]);
        FocusItem(int16_t(to));
        DrawView();
      }
      ClearEvent(e);
      return;
    }
    if (e.KeyCode == cellui::kbSpace) {
      CycleMark(FocusedItem);
      ClearEvent(e);
      return;
    }
    if (!embedded && (e.KeyCode == cellui::kbEnter || e.KeyCode == cellui::kbEsc)) {
      if (Owner != nullptr) Owner->EndModal(e.KeyCode == cellui::kbEnter ? cellui::cmOK : cellui::cmCancel);
      ClearEvent(e);
      return;
    }
  } else if (e.What == cellui::evCommand && !embedded &&
             (e.Command == cellui::cmOK || e.Command == cmChoose || e.Command == cellui::cmCancel)) {
    // cmChoose closes the window as cmOK, since that is the only result PopupRun takes for
    // acceptance.
    if (Owner != nullptr) Owner->EndModal(e.Command == cellui::cmCancel ? cellui::cmCancel : cellui::cmOK);
    ClearEvent(e);
    return;
  }
  tListViewer::HandleEvent(e);
}

// ---- Pop-up window and pickers -------------------------------------------------------------

static tRect PopupBounds(const tRect& element, const tRect& desk) {
  const int desk_w = desk.B.X - desk.A.X, desk_h = desk.B.Y - desk.A.Y;
  tRect r = element;
  r.A.X = int16_t(r.A.X + 1);
  r.B.X = int16_t(r.B.X + 1);
  r.A.Y = int16_t(r.A.Y + 1);
  r.B.Y = int16_t(r.B.Y + 1);
  // The width follows the element but stays between half and three quarters of the desktop. On 80
  // columns an element 20 wide gives 40, and one 70 wide gives 60.
  const int width = std::max(std::min(element.B.X - element.A.X + 1, desk_w * 3 / 4), desk_w / 2);
  r.B.X = int16_t(r.A.X + width);
  // An element in the upper half gets the window below it, down to the desktop's last row; one in
  // the lower half gets it above, from row 2 to the element's top.
  if (r.A.Y < desk_h / 2) {
    r.B.Y = int16_t(desk_h);
  } else {
    r.B.Y = int16_t(element.A.Y);
    r.A.Y = 2;
  }
  if (r.B.X > desk_w) {
    // Slides the window left without narrowing it. On 80 columns a window from 50 to 90 moves to
    // 40 to 80; the width limit keeps the left edge from going below 0.
    const int shift = r.B.X - desk_w;
    r.A.X = int16_t(r.A.X - shift);
    r.B.X = int16_t(r.B.X - shift);
  }
  return r;
}

// Returns null when there is no desktop. The window is not yet inserted anywhere, so the caller
// has to dispose of it.
cellui::tListWindow* MakeSelWin(const tRect& element) {
  cellui::tView* desk = cellui::Desktop();
  if (desk == nullptr) return nullptr;
  tRect extent;
  desk->GetExtent(extent);
  return new cellui::tListWindow(PopupBounds(element, extent));
}

namespace {

// Runs a viewer in a pop-up window; the window and the viewer live only for the run.
class PopupRun {
 public:
  PopupRun(const tRect& rect, TSubSchema* root, int16_t initial, uint16_t depth, uint32_t options,
           const tFieldFilters& filters, dblayer::tASubd* database = nullptr) {
    window_ = MakeSelWin(rect);
    // Without a window viewer_ stays null as well. The pickers test Viewer() before they use it.
    if (window_ == nullptr) return;
    tRect inner;
    window_->GetExtent(inner);
    core::tRect_Grow(inner, -1, -1);
    cellui::tScrollBar* h = window_->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = window_->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    viewer_ = new tFieldViewer(inner, h, v, root, initial, depth, options, filters, database);
    window_->tInsert(viewer_);
    window_->Viewer = viewer_;
    window_->StatusLineID = viewer_->StatusLineID;
    viewer_->Select();
  }
  ~PopupRun() {
    // Results must be read from the viewer before the PopupRun goes out of scope; the pickers
    // return paths and numbers, not pointers to its items.
    if (window_ != nullptr) cellui::DestroyView(window_);
  }
  PopupRun(const PopupRun&) = delete;
  PopupRun& operator=(const PopupRun&) = delete;
  tFieldViewer* Viewer() const { return viewer_; }
  bool Run() { return window_ != nullptr && cellui::Desktop()->ExecView(window_) == cellui::cmOK; }

 private:
  cellui::tListWindow* window_ = nullptr;
  tFieldViewer* viewer_ = nullptr;
};

constexpr uint32_t kTableTypes = 0x7FFFDE;
constexpr uint16_t kPickerDepth = 14;

}  // namespace

// Returns the path to the focused line, or null both when the user cancels and when there is no
// desktop to show the window on. A null `current` leaves the focus at the top.
dblayer::PTransInfo SelectTableFromEx(TSubSchema* root, const tRect& rect, uint32_t table_flags, uint32_t options,
                                      const dblayer::tTransInfo* current, dblayer::tASubd* database) {
  tFieldFilters filters;
  filters.Types = kTableTypes;
  filters.TableFlags = table_flags;
  PopupRun run(rect, root, -1, kPickerDepth, options, filters, database);
  if (run.Viewer() == nullptr) return nullptr;
  if (current != nullptr) run.Viewer()->SetChoice(current, nullptr);
  if (!run.Run()) return nullptr;
  return run.Viewer()->GetChoice().Path;
}

dblayer::PTransInfo SelectTableFrom(TSubSchema* root, const tRect& rect, uint32_t table_flags,
                                    const dblayer::tTransInfo* current, dblayer::tASubd* database) {
  return SelectTableFromEx(root, rect, table_flags, 0x9182, current, database);
}

bool SelectFTFrom(dblayer::PTransInfo& path, dblayer::PFieldList& fields, TSubSchema* table, const tRect& rect,
                  uint32_t options, const tFieldFilters& filters) {
  // A path with steps decides the root, because SetChoice gives up when the path's first table is
  // not the root's table. The `table` argument counts only when there is no such path.
  TSubSchema* root = path != nullptr && !path->steps.empty() ? path->steps[0].table : table;
  PopupRun run(rect, root, -1, kPickerDepth, options, filters);
  if (run.Viewer() == nullptr) return false;
  if (path != nullptr) run.Viewer()->SetChoice(path.get(), fields.get());
  if (!run.Run()) return false;
  tFieldChoice choice = run.Viewer()->GetChoice();
  // Both arguments are replaced only after acceptance, so a cancelled run leaves the caller's
  // choice as it was. `fields` becomes null when the options do not allow several marks.
  path = std::move(choice.Path);
  fields = std::move(choice.Fields);
  return true;
}

namespace {

void FocusField(tFieldViewer* viewer, int field) {
  for (int line = 0; line < viewer->Count(); ++line) {
    const tFieldItem* i = viewer->Item(line);
    // Level 1 holds the root's own fields whether or not the root is hidden. The same number can
    // occur deeper, in a joined table, and must not match. If the field is not listed, the focus
    // stays put.
    if (i->Table == nullptr && i->Level == 1 && i->Field == field) {
      viewer->FocusItem(int16_t(line));
      return;
    }
  }
}

}  // namespace

dblayer::PTransInfo SelectFieldFrom(TSubSchema* table, int current_field, const tRect& rect,
                                    const tFieldFilters& filters, const dblayer::tTransInfo* current) {
  PopupRun run(rect, table, -1, kPickerDepth, 0x79193, filters);
  if (run.Viewer() == nullptr) return nullptr;
  // A given path wins over a field number, since it can lead into joined tables, while the number
  // stands for a field of the root only.
  if (current != nullptr)
    run.Viewer()->SetChoice(current, nullptr);
  else if (current_field > 0)
    FocusField(run.Viewer(), current_field);
  else
    run.Viewer()->FocusItem(0);
  if (!run.Run()) return nullptr;
  return run.Viewer()->GetChoice().Path;
}

int SelectOwnFieldFrom(TSubSchema* table, int current_field, const tRect& rect, const tFieldFilters& filters) {
  PopupRun run(rect, table, -1, 1, 0x1051, filters);
  if (run.Viewer() == nullptr) return -1;
  // Without a current field the first field is focused.
  if (current_field > 0)
    FocusField(run.Viewer(), current_field);
  else
    run.Viewer()->FocusItem(0);
  if (!run.Run()) return -1;
  const tFieldItem* item = run.Viewer()->Item(run.Viewer()->FocusedItem);
  // The focus may be on the table's own line, which is no field and gives -1 like a cancelled run.
  return item != nullptr && item->Table == nullptr ? item->Field : -1;
}

}  // namespace requests
