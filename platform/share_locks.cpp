// Share-mode emulation and byte-range locks on OFD locks (see share_locks.h for the scheme).
#include "platform/share_locks.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace platform::internal {

namespace {

constexpr int64_t kGate = 0, kHasRead = 1, kHasWrite = 2, kDeniesRead = 3, kDeniesWrite = 4;

int OfdLock(int fd, int cmd, short type, int64_t start, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;  // required for OFD locks
  int rc;
  do {
    rc = fcntl(fd, cmd, &fl);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

// Whether another description holds any lock on the reserved byte. GETLK needs no write
// access, so a read-only handle can test too.
bool Held(int fd, int64_t byte) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + byte;
  fl.l_len = 1;
  fl.l_pid = 0;
  int rc;
  do {
    rc = fcntl(fd, F_OFD_GETLK, &fl);
  } while (rc == -1 && errno == EINTR);
  return rc == 0 && fl.l_type != F_UNLCK;
}

bool SameFile(int fd, const char* name) {
  struct stat own {}, named {};
  return fstat(fd, &own) == 0 && stat(name, &named) == 0 && own.st_dev == named.st_dev &&
         own.st_ino == named.st_ino;
}

void Release(int fd, int64_t byte) {
  OfdLock(fd, F_OFD_SETLK, F_UNLCK, kShareBase + byte, 1);
}

}  // namespace

uint32_t AcquireShare(int fd, const ShareRequest& r) {
  // The gate serialises openers so that a clash fails only the later one; a read-only
  // descriptor cannot take it and relies on take-then-test alone.
  bool gated = false;
  if (r.fd_writable) {
    if (OfdLock(fd, F_OFD_SETLKW, F_WRLCK, kShareBase + kGate, 1) != 0)
      return ErrorFromErrno(errno);
    gated = true;
  }
  const int64_t mine[4] = {r.read ? kHasRead : -1, r.write ? kHasWrite : -1,
                           r.share_read ? -1 : kDeniesRead, r.share_write ? -1 : kDeniesWrite};
  uint32_t result = kErrorSuccess;
  for (int64_t byte : mine) {
    if (byte < 0) continue;
    if (OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareBase + byte, 1) != 0) {
      // Only a gate holder can hold these bytes exclusively: another opener's test.
      result =
          (errno == EAGAIN || errno == EACCES) ? kErrorSharingViolation : ErrorFromErrno(errno);
      break;
    }
  }
  if (result == kErrorSuccess) {
    bool clash = (r.read && Held(fd, kDeniesRead)) || (r.write && Held(fd, kDeniesWrite)) ||
                 (!r.share_read && Held(fd, kHasRead)) || (!r.share_write && Held(fd, kHasWrite));
    if (clash) result = kErrorSharingViolation;
  }
  if (result == kErrorSuccess && r.name != nullptr && !SameFile(fd, r.name))
    result = kShareNameMoved;
  if (result != kErrorSuccess) {
    for (int64_t byte : mine)
      if (byte >= 0) Release(fd, byte);
  }
  if (gated) Release(fd, kGate);
  return result;
}

bool HeldOpenByOthers(int fd) {
  return Held(fd, kHasRead) || Held(fd, kHasWrite);
}

bool HeldForWritingByOthers(int fd) {
  return Held(fd, kHasWrite);
}

uint32_t TakeGate(int fd) {
  if (OfdLock(fd, F_OFD_SETLKW, F_WRLCK, kShareBase + kGate, 1) != 0) return ErrorFromErrno(errno);
  return kErrorSuccess;
}

void ReleaseGate(int fd) {
  Release(fd, kGate);
}

uint32_t LockBytes(int fd, bool fd_writable, uint64_t offset, uint64_t length) {
  if (offset >= static_cast<uint64_t>(kShareBase) || length == 0) return kErrorSuccess;
  uint64_t room = static_cast<uint64_t>(kShareBase) - offset;
  if (length > room) length = room;
  // A read-only descriptor can hold only shared locks: it still stops writers' locks.
  short type = fd_writable ? F_WRLCK : F_RDLCK;
  if (OfdLock(fd, F_OFD_SETLK, type, static_cast<int64_t>(offset), static_cast<int64_t>(length)) ==
      0)
    return kErrorSuccess;
  if (errno == EAGAIN || errno == EACCES) return kErrorLockViolation;
  return ErrorFromErrno(errno);
}

