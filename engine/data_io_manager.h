// The data I/O manager of an engine context: its files, the retry settings, the handle
// limit, the station's work directory, cluster sizes, the free-space check, the seam of the
// shared page cache, and the recovery from a lost file handle.
//
// The work directory is W = temporary directory + station name. The engine marks a work
// directory it makes with the file "ZNWORK.MRK"; every engine process using the directory
// holds a shared lock on the marker's first byte. A directory is emptied or removed only when
// it carries the marker and that byte can be locked alone, that is when no other live engine
// process uses it; a process starting meanwhile waits for the emptying to end.
#ifndef ENGINE_DATA_IO_MANAGER_H_
#define ENGINE_DATA_IO_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/db_file.h"
#include "engine/seams.h"

namespace engine {

// The shared page cache dictionary, as far as the manager needs it.
class tCacheDictionaryBase {
 public:
  virtual ~tCacheDictionaryBase() = default;
  virtual void SetCacheSize(uint32_t kb) = 0;
};

inline constexpr const char* kWorkDirMarker = "ZNWORK.MRK";
inline constexpr size_t kMaxCanonicalName = 139;

// True for a station name that is one plain path component.
bool IsPlainStationName(const std::string& name);

class tDataIOManager {
 public:
  // Every tDBFile of the manager must be freed before it.
  explicit tDataIOManager(tContext& context);
  ~tDataIOManager();
  tDataIOManager(const tDataIOManager&) = delete;
  tDataIOManager& operator=(const tDataIOManager&) = delete;

  // Stores the settings; a bad station name is kept and refused by Activate with -103.
  void SetParams(int32_t max_handles, int32_t time_out, int32_t stations, uint32_t cache_kb,
                 const std::string& temp_directory, const std::string& station_name);
  // Makes or empties the work directory and attaches the cache dictionary; 0 or negative.
  tZnResult Activate();
  tZnResult DefineClusterSize(const std::string& path, uint32_t& size);
  tZnResult FreeSpaceExists(const std::string& path, bool& enough, uint64_t work_need,
                            uint64_t path_need);
  bool FreeHandles(int32_t n) const;
  // At the end of the outermost engine call: reopens every file after a lost handle.
  void HandleFatalError();
  // Read and cleared by the engine entry.
  bool TakeFatalErrorHappened();

  tContext& Context() const { return context_; }
  tDBErrorInfo& ErrorInfo() const { return context_.error_info; }
  const std::string& WorkDirectory() const { return work_directory_; }
  int32_t TimeOut() const { return time_out_; }
  int32_t Stations() const { return stations_; }
  int32_t MaxHandles() const { return max_handles_; }
  uint32_t CacheSizeKB() const { return cache_kb_; }
  uint32_t MaxMemoryArray() const { return max_memory_array_; }
  bool OwnDirectory() const { return own_directory_; }
  tCacheDictionaryBase* Dictionary() const { return dictionary_.get(); }
  void RequestBreak() { break_request_ = true; }
  bool TakeBreakRequest();
  void MarkFatalError() { fatal_pending_ = true; }
  // A fresh name for a temporary file, without the path.
  std::string NextTempName();

 private:
  friend class tDBFile;
  void AddFile(tDBFile* file) { files_.push_back(file); }
  void RemoveFile(tDBFile* file);
  enum class tJoin { kJoined, kAgain, kFailed };
  // One try at making or joining the work directory; kAgain while another process is making
  // or removing it.
  tJoin JoinWorkDirectory();
  void ReleaseWorkDirectory();
  void RemoveLeftWorkDirectories();

  tContext& context_;
  bool own_directory_ = false;
  bool break_request_ = false;
  int32_t max_handles_ = 800;
  int32_t time_out_ = 5;
  int32_t stations_ = 3;
  std::vector<tDBFile*> files_;
  std::string work_directory_;
  std::string station_name_;
  bool fatal_pending_ = false;
  bool fatal_happened_ = false;
  uint32_t max_memory_array_ = 0;
  std::map<std::string, uint32_t> cluster_sizes_;
  std::unique_ptr<tCacheDictionaryBase> dictionary_;
  uint32_t cache_kb_ = 32;
  tFileHandle marker_ = kInvalidHandle;
  uint32_t temp_counter_ = 0;
};

// The engine context with its data I/O manager; the engine entry derives from it.
class tContextIO : public tContext {
 public:
  tContextIO() : io(*this) {}
  tContextIO* AsIO() override { return this; }
  tDataIOManager io;
};

// The data I/O manager of the calling thread's context, or null.
tDataIOManager* CurrentIO();

}  // namespace engine

#endif  // ENGINE_DATA_IO_MANAGER_H_
