// The file services the engine's files stand on: files opened by the core's flags word with
// Windows share modes, reads and writes at a position, byte-range locks, and the directory
// and drive questions of the data I/O manager. The platform file layer stands behind it unless
// a test installs another (an in-memory one). A failing call answers false or -1 and leaves
// the Windows error code in platform::GetLastError() (32 sharing, 33 lock conflicts).
#ifndef ENGINE_FILE_SYSTEM_H_
#define ENGINE_FILE_SYSTEM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

using tFileHandle = int64_t;
inline constexpr tFileHandle kInvalidHandle = -1;

// Fields of the core's file flags word.
inline constexpr uint32_t kFlagsAccessMask = 0x3;      // 0 read, 1 write, 2 read and write
inline constexpr uint32_t kFlagsShareMask = 0xF0;      // 0x10 exclusive .. 0x40 deny none
inline constexpr uint32_t kFlagsCreationMask = 0xF00;  // 0 open, 1 create/truncate, 2 create new
inline constexpr uint32_t kFlagsTemporary = 0x1000;

class tFileSystem {
 public:
  virtual ~tFileSystem() = default;

  virtual tFileHandle Open(const std::string& name, uint32_t flags) = 0;
  virtual bool Close(tFileHandle h) = 0;
  // Bytes moved, or -1.
  virtual int64_t ReadAt(tFileHandle h, int64_t position, void* buffer, uint32_t count) = 0;
  virtual int64_t WriteAt(tFileHandle h, int64_t position, const void* buffer, uint32_t count) = 0;
  virtual int64_t Length(tFileHandle h) = 0;
  virtual bool SetLength(tFileHandle h, int64_t length) = 0;
  virtual bool Flush(tFileHandle h) = 0;
  // Exclusive byte-range locks between handles and processes; a conflict is error 33.
  virtual bool Lock(tFileHandle h, int64_t offset, int64_t length) = 0;
  virtual bool Unlock(tFileHandle h, int64_t offset, int64_t length) = 0;
  // Lock that waits up to `millis` for the holders to let the range go; a file system that
  // cannot wait tries once.
  virtual bool LockWait(tFileHandle h, int64_t offset, int64_t length, uint32_t millis) {
    (void)millis;
    return Lock(h, offset, length);
  }
  // A shared lock: it keeps other handles' Lock off the range and lives beside their shared
  // ones. Another handle's Lock of it is error 33, or with `wait` is waited out. The handle's
  // own Lock of exactly that range turns shared in one step. Unlock lets either kind go.
  virtual bool LockShared(tFileHandle h, int64_t offset, int64_t length, bool wait) = 0;
  // Whether the name is the file the handle has open (not a link to it, not a newer file).
  virtual bool SameFile(tFileHandle h, const std::string& name) = 0;
  // Deletes the name when it is the file the handle has open and no other handle holds it
  // open (error 32); the handle stays usable.
  virtual bool DeleteOpen(tFileHandle h, const std::string& name) = 0;

  // Size of a named file, or -1 (error 2 when it does not exist).
  virtual int64_t FileSize(const std::string& name) = 0;
  virtual bool Delete(const std::string& name) = 0;
  // Never replaces an existing target.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool DirectoryExists(const std::string& name) = 0;
  virtual bool MakeDirectory(const std::string& name) = 0;
  // Deletes everything inside the directory except the entry `keep`; never follows a
  // symbolic link and never leaves the directory.
  virtual bool ClearDirectory(const std::string& name, const std::string& keep) = 0;
  // Removes the directory with everything in it, under the same rules.
  virtual bool RemoveDirectory(const std::string& name) = 0;
  // Removes the directory only when it is empty.
  virtual bool RemoveEmptyDirectory(const std::string& name) {
    (void)name;
    return false;
  }
  // The names of the directories inside a directory; false when it cannot be listed (a file
  // system that lists nothing answers false).
  virtual bool ListDirectories(const std::string& name, std::vector<std::string>& names) {
    (void)name;
    names.clear();
    return false;
  }
  // Makes the creations, deletions and renames in the directory durable.
  virtual bool SyncDirectory(const std::string& name) {
    (void)name;
    return true;
  }

  // The full path of a name, and the root of the drive (volume) a full path lies on.
  virtual std::string FullPath(const std::string& name) = 0;
  // The same, or false with the reason in platform::GetLastError() when the name cannot be
  // expanded (a drive or share not mapped, a name that climbs out of its mapped root).
  virtual bool ExpandPath(const std::string& name, std::string& full) {
    full = FullPath(name);
    return true;
  }
  virtual std::string DriveRoot(const std::string& full_path) = 0;
  virtual bool FreeSpace(const std::string& root, uint64_t& bytes) = 0;
  virtual bool ClusterSize(const std::string& root, uint32_t& bytes) = 0;
  virtual char PathDelimiter() const { return '\\'; }
};

// The file system in force; never null.
tFileSystem& FileSystem();
// Installs a file system (null restores the platform's) and returns the one it replaced.
tFileSystem* SetFileSystem(tFileSystem* fs);

}  // namespace engine

#endif  // ENGINE_FILE_SYSTEM_H_
