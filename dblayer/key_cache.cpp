// The key cache and the cached unique-key lookup.
#include "dblayer/key_cache.h"

#include <algorithm>
#include <cstring>

#include "dblayer/field_types.h"
#include "dblayer/records.h"

namespace dblayer {

namespace {

// Finds a record number by unique key, trying remembered answers before asking the engine. A
// remembered number is only a hint: the record is read again and its key compared before it is
// returned, and a failed check falls back to the engine search. Entries carry stamps from a rising
// clock, and the lowest stamps are evicted first. The engine search goes through a replaceable
// function pointer shared by all lookups.
ZnRecordByUniq g_by_uniq = engine::znRecordByUniq;

}  // namespace

// Returns the previous search so that a caller can put it back; null selects the engine's own.
ZnRecordByUniq SetZnRecordByUniq(ZnRecordByUniq search) {
  ZnRecordByUniq old = g_by_uniq;
  g_by_uniq = search != nullptr ? search : engine::znRecordByUniq;
  return old;
}

bool tRecKeyCache::KeyLess::Less(const KeyView& a, const KeyView& b) {
  // Orders by field, then by bytes, then by length: for one field "AB" comes before "ABC".
  if (a.field != b.field) return a.field < b.field;
  // An empty key may have no bytes at all to point at.
  const size_t common = std::min(a.size, b.size);
  const int order = common == 0 ? 0 : std::memcmp(a.data, b.data, common);
  return order != 0 ? order < 0 : a.size < b.size;
}

tRecKeyCache::Map::iterator tRecKeyCache::Find(int16_t field, const std::vector<uint8_t>& key) const {
  // Repeated calls for one key, such as a search followed by Accept, are answered from last_
  // without a new search. The method is const but still moves last_.
  if (last_ != items_.end() && last_->first.first == field && last_->first.second.size() == key.size() &&
      (key.empty() || std::memcmp(last_->first.second.data(), key.data(), key.size()) == 0))
    return last_;
  last_ = items_.find(KeyView{field, key.data(), key.size()});
  return last_;
}

void tRecKeyCache::Erase(Map::iterator it) {
  // Find dereferences last_, so it must not stay on an erased entry.
  if (it == last_) last_ = items_.end();
  items_.erase(it);
}

int32_t tRecKeyCache::SearchInCache(int16_t field, const std::vector<uint8_t>& key) const {
  auto it = Find(field, key);
  return it != items_.end() ? it->second.number : -1;
}

int32_t tRecKeyCache::StampOf(int16_t field, const std::vector<uint8_t>& key) const {
  auto it = Find(field, key);
  return it != items_.end() ? it->second.stamp : 0;
}

void tRecKeyCache::Accept(int16_t field, const std::vector<uint8_t>& key, int32_t number) {
  if (capacity_ == 0) return;
  auto it = Find(field, key);
  if (it == items_.end() && key.empty()) return;
  if (it != items_.end()) {
    it->second.number = number;
    // The entry is already the newest, so its stamp stays and the clock does not advance.
    if (it->second.stamp == clock_ - 1) return;
  }
  // Runs before a stamp is taken, so clock_++ cannot overflow; only stamps change, so `it` stays
  // usable.
  if (clock_ > INT32_MAX - 1) PackTime();
  const int32_t stamp = clock_++;
  if (it != items_.end()) {
    it->second.stamp = stamp;
    return;
  }
  if (items_.size() >= capacity_) Evict();
  last_ = items_.emplace(Key(field, key), Item{stamp, number}).first;
}

void tRecKeyCache::Evict() {
  // Makes room for one more entry: 100 entries at capacity 100 give a surplus of 1, at capacity 40
  // a surplus of 61, leaving 39. Accept calls this only at or above capacity, so the subtraction
  // cannot wrap.
  const size_t surplus = items_.size() - capacity_ + 1;
  // True at capacity 1, where the new entry displaces everything.
  if (surplus >= items_.size()) {
    items_.clear();
    last_ = items_.end();
    return;
  }
  if (surplus == 1) {
    auto oldest = items_.begin();
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    Erase(oldest);
    return;
  }
  std::vector<Map::iterator> by_time;
  for (auto it = items_.begin(); it != items_.end(); ++it) by_time.push_back(it);
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](auto a, auto b) { return a->second.stamp < b->second.stamp; });
  for (size_t i = 0; i < surplus; ++i) Erase(by_time[i]);
}

void tRecKeyCache::PackTime() {
  std::vector<Item*> by_time;
  for (auto& [key, item] : items_) by_time.push_back(&item);
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const Item* a, const Item* b) { return a->stamp < b->stamp; });
  // Renumbers from the start in the old order, so the eviction order is unchanged.
  clock_ = kClockStart;
  for (Item* item : by_time) item->stamp = clock_++;
}

void tRecKeyCache::DelFromCache(int16_t field, const std::vector<uint8_t>& key) {
  auto it = Find(field, key);
  if (it == items_.end()) return;
  // Gives back the newest stamp: with clock_ at 8, deleting stamp 7 sets it to 7, and no remaining
  // entry holds that stamp.
  if (it->second.stamp == clock_ - 1) --clock_;
  Erase(it);
}

