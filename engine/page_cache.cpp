// Object images: attaching to a pool, whole objects in the small pools, and reads through
// the paged pool.
#include "engine/page_cache.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/page_cache_format.h"
#include "engine/paged_pool.h"

namespace engine {

using namespace cache_format;

// --- tObjectImage --------------------------------------------------------------------------

tObjectImage::~tObjectImage() {
  // A derived destructor has already let the data go; this only covers a failed construction.
  if (pool_ != nullptr) dictionary_.DetachPool(pool_);
}

// The flag makes a repeated call return at once. Derived destructors must call this themselves,
// because RemoveData is virtual and its override can no longer be reached from the base
// destructor.
void tObjectImage::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // Without a pool there are no data to drop, so only the user count is given back. Exceptions end
  // here because this runs inside destructors.
  if (pool_ == nullptr) {
    try {
      if (id_ != 0) dictionary_.FreeResource(id_);
    } catch (...) {
    }
    return;
  }
  try {
    tPoolLock lock(*pool_);
    // The id is freed and the data removed under one hold of the lock, so that nobody who searches
    // the pool under the lock finds the entry between the two steps.
    if (id_ != 0 && dictionary_.FreeResource(id_)) RemoveData();
  } catch (...) {
    // Left for the next process to find stale.
  }
  // Detaching comes after the lock's scope has ended, since the lock refers to the pool. The null
  // pointer keeps the base destructor from detaching a second time.
  dictionary_.DetachPool(pool_);
  pool_ = nullptr;
}

int32_t tObjectImage::Read(uint32_t selector, uint32_t position, uint32_t count, void* buffer) {
  return DoRead(selector, position, count, buffer);
}

void tObjectImage::FreeAddr() {
  // The counterpart of a GetAddr that returned an address. After a null from GetAddr the lock is
  // already released and this must not be called.
  if (pool_ != nullptr) pool_->Unlock();
}

void tObjectImage::InitializeCRes(const std::string& pool_name, uint32_t kind) {
  if (pool_ == nullptr) pool_ = dictionary_.AttachPool(pool_name, kind);
}

bool tObjectImage::CanUpLoad() {
  return pool_ != nullptr && !dictionary_.Failed();
}

int32_t tObjectImage::DoHardRead(uint32_t selector, uint32_t position, uint32_t count,
                                 void* buffer) {
  return hard_read_ ? hard_read_(selector, position, count, buffer) : -1;
}

// --- tSmallObjectImage ---------------------------------------------------------------------

tSmallObjectImage::~tSmallObjectImage() {
  Destroy();
}

bool tSmallObjectImage::CanUpLoad() {
  if (!tObjectImage::CanUpLoad()) return false;
  if (IsRemoteData()) return true;
  // Added in 64 bits so that the sum cannot wrap. With a budget of 1000000 and 900000 in the small
  // pools, an object of 150000 is refused and one of 100000 still fits.
  const uint64_t total = static_cast<uint64_t>(dictionary_.PoolsSize(kSmallPool)) + TotalDataSize();
  return total <= dictionary_.Context().memory_budget;
}

uint8_t* tSmallObjectImage::FindAData() {
  if (id_ == 0) return nullptr;
  uint8_t* a = pool_->Alloc();
  const uint32_t count = GetU32(a);
  // The count comes from shared memory, so it is checked against the used area before the walk: 3
  // entries of 12 bytes need 4 + 36 = 40 bytes. The walk steps by this image's own entry length,
  // so one pool must hold entries of one length.
  if (kEntryCountSize + static_cast<uint64_t>(count) * entry_size_ > pool_->AllocSize())
    return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* e = a + kEntryCountSize + i * entry_size_;
    if (GetU32(e + kEntryId) != id_) continue;
    if (uint64_t{GetU32(e + kEntryDataAt)} + GetU32(e + kEntryDataSize) <= pool_->ResourceSize())
      return e;
    // Its data would lie past the data area: the pool is damaged.
    pool_->Rebuild();
    return nullptr;
  }
  return nullptr;
}

