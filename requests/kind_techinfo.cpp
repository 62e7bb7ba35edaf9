// The technical-information kind: records whose moment of change, entry or receipt compares
// with one moment or lies in or outside a range of two; each moment is a date limit and a
// time limit.
#include <cstring>

#include "requests/kind_support.h"
#include "requests/req_api.h"
#include "requests/special_kinds.h"
#include "requests/texts.h"

namespace requests {

// Selects records by comparing their moments with one stored moment or with a range of two, as a
// handler object that lives on a user request and answers its events. Preparing a request of this
// kind creates the handler, and the request's close event ends it. Init, setup, copying and
// loading fill four limit slots, a date and a time for each moment, which apply, text and
// parameter changes then read. Storing and loading must agree on layout, and a loaded handler
// takes up its full set of events only after the whole graph is read.
VT_DEFINE_CLASS(tTechInfoRequestHnd, core::tSObject, 0)

namespace {

constexpr uint8_t kVersion = 1;
constexpr uint8_t kDefaultOperation = kOpEqual;
// Highest operation number HandleSetup accepts; anything above it, or below 1, falls back to the
// default.
constexpr uint8_t kLastOperation = 14;
// Indexed by bit number in moments_, so the order here must follow the mask's bits.
const char* const kMomentNames[] = {"изменения", "поступления", "приема"};

// The type of the limit each slot holds.
uint8_t SlotType(int slot) { return slot % 2 == 0 ? dblayer::ftDate : dblayer::ftTime; }

// A zero value typed for its slot. Limits of the second moment carry kLfSecond, which
// HandleCanChange also preserves when it swaps a parameter for a constant.
tLimit* NewConstant(int slot) {
  const uint8_t zero[4] = {};
  const uint16_t flags = slot >= tTechInfoRequestHnd::kSecondDate ? kLfSecond : 0;
  return new tLimit(flags, zero, 0, SlotType(slot));
}

// Copies no more bytes than both the target and the limit hold, leaving the rest zero. A missing
// limit gives zero, which is how HandleApply passes the second moment when the operation has only
// one.
template <class T>
T ValueOf(tLimit* limit) {
  T value{};
  if (limit == nullptr) return value;
  if (const void* v = limit->GetValueAddr())
    std::memcpy(&value, v, std::min<size_t>(sizeof value, limit->ValueSize()));
  return value;
}

void PrepareTechInfo(core::tEventCall& call) {
  auto* e = static_cast<tEvent_PrepareUserReq*>(call.Data);
  if (e->Request == nullptr || e->Request->Kind() != kKindTechInfo) return;
  // Nothing keeps the pointer here: the constructor hooks the object onto the request's events,
  // and the close handler ends it. The lookup first prevents a second handler when a request is
  // prepared again.
  if (GetTechInfoRequest(e->Request) == nullptr) new tTechInfoRequestHnd(e->Request);
}

}  // namespace

bool IsRangeOperation(int operation) {
  return operation == 1 || operation == 5 || operation == 8 || operation == 11 ||
         operation == kOpSound;
}

tTechInfoRequestHnd::tTechInfoRequestHnd(tUserReq* request) : request_(request) {
  InstallHandlers();
}

void tTechInfoRequestHnd::Done() {
  for (tLimit*& limit : limits_) {
    core::DisposeObject(limit);
    limit = nullptr;
  }
  core::tSObject::Done();
}

// The slot owns its limit, so the previous one is disposed of. Setting the same pointer again must
// do nothing, or the slot would be left holding a disposed object.
void tTechInfoRequestHnd::SetLimit(int slot, tLimit* limit) {
  if (limits_[slot] == limit) return;
  core::DisposeObject(limits_[slot]);
  limits_[slot] = limit;
}

void tTechInfoRequestHnd::InstallHandlers() {
  using H = core::tEventHandler;
  core::TObject* r = request_;
  core::InstallEventHandler(r, core::kEvClose, H::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(r, core::kEvStoreAttached, H::Of<&tSObject::StoreSelf>(this));
  core::InstallEventHandler(r, kEvUserReqInit, H::Of<&tTechInfoRequestHnd::HandleInit>(this));
  core::InstallEventHandler(r, kEvUserReqCopy, H::Of<&tTechInfoRequestHnd::HandleCopy>(this));
  core::InstallEventHandler(r, kEvUserReqApply, H::Of<&tTechInfoRequestHnd::HandleApply>(this));
  core::InstallEventHandler(r, kEvUserReqReCalc, H::Of<&tTechInfoRequestHnd::HandleReCalc>(this));
  core::InstallEventHandler(r, kEvUserReqText, H::Of<&tTechInfoRequestHnd::HandleText>(this));
  core::InstallEventHandler(r, kEvUserReqSetup, H::Of<&tTechInfoRequestHnd::HandleSetup>(this));
  core::InstallEventHandler(r, kEvUserReqCanChange,
                            H::Of<&tTechInfoRequestHnd::HandleCanChange>(this));
  core::InstallEventHandler(r, kEvGetTechInfo, H::Of<&tTechInfoRequestHnd::HandleGet>(this));
}

void tTechInfoRequestHnd::HandleInit(core::tEventCall&) {
  operation_ = kDefaultOperation;
  moments_ = dblayer::kMomentChange;
  for (int slot = 0; slot < 4; ++slot) SetLimit(slot, slot < 2 ? NewConstant(slot) : nullptr);
}

void tTechInfoRequestHnd::HandleCopy(core::tEventCall& call) {
  // The other handlers run first, and only then is the target read from the event data, so
  // whatever they put there is seen.
  core::PassEvent(call);
  tUserReq* target = *static_cast<tUserReq**>(call.Data);
  if (target == nullptr) return;
  tTechInfoRequestHnd* copy = GetTechInfoRequest(target);
  // The target may already have a handler, which is then refilled instead of doubled. Limits are
  // duplicated because each handler disposes of its own.
  if (copy == nullptr) copy = new tTechInfoRequestHnd(target);
  copy->operation_ = operation_;
  copy->moments_ = moments_;
  for (int slot = 0; slot < 4; ++slot)
    copy->SetLimit(slot, limits_[slot] != nullptr ? limits_[slot]->CopyInstance() : nullptr);
}

// Brings any state into a usable one: an empty moment mask and an out-of-range operation get
// defaults, and the slots are made to fit the operation. Changing from range operation 5 to a
// single-moment one drops slots 2 and 3; changing back fills them with zero constants.
void tTechInfoRequestHnd::HandleSetup(core::tEventCall&) {
  if (moments_ == 0) moments_ = dblayer::kMomentChange;
  if (operation_ < 1 || operation_ > kLastOperation) operation_ = kDefaultOperation;
  const tLimitContext context = kinds::ContextOf(request_);
  for (int slot = 0; slot < 4; ++slot) {
    const bool required = slot < 2 || IsRangeOperation(operation_);
    if (!required) {
      SetLimit(slot, nullptr);
      continue;
    }
    // A limit that cannot be set up in this context is dropped, and the next line puts a zero
    // constant in its place.
    if (limits_[slot] != nullptr && !limits_[slot]->Setup(context)) SetLimit(slot, nullptr);
    if (limits_[slot] == nullptr) SetLimit(slot, NewConstant(slot));
  }
}

void tTechInfoRequestHnd::HandleApply(core::tEventCall& call) {
  auto* e = static_cast<tEvent_UserReqApply*>(call.Data);
  // Failure is assumed until the end, so every early return reports an error unless it clears this
  // first.
  e->Error = 1;
  const bool range = IsRangeOperation(operation_);
  if (request_ == nullptr || limits_[kFirstDate] == nullptr || limits_[kFirstTime] == nullptr)
    return;
  if (range && (limits_[kSecondDate] == nullptr || limits_[kSecondTime] == nullptr)) return;
  for (tLimit* limit : limits_) {
    if (limit != nullptr && limit->GetValueAddr() == nullptr) {
      // A moment without a value at the moment: the condition is skipped.
      e->Error = 0;
      return;
    }
  }
  dblayer::TSubSchema* table = request_->GetTable();
  // With no incoming set there is nothing to combine with, so the owner's operation is ignored and
  // the selection simply narrows all records.
  const int combine = e->Set != nullptr && request_->Owner() != nullptr
                          ? request_->Owner()->Operation()
                          : static_cast<int>(kOpAnd);
  if (e->Set == nullptr) e->Set = AllRecords(table);
  if (e->Set == nullptr) return;
  SetPtr aside;
  SetPtr work;
  // For AND the selection runs directly on the incoming set, which already gives the intersection.
  // Any other operation needs records outside that set too, so the set is put aside, the selection
  // runs on all records, and LogicOper joins the two afterwards.
  if (combine == kOpAnd) {
    work = std::move(e->Set);
  } else {
    aside = std::move(e->Set);
    work = AllRecords(table);
    if (work == nullptr) {
      e->Set = std::move(aside);
      return;
    }
  }
  core::Owned<dblayer::tTable> selected(dblayer::GetTable(work.get()));
  auto* z = dynamic_cast<dblayer::TTabSelect1*>(selected.get());
  const bool ok =
      z != nullptr &&
      dblayer::SelectByDateTime(z, operation_, moments_, ValueOf<uint16_t>(limits_[kFirstDate]),
                                ValueOf<int32_t>(limits_[kFirstTime]),
                                ValueOf<uint16_t>(limits_[kSecondDate]),
                                ValueOf<int32_t>(limits_[kSecondTime]), true);
  if (!ok) {
    // The caller's set goes back as it came.
    e->Set = combine == kOpAnd ? std::move(work) : std::move(aside);
    return;
  }
  SetPtr result(dblayer::DBTableToRel(z));
  if (combine != kOpAnd) {
    aside->LogicOper(combine, result.get());
    result = std::move(aside);
  }
  e->Set = std::move(result);
  e->Result = 1;
  e->Error = 0;
}

void tTechInfoRequestHnd::HandleReCalc(core::tEventCall&) {
  for (tLimit* limit : limits_) ReCalcLimit(limit);
}

void tTechInfoRequestHnd::HandleText(core::tEventCall& call) {
  std::string& text = *static_cast<std::string*>(call.Data);
  text += "дата-время";
  AddMarker(text, kMarkOpen);
  std::string moments;
  // A mask of 5 has bits 0 and 2 set and gives "изменения/приема".
  for (int bit = 0; bit < 3; ++bit) {
    if ((moments_ & (1 << bit)) == 0) continue;
    if (!moments.empty()) moments += "/";
    moments += kMomentNames[bit];
  }
  text += moments;
  AddMarker(text, kMarkNext);
  text += RequestText(kStrOperation + operation_);
  AddMarker(text, kMarkNext);
  const std::string word = RequestText(kStrValueWord + operation_);
  // Writes one moment as date then time, relying on the time slot directly following its date
  // slot.
  auto pair = [&](int date_slot) {
    text += word;
    if (limits_[date_slot] != nullptr) limits_[date_slot]->GetStrRepresentation(text);
    text += "(дата)";
    AddMarker(text, kMarkOpen);
    text += word;
    if (limits_[date_slot + 1] != nullptr) limits_[date_slot + 1]->GetStrRepresentation(text);
    text += "(время)";
  };
  pair(kFirstDate);
  if (limits_[kSecondDate] != nullptr || limits_[kSecondTime] != nullptr) {
    text += " и";
    AddMarker(text, kMarkOpen);
    pair(kSecondDate);
  }
  AddMarker(text, kMarkClose);
}

// Answers whether a named parameter may be changed, and adapts the slots that use it. Earlier
// handlers speak first; once Result is 0 no slot is touched.
void tTechInfoRequestHnd::HandleCanChange(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<tEvent_CanChangeParam*>(call.Data);
  for (int slot = 0; slot < 4 && e->Result != 0; ++slot) {
    auto* param = dynamic_cast<tParamLimit*>(limits_[slot]);
    if (param == nullptr || param->Name() != e->Name) continue;
    if (e->Mode == kParamUsed) {
      e->Result = 0;
      return;
    }
    // With the type unchanged the limit stays valid under the new name. The loop goes on because
    // other slots may use the same parameter.
    if (e->Mode == kParamChange && e->NewType == param->Type()) {
      param->SetName(e->NewName);
      continue;
    }
    // Reached for the remaining modes and for a change to another type, where the slot can no
    // longer follow the parameter. A refusal leaves this slot and the later ones as they are.
    if (!ConfirmParamChange(*e, " параметр используется в запросе, продолжить?")) return;
    // The limit keeps the value the parameter has now.
    const uint8_t zero[8] = {};
    const void* value = param->GetValueAddr();
    // The new limit is built before SetLimit disposes of the parameter, since value comes from
    // that parameter.
    SetLimit(slot, new tLimit(param->Flags() & kLfSecond, value != nullptr ? value : zero,
                              param->Spec(), param->Type()));
  }
}

void tTechInfoRequestHnd::HandleGet(core::tEventCall& call) {
  *static_cast<tTechInfoRequestHnd**>(call.Data) = this;
  call.Handled = true;
}

void tTechInfoRequestHnd::Store(core::tStream& s) {
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteU8(operation_);
  s.WriteU8(moments_);
  s.Put(limits_[kFirstDate]);
  s.Put(limits_[kFirstTime]);
  // The second pair is written only for range operations, and Load decides by the same test on the
  // operation it has just read. Operation 5 therefore puts four limits in the stream; changing
  // IsRangeOperation changes the stored layout.
  if (IsRangeOperation(operation_)) {
    s.Put(limits_[kSecondDate]);
    s.Put(limits_[kSecondTime]);
  }
  core::StoreObjectRef(s, request_);
  core::CommitDataWrite(s, start, kVersion);
}

void tTechInfoRequestHnd::Load(core::tStream& s) {
  core::tVersionRec version;
  core::ReadVersion(s, version);
  // Data of another version is not interpreted; the seek to its recorded end keeps the stream in
  // step for whatever follows.
  if (version.Version == kVersion) {
    operation_ = s.ReadU8();
    moments_ = s.ReadU8();
    SetLimit(kFirstDate, kinds::GetLimit(s));
    SetLimit(kFirstTime, kinds::GetLimit(s));
    if (IsRangeOperation(operation_)) {
      SetLimit(kSecondDate, kinds::GetLimit(s));
      SetLimit(kSecondTime, kinds::GetLimit(s));
    }
    core::RestoreObjectRef(s, request_);
    // An attached object lives by the handlers it restores on its request.
    core::RestoreEventHandler(s, request_, core::kEvClose,
                              core::tEventHandler::Of<&tSObject::CloseSelf>(this));
    core::RestoreEventHandler(s, request_, core::kEvStoreAttached,
                              core::tEventHandler::Of<&tSObject::StoreSelf>(this));
    // Reading beyond the recorded end means the contents did not match the layout.
    if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
  }
  s.Seek(version.End);
  core::InstallEventHandler(&s, core::kEvGraphLoaded,
                            core::tEventHandler::Of<&tTechInfoRequestHnd::HandleLoadCommit>(this));
}

void tTechInfoRequestHnd::HandleLoadCommit(core::tEventCall& call) {
  // Removed before adoption, because adoption may dispose of this object; when it returns false,
  // no member may be touched.
  core::RemoveEventHandler(core::EventObject(call), core::kEvGraphLoaded,
                           core::tEventHandler::Of<&tTechInfoRequestHnd::HandleLoadCommit>(this));
  // The handler lookup answers with the fresh handler here, as this one installs its own HandleGet
  // only after being adopted.
  if (kinds::AdoptStoredHandler(*static_cast<core::tStream*>(call.Data), this, request_, kKindTechInfo, &GetTechInfoRequest)) InstallHandlers();
}

// Asks by event, so the request needs no knowledge of this class; the result stays null when no
// handler answers.
tTechInfoRequestHnd* GetTechInfoRequest(tUserReq* request) {
  tTechInfoRequestHnd* found = nullptr;
  if (request != nullptr) core::SendEvent(request, kEvGetTechInfo, &found);
  return found;
}

void InitTechInfoRequests() {
  core::InstallAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(PrepareTechInfo));
  RegisterUserReq(kKindTechInfo, "По технической информации", 0);
  core::RegisterTypes({tTechInfoRequestHnd::StaticClass()});
}

// Takes off the procedure InitTechInfoRequests installed, after which preparing a request no
// longer creates a handler here.
void DoneTechInfoRequests() {
  core::RemoveAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(PrepareTechInfo));
}

}  // namespace requests
