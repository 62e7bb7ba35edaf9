// The request tree: maintenance, set-up, texts and weights.
#include "requests/request_tree.h"

#include <algorithm>
#include <cstring>

#include "requests/field_pickers.h"
#include "requests/tbd_names.h"
#include "requests/texts.h"

namespace requests {

// Builds, checks, describes and ranks a tree of selection conditions over database tables. Logic
// nodes own and number their children; Setup, ForEachLimit and TransferToTable run down the tree,
// while a node finds its table, root and number by climbing owner_. A condition may own a
// sub-request, which is in no child list and climbs through condition_ instead. Setup marks a
// request that does not match with kRfInvalid, and ValidateRequest also frees the children that
// fail. Field numbers mean something only for the table GetTable returns, so moving to another
// table rebinds them by name.
VT_DEFINE_CLASS(tRequest, core::tSObject, 0)
VT_DEFINE_CLASS(tLogicReq, tRequest, kIdLogicReq)
VT_DEFINE_CLASS(tSupLogicReq, tLogicReq, kIdSupLogicReq)
VT_DEFINE_CLASS(tRootReq, tSupLogicReq, kIdRootReq)
VT_DEFINE_CLASS(tReqLimit, tSupLogicReq, kIdReqLimit)
VT_DEFINE_CLASS(tLimitReq, tRequest, kIdLimitReq)
VT_DEFINE_CLASS(tUserReq, tRequest, kIdUserReq)

namespace {

constexpr const char* kSecretFieldText = "Поле с секретными данными не может использоваться в запросе.";

// Bits of the field flag word that CheckAllFields asks for: this one for kOpSound, the next for
// kOpOSK.
constexpr uint32_t kFieldSoundCode = 0x800000;
constexpr uint32_t kFieldPersonCode = 0x10000000;
// Compared with std::string::size, so the limit counts bytes, markers and indent included.
constexpr size_t kLineLimit = 255;
constexpr size_t kFieldListText = 50;
// Below kFieldListText, so the first name of a list, cut to 47, always fits within 50 and the
// "..." can come only after it.
constexpr size_t kFirstNameText = 47;
// Applies to each step of a path separately, its leading dot included; the whole path has no limit
// here.
constexpr size_t kPathStepText = 60;

// Whether the number names a field of the table (the text field of a text-bodied table too).
bool ValidField(dblayer::TSubSchema* table, int field) {
  // Field numbers start at 1. Zero and negative numbers fail here, among them the -1 that
  // tLimitReq::TransferToTable leaves for a field the new table does not have. The null test must
  // come first, as the next line calls the table.
  if (table == nullptr || field < 1) return false;
  return field <= table->GetFieldsNumber() || IsTBDField(table, field);
}

// A text body counts as an ordinary string field, so limits for it are typed as ftAsciz; for other
// fields the top bit of the type byte is masked off before comparing.
uint8_t FieldTypeEx(dblayer::TSubSchema* table, int field) {
  if (IsTBDField(table, field)) return dblayer::ftAsciz;
  return dblayer::FieldType(table, field) & 0x7F;
}

uint32_t FieldSpecEx(dblayer::TSubSchema* table, int field) {
  if (IsTBDField(table, field)) return 255;
  return dblayer::FieldSpec(table, field);
}

// The records of a table, for weighing conditions; 0 when the table cannot be opened.
int32_t RecordCount(dblayer::TSubSchema* table) {
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  if (db == nullptr) return 0;
  try {
    dblayer::tAHandler* handler = db->SubSchemaOpen(table->GetSubSchemaName());
    return handler != nullptr ? handler->DataCount() : 0;
  } catch (const core::Exception&) {
    return 0;  // a weight only orders the children; an unreadable table weighs nothing
  }
}

std::string TableName(dblayer::TSubSchema* table) {
  return table != nullptr ? std::string(table->GetSubSchemaName()) : std::string();
}

// A list limit has type 0 and carries either a set of values or a table. SetUpLimit demands this
// of the in-list operations and refuses it for the others.
bool IsSet(const tLimit* limit) {
  return limit->Type() == 0 && (limit->SetValue() != nullptr || limit->SetTable() != nullptr);
}

}  // namespace

// CheckAllFields treats the answer as exact: a second limit must be there when this is true and
// absent when it is false. Grouped repeats are the exception and go by the group function.
bool HasSecondValue(int operation) {
  switch (operation) {
    case 1: case 5: case 8: case 11: case kOpRepeats: case kOpNoRepeats: case kOpSound:
      return true;
    default:
      return false;
  }
}

// True exactly for the operations whose condition must own a sub-request; CheckAllFields rejects
// one that is missing as well as one that is not wanted.
bool HasSubRequest(int operation) {
  switch (operation) {
    case kOpRepeats: case kOpNoRepeats: case kOpUnique: case kOpMin: case kOpMax:
      return true;
    default:
      return false;
  }
}

bool IsProgramTest(const tLimit* limit) {
  return limit != nullptr && limit->Kind() == kLimitValue && (limit->Flags() & kLfExternal) != 0;
}

// tRequest -----------------------------------------------------------------------------------

void tRequest::Done() {
  if (owner_ != nullptr) owner_->Delete(this);
  tSObject::Done();
}

// A path of one step or none links nothing and is dropped, so a path stored here has at least two
// steps and a null path_ means the owner's own table.
void tRequest::SetUpTransfer(dblayer::PTransInfo path) {
  if (path != nullptr && path->steps.size() <= 1) path.reset();
  path_ = std::move(path);
}

int tRequest::GetIndent() const {
  int level = 0;
  for (const tRequest* n = this; n->owner_ != nullptr; n = n->owner_) ++level;
  return level;
}

uint8_t tRequest::OwnerOperation() const {
  return owner_ != nullptr ? owner_->Operation() : uint8_t{kOpAnd};
}

// Joins the one-based positions from the top down: the second child of the first child of the root
// has index_ 1 under index_ 0 and gives "1.2". A node without an owner gives "*".
std::string tRequest::Number() const {
  if (owner_ == nullptr) return "*";
  std::string number;
  for (const tRequest* n = this; n->owner_ != nullptr; n = n->owner_)
    number = std::to_string(n->index_ + 1) + (number.empty() ? "" : "." + number);
  return number;
}

std::string tRequest::PathName() const {
  std::string text;
  if (path_ == nullptr) return text;
  const auto& steps = path_->steps;
  // Each link joins the outgoing field of step k-1 to the incoming field of step k, so the walk
  // starts at 1. The incoming name is added in brackets only when it differs: two links may read
  // "A-T1.B-T2(C)".
  for (size_t k = 1; k < steps.size(); ++k) {
    const std::string from = FieldNameEx(steps[k - 1].table, steps[k - 1].outgoing);
    const std::string to = FieldNameEx(steps[k].table, steps[k].incoming);
    std::string step = "." + from + "-" +
                       (steps[k].table != nullptr ? std::string(steps[k].table->GetSubSchemaTitle()) : "");
    if (dblayer::NameCompare(from, to) != 0) step += "(" + to + ")";
    text += step.substr(0, kPathStepText);
  }
  if (!text.empty() && text[0] == '.') text.erase(0, 1);
  return text;
}

std::string tRequest::BaseLine(bool branch) const {
  std::string text(static_cast<size_t>(GetIndent()) * 2, ' ');
  text += kMarkOpen;
  text += Number();
  text += kMarkClose;
  if (branch) text += " [+]";
  text += ' ';
  return text;
}

void tRequest::GetStrRepresentation(std::string& text) { text = BaseLine(); }

// The table the node's field numbers belong to: the last one of its path, or else whatever the
// owner answers. Null when neither exists.
dblayer::TSubSchema* tRequest::GetTable() const {
  if (path_ != nullptr && !path_->steps.empty()) return path_->steps.back().table;
  return owner_ != nullptr ? owner_->GetTable() : nullptr;
}

tRootReq* tRequest::GetRoot() { return owner_ != nullptr ? owner_->GetRoot() : nullptr; }

// An empty text marks the request silently; otherwise the notice is raised on the root when there
// is one, and on this node when it stands alone.
void tRequest::Invalidate(std::string_view text) {
  flags_ |= kRfInvalid;
  if (text.empty()) return;
  tRootReq* root = GetRoot();
  dblayer::NotifyInvalid(root != nullptr ? static_cast<core::TObject*>(root) : this, text);
}

// The mark is cleared first, so a request that has been put right can pass again. A path must
// start at the owner's table, when that is known, and have a table at every step and an existing
// field at both ends of every link.
void tRequest::Setup() {
  flags_ &= static_cast<uint16_t>(~kRfInvalid);
  if (path_ == nullptr) return;
  const auto& steps = path_->steps;
  dblayer::TSubSchema* owner_table = owner_ != nullptr ? owner_->GetTable() : nullptr;
  if (owner_table != nullptr && steps.front().table != owner_table) return Invalidate();
  for (size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].table == nullptr) return Invalidate();
    if (k == 0) continue;
    if (!ValidField(steps[k - 1].table, steps[k - 1].outgoing) ||
        !ValidField(steps[k].table, steps[k].incoming))
      return Invalidate();
    // A link through a secret field would tell its values.
    if (SecretField(steps[k - 1].table, steps[k - 1].outgoing) || SecretField(steps[k].table, steps[k].incoming))
      return Invalidate(kSecretFieldText);
  }
}

