// The record change controller.
#include "dblayer/data_changer.h"

#include <algorithm>
#include <cstring>

#include "core/dates.h"
#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "dblayer/codes.h"
#include "dblayer/codifier.h"
#include "dblayer/current_user.h"
#include "dblayer/db_errors.h"
#include "dblayer/record_checksum.h"
#include "dblayer/schema.h"
#include "dblayer/trans_man.h"
#include "dblayer/zn_table.h"

namespace dblayer {

VT_DEFINE_CLASS(tData_Changer, core::tSubject, 0)

namespace {

// The live controllers: the constructor adds to the list, Done and the destructor take away. It
// serves to find two edits of one record, to pass changed fields between controllers and to
// announce the end of a transaction.
std::vector<tData_Changer*> g_changers;

using core::RaiseLogged;

std::vector<uint8_t> DataOf(tIARecord* r) {
  std::vector<uint8_t> data(r->RecordLen());
  r->GetData(data.data());
  return data;
}

// Moves the raw record image, so both records must have the same layout.
void CopyRecord(tIARecord* from, tIARecord* to) {
  const std::vector<uint8_t> data = DataOf(from);
  to->SetToData(data.data());
}

// The buffer has one spare byte while GetField writes, and it is cut off afterwards. Callers that
// pass the result to SetField add a zero byte again.
std::vector<uint8_t> FieldBytes(tIARecord* r, int n) {
  std::vector<uint8_t> bytes(r->FieldLen(n) + 1, 0);
  r->GetField(n, bytes.data());
  bytes.resize(r->FieldLen(n));
  return bytes;
}

// A text up to its zero byte without trailing blanks; a text filling the whole width counts
// one character shorter.
std::string_view TextPart(const std::vector<uint8_t>& bytes) {
  size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  // The last byte is taken as the place of the closing zero: "ABCD" filling four bytes gives
  // "ABC", and so equals "ABC" followed by a zero.
  if (n == bytes.size() && n > 0) --n;
  while (n > 0 && bytes[n - 1] == ' ') --n;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), n);
}

bool SameValue(tIARecord* a, tIARecord* b, int n) {
  const std::vector<uint8_t> x = FieldBytes(a, n), y = FieldBytes(b, n);
  const uint8_t type = a->FieldType(n);
  // For these types, bytes after the closing zero and trailing blanks do not make a difference;
  // other types are compared byte by byte. The type is read from the first record, so both need
  // the same fields.
  if (type == 1 || type == 5) return TextPart(x) == TextPart(y);
  return x == y;
}

void hnd_FinishTransaction(core::tEventCall& call) {
  // An event without data counts as a rollback.
  uint8_t commit = call.Data != nullptr ? *static_cast<uint8_t*>(call.Data) : 0;
  // Walks a copy, because a command may create or destroy controllers; the search in the live list
  // skips those that have gone meanwhile.
  for (tData_Changer* c : std::vector<tData_Changer*>(g_changers))
    if (std::find(g_changers.begin(), g_changers.end(), c) != g_changers.end()) c->Command(5, &commit);
}

}  // namespace

tData_Changer* AsDataChanger(core::TObject* object) {
  return dynamic_cast<tData_Changer*>(object);
}

// The operation numbers used throughout the controller: 1 adds, 2 corrects, 3 duplicates, 4
// deletes.
const char* RecOperName(int op) {
  switch (op) {
    case 1: return "добавление";
    case 2: return "корректировка";
    case 3: return "дублирование";
    case 4: return "удаление";
    default: return "";
  }
}

tData_Changer::tData_Changer(tTable* table) : tSubject(kKindDataChanger), table_(table) {
  if (table == nullptr) RaiseLogged("Ошибка инициализации объекта изменения данных: некорректная таблица");
  // The key field is the first one with the kFieldMain mark; 0 means there is none, and the
  // commands that hand back a key then report failure.
  if (tIARecord* own = table->OwnPIRec())
    for (int n = 1; n <= own->FieldNum() && key_field_ == 0; ++n)
      if (own->FieldSpecific(n) & kFieldMain) key_field_ = n;
  // Can_Change_Rec tests these bits: 0x01 to add or duplicate, 0x02 to correct, 0x04 to delete.
  rights_ = static_cast<uint8_t>(table->TableFlag());
  g_changers.push_back(this);
  InitDataChanger();
}

