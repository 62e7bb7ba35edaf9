// Compound records and merged field names.
#include "dblayer/compound_record.h"

#include <algorithm>
#include <memory>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/stream_registry.h"
#include "core/words.h"

namespace dblayer {

// Joins several records into one compound record whose fields are numbered straight through from
// 1. A map kept beside the list of sub-records turns a compound field number into a sub-record
// position and a field inside it, and must be rebuilt whenever the order of that list changes.
// Data calls walk the sub-records in the same order, so their images lie end to end in one buffer.
// The sub-records are owned here and freed with the compound. The last two conversions turn a
// field number into a text name and back.
VT_DEFINE_CLASS(tGRecord, tIARecord, kIdGRecord)

namespace {

using core::RaiseLogged;

constexpr const char* kMergeError = "Ошибка слияния инт. записей";

// The number of the record's first reference field; 0 when it has none.
int FirstRefField(tIARecord& record) {
  for (int n = 1; n <= record.FieldNum(); ++n)
    if (record.IntFieldSpecific(n) & kSpecRefField) return n;
  return 0;
}

}  // namespace

tGRecord::tGRecord(int field_count) {
  map_.reserve(static_cast<size_t>(std::max(field_count, 0)));
}

// The list is swapped out before anything is freed, so a second call, from the destructor after
// Done, finds nothing to do.
void tGRecord::FreeSubs() {
  std::vector<tIARecord*> subs;
  subs.swap(subs_);
  map_.clear();
  total_ = 0;
  if (!subs.empty()) Delete(subs.front());  // the master list must not free it a second time
  for (tIARecord* r : subs) core::DisposeObject(r);
}

void tGRecord::Done() {
  FreeSubs();
  tIARecord::Done();
}

tGRecord::~tGRecord() {
  try {
    // An exception must not leave a destructor, so a failure while freeing is swallowed here.
    FreeSubs();
  } catch (...) {
  }
}

// Compound numbers start at 1; a number outside the map raises, naming the first sub-record's
// table.
const tGRecord::MapEntry& tGRecord::Map(int n) const {
  if (n < 1 || n > static_cast<int>(map_.size()))
    RaiseLogged(core::Format("Ошибка доступа по неверному номеру поля инт. записи %s: %d",
                             subs_.empty() ? "" : subs_.front()->DataFName().c_str(), n));
  return map_[static_cast<size_t>(n - 1)];
}

// With sub-records of 3 and 2 fields, compound field 4 becomes position 2, field 1.
void tGRecord::RebuildMap() {
  map_.clear();
  for (size_t k = 0; k < subs_.size(); ++k)
    for (int j = 1; j <= subs_[k]->FieldNum(); ++j)
      map_.push_back({static_cast<uint8_t>(k + 1), static_cast<uint16_t>(j)});
  total_ = static_cast<uint16_t>(map_.size());
}

// Takes ownership on success. The checks come before any change, so when one raises, the compound
// is as it was and the record still belongs to the caller.
void tGRecord::AddData(tIARecord* record) {
  if (record == nullptr) RaiseLogged(std::string(kMergeError) + ": некорректная инт. запись");
  if (subs_.size() >= static_cast<size_t>(kMaxSubRecords)) RaiseLogged(kMergeError);
  const int fields = record->FieldNum();
  if (total_ + fields > 0xFFFE) RaiseLogged(kMergeError);
  subs_.push_back(record);
  // Only the first sub-record enters the master list; FreeSubs and ResrtuctRec rely on this when
  // they take it out.
  if (subs_.size() == 1) Insert(record);
  const auto position = static_cast<uint8_t>(subs_.size());
  for (int j = 1; j <= fields; ++j) map_.push_back({position, static_cast<uint16_t>(j)});
  total_ = static_cast<uint16_t>(map_.size());
}

tIARecord* tGRecord::GetSubRec(int k) const {
  if (k < 1 || k > GetNumObj()) return nullptr;
  return subs_[static_cast<size_t>(k - 1)];
}

int tGRecord::GetSubRecIndex(const tIARecord* record) const {
  if (record == nullptr) return 0;
  for (size_t k = 0; k < subs_.size(); ++k)
    if (subs_[k] == record) return static_cast<int>(k + 1);
  return 0;
}

uint16_t tGRecord::FieldFromSubRecField(int k, int n) const {
  if (k < 1 || k > GetNumObj()) return kNoField;
  for (size_t i = 0; i < map_.size(); ++i)
    if (map_[i].position == k && map_[i].field == n) return static_cast<uint16_t>(i + 1);
  return kNoField;
}

int tGRecord::FieldInSubRec(int n) const {
  return Map(n).field;
}

// Looks for the first sub-record whose leading reference field has the same name as that of the
// record holding field n. The scan starts at the first sub-record, so the answer may lie before
// the holder.
uint16_t tGRecord::GetMixerField(int n) {
  tIARecord& holder = Sub(n);
  const int ref = FirstRefField(holder);
  if (ref == 0) return kNoField;
  const std::string name = holder.FieldName(ref);
  for (size_t k = 0; k < subs_.size(); ++k) {
    const int own = FirstRefField(*subs_[k]);
    if (own != 0 && subs_[k]->FieldName(own) == name)
      return FieldFromSubRecField(static_cast<int>(k + 1), own);
  }
  return kNoField;
}

// Puts the sub-records in the order of the given table names. The new order is built aside, so a
// missing name returns false with nothing changed; names beyond the number of sub-records are
// ignored.
bool tGRecord::ResrtuctRec(const std::vector<std::string>& names) {
  std::vector<tIARecord*> order;
  std::vector<bool> placed(subs_.size(), false);
  for (size_t i = 0; i < subs_.size(); ++i) {
    if (i >= names.size()) return false;
    // Names are compared by their first 8 bytes at most.
    const std::string wanted = names[i].substr(0, 8);
    size_t found = subs_.size();
    for (size_t k = 0; k < subs_.size() && found == subs_.size(); ++k)
      if (!placed[k] && subs_[k]->DataFName() == wanted) found = k;
    if (found == subs_.size()) return false;
    // A placed sub-record is not matched again, so two sub-records of one table need the name
    // twice and keep their relative order.
    placed[found] = true;
    order.push_back(subs_[found]);
  }
  // The master list must hold the current first sub-record, so the old one leaves it before the
  // new one enters.
  if (!subs_.empty() && order.front() != subs_.front()) {
    Delete(subs_.front());
    // The new first one leaves its table's list: only this record frees it.
    if (core::tMaster* m = order.front()->Master(); m != nullptr && m != this) m->Delete(order.front());
    Insert(order.front());
  }
  subs_ = std::move(order);
  // Compound field numbers follow the new order, so numbers obtained before this call may now mean
  // other fields.
  RebuildMap();
  return true;
}

void tGRecord::SetFormat(uint8_t format) {
  tIARecord::SetFormat(format);
  for (tIARecord* r : subs_) r->SetFormat(format);
}

// The buffer must have room for the sum of the sub-records' RecordLen.
void tGRecord::GetData(void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  for (tIARecord* r : subs_) {
    r->GetData(out);
    out += r->RecordLen();
  }
}

// The sub-records get consecutive parts of one area; a null area is passed to each as null, with
// no offset added.
void tGRecord::SetData(uint8_t* area) {
  data_ = area;
  uint8_t* at = area;
  for (tIARecord* r : subs_) {
    r->SetData(at);
    if (at != nullptr) at += r->RecordLen();
  }
}

void tGRecord::SetToData(const void* buffer) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (tIARecord* r : subs_) {
    r->SetToData(in);
    in += r->RecordLen();
  }
}

