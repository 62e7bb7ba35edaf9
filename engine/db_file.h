// One engine file: opened lazily with its share mode, read and written at a position the
// object keeps, locked by byte ranges, and retried with a growing wait while another station
// holds the file or a region of it. Failures are recorded in the context's error
// information; nothing here raises.
#ifndef ENGINE_DB_FILE_H_
#define ENGINE_DB_FILE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "engine/io_state.h"

namespace engine {

class tDataIOManager;
class tDBFile;

// Payload of the I/O event "A0N0WPMUB".
struct tInfo_DataIO {
  std::string file_name;
  int32_t operation = 0;  // 2 read, 3 write, 6 open, 7 close, 11 lock
  int32_t position = 0;
  int32_t length = 0;
  int32_t millis = 0;   // since the request started
  int32_t retries = 0;  // repeat count minus one
  int32_t os_code = 0;  // last operating-system code
};
inline constexpr const char* kIoEventId = "A0N0WPMUB";

// Receives the file's I/O events in place of the context's user-info handler.
struct tIOEventHandler {
  void (*routine)(void* data, const tInfo_DataIO& info) = nullptr;
  void* data = nullptr;
  explicit operator bool() const { return routine != nullptr; }
};

// Takes every write of the file; it may perform it through file.DoFileWrite. A negative
// answer becomes the file's last error code and the write's result.
struct tWriteHook {
  int32_t (*routine)(void* data, tDBFile& file, const void* buffer, uint32_t count) = nullptr;
  void* data = nullptr;
  explicit operator bool() const { return routine != nullptr; }
};

// Reads of a file served from the shared page cache (an image of the cache's own kind).
class tFileCacheImage {
 public:
  virtual ~tFileCacheImage() = default;
  // Bytes read, or negative when the file read behind the cache failed.
  virtual int32_t Read(uint32_t selector, uint32_t position, uint32_t count, void* buffer) = 0;
};

// The name is relative to the work directory; with a creation bit, a fresh temporary name.
inline constexpr uint32_t kModeInWorkDir = 0x1000;

class tDBFile {
 public:
  // Registers with the manager; the file is not opened here.
  tDBFile(tDataIOManager& manager, uint32_t mode, const std::string& name);
  ~tDBFile();
  tDBFile(const tDBFile&) = delete;
  tDBFile& operator=(const tDBFile&) = delete;

  bool IsOpened() const { return handle_ != kInvalidHandle; }
  void FileClose();
  // Closes a handle whose file FileDeleteOpen deleted; the file's space may be freed later.
  void FileCloseDeleted();
  // Deletes the file's name while this handle keeps the file open, so that nobody can open
  // it in between; refused (-1) while another handle has it open.
  int32_t FileDeleteOpen();
  // Opens with retries; non-negative on success, -1 with I/O error 4 (creating) or 6.
  int32_t FileReOpen();

  // Moves only the kept position: origin 0 sets, 1 adds, 2 from the end.
  int32_t FFileSeek(int32_t offset, int origin);
  int32_t FileSeek(int32_t offset, int origin);
  int32_t FileLength();
  int32_t SetFileLength(int32_t length);
  int32_t FileFlush();
  // Flushes only when something was written or resized through this object since its last
  // flush: what must be on the device before a head that points at it.
  int32_t FileFlushWritten();
  // FileFlushWritten of several files (null ones skipped) at once: the call costs about one
  // flush. 0, or -1 with the first failing file's error recorded.
  static int32_t FlushWrittenTogether(tDBFile* const* files, size_t count);
  // FileFlush of several files (null ones skipped) at once, written or not.
  static int32_t FlushTogether(tDBFile* const* files, size_t count);
  // FlushTogether begun beside the caller, who goes on with other work while the files go
  // to the device; Finish waits for it and answers what FlushTogether answers. What is
  // written from the start on is due to the next flush, as is a file reopened meanwhile.
  class tPendingFlush {
   public:
    int32_t Finish();