void tData_Changer::Done() {
  g_changers.erase(std::remove(g_changers.begin(), g_changers.end(), this), g_changers.end());
  tSimTable* work = work_;
  // Cleared before the disposal, so that nothing running during it reaches the dying table through
  // the controller.
  work_ = nullptr;
  core::DisposeObject(work);
  stored_.reset();
  tSubject::Done();
}

tData_Changer::~tData_Changer() {
  // Covers a controller destroyed without Done; after Done there is nothing left to remove.
  g_changers.erase(std::remove(g_changers.begin(), g_changers.end(), this), g_changers.end());
}

// Tables of these kinds get physical record numbers, rereading of the stored record and the
// field-by-field merge; others are written whole.
bool tData_Changer::EngineKind() {
  const uint8_t what = table_->WhatData();
  return what == 0 || what == 4;
}

void tData_Changer::SetParams(int32_t number) {
  // With the state cleared first, SetNumber sees no physical record to leave and sends no leave
  // event.
  state_ = 0;
  SetNumber(number);
}

// number_ has two meanings: a physical record number while kDcPhysical is set, otherwise a
// position in the table. The leave event goes out before the change, so its handlers still see the
// old number.
void tData_Changer::SetNumber(int32_t number) {
  if (number != number_ && (state_ & kDcPhysical)) ItemQuit();
  number_ = number;
}

void tData_Changer::SetStateOfAdd(uint16_t flags) {
  if (number_ > 0 && (state_ & kDcPhysical) && !(flags & kDcPhysical)) ItemQuit();
  state_ = flags;
}

// Converting a position moves the table to it, so the table's current place may change. The result
// is -1 when there is no record or the table cannot convert.
int32_t tData_Changer::GetPhNumber() {
  if (state_ & kDcPhysical) return number_;
  auto* z = dynamic_cast<TAZnTable*>(table_);
  if (number_ <= 0 || z == nullptr) return -1;
  z->tGotoNum(number_);
  return z->ConvPosToFiz();
}

void tData_Changer::ItemQuit() {
  core::SendEvent(this, kEvDcLeave, nullptr);
  // The saved image belongs to the record being left; kept, a later rollback would write it over
  // the next record.
  stored_.reset();
}

void tData_Changer::FreshTable() {
  auto* z = dynamic_cast<TAZnTable*>(table_);
  if (z == nullptr) return;
  z->Touch();
  if (auto* s = dynamic_cast<TTabSelect1*>(z); s != nullptr && (state_ & kDcPhysical)) {
    const uint32_t n = static_cast<uint32_t>(number_);
    s->KeySelect(2, 0, &n, "RowPos");
    // The position is worked out again from the physical number, as a refresh may have moved the
    // record within the selection.
    position_ = z->ConvFizToPoz(number_);
  }
}

void tData_Changer::SetTechFields(uint8_t add) {
  core::SendEventEx(this, kEvDcSetTechFields, &add,
                    core::tEventHandler::Of<&tData_Changer::DefaultSetTechFields>(this));
}

void tData_Changer::DefaultSetTechFields(core::tEventCall& call) {
  const bool add = call.Data != nullptr && *static_cast<uint8_t*>(call.Data) != 0;
  tIARecord* r = WorkRecord();
  if (r == nullptr) return;
  core::tDateTimeRec now;
  core::CurrentDateTime(now);
  const int32_t user = CurrentUserCode();
  auto set = [&](const char* name, int32_t value) {
    // A field the record lacks is skipped, so the same code serves records of different layouts.
    const int n = r->FieldFromName(name);
    if (n > 0) r->SetAsIntegerByNumber(n, value);
  };
  if (add) {
    set("ДатаПост.", now.date);
    set("ВремяПост.", now.time);
    set("КтоВвел", user);
    set("ДатаПриема", 0);
    set("ВремяПрием", 0);
  }
  set("ДатаИзмен.", now.date);
  set("ВремяИзмен", now.time);
  // Goes through all fields instead of looking the name up, so that several fields of this name
  // are all set; a field with an alias is left alone.
  for (int n = 1; n <= r->FieldNum(); ++n)
    if (r->FieldAliasName(n).empty() && FoldName(r->FieldSelfName(n)) == FoldName("Ответств."))
      r->SetAsIntegerByNumber(n, user);
  CalcSoundField(r);
  // The control sum comes last, since a field set after it would leave the sum out of date.
  if (r->FieldFromName(kControlSumField) > 0 && IsRCVSupport(r)) SetRCV(r);
}

