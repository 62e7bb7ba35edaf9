// Images of the shared page cache: how an object's bytes are read through a pool. An object
// is cached whole (`tSmallObjectImage`, pools "CRP" and "IRP") or page by page
// (`tPagedObjectImage`, pool "PPool"); the concrete images (a table's constant part, its
// change log, an index's segment array) belong to their owners and supply what is marked
// abstract. Nothing cached is ever changed in place: an object's data stay until the last
// user in any process lets it go, and a page only grows while more of it becomes valid.
//
// An image belongs to the thread of its engine context. Its dictionary outlives it.
#ifndef ENGINE_PAGE_CACHE_H_
#define ENGINE_PAGE_CACHE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cache_dictionary.h"
#include "engine/cache_resource.h"
#include "engine/db_file.h"

namespace engine {

// Reads the object's bytes from its file: the count read, or negative on failure.
using tHardRead =
    std::function<int32_t(uint32_t selector, uint32_t position, uint32_t count, void* buffer)>;

class tObjectImage : public tFileCacheImage {
 public:
  tObjectImage(tCRDictionary& dictionary, tHardRead hard_read)
      : dictionary_(dictionary), hard_read_(std::move(hard_read)) {}
  ~tObjectImage() override;
  tObjectImage(const tObjectImage&) = delete;
  tObjectImage& operator=(const tObjectImage&) = delete;

  // Served through DoRead; the count, or negative when a read behind the cache failed.
  int32_t Read(uint32_t selector, uint32_t position, uint32_t count, void* buffer) override;
  virtual int32_t DoRead(uint32_t selector, uint32_t position, uint32_t count, void* buffer) = 0;
  // Locks the pool around direct use of the cached bytes: their address, or null (unlocked).
  virtual const uint8_t* GetAddr() { return nullptr; }
  virtual void FreeAddr();
  // Attaches to the process's pool of that name, making it when absent.
  void InitializeCRes(const std::string& pool_name, uint32_t kind);
  virtual bool CanUpLoad();
  int32_t DoHardRead(uint32_t selector, uint32_t position, uint32_t count, void* buffer);
  // Reports bytes served from the cache (the owners send their notice).
  virtual void NotifyCacheRead(uint32_t /*bytes*/) {}

  uint32_t Id() const { return id_; }
  tCacheResource* Pool() const { return pool_; }
  tCRDictionary& Dictionary() const { return dictionary_; }

 protected:
  // What the derived destructors call while they are still themselves: under the pool's
  // lock, frees the id and, for the last user anywhere, drops the data. Failures are ignored.
  void Destroy();
  virtual void RemoveData() = 0;

  tCRDictionary& dictionary_;
  tCacheResource* pool_ = nullptr;
  tHardRead hard_read_;
  uint32_t id_ = 0;
  bool destroyed_ = false;
};

// An object cached whole: one entry in the allocation area, its data in the data area.
class tSmallObjectImage : public tObjectImage {
 public:
  using tObjectImage::tObjectImage;
  ~tSmallObjectImage() override;

  virtual bool IsRemoteData() = 0;
  virtual uint32_t TotalDataSize() = 0;
  // Entry length: 12 (id, data offset, size) plus the kind's own fields.
  virtual uint32_t ADataSize() { return 12; }
  // Writes the size at +8 and the kind's own fields of a fresh entry.
  virtual void SetAData(uint8_t* entry) = 0;
  // Writes TotalDataSize() bytes of the object; false when its file could not be read.
  virtual bool FillCache(uint8_t* data) = 0;
  virtual void CreateId(std::string& name, std::string& key) = 0;

  bool CanUpLoad() override;
  // Registers the object and stores its data unless another process did; false when the
  // data could not be read (the image then serves reads from the file).
  bool AddToCache();
  int32_t DoRead(uint32_t selector, uint32_t position, uint32_t count, void* buffer) override;
  int32_t Read(uint32_t selector, uint32_t position, uint32_t count, void* buffer) override;
  const uint8_t* GetAddr() override;
  // The entry of this image's id, or null. REQUIRES: the pool locked.
  uint8_t* FindAData();
  // Copies up to `count` bytes at `position` of the object's data without the pool's lock:
  // the count copied (0 past its end), or -1 when the lock is needed after all (a change in
  // progress or made meanwhile, no entry, or its data not mapped here yet).
  int32_t ReadUnlocked(uint32_t position, uint32_t count, void* buffer);

 protected:
  void RemoveData() override;

 private:
  uint32_t entry_size_ = 12;
};

// An object cached page by page: an entry in the pool's object table and page slots.
class tPagedObjectImage : public tObjectImage {
 public:
  // Registers (file, key) and attaches to the paged pool; Open finishes the work.
  tPagedObjectImage(tCRDictionary& dictionary, uint32_t key, const std::string& file_name,
                    tHardRead hard_read, const std::string& pool_name = "PPool");
  ~tPagedObjectImage() override;

  // The object's current size in bytes.
  virtual uint32_t GetObjectSize() = 0;
  // How many bytes of the page at `address` may be kept in the cache.
  virtual uint32_t IsPageDirty(uint32_t address) = 0;

  // Under the write lock: makes a new pool its first slots and enters the object.
  void Open();
  int32_t DoRead(uint32_t selector, uint32_t position, uint32_t count, void* buffer) override;

 protected:
  void RemoveData() override;

 private:
  bool first_user_ = false;  // the id's record was made for this image
};

}  // namespace engine

#endif  // ENGINE_PAGE_CACHE_H_
