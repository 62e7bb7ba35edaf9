// A pool of the shared cache: its files, its mutex and the sizes of its two areas.
#include "engine/cache_resource.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/exceptions.h"
#include "core/format.h"
#include "engine/byte_order.h"
#include "engine/cache_dictionary.h"
#include "engine/page_cache_format.h"
#include "engine/paged_pool.h"
#include "platform/env.h"

namespace engine {

using namespace cache_format;
using core::Objects2::tMappedFileStream;

namespace {

// The count lies in the mapped header and is shared between processes, so it is plain memory seen
// through an atomic reference.
std::atomic_ref<uint32_t> Changes(void* header) {
  return std::atomic_ref<uint32_t>(
      *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(header) + kPoolChangesOffset));
}

// Raises the change count to the next even value, past a change.
void EndChanges(void* header) {
  // 5 becomes 6 and 6 becomes 8: a reset outside a change moves the count too, so a reader without
  // the mutex notices it. The release store makes the bytes written before it visible to whoever
  // reads the new value.
  const uint32_t c = Changes(header).load(std::memory_order_relaxed);
  Changes(header).store((c | 1) + 1, std::memory_order_release);
}

// 4096 stays 4096, 4097 becomes 8192.
uint32_t RoundToStep(uint32_t size) {
  return (size + 4095) / 4096 * 4096;
}

bool HasMagic(const void* p, const char (&magic)[8]) {
  return std::memcmp(p, magic, 8) == 0;
}

// -1 on failure makes SizesFit false for any used size.
int64_t AreaFileSize(const tMappedFileStream& area) {
  int64_t size = -1;
  if (platform::GetEnv().GetFileSize(area.Handle(), &size) != 0) return -1;
  return size;
}

}  // namespace

tCacheResource::tCacheResource(tCRDictionary& dictionary, uint32_t kind, const std::string& name)
    : dictionary_(dictionary), kind_(kind), name_(name) {
  // File names use the directory as given, the mutex name its upper-case form, as in the
  // dictionary.
  const std::string key = dictionary.Directory() + name;
  mutex_ = std::make_unique<core::TMutex>(
      SharedObjectName(dictionary.Name() + "_" + name) + "_Mutex", dictionary.ObjectDirectory());
  mutex_->Get(core::kInfinite);
  try {
    Open(key);
  } catch (...) {
    // The areas are closed before the mutex is released, so the next process to take it can tell
    // whether the files are still in use.
    alloc_.reset();
    data_.reset();
    mutex_->Release();
    throw;
  }
  mutex_->Release();
}

void tCacheResource::Open(const std::string& key) {
  bool fresh_a = false, fresh_r = false;
  alloc_ = OpenSharedArea(key + "_A", &fresh_a);
  data_ = OpenSharedArea(key + "_R", &fresh_r);
  const uint8_t* a = Alloc() - kPoolHeaderSize;
  const uint8_t* r = Data() - kPoolHeaderSize;
  const bool blank_a = std::all_of(a, a + 8, [](uint8_t c) { return c == 0; });
  // One fresh area restarts both, since the sizes of the two are recorded together in the
  // allocation area's header. A blank start means the headers were not written yet.
  if (fresh_a || fresh_r || blank_a) {
    WriteHeaders();
    return;
  }
  // An area with a foreign magic or the other kind is refused, not overwritten; damaged sizes,
  // checked next, merely reset the pool.
  if (!HasMagic(a, kAllocMagic) || !HasMagic(r, kDataMagic) ||
      GetU32(a + kPoolKindOffset) != kind_ || GetU32(r + kPoolKindOffset) != kind_)
    core::Raise(core::Exception(
        core::Format("Файл кэша \"%s\" не может быть открыт.", (key + "_A").c_str())));
  // Must come before MapTo, which would grow the files to whatever a damaged size asks for.
  if (!SizesFit()) Reset();
  MapTo(*alloc_, AllocSize());
  MapTo(*data_, ResourceSize());
}

bool tCacheResource::SizesFit() const {
  // A process grows an area's file before it records the larger used size.
  return int64_t{AllocSize()} + kPoolHeaderSize <= AreaFileSize(*alloc_) &&
         int64_t{ResourceSize()} + kPoolHeaderSize <= AreaFileSize(*data_);
}

// Reads the area itself, so it must be mapped to its used size first. In a small pool the first 4
// bytes are the entry count; the product is 64-bit so that a damaged count cannot wrap.
bool tCacheResource::LayoutFits() const {
  if (kind_ == kPagedPool) return tPagedPool::LayoutFits(Alloc(), AllocSize(), ResourceSize());
  // Entries are at least the base long; the image kind checks each entry's data.
  return AllocSize() >= 4 && 4 + uint64_t{GetU32(Alloc())} * kSmallEntryBase <= AllocSize();
}

void tCacheResource::Rebuild() {
  Reset();
  // Stays set until the next outermost Lock, so the images can see it throughout this one.
  was_reset_ = true;
}

tCacheResource::~tCacheResource() {
  try {
    mutex_->Get(core::kInfinite);
    alloc_.reset();
    data_.reset();
    mutex_->Release();
  } catch (...) {
    // The files stay for the next process, which finds them stale.
  }
}

// The data area gets just a magic and a kind; sizes, busy flag and change count live in the
// allocation area. Reset completes the header and moves the zeroed count to 2.
void tCacheResource::WriteHeaders() {
  uint8_t* a = static_cast<uint8_t*>(alloc_->Memory());
  uint8_t* r = static_cast<uint8_t*>(data_->Memory());
  std::memset(a, 0, kPoolHeaderSize);
  std::memset(r, 0, kPoolHeaderSize);
  std::memcpy(a, kAllocMagic, sizeof kAllocMagic);
  std::memcpy(r, kDataMagic, sizeof kDataMagic);
  PutU32(a + kPoolKindOffset, kind_);
  PutU32(r + kPoolKindOffset, kind_);
  Reset();
}

