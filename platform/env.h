// The seam between the system and the operating system: files with Windows share modes and
// byte-range locks, memory mappings, directories, names, processes, the clock and sleeping.
// `PosixEnv` is the real one; `EnvWrapper` forwards every call so that a test can replace just
// one. Test environments (a clock that moves when told) live in platform/testing.
//
// Names handed to an Env are UTF-8 and may be written the Windows way (backslashes, a mapped
// drive letter or \\server\share, see path_map.h). An existing file or directory is found
// whatever the case of the name; a new one is created with the case given.
//
// Every call answers the Windows error code (0 for success) and, on failure, also leaves it as
// the thread's last error (last_error.h).
#ifndef PLATFORM_ENV_H_
#define PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An open file; the value is the descriptor, so it can be inherited by a child process.
using FileHandle = int;
inline constexpr FileHandle kInvalidHandle = -1;

enum class Creation {
  kOpenExisting,  // fails with 2 when missing
  kCreateAlways,  // creates, or empties an existing file once the share check has passed
  kCreateNew,     // fails with 80 when it exists
  kOpenAlways,    // opens, creating when missing
};

// How a handle opens a file and what it lets later handles do.
struct OpenMode {
  bool read = true;
  bool write = false;
  bool share_read = false;
  bool share_write = false;
  Creation creation = Creation::kOpenExisting;
  bool no_follow = false;  // refuse a symbolic link in the name's last place
  uint32_t permissions = 0666;  // of a file this open creates, before the umask
  // Refuse (error 5) anything but a regular file, opened without waiting for a writer (a
  // FIFO, a device): for files read on a user's word, such as pictures.
  bool regular_only = false;
};

struct FileInfo {
  bool directory = false;
  bool read_only = false;
  int64_t size = 0;
  int64_t modified_millis = 0;  // since 1970-01-01 UTC
  uint64_t device = 0;          // the mounted file system holding it (MountEntry::device)
  bool symlink = false;         // the name itself is a symbolic link (ListDirectory only)
  uint64_t inode = 0;           // 0 where the Env cannot tell
  int64_t modified_nanos = 0;   // since 1970-01-01 UTC; 0 where the Env cannot tell
  // Who owns it and who may write it, where the Env can tell (owner_known).
  bool owner_known = false;
  uint32_t owner = 0;
  bool group_writable = false;
  bool others_writable = false;
};

// One mounted file system of the process's mount table.
struct MountEntry {
  uint64_t device = 0;  // as FileInfo::device gives it for the files below
  std::string point;    // where it is mounted, a native path
  std::string type;     // the file system's type ("ext4", "nfs4", "cifs", ...)
  std::string source;   // what is mounted ("server:/export", "//server/share", "/dev/sda1")
};

struct DirEntry {
  std::string name;  // as on disk
  FileInfo info;
};

struct DiskSpace {
  uint64_t free_bytes = 0;  // available to this user
  uint64_t total_bytes = 0;
  uint32_t cluster_bytes = 0;
};

// A child process: the program (a name looked up on the absolute PATH entries, or a path) and
// its argument vector; the standard handles are inherited, kInvalidHandle keeps the parent's
// one, except that `null_input` gives the child an empty standard input.
struct ProcessStart {
  std::vector<std::string> argv;  // argv[0] names the program
  std::string directory;          // empty: the current directory
  bool null_input = false;
  FileHandle input = kInvalidHandle;
  FileHandle output = kInvalidHandle;
  FileHandle error = kInvalidHandle;
};

using ProcessId = int;
using LibraryHandle = void*;

// What a named object is (stored in its file, see named_objects.h: never renumber).
enum class NamedKind : uint8_t { kMutex = 1, kEvent = 2 };

class Env {
 public:
  virtual ~Env() = default;

