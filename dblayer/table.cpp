// Table objects: cursor, logical merge, change tables and their transactions, the page cache
// of stream tables, and the stored form.
#include "dblayer/table.h"

#include <algorithm>
#include <cstring>

#include "core/format.h"
#include "core/owned.h"
#include "core/soundex.h"
#include "core/stream_cache.h"
#include "dblayer/bound_record.h"
#include "dblayer/compound_record.h"
#include "dblayer/db_errors.h"
#include "dblayer/dbms.h"
#include "dblayer/field_types.h"
#include "dblayer/osk.h"
#include "dblayer/trans_man.h"

namespace dblayer {

// Gives a table one byte buffer its record points into, so moving the cursor replaces the values
// seen through that record. ItemScan moves on and then VetlanSub looks up the matching record in
// each merged table, which is how a logical join stays in step. AddTable builds the joined record,
// and Store and Load take that join apart and rebuild it by field names. Changes go through a
// separate one-record table whose bytes are copied back inside a transaction for engine and
// codifier tables. Stream tables add a page cache sized from record length and count.
VT_DEFINE_CLASS(tSimTable, core::tMaster, 0)
VT_DEFINE_CLASS(tTable, core::tMaster, 0)
VT_DEFINE_CLASS(tStrSubdTable, tTable, 0)

namespace {

using core::RaiseLogged;

// Bytes the record's area must hold: a record with fields that are not stored reaches past
// its record length.
size_t AreaSize(tIARecord* record) {
  if (auto* r = dynamic_cast<tRecord*>(record)) return std::max<size_t>(r->AreaLen(), r->RecordLen());
  return record->RecordLen();
}

// The value of a field in a zeroed area of at least `width` bytes.
std::vector<uint8_t> FieldValue(tIARecord& record, int field, size_t width) {
  // The buffer has at least one byte, and bytes the field does not fill stay zero, so a comparison
  // over `width` bytes is defined even for a shorter field.
  std::vector<uint8_t> value(std::max<size_t>({width, record.FieldLen(field), 1}), 0);
  record.GetField(field, value.data());
  return value;
}

// The table's database description, when its record is bound to one.
TSubSchema* TableSchema(tIARecord* record) {
  // Null covers both a record of another class and a bound record with no description; callers
  // treat the two alike.
  auto* bound = dynamic_cast<tSRecord*>(record);
  return bound != nullptr ? bound->Table() : nullptr;
}

constexpr uint16_t kTransTimeOut = 30;

}  // namespace

// --- tSimTable --------------------------------------------------------------------------------

tSimTable::tSimTable(tIARecord* record) : tMaster(kKindSimTable), rec_(record) {
  if (record == nullptr)
    RaiseLogged("Ошибка инициализации \"простой\" таблицы: некорректная инт. запись");
  Insert(record);
  Allocate();
}

void tSimTable::Allocate() {
  // The record keeps a raw pointer into buffer_, and assign may move the storage, so SetData has
  // to follow every resize.
  buffer_.assign(AreaSize(rec_), 0);
  rec_->SetData(buffer_.data());
}

void tSimTable::Done() {
  // The record is detached first, so it never points into a buffer that has been emptied. A table
  // loaded without a record has nothing to detach.
  if (rec_ != nullptr) rec_->SetData(nullptr);
  rec_ = nullptr;
  buffer_.clear();
  tMaster::Done();
}

// The record is one of the table's own subjects: its reference counts among them (a peer
// reference would look among the table's neighbours and lose it).
void tSimTable::Store(core::tStream& stream) {
  tMaster::Store(stream);
  // Written one-based, so the first subject is 1 and 0 is left to mean no record; Load subtracts
  // the one again.
  stream.WriteU16(rec_ != nullptr ? static_cast<uint16_t>(Subjects().IndexOf(rec_) + 1) : 0);
}

void tSimTable::Load(core::tStream& stream) {
  tMaster::Load(stream);
  const uint16_t position = stream.ReadU16();
  // A position of 0, one past the last subject, or a subject that is not a record all leave the
  // table without a record instead of failing.
  rec_ = position > 0 && position <= Count() ? dynamic_cast<tIARecord*>(At(position - 1)) : nullptr;
}

void tSimTable::Awaken() {
  tMaster::Awaken();
  // Load restores only the pointer; the buffer is made here, once the objects are read. An
  // existing buffer is kept, since allocating again would zero the record's values.
  if (rec_ != nullptr && buffer_.empty()) Allocate();
}

// --- tTable -----------------------------------------------------------------------------------

tTable::tTable(tIARecord* record) : tMaster(kKindTable) {
  if (record == nullptr) RaiseLogged("Ошибка инициализации таблицы: некорректная инт. запись");
  SetRecord(record);
}

void tTable::SetRecord(tIARecord* record) {
  // Until the first merge both pointers name the same record. Afterwards own_rec_ stays the
  // table's plain record while rec_ becomes the joined one.
  rec_ = own_rec_ = record;
  buffer_.assign(AreaSize(record), 0);
  record->SetData(buffer_.data());
  // A record that already has a master stays with it; inserting it here too would give it two
  // owners.
  if (record->Master() == nullptr) Insert(record);
}

void tTable::FreeMerged() {
  // The loop ends only because disposing a merged table brings it to its own FreeMerged, which
  // erases it from this list through owner_table_.
  while (!merged_.empty()) {
    tTable* t = merged_.back();
    core::DisposeObject(t);  // leaves the list itself
  }
  // Clearing owner_table_ makes a second call harmless, which matters because both Done and the
  // destructor come here.
  if (owner_table_ != nullptr) {
    std::erase(owner_table_->merged_, this);
    // The record now belongs to the owner's compound record.
    if (own_rec_ != nullptr && own_rec_->Master() == this) Delete(own_rec_);
    own_rec_ = rec_ = nullptr;
    owner_table_ = nullptr;
    owner_field_ = link_field_ = 0;
  }
}

void tTable::Done() {
  // Merged tables go first, while this table's list and records are still whole; the record
  // pointers are cleared only after the base has finished with the subjects.
  FreeMerged();
  buffer_.clear();
  tMaster::Done();
  rec_ = own_rec_ = nullptr;
}

tTable::~tTable() {
  // An exception leaving a destructor would end the program, so it is swallowed. After Done there
  // is nothing left to free here.
  try {
    FreeMerged();
  } catch (...) {
  }
}

void tTable::Abstract(const char* operation) const {
  RaiseLogged(core::Format("Абстрактная операция %s таблицы класса %s", operation, ClassName()));
}

std::string tTable::DataFName() const {
  return own_rec_ != nullptr ? own_rec_->DataFName() : std::string();
}

tAHandler* tTable::Handler() const {
  return dynamic_cast<tAHandler*>(GetMaskOwner(64));
}

void tTable::DispatchById(core::tMessage& message) {
  // The table's own signal does not mark it changed, but it is still passed on like any other
  // message.
  if (message.MessageId == kMsgRecordsChanged && message.Info != this) UpdateChange();
  tMaster::DefaultHandler(message);
}

void tTable::ItemScan() {
  // A descendant must have filled the buffer before calling this, because VetlanSub takes the join
  // values from the current record.
  ++cur_pos_;
  VetlanSub();
}

int32_t tTable::tItemNum() {
  Abstract("tItemNum");
}

// Answers the cursor after the read, not the record's number: with the base cursor, ItemGet(5)
// reads record 5 and returns 6.
int32_t tTable::ItemGet(int32_t position) {
  tGotoNum(position);
  ItemScan();
  return tGetPos();
}

// A linear scan from the top that compares raw bytes, so `key` must supply the field's full width,
// padding included. On a match the record stays in the buffer and the cursor stands after it.
int32_t tTable::GetFromKey(int field, const void* key) {
  const size_t length = rec_->FieldLen(field);
  tGoTop();
  const int32_t count = tItemNum();
  for (int32_t i = 1; i <= count; ++i) {
    ItemScan();
    const std::vector<uint8_t> value = FieldValue(*rec_, field, length);
    if (std::memcmp(value.data(), key, length) == 0) return i;
  }
  // With no match the buffer is zeroed, so the joined fields read as empty and not as the last
  // record scanned.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  return -1;
}

void tTable::VetlanSub() {
  // A relation is skipped because the engine has already joined its rows.
  if (merged_.empty() || is_relation_) return;
  for (tTable* t : merged_) {
    // The owner's value padded to the link field's width, so that the lookup never reads
    // past it; on the stack when it fits, as each line of a merged table's browser comes here.
    const size_t width = t->rec_->FieldLen(t->link_field_);
    // With an owner field of 10 bytes and a link field of 40, 40 zeroed bytes are prepared:
    // GetField fills the first 10 and GetFromKey compares all 40. The larger width also keeps
    // GetField inside the buffer when the owner field is the wider one.
    const size_t size = std::max<size_t>({width, rec_->FieldLen(t->owner_field_), 1});
    uint8_t small[256];
    std::vector<uint8_t> large;
    uint8_t* value = small;
    if (size > sizeof small) {
      large.assign(size, 0);
      value = large.data();
    } else {
      std::memset(small, 0, size);
    }
    rec_->GetField(t->owner_field_, value);
    t->GetFromKey(t->link_field_, value);
  }
}

void tTable::AddTable(int owner_field, int link_field, tTable* table) {
  if (table == nullptr || table->own_rec_ == nullptr)
    RaiseLogged("Слияние допустимо только для корректной таблицы");
  tIARecord& link_rec = *table->own_rec_;
  // GetFromKey stops at the first match, so a repeated key would hide the other records. Relations
  // are exempt because they do not use that lookup.
  if (!is_relation_ && (link_rec.FieldSpecific(link_field) & kSpecUniqueKey) == 0)
    RaiseLogged(core::Format(
        "Логическое слияние таблиц по неуникальному ключу (поле \"%s\" таблицы \"%s\") "
        "запрещено, попытка слияния к таблице \"%s\" по полю \"%s\".",
        link_rec.FieldSelfName(link_field).c_str(), table->DataFName().c_str(),
        DataFName().c_str(), rec_->FieldSelfName(owner_field).c_str()));
  // The lookup compares stored bytes, which means something only when both fields have the same
  // type.
  if (rec_->FieldType(owner_field) != link_rec.FieldType(link_field))
    core::Raise(EDBException(18, DataFName() + ", поле: " + rec_->FieldName(owner_field) + "; " +
                                     table->DataFName() + ", поле: " +
                                     link_rec.FieldName(link_field)));
  rec_->SetSpecific(owner_field, rec_->FieldSpecific(owner_field) | kSpecMergeLink);
  link_rec.SetSpecific(link_field,
                       (link_rec.FieldSpecific(link_field) | kSpecMergeLink) & ~uint32_t{0x0C});
  // From the second merge on, the joined record already exists and just gains a part.
  if (auto* compound = dynamic_cast<tGRecord*>(rec_); compound != nullptr) {
    compound->AddData(&link_rec);
  } else {
    auto* compound_rec = new tGRecord(rec_->FieldNum() + link_rec.FieldNum());
    // The record leaves this table's subjects before the compound record takes it, so it has one
    // owner at a time. It is added first because owner_field is a number in the old record and
    // VetlanSub later uses it on the joined one.
    Delete(rec_);
    compound_rec->AddData(rec_);
    compound_rec->AddData(&link_rec);
    rec_ = compound_rec;
    Insert(compound_rec);
  }
  // The tables are linked only after the checks above, so a table refused by them has no owner and
  // the caller can dispose of it without touching this list. Reorganize comes last and sees the
  // finished join.
  merged_.push_back(table);
  table->owner_field_ = static_cast<uint16_t>(owner_field);
  table->link_field_ = static_cast<uint16_t>(link_field);
  table->owner_table_ = this;
  Reorganize();
}

int32_t tTable::AddDomain() {
  Abstract("AddDomain");
}

void tTable::EditDomain(int32_t) {
  Abstract("EditDomain");
}

void tTable::DeleteDomain(int32_t) {
  Abstract("DeleteDomain");
}

uint8_t tTable::WhatData() {
  Abstract("WhatData");
}

bool tTable::IsUpdate() {
  // Reading clears the mark: after one notification the first call answers true and the next
  // false, until another change arrives.
  const bool changed = changed_ != 0;
  changed_ = 0;
  return changed;
}

void tTable::ClearDomain() {
  if (own_rec_ != nullptr)
    std::fill(buffer_.begin(), buffer_.begin() + std::min<size_t>(buffer_.size(), own_rec_->RecordLen()), 0);
  // The key is set after the clearing, which would otherwise wipe it.
  if (auto_key_) SetAutomaticKey();
}

void tTable::SendUpdateSignal() {
  core::SendMess(Master(), this, 8, 0, kMsgRecordsChanged);
}

tSimTable* tTable::CreateChangeTab(int32_t position) {
  tIARecord* copy = own_rec_->CopyIRec();
  // Held by Owned until the end, so the change table is freed if reading the requested record
  // raises.
  core::Owned<tSimTable> change(new tSimTable(copy));
  if (position > 0)
    ItemGet(position);
  else if (position == 0)
    ClearDomain();
  // The bytes are taken after the positioning above, since own_rec_ shows whatever the buffer
  // holds at that moment. A negative position leaves the buffer alone and copies it as it stands.
  std::vector<uint8_t> data(own_rec_->RecordLen());
  own_rec_->GetData(data.data());
  copy->SetToData(data.data());
  Insert(change.get());
  return change.release();
}

int tTable::RepAddSim(std::exception_ptr, tSimTable*, int) {
  return 0;
}

bool tTable::BeginSimChange(tSimTable* change, int16_t& level, uint8_t& no_signal) {
  if (change == nullptr || change->Rec() == nullptr) core::Raise(EDBException(1));
  // The engine's read-only open stays the barrier; this only says so in the system's words.
  if (TSubSchema* s = TableSchema(own_rec_); s != nullptr && (s->GetModeOpen() & 2) == 0)
    RaiseLogged("Изменение данных запрещено!");
  const uint8_t what = WhatData();
  // Other kinds, such as stream tables, run without a transaction; `level` and `no_signal` then
  // keep the caller's values and EndSimChange does nothing.
  const bool transaction = what == 0 || what == 4;
  if (transaction) {
    ClearTrans();
    AddTransTab(this);
    SetTransTimeOut(kTransTimeOut);
    StartTransaction(level);
    // The flag is saved and raised only once the transaction has started, so a failed start leaves
    // it as it was. EndSimChange puts the saved value back.
    no_signal = no_signal_;
    no_signal_ = 1;
  }
  return transaction;
}

void tTable::EndSimChange(bool started, int16_t level, uint8_t no_signal, bool success) {
  if (!started) return;
  // Restored before the commit because Commit is told whether to signal from this flag: a saved 0
  // passes true.
  no_signal_ = no_signal;
  const uint8_t mode = update_mode_;
  // Mode 2 holds only during the commit or rollback; the former mode returns on both the normal
  // and the raising path.
  update_mode_ = 2;
  try {
    if (success)
      Commit(level, no_signal_ == 0);
    else
      RollBack();
  } catch (...) {
    update_mode_ = mode;
    throw;
  }
  update_mode_ = mode;
}

// Copies the change table's record into this table's own record.
static void TakeChange(tIARecord* own, tSimTable* change) {
  // The change record's length decides how much is copied, so its layout must match the own
  // record's, as it does for a table made by CreateChangeTab.
  std::vector<uint8_t> data(change->Rec()->RecordLen());
  change->Rec()->GetData(data.data());
  own->SetToData(data.data());
}

int32_t tTable::AddSimDomain(tSimTable* change) {
  int16_t level = 0;
  uint8_t no_signal = 0;
  const bool started = BeginSimChange(change, level, no_signal);
  // Only a positive answer from AddDomain commits. Zero or a negative one rolls back without an
  // exception and is returned to the caller.
  int32_t result = -1;
  bool repeated = false;
  std::exception_ptr failure;
  try {
    TakeChange(own_rec_, change);
    for (;;) {
      try {
        result = AddDomain();
        break;
      } catch (...) {
        repeated = true;
        if (RepAddSim(std::current_exception(), change, 1) == 0) throw;
        // The own record is filled again before each retry, so the new attempt starts from the
        // change table's current values and not from what the failed one left behind.
        TakeChange(own_rec_, change);
      }
    }
  } catch (...) {
    // The error is kept, not thrown at once, so the closing RepAddSim call and the rollback still
    // run.
    failure = std::current_exception();
  }
  // The closing call is made after any raised AddDomain, even when no retry was granted, and comes
  // before the transaction ends.
  if (repeated) RepAddSim(nullptr, change, 0);
  try {
    EndSimChange(started, level, no_signal, failure == nullptr && result > 0);
  } catch (...) {
    // When both the change and the rollback fail, the first error is the one reported, as it names
    // the cause.
    if (failure == nullptr) throw;
  }
  if (failure != nullptr) std::rethrow_exception(failure);
  return result;
}

void tTable::EditSimDomain(tSimTable* change, int32_t position) {
  int16_t level = 0;
  uint8_t no_signal = 0;
  const bool started = BeginSimChange(change, level, no_signal);
  std::exception_ptr failure;
  try {
    // EditDomain gets only a position, so the new values must already be in the own record.
    TakeChange(own_rec_, change);
    EditDomain(position);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // EditDomain returns nothing, so the absence of an exception alone counts as success.
    EndSimChange(started, level, no_signal, failure == nullptr);
  } catch (...) {
    if (failure == nullptr) throw;
  }
  if (failure != nullptr) std::rethrow_exception(failure);
}

// Stored form ----------------------------------------------------------------------------------

void tTable::Store(core::tStream& stream) {
  // The record is taken out while the base writes the subjects, otherwise it would be stored among
  // them as well. It goes back on both paths, so a failed store leaves the table usable. A record
  // held by another master is not touched.
  const bool held = rec_ != nullptr && rec_->Master() == this;
  if (held) Delete(rec_);
  try {
    tMaster::Store(stream);
  } catch (...) {
    if (held) Insert(rec_);
    throw;
  }
  if (held) Insert(rec_);
  stream.WriteU8(auto_key_);
  // The plain record is written, never the joined one; Load rebuilds the join by calling AddTable
  // for each entry.
  stream.Put(own_rec_);
  stream.WriteU16(static_cast<uint16_t>(merged_.size()));
  auto* compound = dynamic_cast<tGRecord*>(rec_);
  for (tTable* t : merged_) {
    stream.Put(t);
    stream.WriteU16(kMergedEntryMarker);
    // The owner's field by the record that holds it, numbered as loading rebuilds the joined
    // record: the own record first, then the parts in their order. A relation names the field
    // in its own record (the engine joins by it; the joined record's parts follow the engine's
    // order of the tables).
    tIARecord* sub = own_rec_ != nullptr ? own_rec_ : rec_;
    int in_sub = t->owner_field_;
    if (compound != nullptr && !is_relation_ && t->owner_field_ >= 1 &&
        t->owner_field_ <= compound->FieldNum()) {
      sub = compound->GetOwnRecFromNum(t->owner_field_);
      in_sub = compound->FieldInSubRec(t->owner_field_);
    }
    // The own record is 1 and merged table k, counted from 0, is k + 2. A table joined through a
    // field of the second merged table gets index 3, giving the text "3", owner field name and
    // link field name with zero bytes between.
    int index = 1;
    for (size_t k = 0; k < merged_.size() && sub != own_rec_; ++k)
      if (merged_[k]->own_rec_ == sub) index = static_cast<int>(k) + 2;
    std::string text = std::to_string(index);
    text += '\0';
    text += sub->FieldName(in_sub).substr(0, 10);
    text += '\0';
    text += t->own_rec_->FieldName(t->link_field_).substr(0, 10);
    stream.WriteStr(text);
  }
}

void tTable::Load(core::tStream& stream) {
  tMaster::Load(stream);
  auto_key_ = stream.ReadU8();
  core::tSObject* object = nullptr;
  try {
    object = stream.Get();
  } catch (const EMissingTable&) {
    // Logged as raised: the table is read on without a record, and its owner drops it.
  }
  auto* record = dynamic_cast<tIARecord*>(object);
  if (object != nullptr && record == nullptr) {
    // An object of the wrong class is freed before the error is raised, as nothing else owns it
    // yet.
    core::DisposeObject(object);
    stream.RaiseException(core::stGetError, 0);
  }
  if (record != nullptr) SetRecord(record);
  // Kept aside because merging may replace rec_ with a new compound record; the last step sets the
  // format on whichever record results.
  const uint8_t format = record != nullptr ? record->GetFormat() : 0;
  const uint16_t count = stream.ReadU16();
  for (uint16_t i = 0; i < count; ++i) {
    // Entries are read in full even when the table has no record, so the stream stays in step for
    // what follows.
    core::tSObject* item = stream.Get();
    auto* table = dynamic_cast<tTable*>(item);
    if (item != nullptr && table == nullptr) core::DisposeObject(item);
    int owner = 0, link = 0;
    // The position is remembered because an older entry has its owner field where the marker would
    // be. The two cannot be confused: 65000 read as a signed word is -536, and an owner field must
    // be positive.
    const int32_t at = stream.GetPos();
    if (stream.GetSize() - at >= 2 && stream.ReadU16() == kMergedEntryMarker) {
      std::string text;
      stream.ReadShortStr(text);
      // Both zero bytes must be present; otherwise the field numbers stay 0 and the entry is
      // rejected below.
      const size_t a = text.find('\0');
      const size_t b = a == std::string::npos ? a : text.find('\0', a + 1);
      if (b != std::string::npos && rec_ != nullptr && table != nullptr && table->own_rec_ != nullptr) {
        const int index = std::atoi(text.substr(0, a).c_str());
        const std::string owner_name = text.substr(a + 1, b - a - 1);
        const std::string link_name = text.substr(b + 1);
        if (auto* compound = dynamic_cast<tGRecord*>(rec_)) {
          if (index >= 1 && index <= compound->GetNumObj()) {
            // The name is looked up inside one part only, as parts may share field names, and the
            // result is then turned into a number of the joined record.
            const int in_sub = compound->GetSubRec(index)->FieldFromName(owner_name);
            if (in_sub > 0) owner = compound->FieldFromSubRecField(index, in_sub);
          }
        } else {
          owner = rec_->FieldFromName(owner_name);
        }
        link = table->own_rec_->FieldFromName(link_name);
      }
    } else {
      stream.Seek(at);
      owner = stream.ReadI16();
      link = stream.ReadI16();
    }
    // Numbers left at 0, out of range, or naming fields of different types drop this merged table,
    // while the remaining entries are still read.
    const bool fits = table != nullptr && rec_ != nullptr && table->own_rec_ != nullptr &&
                      owner > 0 && link > 0 && owner <= rec_->FieldNum() &&
                      link <= table->own_rec_->FieldNum() &&
                      rec_->FieldType(owner) == table->own_rec_->FieldType(link);
    if (!fits) {
      core::DisposeObject(table);
      continue;
    }
    // A merged table follows its owner's values, so it must not produce automatic keys of its own.
    table->auto_key_ = 0;
    try {
      AddTable(owner, link, table);
    } catch (const core::Exception&) {
      // Logged as raised; a table that no longer fits is dropped.
      core::DisposeObject(table);
    }
  }
  if (rec_ != nullptr) rec_->SetFormat(format);
}

// --- tStrSubdTable ----------------------------------------------------------------------------

void tStrSubdTable::FreeRecStream() {
  core::tStream* s = rec_stream_;
  // The member is cleared before disposal, so it never names a stream that is being freed.
  rec_stream_ = nullptr;
  core::DisposeObject(s);
}

void tStrSubdTable::Done() {
  FreeRecStream();
  tTable::Done();
}

tStrSubdTable::~tStrSubdTable() {
  // After Done the pointer is null and this does nothing; it matters for a table destroyed without
  // Done.
  delete rec_stream_;
}

void tStrSubdTable::SetRecStream(core::tStream* stream) {
  // Setting the stream already held must not free it.
  if (stream != rec_stream_) FreeRecStream();
  rec_stream_ = stream;
}

uint32_t tStrSubdTable::RowLength() {
  // Rows of a relation carry the joined record. Otherwise the stream holds only the own record,
  // even when rec_ has grown by merges.
  return is_relation_ ? rec_->RecordLen() : own_rec_->RecordLen();
}

uint16_t tStrSubdTable::TableFlag() {
  uint16_t flag = 0x10;
  TSubSchema* s = own_rec_ != nullptr ? TableSchema(own_rec_) : nullptr;
  if (s == nullptr) return flag;
  const uint16_t mode = s->GetModeOpen();
  // With neither of the two low mode bits set, only the base flag is reported. For example, mode 6
  // with sub-flag 3 gives 0x10 | 0x40 | 0x20 | 3 = 0x73.
  if ((mode & 3) == 0) return flag;
  if (mode & 4) flag |= kTabShared;
  if (mode & 2) flag |= 0x20 | (s->GetSubFlag() & 7);
  return flag;
}

bool tStrSubdTable::Optimize(uint32_t length, int32_t count, bool capped,
                             uint16_t& records_per_page, uint16_t& pages) {
  int32_t r;
  // Short records share a page of about 1 to 2 KB; longer ones get a fixed number. A length of 0
  // falls to the last branch and so never divides.
  if (length >= 1 && length <= 85)
    r = 1024 / length;
  else if (length >= 86 && length <= 140)
    r = 1536 / length;
  else if (length >= 141 && length <= 170)
    r = 2048 / length;
  else if (length >= 171 && length <= 256)
    r = 12;
  else
    r = 8;
  if (capped && r > 80) r = 80;
  // Fewer records per page call for more pages. Length 100 gives 1536 / 100 = 15 records and 4
  // pages, and with 1000 records nothing below changes that.
  int32_t p = r <= 8 ? 5 : r <= 15 ? 4 : r <= 39 ? 3 : 2;
  // An empty table is handled apart to avoid dividing by zero. For length 100 and 3 records, r
  // drops from 15 to 14, pages fall from 4 to 1, then rise to 2 so that the cache holds at least
  // 20 records.
  if (count == 0)
    r = std::min(r, 15);
  else
    while (r / count > 4 && r > 10) --r;
  while (count / (p * r) < 2 && p > 1) --p;
  while (p * r < 20 || (p < 2 && count > p * r)) ++p;
  // Keeps a page within 65520 bytes: length 10000 starts with 8 records and ends with 6. The page
  // count is not worked out again.
  if (length * static_cast<uint32_t>(r) > 65520) r = static_cast<int32_t>(65520 / length);
  const bool changed = r != records_per_page || p != pages;
  records_per_page = static_cast<uint16_t>(r);
  pages = static_cast<uint16_t>(p);
  return changed;
}

void tStrSubdTable::BuildVirtual(uint16_t pages, uint16_t records_per_page) {
  virtual_ = 1;
  // The flag is set even without a stream, so BuildIfMust can build the cache once one is there.
  if (rec_stream_ == nullptr) return;
  if (core::IsVirtualStream(rec_stream_)) core::DevirtualizeStream(rec_stream_);
  page_count_ = pages;
  page_recs_ = records_per_page;
  core::BuildStream(rec_stream_, pages, records_per_page);
}

void tStrSubdTable::ClearVirtual() {
  virtual_ = 0;
  page_count_ = page_recs_ = 0;
  if (rec_stream_ != nullptr && core::IsVirtualStream(rec_stream_))
    core::DevirtualizeStream(rec_stream_);
}

void tStrSubdTable::BuildIfMust(bool capped) {
  if (rec_stream_ == nullptr || !virtual_) return;
  const uint32_t length = RowLength();
  // The members are both the old geometry and the result, so `changed` compares with the last one
  // chosen. An unchanged geometry keeps the existing cache and its pages.
  const bool changed = Optimize(length, tItemNum(), capped, page_recs_, page_count_);
  if (!changed && core::IsVirtualStream(rec_stream_)) return;
  if (core::IsVirtualStream(rec_stream_)) {
    core::DevirtualizeStream(rec_stream_);
    rec_stream_->Reset();
  }
  uint32_t r = page_recs_;
  if (length > 0 && length * r >= 65536) r = std::max<uint32_t>(65535 / length, 1);
  core::BuildStream(rec_stream_, page_count_, static_cast<uint16_t>(r));
}

// --- Companion fields -------------------------------------------------------------------------

namespace {

constexpr const char* kOSKName = "ОСК";

// Puts the text into a zero-ended text field, cut to its width.
void PutText(tIARecord* record, int field, const std::string& text) {
  std::vector<uint8_t> value(std::max<size_t>(record->FieldLen(field), 1), 0);
  // The last byte stays zero as the terminator: a field 10 bytes wide takes at most 9 bytes of
  // text.
  std::memcpy(value.data(), text.data(), std::min(text.size(), value.size() - 1));
  record->SetField(field, value.data());
}

void CalcCompanions(tIARecord* record, bool sound) {
  if (record == nullptr || record->FieldNum() < 2) return;
  for (int n = 1; n < record->FieldNum(); ++n) {
    const int companion = sound ? FindSoundField(record, n) : FindOSKField(record, n);
    // Fields without the wanted companion are passed over, so one call fills each pair in the
    // record.
    if (companion < 0) continue;
    const std::string text = record->GetAsStringByNumber(n);
    PutText(record, companion, sound ? core::Soundex(text) : Str2OSK(text));
  }
}

}  // namespace

bool ExistOSKField(tIARecord* record) {
  return record != nullptr && record->FieldFromName(kOSKName) > 0;
}

void CalcSoundField(tIARecord* record) {
  CalcCompanions(record, true);
}

void CalcOSKField(tIARecord* record) {
  CalcCompanions(record, false);
}

}  // namespace dblayer