bool tGRecord::DataIsSet() const {
  return !subs_.empty() && subs_.front()->DataIsSet();
}
std::string tGRecord::DataName() {
  return subs_.empty() ? std::string() : subs_.front()->DataName();
}
std::string tGRecord::DataFName() {
  return subs_.empty() ? std::string() : subs_.front()->DataFName();
}
int tGRecord::GetMainNumber() {
  return subs_.empty() ? 0 : subs_.front()->GetMainNumber();
}
int tGRecord::GetUniqueNumber() {
  return subs_.empty() ? 0 : subs_.front()->GetUniqueNumber();
}
int tGRecord::GetKeyNumber() {
  return subs_.empty() ? 0 : subs_.front()->GetKeyNumber();
}
int tGRecord::GetRefNumber() {
  int sum = 0;
  for (tIARecord* r : subs_) sum += r->GetRefNumber();
  // Only the low byte of the sum is kept: 200 and 100 give 44.
  return sum & 0xFF;
}
int tGRecord::GetDataNumber() {
  int sum = 0;
  for (tIARecord* r : subs_) sum += r->GetDataNumber();
  return sum & 0xFF;
}

// The last sub-record without a reference field wins; if each has one, the answer comes from the
// first sub-record.
tIARecord* tGRecord::GetOwnRec() {
  if (subs_.empty()) return nullptr;
  tIARecord* answer = subs_.front()->GetOwnRec();
  for (tIARecord* r : subs_)
    if (FirstRefField(*r) == 0) answer = r;
  return answer;
}