void tRequest::TransferToTable(dblayer::TSubSchema* table) {
  if (path_ != nullptr) dblayer::TITransferToTable(path_.get(), table);
}

bool tRequest::ValidateRequest() {
  Setup();
  return !Invalid();
}

// tLogicReq ----------------------------------------------------------------------------------

void tLogicReq::Done() {
  FreeChildren();
  tRequest::Done();
}

// The loop ends because a child's Done leads to Delete on this node. A child class whose Done
// skipped tRequest::Done would leave a freed pointer at the back of the list.
void tLogicReq::FreeChildren() {
  while (!children_.empty()) {
    tRequest* child = children_.back();
    core::DisposeObject(child);  // leaves the list through Delete
  }
}

// Puts the request first and takes ownership. It leaves its former owner beforehand, so a request
// never stands in two lists, and moving it within the same node works too.
void tLogicReq::Insert(tRequest* request) {
  if (request == nullptr) return;
  if (request->owner_ != nullptr) request->owner_->Delete(request);
  request->owner_ = this;
  children_.insert(children_.begin(), request);
  Enumerate();
}

void tLogicReq::InsertBefore(tRequest* request, tRequest* before) {
  if (request == nullptr) return;
  if (request->owner_ != nullptr) request->owner_->Delete(request);
  request->owner_ = this;
  // Room for the usual few children at once, instead of growing by one.
  if (children_.capacity() == 0) children_.reserve(4);
  // Searched after the request has left its old place, since Delete shifts the list. With children
  // A, B, C, placing C before A leaves A, B and then gives C, A, B. A null or unknown "before"
  // appends at the end.
  auto at = std::find(children_.begin(), children_.end(), before);
  children_.insert(at, request);
  Enumerate();
}