// Forgets the contents by setting the sizes, and leaves the data bytes as they are. The change
// count moves last, after the new sizes are in place.
void tCacheResource::Reset() {
  uint8_t* a = static_cast<uint8_t*>(alloc_->Memory());
  // A small pool is an entry count of 0; a paged one with no slots is made anew by its next
  // image (page_cache.cpp).
  PutU32(a + kPoolHeaderSize, 0);
  // The 4 bytes are the entry count written above.
  PutU32(a + kPoolAllocSizeOffset, kind_ == kSmallPool ? 4 : 0);
  PutU32(a + kPoolDataSizeOffset, 0);
  PutU32(a + kPoolBusyOffset, 0);
  EndChanges(alloc_->Memory());
}

uint8_t* tCacheResource::Alloc() const {
  return static_cast<uint8_t*>(alloc_->Memory()) + kPoolHeaderSize;
}

uint8_t* tCacheResource::Data() const {
  return static_cast<uint8_t*>(data_->Memory()) + kPoolHeaderSize;
}

uint32_t tCacheResource::AllocSize() const {
  return GetU32(static_cast<const uint8_t*>(alloc_->Memory()) + kPoolAllocSizeOffset);
}

// Read from the allocation area's header, although it measures the other area.
uint32_t tCacheResource::ResourceSize() const {
  return GetU32(static_cast<const uint8_t*>(alloc_->Memory()) + kPoolDataSizeOffset);
}

// Adds the header to the used size and grows the view when needed; it does not shrink it.
void tCacheResource::MapTo(tMappedFileStream& area, uint32_t used) {
  const uint32_t need = RoundToStep(used + kPoolHeaderSize);
  if (need > static_cast<uint32_t>(area.ViewSize())) area.SetViewSize(static_cast<int32_t>(need));
}

void tCacheResource::Lock() {
  // Nested calls just count; the mutex, the mapping and the checks belong to the outermost one.
  if (depth_++ > 0) return;
  mutex_->Get(core::kInfinite);
  was_reset_ = false;
  try {
    auto* a = static_cast<uint8_t*>(alloc_->Memory());
    // A holder that died in the middle of a change, or damage written by anyone, leaves
    // areas that cannot be trusted: counts and slot numbers must stay inside what is mapped.
    if ((mutex_->Abandoned() && GetU32(a + kPoolBusyOffset) != 0) || !SizesFit()) Rebuild();
    MapTo(*alloc_, AllocSize());
    MapTo(*data_, ResourceSize());
    if (!LayoutFits()) Rebuild();
  } catch (...) {
    depth_ = 0;
    mutex_->Release();
    throw;
  }
}

void tCacheResource::Unlock() {
  // An Unlock without a Lock does nothing.
  if (depth_ == 0 || --depth_ > 0) return;
  mutex_->Release();
}

void tCacheResource::BeginChange() {
  void* header = alloc_->Memory();
  const uint32_t c = Changes(header).load(std::memory_order_relaxed);
  // A second begin inside a change leaves the odd count alone, since adding 1 would make it look
  // finished. The fence keeps the writes that follow from being seen before the odd count.
  if ((c & 1) == 0) {
    Changes(header).store(c + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  // The flag serves the next holder of the mutex, should this one die; the count serves readers
  // without the mutex.
  PutU32(static_cast<uint8_t*>(header) + kPoolBusyOffset, 1);
}

void tCacheResource::EndChange() {
  PutU32(static_cast<uint8_t*>(alloc_->Memory()) + kPoolBusyOffset, 0);
  EndChanges(alloc_->Memory());
}

uint32_t tCacheResource::ChangeCount() const {
  return Changes(alloc_->Memory()).load(std::memory_order_acquire);
}

// The fence keeps the copy's reads ahead of this load. Counts of 6 before and 6 after mean a whole
// copy; 6 and then 7 or 8 mean it may be mixed.
uint32_t tCacheResource::ChangeCountAfter() const {
  std::atomic_thread_fence(std::memory_order_acquire);
  return Changes(alloc_->Memory()).load(std::memory_order_relaxed);
}

uint32_t tCacheResource::AllocMapped() const {
  // A view smaller than the header gives 0 instead of a wrapped unsigned number.
  return static_cast<uint32_t>(std::max<int32_t>(0, alloc_->ViewSize() - int32_t{kPoolHeaderSize}));
}

uint32_t tCacheResource::DataMapped() const {
  return static_cast<uint32_t>(std::max<int32_t>(0, data_->ViewSize() - int32_t{kPoolHeaderSize}));
}

void tCacheResource::SetAllocSize(uint32_t size) {
  try {
    // The file grows before the size is recorded, because SizesFit in another process takes a size
    // beyond the file for damage.
    MapTo(*alloc_, size);
  } catch (...) {
    dictionary_.SetFailed();
    throw;
  }
  // A paged pool of 8192 asked for 4096 stays at 8192; a small pool records 4096.
  if (kind_ == kSmallPool || size > AllocSize())
    PutU32(static_cast<uint8_t*>(alloc_->Memory()) + kPoolAllocSizeOffset, size);
}

void tCacheResource::SetResourceSize(uint32_t size) {
  try {
    MapTo(*data_, size);
  } catch (...) {
    dictionary_.SetFailed();
    throw;
  }
  if (kind_ == kSmallPool || size > ResourceSize())
    PutU32(static_cast<uint8_t*>(alloc_->Memory()) + kPoolDataSizeOffset, size);
}

}  // namespace engine
