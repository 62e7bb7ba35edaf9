// Restrictor lists and the one-value restrictor.
#include "dblayer/restrictors.h"

#include <algorithm>
#include <cstring>

#include "dblayer/records.h"
#include "dblayer/tab_select.h"

namespace dblayer {

VT_DEFINE_CLASS(TAbsRestrictor, core::tSubject, 0)
VT_DEFINE_CLASS(tResMaster, core::tMaster, 0)
VT_DEFINE_CLASS(tFieldRestrictor, TAbsRestrictor, 0)
VT_DEFINE_CLASS(tOneLimit, tFieldRestrictor, 0)

void TAbsRestrictor::DoRestrict(TTabSelect1*) {}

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
  auto* list = new tResMaster(target);
  for (TAbsRestrictor* r : Restrictors()) {
    TAbsRestrictor* one = nullptr;
    try {
      one = r->CopyRestrict(target);
    } catch (...) {
      core::DisposeObject(list);
      throw;
    }
    if (one == nullptr) {
      core::DisposeObject(list);
      copy = nullptr;
      return false;
    }
    list->Add(one);
  }
  copy = list;
  return true;
}

tFieldRestrictor::tFieldRestrictor(TTabSelect1* table, int field, uint8_t mode)
    : mode_(mode), field_(static_cast<int16_t>(field)) {
  if (field <= 0 || table == nullptr || table->Rec() == nullptr || field > table->Rec()->FieldNum())
    core::Raise(core::EError("Ошибка инициализации \"рестриктора\" поля", true));
  tIARecord& r = *table->Rec();
  tIARecord* own = r.GetOwnRecFromNum(field);
  table_name_ = (own != nullptr ? own->DataFName() : table->DataFName()).substr(0, 8);
  field_name_ = r.FieldSelfName(field).substr(0, 10);
  field_type_ = r.FieldType(field);
  field_length_ = static_cast<uint16_t>(r.FieldLen(field));
}

tOneLimit::tOneLimit(TTabSelect1* table, const void* value, int field, uint8_t kind, uint8_t mode)
    : tFieldRestrictor(table, field, mode), kind_(kind), value_(field_length_ + 1u, 0) {
  SetLLimit(value);
}

void tOneLimit::SetLLimit(const void* value) {
  std::fill(value_.begin(), value_.end(), 0);
  if (value != nullptr) std::memcpy(value_.data(), value, field_length_);
}

void tOneLimit::DoRestrict(TTabSelect1* table) {
  if (table == nullptr) return;
  TTabSelect1::SetLookupTable(table_name_);
  table->KeySelect(mode_, kind_, value_.data(), field_name_);
}

TAbsRestrictor* tOneLimit::CopyRestrict(TTabSelect1* table) {
  return new tOneLimit(table, value_.data(), field_, kind_, mode_);
}

}  // namespace dblayer
