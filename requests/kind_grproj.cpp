// The group projection kind: the records whose group of fields occurs, pair by pair, in the
// records of another table, which an additional request of its own may narrow first.
#include <cstring>

#include "project/project.h"
#include "requests/kind_support.h"
#include "requests/req_api.h"
#include "requests/special_kinds.h"

namespace requests {

// Two handler objects attach themselves to a request by installing event handlers on it: one keeps
// the paired field lists and computes the selection, the other owns the additional request and its
// table. The prepare event creates the first, whose constructor creates the second on the same
// request. Setup rebinds the source fields to the request's table, and apply then compares the
// tables and merges the result into the selection so far. Fields are stored by name; after a load
// the source names wait for setup, and the full set of handlers is installed once the whole graph
// has been read.
VT_DEFINE_CLASS(tDopReqHandler, core::tSObject, 0)
VT_DEFINE_CLASS(tGrProjRequest, core::tSObject, 0)

namespace {

// Written by both Store methods; Load skips a block that carries any other version.
constexpr uint8_t kVersion = 1;
constexpr uint16_t kEditorItem = 5;
constexpr size_t kNameChars = 10;
constexpr uint32_t kMaxPairLength = 256;

// Null stands for no table, and TableName turns null back into an empty name, so a handler without
// a table keeps that state through a store and load.
dblayer::TSubSchema* TableByName(const std::string& name) {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db == nullptr || name.empty()) return nullptr;
  return db->Schema()->FindSubSchemaAddr(name);
}

std::string TableName(dblayer::TSubSchema* table) {
  return table != nullptr ? std::string(table->GetSubSchemaName()) : std::string();
}

// Fields count from 1, so the -1 of a lost field, or a number past the table's end, gives an empty
// name instead of reaching the table.
std::string FieldName(dblayer::TSubSchema* table, int field) {
  if (table == nullptr || field < 1 || field > table->GetFieldsNumber()) return {};
  return dblayer::FieldName(table, field);
}

// Writes a 16-bit count, then one name per field. Names keep their meaning when the table's fields
// are renumbered. ReadNames relies on this layout.
void WriteList(core::tStream& s, const tSubFieldsList& list) {
  s.WriteU16(static_cast<uint16_t>(list.Fields.size()));
  for (int16_t field : list.Fields) kinds::WriteShort(s, FieldName(list.Table, field));
}

std::vector<std::string> ReadNames(core::tStream& s) {
  const uint16_t count = s.ReadU16();
  std::vector<std::string> names;
  for (uint16_t i = 0; i < count; ++i) names.push_back(kinds::ReadShort(s, kNameChars));
  return names;
}

// A field of the table by name; a name the table lacks keeps bit 15 set.
int16_t FieldOf(dblayer::TSubSchema* table, const std::string& name) {
  // The -1 given for a missing table or name falls below the first valid number, 1, which is how
  // ValidDataEx recognises the lost field.
  const int n = table != nullptr ? table->FindField(name) : -1;
  return static_cast<int16_t>(n > 0 ? n : -1);
}

// A new table object of the table, over all its records; none when it cannot be opened.
dblayer::tTable* FreshTable(dblayer::TSubSchema* table) {
  // Asks the database that owns the table, which need not be the main one. The caller owns the
  // object returned.
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  return db != nullptr ? db->GetSubNotVirtTable(table->GetSubSchemaName()) : nullptr;
}

// The lookup keeps a request prepared twice from getting a second handler. The new object is not
// kept here: it is reached through the events its constructor installs on the request.
void PrepareGrProj(core::tEventCall& call) {
  auto* e = static_cast<tEvent_PrepareUserReq*>(call.Data);
  if (e->Request == nullptr || e->Request->Kind() != kKindGrProj) return;
  if (GetGrProjRequest(e->Request) == nullptr) new tGrProjRequest(e->Request);
}

}  // namespace