// Only unlinks: the request stays alive and belongs to the caller from here on. A request that is
// not in the list is ignored.
void tLogicReq::Delete(tRequest* request) {
  auto at = std::find(children_.begin(), children_.end(), request);
  if (at == children_.end()) return;
  // The last child leaving moves no other: a tree freed from the back renumbers nothing.
  const bool last = at + 1 == children_.end();
  children_.erase(at);
  request->owner_ = nullptr;
  if (!last) Enumerate();
}

// Walks a copy of the list, so visit may remove or free the child it is given. It must not free a
// sibling still to come, whose pointer the copy keeps.
void tLogicReq::ForEach(const std::function<void(tRequest*)>& visit) {
  for (tRequest* child : std::vector<tRequest*>(children_)) visit(child);
}

// Visits a parent before its children. Unlike ForEach, the child is used again after visit
// returns, so visit must not free it.
void tLogicReq::ForBranch(const std::function<void(tRequest*)>& visit) {
  for (tRequest* child : std::vector<tRequest*>(children_)) {
    visit(child);
    if (tLogicReq* logic = child->AsLogic()) logic->ForBranch(visit);
  }
}

// Keeps index_ equal to the place in the list, from zero; Number() adds the one. Each change of
// order must end here, or the numbers in the texts go stale.
void tLogicReq::Enumerate() {
  for (size_t i = 0; i < children_.size(); ++i) {
    children_[i]->index_ = static_cast<int16_t>(i);
    if (tLogicReq* logic = children_[i]->AsLogic()) logic->Enumerate();
  }
}

void tLogicReq::GetStrRepresentation(std::string& text) {
  text = BaseLine(!children_.empty() && owner_ != nullptr);
  if (dynamic_cast<tRootReq*>(this) != nullptr) {
    text += "выбрать записи, для которых";
    AddMarker(text, kMarkOpen);
  } else {
    // The number's element is closed by now: the path opens an element of its own, or the
    // editor would count it (and the logic after it) outside every element.
    AddMarker(text, kMarkOpen);
    if (path_ != nullptr) text += "для свойства ";
    text += "[" + PathName() + "]";
    AddMarker(text, kMarkNext);
  }
  // The negated wordings stand two places after the plain ones in the text table, so negation_
  // adds 0 or 2 to the text number.
  text += RequestText((operation_ == kOpOr ? kStrLogicOr : kStrLogicAnd) + 2u * negation_);
  AddMarker(text, kMarkClose);
  if (text.size() > kLineLimit) text.resize(kLineLimit);
}

void tLogicReq::Setup() {
  tRequest::Setup();
  if (Invalid()) return;
  // One invalid child makes the whole node invalid, yet the loop goes on so that the remaining
  // children are set up and can report their own mismatches.
  for (tRequest* child : children_) {
    if (!children_set_up_) child->Setup();
    if (child->Invalid()) flags_ |= kRfInvalid;
  }
}

// Stops as soon as a visit returns false and passes the false up, so the whole walk ends, not just
// this branch.
bool tLogicReq::ForEachLimit(const LimitVisitor& visit) {
  for (tRequest* child : std::vector<tRequest*>(children_))
    if (!child->ForEachLimit(visit)) return false;
  return true;
}

void tLogicReq::TransferToTable(dblayer::TSubSchema* table) {
  // Along a path the children stay on the path's last table; only the path's start moves.
  if (path_ != nullptr) {
    tRequest::TransferToTable(table);
    return;
  }
  for (tRequest* child : children_) child->TransferToTable(table);
}

bool tLogicReq::ValidateRequest() {
  tRequest::Setup();
  if (Invalid()) return false;
  // Each child is set up (and tells what does not match) once; what remains matches. A child
  // that does not match leaves the list as it is freed, so the next one moves into its place.
  for (size_t k = 0; k < children_.size();) {
    tRequest* child = children_[k];
    if (!child->ValidateRequest()) core::DisposeObject(child);
    if (k < children_.size() && children_[k] == child) ++k;
  }
  // The children stand as their validation left them: only this node's own checks remain.
  children_set_up_ = true;
  // Clears the flag on every way out, exceptions included. If it stayed set, later Setup calls
  // would go by old child marks without setting the children up again.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{children_set_up_};
  Setup();
  return !Invalid();
}