  // --- Open files ---
  // Opens a file under the share rules: a second handle (in this or another process) opens
  // only when its access is allowed by every open handle's sharing and every open handle's
  // access is allowed by its sharing; otherwise error 32. A truncating open empties the file
  // only after that check.
  virtual uint32_t OpenFile(std::string_view name, const OpenMode& mode, FileHandle* handle) = 0;
  // An unnamed file in memory, readable and writable, for mappings without a file.
  virtual uint32_t OpenAnonymous(FileHandle* handle) = 0;
  // Memory shared by the processes that open it under one name, readable and writable, empty
  // when new; map it with MapView, size it as a file. Only this user's processes reach it.
  // It lives while a handle holds it: the last close removes the name, and a name that no
  // handle holds any more (its processes died) is opened empty again.
  virtual uint32_t OpenSharedMemory(std::string_view name, FileHandle* handle) = 0;
  // Closes the handle; its share state and byte locks go with it.
  virtual uint32_t CloseFile(FileHandle handle) = 0;
  // Closes a handle whose file was deleted: the handle is gone at once, but the freeing of
  // the file's space may finish in the background, so that a caller holding others waiting
  // does not pay for it. A file that still has a name is closed as CloseFile does. Disk
  // space asked afterwards counts the file's space as free.
  virtual uint32_t CloseDeletedFile(FileHandle handle) { return CloseFile(handle); }
  // Waits until every close begun by CloseDeletedFile has finished, held ones included.
  virtual void FinishDeletedCloses() {}
  // While held (holds nest), the closes CloseDeletedFile begins wait instead of freeing:
  // a phase that others wait for does not share the device and the processor with the
  // freeing of what it deleted. The last release lets them go; a free-space query that
  // would count their space, and FinishDeletedCloses, make them go at once.
  virtual void HoldDeletedCloses(bool hold) { (void)hold; }
  // Reads or writes at the handle's position and moves it; `done` gets the count moved.
  // Error 5 when the handle was not opened for it.
  virtual uint32_t ReadFile(FileHandle handle, void* buffer, size_t count, size_t* done) = 0;
  virtual uint32_t WriteFile(FileHandle handle, const void* buffer, size_t count, size_t* done) = 0;
  // origin: 0 from the start, 1 from the position, 2 from the end.
  virtual uint32_t SeekFile(FileHandle handle, int64_t offset, int origin, int64_t* position) = 0;
  // Reads from `offset` up to `count` bytes or the end of the file; the handle's position
  // afterwards is not defined. A wrapper that leaves it alone sees a seek and a read.
  virtual uint32_t ReadFileAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
                              size_t* done) {
    *done = 0;
    int64_t at = 0;
    if (uint32_t rc = SeekFile(handle, offset, 0, &at)) return rc;
    return ReadFile(handle, buffer, count, done);
  }
  // ReadFileAt in one attempt: `done` may fall short of `count` only at the end of the file,
  // so a caller that asks for more than it expects learns the length without asking for it.
  // This form is ReadFileAt, so a wrapper that leaves it alone sees that.
  virtual uint32_t ReadFileAtOnce(FileHandle handle, int64_t offset, void* buffer, size_t count,
                                  size_t* done) {
    return ReadFileAt(handle, offset, buffer, count, done);
  }
  // Writes `count` bytes at `offset`, as WriteFile at that position; the handle's position
  // afterwards is not defined. A wrapper that leaves it alone sees a seek and a write.
  virtual uint32_t WriteFileAt(FileHandle handle, int64_t offset, const void* buffer,
                               size_t count, size_t* done) {
    *done = 0;
    int64_t at = 0;
    if (uint32_t rc = SeekFile(handle, offset, 0, &at)) return rc;
    return WriteFile(handle, buffer, count, done);
  }
  // Copies up to `count` bytes of `from` at `from_offset` into `to` at `to_offset`; fewer
  // only at the end of `from`. Both handles' positions afterwards are not defined. This form
  // goes through ReadFileAt and WriteFileAt a block at a time, so a wrapper that leaves it
  // alone sees those; an Env may copy inside the system instead, with no bytes through here.
  virtual uint32_t CopyFileRange(FileHandle from, int64_t from_offset, FileHandle to,
                                 int64_t to_offset, size_t count, size_t* done);
  virtual uint32_t GetFileSize(FileHandle handle, int64_t* size) = 0;
  // Ends the file at the handle's position (shortening or extending it).
  virtual uint32_t SetEndOfFile(FileHandle handle) = 0;
  // Ends the file at `size`; the handle's position afterwards is not defined. A wrapper that
  // leaves it alone sees a seek and SetEndOfFile.
  virtual uint32_t SetFileSize(FileHandle handle, int64_t size) {
    int64_t at = 0;
    if (uint32_t rc = SeekFile(handle, size, 0, &at)) return rc;
    return SetEndOfFile(handle);
  }
  // Writes the file's data through to the device.
  virtual uint32_t FlushFile(FileHandle handle) = 0;
  // FlushFile of every handle, side by side where the Env can, so that the call costs about
  // one flush; it returns when all are through. The first failure's code, with its place in
  // `failed`. This form flushes one after the other through FlushFile.
  virtual uint32_t FlushFiles(const FileHandle* handles, size_t count, size_t* failed) {
    for (size_t i = 0; i < count; ++i) {
      if (uint32_t rc = FlushFile(handles[i]); rc != 0) {
        *failed = i;
        return rc;
      }
    }
    return 0;
  }
  // FlushFiles begun beside the caller, which has other work meanwhile: the handles stay
  // open until Wait, which answers what FlushFiles answered (and leaves a failure as the
  // waiting thread's last error). This form flushes before it returns, as wrappers do, so
  // that what they record keeps its order.
  class PendingFlush {
   public:
    virtual ~PendingFlush() = default;
    virtual uint32_t Wait(size_t* failed) = 0;
  };
  virtual std::unique_ptr<PendingFlush> StartFlushFiles(const FileHandle* handles, size_t count);
  // Starts writing the file's data in [offset, offset + length) to the device and returns
  // without waiting (length 0: to the end of the file), so that a flush to come waits on
  // less. Only a hint: nothing counts as durable before that flush, and an Env may do nothing.
  virtual uint32_t StartWriteBack(FileHandle handle, int64_t offset, int64_t length) {
    (void)handle;
    (void)offset;
    (void)length;
    return 0;
  }

  // --- Byte-range locks, exclusive, as the Windows ones ---
  // A range that overlaps one locked by any other handle, or already by this handle, is
  // refused with 33. Closing other handles of the file never drops these locks.
  virtual uint32_t LockRange(FileHandle handle, uint64_t offset, uint64_t length) = 0;
  // Must name exactly a range this handle locked; otherwise error 158.
  virtual uint32_t UnlockRange(FileHandle handle, uint64_t offset, uint64_t length) = 0;
  // UnlockRange of each range in turn, to the first failure; where the handle holds nothing
  // else from the first to the last, the system is asked once for all of them.
  struct LockedRange {
    uint64_t offset, length;
  };
  virtual uint32_t UnlockRanges(FileHandle handle, const LockedRange* ranges, size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (uint32_t rc = UnlockRange(handle, ranges[i].offset, ranges[i].length)) return rc;
    return 0;
  }
  // A shared lock: it stops other handles' LockRange of the range and lives beside their
  // shared locks. Another handle's LockRange of it gives 33, or with `wait` is waited out.
  // A range this handle holds by LockRange, named exactly, turns shared in one step, so no
  // other handle can take it in between. UnlockRange lets either kind go.
  virtual uint32_t LockRangeShared(FileHandle handle, uint64_t offset, uint64_t length,
                                   bool wait) = 0;
  // LockRange that waits up to `millis` for other handles to let the range go, so that a
  // waiter is served when the holder unlocks (or its process ends); 33 once the time is up.
  // An Env that cannot wait tries once.
  virtual uint32_t LockRangeWait(FileHandle handle, uint64_t offset, uint64_t length,
                                 uint32_t millis) {
    (void)millis;
    return LockRange(handle, offset, length);
  }

  // --- Mappings; every process mapping a file sees the others' writes ---
  // Maps [offset, offset + length) of the file; any offset is allowed.
  virtual uint32_t MapView(FileHandle handle, int64_t offset, size_t length, bool writable,
                           void** address) = 0;
  // Unmaps a view made by MapView, by its address.
  virtual uint32_t UnmapView(void* address) = 0;

  // --- Names ---
  // Error 2 or 3 when the name does not exist.
  virtual uint32_t GetFileInfo(std::string_view name, FileInfo* info) = 0;
  // Entries of a directory without "." and "..", sorted by name.
  virtual uint32_t ListDirectory(std::string_view directory, std::vector<DirEntry>* entries) = 0;
  virtual uint32_t CreateDirectory(std::string_view directory) = 0;
  // Removes an empty directory.
  virtual uint32_t RemoveDirectory(std::string_view directory) = 0;
  // Writes the directory's entries through to the device: creations, deletions and renames
  // made in it so far survive a power cut.
  virtual uint32_t SyncDirectory(std::string_view directory) = 0;
  // Refuses with 32 a file that any handle holds open.
  virtual uint32_t DeleteFile(std::string_view name) = 0;
  // Whether the name (a link in its last place not followed) is the file the handle has open:
  // false once that file was deleted or another took its name.
  virtual uint32_t SameFile(FileHandle handle, std::string_view name, bool* same) = 0;
  // Deletes the name when it is the file the handle has open (else 2) and no other handle
  // holds that file open (else 32); the handle stays open on the nameless file.
  virtual uint32_t DeleteOpenFile(FileHandle handle, std::string_view name) = 0;
  // Never replaces an existing target (error 183); refuses with 32 a file held open. Across
  // devices the file is copied, synced and then removed.
  virtual uint32_t RenameFile(std::string_view from, std::string_view to) = 0;
  // Puts the file `from` in place of the existing file `to` in one step, so that `to` names
  // either the old or the new contents, never neither; the directory is synced after. The
  // file keeps its permissions. Both must be regular files on one device; refuses with 32 when
  // either is held open.
  virtual uint32_t ReplaceFile(std::string_view from, std::string_view to) = 0;
  // Copies contents; with fail_if_exists an existing target gives 80.
  virtual uint32_t CopyFile(std::string_view from, std::string_view to, bool fail_if_exists) = 0;
  virtual uint32_t SetReadOnly(std::string_view name, bool read_only) = 0;
  // Gives the file the permissions of `like` when that names an existing file, and its owner
  // and group as far as the user may give them, else the permissions a plain create gives
  // (0666 less the process's umask): a file made under a unique name (CreateUniqueFile,
  // private to its owner) gets what it would have had if written in place.
  virtual uint32_t SetPermissionsLike(std::string_view name, std::string_view like) = 0;
  // Whether the user may write the existing file, judged as an open for writing would be
  // (the effective user and groups): 0, or 5 when not, 19 on a read-only device, 2 or 3
  // when it is missing. A save that puts a new file in its place asks first, since the
  // replace itself needs only the folder's permission.
  virtual uint32_t CheckWriteAccess(std::string_view name) = 0;
  // Deletes everything inside a directory (files as DeleteFile does), stopping at the first
  // failure. Symbolic links are removed, never followed, so nothing outside is touched.
  virtual uint32_t ClearDirectory(std::string_view directory) = 0;
  virtual uint32_t GetDiskSpace(std::string_view path, DiskSpace* space) = 0;
  // Whether any handle, in any process, holds the file open with write access. An Env that
  // cannot tell answers true.
  virtual uint32_t OpenForWriting(std::string_view name, bool* writer) {
    (void)name;
    *writer = true;
    return 0;
  }
  virtual uint32_t GetCurrentDirectory(std::string* directory) = 0;
  virtual uint32_t SetCurrentDirectory(std::string_view directory) = 0;
  // The absolute form of a name (relative names against the current directory), in the
  // operating system's spelling; the file need not exist.
  virtual uint32_t FullPath(std::string_view name, std::string* full) = 0;
  // Creates a new empty file "<prefix><unique>.tmp" in the directory, exclusively, so the name
  // is reserved; `name` gets the full name.
  virtual uint32_t CreateUniqueFile(std::string_view directory, std::string_view prefix,
                                    std::string* name) = 0;
  // The mounted file systems, in the order of the mount table (a later one over the same
  // point hides the earlier).
  virtual uint32_t ListMounts(std::vector<MountEntry>* mounts) = 0;

  // --- Processes and time ---
  // The program StartProcess would start for argv[0] = name: a name with a directory as it
  // is, a bare name on the absolute PATH entries only (never the current directory), either
  // also without a Windows ".exe"; 2 when there is none.
  virtual uint32_t FindProgram(std::string_view name, std::string* path) = 0;
  virtual uint32_t StartProcess(const ProcessStart& start, ProcessId* process) = 0;
  // Waits for the process to end; exit_code gets its code (128 + signal when killed).
  virtual uint32_t WaitProcess(ProcessId process, uint32_t* exit_code) = 0;
  // Whether the process has ended, without waiting: `ended` false while it runs; once ended
  // it is reaped and exit_code gets its code. An Env that cannot look waits for the end.
  virtual uint32_t PollProcess(ProcessId process, bool* ended, uint32_t* exit_code) {
    *ended = true;
    return WaitProcess(process, exit_code);
  }
  // Asks the process to end (terminate), and ends it (kill) when it has not within
  // `grace_millis`; then reaps it, exit_code getting its code. 50 where processes cannot be
  // stopped.
  virtual uint32_t StopProcess(ProcessId /*process*/, uint32_t /*grace_millis*/, uint32_t* /*exit_code*/) {
    return 50;
  }

  // Starts a process that nobody waits for; it is reaped when it ends.
  virtual uint32_t StartDetachedProcess(const ProcessStart& start) = 0;
  // A connected pair of stream sockets, both ends readable and writable, neither inherited by
  // a child unless handed to it as a standard handle (ProcessStart). 50 where there are none.
  virtual uint32_t CreateSocketPair(FileHandle* ours, FileHandle* theirs) {
    *ours = *theirs = kInvalidHandle;
    return 50;
  }
  // What a socket of the pair has, up to `count` bytes, waiting up to `millis` for the first
  // (0: only what is there now); `done` 0 when nothing came in that time. 109 once the other
  // end is closed and everything it sent was read.
  virtual uint32_t ReceiveSocket(FileHandle /*handle*/, void* /*buffer*/, size_t /*count*/,
                                 uint32_t /*millis*/, size_t* done) {
    *done = 0;
    return 50;
  }
  // Sends all the bytes on a socket of the pair; 109 when the other end is closed (never a
  // signal).
  virtual uint32_t SendSocket(FileHandle /*handle*/, const void* /*buffer*/, size_t /*count*/) {
    return 50;
  }
  // Whether standard input has something to read now.
  virtual bool StdinReadable() = 0;

  // --- This process ---
  // The full name of the running program's file; empty when it cannot be read.
  virtual std::string ProgramFilePath() = 0;
  // True when both names exist and name the same file (links and relative names followed).
  virtual bool NamesSameFile(std::string_view a, std::string_view b) = 0;
  // The login name of the process's effective user; its number when it has no name.
  virtual std::string CurrentUserName() = 0;
  virtual uint32_t CurrentProcessId() = 0;
  virtual uint32_t CurrentThreadId() = 0;
  // Runs `beside` and `here` and returns when both are through: `beside` on a thread of its
  // own where the Env can start one, else in the caller after `here`. Both keep off the Env
  // and off anything the other touches; the first exception of either is raised again here.
  virtual void RunBeside(const std::function<void()>& beside, const std::function<void()>& here) {
    here();
    beside();
  }
  // Ends the process at once with the exit code, like Windows ExitProcess: buffered C output
  // is flushed, but no static destructors or atexit handlers run.
  virtual void ExitProcess(int code) = 0;
  // The lock that keeps a second run of a program from starting in the same place: opens or
  // creates the file (0660, never truncated, no symbolic link, a regular file only) and locks
  // it while the handle lives; 33 when another run holds it. A killed run's lock goes with
  // its process, so its file never blocks the next start.
  virtual uint32_t AcquireInstanceLock(std::string_view name, FileHandle* handle) = 0;
  // Removes the file while still holding it, then closes the handle.
  virtual void ReleaseInstanceLock(std::string_view name, FileHandle handle) = 0;

  // --- Mutexes and events shared between processes, each a small file (named_objects.h) ---
  // The per-user directory of objects without a work directory: created 0700, refused when it
  // is not ours, not a directory or open to others.
  virtual uint32_t PrivateObjectDirectory(std::string* directory) = 0;
  // Opens the object in the directory, creating it when missing (an event starts not signalled
  // with the given reset mode; an existing one keeps its own). Empty name: a new unnamed
  // object. A file of another owner, of another kind or without the magic is refused (5 / 6).
  virtual uint32_t OpenNamedObject(std::string_view directory, std::string_view name,
                                   NamedKind kind, bool manual_reset, FileHandle* handle) = 0;
  virtual void CloseNamedObject(FileHandle handle) = 0;
  // 0 when taken (`abandoned` tells whether a dead holder left it), 33 when another handle
  // holds it. Not re-entrant: the caller counts its own nesting.
  virtual uint32_t TryAcquireMutex(FileHandle handle, bool* abandoned) = 0;
  // The same, waiting until the holder lets go (or dies).
  virtual uint32_t AcquireMutex(FileHandle handle, bool* abandoned) = 0;
  virtual void ReleaseMutex(FileHandle handle) = 0;
  virtual uint32_t SetEventState(FileHandle handle, bool signalled) = 0;
  // Whether it is signalled; an automatic-reset event is reset by the one who sees it, unless
  // `consume` is false.
  virtual uint32_t TryWaitEvent(FileHandle handle, bool* signalled, bool consume) = 0;

  // --- Files several processes of this user map together (the engine's page cache) ---
  // Creates the file 0660 when missing (never through a symbolic link); an existing name that
  // is not a regular file of this user is refused with 5.
  virtual uint32_t PrepareSharedFile(std::string_view name) = 0;
  // The native path of an existing directory named the system's way (found whatever its case).
  virtual uint32_t NativeDirectory(std::string_view name, std::string* native) = 0;
  // 0 when the open file is a regular file of this user, else 5.
  virtual uint32_t CheckSharedHandle(FileHandle handle) = 0;

  // --- Time: every reading of the clock and every sleep of the system goes through these ---
  // Milliseconds since 1970-01-01 UTC.
  virtual int64_t WallMillis() = 0;
  // Milliseconds from an arbitrary start, never going back.
  virtual uint64_t MonotonicMillis() = 0;
  // Sleeps at least the given time; 0 only yields.
  virtual void SleepMillis(uint32_t millis) = 0;
  // Whether sleeping and the waits with a time-out take real time: only then may a caller
  // wait in the operating system (LockRangeWait) instead of sleeping in steps on the clock.
  virtual bool RealTime() = 0;

  // --- Randomness ---
  // Fills the buffer from the system's random source: 0, or the error code.
  virtual uint32_t RandomBytes(void* buffer, size_t count) = 0;

  // --- Shared libraries loaded at run time (shared_library.h); 50 where there are none ---
  virtual uint32_t LoadSharedLibrary(std::string_view /*file*/, LibraryHandle* library) {
    *library = nullptr;
    return 50;
  }
  virtual uint32_t SharedLibrarySymbol(LibraryHandle /*library*/, std::string_view /*name*/,
                                       void** address) {
    *address = nullptr;
    return 50;
  }
  virtual void FreeSharedLibrary(LibraryHandle /*library*/) {}
};