bool tData_Changer::Can_Change_Rec(int op) {
  if (table_ == nullptr) return false;
  // With no records in the table only adding makes sense, unless the controller already holds a
  // physical record.
  if (table_->tItemNum() <= 0 && op != 1 && !(state_ & kDcPhysical)) return false;
  // The owner is asked first, and a nonzero answer permits the operation whatever the table's
  // rights are. Zero does not forbid it; the rights decide then.
  if (auto* owner = dynamic_cast<core::tSObject*>(owner_)) {
    uint8_t answer = 0;
    core::SendMess(owner, this, 0xFFFF, &answer, 0, kOwnerAskMessage);
    if (answer != 0) return true;
  }
  switch (op) {
    case 1:
    case 3: return (rights_ & 0x01) != 0;
    // Correcting a record marked deleted ends as a deletion in CovToRealOperation, so it needs the
    // delete right. With rights 0x03 an ordinary correction passes and this one is refused.
    case 2: return (rights_ & ((state_ & kDcMarkedDeleted) ? 0x04 : 0x02)) != 0;
    case 4: return (rights_ & 0x04) != 0;
    default: return false;
  }
}

// Turns the requested operation into the one to carry out. Finishing an add again after the record
// was added becomes a correction (1 to 2), which prevents a second record; an add marked deleted
// before it was stored becomes 0, as there is nothing to remove.
int tData_Changer::CovToRealOperation(int op) {
  if (state_ & kDcNoOperation) return 0;
  const bool deleted = (state_ & kDcMarkedDeleted) != 0;
  switch (op) {
    case 1:
    case 3:
      if (state_ & kDcAdded) return deleted ? 4 : 2;
      return deleted ? 0 : op;
    case 2: return deleted ? 4 : 2;
    case 4: return 4;
    default: return 0;
  }
}

void tData_Changer::RaiseBadWork() {
  RaiseLogged("Некорректный буфер \"простой таблицы\"");
}

// Fills the work record: a positive position reads that record, 0 gives a cleared one, and a
// negative position takes what the table's own record holds now. The first call creates the work
// table, later calls reuse it.
void tData_Changer::SetSmData(int32_t position) {
  if (work_ == nullptr) {
    work_ = table_->CreateChangeTab(position);
    // The controller frees it, also when the table goes first.
    table_->Delete(work_);
  } else {
    if (position > 0)
      table_->ItemGet(position);
    else if (position == 0)
      table_->ClearDomain();
    CopyRecord(table_->OwnPIRec(), work_->Rec());
  }
  // The record as read: a correction writes only what changed since.
  if (work_ != nullptr) read_ = DataOf(work_->Rec());
}

// Refuses a second edit of a record another controller holds, the same record meaning equal full
// data name and equal physical number. Controllers without an owner neither check nor block.
void tData_Changer::ValidChange() {
  if (!EngineKind() || owner_ == nullptr || g_changers.empty()) return;
  const int32_t number = GetPhNumber();
  const std::string name = table_->DataFName();
  for (tData_Changer* other : g_changers)
    if (other != this && other->owner_ != nullptr && (other->state_ & kDcPhysical) &&
        other->table_->DataFName() == name && other->number_ == number)
      core::Raise(core::EError("Вы уже изменяете эту запись!"));
}