// Checks that the lists match pair by pair. Strict leaves them untouched, stops at the first bad
// pair and gives its position from 0 in index. Otherwise bad pairs are removed, message keeps the
// last fault, and the answer is still false if anything was removed. A missing table answers false
// with an empty message.
bool ValidDataEx(tSubFieldsList& source, tSubFieldsList& destination, int& index, bool strict,
                 std::string& message) {
  index = 0;
  message.clear();
  if (source.Table == nullptr || destination.Table == nullptr) return false;
  if (source.Fields.size() != destination.Fields.size()) {
    message = core::Format("Указано разное количество полей в подсхемах: %d и %d",
                           static_cast<int>(source.Fields.size()),
                           static_cast<int>(destination.Fields.size()));
    // Unequal lists cannot be paired, so nothing in them can be kept: with 3 and 2 fields, the
    // lenient mode empties both.
    if (!strict) {
      source.Fields.clear();
      destination.Fields.clear();
    }
    return false;
  }
  bool removed = false;
  // The index moves on only past a good pair. If the pair at 1 of three is removed, the third
  // slides into 1 and is checked next.
  for (size_t i = 0; i < source.Fields.size();) {
    std::string bad;
    for (tSubFieldsList* list : {&source, &destination}) {
      const int field = list->Fields[i];
      // The source side is checked first, and its fault is the one reported when both sides are
      // bad.
      if (!bad.empty()) break;
      if (field < 1 || field > list->Table->GetFieldsNumber())
        bad = "Не указано поле подсхемы " + TableName(list->Table);
      else if (dblayer::FieldLength(list->Table, field) >= kMaxPairLength)
        bad = core::Format("Поле %s подсхемы %s: длина поля превышает 255",
                           FieldName(list->Table, field).c_str(), TableName(list->Table).c_str());
    }
    // Types are compared only once both field numbers are known to be valid. The mask ignores bit
    // 7, so 0x05 and 0x85 count as the same type.
    if (bad.empty() && (dblayer::FieldType(source.Table, source.Fields[i]) & 0x7F) !=
                           (dblayer::FieldType(destination.Table, destination.Fields[i]) & 0x7F))
      bad = core::Format("Пара полей должна быть одинакового типа:  поле %s подсхемы %s и поле %s подсхемы %s",
                         FieldName(source.Table, source.Fields[i]).c_str(),
                         TableName(source.Table).c_str(),
                         FieldName(destination.Table, destination.Fields[i]).c_str(),
                         TableName(destination.Table).c_str());
    if (bad.empty()) {
      ++i;
      continue;
    }
    message = bad;
    if (strict) {
      index = static_cast<int>(i);
      return false;
    }
    // Both lists lose the same position, otherwise all later pairs would be shifted against each
    // other.
    source.Fields.erase(source.Fields.begin() + static_cast<long>(i));
    destination.Fields.erase(destination.Fields.begin() + static_cast<long>(i));
    removed = true;
  }
  return !removed;
}

// tDopReqHandler ------------------------------------------------------------------------------

tDopReqHandler::tDopReqHandler(tUserReq* owner) : owner_(owner) { InstallHandlers(); }

void tDopReqHandler::Done() {
  core::DisposeObject(request_);
  request_ = nullptr;
  core::tSObject::Done();
}

// Takes ownership of the request and disposes of the previous one. Without the first test, setting
// the current request again would leave a pointer to a disposed object.
void tDopReqHandler::SetRequest(tRootReq* request) {
  if (request == request_) return;
  core::DisposeObject(request_);
  request_ = request;
}

// An additional request belongs to its table, so another table drops it; the same table keeps it.
void tDopReqHandler::SetTable(dblayer::TSubSchema* table) {
  if (table != table_) SetRequest(nullptr);
  table_ = table;
}