// The Env in force; never null.
Env& GetEnv();
// Installs an Env (null restores the POSIX one) and returns the one it replaced. The caller
// keeps ownership.
Env* SetEnv(Env* env);
// The process's one POSIX Env.
Env& PosixEnvInstance();

// Forwards every call to another Env; a test derives from it and overrides what it needs.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  uint32_t OpenFile(std::string_view name, const OpenMode& mode, FileHandle* handle) override {
    return target_->OpenFile(name, mode, handle);
  }
  uint32_t OpenAnonymous(FileHandle* handle) override { return target_->OpenAnonymous(handle); }
  uint32_t OpenSharedMemory(std::string_view name, FileHandle* handle) override {
    return target_->OpenSharedMemory(name, handle);
  }
  uint32_t CloseFile(FileHandle handle) override { return target_->CloseFile(handle); }
  uint32_t CloseDeletedFile(FileHandle handle) override {
    return target_->CloseDeletedFile(handle);
  }
  void FinishDeletedCloses() override { target_->FinishDeletedCloses(); }
  void HoldDeletedCloses(bool hold) override { target_->HoldDeletedCloses(hold); }
  uint32_t ReadFile(FileHandle handle, void* buffer, size_t count, size_t* done) override {
    return target_->ReadFile(handle, buffer, count, done);
  }
  uint32_t WriteFile(FileHandle handle, const void* buffer, size_t count, size_t* done) override {
    return target_->WriteFile(handle, buffer, count, done);
  }
  uint32_t SeekFile(FileHandle handle, int64_t offset, int origin, int64_t* position) override {
    return target_->SeekFile(handle, offset, origin, position);
  }
  uint32_t GetFileSize(FileHandle handle, int64_t* size) override {
    return target_->GetFileSize(handle, size);
  }
  uint32_t SetEndOfFile(FileHandle handle) override { return target_->SetEndOfFile(handle); }
  uint32_t FlushFile(FileHandle handle) override { return target_->FlushFile(handle); }
  uint32_t StartWriteBack(FileHandle handle, int64_t offset, int64_t length) override {
    return target_->StartWriteBack(handle, offset, length);
  }
  uint32_t LockRange(FileHandle handle, uint64_t offset, uint64_t length) override {
    return target_->LockRange(handle, offset, length);
  }
  uint32_t UnlockRange(FileHandle handle, uint64_t offset, uint64_t length) override {
    return target_->UnlockRange(handle, offset, length);
  }
  uint32_t UnlockRanges(FileHandle handle, const LockedRange* ranges, size_t count) override {
    return target_->UnlockRanges(handle, ranges, count);
  }
  uint32_t LockRangeShared(FileHandle handle, uint64_t offset, uint64_t length,
                           bool wait) override {
    return target_->LockRangeShared(handle, offset, length, wait);
  }
  uint32_t LockRangeWait(FileHandle handle, uint64_t offset, uint64_t length,
                         uint32_t millis) override {
    return target_->LockRangeWait(handle, offset, length, millis);
  }
  uint32_t MapView(FileHandle handle, int64_t offset, size_t length, bool writable,
                   void** address) override {
    return target_->MapView(handle, offset, length, writable, address);
  }
  uint32_t UnmapView(void* address) override { return target_->UnmapView(address); }
  uint32_t GetFileInfo(std::string_view name, FileInfo* info) override {
    return target_->GetFileInfo(name, info);
  }
  uint32_t ListDirectory(std::string_view directory, std::vector<DirEntry>* entries) override {
    return target_->ListDirectory(directory, entries);
  }
  uint32_t CreateDirectory(std::string_view directory) override {
    return target_->CreateDirectory(directory);
  }
  uint32_t RemoveDirectory(std::string_view directory) override {
    return target_->RemoveDirectory(directory);
  }
  uint32_t SyncDirectory(std::string_view directory) override {
    return target_->SyncDirectory(directory);
  }
  uint32_t DeleteFile(std::string_view name) override { return target_->DeleteFile(name); }
  uint32_t SameFile(FileHandle handle, std::string_view name, bool* same) override {
    return target_->SameFile(handle, name, same);
  }
  uint32_t DeleteOpenFile(FileHandle handle, std::string_view name) override {
    return target_->DeleteOpenFile(handle, name);
  }
  uint32_t RenameFile(std::string_view from, std::string_view to) override {
    return target_->RenameFile(from, to);
  }
  uint32_t ReplaceFile(std::string_view from, std::string_view to) override {
    return target_->ReplaceFile(from, to);
  }
  uint32_t CopyFile(std::string_view from, std::string_view to, bool fail_if_exists) override {
    return target_->CopyFile(from, to, fail_if_exists);
  }
  uint32_t SetReadOnly(std::string_view name, bool read_only) override {
    return target_->SetReadOnly(name, read_only);
  }
  uint32_t SetPermissionsLike(std::string_view name, std::string_view like) override {
    return target_->SetPermissionsLike(name, like);
  }
  uint32_t CheckWriteAccess(std::string_view name) override {
    return target_->CheckWriteAccess(name);
  }
  uint32_t ClearDirectory(std::string_view directory) override {
    return target_->ClearDirectory(directory);
  }
  uint32_t GetDiskSpace(std::string_view path, DiskSpace* space) override {
    return target_->GetDiskSpace(path, space);
  }
  uint32_t OpenForWriting(std::string_view name, bool* writer) override {
    return target_->OpenForWriting(name, writer);
  }
  uint32_t GetCurrentDirectory(std::string* directory) override {
    return target_->GetCurrentDirectory(directory);
  }
  uint32_t SetCurrentDirectory(std::string_view directory) override {
    return target_->SetCurrentDirectory(directory);
  }
  uint32_t FullPath(std::string_view name, std::string* full) override {
    return target_->FullPath(name, full);
  }
  uint32_t CreateUniqueFile(std::string_view directory, std::string_view prefix,
                            std::string* name) override {
    return target_->CreateUniqueFile(directory, prefix, name);
  }
  uint32_t ListMounts(std::vector<MountEntry>* mounts) override {
    return target_->ListMounts(mounts);
  }
  uint32_t FindProgram(std::string_view name, std::string* path) override {
    return target_->FindProgram(name, path);
  }
  uint32_t StartProcess(const ProcessStart& start, ProcessId* process) override {
    return target_->StartProcess(start, process);
  }
  uint32_t WaitProcess(ProcessId process, uint32_t* exit_code) override {
    return target_->WaitProcess(process, exit_code);
  }
  uint32_t PollProcess(ProcessId process, bool* ended, uint32_t* exit_code) override {
    return target_->PollProcess(process, ended, exit_code);
  }
  uint32_t StopProcess(ProcessId process, uint32_t grace_millis, uint32_t* exit_code) override {
    return target_->StopProcess(process, grace_millis, exit_code);
  }
  uint32_t StartDetachedProcess(const ProcessStart& start) override {
    return target_->StartDetachedProcess(start);
  }
  uint32_t CreateSocketPair(FileHandle* ours, FileHandle* theirs) override {
    return target_->CreateSocketPair(ours, theirs);
  }
  uint32_t ReceiveSocket(FileHandle handle, void* buffer, size_t count, uint32_t millis,
                         size_t* done) override {
    return target_->ReceiveSocket(handle, buffer, count, millis, done);
  }
  uint32_t SendSocket(FileHandle handle, const void* buffer, size_t count) override {
    return target_->SendSocket(handle, buffer, count);
  }
  bool StdinReadable() override { return target_->StdinReadable(); }
  uint32_t LoadSharedLibrary(std::string_view file, LibraryHandle* library) override {
    return target_->LoadSharedLibrary(file, library);
  }
  uint32_t SharedLibrarySymbol(LibraryHandle library, std::string_view name,
                               void** address) override {
    return target_->SharedLibrarySymbol(library, name, address);
  }
  void FreeSharedLibrary(LibraryHandle library) override { target_->FreeSharedLibrary(library); }
  std::string ProgramFilePath() override { return target_->ProgramFilePath(); }
  bool NamesSameFile(std::string_view a, std::string_view b) override {
    return target_->NamesSameFile(a, b);
  }
  std::string CurrentUserName() override { return target_->CurrentUserName(); }
  uint32_t CurrentProcessId() override { return target_->CurrentProcessId(); }
  uint32_t CurrentThreadId() override { return target_->CurrentThreadId(); }
  void RunBeside(const std::function<void()>& beside, const std::function<void()>& here) override {
    target_->RunBeside(beside, here);
  }
  void ExitProcess(int code) override { target_->ExitProcess(code); }
  uint32_t AcquireInstanceLock(std::string_view name, FileHandle* handle) override {
    return target_->AcquireInstanceLock(name, handle);
  }
  void ReleaseInstanceLock(std::string_view name, FileHandle handle) override {
    target_->ReleaseInstanceLock(name, handle);
  }
  uint32_t PrivateObjectDirectory(std::string* directory) override {
    return target_->PrivateObjectDirectory(directory);
  }
  uint32_t OpenNamedObject(std::string_view directory, std::string_view name, NamedKind kind,
                           bool manual_reset, FileHandle* handle) override {
    return target_->OpenNamedObject(directory, name, kind, manual_reset, handle);
  }
  void CloseNamedObject(FileHandle handle) override { target_->CloseNamedObject(handle); }
  uint32_t TryAcquireMutex(FileHandle handle, bool* abandoned) override {
    return target_->TryAcquireMutex(handle, abandoned);
  }
  uint32_t AcquireMutex(FileHandle handle, bool* abandoned) override {
    return target_->AcquireMutex(handle, abandoned);
  }
  void ReleaseMutex(FileHandle handle) override { target_->ReleaseMutex(handle); }
  uint32_t SetEventState(FileHandle handle, bool signalled) override {
    return target_->SetEventState(handle, signalled);
  }
  uint32_t TryWaitEvent(FileHandle handle, bool* signalled, bool consume) override {
    return target_->TryWaitEvent(handle, signalled, consume);
  }
  uint32_t PrepareSharedFile(std::string_view name) override {
    return target_->PrepareSharedFile(name);
  }
  uint32_t NativeDirectory(std::string_view name, std::string* native) override {
    return target_->NativeDirectory(name, native);
  }
  uint32_t CheckSharedHandle(FileHandle handle) override {
    return target_->CheckSharedHandle(handle);
  }
  int64_t WallMillis() override { return target_->WallMillis(); }
  uint64_t MonotonicMillis() override { return target_->MonotonicMillis(); }
  void SleepMillis(uint32_t millis) override { target_->SleepMillis(millis); }
  bool RealTime() override { return target_->RealTime(); }
  uint32_t RandomBytes(void* buffer, size_t count) override {
    return target_->RandomBytes(buffer, count);
  }

 private:
  Env* target_;
};

// Installs an Env for the life of the object, as tests do.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env) : old_(SetEnv(env)) {}
  ~ScopedEnv() { SetEnv(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* old_;
};

}  // namespace platform

#endif  // PLATFORM_ENV_H_
