// One pool of the shared page cache (`tCacheResource`): two mapped files, the allocation area
// "<pool>_A" and the data area "<pool>_R", guarded by one named mutex. The pool only keeps the
// areas mapped and their sizes; what lies in them belongs to the image kinds (page_cache.h).
#ifndef ENGINE_CACHE_RESOURCE_H_
#define ENGINE_CACHE_RESOURCE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/kernel_objects.h"
#include "core/mapped_stream.h"

namespace engine {

class tCRDictionary;

class tCacheResource {
 public:
  // Makes the names, the mutex and both areas under the pool's lock. Raises on failure.
  tCacheResource(tCRDictionary& dictionary, uint32_t kind, const std::string& name);
  // Under the pool's lock: the files go when no other process holds them.
  ~tCacheResource();
  tCacheResource(const tCacheResource&) = delete;
  tCacheResource& operator=(const tCacheResource&) = delete;

  // Takes the mutex (no time-out) and maps both areas to the sizes another process may have
  // given them. A mutex left by a dead holder resets a pool caught in the middle of a change.
  void Lock();
  void Unlock();
  void BeginRead() { Lock(); }
  void EndRead() { Unlock(); }
  void BeginWrite() { Lock(); }
  void EndWrite() { Unlock(); }
  bool Locked() const { return depth_ > 0; }

  // Grow the used size of an area (a paged pool never shrinks; a small one only forgets the
  // tail, the file keeps its size so that no process maps past its end). A failure sets the
  // dictionary's failure flag and is raised again. REQUIRES: Locked().
  void SetAllocSize(uint32_t size);
  void SetResourceSize(uint32_t size);
  uint32_t AllocSize() const;
  uint32_t ResourceSize() const;
  // The areas as this process maps them now; valid until the next resize or unlock.
  uint8_t* Alloc() const;
  uint8_t* Data() const;

  // Brackets a change made in several steps (see the format's "change in progress"); the
  // change count is odd in between.
  void BeginChange();
  void EndChange();
  // The change count, for reading without the mutex: bytes copied between two equal even
  // counts are whole. Memory order: acquire before the copy, and after it (ChangeCountAfter).
  uint32_t ChangeCount() const;
  uint32_t ChangeCountAfter() const;
  // How many bytes of each area this process maps now, from Alloc() and Data().
  uint32_t AllocMapped() const;
  uint32_t DataMapped() const;
  // Set by Lock when the pool was found broken and reset; the images re-add what they need.
  bool WasReset() const { return was_reset_; }
  // Resets a pool found damaged while locked (an entry pointing past the data area).
  // REQUIRES: Locked().
  void Rebuild();

  uint32_t Kind() const { return kind_; }
  const std::string& PoolName() const { return name_; }
  tCRDictionary& Dictionary() const { return dictionary_; }

 private:
  // Opens both areas; a fresh or blank pair gets its headers. REQUIRES: the mutex held.
  void Open(const std::string& key);
  void MapTo(core::Objects2::tMappedFileStream& area, uint32_t used);
  void Reset();
  void WriteHeaders();
  // The used sizes inside the files, and the kind's counts inside the used sizes.
  bool SizesFit() const;
  bool LayoutFits() const;

  tCRDictionary& dictionary_;
  std::unique_ptr<core::TMutex> mutex_;
  std::unique_ptr<core::Objects2::tMappedFileStream> alloc_;
  std::unique_ptr<core::Objects2::tMappedFileStream> data_;
  uint32_t kind_;
  std::string name_;
  int depth_ = 0;
  bool was_reset_ = false;
};

// Takes a pool's mutex for a scope.
class tPoolLock {
 public:
  explicit tPoolLock(tCacheResource& pool) : pool_(pool) { pool_.Lock(); }
  ~tPoolLock() { pool_.Unlock(); }
  tPoolLock(const tPoolLock&) = delete;
  tPoolLock& operator=(const tPoolLock&) = delete;

 private:
  tCacheResource& pool_;
};

}  // namespace engine

#endif  // ENGINE_CACHE_RESOURCE_H_