void tData_Changer::start_Change_Rec(int op) {
  if (!Can_Change_Rec(op)) core::Raise(core::EError("Запрещено изменение данных"));
  if (op == 2 || op == 4) ValidChange();
  auto* zn = dynamic_cast<TZnTable*>(table_);
  switch (op) {
    case 1: {
      SetSmData(0);
      if (work_ == nullptr) RaiseBadWork();
      tIARecord* r = work_->Rec();
      // Both bits of the mask must be set, and the type must be 4, for the field to start with
      // today's date.
      for (int n = 1; n <= r->FieldNum(); ++n)
        if ((r->FieldSpecific(n) & 0x0101) == 0x0101 && r->FieldType(n) == 4)
          r->SetAsIntegerByNumber(n, core::Today());
      state_ |= kDcAddStarted;
      break;
    }
    case 2:
    case 4:
      if (state_ & kDcPhysical) {
        // The work record holds that record: read it again as it is stored now.
        if (zn != nullptr && EngineKind()) zn->phItemGet(static_cast<uint32_t>(number_));
        SetSmData(-1);
      } else {
        // Up to here number_ is a position. It is kept in position_, number_ becomes the physical
        // number for the engine kinds, and kDcPhysical is set only after the record has been read
        // by position.
        position_ = number_;
        if (EngineKind() && zn != nullptr) {
          zn->tGotoNum(position_);
          number_ = zn->ConvPosToFiz();
        }
        SetSmData(position_);
        state_ |= kDcPhysical;
      }
      if (op == 2) {
        if (work_ == nullptr) RaiseBadWork();
        state_ |= kDcEditStarted;
      }
      break;
    case 3:
      if (!(state_ & kDcPhysical)) table_->ItemGet(number_);
      else if (zn != nullptr && EngineKind()) zn->phItemGet(static_cast<uint32_t>(number_));
      // Must come before the copy below, so that what it sets in the table's record reaches the
      // work record.
      table_->SetAutomaticKey();
      SetSmData(-1);
      if (work_ == nullptr) RaiseBadWork();
      state_ |= kDcAddStarted;
      break;
    default: break;
  }
  // Runs last because SetCode writes into the work record, which must exist by then.
  if ((op == 1 || op == 3) && table_->WhatData() == 4 && dynamic_cast<tCode*>(table_) != nullptr) SetCode(op);
}

// Loads the record without checking rights or other edits and sets no state flags, so viewing does
// not claim the record.
void tData_Changer::start_View_Rec() {
  position_ = number_;
  SetSmData(position_);
  if (work_ == nullptr) RaiseBadWork();
}

// Proposes the next free code. An add goes one level below the current code, a duplicate goes
// beside it. With length 4 and current code 1,2,0,0, an add whose highest subordinate is 1,2,5,0
// gives 1,2,6,0; with no subordinates level 3 starts at 1, giving 1,2,1,0.
void tData_Changer::SetCode(int op) {
  auto* codifier = dynamic_cast<tCode*>(table_);
  const uint16_t length = codifier->CodeLength();
  std::vector<uint8_t> code(length, 0);
  core::Owned<tCode> second(codifier->NewAllRecords());
  if (second->tItemNum() <= 0 || codifier->tItemNum() <= 0) return;
  const int32_t position = (state_ & kDcPhysical) ? codifier->ConvFizToPoz(number_) : number_;
  if (position > 0 && codifier->ItemGet(position) >= 0) code = codifier->BufferCode();
  // A code already at the deepest level can have nothing below it, so the new one is placed under
  // the same owner.
  if (op == 3 || CodeLevel(code.data(), length) == length) OwnerCode(code.data(), length);
  second->Subordinate(1, kSubNextLevel, code.data());
  int level;
  if (second->tItemNum() > 0) {
    code = second->MaxKeyValue(codifier->CodeNumber());
    code.resize(length, 0);
    level = CodeLevel(code.data(), length);
  } else {
    level = CodeLevel(code.data(), length) + 1;
  }
  uint8_t& byte = code[static_cast<size_t>(level - 1)];
  // Checked before the increment, so the byte cannot wrap to 0: the first level ends at 254, the
  // deeper ones at 255.
  if (byte >= (level == 1 ? 254 : 255)) RaiseLogged("Уровень кодификатора полностью заполнен!");
  ++byte;
  work_->Rec()->SetField(codifier->CodeNumber(), code.data());
}

void tData_Changer::finish_Change_Rec(int op) {
  // A derived controller that routes the change itself reaches here from inside the event.
  if (in_change_event_) return DoFinishChangeRec(op);
  in_change_event_ = true;
  // Resets the flag when an exception leaves too; otherwise later changes would bypass the event.
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_change_event_};
  int16_t operation = static_cast<int16_t>(op);
  core::SendEventEx(this, kEvDcChangeRec, &operation,
                    core::tEventHandler::Of<&tData_Changer::DefaultChangeRec>(this));
}