// Returns -1 when a ranks ahead, 1 when b does and 0 on a tie. A negative field number ranks last,
// then key fields go before the others; the remaining tests depend on paths, cost, uniqueness,
// referenced tables and length.
int tLogicReq::CompareReq(tRequest* a, tRequest* b) {
  tWeightInfo wa, wb;
  a->GetWeightInfo(wa);
  b->GetWeightInfo(wb);
  // The flags decide most orders; lengths and referenced tables are looked up when asked.
  const auto known = [](const tWeightInfo& w) { return w.Field > 0 && w.Table != nullptr; };
  // Only the key and unique marks weigh: the table field's own flags, without the companion
  // fields the layer's FieldFlag looks for.
  auto fill = [&](tWeightInfo& w) {
    if (!known(w)) return;
    // Field numbers start at 1 while this lookup counts from 0, hence the minus one.
    const dblayer::tpSubSchemaField* field = w.Table->FindFieldIndexSub(w.Field - 1);
    w.Flags = field != nullptr ? field->GetFieldFlag() : 0;
    w.NotKey = (w.Flags & dblayer::kFieldKey) == 0;
  };
  fill(wa);
  fill(wb);
  const bool na = wa.Field < 0, nb = wb.Field < 0;
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  if (wa.NotKey != wb.NotKey) return wa.NotKey ? 1 : -1;
  // The shorter field ranks ahead: lengths 4 and 20 give -1 for the first. An unknown field or
  // table keeps the length GetWeightInfo gave it.
  auto by_length = [&] {
    for (tWeightInfo* w : {&wa, &wb})
      if (known(*w)) w->Length = static_cast<uint16_t>(dblayer::FieldLength(w->Table, w->Field));
    return wa.Length == wb.Length ? 0 : (wa.Length < wb.Length ? -1 : 1);
  };
  // A field that refers to another table ranks ahead of one that does not; of two, the one whose
  // table has more records does, so 5000 against 200 gives -1. The answer 2 means neither refers
  // to a table and must not leave CompareReq: callers go on to by_length.
  auto by_ref = [&]() -> int {
    for (tWeightInfo* w : {&wa, &wb}) {
      if (!known(*w)) continue;
      dblayer::tASubd* db = dblayer::GetOwnDataBase(w->Table);
      w->RefTable = db != nullptr ? dblayer::GetRefTableDescr(db, dblayer::FieldClass(w->Table, w->Field))
                                  : nullptr;
    }
    if ((wa.RefTable != nullptr) != (wb.RefTable != nullptr)) return wa.RefTable != nullptr ? -1 : 1;
    if (wa.RefTable == nullptr) return 2;  // neither: undecided
    const int32_t ca = RecordCount(wa.RefTable), cb = RecordCount(wb.RefTable);
    return ca == cb ? 0 : (ca > cb ? -1 : 1);
  };
  const bool ua = (wa.Flags & dblayer::kFieldUnique) != 0, ub = (wb.Flags & dblayer::kFieldUnique) != 0;
  // NotKey is equal on both sides here. Among fields that are not keys, a direct one goes before
  // one reached through a path, and then length decides.
  if (wa.NotKey) {
    if (wa.ThroughPath != wb.ThroughPath) return wa.ThroughPath ? 1 : -1;
    return by_length();
  }
  if (wa.ThroughPath && wb.ThroughPath) {
    if (ua != ub) return ua ? -1 : 1;
    const int r = by_ref();
    return r == 2 ? by_length() : r;
  }
  // Two direct keys: the cheap one goes first, then the unique one. Referenced tables are compared
  // only when both are cheap and neither is unique; two costly or two unique keys go straight to
  // length.
  if (!wa.ThroughPath && !wb.ThroughPath) {
    if (wa.Costly != wb.Costly) return wa.Costly ? 1 : -1;
    if (!wa.Costly) {
      if (ua != ub) return ua ? -1 : 1;
      if (!ua) {
        const int r = by_ref();
        if (r != 2) return r;
      }
    }
  }
  return by_length();
}

// tSupLogicReq -------------------------------------------------------------------------------

void tSupLogicReq::Done() {
  core::DisposeObject(rs_list_);
  tLogicReq::Done();
}

// Takes ownership of the list and frees the former one. Setting the same list again must do
// nothing, or it would be freed while still in use.
void tSupLogicReq::SetRSList(tRSCollection* list) {
  if (list == rs_list_) return;
  core::DisposeObject(rs_list_);
  rs_list_ = list;
}

void tSupLogicReq::Setup() {
  tLogicReq::Setup();
  if (rs_list_ == nullptr) return;
  // A join needs at least two tables. A shorter list is freed and the request goes by its table
  // alone, so rs_list_ may be gone after Setup and has to be tested again.
  if (rs_list_->Count() <= 1) {
    core::DisposeObject(rs_list_);
    return;
  }
  tRootReq* root = GetRoot();
  rs_list_->SetRootRequest(root);
  // Each item must have a path with a table at every step and existing fields at both ends of each
  // link. The first item that fails marks the whole request and ends the check.
  for (int i = rs_list_->Count() - 1; i >= 0; --i) {
    tRSItem* item = rs_list_->Item(i);
    const dblayer::tTransInfo* path = item->Path();
    bool ok = path != nullptr && !path->steps.empty();
    for (size_t k = 0; ok && k < path->steps.size(); ++k) {
      ok = path->steps[k].table != nullptr;
      if (ok && k > 0)
        ok = ValidField(path->steps[k - 1].table, path->steps[k - 1].outgoing) &&
             ValidField(path->steps[k].table, path->steps[k].incoming);
    }
    if (ok) {
      if (auto* sub = dynamic_cast<tReqLimit*>(item->Request())) {
        // An item's request on a table of its own belongs to the condition this list serves.
        if (sub->Condition() == nullptr)
          if (auto* self = dynamic_cast<tReqLimit*>(this)) sub->SetCondition(self->Condition());
        ok = sub->ValidateRequest();
      }
    }
    if (!ok) {
      flags_ |= kRfInvalid;
      return;
    }
  }
}

bool tSupLogicReq::ValidateRequest() {
  // With a field list a failure is not final: the items' own requests that do not match are
  // dropped below, and a fresh Setup gives the verdict. Without one there is nothing left to drop.
  if (!tLogicReq::ValidateRequest() && rs_list_ == nullptr) return false;
  if (rs_list_ != nullptr)
    for (int i = 0; i < rs_list_->Count(); ++i) {
      auto* sub = dynamic_cast<tReqLimit*>(rs_list_->Item(i)->Request());
      if (sub != nullptr && !sub->ValidateRequest()) rs_list_->Item(i)->SetReq(nullptr);
    }
  // Without a field list the tree was set up last by the validation above, and nothing
  // changed since.
  if (rs_list_ != nullptr) Setup();
  return !Invalid();
}

// tRootReq -----------------------------------------------------------------------------------

tRootReq::tRootReq() : gparam_(project::GetGParamProc()) {}

tRootReq::tRootReq(dblayer::TSubSchema* table, uint8_t operation)
    : tSupLogicReq(operation, false), table_(table), gparam_(project::GetGParamProc()) {}

void tRootReq::Done() {
  core::DisposeObject(param_rec_);
  tSupLogicReq::Done();
}

