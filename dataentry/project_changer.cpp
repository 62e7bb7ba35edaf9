// The project's data changer and its factory.
#include "dataentry/project_changer.h"

#include <algorithm>

#include "core/clock.h"
#include "core/exception_show.h"
#include "core/dates.h"
#include "core/named_events.h"
#include "core/log_hook.h"
#include "core/system_hooks.h"
#include "dataentry/bin_data_changer.h"
#include "dataentry/dialog_changer.h"
#include "dataentry/project_dialog.h"
#include "dialogs/record_changer.h"
#include "dialogs/template_fields.h"
#include "project/config_record.h"
#include "project/data_changers.h"

namespace dataentry {

// Takes a change of a record through start and finish, sending its steps as named events to itself
// with its Default methods as the default handlers. Unless the check is switched off, finishing an
// add, edit or duplicate first tests the compound key: a rule on the application supplies a
// request, it runs on a copy of the table, and another record found refuses the post. The error
// code and the clash then stay until Clear. A finished subordinate change marks the newest open
// card, whose Close writes the date and time. The factory and the handler for failed saves
// complete the set.
VT_DEFINE_CLASS(tdcProject, dblayer::tData_Changer, 0)

namespace {

constexpr uint8_t kRightEdit = 0x02;

bool HasField(dblayer::tIARecord* r, std::string_view name) { return r != nullptr && r->FieldFromName(name) > 0; }

int16_t Op(core::tEventCall& call) { return call.Data != nullptr ? *static_cast<int16_t*>(call.Data) : 0; }

void DefaultCreate(core::tEventCall& call) {
  auto* e = static_cast<tEvent_CreateDataChanger*>(call.Data);
  if (e == nullptr || e->Changer != nullptr) return;
  auto* changer = new tdcProject(e->Table);
  e->Changer = changer;
  AttachBinData(changer);
  call.Handled = true;
}

}  // namespace

tCompaundData::~tCompaundData() {
  requests::tRequest* request = Request;
  Request = nullptr;
  requests::FreeReqHandle(request);
}

// The kMkIsMark bit splits changers into two roles: with it a changer is a card that can get a new
// date and time on Close, without it DefaultDoChange may look for such a card to mark. A table
// lacking any one of the three fields stays in the second role.
tdcProject::tdcProject(dblayer::tTable* table) : tData_Changer(table) {
  dblayer::tIARecord* own = table->OwnPIRec();
  // A card keeps its own change date only where the database does not keep it by itself: the
  // marking below runs on databases without the new date-time model, so the mark does too.
  if (!NewDTChangeModel(table) && KeyField() > 0 && HasField(own, "ДатаИзмен.") && HasField(own, "ВремяИзмен") &&
      HasField(own, "Ответств."))
    mark_ |= kMkIsMark;
}

void tdcProject::Done() {
  compaund_.reset();
  // The card's date-time write belongs to Close; here a lost one is only recorded.
  if (IsDateTimeChangeNeed())
    core::LogPrintLn("Дата и время изменения карточки \"" + Table()->DataFName() + "\" не записаны: изменение не закрыто");
  tData_Changer::Done();
}

void tdcProject::Close() {
  if (IsDateTimeChangeNeed()) ChangeDateTime();
  mark_ &= uint8_t(~kMkMustChange);
}

void tdcProject::DefaultHandler(core::tMessage& message) {
  if (message.MessageId == kMsgReset) {
    // The card shows what went wrong (a clash with its records) before the error is dropped.
    if (auto* card = dynamic_cast<ticProject*>(OwnerObject())) card->HandleChangerError();
    Clear();
    return;
  }
  tData_Changer::DefaultHandler(message);
}

void tdcProject::start_Change_Rec(int op) {
  int16_t data = int16_t(op);
  core::SendEventEx(this, kEvPrjStart, &data, core::tEventHandler::Of<&tdcProject::DefaultStart>(this));
}

// Operations are 1 add, 2 edit, 3 duplicate and 4 delete. Only 1 and 3 make a new record, so only
// they start the key assignment, after the base class has run its own start.
void tdcProject::DefaultStart(core::tEventCall& call) {
  const int op = Op(call);
  tData_Changer::start_Change_Rec(op);
  if (op == 1 || op == 3)
    if (project::tdchKeyWithID* keys = project::FindKeyWithId(this)) keys->StartInput();
}

void tdcProject::Add_Rec() {
  project::tdchKeyWithID* keys = project::FindKeyWithId(this);
  if (keys == nullptr) return tData_Changer::Add_Rec();
  keys->PerformInput([this] { tData_Changer::Add_Rec(); });
}

void tdcProject::finish_Change_Rec(int op) {
  int16_t data = int16_t(op);
  core::SendEventEx(this, kEvPrjFinish, &data, core::tEventHandler::Of<&tdcProject::DefaultFinish>(this));
}

void tdcProject::DefaultFinish(core::tEventCall& call) {
  const int op = Op(call);
  // Only the state bits are reset here. An error code left from an earlier failure stays and makes
  // DefaultCompaundOk refuse again, so a failed finish must be followed by Clear.
  state_byte_ = 0;
  if (op >= 1 && op <= 3 && !(mark_ & kMkSkipCheck)) {
    int32_t control = 1;
    const bool present = project::TryGetDefaultInt("КонтрВвод", control);
    // A missing setting counts as on; only a present value of 0 turns the check off, and then
    // CompaundOk is not called at all.
    if ((!present || control != 0) && !CompaundOk()) {
      const std::string message = compaund_ != nullptr ? compaund_->Message : std::string(kCompaundBroken);
      core::Raise(EChangerError(message));
    }
  }
  if (op >= 1 && op <= 4) {
    DoChangeRec(op);
    if (State() & dblayer::kDcChanged && (op == 1 || op == 3)) SetMustChange(this, false);
  } else {
    tData_Changer::finish_Change_Rec(op);
  }
}

void tdcProject::DoChangeRec(int op) {
  int16_t data = int16_t(op);
  core::SendEventEx(this, kEvPrjDoChange, &data, core::tEventHandler::Of<&tdcProject::DefaultDoChange>(this));
}

// The base finish runs first, so one that throws leaves the card unmarked. An edit marks it only
// if the record really changed, while adding, duplicating or deleting needs no such proof; a
// changer that is itself a card marks no other.
void tdcProject::DefaultDoChange(core::tEventCall& call) {
  const int op = Op(call);
  tData_Changer::finish_Change_Rec(op);
  // A subordinate record added, duplicated or deleted marks the open card as changed.
  if (!NewDTChangeModel(Table()) && !(mark_ & kMkIsMark) && (op != 2 || (State() & dblayer::kDcChanged)))
    if (tdcProject* mark = SearchMark(); mark != nullptr && mark != this) SetMustChange(mark, true);
}

bool tdcProject::GetCompaund(tEvent_Compaund& e) {
  e.Changer = this;
  core::SendEventEx(this, kEvPrjGetCompaund, &e, core::tEventHandler::Of<&tdcProject::DefaultGetCompaund>(this));
  return true;
}

// Passes the same tEvent_Compaund on to the application, where tCompoundKeyRule objects fill it
// in. A Request still null afterwards means no rule applies, and the check passes.
void tdcProject::DefaultGetCompaund(core::tEventCall& call) {
  core::SendEvent(core::GetAppEventList(), kEvAppGetCompaund, call.Data);
}

bool tdcProject::CompaundOk() {
  uint8_t answer = 1;
  core::SendEventEx(this, kEvPrjCompaundOk, &answer, core::tEventHandler::Of<&tdcProject::DefaultCompaundOk>(this));
  return answer != 0;
}

// The answer is set to 0 first, so the early exits below refuse unless they set 1 themselves. A
// pending error code refuses before any search is made.
void tdcProject::DefaultCompaundOk(core::tEventCall& call) {
  auto* answer = static_cast<uint8_t*>(call.Data);
  *answer = 0;
  compaund_.reset();
  if (error_code_ != 0) {
    call.Handled = true;
    return;
  }
  tEvent_Compaund e;
  GetCompaund(e);
  if (e.Request == nullptr) {
    *answer = 1;
    return;
  }
  // The status line tells of the check while it runs and is given back however it ends.
  core::StatusMessage(kStatusCompaundCheck);
  struct GiveBack {
    ~GiveBack() { core::EnableStatus(); }
  } give_back;
  auto data = std::make_unique<tCompaundData>();
  // From here data owns the request, and its destructor frees it on the returns and throws below.
  data->Request = e.Request;
  data->Message = e.Message;
  data->Flags = e.Flags;
  // The records with the same key, this record itself left out.
  auto* own = dynamic_cast<dblayer::tTabSelect*>(Table());
  try {
    if (own == nullptr) core::Raise(core::EError("таблица не допускает выборки"));
    data->Result.reset(own->CopyTableFull(-1));
    auto* found = dynamic_cast<dblayer::TTabSelect1*>(data->Result.get());
    if (found == nullptr) core::Raise(core::EError("таблица не допускает выборки"));
    requests::ExecRequest(data->Request, found);
    // A derived changer may narrow what was found; one that leaves nothing to judge by refuses.
    tCompaundFound narrow{found, data->Request};
    core::SendMess(this, this, 0xFFFF, &narrow, 0, kMsgCompaundFound);
    if (narrow.Result == nullptr || narrow.Request == nullptr) {
      call.Handled = true;
      return;
    }
    // The record being changed is no clash with itself.
    if (State() & dblayer::kDcPhysical) data->Own = Number();
    // Own stays 0 for a record not yet stored. Editing record 17 with 17 and 42 found gives Count
    // 1; adding a new record with the same two found gives Count 2.
    for (int32_t i = 1; i <= found->tItemNum(); ++i) {
      found->tGotoNum(i);
      if (found->ConvPosToFiz() != data->Own) ++data->Count;
    }
  } catch (const EChangerError&) {
    // Keeps its type: DefaultPost catches EChangerError to open the clash handling, and the
    // wrapping below would turn it into an ordinary error.
    throw;
  } catch (const std::exception& x) {
    // A rule that cannot be checked refuses the post for what it is, never as a clash.
    core::Raise(core::EError(std::string("Контроль составного ключа не выполнен: ") + x.what()));
  }
  if (data->Count > 0) {
    // Code 1 is what DefaultError takes for a clash, kPsInCard lets the card handle it, and
    // kPsList asks for the list of records instead of a plain message.
    SetError(1);
    state_byte_ |= kPsInCard;
    if (e.Flags & kCmpList) state_byte_ |= kPsList;
    compaund_ = std::move(data);
    if (OwnerObject() == nullptr)
      core::Raise(core::EError(compaund_->Message.empty() ? std::string(kCompaundBroken) : compaund_->Message));
  }
  *answer = error_code_ == 0 ? 1 : 0;
  if (*answer == 0) call.Handled = true;
}

void tdcProject::SetError(uint16_t code) {
  state_byte_ |= kPsError;
  error_code_ = code;
}

void tdcProject::Clear() {
  core::SendEventEx(this, kEvPrjClear, nullptr, core::tEventHandler::Of<&tdcProject::DefaultClear>(this));
}

void tdcProject::DefaultClear(core::tEventCall&) {
  state_byte_ = 0;
  error_code_ = 0;
  compaund_.reset();
}

bool tdcProject::IsDateTimeChangeNeed() {
  return WorkRecord() != nullptr && (State() & dblayer::kDcPhysical) && (mark_ & kMkIsMark) &&
         (mark_ & kMkMustChange);
}

void tdcProject::ChangeDateTime() {
  dblayer::tIARecord* r = WorkRecord();
  const int date = r->FieldFromName("ДатаИзмен.");
  const int time = r->FieldFromName("ВремяИзмен");
  if (date <= 0 || time <= 0) return;
  r->SetSpecific(date, r->FieldSpecific(date) | kRightEdit);
  r->SetSpecific(time, r->FieldSpecific(time) | kRightEdit);
  core::tDateTimeRec now;
  core::CurrentDateTime(now);
  r->SetAsIntegerByNumber(date, now.date);
  r->SetAsIntegerByNumber(time, now.time);
  // The mark is written once.
  mark_ &= uint8_t(~kMkMustChange);
  // Calls the base finish by name: the stamp is saved as an edit, without a second key check and
  // without DefaultDoChange.
  tData_Changer::finish_Change_Rec(2);
}

bool NewDTChangeModel(dblayer::tTable* table) {
  auto* db = dynamic_cast<dblayer::TSubd*>(dblayer::GetOwnDataBase(table));
  return db != nullptr && (db->Value() & 0x01) != 0;
}

// Only bit 0x04 moves: a mark of 0x02 becomes 0x06 when set and 0x02 again when cleared. A null
// changer, a record not yet stored and a held mark are left alone.
void SetMustChange(tdcProject* changer, bool on) {
  if (changer == nullptr || !(changer->State() & dblayer::kDcPhysical) || (changer->MarkByte() & kMkHeld)) return;
  const uint8_t mark = changer->MarkByte();
  changer->SetMarkByte(on ? uint8_t(mark | kMkMustChange) : uint8_t(mark & ~kMkMustChange));
}

tdcProject* SearchMark() {
  const std::vector<dblayer::tData_Changer*>& all = dblayer::DataChangers();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (auto* p = dynamic_cast<tdcProject*>(*it); p != nullptr && (p->MarkByte() & kMkIsMark)) return p;
  return nullptr;
}

dblayer::tData_Changer* CreateDataChanger(dblayer::tTable* table) {
  tEvent_CreateDataChanger e;
  e.Table = table;
  // Holds the changer between the events, so a refusal after it was supplied frees it; release at
  // the end hands it to the caller.
  core::Owned<dblayer::tData_Changer> made;
  core::tSObject* app = core::GetAppEventList();
  core::SendEvent(app, kEvDcSupply, &e);
  made.reset(e.Changer);
  if (e.Refused) return nullptr;
  if (e.Changer == nullptr) {
    core::SendEventEx(app, kEvDcCreate, &e, core::Proc2EventHandler(DefaultCreate));
    made.reset(e.Changer);
    if (e.Refused) return nullptr;
  }
  if (made != nullptr) {
    core::SendEvent(app, kEvDcMade, &e);
    if (e.Refused) return nullptr;
  }
  return made.release();
}

void SaveActiveChangerData(core::tEventCall& call) {
  auto* answer = static_cast<dialogs::tEvent_LastChangerSaveData*>(call.Data);
  try {
    core::PassEvent(call);
  } catch (const std::exception& e) {
    if (!core::RemovableException(e)) throw;
    // A clash is the card's to show, with its records.
    if (dynamic_cast<const EChangerError*>(&e) == nullptr) core::ShowException(e, nullptr);
    dblayer::tData_Changer* active = ActiveDataChanger();
    if (active != nullptr) {
      // Sent as a message because the active changer may be of another class; tdcProject answers
      // it by letting its card show the error and then clearing it.
      core::SendMess(active, nullptr, 0xFFFF, nullptr, 0, kMsgReset);
      if (answer != nullptr) answer->Result = (active->State() & dblayer::kDcPhysical) ? 0 : 1;
    } else if (answer != nullptr) {
      answer->Result = 1;
    }
    call.Handled = true;
  }
}

tCompoundKeyRule::tCompoundKeyRule(std::string table, std::vector<std::string> fields, uint8_t flags,
                                   std::string message)
    : handler_(core::tEventHandler::Of<&tCompoundKeyRule::Answer>(this)),
      table_(std::move(table)),
      fields_(std::move(fields)),
      flags_(flags),
      message_(std::move(message)) {
  core::InstallAppEventHandler(kEvAppGetCompaund, handler_);
}

tCompoundKeyRule::~tCompoundKeyRule() { core::RemoveAppEventHandler(kEvAppGetCompaund, handler_); }

void tCompoundKeyRule::Answer(core::tEventCall& call) {
  auto* e = static_cast<tEvent_Compaund*>(call.Data);
  // The first rule to supply a request wins; a second rule for the same table finds Request set
  // and stays silent.
  if (e == nullptr || e->Changer == nullptr || e->Request != nullptr) return;
  if (dblayer::NameCompare(dblayer::GetSubName(e->Changer->Table()), table_) != 0) return;
  dblayer::tIARecord* work = e->Changer->WorkRecord();
  dblayer::TSubSchema* s = dblayer::GetTableDescr(dblayer::GetOwnDataBase(e->Changer->Table()), table_);
  if (work == nullptr || s == nullptr) return;
  // The conditions are joined by AND: with two fields a record clashes only when both equal the
  // working record's values. The request is not freed here, since DefaultCompaundOk takes it over.
  requests::tRootReq* root = requests::NewRootReq(s, requests::kCodeAnd);
  for (const std::string& f : fields_) requests::addReqRec(root, nullptr, work, f);
  e->Request = root;
  e->Flags = flags_;
  e->Message = message_;
}

}  // namespace dataentry