void tData_Changer::DefaultChangeRec(core::tEventCall& call) {
  DoFinishChangeRec(call.Data != nullptr ? *static_cast<int16_t*>(call.Data) : 0);
}

// Rights are checked for the requested operation, while the converted one is carried out. A
// refused change raises nothing here: kDcChanged, cleared at the start, just stays clear. Inside a
// transaction the closing step waits for its end; outside one it is run at once as a commit.
void tData_Changer::DoFinishChangeRec(int op) {
  state_ &= static_cast<uint16_t>(~kDcChanged);
  const int real = CovToRealOperation(op);
  if (Can_Change_Rec(op)) {
    if (real == 1 || real == 3) {
      Add_Rec();
      // Lets a rollback know that the record itself will be gone.
      if (state_ & kDcChanged) state_ |= kDcAddInTrans;
    } else if (real == 2) {
      Edt_Rec();
    } else if (real == 4) {
      Del_Rec();
    }
  }
  if (IsTransaction()) {
    state_ |= kDcFinishInTrans;
  } else {
    uint8_t commit = 1;
    Command(5, &commit);
  }
}

void tData_Changer::Add_Rec() {
  if (work_ == nullptr) RaiseBadWork();
  SetTechFields(1);
  try {
    number_ = table_->AddSimDomain(work_);
  } catch (...) {
    // A failed add must not leave the earlier number behind, which would point to another record.
    number_ = -1;
    throw;
  }
  if (number_ <= 0) return;
  state_ |= kDcChanged | kDcPhysical;
  auto* z = dynamic_cast<TAZnTable*>(table_);
  position_ = EngineKind() && z != nullptr ? z->ConvFizToPoz(number_) : number_;
  // What was just written becomes the base against which the next correction is compared.
  read_ = DataOf(work_->Rec());
}

// Merges three states: as read, as edited, as stored now. If A and B were both 1 when read, the
// user sets A to 2 and another station has stored B as 3, then B is unchanged by the user and
// takes 3, A is marked, and the record is written with A 2 and B 3.
void tData_Changer::Edt_Rec() {
  if (work_ == nullptr) RaiseBadWork();
  auto* zn = dynamic_cast<TZnTable*>(table_);
  if (!EngineKind() || zn == nullptr) {
    SetTechFields(0);
    table_->EditSimDomain(work_, number_);
    state_ |= kDcChanged;
    return;
  }
  tIARecord* work = work_->Rec();
  tIARecord* own = table_->OwnPIRec();
  std::vector<uint8_t> marks(static_cast<size_t>(work->FieldNum()) + 1, 0);
  const uint8_t convert_off = zn->GetNotConvertEdit();
  // The guard below puts the table's setting back on every way out, exceptions included.
  zn->SetNotConvertEdit((state_ & kDcPhysical) ? 1 : 0);
  struct Restore {
    TZnTable* t;
    uint8_t v;
    ~Restore() { t->SetNotConvertEdit(v); }
  } restore{zn, convert_off};
  // The record as stored now, not as the table's older snapshot has it.
  zn->Touch();
  zn->phItemGet(static_cast<uint32_t>(number_));
  // What the user changed since the record was read; every other field takes the value
  // stored now, so that another station's change to it survives.
  core::Owned<tSimTable> read(new tSimTable(work->CopyIRec()));
  tIARecord* as_read = read->Rec();
  // Without an image of matching length there is no base, and the edited fields are compared with
  // the stored ones alone.
  const bool known = read_.size() == work->RecordLen();
  if (known) as_read->SetToData(read_.data());
  bool changed = false;
  for (int n = 1; n <= work->FieldNum(); ++n) {
    if (known && SameValue(work, as_read, n)) {
      const std::vector<uint8_t> stored = FieldBytes(own, n);
      std::vector<uint8_t> value(stored);
      value.push_back(0);
      work->SetField(n, value.data());
    } else if (!SameValue(work, own, n)) {
      marks[static_cast<size_t>(n)] = 1;
      changed = true;
    }
  }
  // Nothing is written when the edited values already equal the stored ones, and kDcChanged stays
  // clear.
  if (!changed) return;
  // Set after the comparison, because a new change time would otherwise make every save look like
  // a change.
  SetTechFields(0);
  table_->EditSimDomain(work_, number_);
  state_ |= kDcChanged;
  read_ = DataOf(work);
  // marks is indexed by field number from 1; shifted by one, the receivers read field n at marks[n
  // - 1].
  FreshDuplicates(marks.data() + 1);
}