// Works optimistically: notes the change count, searches and copies, then accepts the copy only if
// the count is still the same. Every -1 sends DoRead on to the locked path.
int32_t tSmallObjectImage::ReadUnlocked(uint32_t position, uint32_t count, void* buffer) {
  if (pool_ == nullptr || id_ == 0) return -1;
  const uint32_t before = pool_->ChangeCount();
  if (before & 1) return -1;
  const uint8_t* a = pool_->Alloc();
  const uint32_t mapped = pool_->AllocMapped();
  if (mapped < kEntryCountSize) return -1;
  const uint32_t entries = GetU32(a);
  // Without the lock another process may have grown the area beyond what is mapped here, so the
  // bound is the mapping and not the used size.
  if (kEntryCountSize + uint64_t{entries} * entry_size_ > mapped) return -1;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = a + kEntryCountSize + i * entry_size_;
    if (GetU32(e + kEntryId) != id_) continue;
    const uint32_t at = GetU32(e + kEntryDataAt), size = GetU32(e + kEntryDataSize);
    uint32_t n = 0;
    if (position < size) {
      n = std::min(count, size - position);
      if (uint64_t{at} + position + n > pool_->DataMapped()) return -1;
      std::memcpy(buffer, pool_->Data() + at + position, n);
    }
    // A different count means the bytes may have moved during the copy, so the buffer's contents
    // are worthless and get overwritten by the next attempt. A position at or past the end gives
    // 0, which is an answer and not a failure.
    return pool_->ChangeCountAfter() == before ? static_cast<int32_t>(n) : -1;
  }
  return -1;
}

bool tSmallObjectImage::AddToCache() {
  if (pool_ == nullptr) return false;
  // Set before the first FindAData, which steps by it. The minimum of 12 keeps room for id, offset
  // and size.
  entry_size_ = std::max(kSmallEntryBase, ADataSize());
  std::string name, key;
  CreateId(name, key);
  bool first = false;
  id_ = dictionary_.AddResource(name, key.data(), static_cast<uint32_t>(key.size()), &first);
  tPoolLock lock(*pool_);
  if (FindAData() != nullptr) {
    if (!first) return true;
    // No user of the id is left anywhere: an entry under it was left by a dead process.
    RemoveData();
  }
  // Count and end of data are read after the possible RemoveData above, which lowers both.
  const uint32_t size = TotalDataSize();
  const uint32_t count = GetU32(pool_->Alloc());
  const uint32_t offset = pool_->ResourceSize();
  pool_->BeginChange();
  // The area grows before the entry is addressed, and Alloc is asked again afterwards. With 2
  // entries of 12 bytes the used size becomes 40 and the new entry starts at 28.
  pool_->SetAllocSize(kEntryCountSize + (count + 1) * entry_size_);
  uint8_t* e = pool_->Alloc() + kEntryCountSize + count * entry_size_;
  std::memset(e, 0, entry_size_);
  PutU32(e + kEntryId, id_);
  PutU32(e + kEntryDataAt, offset);
  PutU32(e + kEntryDataSize, size);
  SetAData(e);
  pool_->SetResourceSize(offset + size);
  // On failure both sizes go back and the count was not yet raised, so the half-made entry
  // disappears. The id stays registered until Destroy, and reads fall through to the file.
  if (!FillCache(pool_->Data() + offset)) {
    pool_->SetResourceSize(offset);
    pool_->SetAllocSize(kEntryCountSize + count * entry_size_);
    pool_->EndChange();
    return false;
  }
  // Raised last, so that the entry counts only once its data are complete.
  PutU32(pool_->Alloc(), count + 1);
  pool_->EndChange();
  return true;
}

int32_t tSmallObjectImage::DoRead(uint32_t selector, uint32_t position, uint32_t count,
                                  void* buffer) {
  if (const int32_t n = ReadUnlocked(position, count, buffer); n >= 0) return n;
  if (pool_ != nullptr) {
    tPoolLock lock(*pool_);
    if (const uint8_t* e = FindAData()) {
      const uint32_t size = GetU32(e + kEntryDataSize);
      if (position >= size) return 0;
      const uint32_t n = std::min(count, size - position);
      std::memcpy(buffer, pool_->Data() + GetU32(e + kEntryDataAt) + position, n);
      return static_cast<int32_t>(n);
    }
  }
  // Not cached (any more): the file answers.
  return DoHardRead(selector, position, count, buffer);
}

int32_t tSmallObjectImage::Read(uint32_t selector, uint32_t position, uint32_t count,
                                void* buffer) {
  const int32_t n = DoRead(selector, position, count, buffer);
  if (n > 0) NotifyCacheRead(static_cast<uint32_t>(n));
  return n;
}

const uint8_t* tSmallObjectImage::GetAddr() {
  if (pool_ == nullptr) return nullptr;
  // On success the pool stays locked until FreeAddr. The address holds only that long, because
  // removing another object may shift these data.
  pool_->Lock();
  const uint8_t* e = FindAData();
  if (e == nullptr) {
    pool_->Unlock();
    return nullptr;
  }
  return pool_->Data() + GetU32(e + kEntryDataAt);
}

