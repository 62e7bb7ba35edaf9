// The day-of-week kind: records whose date field falls on a day, before or after it, between
// two days or outside them; a day is a constant, a parameter of the request or a global
// parameter.
#include <cstring>

#include "cellui/cellui.h"

#include "requests/kind_support.h"
#include "requests/req_api.h"
#include "requests/special_kinds.h"
#include "requests/texts.h"

namespace requests {

// Selects records by the weekday of a date field and keeps one condition per request in a handler
// object attached to it. The handler is created by the prepare event or by a copy and is found
// again by sending the request an event that it answers with itself. Setup repairs the operation,
// field and limits, and apply then turns the limits into day numbers and passes DOWTest to the
// record set. Storing saves the field by name; after a load the number is found again by the next
// setup, which therefore has to come before apply.
VT_DEFINE_CLASS(tDOWRequestHnd, core::tSObject, 0)

namespace {

constexpr uint8_t kVersion = 1;
// The highest operation DOWFilter knows; HandleSetup replaces anything outside 1 to 12 by
// equality.
constexpr uint8_t kLastOperation = 12;
// The longest name read from a stream, and the length to which a renamed parameter is cut.
constexpr size_t kNameChars = 10;
constexpr uint16_t kFirstEmptyDate = 65379;
constexpr uint32_t kValuePresent = 0x100;  // a parameter's flag: 0 is a value too
const char* const kDayNames[] = {"понедельник", "вторник", "среда",      "четверг",
                                 "пятница",     "суббота", "воскресенье"};

// Relies on the integer type codes lying side by side from ftShortInt to ftLongInt.
bool IsIntegerType(uint8_t type) { return type >= dblayer::ftShortInt && type <= dblayer::ftLongInt; }

// The first field of the table of type `type`; -1 when none.
int SampleField(dblayer::TSubSchema* table, uint8_t type) {
  if (table == nullptr) return -1;
  // The top bit of the type code is masked off before comparing. Fields count from 1, so -1 cannot
  // be mistaken for one.
  for (int n = 1; n <= table->GetFieldsNumber(); ++n)
    if ((dblayer::FieldType(table, n) & 0x7F) == type) return n;
  return -1;
}

// The 3-byte value record of the test: first day, operation, second day.
struct DOWTestData {
  uint8_t first = 0;
  uint8_t operation = 0;
  uint8_t second = 0;
};

// Called for the records by the set's Select. The tested field arrives as field 1 of the record,
// and comparing with 1 also rejects the -1 that DOWFilter gives for an unknown operation.
int DOWTest(void* data, dblayer::tIARecord* record) {
  const auto* d = static_cast<const DOWTestData*>(data);
  uint16_t date = 0;
  record->GetField(1, &date);
  return DOWFilter(date, d->operation, d->first, d->second) == 1 ? 1 : 0;
}

void PrepareDOW(core::tEventCall& call) {
  auto* e = static_cast<tEvent_PrepareUserReq*>(call.Data);
  if (e->Request == nullptr || e->Request->Kind() != kKindDOW) return;
  // The new object is not kept here: its constructor installs it on the request, and later it is
  // reached through those handlers. The check before it prevents a second handler on a request
  // prepared twice.
  if (GetDOWRequestHnd(e->Request) == nullptr) new tDOWRequestHnd(e->Request);
}

// Layout: a presence byte, the kind, then what that kind needs. ReadDOWLimit reads the same
// sequence, so both must change together, along with kVersion.
void WriteLimit(core::tStream& s, const tDOWLimit* limit) {
  s.WriteU8(limit != nullptr ? 1 : 0);
  if (limit == nullptr) return;
  s.WriteU8(limit->Kind);
  if (limit->Kind == kLimitValue) {
    s.WriteU8(limit->Day);
  } else if (limit->Kind == kLimitParam) {
    kinds::WriteShort(s, limit->Name);
  } else if (limit->Kind == kLimitGParam) {
    kinds::WriteShort(s, limit->Name);
    kinds::WriteShort(s, limit->Title);
  }
}

}  // namespace

// Counterpart of WriteLimit; null stands for a limit that was absent. A parameter without a name,
// or a global one without name or title, is cleared, and an unknown kind is left for VerifyLimit
// to clear.
std::unique_ptr<tDOWLimit> kinds::ReadDOWLimit(core::tStream& s) {
  if (s.ReadU8() == 0) return nullptr;
  auto limit = std::make_unique<tDOWLimit>();
  limit->Kind = s.ReadU8();
  if (limit->Kind == kLimitValue) {
    limit->Day = s.ReadU8();
  } else if (limit->Kind == kLimitParam) {
    limit->Name = kinds::ReadShort(s, kNameChars);
    if (limit->Name.empty()) limit->Clear();
  } else if (limit->Kind == kLimitGParam) {
    limit->Name = kinds::ReadShort(s, kNameChars);
    limit->Title = kinds::ReadShort(s);
    if (limit->Name.empty() || limit->Title.empty()) limit->Clear();
  }
  return limit;
}

// Gives 1 to 7, where 1 is the first entry of kDayNames. Date 1 gives (1 + 6) % 7 + 1 = 1, date 7
// gives (0 + 6) % 7 + 1 = 7, and date 8 is 1 again.
int DayOfWeek(uint16_t date) { return ((date % 7) + 6) % 7 + 1; }

// Returns 1 or 0, or -1 for an operation it does not know. Dates that are 0 or from
// kFirstEmptyDate on pass no operation, not even "not equal".
int DOWFilter(uint16_t date, int operation, int a, int b) {
  if (date == 0 || date >= kFirstEmptyDate) return 0;
  const int c = DayOfWeek(date);
  switch (operation) {
    case 1: return a < c && c < b;
    case 2: return c == a;
    case 3: return c > a;
    case 4:
    case 12: return c >= a;
    // The bounds are compared as plain numbers without wrapping round the week: 2 and 4 accept
    // days 2, 3 and 4, while operation 8 with the same bounds accepts 1, 2, 4, 5, 6 and 7.
    case 5: return a <= c && c <= b;
    case 6: return c < a;
    case 7:
    case 10: return c <= a;
    case 8: return c <= a || c >= b;
    case 9: return c != a;
    case 11: return c < a || c > b;
    default: return -1;
  }
}

tDOWRequestHnd::tDOWRequestHnd(tUserReq* request) : request_(request) { InstallHandlers(); }

void tDOWRequestHnd::SetLimit(int slot, const tDOWLimit& limit) {
  (slot == 0 ? first_ : second_) = std::make_unique<tDOWLimit>(limit);
}

void tDOWRequestHnd::ClearLimit(int slot) { (slot == 0 ? first_ : second_).reset(); }

// Attaches the object to its request; every later call of this class comes through these events.
// It runs from the constructor for a new handler and from HandleLoadCommit for a loaded one.
void tDOWRequestHnd::InstallHandlers() {
  using H = core::tEventHandler;
  core::TObject* r = request_;
  core::InstallEventHandler(r, core::kEvClose, H::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(r, core::kEvStoreAttached, H::Of<&tSObject::StoreSelf>(this));
  core::InstallEventHandler(r, kEvUserReqInit, H::Of<&tDOWRequestHnd::HandleInit>(this));
  core::InstallEventHandler(r, kEvUserReqCopy, H::Of<&tDOWRequestHnd::HandleCopy>(this));
  core::InstallEventHandler(r, kEvUserReqApply, H::Of<&tDOWRequestHnd::HandleApply>(this));
  core::InstallEventHandler(r, kEvUserReqReCalc, H::Of<&tDOWRequestHnd::HandleReCalc>(this));
  core::InstallEventHandler(r, kEvUserReqText, H::Of<&tDOWRequestHnd::HandleText>(this));
  core::InstallEventHandler(r, kEvUserReqSetup, H::Of<&tDOWRequestHnd::HandleSetup>(this));
  core::InstallEventHandler(r, kEvUserReqCanChange, H::Of<&tDOWRequestHnd::HandleCanChange>(this));
  core::InstallEventHandler(r, kEvGetDOW, H::Of<&tDOWRequestHnd::HandleGet>(this));
}

// Finds the number behind a limit; false means that no day is known, which HandleApply treats as a
// missing bound rather than an error.
bool tDOWRequestHnd::GetValue(const tDOWLimit& limit, uint32_t& value) const {
  value = 0;
  if (limit.Kind == kLimitValue) {
    value = limit.Day;
    return true;
  }
  tRootReq* root = request_ != nullptr ? request_->GetRoot() : nullptr;
  if (root == nullptr) return false;
  if (limit.Kind == kLimitParam) {
    dblayer::tIARecord* record = root->ParamRec();
    const int n = record != nullptr ? record->FieldFromName(limit.Name) : -1;
    // A parameter may have been removed or given another type since it was chosen, so it is looked
    // up by name and its type checked at each use.
    if (n < 1 || !IsIntegerType(record->FieldType(n) & 0x7F)) return false;
    uint8_t bytes[8] = {};
    record->GetField(n, bytes);
    std::memcpy(&value, bytes, 4);
    // A zero counts only when the parameter is flagged as filled in; otherwise it means that
    // nothing was entered.
    return value != 0 || (dblayer::FieldFlag(record, n) & kValuePresent) != 0;
  }
  if (limit.Kind == kLimitGParam) {
    const project::tGParamProc& gp = root->GParam();
    // A number of 0 or less means that the session has no global parameter of this name.
    if (!gp || gp.Ask(project::kGpNumber, limit.Name).Number <= 0) return false;
    const uint8_t type = static_cast<uint8_t>(gp.Ask(project::kGpType, limit.Name).Number);
    if (!IsIntegerType(type)) return false;
    const uint32_t spec = static_cast<uint32_t>(gp.Ask(project::kGpSpec, limit.Name).Number);
    const void* address = gp.Ask(project::kGpAddress, limit.Name).Address;
    if (address == nullptr) return false;
    // Copies no more than the parameter's own size, at most 4 bytes; the remaining bytes of value
    // are still zero from the start of the method.
    std::memcpy(&value, address, std::min<size_t>(4, dblayer::fSizeOf(type, spec & 0xFFFF)));
    const uint32_t flags = static_cast<uint32_t>(gp.Ask(project::kGpFlags, limit.Name).Number);
    return value != 0 || (flags & kValuePresent) != 0;
  }
  return false;
}

// A fresh condition is equality with one empty limit on the table's first date field; field_ is -1
// when the table has none.
void tDOWRequestHnd::HandleInit(core::tEventCall&) {
  operation_ = kOpEqual;
  first_ = std::make_unique<tDOWLimit>();
  second_.reset();
  field_ = static_cast<int16_t>(SampleField(request_ != nullptr ? request_->GetTable() : nullptr,
                                            dblayer::ftDate));
}

void tDOWRequestHnd::HandleCopy(core::tEventCall& call) {
  // The other handlers run first, and only then is the target request read from the event data.
  core::PassEvent(call);
  tUserReq* target = *static_cast<tUserReq**>(call.Data);
  if (target == nullptr) return;
  tDOWRequestHnd* copy = GetDOWRequestHnd(target);
  if (copy == nullptr) copy = new tDOWRequestHnd(target);
  copy->operation_ = operation_;
  copy->field_ = field_;
  // The limits are duplicated, so the two requests can be changed independently of each other.
  copy->first_ = first_ != nullptr ? std::make_unique<tDOWLimit>(*first_) : nullptr;
  copy->second_ = second_ != nullptr ? std::make_unique<tDOWLimit>(*second_) : nullptr;
  copy->load_state_ = 0;
}

void tDOWRequestHnd::VerifyLimit(std::unique_ptr<tDOWLimit>& slot) {
  if (slot == nullptr) {
    // A missing limit becomes an empty one, because HandleApply reports an error when a limit it
    // needs is null.
    slot = std::make_unique<tDOWLimit>();
    return;
  }
  tDOWLimit& limit = *slot;
  tRootReq* root = request_->GetRoot();
  switch (limit.Kind) {
    case kLimitValue:
      if (limit.Day < 1 || limit.Day > 7) limit.Clear();
      return;
    case kLimitParam: {
      dblayer::tIARecord* record = root != nullptr ? root->ParamRec() : nullptr;
      const int n = record != nullptr ? record->FieldFromName(limit.Name) : -1;
      if (n < 1 || !IsIntegerType(record->FieldType(n) & 0x7F)) limit.Clear();
      return;
    }
    case kLimitGParam: {
      const project::tGParamProc gp = root != nullptr ? root->GParam() : project::tGParamProc{};
      if (!gp || gp.Ask(project::kGpNumber, limit.Name).Number <= 0) {
        limit.Clear();
        return;
      }
      // Outside a load a known name is enough. The titles are compared only while load_state_ is
      // 1, which is why HandleSetup resets that state after both limits are verified.
      if (load_state_ != 1) return;
      // After a load the title is checked against the parameters the session has now.
      const int count = gp.Ask(project::kGpCount).Number;
      std::string title;
      bool named = false;
      // Several parameters may share a name. One whose title also matches settles it at once;
      // otherwise the title of the first namesake is adopted. With a stored title "B" and
      // namesakes titled "A" and "C", the limit ends up with "A".
      for (int i = 1; i <= count; ++i) {
        const std::string name = gp.Ask(project::kGpName, {}, i).Name;
        if (dblayer::NameCompare(name, limit.Name) != 0) continue;
        const std::string its = gp.Ask(project::kGpName2, {}, i).Name;
        if (its == limit.Title) return;
        if (!named) title = its;
        named = true;
      }
      if (!named) {
        limit.Clear();
      } else if (!title.empty()) {
        limit.Title = title;
      }
      return;
    }
    default: limit.Clear();
  }
}

void tDOWRequestHnd::HandleSetup(core::tEventCall&) {
  if (request_ == nullptr) return;
  if (operation_ < 1 || operation_ > kLastOperation) operation_ = kOpEqual;
  dblayer::TSubSchema* table = request_->GetTable();
  // After a load only the field's name is known. It is turned into a number here, and the check
  // that follows replaces a field that is gone or no longer a date by the first date field.
  if (load_state_ == 1) {
    field_ = static_cast<int16_t>(table != nullptr && !field_name_.empty()
                                      ? table->FindField(field_name_)
                                      : -1);
    field_name_.clear();
  }
  if (field_ < 1 || table == nullptr || field_ > table->GetFieldsNumber() ||
      (dblayer::FieldType(table, field_) & 0x7F) != dblayer::ftDate)
    field_ = static_cast<int16_t>(SampleField(table, dblayer::ftDate));
  VerifyLimit(first_);
  // The operation was corrected above, so it can decide here whether the second limit is needed or
  // dropped.
  if (IsRangeOperation(operation_))
    VerifyLimit(second_);
  else
    second_.reset();
  load_state_ = 0;
}

void tDOWRequestHnd::HandleApply(core::tEventCall& call) {
  auto* e = static_cast<tEvent_UserReqApply*>(call.Data);
  // Failure is assumed until the limits and the record set are known to be there; from then on a
  // return without a selection is not an error.
  e->Error = 1;
  const bool range = IsRangeOperation(operation_);
  if (request_ == nullptr || first_ == nullptr || (range && second_ == nullptr)) return;
  // The result is combined as the owning group of conditions demands, and as "and" when the
  // request has no owner.
  const int combine =
      request_->Owner() != nullptr ? request_->Owner()->Operation() : static_cast<int>(kOpAnd);
  if (e->Set == nullptr) e->Set = AllRecords(request_->GetTable());
  if (e->Set == nullptr) return;
  e->Error = 0;
  // Without a date field, or below without any known day, the condition does not narrow the set,
  // and Result is not touched.
  if (field_ < 1) return;
  uint32_t a = 0;
  uint32_t b = 0;
  const bool has_a = GetValue(*first_, a);
  const bool has_b = range && GetValue(*second_, b);
  int operation = operation_;
  if (range && has_a != has_b) {
    // One bound known: the one-sided operation of that bound.
    if (operation == kOpSound) {
      e->Error = 1;
      return;
    }
    struct OneSided { int op, first_known, second_known; };
    // Each range operation with its replacements. Operation 5 with only the first bound, 3,
    // becomes 4 (day >= 3); with only the second, 5, it becomes 7 (day <= 5). No replacement is
    // itself an operation of the table, so the loop cannot convert twice.
    static constexpr OneSided kOneSided[] = {{1, 3, 6}, {5, 4, 7}, {8, 7, 4}, {11, 6, 3}};
    for (const OneSided& o : kOneSided)
      if (o.op == operation) operation = has_a ? o.first_known : o.second_known;
    // The one-sided operations read only the first day, so a lone second bound moves there.
    if (!has_a) a = b;
  } else if (!has_a) {
    return;
  }
  // The values sit on the stack and DOWTest reads them through the pointer, so they are valid only
  // as long as this call runs.
  DOWTestData data{static_cast<uint8_t>(a), static_cast<uint8_t>(operation),
                   static_cast<uint8_t>(b)};
  dblayer::tSABUserTest test = DOWTest;
  e->Set->Select(combine, kOpUser, field_, reinterpret_cast<const void*>(test), &data);
  e->Result = 1;
}

void tDOWRequestHnd::HandleReCalc(core::tEventCall&) {
  const bool global = (first_ != nullptr && first_->Kind == kLimitGParam) ||
                      (second_ != nullptr && second_->Kind == kLimitGParam);
  tRootReq* root = request_ != nullptr ? request_->GetRoot() : nullptr;
  // Only a limit that uses a global parameter asks the parameter procedure for kGpStart; constants
  // and request parameters need nothing here.
  if (global && root != nullptr && root->GParam()) root->GParam().Ask(project::kGpStart);
}

void tDOWRequestHnd::HandleText(core::tEventCall& call) {
  std::string& text = *static_cast<std::string*>(call.Data);
  dblayer::TSubSchema* table = request_ != nullptr ? request_->GetTable() : nullptr;
  // Appends one limit: a day's name in quotes, or the word for a parameter followed by the request
  // parameter's name or the global parameter's title. A day outside 1 to 7 leaves the quotes
  // empty.
  auto limit_text = [&](const tDOWLimit& limit) {
    if (limit.Kind == kLimitValue) {
      AddMarker(text, kMarkNext);
      text += "\"";
      text += limit.Day >= 1 && limit.Day <= 7 ? kDayNames[limit.Day - 1] : "";
      text += "\"";
    } else {
      text += " параметра";
      AddMarker(text, kMarkNext);
      text += limit.Kind == kLimitParam ? limit.Name : limit.Title;
    }
  };
  text += "поле";
  AddMarker(text, kMarkOpen);
  if (table != nullptr && field_ >= 1 && field_ <= table->GetFieldsNumber())
    text += dblayer::FieldName(table, field_);
  if (request_ != nullptr && request_->Path() != nullptr) text += " [" + request_->PathName() + "]";
  AddMarker(text, kMarkClose);
  text += "(день недели)";
  AddMarker(text, kMarkOpen);
  text += RequestText(kStrOperation + operation_);
  AddMarker(text, kMarkClose);
  // The value word depends on the operation and serves both limits.
  const std::string word = RequestText(kStrValueWord + operation_);
  if (first_ != nullptr) {
    AddMarker(text, kMarkNext);
    text += word;
    limit_text(*first_);
    AddMarker(text, kMarkClose);
  }
  if (second_ != nullptr) {
    text += "и";
    AddMarker(text, kMarkOpen);
    text += word;
    limit_text(*second_);
    AddMarker(text, kMarkClose);
  }
}

void tDOWRequestHnd::HandleCanChange(core::tEventCall& call) {
  // The other handlers answer first; once one of them has refused, the limits stay untouched and
  // the user is not asked.
  core::PassEvent(call);
  auto* e = static_cast<tEvent_CanChangeParam*>(call.Data);
  if (e->Result == 0) return;
  tDOWLimit* concerned = nullptr;
  for (tDOWLimit* limit : {first_.get(), second_.get()}) {
    if (limit != nullptr && (limit->Kind == kLimitParam || limit->Kind == kLimitGParam) &&
        limit->Name == e->Name) {
      concerned = limit;
      break;
    }
  }
  if (concerned == nullptr) return;
  // A mere question whether the parameter is in use: a Result of 0 answers yes, without a dialog.
  if (e->Mode == kParamUsed) {
    e->Result = 0;
    return;
  }
  // As long as the type remains an integer the limit can go on using the parameter, so it just
  // follows the new name. Deletion or another type needs the user's consent, which clears the
  // limit.
  if (e->Mode == kParamChange && IsIntegerType(e->NewType)) {
    concerned->Name = e->NewName.substr(0, kNameChars);
    return;
  }
  const char* text = e->Mode == kParamDelete
                         ? "Удаляемый параметр используется в запросе. Продолжить?"
                         : "Изменяемый параметр используется в запросе. Продолжить?";
  if (core::MessageBox(text, cellui::mfConfirmation | cellui::mfOKButton |
                                 cellui::mfCancelButton) != cellui::cmOK) {
    e->Result = 0;
    return;
  }
  concerned->Clear();
}

// Answers GetDOWRequestHnd by writing this object into the caller's pointer; with no such handler
// on the request that pointer stays null.
void tDOWRequestHnd::HandleGet(core::tEventCall& call) {
  *static_cast<tDOWRequestHnd**>(call.Data) = this;
  call.Handled = true;
}

void tDOWRequestHnd::Store(core::tStream& s) {
  if (request_ == nullptr) return;
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteU8(operation_);
  WriteLimit(s, first_.get());
  WriteLimit(s, second_.get());
  dblayer::TSubSchema* table = request_->GetTable();
  // The field is saved by name, since its number may differ when the request is loaded again; a
  // field outside the table is saved as an empty name.
  kinds::WriteShort(s, table != nullptr && field_ >= 1 && field_ <= table->GetFieldsNumber()
                           ? dblayer::FieldName(table, field_)
                           : std::string());
  core::StoreObjectRef(s, request_);
  core::CommitDataWrite(s, start, kVersion);
}

void tDOWRequestHnd::Load(core::tStream& s) {
  core::tVersionRec version;
  core::ReadVersion(s, version);
  // The contents of another version are not interpreted; the seek to version.End below skips them
  // and keeps the stream in step.
  if (version.Version == kVersion) {
    operation_ = s.ReadU8();
    first_ = kinds::ReadDOWLimit(s);
    second_ = kinds::ReadDOWLimit(s);
    field_name_ = kinds::ReadShort(s, kNameChars);
    core::RestoreObjectRef(s, request_);
    // An attached object lives by the handlers it restores on its request.
    core::RestoreEventHandler(s, request_, core::kEvClose,
                              core::tEventHandler::Of<&tSObject::CloseSelf>(this));
    core::RestoreEventHandler(s, request_, core::kEvStoreAttached,
                              core::tEventHandler::Of<&tSObject::StoreSelf>(this));
    // Reading past the end of the record means that the data do not fit this layout, and it is
    // raised as a stream error.
    if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
    field_ = -1;
    load_state_ = 1;
  }
  s.Seek(version.End);
  // The remaining handlers wait until the stream reports that the whole graph is loaded, when
  // HandleLoadCommit decides whether this object is taken on.
  core::InstallEventHandler(&s, core::kEvGraphLoaded,
                            core::tEventHandler::Of<&tDOWRequestHnd::HandleLoadCommit>(this));
}

void tDOWRequestHnd::HandleLoadCommit(core::tEventCall& call) {
  // Removes itself from the stream first, so that it runs once per load.
  core::RemoveEventHandler(core::EventObject(call), core::kEvGraphLoaded,
                           core::tEventHandler::Of<&tDOWRequestHnd::HandleLoadCommit>(this));
  if (kinds::AdoptStoredHandler(*static_cast<core::tStream*>(call.Data), this, request_, kKindDOW, &GetDOWRequestHnd)) InstallHandlers();
}

tDOWRequestHnd* GetDOWRequestHnd(tUserReq* request) {
  tDOWRequestHnd* found = nullptr;
  if (request != nullptr) core::SendEvent(request, kEvGetDOW, &found);
  return found;
}

void InitDOWRequests() {
  core::InstallAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(PrepareDOW));
  RegisterUserReq(kKindDOW, "По дням недели", 0);
  // Registers the class with the streams, so that stored handlers can be created again on loading.
  core::RegisterTypes({tDOWRequestHnd::StaticClass()});
}

void DoneDOWRequests() {
  core::RemoveAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(PrepareDOW));
}

}  // namespace requests
