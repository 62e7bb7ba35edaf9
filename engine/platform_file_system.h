// The engine's file services bound to the platform file layer: files opened by the core's
// flags word with emulated share modes, byte-range locks between processes, directories,
// volumes and free space. This is the file system in force unless a test installs another.
#ifndef ENGINE_PLATFORM_FILE_SYSTEM_H_
#define ENGINE_PLATFORM_FILE_SYSTEM_H_

#include <string>
#include <vector>

#include "engine/file_system.h"

namespace engine {

// Names are the system's CP866 text; paths come back in the operating system's spelling with
// '/' between components. The "drive" of a path is the mount point it lies under.
class tPlatformFileSystem : public tFileSystem {
 public:
  tFileHandle Open(const std::string& name, uint32_t flags) override;
  bool Close(tFileHandle h) override;
  int64_t ReadAt(tFileHandle h, int64_t position, void* buffer, uint32_t count) override;
  int64_t WriteAt(tFileHandle h, int64_t position, const void* buffer, uint32_t count) override;
  int64_t Length(tFileHandle h) override;
  bool SetLength(tFileHandle h, int64_t length) override;
  bool Flush(tFileHandle h) override;
  bool Lock(tFileHandle h, int64_t offset, int64_t length) override;
  bool Unlock(tFileHandle h, int64_t offset, int64_t length) override;
  bool LockWait(tFileHandle h, int64_t offset, int64_t length, uint32_t millis) override;
  bool LockShared(tFileHandle h, int64_t offset, int64_t length, bool wait) override;
  bool SameFile(tFileHandle h, const std::string& name) override;
  bool DeleteOpen(tFileHandle h, const std::string& name) override;

  int64_t FileSize(const std::string& name) override;
  bool Delete(const std::string& name) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool DirectoryExists(const std::string& name) override;
  bool MakeDirectory(const std::string& name) override;
  bool ClearDirectory(const std::string& name, const std::string& keep) override;
  bool RemoveDirectory(const std::string& name) override;
  bool RemoveEmptyDirectory(const std::string& name) override;
  bool ListDirectories(const std::string& name, std::vector<std::string>& names) override;
  bool SyncDirectory(const std::string& name) override;

  std::string FullPath(const std::string& name) override;
  bool ExpandPath(const std::string& name, std::string& full) override;
  std::string DriveRoot(const std::string& full_path) override;
  bool FreeSpace(const std::string& root, uint64_t& bytes) override;
  bool ClusterSize(const std::string& root, uint32_t& bytes) override;
  char PathDelimiter() const override { return '/'; }
};

// The process's one instance.
tPlatformFileSystem& PlatformFileSystem();

}  // namespace engine

#endif  // ENGINE_PLATFORM_FILE_SYSTEM_H_
