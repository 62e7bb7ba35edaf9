// The file services the engine's files stand on: files opened by the core's flags word with
// Windows share modes, reads and writes at a position, byte-range locks, and the directory
// and drive questions of the data I/O manager, over the Env in force. A failing call answers
// false or -1 and leaves the Windows error code in platform::GetLastError() (32 sharing, 33
// lock conflicts).
#ifndef ENGINE_FILE_SYSTEM_H_
#define ENGINE_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace engine {

using tFileHandle = int64_t;
inline constexpr tFileHandle kInvalidHandle = -1;

// Fields of the core's file flags word.
inline constexpr uint32_t kFlagsAccessMask = 0x3;      // 0 read, 1 write, 2 read and write
inline constexpr uint32_t kFlagsShareMask = 0xF0;      // 0x10 exclusive .. 0x40 deny none
inline constexpr uint32_t kFlagsCreationMask = 0xF00;  // 0 open, 1 create/truncate, 2 create new
inline constexpr uint32_t kFlagsTemporary = 0x1000;

// Names are the system's CP866 text; paths come back in the operating system's spelling with
// '/' between components. The "drive" of a path is the mount point it lies under. Every call
// goes to platform::GetEnv(), so a test's Env (in memory, failing on purpose) is the engine's.
class tFileSystem {
 public:
  tFileHandle Open(const std::string& name, uint32_t flags);
  bool Close(tFileHandle h);
  // For a deleted file: its space may be freed after the call returns (FinishDeletedCloses).
  bool CloseDeleted(tFileHandle h);
  void FinishDeletedCloses();
  // Bytes moved, or -1.
  int64_t ReadAt(tFileHandle h, int64_t position, void* buffer, uint32_t count);
  // One attempt: short only at the end of the file.
  int64_t ReadAtOnce(tFileHandle h, int64_t position, void* buffer, uint32_t count);
  int64_t WriteAt(tFileHandle h, int64_t position, const void* buffer, uint32_t count);
  // `count` bytes of `from` at `position` to the same place in `to`: the count copied (less
  // at the end of `from`), or -1.
  int64_t CopyRange(tFileHandle from, tFileHandle to, int64_t position, uint32_t count);
  int64_t Length(tFileHandle h);
  bool SetLength(tFileHandle h, int64_t length);
  bool Flush(tFileHandle h);
  // Flushes them all, side by side where the Env can; on failure `failed` is the place of the
  // first that failed.
  bool FlushAll(const tFileHandle* hs, size_t count, size_t& failed);
  // FlushAll begun beside the caller; Wait answers what FlushAll answers.
  class tPendingFlush {
   public:
    explicit tPendingFlush(std::unique_ptr<platform::Env::PendingFlush> env)
        : env_(std::move(env)) {}
    bool Wait(size_t& failed) { return env_->Wait(&failed) == 0; }

   private:
    std::unique_ptr<platform::Env::PendingFlush> env_;
  };
  std::unique_ptr<tPendingFlush> StartFlushAll(const tFileHandle* hs, size_t count);
  // Starts the device writing the range without waiting; a hint, never a flush.
  bool StartWriteBack(tFileHandle h, int64_t position, int64_t length);
  // Exclusive byte-range locks between handles and processes; a conflict is error 33.
  bool Lock(tFileHandle h, int64_t offset, int64_t length);
  bool Unlock(tFileHandle h, int64_t offset, int64_t length);
  // Each of `count` ranges locked by Lock, let go of in one call where nothing else of the
  // handle's lies between them.
  bool UnlockRanges(tFileHandle h, const platform::Env::LockedRange* ranges, size_t count);
  // Lock that waits up to `millis` for the holders to let the range go; an Env that cannot
  // wait tries once.
  bool LockWait(tFileHandle h, int64_t offset, int64_t length, uint32_t millis);
  // A shared lock: it keeps other handles' Lock off the range and lives beside their shared
  // ones. Another handle's Lock of it is error 33, or with `wait` is waited out. The handle's
  // own Lock of exactly that range turns shared in one step. Unlock lets either kind go.
  bool LockShared(tFileHandle h, int64_t offset, int64_t length, bool wait);
  // A read-only view of [offset, offset + length) of the file, which must hold those bytes;
  // every writer's later writes show through it. Null when the Env cannot map it.
  const uint8_t* MapRead(tFileHandle h, int64_t offset, size_t length);
  void Unmap(const uint8_t* view);
  // Whether the name is the file the handle has open (not a link to it, not a newer file).
  bool SameFile(tFileHandle h, const std::string& name);
  // Deletes the name when it is the file the handle has open and no other handle holds it
  // open (error 32); the handle stays usable.
  bool DeleteOpen(tFileHandle h, const std::string& name);

  // Size of a named file, or -1 (error 2 when it does not exist).
  int64_t FileSize(const std::string& name);
  bool Delete(const std::string& name);
  // Never replaces an existing target.
  bool Rename(const std::string& from, const std::string& to);
  bool DirectoryExists(const std::string& name);
  bool MakeDirectory(const std::string& name);
  // Deletes everything inside the directory except the entry `keep`; never follows a
  // symbolic link and never leaves the directory.
  bool ClearDirectory(const std::string& name, const std::string& keep);
  // Removes the directory with everything in it, under the same rules.
  bool RemoveDirectory(const std::string& name);
  // Removes the directory only when it is empty.
  bool RemoveEmptyDirectory(const std::string& name);
  // The names of the directories inside a directory; false when it cannot be listed.
  bool ListDirectories(const std::string& name, std::vector<std::string>& names);
  // Makes the creations, deletions and renames in the directory durable.
  bool SyncDirectory(const std::string& name);

  // The full path of a name, and the root of the drive (volume) a full path lies on.
  std::string FullPath(const std::string& name);
  // The same, or false with the reason in platform::GetLastError() when the name cannot be
  // expanded (a drive or share not mapped, a name that climbs out of its mapped root).
  bool ExpandPath(const std::string& name, std::string& full);
  std::string DriveRoot(const std::string& full_path);
  bool FreeSpace(const std::string& root, uint64_t& bytes);
  bool ClusterSize(const std::string& root, uint32_t& bytes);
  char PathDelimiter() const { return '/'; }
};

// The engine's one file system.
tFileSystem& FileSystem();

// Whether the file or folder `name` (as the engine spells it: full, upper case) lies in a
// folder declared private work (tUnflushedFolderScope): its files are never flushed, its
// folders never synced.
bool InUnflushedFolder(const std::string& name);
// Declares such a folder by any name of it; the answer withdraws it.
std::string AddUnflushedFolder(const std::string& folder);
void RemoveUnflushedFolder(const std::string& declared);

}  // namespace engine

#endif  // ENGINE_FILE_SYSTEM_H_