   private:
    friend class tDBFile;
    std::vector<tDBFile*> due_;
    std::vector<uint32_t> opens_;  // of due_ at the start
    std::unique_ptr<tFileSystem::tPendingFlush> flush_;
    int32_t done_ = 0;  // the answer when flushed at the start
  };
  static std::unique_ptr<tPendingFlush> StartFlushTogether(tDBFile* const* files, size_t count);
  // From here on, bytes written at or past `from` are handed to the device in the
  // background whenever `step` of them lie in whole pages behind the end of the last write,
  // so that the flush that must come waits on little. Bytes rewritten later (heads) belong
  // before `from`. Only a hint: the file still counts as written until flushed. 0 stops it.
  // Parts written side by side (the columns of an index area) are each followed on their own.
  // A file in a private work folder (InUnflushedFolder) is never flushed: handed over in
  // larger steps, its bytes still go out while the work goes on, in few calls.
  void WriteBehind(int32_t from, int32_t step) {
    behind_floor_ = (from + 4095) & ~4095;
    behind_step_ = step > 0 && InUnflushedFolder(name_) ? step * kWorkBehindFactor : step;
    fronts_ = {};
    fronts_[0] = {behind_floor_, behind_floor_};
    next_front_ = 1;
  }
  // A read-only view of [offset, offset + length) of the open file, or null (not open, shorter,
  // or not mappable; nothing is recorded): the caller then reads. Unmap it before the file
  // closes.
  const uint8_t* MapRead(int64_t offset, size_t length);
  static void Unmap(const uint8_t* view);
  int32_t FileLock(int32_t offset, int32_t length);
  int32_t FileUnLock(int32_t offset, int32_t length);
  // FileUnLock of each of `count` regions, in one call where nothing else of this file's
  // locks lies between them.
  int32_t FileUnLockTogether(const int32_t (*regions)[2], size_t count);
  // One attempt at the region without the retry schedule, waiting up to `millis` for its
  // holder to let go: 0 taken, 1 still held by another, -1 any other failure (recorded).
  int32_t FileLockOnce(int32_t offset, int32_t length, uint32_t millis);
  // Bytes read, or -1; `exact` makes a short read an error (code 38).
  int32_t FileRead(void* buffer, int32_t count, bool exact);
  int32_t FileReadD(void* buffer, int32_t count, bool exact);
  // Up to `count` bytes at the kept position in one request: fewer only at the end of the
  // file, so that a read asking for more than the file holds tells its length too.
  int32_t FileReadUpTo(void* buffer, int32_t count);
  // Bytes written, or -1.
  int32_t FileWrite(const void* buffer, int32_t count);
  int32_t DoFileWrite(const void* buffer, int32_t count);
  // `count` bytes of `source` at `position` written at the same place here inside the system,
  // as one attempt: `count`, or -1 with nothing recorded when it cannot (a file read through
  // a cache image or written through a hook, a failure, an early end), for the caller to do
  // it by a read and a write, which record what failed.
  int32_t TryCopyFrom(tDBFile& source, int32_t position, int32_t count);
  // Step by which the engine's large sequential files are handed to the device while written.
  static constexpr int32_t kWriteBehindStep = 1 << 20;
  static constexpr int32_t kWorkBehindFactor = 16;

  // The retry decision before every attempt; `code` is the previous attempt's OS code. With
  // `wait_in_call`, a wait on real time is not slept here but handed back (0 before the
  // first attempt) for the next attempt to wait in the operating system.
  bool NeedIORetry(int16_t operation, uint32_t& code, uint32_t* wait_in_call = nullptr);
  void SaveIOError(int16_t operation, uint32_t code);
  void SetIOError(int16_t operation);
  bool Abort(int16_t operation);
  // The thread's retry-wait poll asks to give the wait up: recorded as the user's break.
  bool PollSaysStop(int16_t operation);
  void IOEventNotify(int32_t operation, int32_t position, int32_t length);

  const std::string& Name() const { return name_; }
  uint32_t Mode() const { return mode_; }
  int32_t Position() const { return position_; }
  uint32_t LastError() const { return last_error_; }
  int32_t LockCount() const { return lock_count_; }
  void SetKnownLength(int32_t length) { known_length_ = length; }
  void SetCacheImage(tFileCacheImage* image, uint32_t selector) {
    cache_image_ = image;
    cache_selector_ = selector;
  }
  void SetIOEventHandler(tIOEventHandler handler) { io_event_ = handler; }
  void SetWriteHook(tWriteHook hook) { write_hook_ = hook; }
  tDataIOManager& Manager() const { return manager_; }

 private:
  int32_t ReadDirect(void* buffer, int32_t count, bool exact, bool at_once);
  void StartWriteBehind(int32_t start);

  tDataIOManager& manager_;
  tFileHandle handle_ = kInvalidHandle;
  std::string name_;
  uint32_t mode_;
  bool temporary_ = false;  // a fresh name in the work directory, created exclusively
  int32_t position_ = 0;
  std::unique_ptr<tIOState> io_state_;
  uint32_t start_tick_ = 0;
  uint32_t last_error_ = 0;
  int32_t lock_count_ = 0;
  int32_t known_length_ = -1;
  bool unsynced_ = false;  // written or resized since the last flush
  uint32_t opens_ = 0;     // times opened: a handle of before is not this one's
  // WriteBehind: nothing before behind_floor_ is handed over. A front is a run of writes each
  // going on where the one before it ended: handed over up to `from`, written up to `end`.
  struct tBehindFront {
    int32_t from = 0, end = -1;
  };
  int32_t behind_floor_ = 0, behind_step_ = 0;
  std::array<tBehindFront, 4> fronts_{};
  uint32_t next_front_ = 0;
  tFileCacheImage* cache_image_ = nullptr;
  uint32_t cache_selector_ = 0;
  tIOEventHandler io_event_;
  tWriteHook write_hook_;
};

}  // namespace engine

#endif  // ENGINE_DB_FILE_H_