// The root owns the record and frees it in Done. Storing the same pointer again is a no-op, as
// freeing first would leave it dangling.
void tRootReq::SetParamRec(dblayer::tMemRecord* record) {
  if (record == param_rec_) return;
  core::DisposeObject(param_rec_);
  param_rec_ = record;
}

// Gathers the sources from which limits take their values. CheckAllFields asks for it at each
// check, so a changed parameter record counts from the next Setup on.
tLimitContext tRootReq::LimitContext() const {
  tLimitContext context;
  context.ParamRec = param_rec_;
  context.GParam = gparam_;
  context.Linker = linker_;
  return context;
}

// table_ changes only after the children have moved: tLimitReq::TransferToTable needs the old
// table to turn its field numbers into names.
void tRootReq::TransferToTable(dblayer::TSubSchema* table) {
  tSupLogicReq::TransferToTable(table);
  table_ = table;
}

// tReqLimit ----------------------------------------------------------------------------------

void tReqLimit::Setup() {
  if (own_table_ != nullptr && condition_ == nullptr) {
    flags_ |= kRfInvalid;
    return;
  }
  tSupLogicReq::Setup();
}

// Its own table wins over the end of a path, and both win over the table of the condition it
// serves.
dblayer::TSubSchema* tReqLimit::GetTable() const {
  if (own_table_ != nullptr) return own_table_;
  if (path_ != nullptr && !path_->steps.empty()) return path_->steps.back().table;
  return condition_ != nullptr ? condition_->GetTable() : nullptr;
}

// A sub-request in a condition is in no child list, so the climb goes through the condition; this
// is how its limits reach the root's parameters.
tRootReq* tReqLimit::GetRoot() {
  return condition_ != nullptr ? condition_->GetRoot() : tSupLogicReq::GetRoot();
}

// The base call must come first: while children move they ask their owner for the old table, and
// once own_table_ is set GetTable answers with the new one.
void tReqLimit::TransferToTable(dblayer::TSubSchema* table) {
  tSupLogicReq::TransferToTable(table);
  own_table_ = table;
}

// tLimitReq ----------------------------------------------------------------------------------

tLimitReq::tLimitReq(uint8_t operation, int field, tLimit* first, tLimit* second)
    : operation_(operation), field_(static_cast<int16_t>(field)), second_(second), first_(first) {
  // The mark tells the limit which of the two slots it fills; SetSecond and ForEachLimit renew it,
  // since the limit in the slot can change.
  if (second_ != nullptr) second_->SetFlags(second_->Flags() | kLfSecond);
}

void tLimitReq::Done() {
  core::DisposeObject(first_);
  core::DisposeObject(second_);
  // The link back is cut before the sub-request is freed, so it cannot reach this half-freed
  // condition through GetTable or GetRoot.
  if (sub_ != nullptr) {
    sub_->SetCondition(nullptr);
    core::DisposeObject(sub_);
  }
  tRequest::Done();
}

void tLimitReq::SetFirst(tLimit* limit) {
  if (limit == first_) return;
  core::DisposeObject(first_);
  first_ = limit;
}

void tLimitReq::SetSecond(tLimit* limit) {
  if (limit == second_) return;
  core::DisposeObject(second_);
  second_ = limit;
  if (second_ != nullptr) second_->SetFlags(second_->Flags() | kLfSecond);
}

// Takes ownership and keeps both directions in step: the old sub-request loses its condition
// before it is freed, the new one gets this as its condition.
void tLimitReq::SetSubRequest(tReqLimit* sub) {
  if (sub == sub_) return;
  if (sub_ != nullptr) {
    sub_->SetCondition(nullptr);
    core::DisposeObject(sub_);
  }
  sub_ = sub;
  if (sub_ != nullptr) sub_->SetCondition(this);
}

// The codes include a zero byte in first place, so the result must be read by its size; as a C
// string it would look empty. The limits add their own codes after those of the condition.
std::string tLimitReq::GetEditParam() const {
  std::string codes;
  if (operation_ == kOpUnique || operation_ == kOpMin || operation_ == kOpMax ||
      (sub_ != nullptr && group_field_ <= 0))
    codes = {0, 1, 0x21, 0x22, 3, 4};
  else if (sub_ == nullptr)
    codes = {0, 1, 0x22, 3, 4};
  else
    codes = {0, 1, 0x21, 0x22, 3, 0x23, 4};
  if (first_ != nullptr) codes += first_->GetEditParam();
  if (second_ != nullptr) codes += second_->GetEditParam();
  return codes;
}

// The visitor is called for both slots even when they are empty, so it must accept a null limit.
// Afterwards whatever stands in the second slot is marked as second.
bool tLimitReq::ForEachLimit(const LimitVisitor& visit) {
  if (!visit(first_, this)) return false;
  if (!visit(second_, this)) return false;
  if (second_ != nullptr) second_->SetFlags(second_->Flags() | kLfSecond);
  return sub_ == nullptr || sub_->ForEachLimit(visit);
}

void tLimitReq::TransferToTable(dblayer::TSubSchema* table) {
  if (path_ != nullptr) {
    tRequest::TransferToTable(table);
  } else if (Joined()) {
    TransferJoin(table);
  } else {
    // Read before any number changes; the owner must still answer with the old table here. With a
    // path or a join the numbers belong to other tables, so those cases are handled apart.
    dblayer::TSubSchema* old = GetTable();
    // Carries a field over by name: number 5 whose name has number 3 in the new table becomes 3. A
    // name not found gives -1, which later checks reject; numbers below 1 stay as they are.
    auto rebind = [&](int field) -> int {
      if (field < 1 || old == nullptr) return field;
      const int n = FieldNumEx(table, FieldNameEx(old, field));
      return n > 0 ? n : -1;
    };
    field_ = static_cast<int16_t>(rebind(field_));
    group_field_ = static_cast<int16_t>(rebind(group_field_));
    if (field_list_ != nullptr)
      for (int16_t& f : field_list_->fields) {
        // A negative entry is looked up by its absolute value and gets its sign back, so -5
        // becomes -3 when 5 maps to 3. A lost field gives -1 whatever its sign was.
        const int n = rebind(f < 0 ? -f : f);
        f = static_cast<int16_t>(f < 0 && n > 0 ? -n : n);
      }
  }
  if (sub_ != nullptr) sub_->TransferToTable(table);
}

