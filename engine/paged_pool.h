// The paged pool's allocation area as the engine works on it: page slots, the sorted index,
// the eviction order, the object table, the clock, and popularity that halves every 100,000
// clock units. Used by the paged images and their tests; every call needs the pool locked.
#ifndef ENGINE_PAGED_POOL_H_
#define ENGINE_PAGED_POOL_H_

#include <cstdint>

#include "engine/cache_resource.h"

namespace engine {

// v decayed over `age` clock units.
double DecayPopularity(uint32_t v, uint32_t age);

class tPagedPool {
 public:
  // REQUIRES: pool.Locked() for the life of the object.
  tPagedPool(tCacheResource& pool, uint32_t cache_kb) : pool_(pool), cache_kb_(cache_kb) {}

  // Whether the allocation area `area` of `alloc_size` used bytes, over a data area of
  // `data_size`, can be worked on: counts, slot numbers and pages all inside the areas, the
  // object table in rising id order without repeats. A pool without slots fits (it is made
  // anew).
  static bool LayoutFits(const uint8_t* area, uint32_t alloc_size, uint32_t data_size);
  // A pool without its first slots (new, or reset after its holder died).
  bool IsNew() const;
  // First slots: 32 free slots and room for 131072 bytes of pages.
  void Create();

  uint32_t Slots() const { return Get(0); }
  uint32_t FreeSlots() const { return Get(4); }
  uint32_t UsedSlots() const { return Get(8); }
  uint32_t Clock() const { return Get(16); }
  uint32_t Hits() const { return Get(20); }
  uint32_t Misses() const { return Get(24); }
  uint32_t ObjectCount() const { return Get(28); }

  // The object's 20-byte entry, or null.
  uint8_t* FindObject(uint32_t id) const;
  // Adds the entry (size, uncached size from the cache size, time = clock, popularity 0).
  void AddObject(uint32_t id, uint32_t size);
  // Removes the entry and frees every page of the object.
  void RemoveObject(uint32_t id);
  // Raises an object's size to `size` and refreshes its popularity.
  void TouchObject(uint32_t id, uint32_t size);
  // The slot holding the object's page at `address`, or -1.
  int32_t FindPage(uint32_t id, uint32_t address) const;
  // Counts a hit or a miss, halving both first when either is full.
  void CountAccess(bool hit);
  // A popularity and time pair (at `p`) refreshed to the clock.
  void Touch(uint8_t* p);
  // Advances the clock, rebasing every time when it turns negative.
  void IncTime(uint32_t delta);
  // Stores `length` bytes as the page at `address` unless it is there already; false when no
  // slot could be had.
  bool StorePage(uint32_t id, uint32_t address, const uint8_t* bytes, uint32_t length);
  // Makes room for k pages: grows the pool while the cache size allows, else evicts the least
  // popular pages, at least 5 % of the used ones.
  void DropPages(uint32_t k);

  uint8_t* Descriptor(uint32_t slot) const;
  uint8_t* PageData(uint32_t slot) const;
  uint32_t ValidLength(uint32_t slot) const;
  void SetValidLength(uint32_t slot, uint32_t length);

  // Test seams.
  void TEST_SetClock(uint32_t clock) { Put(16, clock); }
  void TEST_SetCounts(uint32_t hits, uint32_t misses) {
    Put(20, hits);
    Put(24, misses);
  }

 private:
  uint8_t* A() const { return pool_.Alloc(); }
  uint32_t Get(uint32_t offset) const;
  void Put(uint32_t offset, uint32_t value);
  uint8_t* Index() const;
  uint8_t* SlotArray() const;
  uint8_t* ObjectTable() const;
  // Index position of the first used entry not below (id, address).
  uint32_t LowerBound(uint32_t id, uint32_t address) const;
  void Grow(uint32_t slots);
  void RecomputeUncached();
  void Evict(uint32_t k);
  void SortObjectsById();

  tCacheResource& pool_;
  uint32_t cache_kb_;
};

}  // namespace engine

#endif  // ENGINE_PAGED_POOL_H_