uint32_t LockBytesShared(int fd, uint64_t offset, uint64_t length, bool wait) {
  if (offset >= static_cast<uint64_t>(kShareBase) || length == 0) return kErrorSuccess;
  uint64_t room = static_cast<uint64_t>(kShareBase) - offset;
  if (length > room) length = room;
  if (OfdLock(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, F_RDLCK, static_cast<int64_t>(offset),
              static_cast<int64_t>(length)) == 0)
    return kErrorSuccess;
  if (errno == EAGAIN || errno == EACCES) return kErrorLockViolation;
  return ErrorFromErrno(errno);
}

namespace {

// A real-time signal whose only work is to end a blocking lock wait with EINTR: the kernel has
// no time-out for lock waits, so a per-thread timer sends it.
int WakeSignal() {
  static const int signal_number = [] {
    const int number = SIGRTMIN + 3;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait must come back
    sigaction(number, &action, nullptr);
    return number;
  }();
  return signal_number;
}

// The thread's timer for lock waits, made at its first wait and kept until the thread ends:
// a wait arms and disarms it, where making and deleting one each time cost two more calls.
class WaitTimer {
 public:
  ~WaitTimer() {
    if (made_) timer_delete(timer_);
  }
  // 0, or the errno of the failure.
  int Arm(uint32_t millis) {
    // A forked child inherits the variable but not the timer.
    if (made_ && owner_ != getpid()) made_ = false;
    if (!made_) {
      struct sigevent event {};
      event.sigev_notify = SIGEV_THREAD_ID;
      event.sigev_signo = WakeSignal();
      event._sigev_un._tid = gettid();  // the C library names no field for it
      if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return errno;
      made_ = true;
      owner_ = getpid();
    }
    // After the first expiry it fires again every few milliseconds, so a signal that came
    // before the wait began cannot leave the wait without an end.
    struct itimerspec when {};
    when.it_value.tv_sec = millis / 1000;
    when.it_value.tv_nsec = static_cast<long>(millis % 1000) * 1000000;
    when.it_interval.tv_nsec = 5 * 1000000;
    return timer_settime(timer_, 0, &when, nullptr) == 0 ? 0 : errno;
  }
  void Disarm() {
    const struct itimerspec off {};
    timer_settime(timer_, 0, &off, nullptr);
  }

 private:
  timer_t timer_{};
  bool made_ = false;
  pid_t owner_ = 0;
};

int64_t MonotonicMillis() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

uint32_t LockBytesWait(int fd, bool fd_writable, uint64_t offset, uint64_t length,
                       uint32_t millis) {
  const uint32_t first = LockBytes(fd, fd_writable, offset, length);
  if (first != kErrorLockViolation || millis == 0) return first;
  uint64_t room = static_cast<uint64_t>(kShareBase) - offset;
  if (length > room) length = room;
  struct flock fl {};
  fl.l_type = fd_writable ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<int64_t>(offset);
  fl.l_len = static_cast<int64_t>(length);
  fl.l_pid = 0;
  sigset_t unblock, saved;
  sigemptyset(&unblock);
  sigaddset(&unblock, WakeSignal());
  pthread_sigmask(SIG_UNBLOCK, &unblock, &saved);
  thread_local WaitTimer timer;
  uint32_t result = kErrorLockViolation;
  if (const int error = timer.Arm(millis); error != 0) {
    result = ErrorFromErrno(error);
  } else {
    const int64_t deadline = MonotonicMillis() + millis;
    for (;;) {
      if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) {
        result = kErrorSuccess;
        break;
      }
      if (errno != EINTR) {
        result = (errno == EAGAIN || errno == EACCES || errno == EDEADLK) ? kErrorLockViolation
                                                                          : ErrorFromErrno(errno);
        break;
      }
      if (MonotonicMillis() >= deadline) break;
    }
    timer.Disarm();
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return result;
}

void UnlockBytes(int fd, uint64_t offset, uint64_t length) {
  if (offset >= static_cast<uint64_t>(kShareBase) || length == 0) return;
  uint64_t room = static_cast<uint64_t>(kShareBase) - offset;
  if (length > room) length = room;
  OfdLock(fd, F_OFD_SETLK, F_UNLCK, static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

}  // namespace platform::internal
