// Restrictor lists and the one-value restrictor.
#include "dblayer/restrictors.h"

#include <algorithm>
#include <cstring>

#include "core/owned.h"
#include "dblayer/records.h"
#include "dblayer/tab_select.h"

namespace dblayer {

// Holds the standing conditions of a selection table and applies them again in list order. The
// list asks its restrictors in turn, and a one-value restrictor passes its stored field name,
// comparison and value bytes to the table's KeySelect. A following restrictor first refreshes
// those bytes from the followed table's record, whose table it only borrows until the close event.
// Copying rebuilds the conditions over a target table by field number.
VT_DEFINE_CLASS(TAbsRestrictor, core::tSubject, 0)
VT_DEFINE_CLASS(tResMaster, core::tMaster, 0)
VT_DEFINE_CLASS(tFieldRestrictor, TAbsRestrictor, 0)
VT_DEFINE_CLASS(tOneLimit, tFieldRestrictor, 0)
VT_DEFINE_CLASS(tFollowLimit, tOneLimit, 0)

void TAbsRestrictor::DoRestrict(TTabSelect1*) {}

// A restrictor class that keeps this answer makes CopyAllRestrict refuse the whole list.
TAbsRestrictor* TAbsRestrictor::CopyRestrict(TTabSelect1*) {
  return nullptr;
}

void tResMaster::DoAllRestrict(TTabSelect1* table) {
  for (TAbsRestrictor* r : Restrictors()) r->DoRestrict(table);
}

std::vector<TAbsRestrictor*> tResMaster::Restrictors() const {
  std::vector<TAbsRestrictor*> list;
  for (int i = 0; i < Count(); ++i)
    if (auto* r = dynamic_cast<TAbsRestrictor*>(At(i))) list.push_back(r);
  return list;
}

bool tResMaster::CopyAllRestrict(tResMaster*& copy, TTabSelect1* table) {
  TTabSelect1* target = table != nullptr ? table : owner_;
  // The copies gather in a list held here, so a failure halfway hands nothing partial to the
  // caller; on success release() passes ownership on.
  core::Owned<tResMaster> list(new tResMaster(target));
  for (TAbsRestrictor* r : Restrictors()) {
    TAbsRestrictor* one = r->CopyRestrict(target);
    if (one == nullptr) {
      core::DisposeObject(list);
      copy = nullptr;
      return false;
    }
    list->Add(one);
  }
  copy = list.release();
  return true;
}

tFieldRestrictor::tFieldRestrictor(TTabSelect1* table, int field, uint8_t mode)
    : mode_(mode), field_(static_cast<int16_t>(field)) {
  // The tests run left to right: the null checks must precede the FieldNum call.
  if (field <= 0 || table == nullptr || table->Rec() == nullptr || field > table->Rec()->FieldNum())
    core::Raise(core::EError("Ошибка инициализации \"рестриктора\" поля", true));
  tIARecord& r = *table->Rec();
  tIARecord* own = r.GetOwnRecFromNum(field);
  table_name_ = (own != nullptr ? own->DataFName() : table->DataFName()).substr(0, 8);
  field_name_ = r.FieldSelfName(field).substr(0, 10);
  field_type_ = r.FieldType(field);
  field_length_ = static_cast<uint16_t>(r.FieldLen(field));
}

// The base constructor has already set field_length_, so the buffer gets the field's width plus
// one closing zero.
tOneLimit::tOneLimit(TTabSelect1* table, const void* value, int field, uint8_t kind, uint8_t mode)
    : tFieldRestrictor(table, field, mode), kind_(kind), value_(field_length_ + 1u, 0) {
  SetLLimit(value);
}

// The caller's value must hold field_length_ bytes and must not be this object's own buffer, which
// is cleared before the copy. Null leaves an empty value.
void tOneLimit::SetLLimit(const void* value) {
  std::fill(value_.begin(), value_.end(), 0);
  if (value != nullptr) std::memcpy(value_.data(), value, field_length_);
}

void tOneLimit::DoRestrict(TTabSelect1* table) {
  if (table == nullptr) return;
  // KeySelect gets the field by name alone, so the table name is set just before it.
  TTabSelect1::SetLookupTable(table_name_);
  table->KeySelect(mode_, kind_, value_.data(), field_name_);
}

TAbsRestrictor* tOneLimit::CopyRestrict(TTabSelect1* table) {
  return new tOneLimit(table, value_.data(), field_, kind_, mode_);
}

tFollowLimit::tFollowLimit(TTabSelect1* table, int field, uint8_t kind, uint8_t mode,
                           tTable* followed, int followed_field)
    : tOneLimit(table, nullptr, field, kind, mode), followed_(followed), followed_field_(followed_field) {
  if (followed == nullptr || followed->Rec() == nullptr || followed_field <= 0 ||
      followed_field > followed->Rec()->FieldNum())
    core::Raise(core::EError("Ошибка инициализации \"рестриктора\" поля", true));
  // The qualified call is needed: tOneLimit::Kind hides the subject's kind word and returns the
  // comparison.
  SetKind(tSubject::Kind() | 1);
  core::InstallEventHandler(followed, core::kEvClose,
                            core::tEventHandler::Of<&tFollowLimit::FollowedClosed>(this));
}

// Runs from both Done and the destructor; the null check makes the second run harmless. A handler
// left installed would be called on a destroyed object.
void tFollowLimit::Unfollow() {
  if (followed_ == nullptr) return;
  core::RemoveEventHandler(followed_, core::kEvClose,
                           core::tEventHandler::Of<&tFollowLimit::FollowedClosed>(this));
  followed_ = nullptr;
}

void tFollowLimit::Done() {
  Unfollow();
  tOneLimit::Done();
}

tFollowLimit::~tFollowLimit() {
  Unfollow();
}

void tFollowLimit::FollowedClosed(core::tEventCall& call) {
  followed_ = nullptr;
  core::PassEvent(call);
}

void tFollowLimit::DoRestrict(TTabSelect1* table) {
  // Without the followed record the value is empty, so the table shows what matches nothing
  // rather than everything.
  std::vector<uint8_t> value(FieldLength() + 1u, 0);
  if (followed_ != nullptr) {
    tIARecord& r = *followed_->Rec();
    // Sized for the longer of the two fields: a 20-byte source for an 8-byte field is cut to 8, a
    // 4-byte one is filled up with zeros.
    std::vector<uint8_t> field(std::max<size_t>(r.FieldLen(followed_field_), value.size()), 0);
    r.GetField(followed_field_, field.data());
    std::memcpy(value.data(), field.data(), FieldLength());
  }
  SetLLimit(value.data());
  tOneLimit::DoRestrict(table);
}

TAbsRestrictor* tFollowLimit::CopyRestrict(TTabSelect1* table) {
  // With the followed table gone there is nothing to build a copy on, so copying the list fails
  // too.
  if (followed_ == nullptr) return nullptr;
  return new tFollowLimit(table, Field(), Kind(), Mode(), followed_, followed_field_);
}

bool tFollowLimit::FollowedChanged() {
  return followed_ != nullptr && followed_->IsUpdate();
}

}  // namespace dblayer