// Any entry below 1 makes the list unusable, which also catches the -1 left by a transfer. No list
// at all is fine here.
bool tLimitReq::SetUpfList() {
  if (field_list_ == nullptr) return true;
  for (int16_t f : field_list_->fields)
    if (f < 1) return false;
  return true;
}

// Checks one limit against what the operation expects of it and may replace it: slot is a
// reference, so a converted constant takes the old one's place in the condition. The slot must not
// be null, since a refusal marks the limit in it.
bool tLimitReq::SetUpLimit(tLimit*& slot, bool first, const tLimitSetUp& facts) {
  dblayer::TSubSchema* table = facts.Table;
  const tLimitContext& context = facts.Context;
  auto refuse = [&] {
    slot->SetFlags(slot->Flags() | kLfNotSetUp);
    Invalidate(core::Format("Тип границы запроса не совпадает с типом поля \"%s\" таблицы \"%s\".",
                            FieldNameEx(table, field_).c_str(), TableName(table).c_str()));
    return false;
  };
  if (!slot->Setup(context)) return refuse();
  const bool has_field = facts.HasField;
  const uint8_t field_type = facts.FieldType;
  const uint8_t type = LimitType(operation_, field_type, first);
  // The field's specific word is looked up only when the limit must match it.
  const uint32_t field_spec = has_field && LimitTakesFieldSpec(operation_, type) ? FieldSpecEx(table, field_) : 0;
  const uint32_t spec = LimitSpec(operation_, type, field_spec, first);
  const bool list_op = operation_ == kOpInList || operation_ == kOpNotInList;
  if (list_op != IsSet(slot)) return refuse();
  if (list_op) {
    bool fits;
    // The named field of the set's table supplies the values, so it must exist there and have the
    // expected type, and the expected specific word where one is required.
    if (!slot->ListField().empty()) {
      dblayer::TSubSchema* set_table = slot->SetTable();
      const int n = FieldNumEx(set_table, slot->ListField());
      fits = n > 0 && FieldTypeEx(set_table, n) == type &&
             (spec == kNoSpec || FieldSpecEx(set_table, n) == spec);
    } else {
      fits = !has_field ? slot->SetTable() == table : slot->SetTable() == table;
    }
    if (!fits) return refuse();
    slot->SetFlags(slot->Flags() & ~kLfNotSetUp);
    return true;
  }
  // Type 0 and kNoSpec mean that the operation makes no demand, so a limit of whatever type or
  // specific word passes.
  const bool type_fits = type == 0 || slot->Type() == type;
  const bool spec_fits = spec == kNoSpec || slot->Spec() == spec;
  if (type_fits && spec_fits) {
    slot->SetFlags(slot->Flags() & ~kLfNotSetUp);
    return true;
  }
  // Only a constant has a value that can be converted now; a limit of another kind that does not
  // match is refused.
  if (slot->Kind() != kLimitValue) return refuse();
  // A constant of another type is converted to the expected one.
  const uint32_t new_spec = spec == kNoSpec ? slot->Spec() : spec;
  core::Owned<tLimit> converted(new tLimit(slot->Flags() & (kLfSecond), nullptr, new_spec, type));
  const void* value = slot->GetValueAddr();
  bool ok = value != nullptr;
  // With equal types the bytes are copied as they are, provided they fit: a value of 10 bytes goes
  // into 20. If the new buffer is smaller, the conversion does the work.
  if (ok && slot->Type() == type && converted->ValueSize() >= slot->ValueSize()) {
    std::memcpy(converted->Buffer().data(), value, slot->ValueSize());
  } else if (ok) {
    ok = dblayer::ConvDataTypeValue(value, slot->Type(), slot->ValueSize(), true,
                                    converted->ValueSize(), type, converted->Buffer().data());
  }
  if (!ok) return refuse();
  converted->Setup(context);
  // The old limit is freed only once the conversion has succeeded, so a refusal above still finds
  // it in the slot to mark.
  core::DisposeObject(slot);
  slot = converted.release();
  return true;
}