// Called for a new handler by the constructor and for a loaded one by HandleLoadCommit, when the
// owner is known.
void tDopReqHandler::InstallHandlers() {
  using H = core::tEventHandler;
  core::TObject* r = owner_;
  core::InstallEventHandler(r, core::kEvClose, H::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(r, core::kEvStoreAttached, H::Of<&tSObject::StoreSelf>(this));
  core::InstallEventHandler(r, kEvUserReqReCalc, H::Of<&tDopReqHandler::HandleReCalc>(this));
  core::InstallEventHandler(r, kEvUserReqSetup, H::Of<&tDopReqHandler::HandleSetup>(this));
  core::InstallEventHandler(r, kEvUserReqCanChange, H::Of<&tDopReqHandler::HandleCanChange>(this));
  core::InstallEventHandler(r, kEvUserReqCopy, H::Of<&tDopReqHandler::HandleCopy>(this));
  core::InstallEventHandler(r, kEvGetDopRequest, H::Of<&tDopReqHandler::HandleGet>(this));
}

void tDopReqHandler::HandleReCalc(core::tEventCall&) { ReCalcLimits(request_); }

// The additional request is set up first, because its Invalid answer is read right after. A
// missing table also makes the owner invalid.
void tDopReqHandler::HandleSetup(core::tEventCall&) {
  if (request_ != nullptr) request_->Setup();
  if (owner_ != nullptr && (table_ == nullptr || (request_ != nullptr && request_->Invalid())))
    owner_->SetFlags(owner_->Flags() | kRfInvalid);
}

void tDopReqHandler::HandleCanChange(core::tEventCall& call) {
  // The others answer first; this handler can then only turn a yes into a no, never the reverse.
  core::PassEvent(call);
  auto* e = static_cast<tEvent_CanChangeParam*>(call.Data);
  if (e->Result != 0 && request_ != nullptr &&
      !CanChangeReqParam(request_, e->Name, e->NewName, e->NewType, e->Mode))
    e->Result = 0;
}

void tDopReqHandler::HandleCopy(core::tEventCall& call) {
  // Passing the event on first lets the group projection's handler create its copy on the target,
  // together with the handler looked up below.
  core::PassEvent(call);
  tUserReq* target = *static_cast<tUserReq**>(call.Data);
  tDopReqHandler* copy = GetDopRequest(target);
  if (copy == nullptr) return;
  // Set directly, without SetTable, because SetRequest below replaces the copy's request in any
  // case.
  copy->table_ = table_;
  copy->item_ = item_;
  // The request is duplicated because each handler disposes of its own.
  copy->SetRequest(request_ != nullptr ? CopyReq(request_) : nullptr);
}

void tDopReqHandler::HandleGet(core::tEventCall& call) {
  *static_cast<tDopReqHandler**>(call.Data) = this;
  call.Handled = true;
}

// The additional request is written whole, being owned, while the owner goes out only as a
// reference. Load reads the same order.
void tDopReqHandler::Store(core::tStream& s) {
  const int32_t start = core::PrepareDataWrite(s);
  kinds::WriteShort(s, TableName(table_));
  s.Put(request_);
  s.WriteU16(item_);
  core::StoreObjectRef(s, owner_);
  core::CommitDataWrite(s, start, kVersion);
}

void tDopReqHandler::Load(core::tStream& s) {
  core::tVersionRec version;
  core::ReadVersion(s, version);
  if (version.Version == kVersion && dblayer::GetMainSUBD() != nullptr) {
    table_ = TableByName(kinds::ReadShort(s));
    core::tSObject* request = s.Get();
    request_ = dynamic_cast<tRootReq*>(request);
    // An object of another class is disposed of here, since nothing else would hold it.
    if (request_ == nullptr) core::DisposeObject(request);
    item_ = s.ReadU16();
    core::RestoreObjectRef(s, owner_);
    core::RestoreEventHandler(s, owner_, core::kEvClose,
                              core::tEventHandler::Of<&tSObject::CloseSelf>(this));
    core::RestoreEventHandler(s, owner_, core::kEvStoreAttached,
                              core::tEventHandler::Of<&tSObject::StoreSelf>(this));
    if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
    // The remaining handlers wait for the end of the whole load; until then the owner is not used.
    core::InstallEventHandler(&s, core::kEvGraphLoaded,
                              core::tEventHandler::Of<&tDopReqHandler::HandleLoadCommit>(this));
  }
  // Moves to the end of the block even when its contents were skipped, so the next object is read
  // from the right place.
  s.Seek(version.End);
}

void tDopReqHandler::HandleLoadCommit(core::tEventCall& call) {
  // Removes itself from the stream first, so that it runs once per load.
  core::RemoveEventHandler(core::EventObject(call), core::kEvGraphLoaded,
                           core::tEventHandler::Of<&tDopReqHandler::HandleLoadCommit>(this));
  if (owner_ != nullptr) InstallHandlers();
}

// Finds the handler by event: it writes its own address into found, which stays null when none is
// attached.
tDopReqHandler* GetDopRequest(tUserReq* request) {
  tDopReqHandler* found = nullptr;
  if (request != nullptr) core::SendEvent(request, kEvGetDopRequest, &found);
  return found;
}

// tGrProjRequest ------------------------------------------------------------------------------

tGrProjRequest::tGrProjRequest(tUserReq* owner) : owner_(owner) {
  InstallHandlers();
  // This handler installs its own close, store and copy events on the owner, so dop_ is only a
  // pointer to it and Store writes it as a reference.
  dop_ = new tDopReqHandler(owner);
  dop_->SetItem(kEditorItem);
}

void tGrProjRequest::InstallHandlers() {
  using H = core::tEventHandler;
  core::TObject* r = owner_;
  core::InstallEventHandler(r, core::kEvClose, H::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(r, core::kEvStoreAttached, H::Of<&tSObject::StoreSelf>(this));
  core::InstallEventHandler(r, kEvUserReqText, H::Of<&tGrProjRequest::HandleText>(this));
  core::InstallEventHandler(r, kEvUserReqInit, H::Of<&tGrProjRequest::HandleInit>(this));
  core::InstallEventHandler(r, kEvUserReqCopy, H::Of<&tGrProjRequest::HandleCopy>(this));
  core::InstallEventHandler(r, kEvUserReqApply, H::Of<&tGrProjRequest::HandleApply>(this));
  core::InstallEventHandler(r, kEvUserReqSetup, H::Of<&tGrProjRequest::HandleSetup>(this));
  core::InstallEventHandler(r, kEvGetGrProj, H::Of<&tGrProjRequest::HandleGet>(this));
}

// Both field lists are emptied because a pair means nothing without its destination field. The
// request is dropped explicitly, since SetTable would keep it if the same table were chosen again.
void tGrProjRequest::ChangeDstSub(dblayer::TSubSchema* table) {
  source_.Fields.clear();
  destination_.Fields.clear();
  destination_.Table = table;
  if (dop_ != nullptr) {
    dop_->SetRequest(nullptr);
    dop_->SetTable(table);
  }
}

void tGrProjRequest::HandleInit(core::tEventCall&) {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db == nullptr || owner_ == nullptr) return;
  source_ = tSubFieldsList{owner_->GetTable(), {}};
  // The first table the session may use, not merely the first table.
  dblayer::TSubSchema* first = nullptr;
  for (int i = 0; i < db->Schema()->GetSubSchemasNumber() && first == nullptr; ++i) {
    dblayer::TSubSchema* table = db->Schema()->FindSubSchemaIndex(i);
    // With a user level of 3, a table of level 2 is passed over and one of level 3 or 5 is taken.
    // If none qualifies, the destination stays null.
    if (table != nullptr && table->GetSubSchemaAccessLevel() >= project::CurrentUserLevel())
      first = table;
  }
  ChangeDstSub(first);
}

void tGrProjRequest::HandleCopy(core::tEventCall& call) {
  core::PassEvent(call);
  tUserReq* target = *static_cast<tUserReq**>(call.Data);
  if (target == nullptr) return;
  tGrProjRequest* copy = GetGrProjRequest(target);
  if (copy == nullptr) copy = new tGrProjRequest(target);
  copy->source_ = source_;
  copy->destination_ = destination_;
  // Names still waiting after a load go along, so a copy made before setup can resolve them
  // itself.
  copy->loaded_names_ = loaded_names_;
  // The copy's additional-request handler copies itself on this same event.
  if (tDopReqHandler* dop = copy->dop_) {
    // The table goes before the request, because SetTable with a different table would drop a
    // request already set.
    dop->SetTable(destination_.Table);
    dop->SetItem(dop_ != nullptr ? dop_->Item() : kEditorItem);
    dop->SetRequest(dop_ != nullptr && dop_->Request() != nullptr ? CopyReq(dop_->Request()) : nullptr);
  }
}

void tGrProjRequest::HandleSetup(core::tEventCall&) {
  if (owner_ == nullptr) return;
  dblayer::TSubSchema* table = owner_->GetTable();
  // Names left by Load are resolved here, where the owner's table can be asked for.
  if (!loaded_names_.empty()) {
    source_.Table = table;
    source_.Fields.clear();
    for (const std::string& name : loaded_names_) source_.Fields.push_back(FieldOf(table, name));
    loaded_names_.clear();
    return;
  }
  if (table == source_.Table) return;
  // Fields follow their names: one numbered 3 in the old table may become 5 in the new, and one
  // not found becomes -1. The old table is needed for the names, so it is replaced only
  // afterwards.
  for (int16_t& field : source_.Fields) field = FieldOf(table, FieldName(source_.Table, field));
  source_.Table = table;
  int index = 0;
  std::string message;
  // The lenient check drops the pairs the new table cannot supply; the user is told and the
  // request marked invalid.
  if (!ValidDataEx(source_, destination_, index, false, message)) {
    dblayer::NotifyInvalid(owner_->GetRoot(), message);
    owner_->SetFlags(owner_->Flags() | kRfInvalid);
  }
}

void tGrProjRequest::HandleApply(core::tEventCall& call) {
  auto* e = static_cast<tEvent_UserReqApply*>(call.Data);
  // Failure is assumed from the start: the early returns and the caught exception leave it
  // standing, and only a completed path clears it.
  e->Error = 1;
  if (dop_ == nullptr || owner_ == nullptr) return;
  e->Result = 1;
  const bool or_parent = owner_->Owner() != nullptr && owner_->Owner()->Operation() == kOpOr;
  dblayer::TSubSchema* table = owner_->GetTable();
  if (source_.Fields.empty()) {
    // No fields to compare: every record holds.
    if (e->Set == nullptr) {
      e->Set = AllRecords(table);
    } else if (or_parent) {
      // Under any other parent an existing set stays as it is, since narrowing it by all records
      // changes nothing.
      SetPtr all = AllRecords(table);
      if (all != nullptr) e->Set->LogicOper(kOpOr, all.get());
    }
    e->Error = 0;
    return;
  }
  try {
    // When narrowing, only the records already in the set need comparing. Under an "or" parent the
    // whole table is taken, otherwise records outside the set could never be added.
    core::Owned<dblayer::tTable> from(e->Set == nullptr || or_parent ? FreshTable(table)
                                                                     : dblayer::GetTable(e->Set.get()));
    core::Owned<dblayer::tTable> to;
    SetPtr narrowed;
    // An additional request without conditions restricts nothing, so the whole destination table
    // is used. If one with conditions gives no result, the table stays null and the request fails
    // below.
    if (tRootReq* more = dop_->Request(); more != nullptr && !more->Children().empty()) {
      narrowed = more->GetResult();
      if (narrowed != nullptr) to.reset(dblayer::GetTable(narrowed.get()));
    } else {
      to.reset(FreshTable(destination_.Table));
    }
    // The cast gives null for a table that was not opened as well as for one of another class, so
    // one test covers both.
    auto* a = dynamic_cast<dblayer::TTabSelect1*>(from.get());
    auto* b = dynamic_cast<dblayer::TTabSelect1*>(to.get());
    if (a == nullptr || b == nullptr) return;
    dblayer::TransferFields(a, b, source_.Fields, nullptr, destination_.Fields);
    SetPtr result(dblayer::DBTableToRel(a));
    // With {1,2,3} so far and {2,3} found, "and" leaves {2,3}; with {1} so far, "or" gives
    // {1,2,3}. Without a set, the result becomes the set.
    if (e->Set != nullptr)
      e->Set->LogicOper(or_parent ? kOpOr : kOpAnd, result.get());
    else
      e->Set = std::move(result);
    e->Error = 0;
  } catch (const core::Exception&) {
    // The projection gave no selection: the request reports its error.
  }
}

void tGrProjRequest::HandleText(core::tEventCall& call) {
  std::string& text = *static_cast<std::string*>(call.Data);
  if (owner_ != nullptr && owner_->Path() != nullptr)
    text += "для свойства [" + owner_->PathName() + "] ";
  std::string title = destination_.Table != nullptr
                          ? std::string(destination_.Table->GetSubSchemaTitle())
                          : std::string();
  // Table titles may contain "~" marks, which do not belong in the request's text.
  std::erase(title, '~');
  // The same test as in HandleApply, so the text says "с ограничениями" exactly when the
  // additional request is used.
  const bool limited = dop_ != nullptr && dop_->Request() != nullptr &&
                       !dop_->Request()->Children().empty();
  text += "совпадает с таблицей";
  text += kMarkOpen;
  text += title;
  text += kMarkClose;
  text += "по";
  text += kMarkOpen;
  text += "группе полей";
  text += kMarkNext;
  text += limited ? "с ограничениями" : "без ограничений";
  text += kMarkClose;
}

void tGrProjRequest::HandleGet(core::tEventCall& call) {
  *static_cast<tGrProjRequest**>(call.Data) = this;
  call.Handled = true;
}

// The source table is not written, because setup takes it from the owner. Load depends on this
// order.
void tGrProjRequest::Store(core::tStream& s) {
  const int32_t start = core::PrepareDataWrite(s);
  WriteList(s, source_);
  kinds::WriteShort(s, TableName(destination_.Table));
  WriteList(s, destination_);
  core::StoreObjectRef(s, owner_);
  core::StoreObjectRef(s, dop_);
  core::CommitDataWrite(s, start, kVersion);
}

void tGrProjRequest::Load(core::tStream& s) {
  core::tVersionRec version;
  core::ReadVersion(s, version);
  if (version.Version == kVersion && dblayer::GetMainSUBD() != nullptr) {
    // Everything up to the destination names is read before the table is checked. If that table no
    // longer exists, nothing is restored and the handler stays detached.
    std::vector<std::string> sources = ReadNames(s);
    dblayer::TSubSchema* table = TableByName(kinds::ReadShort(s));
    std::vector<std::string> destinations = ReadNames(s);
    if (table != nullptr) {
      // Destination fields can be resolved at once; source fields need the owner's table, so their
      // names wait for HandleSetup.
      loaded_names_ = std::move(sources);
      destination_.Table = table;
      for (const std::string& name : destinations) destination_.Fields.push_back(FieldOf(table, name));
      core::RestoreObjectRef(s, owner_);
      core::RestoreObjectRef(s, dop_);
      core::RestoreEventHandler(s, owner_, core::kEvClose,
                                core::tEventHandler::Of<&tSObject::CloseSelf>(this));
      core::RestoreEventHandler(s, owner_, core::kEvStoreAttached,
                                core::tEventHandler::Of<&tSObject::StoreSelf>(this));
      if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
      core::InstallEventHandler(&s, core::kEvGraphLoaded,
                                core::tEventHandler::Of<&tGrProjRequest::HandleLoadCommit>(this));
    }
  }
  s.Seek(version.End);
}

void tGrProjRequest::HandleLoadCommit(core::tEventCall& call) {
  core::RemoveEventHandler(core::EventObject(call), core::kEvGraphLoaded,
                           core::tEventHandler::Of<&tGrProjRequest::HandleLoadCommit>(this));
  if (owner_ == nullptr) return;
  owner_->SetKind(kKindGrProj);
  InstallHandlers();
}

tGrProjRequest* GetGrProjRequest(tUserReq* request) {
  tGrProjRequest* found = nullptr;
  if (request != nullptr) core::SendEvent(request, kEvGetGrProj, &found);
  return found;
}

// Registering both classes lets streams create them on load, and the prepare handler attaches the
// kind to new requests.
void InitGrProjRequests() {
  core::InstallAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(PrepareGrProj));
  RegisterUserReq(kKindGrProj, "Совпадает по группе полей", 0);
  core::RegisterTypes({tGrProjRequest::StaticClass(), tDopReqHandler::StaticClass()});
}

void DoneGrProjRequests() {
  core::RemoveAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(PrepareGrProj));
}

}  // namespace requests
