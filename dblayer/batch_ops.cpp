// Batch additions and changes through the engine's bulk entries, per-record events and the
// technical-fields handler.
#include "dblayer/batch_ops.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/owned.h"
#include "dblayer/bound_record.h"
#include "dblayer/current_user.h"
#include "dblayer/db_errors.h"
#include "engine/record_load.h"
#include "dblayer/dbms.h"
#include "dblayer/record_checksum.h"
#include "dblayer/table_access.h"

namespace dblayer {

// Runs bulk adds, loads and changes in which the engine calls back for records and RecordCall
// turns the call into an event whose handlers fill the record and choose write, skip or stop.
// CreateBatch makes a batch and lets the database's and then the application's handlers prepare
// it, by default with a technical-fields object that the batch owns. An exception raised in a
// callback is held in the batch and rethrown once the engine has returned. The older calls wrap a
// plain routine as such a handler for one run, and copying a result set is an add whose routine
// reads buffered rows.
VT_DEFINE_CLASS(tBatchOperation, core::tSObject, 0)
VT_DEFINE_CLASS(tBatchAdd, tBatchOperation, 0)
VT_DEFINE_CLASS(tBatchModify, tBatchOperation, 0)
VT_DEFINE_CLASS(thBatch_TechFields, core::tSObject, 0)

namespace {

using core::RaiseLogged;

// A batch broken off by the user ends as the user's break, not as an engine error.
[[noreturn]] void RaiseBatchFailure(int32_t result, const std::string& name) {
  // The result number alone does not tell a user's break; the engine's extended error does, so it
  // is looked at before the number is raised as an error of the table.
  engine::tErrorInfo info;
  engine::znExtError(info);
  if (info.os_code == engine::kOsUserBreak) core::Raise(core::EUserInterrupt());
  RaiseZnResult(result, name);
}

}  // namespace

// --- tBatchOperation --------------------------------------------------------------------------

tBatchOperation::tBatchOperation(tTable* object) : object_(object) {
  if (object == nullptr) RaiseLogged("tBatchOperation.Create: Объект не задан.");
  db_ = GetOwnDataBase(static_cast<core::TObject*>(object));
  if (db_ == nullptr) RaiseLogged("tBatchOperation.Create: Не удалось определить СУБД.");
  tAHandler* handler = object->Handler();
  if (handler == nullptr || handler->Schema() == nullptr)
    RaiseLogged("tBatchOperation.Create: Не удалось получить имя подсхемы.");
  name_ = std::string(handler->Schema()->GetSubSchemaName());
  record_ = CreateRecord(db_, name_);
}

tBatchOperation::~tBatchOperation() {
  // The technical fields go first: their checksum maker was built over record_.
  core::DisposeObject(tech_);
  core::DisposeObject(record_);
}

void tBatchOperation::CheckMayChange() const {
  tAHandler* handler = object_->Handler();
  // The bit of value 2 in the open mode must be set. Without a handler or a schema there is no
  // mode to test and the check passes.
  if (handler != nullptr && handler->Schema() != nullptr && (handler->Schema()->GetModeOpen() & 2) == 0)
    RaiseLogged("Изменение данных запрещено!");
}

void tBatchOperation::RaiseHeld() {
  if (held_ == nullptr) return;
  // Cleared before the rethrow, so that a later run of the same batch does not raise the old
  // exception again.
  std::exception_ptr held = held_;
  held_ = nullptr;
  std::rethrow_exception(held);
}

int16_t tBatchOperation::RecordCall(core::tEventInfo* info, uint8_t* engine_record) {
  uint8_t* own = record_->Data();
  // Points the batch's record into the engine's buffer, past the 3 bytes in front of the data, so
  // that handlers work on it in place. Restore puts the own buffer back on every way out, the
  // raise below included; otherwise record_ would go on pointing into memory of the engine.
  record_->SetData(engine_record + 3);
  struct Restore {
    tIARecord* r;
    uint8_t* own;
    ~Restore() { r->SetData(own); }
  } restore{record_, own};
  tBatchRecordEvent event;
  event.position = static_cast<int32_t>(engine::ReadRecNum(engine_record));
  event.record = record_;
  event.data = data_;
  // With no handler info nothing is sent, and the status the event was created with decides.
  if (info != nullptr) core::SendEventDirectly(info, &event);
  switch (event.status) {
    case kBatchWrite: return 1;
    case kBatchSkip: return 0;
    case kBatchStop: return -1;
    default:
      RaiseLogged(core::Format(object_ != nullptr && dynamic_cast<tBatchAdd*>(this) != nullptr
                                   ? "Пакетное добавление. Недопустимый статус операции - %d"
                                   : "Пакетное редактирование. Недопустимый статус операции - %d",
                               event.status));
  }
}

// --- tBatchAdd --------------------------------------------------------------------------------

// The engine ends an add on 0, so a skipped record is asked again in the same buffer.
int16_t tBatchAdd::AddFunc(void* self, uint8_t* record) {
  auto* batch = static_cast<tBatchAdd*>(self);
  try {
    std::vector<uint8_t> fresh;
    // The count limits the asks, not the records written. With count_ 5 and the second ask
    // skipped, the engine's second call makes asks 2 and 3 and returns the answer of the third, so
    // 4 records are handed over in the end. When the asks are used up, 0 ends the add.
    while (batch->asked_ < batch->count_) {
      if (fresh.empty()) {
        // Copied as the engine gave it, the 3 leading bytes included, before a handler writes to
        // it. A repeated ask starts from this copy, so nothing of a skipped record stays in the
        // next one.
        fresh.assign(record, record + 3 + batch->record_->RecordLen());
      } else {
        std::memcpy(record, fresh.data(), fresh.size());
      }
      ++batch->asked_;
      const int16_t answer = batch->RecordCall(batch->info_, record);
      if (answer != 0) return answer;
    }
    return 0;
  } catch (...) {
    // The exception must not unwind through the engine's frames: it is kept, -1 stops the batch,
    // and TryRun raises it again.
    batch->held_ = std::current_exception();
    return -1;
  }
}

void tBatchAdd::DefaultAppend(core::tEventCall& call) {
  auto* event = static_cast<tBatchAppendEvent*>(call.Data);
  if (event->count <= 0) return;
  engine::tTableHandle handle = nullptr;
  // An engine table lends its own handle; without one the subschema is opened by name, and error 1
  // is raised when that gives none either.
  if (auto* t = dynamic_cast<TAZnTable*>(object_)) handle = t->TableHandle();
  if (handle == nullptr) {
    tAHandler* h = db_->SubSchemaOpen(name_);
    if (h != nullptr) handle = h->GetHandle();
  }
  if (handle == nullptr) core::Raise(EDBException(1, name_));
  data_ = event->data;
  count_ = event->count;
  asked_ = 0;
  // Looked up once per run, so that each record is sent straight to the handlers. AddFunc lets no
  // exception out, so the clearing of data_ and info_ after the engine call is always reached.
  info_ = core::GetEventInfo(this, kEvBatchAddRecord);
  const uint32_t mode = engine::kBatchRejectDuplicates | (reject_copy_ ? uint32_t{engine::kBatchCopyRejects} : 0u);
  const int32_t result = engine::znAddRecords(handle, 0, mode, &tBatchAdd::AddFunc, this);
  data_ = nullptr;
  info_ = nullptr;
  // Negative is an engine error, positive the number of rejected records. It is only passed on
  // here, so that TryRun can raise a held exception first.
  event->rejected = result;
}

void tBatchAdd::DefaultLoad(core::tEventCall& call) {
  auto* event = static_cast<tBatchAppendEvent*>(call.Data);
  if (event->count <= 0) return;
  // Unlike the append, the load takes the handle of the named subschema even when the object is an
  // engine table with a handle of its own.
  tAHandler* h = db_->SubSchemaOpen(name_);
  if (h == nullptr || h->Schema() == nullptr || h->GetHandle() == nullptr)
    RaiseLogged(core::Format("Загрузка записей в постоянную часть. Не удалось найти подсхему \"%s\".",
                             name_.c_str()));
  data_ = event->data;
  count_ = event->count;
  asked_ = 0;
  info_ = core::GetEventInfo(this, kEvBatchAddRecord);
  const uint32_t mode = engine::kBatchRejectDuplicates | (reject_copy_ ? uint32_t{engine::kBatchCopyRejects} : 0u);
  const int32_t result = engine::znLoadRecords(h->GetHandle(), static_cast<uint32_t>(count_), mode,
                                               &tBatchAdd::AddFunc, this);
  data_ = nullptr;
  info_ = nullptr;
  event->rejected = result;
  // The load passes the change log by, so no result sees it as a change: a table showing all
  // records takes them again, any other keeps those of its selection still there.
  if (auto* t = dynamic_cast<TAZnTable*>(object_)) {
    // Also done when a callback's exception is held, because TryRun raises it only after this
    // handler.
    t->AccessClose();
    if (t->ShowsAllRecords())
      t->KeyRecovery();
    else
      DirtyTouch(t);
  }
}

int32_t tBatchAdd::TryRun(const char* id, int32_t count, void* data) {
  CheckMayChange();
  tBatchAppendEvent event;
  event.count = count;
  event.data = data;
  // The id is compared as a pointer, so a caller must pass the constant kEvBatchLoad itself, not
  // an equal string.
  core::SendEventEx(this, id, &event,
                    id == kEvBatchLoad ? core::tEventHandler::Of<&tBatchAdd::DefaultLoad>(this)
                                       : core::tEventHandler::Of<&tBatchAdd::DefaultAppend>(this));
  RaiseHeld();
  return event.rejected;
}

void tBatchAdd::RaiseResult(int32_t result, const char* process) {
  // The Try forms return this number quietly; here 0 passes, 3 raises the message with 3 in it,
  // and a negative one becomes the engine's error or the user's break.
  if (result < 0) RaiseBatchFailure(result, name_);
  if (result > 0)
    RaiseLogged(core::Format("Таблица %s. В процессе %s %d записей было отвергнуто.", name_.c_str(),
                             process, result));
}

int32_t tBatchAdd::TryAppendRecords(int32_t count, void* data) {
  return TryRun(kEvBatchAppend, count, data);
}

void tBatchAdd::AppendRecords(int32_t count, void* data) {
  RaiseResult(TryAppendRecords(count, data), "добавления");
}

int32_t tBatchAdd::TryLoadRecords(int32_t count, void* data) {
  return TryRun(kEvBatchLoad, count, data);
}

void tBatchAdd::LoadRecords(int32_t count, void* data) {
  RaiseResult(TryLoadRecords(count, data), "загрузки данных");
}

// --- tBatchModify -----------------------------------------------------------------------------

int16_t tBatchModify::ModifyFunc(void* self, uint8_t* record) {
  auto* batch = static_cast<tBatchModify*>(self);
  try {
    // A skip goes straight back to the engine; the repeated asking of AddFunc is needed only for
    // adds, where 0 ends the run.
    return batch->RecordCall(batch->info_, record);
  } catch (...) {
    batch->held_ = std::current_exception();
    return -1;
  }
}

void tBatchModify::DefaultModify(core::tEventCall& call) {
  auto* table = dynamic_cast<TAZnTable*>(object_);
  if (table == nullptr) core::Raise(EDBException(1));
  table->AccessClose();
  data_ = static_cast<tBatchModifyEvent*>(call.Data)->data;
  info_ = core::GetEventInfo(this, kEvBatchModifyRecord);
  const int32_t result = engine::znModifyRecords(table->GetPBCB(), 1, &tBatchModify::ModifyFunc, this);
  data_ = nullptr;
  info_ = nullptr;
  // The held exception comes first: the callback answered -1 because of it, so an error made from
  // the engine's result would hide the real cause.
  RaiseHeld();
  if (result < 0) RaiseBatchFailure(result, name_);
  // A positive result is no success here: it is raised as code -25.
  if (result > 0) RaiseZnResult(-25, name_);
}

void tBatchModify::ModifyRecords(void* data) {
  CheckMayChange();
  tBatchModifyEvent event{data};
  core::SendEventEx(this, kEvBatchModify, &event,
                    core::tEventHandler::Of<&tBatchModify::DefaultModify>(this));
  if (auto* t = dynamic_cast<TAZnTable*>(object_)) {
    t->SendUpdateSignal();
    t->Touch();
  }
}

// --- thBatch_TechFields -----------------------------------------------------------------------

thBatch_TechFields::thBatch_TechFields(tBatchOperation* batch) {
  adding_ = dynamic_cast<tBatchAdd*>(batch) != nullptr;
  // A null batch fails both casts and is refused here, before Rec() is called on it.
  if (!adding_ && dynamic_cast<tBatchModify*>(batch) == nullptr)
    RaiseLogged(core::Format("thBatch_TechFields.Create: Неверный тип объекта - \"%s\".",
                             batch != nullptr ? batch->ClassName() : ""));
  // 39 is 35 with the bit of value 4 added, so an add starts with one flag more than a change.
  flags_ = adding_ ? 39 : 35;
  tIARecord* r = batch->Rec();
  entry_date_ = r->FieldFromName("ДатаПост.");
  entry_time_ = r->FieldFromName("ВремяПост.");
  change_date_ = r->FieldFromName("ДатаИзмен.");
  change_time_ = r->FieldFromName("ВремяИзмен");
  reception_date_ = r->FieldFromName("ДатаПриема");
  reception_time_ = r->FieldFromName("ВремяПрием");
  who_ = r->FieldFromName("КтоВвел");
  // Fields count from 1. Only a field without an alias matches, and of several the last one wins.
  for (int n = 1; n <= r->FieldNum(); ++n)
    if (r->FieldAliasName(n).empty() && r->FieldSelfName(n) == "Ответств.") responsible_ = n;
  checksum_ = r->FieldFromName(kControlSumField);
  if (checksum_ > 0 && IsRCVSupport(r)) maker_ = new tRCVMaker(*r);
  core::InstallEventHandler(batch, adding_ ? kEvBatchAppend : kEvBatchModify,
                            core::tEventHandler::Of<&thBatch_TechFields::TakeStamp>(this));
  if (adding_)
    core::InstallEventHandler(batch, kEvBatchLoad,
                              core::tEventHandler::Of<&thBatch_TechFields::TakeStamp>(this));
  core::InstallEventHandler(batch, adding_ ? kEvBatchAddRecord : kEvBatchModifyRecord,
                            core::tEventHandler::Of<&thBatch_TechFields::SetFields>(this));
  // From here the batch owns this object and disposes of it in its destructor.
  batch->SetTechFields(this);
}

thBatch_TechFields::~thBatch_TechFields() {
  delete maker_;
}

void thBatch_TechFields::SetFieldsToSet(uint16_t flags) {
  // An add that asks for kTechEntryOld gets kTechEntry as well; a change keeps the flags as given.
  if (adding_ && (flags & kTechEntryOld) != 0) flags |= kTechEntry;
  flags_ = flags;
}

void thBatch_TechFields::TakeStamp(core::tEventCall& call) {
  // Taken before the event goes on to the run itself, so the records of one batch carry the same
  // date and time however long it lasts.
  core::CurrentDateTime(stamp_);
  core::PassEvent(call);
}

void thBatch_TechFields::SetFields(core::tEventCall& call) {
  // The handlers further along go first: they may fill the record and settle its status, and a
  // record that is not to be written is left unstamped.
  core::PassEvent(call);
  auto* event = static_cast<tBatchRecordEvent*>(call.Data);
  if (event->status != kBatchWrite) return;
  tIARecord* r = event->record;
  auto stamp = [&](int date, int time) {
    if (date > 0) r->SetField(date, &stamp_.date);
    if (time > 0) r->SetField(time, &stamp_.time);
  };
  const int32_t user = (flags_ & (kTechResponsible | kTechWhoEntered)) != 0 ? CurrentUserCode() : 0;
  if (flags_ & kTechEntry) stamp(entry_date_, entry_time_);
  if (flags_ & kTechChange) stamp(change_date_, change_time_);
  if (flags_ & kTechReception) stamp(reception_date_, reception_time_);
  if ((flags_ & kTechResponsible) && responsible_ > 0) r->SetAsIntegerByNumber(responsible_, user);
  if ((flags_ & kTechWhoEntered) && who_ > 0) r->SetAsIntegerByNumber(who_, user);
  // The sum comes last, so that it is taken after the fields above have their values. Evaluate is
  // given no record: it works over the one the maker was built with, which RecordCall has pointed
  // at the engine's buffer.
  if ((flags_ & kTechChecksum) && maker_ != nullptr) {
    const uint8_t sum = maker_->Evaluate();
    if (r->FieldLen(checksum_) == 1)
      r->SetField(checksum_, &sum);
    else
      r->SetAsIntegerByNumber(checksum_, sum);
  }
}

// --- Making batches ---------------------------------------------------------------------------

namespace {

void AttachTechFields(core::tEventCall& call) {
  auto* batch = static_cast<tBatchOperation*>(call.Data);
  // Technical fields attached by an earlier handler stay. The new object is not kept here, because
  // its constructor hands it to the batch.
  if (batch->TechFields() == nullptr) new thBatch_TechFields(batch);
}

// The second stage of preparation: the default of the database's event comes here and asks the
// application's handlers, with AttachTechFields as the default in turn.
void SendAppPrepare(core::tEventCall& call, const char* id) {
  core::SendEventEx(core::GetAppEventList(), id, call.Data,
                    core::Proc2EventHandler(&AttachTechFields));
}
void AppPrepareAdd(core::tEventCall& call) {
  SendAppPrepare(call, kEvAppBatchAdd);
}
void AppPrepareModify(core::tEventCall& call) {
  SendAppPrepare(call, kEvAppBatchModify);
}

template <class Batch, class Object>
Batch* CreateBatch(Object* object, const char* db_event, void (*prepare)(core::tEventCall&),
                   const char* no_db) {
  // A null object is refused not here but by the batch's constructor, so db is never null when the
  // event is sent.
  tASubd* db = object != nullptr ? GetOwnDataBase(static_cast<core::TObject*>(object)) : nullptr;
  if (object != nullptr && db == nullptr) RaiseLogged(no_db);
  // Owned frees the batch if a preparing handler throws; release passes it to the caller.
  core::Owned<Batch> batch(new Batch(object));
  core::SendEventEx(db, db_event, batch.get(), core::Proc2EventHandler(prepare));
  return batch.release();
}

}  // namespace

tBatchAdd* CreateBatchAdd(tTable* object) {
  return CreateBatch<tBatchAdd>(object, kEvDbBatchAdd, &AppPrepareAdd,
                                "Построение объекта пакетного добавления. Не удалось получить СУБД.");
}

tBatchModify* CreateBatchModify(TAZnTable* object) {
  return CreateBatch<tBatchModify>(
      object, kEvDbBatchModify, &AppPrepareModify,
      "Построение объекта пакетного редактирования. Не удалось получить СУБД.");
}

// --- The older forms --------------------------------------------------------------------------

namespace {

// A plain routine behind the per-record event.
class tOldFuncAdapter : public core::tSObject {
 public:
  // The mode tells Call which signature routine_ really has, so mode, event id and routine must
  // match: 0 for an add, 1 and 2 for the two update forms.
  tOldFuncAdapter(tBatchOperation* batch, const char* id, int mode, void* routine)
      : mode_(mode), routine_(routine) {
    core::InstallEventHandler(batch, id, core::tEventHandler::Of<&tOldFuncAdapter::Call>(this));
  }
  void Call(core::tEventCall& call) {
    auto* event = static_cast<tBatchRecordEvent*>(call.Data);
    uint8_t* record = event->record->Data();
    if (mode_ == 0) {
      // False skips, it does not stop: AddFunc asks again until the count is used up. With a count
      // of 100 and false from the 41st ask on, 40 records are handed over and the routine is still
      // called 100 times.
      if (!reinterpret_cast<tAddRecordFunc>(routine_)(record, event->record->RecordLen(), event->data))
        event->status = kBatchSkip;
    } else if (mode_ == 1) {
      // Here false breaks off the whole batch; only the mode 2 routine can skip a single record,
      // by answering 0.
      if (!reinterpret_cast<tUpdateRecordFunc>(routine_)(event->position, record, event->data))
        event->status = kBatchStop;
    } else if (mode_ == 2) {
      const int answer =
          reinterpret_cast<tUpdateRecordFunc1>(routine_)(event->position, record, event->data);
      event->status = answer > 0 ? kBatchWrite : answer == 0 ? kBatchSkip : kBatchStop;
    }
  }