void tSmallObjectImage::RemoveData() {
  uint8_t* e = FindAData();
  if (e == nullptr) return;
  uint8_t* a = pool_->Alloc();
  const uint32_t count = GetU32(a);
  // Taken out before anything moves: the later memmove overwrites the entry itself.
  const uint32_t offset = GetU32(e + kEntryDataAt), size = GetU32(e + kEntryDataSize);
  const uint32_t total = pool_->ResourceSize();
  const auto at = static_cast<uint32_t>((e - (a + kEntryCountSize)) / entry_size_);
  pool_->BeginChange();
  if (offset + size <= total) {
    std::memmove(pool_->Data() + offset, pool_->Data() + offset + size, total - offset - size);
  }
  // Data lie in entry order, so just the later entries shift. With objects of 100, 50 and 30 bytes
  // at 0, 100 and 150, removing the second moves the third to 100 and leaves 130 bytes.
  for (uint32_t i = at + 1; i < count; ++i) {
    uint8_t* later = a + kEntryCountSize + i * entry_size_;
    PutU32(later + kEntryDataAt, GetU32(later + kEntryDataAt) - size);
  }
  std::memmove(e, e + entry_size_, (count - at - 1) * entry_size_);
  PutU32(a, count - 1);
  pool_->SetAllocSize(4 + (count - 1) * entry_size_);
  pool_->SetResourceSize(total >= size ? total - size : 0);
  pool_->EndChange();
}

// --- tPagedObjectImage ---------------------------------------------------------------------

namespace {

// The pool's first slots when it has none, and the object's entry when it is missing (a
// new object, or one whose pool was reset after a holder died).
void EnsureObject(tPagedPool& pp, uint32_t id, uint32_t size) {
  // Needed again under each new hold of the lock, since the pool may have been reset in between.
  if (pp.IsNew()) pp.Create();
  if (pp.FindObject(id) == nullptr) pp.AddObject(id, size);
}

}  // namespace

tPagedObjectImage::tPagedObjectImage(tCRDictionary& dictionary, uint32_t key,
                                     const std::string& file_name, tHardRead hard_read,
                                     const std::string& pool_name)
    : tObjectImage(dictionary, std::move(hard_read)) {
  uint8_t k[4];
  PutU32(k, key);
  id_ = dictionary.AddResource(file_name, k, 4, &first_user_);
  try {
    InitializeCRes(pool_name, kPagedPool);
  } catch (...) {
    // AddResource has already counted a user, and a constructor that throws gets no call of its
    // own destructor, so the count is given back here.
    Destroy();
    throw;
  }
}

tPagedObjectImage::~tPagedObjectImage() {
  Destroy();
}

void tPagedObjectImage::Open() {
  tPoolLock lock(*pool_);
  tPagedPool pp(*pool_, dictionary_.CacheSizeKB());
  // The first user anywhere finds no pages of its id but those a dead process left.
  if (first_user_ && !pp.IsNew() && pp.FindObject(id_) != nullptr) pp.RemoveObject(id_);
  // Cleared so that a second Open does not throw away pages stored since the first.
  first_user_ = false;
  EnsureObject(pp, id_, GetObjectSize());
}

void tPagedObjectImage::RemoveData() {
  tPagedPool pp(*pool_, dictionary_.CacheSizeKB());
  if (!pp.IsNew()) pp.RemoveObject(id_);
}