void tRecKeyCache::ClearCache() {
  items_.clear();
  last_ = items_.end();
  clock_ = kClockStart;
}

namespace {

// True when the record lies in the selection.
bool InSelection(engine::tReqResult* selection, engine::tTableHandle table, uint32_t number) {
  if (selection == nullptr) return true;
  std::unique_ptr<engine::tReqResult> found;
  // A failed search counts as not selected.
  if (engine::znSearch(selection, found, table, false, &number, nullptr, 0, 2) < 0) return false;
  return engine::znResultsRecCount(found.get()) > 0;
}

// The key as the cache holds it: a text padded with spaces after its end.
void AsKey(const void* key, uint8_t type, uint32_t length, std::vector<uint8_t>& value) {
  value.assign(length, 0);
  if (type == ftAsciz || type == ftMemo) {
    std::fill(value.begin(), value.end(), ' ');
    const auto* text = static_cast<const uint8_t*>(key);
    // Text stops at its zero byte, so "AB" in a field of 5 becomes "AB" and three spaces. Other
    // types copy `length` bytes, which the key must supply.
    for (uint32_t i = 0; i < length && text[i] != 0; ++i) value[i] = text[i];
  } else {
    std::memcpy(value.data(), key, length);
  }
}

// Working areas of a lookup, kept for the thread: a browser line of a merged table looks up
// each merged record, so a lookup must not allocate.
struct tLookupScratch {
  std::vector<uint8_t> value, image, copy, now, now_key;
};

tLookupScratch& Scratch() {
  thread_local tLookupScratch scratch;
  return scratch;
}

}  // namespace

// Returns the record number, 0 when nothing is found or an argument is unusable, or a negative
// engine code. The contents of `buffer` count only with a positive result.
int32_t CachedKeyLookup(tRecKeyCache& cache, int field, const void* key, uint8_t* buffer,
                        tIARecord* record, engine::tTableHandle table,
                        engine::tReqResult* selection, bool all_records) {
  engine::tReqResult* const members = all_records ? nullptr : selection;
  if (field < 0 || record == nullptr || key == nullptr) return 0;
  const uint8_t type = record->FieldType(field);
  const uint32_t length = record->FieldLen(field);
  // Kept for the thread so that its names keep their room.
  thread_local engine::tTableInfo info;
  const int code = engine::znTableInfo(table, info);
  if (code < 0) return code;
  tLookupScratch& s = Scratch();
  std::vector<uint8_t>& value = s.value;
  AsKey(key, type, length, value);
  const auto cache_field = static_cast<int16_t>(field);
  int32_t result = 0;
  bool stale = false;
  const int32_t cached = cache.SearchInCache(cache_field, value);
  if (cached > 0) {
    std::vector<uint8_t>& image = s.image;
    image.assign(3 + info.record_length, 0);
    // The record may have left the selection or become unreadable since it was remembered.
    stale = !InSelection(members, table, static_cast<uint32_t>(cached)) ||
            engine::znReadRecord(selection, table, static_cast<uint32_t>(cached), image.data()) < 0;
    if (!stale) {
      // The caller's record is only borrowed to decode the key field, so its own data pointer is
      // put back afterwards.
      uint8_t* const saved = record->Data();
      if (buffer != nullptr) {
        std::memcpy(buffer, image.data() + 3, info.record_length);
        record->SetData(buffer);
      } else {
        std::vector<uint8_t>& copy = s.copy;
        copy.assign(image.begin() + 3, image.end());
        copy.resize(std::max<size_t>(copy.size(), record->RecordLen()), 0);
        record->SetData(copy.data());
      }
      std::vector<uint8_t>& now = s.now;
      now.assign(std::max<uint32_t>(length, 256), 0);
      record->GetField(field, now.data());
      record->SetData(saved);
      // Both keys go through AsKey, so differences in padding do not make an entry stale.
      AsKey(now.data(), type, length, s.now_key);
      stale = std::memcmp(s.now_key.data(), value.data(), length) != 0;
      if (!stale) result = cached;
    }
  }
  // Reached without a remembered number as well as with a stale one.
  if (result == 0) {
    uint32_t reference = 0;
    result = g_by_uniq(selection, table, field, reference, value.data());
    // The engine answers for the whole table; the caller sees only its selection.
    if (result > 0 && !InSelection(members, table, static_cast<uint32_t>(result))) result = 0;
    if (result > 0 && buffer != nullptr) {
      std::vector<uint8_t>& image = s.image;
      image.assign(3 + info.record_length, 0);
      const int32_t read =
          engine::znReadRecord(selection, table, static_cast<uint32_t>(result), image.data());
      if (read < 0)
        result = read;
      else
        std::memcpy(buffer, image.data() + 3, info.record_length);
    }
  }
  // A confirmed hit is accepted too, which renews its stamp; a stale entry is overwritten with the
  // new number, or dropped if the search gave none.
  if (result > 0)
    cache.Accept(cache_field, value, result);
  else if (stale)
    cache.DelFromCache(cache_field, value);
  return result;
}

}  // namespace dblayer