int tGRecord::IntGetFieldOwnRecNum(int n) {
  return GetSubRecIndex(IntGetOwnRecFromNum(n));
}

int tGRecord::FieldFromOwnRec(int k, std::string_view name) {
  if (k > GetNumObj()) return -1;
  tIARecord* sub = GetSubRec(k);
  for (int n = 1; n <= total_; ++n)
    if (IntGetOwnRecFromNum(n) == sub && core::CompareText(FieldName(n), name) == 0) return n;
  return -1;
}

tIARecord* tGRecord::CopyIRec() {
  auto copy = std::make_unique<tGRecord>(FieldNum());
  for (tIARecord* r : subs_) {
    std::unique_ptr<tIARecord> sub(r->CopyIRec());
    // Until AddData returns, the copy is still held by the local pointer, so a refusal frees it.
    copy->AddData(sub.get());
    sub.release();
  }
  return copy.release();
}

void tGRecord::Store(core::tStream& s) {
  tSubject::Store(s);
  s.WriteU8(static_cast<uint8_t>(subs_.size()));
  s.WriteU16(total_);
  s.WriteU8(GetFormat());
  for (tIARecord* r : subs_) s.Put(r);
}

void tGRecord::Load(core::tStream& s) {
  tSubject::Load(s);
  const uint8_t count = s.ReadU8();
  // The stored field total only sizes the map; AddData counts the real fields again.
  map_.reserve(s.ReadU16());
  const uint8_t format = s.ReadU8();
  for (int i = 0; i < count; ++i) {
    core::tSObject* object = s.Get();
    auto* record = dynamic_cast<tIARecord*>(object);
    if (record == nullptr) {
      core::DisposeObject(object);
      RaiseLogged(std::string(kMergeError) + ": некорректная инт. запись");
    }
    core::Owned<tIARecord> held(record);
    AddData(record);
    held.release();
  }
  // Set after the sub-records are in, because SetFormat passes the format on to them.
  SetFormat(format);
}

// The parts are the field name, the table name and the owning record's number, split by zero
// bytes.
std::string GetNameInMergedFromNum(tIARecord& record, int n) {
  std::string text = record.FieldName(n);
  text += '\0';
  text += record.GetOwnRecFromNum(n)->DataFName();
  text += '\0';
  text += std::to_string(record.GetFieldOwnRecNum(n));
  return text;
}

// Reverses GetNameInMergedFromNum and also takes shorter names: one word is looked up by field
// alone, two by field and table. Runs of zero bytes count as one separator, and words after the
// third are ignored.
int GetNumFromNameInMerged(tIARecord& record, std::string_view name) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < name.size()) {
    while (at < name.size() && name[at] == '\0') ++at;
    size_t end = at;
    while (end < name.size() && name[end] != '\0') ++end;
    if (end > at) words.emplace_back(name.substr(at, end - at));
    at = end;
  }
  const std::string field = words.size() > 0 ? words[0] : std::string();
  const std::string data = words.size() > 1 ? words[1] : std::string();
  if (words.size() < 3)
    return data.empty() ? record.FieldFromName(field) : record.CvalFieldFromName(field, data);
  const std::string& digits = words[2];
  // At most nine digits, so std::stoi cannot overflow an int.
  if (digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  const int found = record.FieldFromOwnRec(std::stoi(digits), std::string_view(field).substr(0, 255));
  if (found <= 0) return found;
  // The number alone could point at another table's record, so the table name must agree too.
  return core::CompareText(record.GetOwnRecFromNum(found)->DataFName(), data) == 0 ? found : -1;
}

// Must run before a stream holding a tGRecord is read, since the registry creates objects by their
// stored type.
void InitCompoundRecordTypes() {
  core::RegisterTypes({tGRecord::StaticClass()});
}

}  // namespace dblayer