 private:
  int mode_;
  void* routine_;
};

struct tBatchFree {
  core::TObject* batch;
  core::TObject* adapter;
  // Runs when the batch throws too. The adapter goes first, then the batch with its technical
  // fields and its record.
  ~tBatchFree() {
    core::DisposeObject(adapter);
    core::DisposeObject(batch);
  }
};

template <class Batch, class Object, class Run>
void RunOld(Object* object, const char* id, int mode, void* routine, uint16_t tech_flags, Run run) {
  Batch* batch = nullptr;
  if constexpr (std::is_same_v<Batch, tBatchAdd>)
    batch = CreateBatchAdd(object);
  else
    batch = CreateBatchModify(object);
  auto* adapter = new tOldFuncAdapter(batch, id, mode, routine);
  tBatchFree free{batch, adapter};
  thBatch_TechFields* tech = batch->TechFields();
  // Needed when preparation attached no technical fields. Either way the caller's flags then
  // replace the defaults.
  if (tech == nullptr) tech = new thBatch_TechFields(batch);
  tech->SetFieldsToSet(tech_flags);
  run(*batch);
}

}  // namespace

int32_t AppendRecordsPrimEx(tTable* object, int32_t count, tAddRecordFunc routine,
                            uint16_t tech_flags, bool reject_copy, void* data) {
  int32_t result = 0;
  RunOld<tBatchAdd>(object, kEvBatchAddRecord, 0, reinterpret_cast<void*>(routine), tech_flags,
                    [&](tBatchAdd& b) {
                      b.SetRejectCopy(reject_copy);
                      // Rejected records come back as a number, but a forbidden change or an
                      // exception from the routine is still raised.
                      result = b.TryAppendRecords(count, data);
                    });
  return result;
}

void AppendRecordsEx(tTable* object, int32_t count, tAddRecordFunc routine, uint16_t tech_flags,
                     bool reject_copy, void* data) {
  RunOld<tBatchAdd>(object, kEvBatchAddRecord, 0, reinterpret_cast<void*>(routine), tech_flags,
                    [&](tBatchAdd& b) {
                      b.SetRejectCopy(reject_copy);
                      b.AppendRecords(count, data);
                    });
}

void AppendRecords(tTable* object, int32_t count, tAddRecordFunc routine, bool reject_copy,
                   void* data) {
  // Only the checksum is kept up: dates, times and user codes stay as the routine leaves them.
  AppendRecordsEx(object, count, routine, kTechChecksum, reject_copy, data);
}

int32_t LoadRecordsPrimEx(tTable* object, int32_t count, tAddRecordFunc routine,
                          uint16_t tech_flags, bool reject_copy, void* data) {
  int32_t result = 0;
  // The per-record event is the same as for an append, since both runs go through AddFunc; only
  // the start event and the engine entry differ.
  RunOld<tBatchAdd>(object, kEvBatchAddRecord, 0, reinterpret_cast<void*>(routine), tech_flags,
                    [&](tBatchAdd& b) {
                      b.SetRejectCopy(reject_copy);
                      result = b.TryLoadRecords(count, data);
                    });
  return result;
}

void LoadRecordsEx(tTable* object, int32_t count, tAddRecordFunc routine, uint16_t tech_flags,
                   bool reject_copy, void* data) {
  RunOld<tBatchAdd>(object, kEvBatchAddRecord, 0, reinterpret_cast<void*>(routine), tech_flags,
                    [&](tBatchAdd& b) {
                      b.SetRejectCopy(reject_copy);
                      b.LoadRecords(count, data);
                    });
}

void LoadRecords(tTable* object, int32_t count, tAddRecordFunc routine, bool reject_copy,
                 void* data) {
  LoadRecordsEx(object, count, routine, kTechChecksum, reject_copy, data);
}

void UpdateRecordsEx(TAZnTable* table, tUpdateRecordFunc routine, void* data, uint16_t tech_flags) {
  RunOld<tBatchModify>(table, kEvBatchModifyRecord, 1, reinterpret_cast<void*>(routine), tech_flags,
                       [&](tBatchModify& b) { b.ModifyRecords(data); });
}

void UpdateRecords(TAZnTable* table, tUpdateRecordFunc routine, void* data) {
  UpdateRecordsEx(table, routine, data, kTechChecksum);
}

void UpdateRecords1(TAZnTable* table, tUpdateRecordFunc1 routine, void* data, uint16_t tech_flags) {
  RunOld<tBatchModify>(table, kEvBatchModifyRecord, 2, reinterpret_cast<void*>(routine), tech_flags,
                       [&](tBatchModify& b) { b.ModifyRecords(data); });
}

// --- Result sets into tables -----------------------------------------------------------------

int32_t ResultsBufferRows(uint32_t row_length, int32_t rows) {
  if (row_length == 0) return 0;
  // The buffer holds at most 1048576 bytes: rows of 200 bytes give 5242, cut to 1000 when the
  // result has only 1000.
  return std::min<int32_t>(static_cast<int32_t>(1048576 / row_length), rows);
}

namespace {

struct tResultsCopy {
  engine::tReqResult* result = nullptr;
  tResultRowFunc routine = nullptr;
  void* data = nullptr;
  uint32_t row_length = 0;
  std::vector<uint8_t> buffer;
  // Rows from at up to filled are still unread. Both start at 0, so the first NextRow reads a
  // buffer-full.
  int32_t filled = 0, at = 0;
  tResultsReadState state;
};

// Advances to the next row, reading the next buffer-full when this one is used up.
const uint8_t* NextRow(tResultsCopy& c) {
  if (c.at == c.filled) {
    const int32_t capacity = static_cast<int32_t>(c.buffer.size() / c.row_length);
    c.filled = capacity > 0 ? engine::znReadResults(c.result, c.buffer.data(), capacity) : 0;
    // This is raised inside the engine's callback, so AddFunc holds it and TryRun raises it after
    // the engine has returned.
    if (c.filled < 0) RaiseZnResult(c.filled, "");
    c.at = 0;
    if (c.filled == 0) return nullptr;
  }
  // The pointer leads into the buffer and is good only until the next refill overwrites it.
  return &c.buffer[static_cast<size_t>(c.at++) * c.row_length];
}

bool CopyRow(uint8_t* record, uint32_t length, void* data) {
  auto& c = *static_cast<tResultsCopy*>(data);
  for (;;) {
    const uint8_t* row = NextRow(c);
    if (row == nullptr) return false;
    ++c.state.counter;
    if (c.routine == nullptr) {
      // The shorter length wins: an 80-byte row leaves the last 40 bytes of a 120-byte record as
      // the engine gave them, and a longer row is cut.
      std::memcpy(record, row, std::min(length, c.row_length));
      return true;
    }
    c.state.row = row;
    c.state.record = record;
    const int answer = c.routine(c.state, c.data);
    // A negative answer drops the row and takes the next within the same ask, while 0 ends the ask
    // as a skip and costs one of the count. As there are as many asks as rows, they suffice either
    // way.
    if (answer >= 0) return answer > 0;
  }
}

}  // namespace

int32_t ResultsToTablePrimEx(engine::tReqResult* result, tTable* table, tResultRowFunc routine,
                             uint16_t tech_flags, bool reject_copy, const uint32_t* columns,
                             int column_count, void* data) {
  if (table == nullptr) return -5;
  // A count of -1 chooses the old opening, which takes no column list; otherwise the engine is
  // given the count less one, so 3 columns pass 2.
  int code = column_count == -1 ? engine::znOldOpenResults(result)
                                : engine::znOpenResults(result, columns, column_count - 1);
  if (code < 0) return code;
  // Declared only after a successful opening, so every return and exception below closes the
  // results and a failed opening closes nothing.
  struct Close {
    engine::tReqResult* r;
    ~Close() { engine::znCloseResults(r); }
  } close{result};
  const int32_t rows = engine::znResultsRecCount(result);
  if (rows < 0) return rows;
  tResultsCopy copy;
  copy.result = result;
  copy.routine = routine;
  copy.data = data;
  copy.row_length = static_cast<uint32_t>(engine::znResultsItemLen(result));
  if (copy.row_length == 0) return 0;
  copy.buffer.resize(static_cast<size_t>(ResultsBufferRows(copy.row_length, rows)) * copy.row_length);
  // The copy state travels as the event's data to CopyRow. It can live on the stack because the
  // batch is finished when this call returns.
  return AppendRecordsPrimEx(table, rows, CopyRow, tech_flags, reject_copy, &copy);
}

int32_t ResultsToTablePrim(engine::tReqResult* result, tTable* table, tResultRowFunc routine,
                           bool reject_copy, const uint32_t* columns, int column_count, void* data) {
  return ResultsToTablePrimEx(result, table, routine, kTechChecksum, reject_copy, columns,
                              column_count, data);
}

void SabToTableEx(engine::tReqResult* result, tTable* table, tResultRowFunc routine,
                  uint16_t tech_flags, bool reject_copy, const uint32_t* columns, int column_count,
                  void* data) {
  const int32_t answer = ResultsToTablePrimEx(result, table, routine, tech_flags, reject_copy,
                                              columns, column_count, data);
  // Only returned numbers are judged here; an exception raised during the copying passes both
  // tests by.
  if (answer < 0) RaiseSabError(answer, result);
  if (answer > 0)
    RaiseLogged(core::Format("Таблица %s. В процессе %s %d записей было отвергнуто.",
                             table->DataFName().c_str(), "вывода записей в таблицу", answer));
}

}  // namespace dblayer
