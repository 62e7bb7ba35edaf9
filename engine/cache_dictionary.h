// The dictionary of the shared page cache: one mapped file "DBCDict" in the engine's work
// directory that gives every cached object (a file and a short key) an id all processes agree
// on and counts its users, plus the process's list of attached pools. The byte layout is
// drawn in page_cache_format.h; the pools and images are in cache_resource.h and page_cache.h.
//
// Lock order between processes: a pool's mutex before the dictionary's; the dictionary is
// otherwise locked and released before a pool is locked.
#ifndef ENGINE_CACHE_DICTIONARY_H_
#define ENGINE_CACHE_DICTIONARY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel_objects.h"
#include "core/mapped_stream.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"

namespace engine {

class tCacheResource;

// Opens one shared cache file of the work directory; the caller holds the mutex that guards
// it. A file no other handle holds is left over from processes that died: it is emptied, and
// `fresh` says so. Refuses a file that is not a regular file of this user (raises).
std::unique_ptr<core::Objects2::tMappedFileStream> OpenSharedArea(const std::string& file_name,
                                                                  bool* fresh);

// The name of a named object made from a path: every delimiter becomes '_'.
std::string SharedObjectName(const std::string& path);

class tCRDictionary : public tCacheDictionaryBase {
 public:
  // Makes the names, opens (or creates and initialises) the dictionary under its mutex.
  // Raises core::Exception when a file or the mutex cannot be had.
  tCRDictionary(const std::string& work_directory, tContext& context);
  // Every image and so every pool must be gone before.
  ~tCRDictionary() override;
  tCRDictionary(const tCRDictionary&) = delete;
  tCRDictionary& operator=(const tCRDictionary&) = delete;

  void SetCacheSize(uint32_t kb) override { cache_kb_ = kb; }
  uint32_t CacheSizeKB() const { return cache_kb_; }

  // Takes the mutex (no time-out) and maps what the header says is used. A mutex left by a
  // dead holder makes the taker check the dictionary and initialise it again when broken.
  void Lock();
  void Unlock();

  // The id of (file, key) with its user count raised by one; `first` tells whether no other
  // user is left anywhere: the record is new, or every user it counted has died (the count
  // starts again from this one). Locks by itself.
  uint32_t AddResource(const std::string& file_name, const void* key, uint32_t key_length,
                       bool* first = nullptr);
  // Counts a user of `id` down; true when that was the last one alive (the record is gone
  // and the caller drops the object's data). Locks by itself.
  bool FreeResource(uint32_t id);
  // The user count of `id`, or -1 when no record has it.
  int32_t UserCount(uint32_t id);
  // A copy of the used part of the file.
  std::vector<uint8_t> UsedBytes();
  // The user count of every cached object, in the order of the records. Locks by itself.
  std::vector<int32_t> UserCounts();

  // Allocation plus data sizes of this process's pools of that kind.
  uint32_t PoolsSize(uint32_t kind) const;
  bool Failed() const { return failed_; }
  void SetFailed() { failed_ = true; }
  tContext& Context() const { return context_; }
  // The work directory as given, with its trailing delimiter: where the files are.
  const std::string& Directory() const { return directory_; }
  // The upper-case work directory without the trailing delimiter: what the names come from.
  const std::string& Name() const { return name_; }
  // Where the named mutexes live: the work directory's native path.
  std::string ObjectDirectory() const;

  // The process's pool of that name, made when absent; each call counts a user.
  tCacheResource* AttachPool(const std::string& pool_name, uint32_t kind);
  // Counts a user down and frees the pool with the last one.
  void DetachPool(tCacheResource* pool);

 private:
  uint8_t* Base() const;
  uint32_t Used() const;
  void Initialise();
  // Maps the whole file when the header says more is used than is mapped.
  void MapFile();
  bool Valid() const;
  // Makes the view hold `size` bytes, growing the file in steps of 4096.
  void Reserve(uint32_t size);
  // Offset of the resource record of `id`, or 0.
  uint32_t FindId(uint32_t id) const;
  uint32_t NewId() const;
  // Counts this dictionary's use of `id`: the first takes the users' lock byte of the id
  // shared, the last lets it go. Under the mutex.
  void HoldUser(uint32_t id);
  void ReleaseUser(uint32_t id);
  // Whether a live user of `id` other than this dictionary holds its lock byte. Under the
  // mutex, before this dictionary holds it.
  bool OtherUserAlive(uint32_t id);

  std::string name_;
  std::string directory_;
  std::unique_ptr<core::Objects2::tMappedFileStream> file_;
  std::unique_ptr<core::TMutex> mutex_;
  struct Attached {
    std::unique_ptr<tCacheResource> pool;
    int users = 0;
  };
  std::vector<Attached> pools_;
  std::map<uint32_t, uint32_t> own_users_;  // id: this dictionary's users of it
  uint32_t cache_kb_ = 32;
  tContext& context_;
  bool failed_ = false;
};

// The real dictionary, as the data I/O manager makes it unless told otherwise.
std::unique_ptr<tCacheDictionaryBase> MakeCRDictionary(const std::string& work_directory,
                                                       tContext& context);

// Takes the dictionary's mutex for a scope.
class tDictionaryLock {
 public:
  explicit tDictionaryLock(tCRDictionary& d) : d_(d) { d_.Lock(); }
  ~tDictionaryLock() { d_.Unlock(); }
  tDictionaryLock(const tDictionaryLock&) = delete;
  tDictionaryLock& operator=(const tDictionaryLock&) = delete;

 private:
  tCRDictionary& d_;
};

}  // namespace engine

#endif  // ENGINE_CACHE_DICTIONARY_H_
