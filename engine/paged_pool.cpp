// Slots, index, eviction and clock of the paged pool.
#include "engine/paged_pool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/byte_order.h"
#include "engine/page_cache_format.h"

namespace engine {

using namespace cache_format;

namespace {

// IncTime takes this off the clock once its top bit is set: 0x80000010 becomes 0x40000010, and
// stamps above this value move down by the same amount.
constexpr uint32_t kRebase = 0x40000000;
constexpr uint32_t kFreshPopularity = 1000;
constexpr uint32_t kCounterFull = 2147483647;

// A descriptor's page word holds the page address with the valid length minus one in its low bits.
// With 4096-byte pages, address 0x3000 and 512 valid bytes are stored as 0x31FF; this returns
// 0x3000, and ValidLength returns 0x1FF + 1 = 512.
uint32_t PageOf(uint32_t address_and_length) {
  return address_and_length & ~(kPageSize - 1);
}

}  // namespace

double DecayPopularity(uint32_t v, uint32_t age) {
  // The factor is ln 2 / 100000, so 1000 falls to about 500 at age 100000.
  return v * std::exp(-static_cast<double>(age) * 6.93147e-6);
}

uint32_t tPagedPool::Get(uint32_t offset) const {
  return GetU32(A() + offset);
}
void tPagedPool::Put(uint32_t offset, uint32_t value) {
  PutU32(A() + offset, value);
}
uint8_t* tPagedPool::Index() const {
  // The place depends on the stored slot count and the area's start, so fetch the pointer again
  // after the area is resized or kSlots changes.
  return A() + IndexOffset(Slots());
}
uint8_t* tPagedPool::SlotArray() const {
  return A() + SlotArrayOffset(Slots());
}
uint8_t* tPagedPool::ObjectTable() const {
  return A() + ObjectTableOffset(Slots());
}
uint8_t* tPagedPool::Descriptor(uint32_t slot) const {
  return A() + kPagedHead + kDescSize * slot;
}
uint8_t* tPagedPool::PageData(uint32_t slot) const {
  return pool_.Data() + static_cast<size_t>(slot) * kPageSize;
}
uint32_t tPagedPool::ValidLength(uint32_t slot) const {
  return (GetU32(Descriptor(slot) + kDescPage) & (kPageSize - 1)) + 1;
}
// length must be 1 to kPageSize: with 0, length - 1 wraps to all ones and overwrites the address
// bits.
void tPagedPool::SetValidLength(uint32_t slot, uint32_t length) {
  uint8_t* d = Descriptor(slot);
  PutU32(d + kDescPage, PageOf(GetU32(d + kDescPage)) | (length - 1));
}

bool tPagedPool::LayoutFits(const uint8_t* a, uint32_t alloc_size, uint32_t data_size) {
  const uint32_t p = GetU32(a + kSlots);
  // Matches the test in IsNew: such a pool passes without further checks because Create lays it
  // out from scratch.
  if (alloc_size < PagedAllocSize(kFirstSlots, 1) || p == 0) return true;
  // Widened to 64 bits so that bad counts cannot wrap into a match: 0xFFFFFFFF free plus 33 used
  // would give 32 in 32 bits.
  const uint64_t free = GetU32(a + kFree), used = GetU32(a + kUsed);
  const uint64_t objects = GetU32(a + kObjects);
  // A slot costs 24 bytes: its descriptor and 4 bytes in each of the two slot lists. 32 slots and
  // one object need 48 + 768 + 20 = 836 bytes.
  if (48 + 24 * uint64_t{p} + kObjectSize * objects > alloc_size ||
      uint64_t{p} * kPageSize > data_size || free + used != p ||
      used * 4 != GetU32(a + kUsedLength))
    return false;
  const uint8_t* index = a + IndexOffset(p);
  const uint8_t* slots = a + SlotArrayOffset(p);
  // Other methods turn these numbers into descriptor and page addresses without a range check, so
  // both lists are tested in full, free part included.
  for (uint32_t i = 0; i < p; ++i)
    if (GetU32(index + 4 * i) >= p || GetU32(slots + 4 * i) >= p) return false;
  // Objects are found by a binary search on their id.
  const uint8_t* table = a + ObjectTableOffset(p);
  for (uint64_t i = 1; i < objects; ++i)
    if (GetU32(table + kObjectSize * (i - 1)) >= GetU32(table + kObjectSize * i)) return false;
  return true;
}

bool tPagedPool::IsNew() const {
  return pool_.AllocSize() < PagedAllocSize(kFirstSlots, 1) || Slots() == 0;
}

void tPagedPool::Create() {
  pool_.BeginChange();
  pool_.SetAllocSize(PagedAllocSize(kFirstSlots, 0));
  std::memset(A(), 0, PagedAllocSize(kFirstSlots, 0));
  // The slot count goes in before Index and SlotArray are called, since both work out their place
  // from it.
  Put(kSlots, kFirstSlots);
  Put(kFree, kFirstSlots);
  for (uint32_t s = 0; s < kFirstSlots; ++s) {
    PutU32(Index() + 4 * s, s);
    PutU32(SlotArray() + 4 * s, s);
  }
  pool_.SetResourceSize(kFirstDataSize);
  pool_.EndChange();
}

uint8_t* tPagedPool::FindObject(uint32_t id) const {
  uint8_t* t = ObjectTable();
  uint32_t lo = 0, hi = ObjectCount();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const uint32_t v = GetU32(t + kObjectSize * mid);
    if (v == id) return t + kObjectSize * mid;
    if (v < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

void tPagedPool::AddObject(uint32_t id, uint32_t size) {
  if (FindObject(id) != nullptr) return;
  pool_.BeginChange();
  const uint32_t o = ObjectCount();
  pool_.SetAllocSize(PagedAllocSize(Slots(), o + 1));
  // Fetched after the resize, so that it points into the area as it now stands.
  uint8_t* t = ObjectTable();
  uint32_t at = 0;
  while (at < o && GetU32(t + kObjectSize * at) < id) ++at;
  std::memmove(t + kObjectSize * (at + 1), t + kObjectSize * at, kObjectSize * (o - at));
  uint8_t* e = t + kObjectSize * at;
  const uint64_t limit = static_cast<uint64_t>(cache_kb_) * 1024;
  PutU32(e + kObjId, id);
  PutU32(e + kObjSize, size);
  // With a 1024 KB cache the limit is 1048576, so an object of 1500000 bytes starts with 451424
  // uncached.
  PutU32(e + kObjUncached, size > limit ? static_cast<uint32_t>(size - limit) : 0);
  PutU32(e + kObjTime, Clock());
  PutU32(e + kObjPopularity, 0);
  Put(kObjects, o + 1);
  pool_.EndChange();
}

// p is the start of a time and popularity pair, laid out alike in descriptors and object entries.
// A popularity of 1000 stamped 100000 units ago decays to 500 and becomes 1500. The unsigned age
// relies on no stamp being later than the clock.
void tPagedPool::Touch(uint8_t* p) {
  const uint32_t clock = Clock();
  const double v = DecayPopularity(GetU32(p + kStampPopularity), clock - GetU32(p + kStampTime));
  PutU32(p + kStampPopularity, static_cast<uint32_t>(v) + kFreshPopularity);
  PutU32(p + kStampTime, clock);
}

void tPagedPool::TouchObject(uint32_t id, uint32_t size) {
  uint8_t* e = FindObject(id);
  if (e == nullptr) return;
  pool_.BeginChange();
  Touch(e + kObjTime);
  // The uncached size is not adjusted here; it stays as AddObject or RecomputeUncached left it.
  if (size > GetU32(e + kObjSize)) PutU32(e + kObjSize, size);
  pool_.EndChange();
}

// Searches the used part of the index, which is sorted by owner and then page address; the free
// slots behind it have no order. Returns UsedSlots() when every used entry is below the key, so
// callers must check before reading an entry there.
uint32_t tPagedPool::LowerBound(uint32_t id, uint32_t address) const {
  const uint8_t* index = Index();
  uint32_t lo = 0, hi = UsedSlots();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const uint8_t* d = Descriptor(GetU32(index + 4 * mid));
    const uint32_t owner = GetU32(d + kDescOwner), page = PageOf(GetU32(d + kDescPage));
    if (owner < id || (owner == id && page < address)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// address must be the start of a page, since it is compared with the length bits stripped.
int32_t tPagedPool::FindPage(uint32_t id, uint32_t address) const {
  const uint32_t at = LowerBound(id, address);
  if (at >= UsedSlots()) return -1;
  const uint32_t slot = GetU32(Index() + 4 * at);
  const uint8_t* d = Descriptor(slot);
  return GetU32(d + kDescOwner) == id && PageOf(GetU32(d + kDescPage)) == address
             ? static_cast<int32_t>(slot)
             : -1;
}

void tPagedPool::CountAccess(bool hit) {
  pool_.BeginChange();
  // Halving both counters roughly keeps the hit ratio that DropPages tests. With 2147483647 hits
  // and 1000 misses, a further hit leaves 1073741824 and 500.
  if (Hits() >= kCounterFull || Misses() >= kCounterFull) {
    Put(kHits, Hits() / 2);
    Put(kMisses, Misses() / 2);
  }
  Put(hit ? kHits : kMisses, (hit ? Hits() : Misses()) + 1);
  pool_.EndChange();
}

void tPagedPool::IncTime(uint32_t delta) {
  pool_.BeginChange();
  uint32_t clock = Clock() + delta;
  if (static_cast<int32_t>(clock) < 0) {
    // Ages below kRebase survive the move; older entries keep their decayed value as if
    // last touched at the new zero.
    clock -= kRebase;
    auto rebase = [](uint8_t* p) {
      const uint32_t time = GetU32(p + kStampTime);
      if (time > kRebase) {
        PutU32(p + kStampTime, time - kRebase);
      } else {
        // A popularity of 2000 stamped 100000 units before kRebase decays to 1000, gains
        // kFreshPopularity and is stored as 2000 at time 0.
        PutU32(p + kStampPopularity, static_cast<uint32_t>(DecayPopularity(
                                         GetU32(p + kStampPopularity), kRebase - time)) +
                                         kFreshPopularity);
        PutU32(p + kStampTime, 0);
      }
    };
    // Free slots can be left out: their descriptors are zeroed when they are created or freed.
    const uint8_t* index = Index();
    for (uint32_t i = 0; i < UsedSlots(); ++i)
      rebase(Descriptor(GetU32(index + 4 * i)) + kDescTime);
    uint8_t* t = ObjectTable();
    for (uint32_t i = 0; i < ObjectCount(); ++i) rebase(t + kObjectSize * i + kObjTime);
  }
  Put(kClock, clock);
  pool_.EndChange();
}

bool tPagedPool::StorePage(uint32_t id, uint32_t address, const uint8_t* bytes, uint32_t length) {
  if (length == 0) return false;
  // Room is made before any position or pointer is taken, because DropPages can resize the area
  // and reorder the index.
  if (FreeSlots() == 0) DropPages(1);
  if (FreeSlots() == 0) return false;
  if (FindPage(id, address) >= 0) return true;  // stored by another process meanwhile
  pool_.BeginChange();
  const uint32_t used = UsedSlots();
  uint8_t* index = Index();
  // The index holds used slots first and free ones after, so entry `used` is the first free slot.
  // It is read now because the shift below overwrites that entry.
  const uint32_t slot = GetU32(index + 4 * used);
  std::memcpy(PageData(slot), bytes, length);
  uint8_t* d = Descriptor(slot);
  PutU32(d + kDescOwner, id);
  PutU32(d + kDescPage, address | (length - 1));
  PutU32(d + kDescTime, Clock());
  PutU32(d + kDescPopularity, kFreshPopularity);
  // kUsed is still the old count, so the search does not run into the slot being added.
  const uint32_t at = LowerBound(id, address);
  std::memmove(index + 4 * (at + 1), index + 4 * at, 4 * (used - at));
  PutU32(index + 4 * at, slot);
  // The slot array's free part holds the same numbers: bring this one to the used end.
  uint8_t* slots = SlotArray();
  // Swaps the slot to the front of the free part: with 5, 7, 9 there and slot 9 taken, it becomes
  // 9, 7, 5.
  for (uint32_t i = used; i < Slots(); ++i) {
    if (GetU32(slots + 4 * i) != slot) continue;
    PutU32(slots + 4 * i, GetU32(slots + 4 * used));
    PutU32(slots + 4 * used, slot);
    break;
  }
  Put(kFree, FreeSlots() - 1);
  Put(kUsed, used + 1);
  Put(kUsedLength, (used + 1) * 4);
  pool_.EndChange();
  return true;
}

void tPagedPool::Grow(uint32_t slots) {
  const uint32_t old = Slots(), objects = ObjectCount();
  pool_.BeginChange();
  pool_.SetAllocSize(PagedAllocSize(slots, objects));
  pool_.SetResourceSize(slots * kPageSize);
  uint8_t* a = A();
  // Highest first: each part moves up past the old place of the next.
  std::memmove(a + ObjectTableOffset(slots), a + ObjectTableOffset(old), kObjectSize * objects);
  std::memmove(a + SlotArrayOffset(slots), a + SlotArrayOffset(old), 4 * old);
  std::memmove(a + IndexOffset(slots), a + IndexOffset(old), 4 * old);
  // Cleared after the index has moved away, because its old place lies in this range. The extra 16
  // bytes are the gap between the last descriptor and the index.
  std::memset(a + kPagedHead + kDescSize * old, 0, kDescSize * (slots - old) + 16);
  for (uint32_t s = old; s < slots; ++s) {
    PutU32(a + IndexOffset(slots) + 4 * s, s);
    PutU32(a + SlotArrayOffset(slots) + 4 * s, s);
  }
  // Written after the moves, which use explicit old and new offsets; Index and the other accessors
  // follow the new layout from here on.
  Put(kSlots, slots);
  Put(kFree, FreeSlots() + (slots - old));
  pool_.EndChange();
}

void tPagedPool::SortObjectsById() {
  uint8_t* t = ObjectTable();
  const uint32_t o = ObjectCount();
  std::vector<std::array<uint8_t, kObjectSize>> rows(o);
  for (uint32_t i = 0; i < o; ++i) std::memcpy(rows[i].data(), t + kObjectSize * i, kObjectSize);
  std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
    return GetU32(x.data()) < GetU32(y.data());
  });
  for (uint32_t i = 0; i < o; ++i) std::memcpy(t + kObjectSize * i, rows[i].data(), kObjectSize);
}

void tPagedPool::RecomputeUncached() {
  uint8_t* t = ObjectTable();
  const uint32_t o = ObjectCount();
  std::vector<uint32_t> order(o);
  for (uint32_t i = 0; i < o; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    return GetU32(t + kObjectSize * x + kObjPopularity) <
           GetU32(t + kObjectSize * y + kObjPopularity);
  });
  // Objects draw on a budget of five pages per slot, lowest stored popularity first. With 32 slots
  // that is 160 pages: a 100-page object leaves 60, then one of 819200 bytes gets 60 * 4096 =
  // 245760 cached and 573440 uncached, and those after it are wholly uncached.
  uint64_t budget = 5ull * Slots();
  const uint64_t limit = static_cast<uint64_t>(cache_kb_) * 1024;
  for (uint32_t i : order) {
    uint8_t* e = t + kObjectSize * i;
    const uint64_t size = GetU32(e + kObjSize);
    const uint64_t pages = (size + kPageSize - 1) / kPageSize;
    uint64_t uncached = 0;
    if (pages < budget) {
      budget -= pages;
    } else {
      const uint64_t room = budget * kPageSize;
      uncached = size > room ? size - room : 0;
      budget = 0;
    }
    if (size > limit) uncached = std::max(uncached, size - limit);
    PutU32(e + kObjUncached, static_cast<uint32_t>(uncached));
  }
}

// k must not exceed the used count; DropPages caps it. Both lists are rewritten so that their
// first used - k entries are the survivors.
void tPagedPool::Evict(uint32_t k) {
  const uint32_t used = UsedSlots(), clock = Clock();
  uint8_t* slots = SlotArray();
  std::vector<uint32_t> order(used);
  for (uint32_t i = 0; i < used; ++i) order[i] = GetU32(slots + 4 * i);
  auto decayed = [&](uint32_t s) {
    const uint8_t* d = Descriptor(s);
    return DecayPopularity(GetU32(d + kDescPopularity), clock - GetU32(d + kDescTime));
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return decayed(x) < decayed(y); });
  // A zero owner is what marks a slot as evicted in the index pass below, so stored pages need a
  // non-zero object id.
  for (uint32_t i = 0; i < k; ++i) std::memset(Descriptor(order[i]), 0, kDescSize);
  // Index: the pages left, still in their order, then the freed slots, then the free ones.
  uint8_t* index = Index();
  std::vector<uint32_t> kept;
  kept.reserve(used - k);
  for (uint32_t i = 0; i < used; ++i) {
    const uint32_t s = GetU32(index + 4 * i);
    if (GetU32(Descriptor(s)) != 0) kept.push_back(s);
  }
  uint32_t at = 0;
  for (uint32_t s : kept) PutU32(index + 4 * at++, s);
  // With index 3, 1, 0, 2 and slot 1 evicted, the result is 3, 0, 2, 1; the freed slot then comes
  // first in the free part.
  for (uint32_t i = 0; i < k; ++i) PutU32(index + 4 * at++, order[i]);
  // Slot array: the survivors in popularity order, then the same freed slots.
  for (uint32_t i = 0; i < used - k; ++i) PutU32(slots + 4 * i, order[k + i]);
  for (uint32_t i = 0; i < k; ++i) PutU32(slots + 4 * (used - k + i), order[i]);
  Put(kFree, FreeSlots() + k);
  Put(kUsed, used - k);
  Put(kUsedLength, (used - k) * 4);
}

void tPagedPool::DropPages(uint32_t k) {
  const uint32_t step = std::max(k, 32u);
  const uint32_t most = cache_kb_ / 4;
  // The cache size gives the limit in 4 KB pages. At 1024 KB that is 256: a full pool of 192 slots
  // grows to 224, but at 224 the 32 left are not more than the step, so pages are evicted. As free
  // slots are below k, used + step exceeds the present slot count.
  if (FreeSlots() < k && most > UsedSlots() && most - UsedSlots() > step) Grow(UsedSlots() + step);
  // A request larger than the whole pool is given up, so callers must check FreeSlots afterwards,
  // as StorePage does.
  if (Slots() < k || FreeSlots() >= k) return;
  pool_.BeginChange();
  k -= FreeSlots();
  const uint64_t all = static_cast<uint64_t>(Hits()) + Misses();
  if (all != 0 && static_cast<double>(Hits()) / static_cast<double>(all) <= 0.7) {
    RecomputeUncached();
    SortObjectsById();
  }
  // Freeing a batch spares a full sort on each store: with 224 used slots, a shortage of 1 evicts
  // 11.
  k = std::min(std::max(k, static_cast<uint32_t>(UsedSlots() * 0.05)), UsedSlots());
  Evict(k);
  pool_.EndChange();
}

void tPagedPool::RemoveObject(uint32_t id) {
  pool_.BeginChange();
  // The object's pages are one run of the index.
  const uint32_t used = UsedSlots();
  uint8_t* index = Index();
  uint32_t from = LowerBound(id, 0), to = from;
  while (to < used && GetU32(Descriptor(GetU32(index + 4 * to))) == id) ++to;
  const uint32_t n = to - from;
  if (n > 0) {
    // Saved first, because closing the gap in the index overwrites these entries.
    std::vector<uint32_t> gone(n);
    for (uint32_t i = 0; i < n; ++i) gone[i] = GetU32(index + 4 * (from + i));
    std::stable_sort(gone.begin(), gone.end(), [&](uint32_t x, uint32_t y) {
      return GetU32(Descriptor(x) + 12) < GetU32(Descriptor(y) + 12);
    });
    std::memmove(index + 4 * from, index + 4 * to, 4 * (used - to));
    for (uint32_t i = 0; i < n; ++i) PutU32(index + 4 * (used - n + i), gone[i]);
    uint8_t* slots = SlotArray();
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < used; ++i) {
      const uint32_t s = GetU32(slots + 4 * i);
      // Tells the object's slots by their owner, so the descriptors may be cleared only after this
      // pass.
      if (GetU32(Descriptor(s)) != id) kept.push_back(s);
    }
    for (uint32_t i = 0; i < kept.size(); ++i) PutU32(slots + 4 * i, kept[i]);
    for (uint32_t i = 0; i < n; ++i) PutU32(slots + 4 * (used - n + i), gone[i]);
    for (uint32_t s : gone) std::memset(Descriptor(s), 0, kDescSize);
    Put(kFree, FreeSlots() + n);
    Put(kUsed, used - n);
    Put(kUsedLength, (used - n) * 4);
  }
  // Runs even when the object had no pages, and an unknown id is no error.
  if (uint8_t* e = FindObject(id)) {
    uint8_t* t = ObjectTable();
    const auto at = static_cast<uint32_t>((e - t) / kObjectSize);
    const uint32_t o = ObjectCount();
    std::memmove(e, e + kObjectSize, kObjectSize * (o - at - 1));
    Put(kObjects, o - 1);
  }
  pool_.EndChange();
}

}  // namespace engine