// Runs from the cheap checks of the operation and fields to the costly ones of limits and
// sub-request. Most mismatches just return false and Setup sets the mark; those with a text of
// their own call Invalidate first.
bool tLimitReq::CheckAllFields() {
  dblayer::TSubSchema* table = GetTable();
  const int op = operation_;
  if ((op == kOpPresent || op == kOpAbsent) && path_ == nullptr) return false;
  if (op < 1 || op > kOpLast) return false;
  if (op == kOpUser && !IsProgramTest(first_)) return false;
  const bool valid = ValidField(table, field_);
  // Together these two say whether a field is required, allowed or forbidden. They compare ranges
  // of operation codes, so inserting or reordering codes changes which conditions need a field.
  const bool fieldless_ok = (op >= kOpPresent && op <= kOpNoRepeats) || op == kOpUnique;
  const bool field_ok = op <= kOpNotInList || op >= kOpRepeats;
  if (!valid && !fieldless_ok) return false;
  if (valid && !field_ok) return false;
  const bool list_op = op == kOpRepeats || op == kOpNoRepeats || op == kOpUnique;
  // Only the repeat and uniqueness operations work on several fields at once. Without a valid
  // single field they must have a list, or there would be nothing to compare.
  if (field_list_ != nullptr && (!list_op || !SetUpfList())) return false;
  if (list_op && !valid && field_list_ == nullptr) return false;
  // Over a join the numbers must reach one of its tables; a grouping names its field and
  // function.
  auto known = [&](int f) { return Joined() ? JTableNo(sub_->RSList(), f) > 0 : ValidField(table, f); };
  if (Joined() && field_list_ != nullptr)
    for (int16_t f : field_list_->fields)
      if (!known(f)) return false;
  if ((op == kOpRepeats || op == kOpNoRepeats) && group_field_ > 0 &&
      (!known(group_field_) || group_func_ < kGroupMax || group_func_ > kGroupDistinct))
    return false;
  // A condition on a secret field would tell its values; one stored before is never applied.
  bool secret = valid && !Joined() && SecretField(table, field_);
  if (field_list_ != nullptr && !Joined())
    for (int16_t f : field_list_->fields) secret = secret || SecretField(table, f);
  if (secret) {
    Invalidate(kSecretFieldText);
    return false;
  }
  const uint8_t field_type = valid ? FieldTypeEx(table, field_) : 0;
  if (valid && field_ > 0) {
    const uint8_t type = field_type;
    const bool text_body = IsTBDField(table, field_);
    // Only the sound-alike and phonetic operations ask the flags (a search for companions).
    const bool by_flags = op == kOpSound || op == kOpOSK;
    const uint32_t flags = text_body || !by_flags ? 0 : dblayer::FieldFlag(table, field_);
    const bool pattern = op == kOpMatchCase || op == kOpMatchNoCase;
    bool suits = true;
    // A text body or memo field takes only the two pattern operations; the tests that follow can
    // narrow the answer further but never widen it.
    if (text_body || type == dblayer::ftMemo) suits = pattern;
    if (op == kOpSound) suits = suits && (flags & kFieldSoundCode) != 0;
    if (op == kOpOSK) suits = suits && (flags & kFieldPersonCode) != 0;
    if (op >= kOpCodeFirst && op <= kOpCodeLast) suits = suits && type == dblayer::ftCode;
    if (!suits) {
      Invalidate(core::Format("Операция сравнения запроса \"%s\" неприменима для поля \"%s\" таблицы \"%s\".",
                              RequestText(kStrOperation + op), FieldNameEx(table, field_).c_str(),
                              TableName(table).c_str()));
      return false;
    }
  }
  // The limits the operation takes, and no others.
  bool need_first, need_second;
  // Grouped repeats take both limits for kGroupDistinct, a range of how many values, and none for
  // the largest or smallest value of the group.
  if ((op == kOpRepeats || op == kOpNoRepeats) && group_field_ > 0) {
    need_first = need_second = group_func_ == kGroupDistinct;
  } else {
    need_first = !(op == kOpPresent || op == kOpAbsent || op == kOpUnique || op == kOpMin || op == kOpMax);
    need_second = HasSecondValue(op);
  }
  if ((first_ != nullptr) != need_first || (second_ != nullptr) != need_second) return false;
  if (first_ != nullptr || second_ != nullptr) {
    tLimitSetUp facts;
    // Without a root the context stays empty, and the limits are set up without outside sources.
    if (tRootReq* root = GetRoot()) facts.Context = root->LimitContext();
    facts.Table = table;
    facts.HasField = valid;
    facts.FieldType = field_type;
    if (first_ != nullptr && !SetUpLimit(first_, true, facts)) return false;
    if (second_ != nullptr && !SetUpLimit(second_, false, facts)) return false;
  }
  if ((sub_ != nullptr) != HasSubRequest(op)) return false;
  if (sub_ != nullptr) {
    // A join needs the condition's own field list over it.
    if (sub_->RSList() != nullptr && sub_->RSList()->Count() > 1 && field_list_ == nullptr) return false;
    // Setup suffices here: it marks the sub-request if one of its children fails but leaves those
    // children in place. Removing them is the work of ValidateRequest.
    sub_->Setup();
    if (sub_->Invalid()) return false;
  }
  return true;
}

void tLimitReq::Setup() {
  tRequest::Setup();
  if (Invalid()) return;
  if (!CheckAllFields()) flags_ |= kRfInvalid;
}

// The sub-request is validated after this condition's own Setup, even if that failed, so its
// unsuitable children are removed in either case.
bool tLimitReq::ValidateRequest() {
  Setup();
  if (sub_ != nullptr && !sub_->ValidateRequest()) flags_ |= kRfInvalid;
  return !Invalid();
}

// Along a path the weight is that of the first link's field, since that is the one in the owner's
// table; info.Table is therefore the owner's and not the path's last.
void tLimitReq::GetWeightInfo(tWeightInfo& info) {
  info = tWeightInfo{};
  info.Table = owner_ != nullptr ? owner_->GetTable() : nullptr;
  info.Field = field_;
  if (path_ != nullptr && path_->steps.size() > 1) info.Field = path_->steps[0].outgoing;
  const int op = operation_;
  info.ThroughPath = path_ != nullptr;
  info.Costly = info.ThroughPath || op == kOpMatchCase || op == kOpMatchNoCase ||
                (op >= kOpInList && op <= kOpNoRepeats) || op == kOpUnique || op == kOpMin ||
                op == kOpMax;
  // The text body gets -1, which CompareReq ranks behind every other field and never looks up in
  // the table.
  if (IsTBDField(info.Table, info.Field)) info.Field = -1;
}

