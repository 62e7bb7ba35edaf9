// An Env whose files and directories live in memory, for tests that want no disk: share modes
// between handles, exclusive and shared byte-range locks (a lock that would have to wait is
// refused with 33 at once), mappings, names found whatever their case, mount points with the
// free space a test gives them, and mutexes and events within the process. Processes cannot
// be started (they would not see these files: error 50). The clock, sleeping and standard
// input are the wrapped Env's, so a FakeClock below it keeps the time.
//
// A mapping is the file's own bytes: it sees writes and writes through. While a file is
// mapped it cannot grow past the room reserved for its views (error 8).
#ifndef PLATFORM_TESTING_MEMORY_ENV_H_
#define PLATFORM_TESTING_MEMORY_ENV_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace platform {

class MemoryEnv : public EnvWrapper {
 public:
  // Holds only the root "/", which is also the current directory and the one mount point.
  explicit MemoryEnv(Env* target = nullptr);
  ~MemoryEnv() override;
  MemoryEnv(const MemoryEnv&) = delete;
  MemoryEnv& operator=(const MemoryEnv&) = delete;

  // --- What a test sets up and looks at ---
  // Creates the directory and every missing one above it.
  void MakeDirectories(std::string_view directory);
  // The bytes of a file (null when there is none); not to be resized while it is mapped.
  std::vector<uint8_t>* FileData(std::string_view name);
  // The open handles of named files and their full names.
  std::vector<std::pair<FileHandle, std::string>> OpenHandles();
  // The handle is lost as if the system had forgotten it: its share state and locks go.
  void ForgetHandle(FileHandle handle);
  // A mount point (a full path) and its space; the root's defaults are 1 TB free, 4096-byte
  // clusters.
  void Mount(std::string_view point, const DiskSpace& space);

  uint32_t OpenFile(std::string_view name, const OpenMode& mode, FileHandle* handle) override;
  uint32_t OpenAnonymous(FileHandle* handle) override;
  uint32_t OpenSharedMemory(std::string_view name, FileHandle* handle) override;
  uint32_t CloseFile(FileHandle handle) override;
  uint32_t ReadFile(FileHandle handle, void* buffer, size_t count, size_t* done) override;
  uint32_t WriteFile(FileHandle handle, const void* buffer, size_t count, size_t* done) override;
  uint32_t SeekFile(FileHandle handle, int64_t offset, int origin, int64_t* position) override;
  uint32_t GetFileSize(FileHandle handle, int64_t* size) override;
  uint32_t SetEndOfFile(FileHandle handle) override;
  uint32_t FlushFile(FileHandle handle) override;
  // Nothing to start: the files live in memory.
  uint32_t StartWriteBack(FileHandle, int64_t, int64_t) override { return 0; }
  uint32_t LockRange(FileHandle handle, uint64_t offset, uint64_t length) override;
  uint32_t UnlockRange(FileHandle handle, uint64_t offset, uint64_t length) override;
  // One range after the other, as the locks here are.
  uint32_t UnlockRanges(FileHandle handle, const LockedRange* ranges, size_t count) override {
    return Env::UnlockRanges(handle, ranges, count);
  }
  uint32_t LockRangeShared(FileHandle handle, uint64_t offset, uint64_t length,
                           bool wait) override;
  uint32_t LockRangeWait(FileHandle handle, uint64_t offset, uint64_t length,
                         uint32_t millis) override;
  uint32_t MapView(FileHandle handle, int64_t offset, size_t length, bool writable,
                   void** address) override;
  uint32_t UnmapView(void* address) override;
  uint32_t GetFileInfo(std::string_view name, FileInfo* info) override;
  uint32_t ListDirectory(std::string_view directory, std::vector<DirEntry>* entries) override;
  uint32_t CreateDirectory(std::string_view directory) override;
  uint32_t RemoveDirectory(std::string_view directory) override;
  uint32_t SyncDirectory(std::string_view directory) override;
  uint32_t DeleteFile(std::string_view name) override;
  uint32_t SameFile(FileHandle handle, std::string_view name, bool* same) override;
  uint32_t DeleteOpenFile(FileHandle handle, std::string_view name) override;
  uint32_t RenameFile(std::string_view from, std::string_view to) override;
  uint32_t ReplaceFile(std::string_view from, std::string_view to) override;
  uint32_t CopyFile(std::string_view from, std::string_view to, bool fail_if_exists) override;
  uint32_t SetReadOnly(std::string_view name, bool read_only) override;
  uint32_t SetPermissionsLike(std::string_view name, std::string_view like) override;
  // A file marked read-only is the one nobody may write.
  uint32_t CheckWriteAccess(std::string_view name) override;
  uint32_t ClearDirectory(std::string_view directory) override;
  uint32_t GetDiskSpace(std::string_view path, DiskSpace* space) override;
  uint32_t GetCurrentDirectory(std::string* directory) override;
  uint32_t SetCurrentDirectory(std::string_view directory) override;
  uint32_t FullPath(std::string_view name, std::string* full) override;
  uint32_t CreateUniqueFile(std::string_view directory, std::string_view prefix,
                            std::string* name) override;
  uint32_t ListMounts(std::vector<MountEntry>* mounts) override;
  uint32_t FindProgram(std::string_view name, std::string* path) override;
  uint32_t StartProcess(const ProcessStart& start, ProcessId* process) override;
  uint32_t WaitProcess(ProcessId process, uint32_t* exit_code) override;
  uint32_t StartDetachedProcess(const ProcessStart& start) override;
  uint32_t PrivateObjectDirectory(std::string* directory) override;
  uint32_t OpenNamedObject(std::string_view directory, std::string_view name, NamedKind kind,
                           bool manual_reset, FileHandle* handle) override;
  void CloseNamedObject(FileHandle handle) override;
  uint32_t TryAcquireMutex(FileHandle handle, bool* abandoned) override;
  uint32_t AcquireMutex(FileHandle handle, bool* abandoned) override;
  void ReleaseMutex(FileHandle handle) override;
  uint32_t SetEventState(FileHandle handle, bool signalled) override;
  uint32_t TryWaitEvent(FileHandle handle, bool* signalled, bool consume) override;
  uint32_t PrepareSharedFile(std::string_view name) override;
  uint32_t NativeDirectory(std::string_view name, std::string* native) override;
  uint32_t CheckSharedHandle(FileHandle handle) override;
  bool NamesSameFile(std::string_view a, std::string_view b) override;
  uint32_t AcquireInstanceLock(std::string_view name, FileHandle* handle) override;
  void ReleaseInstanceLock(std::string_view name, FileHandle handle) override;
  // A fixed sequence, the same in every run: a test that draws names knows them.
  uint32_t RandomBytes(void* buffer, size_t count) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::mutex mutex_;
  uint32_t random_state_ = 0x2545F491u;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_MEMORY_ENV_H_