// Copies cached pages under the lock, reads missing ones from the file without it, then locks
// again to store them. For size 10000, position 4000 and count 5000, pages 0, 4096 and 8192
// deliver 96, 4096 and 808 bytes.
int32_t tPagedObjectImage::DoRead(uint32_t selector, uint32_t position, uint32_t count,
                                  void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t size = GetObjectSize();
  const uint64_t end = static_cast<uint64_t>(position) + count;
  // The cache covers the object; anything past its end comes from the file alone.
  const uint32_t cached_end = static_cast<uint32_t>(std::min<uint64_t>(end, size));
  uint32_t limit = std::max(position, cached_end);  // where the bytes delivered end
  uint32_t served = 0;
  std::vector<uint32_t> missing;
  const uint32_t kb = dictionary_.CacheSizeKB();
  uint32_t uncached = 0;
  if (position < cached_end) {
    tPoolLock lock(*pool_);
    tPagedPool pp(*pool_, kb);
    EnsureObject(pp, id_, size);
    pp.TouchObject(id_, size);
    // Pages starting below this address are neither counted as hits or misses nor stored when
    // missing.
    uncached = GetU32(pp.FindObject(id_) + kObjUncached);
    for (uint32_t a = position & ~(kPageSize - 1); a < cached_end; a += kPageSize) {
      const uint32_t lo = std::max(position, a);
      const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(cached_end, a + kPageSize));
      const int32_t slot = pp.FindPage(id_, a);
      if (uncached <= a) pp.CountAccess(slot >= 0);
      if (slot < 0) {
        missing.push_back(a);
        continue;
      }
      const auto s = static_cast<uint32_t>(slot);
      const uint32_t valid = pp.ValidLength(s);
      const uint32_t have = std::min(hi, a + valid);
      if (have > lo) std::memcpy(out + (lo - position), pp.PageData(s) + (lo - a), have - lo);
      if (hi > a + valid) {
        // The cached part ends inside the range: the rest of the page comes from the file.
        const uint32_t page_end = static_cast<uint32_t>(std::min<uint64_t>(size, a + kPageSize));
        // The whole remainder of the page is read, not just the part asked for, so that the cached
        // page can grow. With 1000 valid bytes in page 4096 of a 10000-byte object, that is 3096
        // bytes from 5096.
        std::vector<uint8_t> rest(page_end - (a + valid));
        const int32_t got =
            DoHardRead(selector, a + valid, static_cast<uint32_t>(rest.size()), rest.data());
        if (got < 0) return got;
        const uint32_t from = std::max(lo, a + valid);
        const uint32_t upto = std::min<uint32_t>(hi, a + valid + static_cast<uint32_t>(got));
        if (upto > from)
          std::memcpy(out + (from - position), rest.data() + (from - a - valid), upto - from);
        if (upto < hi) limit = std::min(limit, upto);
        // IsPageDirty yields a byte count, not a flag. With 1000 bytes valid, 3096 read and 2000
        // allowed, the page grows to 2000.
        const uint32_t keep = std::min({kPageSize, IsPageDirty(a), valid + got});
        if (keep > valid) {
          pool_->BeginChange();
          std::memcpy(pp.PageData(s) + valid, rest.data(), keep - valid);
          pp.SetValidLength(s, keep);
          pool_->EndChange();
        }
      }
      pool_->BeginChange();
      pp.Touch(pp.Descriptor(s) + kDescTime);
      pool_->EndChange();
      pp.IncTime(hi - lo);
      served += hi - lo;
    }
  }
  // Missing pages from the file, outside the lock.
  struct Pending {
    uint32_t address;
    // Not owned: points into the caller's buffer or into `pages`, both of which must stay put
    // until the page is stored.
    const uint8_t* bytes;
    uint32_t keep;
  };
  std::vector<Pending> pending;
  std::vector<std::vector<uint8_t>> pages;
  // Only the first and last page of a range can be wanted in part, so two buffers are enough.
  pages.reserve(2);
  for (uint32_t a : missing) {
    const uint32_t lo = std::max(position, a);
    const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(cached_end, a + kPageSize));
    const uint32_t page_end = static_cast<uint32_t>(std::min<uint64_t>(size, a + kPageSize));
    const uint8_t* bytes = nullptr;
    int32_t got = 0;
    // A page wanted in full is read straight into the caller's buffer and later cached from there.
    if (lo == a && hi == page_end) {
      got = DoHardRead(selector, a, page_end - a, out + (a - position));
      bytes = out + (a - position);
    } else {
      pages.emplace_back(page_end - a);
      got = DoHardRead(selector, a, page_end - a, pages.back().data());
      bytes = pages.back().data();
      if (got > 0 && a + static_cast<uint32_t>(got) > lo) {
        const uint32_t upto = std::min<uint32_t>(hi, a + static_cast<uint32_t>(got));
        std::memcpy(out + (lo - position), bytes + (lo - a), upto - lo);
      }
    }
    if (got < 0) return got;
    if (a + static_cast<uint32_t>(got) < hi)
      limit = std::min(limit, a + static_cast<uint32_t>(got));
    const uint32_t keep =
        a >= uncached ? std::min({kPageSize, IsPageDirty(a), static_cast<uint32_t>(got)}) : 0;
    if (keep > 0) pending.push_back({a, bytes, keep});
  }
  if (!pending.empty()) {
    tPoolLock lock(*pool_);
    tPagedPool pp(*pool_, kb);
    EnsureObject(pp, id_, size);
    for (const Pending& p : pending) {
      pp.IncTime(p.keep);
      // A page that cannot be stored ends the loop without an error, since the caller's bytes are
      // already in place.
      if (!pp.StorePage(id_, p.address, p.bytes, p.keep)) break;
    }
  }
  uint32_t tail = 0;
  // The part past the object's size is read only if no short read left a gap before it. With size
  // 10000, position 9000 and count 2000, it asks the file for 1000 bytes at 10000.
  if (end > std::max(position, size) && limit == std::max(position, cached_end)) {
    const uint32_t from = std::max(position, size);
    const int32_t got =
        DoHardRead(selector, from, static_cast<uint32_t>(end - from), out + (from - position));
    if (got < 0) return got;
    tail = static_cast<uint32_t>(got);
  }
  if (served > 0) NotifyCacheRead(served);
  return static_cast<int32_t>(limit - position + tail);
}

}  // namespace engine