void tLimitReq::GetStrRepresentation(std::string& text) {
  text = BaseLine();
  dblayer::TSubSchema* table = GetTable();
  const int op = operation_;
  if (HasSubRequest(op) && sub_ != nullptr) {
    text += "в выборке";
    AddMarker(text, kMarkOpen);
    // The star tells the reader that the sub-request has conditions of its own.
    if (!sub_->Children().empty()) text += "* ";
    if (sub_->RSList() != nullptr && sub_->RSList()->Count() > 1)
      text += rsListTBNames(sub_->RSList());
    else
      text += sub_->GetTable() != nullptr ? std::string(sub_->GetTable()->GetSubSchemaTitle()) : "";
    AddMarker(text, kMarkClose);
  }
  // Over a join the numbers are the join's fields, named with their tables.
  auto name_of = [&](int f) { return Joined() ? rsFieldName(sub_->RSList(), f) : FieldNameEx(table, f); };
  AddMarker(text, kMarkOpen);
  if (field_list_ != nullptr)
    text += group_field_ > 0 ? "в группе по" : "группа полей";
  else
    text += (op == kOpPresent || op == kOpAbsent) ? "свойство" : "поле";
  AddMarker(text, kMarkNext);
  if (field_list_ != nullptr) {
    std::string names;
    for (int16_t f : field_list_->fields) {
      std::string name = name_of(f < 0 ? -f : f);
      if (names.empty()) name = name.substr(0, kFirstNameText);
      if (!names.empty()) names += ",";
      // The comma is already in names here. Names of 20, 25 and 10 bytes give 20, then 21+25=46;
      // with the next comma 47+10 exceeds 50, so "..." ends the list.
      if (names.size() + name.size() > kFieldListText) {
        names += "...";
        break;
      }
      names += name;
    }
    text += names;
  } else {
    text += FieldNameEx(table, field_);
  }
  if (path_ != nullptr)
    text += (op == kOpPresent || op == kOpAbsent ? "[" : " [") + PathName() + "]";
  if (group_field_ > 0) {
    AddMarker(text, kMarkClose);
    text += "поле";
    AddMarker(text, kMarkOpen);
    text += name_of(group_field_);
  }
  AddMarker(text, kMarkNext);
  if (op == kOpNoRepeats) text += "не ";
  if (group_func_ == kGroupMax && group_field_ > 0)
    text += "максимально";
  else if (group_func_ == kGroupMin && group_field_ > 0)
    text += "минимально";
  else if (group_func_ == kGroupDistinct && group_field_ > 0)
    text += "принимает разных значений";
  else
    text += RequestText(kStrOperation + op);
  const bool closes = field_list_ != nullptr || op == kOpPresent || op == kOpAbsent ||
                      op == kOpUnique || op == kOpMin || op == kOpMax;
  AddMarker(text, closes ? kMarkClose : kMarkNext);
  if (first_ != nullptr) {
    if (op == kOpRepeats || op == kOpNoRepeats) {
      // The last character is taken off and a closing marker put in its place, so the lower limit
      // begins an element of its own.
      if (!text.empty()) text.pop_back();
      AddMarker(text, kMarkClose);
      text += "от";
      AddMarker(text, kMarkOpen);
    }
    text += RequestText(kStrValueWord + op);
    first_->GetStrRepresentation(text);
  }
  if (second_ != nullptr) {
    text += (op == kOpRepeats || op == kOpNoRepeats) ? "до" : (op == kOpSound ? "с разбросом равным" : "и");
    AddMarker(text, kMarkOpen);
    text += RequestText(kStrValueWord + op);
    second_->GetStrRepresentation(text);
  }
  if (text.size() > kLineLimit) text.resize(kLineLimit);
}

// tUserReq -----------------------------------------------------------------------------------

void tUserReq::GetStrRepresentation(std::string& text) {
  text = BaseLine();
  // Handlers get the text with indent and number already in it and are expected to add to it; the
  // length limit is applied after them.
  core::SendEvent(this, kEvUserReqText, &text);
  if (text.size() > kLineLimit) text.resize(kLineLimit);
}

// Handlers are asked only once the path has passed, so they can count on its tables and fields
// being there.
void tUserReq::Setup() {
  tRequest::Setup();
  if (Invalid()) return;
  core::SendEvent(this, kEvUserReqSetup, nullptr);
}

void tUserReq::InitInstance() { core::SendEvent(this, kEvUserReqInit, nullptr); }

// Only the kind and the flags are copied here; what else the request holds is left to the handlers
// of the copy event. The caller owns the result, and Owned frees it if a handler throws.
tUserReq* tUserReq::CopyInstance() {
  core::Owned<tUserReq> copy(new tUserReq(kind_));
  copy->flags_ = flags_;
  PrepareUserReq(copy.get());
  tUserReq* target = copy.get();
  core::SendEvent(this, kEvUserReqCopy, &target);
  return copy.release();
}

// Refused starts at 0, so a request that no handler objects to counts as accepted.
bool PrepareUserReq(tUserReq* request) {
  tEvent_PrepareUserReq prepare{request, 0};
  core::SendEvent(core::GetAppEventList(), kEvPrepareUserReq, &prepare);
  return prepare.Refused == 0;
}

// A user request has no limits, but the visitor is still called once with null so that it learns
// of the request.
bool tUserReq::ForEachLimit(const LimitVisitor& visit) {
  tLimit* none = nullptr;
  return visit(none, this);
}

void InitRequestTypes() {
  // Holds the six classes with an id of their own; the base tRequest, defined with 0, is left out.
  core::RegisterTypes({tLogicReq::StaticClass(), tSupLogicReq::StaticClass(),
                       tRootReq::StaticClass(), tReqLimit::StaticClass(),
                       tLimitReq::StaticClass(), tUserReq::StaticClass()});
}

}  // namespace requests
