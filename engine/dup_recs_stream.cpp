// The merge of sorted key values that finds duplicates of unique keys.
#include "engine/dup_recs_stream.h"

#include <cstring>

#include "engine/runtime.h"

namespace engine {

// Finds repeated unique-key values by merging sorted lists. The caller adds a key, fills the array
// it gets back, reports the number of items written and may attach the values already stored;
// StartScan then sorts, and Step walks one key after another, keeping its place in members between
// calls so that GetNext resumes where the last duplicate was found.
tVArray& tDupRecsStream::AddKey(int element, int64_t count) {
  const tElemDetail& d = table_.Detail(element);
  auto k = std::make_unique<tKey>();
  k->element = element;
  k->length = d.length;
  k->compare = d.key_compare;
  const uint32_t item = d.length + (with_numbers_ ? kRecNumSize : 0);
  k->array = count > 0 ? CreateVA(count, item) : CreateVA(item);
  // The comparator holds the raw address of the tKey. It stays valid when keys_ grows or drops
  // another key, since only the owning pointers move.
  SetCmpMethod(k->item_compare, &tDupRecsStream::ItemCompare, reinterpret_cast<intptr_t>(k.get()));
  keys_.push_back(std::move(k));
  return *keys_.back()->array;
}

int tDupRecsStream::ItemCompare(intptr_t data, const void* a, const void* b) {
  const auto* k = reinterpret_cast<const tKey*>(data);
  if (int c = k->compare(a, b); c != 0) return c;
  // Equal values: the earlier record first, so that the later one is the duplicate.
  if (k->array->ItemSize() <= k->length) return 0;
  const uint32_t x = ReadRecNum(static_cast<const uint8_t*>(a) + k->length);
  const uint32_t y = ReadRecNum(static_cast<const uint8_t*>(b) + k->length);
  return x < y ? -1 : x > y ? 1 : 0;
}

void tDupRecsStream::StartScan() {
  for (auto& k : keys_) {
    // Cuts off slots reserved but not filled, which would otherwise be sorted and compared as
    // values.
    k->array->Truncate(k->written);
    k->array->SetCompare(k->item_compare);
    if (k->written > 1) k->array->Sort();
  }
  at_ = 0;
  key_started_ = false;
  current_ = Step();
}

const uint8_t* tDupRecsStream::GetNext() {
  if (at_ >= keys_.size()) return current_ = nullptr;
  return current_ = Step();
}

uint32_t tDupRecsStream::Number() const {
  if (current_ == nullptr || !with_numbers_) return 0;
  return ReadRecNum(current_ + keys_[at_]->length);
}

const uint8_t* tDupRecsStream::Step() {
  while (at_ < keys_.size()) {
    tKey& k = *keys_[at_];
    if (!key_started_) {
      k.array->StartScan(kScanRead, 0);
      has_previous_ = false;
      other_ = nullptr;
      if (k.others) {
        k.others->StartScan();
        other_ = k.others->GetNext();
      }
      key_started_ = true;
    }
    while (const uint8_t* item = k.array->GetNext()) {
      const bool same = has_previous_ && k.compare(previous_.data(), item) == 0;
      // Updated for duplicates too, so of three equal items the second and the third are both
      // reported.
      previous_.assign(item, item + k.length);
      has_previous_ = true;
      if (same) return item;
      while (other_ != nullptr && k.compare(other_, item) < 0) other_ = k.others->GetNext();
      // With new values 3 and 7 against stored 2, 7 and 9, item 3 moves other_ on to 7 and passes;
      // item 7 then matches and is returned.
      if (other_ != nullptr && k.compare(other_, item) == 0) return item;
    }
    ++at_;
    key_started_ = false;
  }
  return nullptr;
}

}  // namespace engine