void tData_Changer::Del_Rec() {
  if (number_ <= 0) RaiseBadNumForDel(number_, table_->DataFName());
  auto* select = dynamic_cast<tTabSelect*>(table_);
  if ((state_ & kDcPhysical) && EngineKind() && select != nullptr)
    select->AbsDeleteRec(number_);
  else
    table_->DeleteDomain(number_);
  state_ |= kDcChanged;
  // The record is gone, so the number must not serve another operation.
  number_ = -1;
}

// Tells the other controllers on the same stored record which fields changed, and this controller
// last. Each receives the marks as command 4 and handles them in Synchronize.
void tData_Changer::FreshDuplicates(const uint8_t* marks) {
  const int32_t mine = GetPhNumber();
  const std::string name = table_->DataFName();
  for (tData_Changer* other : std::vector<tData_Changer*>(g_changers))
    if (other != this && other->table_->DataFName() == name && other->GetPhNumber() == mine)
      other->Command(4, const_cast<uint8_t*>(marks));
  Command(4, const_cast<uint8_t*>(marks));
}

void tData_Changer::Synchronize(const uint8_t* marks) {
  if (!(state_ & kDcPhysical) || work_ == nullptr || !EngineKind()) return;
  auto* zn = dynamic_cast<TZnTable*>(table_);
  if (zn == nullptr) return;
  // Inside a transaction the work record is saved before it is overwritten, so that a rollback can
  // bring it back.
  if (IsTransaction() && !StoreData()) return;
  zn->Touch();
  zn->phItemGet(static_cast<uint32_t>(number_));
  tIARecord* work = work_->Rec();
  tIARecord* own = table_->OwnPIRec();
  for (int n = 1; n <= work->FieldNum(); ++n)
    if (marks[n - 1] != 0) {
      std::vector<uint8_t> value = FieldBytes(own, n);
      value.push_back(0);
      work->SetField(n, value.data());
    }
  read_ = DataOf(work);
  // A saved image means a transaction is running; the refresh event is then held back until
  // FinishTransaction commits.
  if (stored_ == nullptr) core::SendEvent(this, kEvDcRefreshed, nullptr);
}

bool tData_Changer::StoreData() {
  // The first image is kept, so a rollback returns to the state before the first refresh of the
  // transaction, not to one in the middle.
  if (stored_ != nullptr) return true;
  if (work_ == nullptr) return false;
  stored_ = std::make_unique<std::vector<uint8_t>>(DataOf(work_->Rec()));
  return true;
}

void tData_Changer::RestoreData() {
  if (stored_ != nullptr && work_ != nullptr) work_->Rec()->SetToData(stored_->data());
  stored_.reset();
}

// Only 1 commits; any other value rolls back. The transaction flags are read and cleared first, so
// they do not carry over into the next transaction.
void tData_Changer::FinishTransaction(uint8_t commit) {
  const bool added = (state_ & kDcAddInTrans) != 0, in_trans = (state_ & kDcFinishInTrans) != 0;
  state_ &= static_cast<uint16_t>(~(kDcAddInTrans | kDcFinishInTrans));
  if (commit == 1) {
    if (stored_ != nullptr) core::SendEvent(this, kEvDcRefreshed, nullptr);
    stored_.reset();
    core::SendEvent(this, kEvDcFinal, nullptr);
    return;
  }
  RestoreData();
  // The table may have read data that the rollback has undone, so it is marked for rereading.
  if (EngineKind())
    if (auto* z = dynamic_cast<TAZnTable*>(table_)) DirtyTouch(z);
  if (in_trans) {
    // The added record no longer exists: the controller forgets its number, and finishing again
    // will add it anew instead of correcting it.
    if (added) {
      position_ = -1;
      number_ = 0;
      state_ &= static_cast<uint16_t>(~(kDcAdded | kDcPhysical));
    }
    state_ &= static_cast<uint16_t>(~kDcChanged);
  }
}

