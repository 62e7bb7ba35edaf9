// Engine file operations with the timed retry of shared-access failures.
#include "engine/db_file.h"

#include <algorithm>
#include <vector>

#include "core/clock.h"
#include "core/file_open.h"
#include "engine/data_io_manager.h"
#include "platform/last_error.h"

namespace engine {

namespace {

// Only these codes make NeedIORetry wait and try again; any other ends the request at once.
bool IsSharedAccessCode(uint32_t code) {
  return code == 5 || code == 32 || code == 33 || code == 59;
}

// A failed call that left no code still fails; `fallback` keeps the retry loop from taking
// it for the start of a new request.
uint32_t LastErrorOr(uint32_t fallback) {
  uint32_t code = platform::GetLastError();
  return code != 0 ? code : fallback;
}

// Counts the first name too: after 100 names that all exist, FileReOpen gives up with the
// file-exists code.
constexpr int kMaxTempNameTries = 100;

}  // namespace

// Registers the file and settles its name but opens nothing; the first operation that needs a
// handle calls FileReOpen. A file created in the work directory gets a generated name, and the
// name passed in is ignored.
tDBFile::tDBFile(tDataIOManager& manager, uint32_t mode, const std::string& name)
    : manager_(manager), mode_(mode) {
  manager_.AddFile(this);
  if ((mode_ & kModeInWorkDir) != 0 && (mode_ & kFlagsCreationMask) != 0) {
    temporary_ = true;
    name_ = manager_.WorkDirectory() + manager_.NextTempName();
  } else if ((mode_ & kModeInWorkDir) != 0) {
    name_ = manager_.WorkDirectory() + name;
  } else {
    name_ = name;
  }
}

// Uses the manager to unregister, which is why the manager must outlive its files.
tDBFile::~tDBFile() {
  manager_.RemoveFile(this);
  if (IsOpened()) FileSystem().Close(handle_);
}

// Name, mode and position are kept, so a later operation can reopen the file and go on where it
// was. The event is sent even if nothing was open.
void tDBFile::FileClose() {
  if (IsOpened()) {
    FileSystem().Close(handle_);
    handle_ = kInvalidHandle;
  }
  IOEventNotify(7, 0, 0);
}

void tDBFile::FileCloseDeleted() {
  if (IsOpened()) {
    FileSystem().CloseDeleted(handle_);
    handle_ = kInvalidHandle;
  }
}

// Deletion works through an open handle, so a closed file is opened first. The handle is still
// held on return.
int32_t tDBFile::FileDeleteOpen() {
  if (!IsOpened() && FileReOpen() < 0) return -1;
  if (FileSystem().DeleteOpen(handle_, name_)) return 0;
  SaveIOError(kOpDelete, LastErrorOr(platform::kErrorAccessDenied));
  return -1;
}

// Follows the pattern shared by the retrying operations: code 0 asks NeedIORetry to start a
// request, and after a failed try the code goes back to it to decide between waiting and giving
// up.
int32_t tDBFile::FileReOpen() {
  uint32_t code = 0;
  int temp_tries = 0;
  const bool creating = (mode_ & kFlagsCreationMask) != 0;
  for (;;) {
    if (!NeedIORetry(kOpRead, code)) {
      SaveIOError(creating ? kOpCreate : kOpOpen, code);
      IOEventNotify(kOpOpen, 0, 0);
      return -1;
    }
    tFileHandle h = FileSystem().Open(name_, mode_ & core::kOpenFlagsMask);
    if (h != kInvalidHandle) {
      handle_ = h;
      // Finish of a pending flush compares this count to learn whether the file still has the
      // handle it was flushed through.
      ++opens_;
      if (io_state_) io_state_->FinishIOReq();
      // Once made, the file is only opened again: a reopen after a close must neither
      // truncate it nor fail because it exists.
      mode_ &= ~kFlagsCreationMask;
      IOEventNotify(kOpOpen, 0, 0);
      return 0;
    }
    code = LastErrorOr(platform::kErrorGenFailure);
    // A temporary name that exists already is never reused: take a fresh one.
    if (temporary_ && code == platform::kErrorFileExists && ++temp_tries < kMaxTempNameTries) {
      name_ = manager_.WorkDirectory() + manager_.NextTempName();
      // Zero makes the next round a new request, with no wait and a fresh time limit.
      code = 0;
    }
  }
}

// Sets the position without any range check, and needs the file only for the length. In the last
// case the offset counts back from the end: length 1000 and offset 100 give 900.
int32_t tDBFile::FFileSeek(int32_t offset, int origin) {
  switch (origin) {
    case 0:
      position_ = offset;
      break;
    case 1:
      position_ += offset;
      break;
    default: {
      int32_t length = FileLength();
      if (length < 0) return length;
      position_ = length - offset;
      break;
    }
  }
  return position_;
}

int32_t tDBFile::FileSeek(int32_t offset, int origin) {
  if (!IsOpened() && FileReOpen() < 0) return -1;
  // The sum is formed in 64 bits, so that a target beyond the 32-bit range is refused instead of
  // wrapping. On failure the position stays as it was.
  int64_t target = offset;
  if (origin == 1) target = static_cast<int64_t>(position_) + offset;
  if (origin == 2) {
    int64_t length = FileSystem().Length(handle_);
    if (length < 0) {
      SetIOError(kOpSeek);
      return -1;
    }
    target = length - offset;
  }
  if (target < 0 || target > INT32_MAX) {
    SaveIOError(kOpSeek, platform::kErrorInvalidParameter);
    return -1;
  }
  position_ = static_cast<int32_t>(target);
  return position_;
}

// A known length is returned without touching the file. A real length above INT32_MAX is reported
// as INT32_MAX.
int32_t tDBFile::FileLength() {
  if (known_length_ >= 0) return known_length_;
  if (!IsOpened() && FileReOpen() < 0) return -1;
  int64_t length = FileSystem().Length(handle_);
  if (length < 0) {
    SetIOError(kOpSeek);
    return -1;
  }
  return static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
}

// Null records no error; it only says that no view is available. A range reaching past the end of
// the file is refused, as is a file read through a cache image.
const uint8_t* tDBFile::MapRead(int64_t offset, size_t length) {
  if (!IsOpened() || cache_image_ != nullptr || length == 0) return nullptr;
  const int64_t size = FileSystem().Length(handle_);
  if (size < offset + static_cast<int64_t>(length)) return nullptr;
  return FileSystem().MapRead(handle_, offset, length);
}

void tDBFile::Unmap(const uint8_t* view) {
  FileSystem().Unmap(view);
}

int32_t tDBFile::SetFileLength(int32_t length) {
  if (!IsOpened() && FileReOpen() < 0) return -1;
  if (length < 0 || !FileSystem().SetLength(handle_, length)) {
    SetIOError(kOpWrite);
    return -1;
  }
  // A known length answers FileLength without asking the file, so it has to follow the cut or
  // extension.
  if (known_length_ >= 0) known_length_ = length;
  unsynced_ = true;
  // Bytes written again where the file was cut are handed over again.
  if (behind_step_ > 0) {
    for (tBehindFront& f : fronts_) {
      // The start moves back to the page holding the new end: a cut to 10000 gives 8192, but never
      // less than the floor. A front that ended beyond the cut gets end -1, which no write
      // position matches.
      f.from = std::max(behind_floor_, std::min(f.from, length & ~4095));
      if (f.end > length) f.end = -1;
    }
  }
  return 0;
}

// In an unflushed folder the file counts as flushed without a call. After a failed flush the
// unsynced mark is left alone, so FileFlushWritten will still try a file that was due.
int32_t tDBFile::FileFlush() {
  if (InUnflushedFolder(name_)) {
    unsynced_ = false;
    return 0;
  }
  if (!IsOpened() && FileReOpen() < 0) return -1;
  if (!FileSystem().Flush(handle_)) {
    SetIOError(kOpWrite);
    return -1;
  }
  unsynced_ = false;
  return 0;
}

int32_t tDBFile::FileFlushWritten() {
  return unsynced_ ? FileFlush() : 0;
}

// Null entries and files with nothing written are skipped. The two vectors grow in step, so the
// index of a failed handle also finds its file. After a failed joint flush every file remains due.
int32_t tDBFile::FlushWrittenTogether(tDBFile* const* files, size_t count) {
  std::vector<tDBFile*> due;
  std::vector<tFileHandle> handles;
  for (size_t i = 0; i < count; ++i) {
    tDBFile* f = files[i];
    if (f == nullptr || !f->unsynced_) continue;
    if (InUnflushedFolder(f->name_)) {
      f->unsynced_ = false;
      continue;
    }
    if (!f->IsOpened() && f->FileReOpen() < 0) return -1;
    due.push_back(f);
    handles.push_back(f->handle_);
  }
  if (due.empty()) return 0;
  if (due.size() == 1) return due[0]->FileFlush();
  size_t failed = 0;
  if (!FileSystem().FlushAll(handles.data(), handles.size(), failed)) {
    due[failed]->SetIOError(kOpWrite);
    return -1;
  }
  for (tDBFile* f : due) f->unsynced_ = false;
  return 0;
}

// Marks all files as written first, so that each is flushed even if this object wrote nothing to
// it.
int32_t tDBFile::FlushTogether(tDBFile* const* files, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (files[i] != nullptr) files[i]->unsynced_ = true;
  return FlushWrittenTogether(files, count);
}

// Starts the flush and returns before it is done; the result comes from Finish. The pending object
// keeps plain pointers, so the files must not be freed before then.
std::unique_ptr<tDBFile::tPendingFlush> tDBFile::StartFlushTogether(tDBFile* const* files,
                                                                    size_t count) {
  auto pending = std::make_unique<tPendingFlush>();
  std::vector<tFileHandle> handles;
  for (size_t i = 0; i < count; ++i) {
    tDBFile* f = files[i];
    if (f == nullptr) continue;
    if (InUnflushedFolder(f->name_)) {
      f->unsynced_ = false;
      continue;
    }
    if (!f->IsOpened() && f->FileReOpen() < 0) {
      pending->done_ = -1;
      return pending;
    }
    pending->due_.push_back(f);
    pending->opens_.push_back(f->opens_);
    handles.push_back(f->handle_);
  }
  // One file is flushed as FlushTogether flushes it, at once.
  if (pending->due_.size() < 2) {
    // A result is already fixed here, so Finish has nothing to wait for and just returns it.
    pending->done_ = FlushTogether(files, count);
    pending->due_.clear();
    return pending;
  }
  pending->flush_ = FileSystem().StartFlushAll(handles.data(), handles.size());
  // What is written from here on is due again.
  for (tDBFile* f : pending->due_) f->unsynced_ = false;
  return pending;
}

int32_t tDBFile::tPendingFlush::Finish() {
  if (!flush_) return done_;
  size_t failed = 0;
  const bool ok = flush_->Wait(failed);
  flush_.reset();
  // A file closed meanwhile (after a fatal error all are reopened) was not flushed through
  // the handle it has now: it stays due, and a failure there was the old handle's.
  bool failure = !ok;
  for (size_t i = 0; i < due_.size(); ++i) {
    // Still open and never reopened means the handle is the one that was flushed, so the result
    // holds for this file.
    if (due_[i]->opens_ == opens_[i] && due_[i]->IsOpened()) continue;
    due_[i]->unsynced_ = true;
    if (!ok && i == failed) failure = false;
  }
  if (!failure) return 0;
  // Only one failing file is reported, so nothing is assumed about the others and all become due
  // again.
  for (tDBFile* f : due_) f->unsynced_ = true;
  due_[failed]->SetIOError(kOpWrite);
  return -1;
}

int32_t tDBFile::FileLock(int32_t offset, int32_t length) {
  if (!IsOpened()) {
    int32_t r = FileReOpen();
    if (r < 0) return r;
  }
  uint32_t code = 0, wait = 0;
  for (;;) {
    // Passing the wait variable makes NeedIORetry hand back the delay instead of sleeping through
    // it, when waits run in real time. The first try has a wait of 0 and uses the plain lock.
    if (!NeedIORetry(kOpLock, code, &wait)) {
      SaveIOError(kOpLock, code);
      IOEventNotify(kOpLock, offset, length);
      return -1;
    }
    // The region is formed from the 32-bit values taken as unsigned, so that the engine's
    // lock bytes near the top of the 32-bit range stay valid offsets. The retry's wait is
    // spent waiting for the region itself, so the request is served when the holder lets go.
    const int64_t at = static_cast<uint32_t>(offset), count = static_cast<uint32_t>(length);
    if (wait > 0 ? FileSystem().LockWait(handle_, at, count, wait)
                 : FileSystem().Lock(handle_, at, count)) {
      if (io_state_) io_state_->FinishIOReq();
      ++lock_count_;
      IOEventNotify(kOpLock, offset, length);
      return 0;
    }
    code = LastErrorOr(platform::kErrorLockViolation);
  }
}

// Makes a single attempt outside the retry loop: 0 means locked, 1 that the region is held
// elsewhere, -1 a real error. Only -1 records error information, so a caller can treat 1 as an
// ordinary answer.
int32_t tDBFile::FileLockOnce(int32_t offset, int32_t length, uint32_t millis) {
  if (!IsOpened() && FileReOpen() < 0) return -1;
  const int64_t at = static_cast<uint32_t>(offset), count = static_cast<uint32_t>(length);
  const bool real = RealTimeWaits();
  if (real && millis > 0 ? FileSystem().LockWait(handle_, at, count, millis)
                         : FileSystem().Lock(handle_, at, count)) {
    ++lock_count_;
    return 0;
  }
  const uint32_t code = LastErrorOr(platform::kErrorLockViolation);
  if (code == platform::kErrorLockViolation) {
    // Without real-time waits the call above did not wait, so the time is spent here before
    // reporting the region as held.
    if (!real && millis > 0) EngineSleep(millis);
    return 1;
  }
  SaveIOError(kOpLock, code);
  return -1;
}

int32_t tDBFile::FileUnLock(int32_t offset, int32_t length) {
  // The count drops even if the unlock then fails. The offsets are widened as unsigned, as in
  // FileLock, so that both name the same region.
  --lock_count_;
  if (!IsOpened() ||
      !FileSystem().Unlock(handle_, static_cast<uint32_t>(offset), static_cast<uint32_t>(length))) {
    SaveIOError(kOpUnlock, LastErrorOr(platform::kErrorNotLocked));
    return -1;
  }
  return 0;
}

// Releases all regions in one call with one result. The lock count falls by the full number
// whatever that result is.
int32_t tDBFile::FileUnLockTogether(const int32_t (*regions)[2], size_t count) {
  std::vector<platform::Env::LockedRange> ranges;
  for (size_t i = 0; i < count; ++i)
    ranges.push_back({static_cast<uint32_t>(regions[i][0]), static_cast<uint32_t>(regions[i][1])});
  lock_count_ -= static_cast<int32_t>(count);
  if (!IsOpened() || !FileSystem().UnlockRanges(handle_, ranges.data(), ranges.size())) {
    SaveIOError(kOpUnlock, LastErrorOr(platform::kErrorNotLocked));
    return -1;
  }
  return 0;
}

int32_t tDBFile::FileRead(void* buffer, int32_t count, bool exact) {
  if (cache_image_ == nullptr) return FileReadD(buffer, count, exact);
  const int32_t start = position_;
  start_tick_ = core::GetTickCount();
  int32_t got = -1;
  // Exceptions from the cache stop here and are reported as a read fault, like any other failed
  // read.
  try {
    got = cache_image_->Read(cache_selector_, static_cast<uint32_t>(position_),
                             static_cast<uint32_t>(count), buffer);
  } catch (const std::exception&) {
    got = -1;
  }
  int32_t result = got;
  if (got < 0) {
    SaveIOError(kOpRead, platform::kErrorReadFault);
    result = -1;
  } else {
    position_ += count;
    // With exact, a short read is an end-of-file error; without it the caller gets the smaller
    // count.
    if (exact && got < count) {
      SaveIOError(kOpRead, kOsEndOfFile);
      result = -1;
    }
  }
  IOEventNotify(kOpRead, start, count);
  return result;
}

int32_t tDBFile::FileReadD(void* buffer, int32_t count, bool exact) {
  return ReadDirect(buffer, count, exact, false);
}

int32_t tDBFile::FileReadUpTo(void* buffer, int32_t count) {
  if (cache_image_ != nullptr) return FileRead(buffer, count, false);
  return ReadDirect(buffer, count, false, true);
}

// A read from the file itself, retried as the I/O state says; `at_once` takes what one call
// gives (the end of the file included) instead of reading until the count is met.
int32_t tDBFile::ReadDirect(void* buffer, int32_t count, bool exact, bool at_once) {
  if (!IsOpened() && FileReOpen() < 0) return -1;
  const int32_t start = position_;
  uint32_t code = 0;
  int32_t result = -1;
  for (;;) {
    if (!NeedIORetry(kOpRead, code)) {
      SaveIOError(kOpRead, code);
      break;
    }
    // The position is taken as unsigned, so offsets in the upper half of the 32-bit range stay
    // valid.
    const auto offset = static_cast<uint32_t>(position_);
    const auto wanted = static_cast<uint32_t>(count);
    const int64_t got = count <= 0 ? 0
                        : at_once  ? FileSystem().ReadAtOnce(handle_, offset, buffer, wanted)
                                   : FileSystem().ReadAt(handle_, offset, buffer, wanted);
    if (got < 0) {
      code = LastErrorOr(platform::kErrorReadFault);
      continue;
    }
    if (io_state_) io_state_->FinishIOReq();
    // The position moves by what was really read, even if exact then turns the result into an
    // error: with 50 bytes left, a read of 100 moves it by 50 and returns -1, or 50 without exact.
    position_ += static_cast<int32_t>(got);
    result = static_cast<int32_t>(got);
    if (exact && got < count) {
      SaveIOError(kOpRead, kOsEndOfFile);
      result = -1;
    }
    break;
  }
  IOEventNotify(kOpRead, start, count);
  return result;
}

int32_t tDBFile::FileWrite(const void* buffer, int32_t count) {
  if (!IsOpened() && FileReOpen() < 0) return -1;
  const int32_t start = position_;
  int32_t result;
  // Set before the attempt: a failed write may still have reached the file in part.
  if (count > 0) unsynced_ = true;
  // A hook takes the place of the direct write, including its retries; it receives this file and
  // the buffer and supplies the result.
  if (write_hook_) {
    result = write_hook_.routine(write_hook_.data, *this, buffer, static_cast<uint32_t>(count));
    if (static_cast<int16_t>(result) < 0) last_error_ = static_cast<uint32_t>(-result);
  } else {
    result = DoFileWrite(buffer, count);
  }
  IOEventNotify(kOpWrite, start, count);
  return result;
}

int32_t tDBFile::DoFileWrite(const void* buffer, int32_t count) {
  if (!IsOpened() && FileReOpen() < 0) return -1;
  uint32_t code = 0;
  for (;;) {
    if (!NeedIORetry(kOpWrite, code)) {
      SaveIOError(kOpWrite, code);
      return -1;
    }
    int64_t put = count <= 0 ? 0
                             : FileSystem().WriteAt(handle_, static_cast<uint32_t>(position_),
                                                    buffer, static_cast<uint32_t>(count));
    // Anything but the full count is a failure. The position has not moved yet, so a retry writes
    // the whole block again from the same offset.
    if (put == count) {
      if (io_state_) io_state_->FinishIOReq();
      position_ += count;
      if (behind_step_ > 0) StartWriteBehind(position_ - count);
      return count;
    }
    // A short write may leave no error code; it is then taken for a full disk, which is not
    // retried.
    code = LastErrorOr(platform::kErrorDiskFull);
  }
}

// Hands finished pages to the system early, so that less is left for the flush. Several fronts are
// followed at once, each a run of writes that continue one another. It must run after the position
// has moved, since it takes that as the end of the write.
void tDBFile::StartWriteBehind(int32_t start) {
  constexpr int32_t kPage = 4096;
  tBehindFront* front = nullptr;
  for (tBehindFront& f : fronts_)
    if (f.end == start) front = &f;
  if (front == nullptr) {
    // A write elsewhere starts a front of its own in place of the one followed longest ago;
    // the page it starts in may hold bytes of another.
    front = &fronts_[next_front_++ % fronts_.size()];
    // Rounded up to the next whole page: a write starting at 5000 gives a front from 8192.
    front->from = std::max(behind_floor_, (start + kPage - 1) & ~(kPage - 1));
  }
  front->end = position_;
  // The page the write ended in is left alone: the next write goes on in it.
  const int32_t whole = position_ & ~(kPage - 1);
  // Waits until a full step of whole pages has gathered. With a step of 65536 and a front from 0,
  // position 70000 gives 69632, so 0 to 69632 is handed over and the front goes on from there.
  if (whole - front->from < behind_step_) return;
  // A hint that cannot be given leaves the bytes to the flush; it fails nothing.
  FileSystem().StartWriteBack(handle_, front->from, whole - front->from);
  front->from = whole;
}

// Copies a range to the same offset of this file without a buffer. A result of -1 records no error
// and leaves both positions alone, so the caller can still copy by reading and writing. Cached
// sources and hooked targets are refused, because the copy would bypass the cache or the hook.
int32_t tDBFile::TryCopyFrom(tDBFile& source, int32_t position, int32_t count) {
  if (count <= 0 || source.cache_image_ != nullptr || write_hook_ || !IsOpened() ||
      !source.IsOpened())
    return -1;
  // Set before the attempt: a failed copy may still have reached the file in part.
  unsynced_ = true;
  if (FileSystem().CopyRange(source.handle_, handle_, position, static_cast<uint32_t>(count)) !=
      count)
    return -1;
  // Both positions end where a read and a write of the range would have left them.
  source.position_ = position + count;
  position_ = position + count;
  if (behind_step_ > 0) StartWriteBehind(position);
  source.IOEventNotify(kOpRead, position, count);
  IOEventNotify(kOpWrite, position, count);
  return count;
}

bool tDBFile::Abort(int16_t operation) {
  if (!manager_.TakeBreakRequest()) return false;
  SaveIOError(operation, kOsUserBreak);
  return true;
}

// Decides whether the caller may make another try. Code 0 starts the request; a shared-access code
// waits and allows a retry until the time limit; other codes end it. On a break the code is
// replaced, so that the caller's own SaveIOError reports the break and not the earlier failure.
bool tDBFile::NeedIORetry(int16_t operation, uint32_t& code, uint32_t* wait_in_call) {
  if (wait_in_call != nullptr) *wait_in_call = 0;
  if (Abort(operation)) {
    code = kOsUserBreak;
    return false;
  }
  if (code == 0) {
    start_tick_ = core::GetTickCount();
    if (io_state_) io_state_->StartIOReq();
    return true;
  }
  if (!IsSharedAccessCode(code)) return false;
  // The state is created at the first shared-access failure, so files that never meet one do
  // without it. The request began before it existed and is therefore started here.
  if (!io_state_) {
    io_state_ = std::make_unique<tIOState>(manager_.Stations() * 110);
    io_state_->StartIOReq();
  }
  io_state_->IncRepeat();
  const uint32_t t0 = core::GetTickCount();
  // The limit counts from the first try, not from the last one; a time-out of 5 allows 5000
  // milliseconds. The unsigned difference stays right when the tick counter wraps.
  if (t0 - start_tick_ > static_cast<uint32_t>(manager_.TimeOut()) * 1000u) return false;
  const auto delay = static_cast<uint32_t>(io_state_->IODelay());
  if (wait_in_call != nullptr && RealTimeWaits()) {
    if (PollSaysStop(operation)) {
      code = kOsUserBreak;
      return false;
    }
    *wait_in_call = RetryWaitPolled() ? std::min(delay, kPolledWaitMillis) : delay;
    return true;
  }
  // The delay is slept in short slices, so that a break or a stop request is noticed between them.
  while (core::GetTickCount() - t0 < delay) {
    if (Abort(operation) || PollSaysStop(operation)) {
      code = kOsUserBreak;
      return false;
    }
    EngineSleep(55);
  }
  return true;
}

bool tDBFile::PollSaysStop(int16_t operation) {
  if (!RetryWaitStopRequested()) return false;
  SaveIOError(operation, kOsUserBreak);
  return true;
}

void tDBFile::SaveIOError(int16_t operation, uint32_t code) {
  last_error_ = code;
  // An invalid handle marks the manager, whose HandleFatalError reopens the files at the end of
  // the outermost engine call.
  if (code == platform::kErrorInvalidHandle) manager_.MarkFatalError();
  manager_.ErrorInfo().IOError(name_, operation, code);
}

// For calls outside the retry loops. It has to follow the failed call directly, before anything
// else changes the system's last error.
void tDBFile::SetIOError(int16_t operation) {
  SaveIOError(operation, LastErrorOr(platform::kErrorGenFailure));
}

void tDBFile::IOEventNotify(int32_t operation, int32_t position, int32_t length) {
  const tUserInfoHandler& user = manager_.Context().user_info;
  if (!io_event_ && !user.Handler()) return;
  tInfo_DataIO info;
  info.file_name = name_;
  info.operation = operation;
  info.position = position;
  info.length = length;
  const uint32_t now = core::GetTickCount();
  // The smaller of the two differences is the distance between the ticks in either direction: a
  // start of 1000 and a now of 990 give 10 rather than a huge number.
  const uint32_t a = now - start_tick_, b = start_tick_ - now;
  info.millis = static_cast<int32_t>(std::min(a, b));
  info.retries = io_state_ ? io_state_->Repeat() - 1 : 0;
  info.os_code = static_cast<int32_t>(last_error_);
  // A handler set on the file replaces the user's handler for its events; they are not both
  // called.
  if (io_event_) {
    io_event_.routine(io_event_.data, info);
  } else {
    user.EventNotify(kIoEventId, &info);
  }
}

}  // namespace engine
