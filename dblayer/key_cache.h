// The handler's cache of unique-key lookups: (field, key value) → record number, the least
// recently used pair leaving first. A cached number is trusted only after the record has been
// read and found to hold the key, so deletions and key changes elsewhere need no notice.
#ifndef DBLAYER_KEY_CACHE_H_
#define DBLAYER_KEY_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace dblayer {

class tIARecord;

inline constexpr uint16_t kKeyCacheCapacity = 1000;

class tRecKeyCache {
 public:
  static constexpr int32_t kClockStart = INT32_MIN;

  tRecKeyCache() = default;
  // A copy keeps the pairs; the remembered last find belongs to the original's map.
  tRecKeyCache(const tRecKeyCache& other) : items_(other.items_), clock_(other.clock_), capacity_(other.capacity_) {}
  tRecKeyCache& operator=(const tRecKeyCache& other) {
    items_ = other.items_;
    last_ = items_.end();
    clock_ = other.clock_;
    capacity_ = other.capacity_;
    return *this;
  }

  // The cached record number, or -1.
  int32_t SearchInCache(int16_t field, const std::vector<uint8_t>& key) const;
  // Remembers or refreshes the pair; an empty key is not cached.
  void Accept(int16_t field, const std::vector<uint8_t>& key, int32_t number);
  void DelFromCache(int16_t field, const std::vector<uint8_t>& key);
  void ClearCache();

  uint16_t Capacity() const { return capacity_; }
  // 0 switches the cache off.
  void SetCapacity(uint16_t capacity) { capacity_ = capacity; }
  size_t Count() const { return items_.size(); }
  int32_t Clock() const { return clock_; }
  // The stamp of a cached pair, for tests of the order of leaving; 0 when absent.
  int32_t StampOf(int16_t field, const std::vector<uint8_t>& key) const;

 private:
  struct Item {
    int32_t stamp = 0;
    int32_t number = 0;
  };
  using Key = std::pair<int16_t, std::vector<uint8_t>>;
  // A key looked for without copying it into a pair of its own.
  struct KeyView {
    int16_t field;
    const uint8_t* data;
    size_t size;
  };
  // Orders as the pair does: the field, then the bytes unsigned, the shorter first on a tie.
  struct KeyLess {
    using is_transparent = void;
    static KeyView View(const Key& k) { return {k.first, k.second.data(), k.second.size()}; }
    static KeyView View(const KeyView& k) { return k; }
    static bool Less(const KeyView& a, const KeyView& b);
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return Less(View(a), View(b));
    }
  };
  using Map = std::map<Key, Item, KeyLess>;

  // The pair of the key, through the last one found when it is the same key.
  Map::iterator Find(int16_t field, const std::vector<uint8_t>& key) const;
  void Erase(Map::iterator it);
  void Evict();
  void PackTime();

  mutable Map items_;
  // The pair the last search found (end when none): a lookup that finds its key searches once
  // and then refreshes that pair.
  mutable Map::iterator last_ = items_.end();
  int32_t clock_ = kClockStart;
  uint16_t capacity_ = kKeyCacheCapacity;
};

// The engine's unique-key search, replaceable so that a test can count index searches.
using ZnRecordByUniq = int32_t (*)(engine::tReqResult* source, engine::tTableHandle table,
                                   int element, uint32_t& reference, const void* value);
ZnRecordByUniq SetZnRecordByUniq(ZnRecordByUniq search);

// The lookup of a unique key through the cache: the record number, 0 when none, or an engine
// error. With a buffer the record found is read into it. The record must lie in `selection`
// unless the selection holds every live record (`all_records`).
int32_t CachedKeyLookup(tRecKeyCache& cache, int field, const void* key, uint8_t* buffer,
                        tIARecord* record, engine::tTableHandle table,
                        engine::tReqResult* selection, bool all_records = false);

}  // namespace dblayer

#endif  // DBLAYER_KEY_CACHE_H_