// Goes through Dispatch like any message, so that a derived class can handle a command before
// DefaultHandler does.
void tData_Changer::Command(uint8_t command, void* parameter) {
  core::tMessage m;
  m.MessageId = command;
  m.Addressee = kMsgDataChanger;
  m.Info = this;
  m.Extra = parameter;
  Dispatch(m);
}

// Commands: 1 finishes a correction, 2 loads a record by key, 3 finishes an add, 4 refreshes
// marked fields, 5 ends a transaction. A MessageId set to 0 tells the sender of failure.
void tData_Changer::DefaultHandler(core::tMessage& m) {
  if ((m.Addressee & kMsgDataChanger) == 0 || m.MessageId < 1 || m.MessageId > 5) {
    tSubject::DefaultHandler(m);
    return;
  }
  // Writes the key into the sender's buffer, which must have room for the key field. Without a key
  // field, work record or buffer the command reports failure, although the change itself has been
  // carried out.
  auto put_key = [&] {
    if (key_field_ > 0 && work_ != nullptr && m.Extra != nullptr)
      work_->Rec()->GetField(key_field_, m.Extra);
    else
      m.MessageId = 0;
  };
  const uint16_t command = m.MessageId;
  m.Result = this;
  try {
    switch (command) {
      case 1:
        finish_Change_Rec(2);
        put_key();
        break;
      case 2:
        if (key_field_ > 0) {
          if (work_ != nullptr) {
            FreshTable();
            number_ = table_->GetFromKey(key_field_, m.Extra);
            CopyRecord(table_->OwnPIRec(), work_->Rec());
            read_ = DataOf(work_->Rec());
            state_ |= kDcPhysical;
          } else {
            number_ = -1;
          }
        }
        if (number_ < 1) {
          state_ = 0;
          m.MessageId = 0;
        }
        break;
      case 3:
        state_ |= kDcCommandAdd;
        finish_Change_Rec(1);
        put_key();
        // From now on CovToRealOperation turns a further add into a correction.
        state_ |= kDcAdded;
        state_ &= static_cast<uint16_t>(~kDcCommandAdd);
        break;
      case 4: Synchronize(static_cast<const uint8_t*>(m.Extra)); break;
      case 5: FinishTransaction(m.Extra != nullptr ? *static_cast<uint8_t*>(m.Extra) : 0); break;
    }
  } catch (...) {
    // The failure is recorded in the state and the message before the exception goes on, and the
    // flag of the running add is taken off.
    if (command == 1 || command == 3) {
      state_ |= kDcFailed;
      state_ &= static_cast<uint16_t>(~kDcCommandAdd);
      m.MessageId = 0;
    }
    throw;
  }
}

tData_Changer* CreateData_Ch(tTable* table) {
  return PrepareDataChanger(new tData_Changer(table));
}

tData_Changer* PrepareDataChanger(tData_Changer* changer) {
  if (changer == nullptr) return nullptr;
  // Holds the controller during the event, so it is disposed of when a handler refuses it or
  // raises; the caller gets it only after release.
  core::Owned<tData_Changer> held(changer);
  tEvent_DataChangerCreate data{changer->Table(), changer, 0};
  core::SendEvent(core::GetAppEventList(), kEvDcPrepare, &data);
  if (data.Refused != 0) return nullptr;
  return held.release();
}

DataChangerFactory CreateDataChangerHook = CreateData_Ch;

DataChangerFactory SetCreateDataChangerHook(DataChangerFactory hook) {
  const DataChangerFactory old = CreateDataChangerHook;
  // Null brings back the built-in factory, so the hook is never left empty by this call.
  CreateDataChangerHook = hook != nullptr ? hook : CreateData_Ch;
  return old;
}

const std::vector<tData_Changer*>& DataChangers() {
  return g_changers;
}

void InitDataChanger() {
  const core::tEventHandler handler = core::Proc2EventHandler(&hnd_FinishTransaction);
  core::tEventInfo* info = core::GetEventInfo(core::GetAppEventList(), kEvFinishTransaction);
  // Installed only when not yet present, since a second call would otherwise announce each
  // transaction end twice.
  if (info == nullptr || !info->HasHandler(handler)) core::InstallAppEventHandler(kEvFinishTransaction, handler);
}

}  // namespace dblayer
