// Share-mode emulation and byte-range locks on OFD locks (see share_locks.h for the scheme).
#include "platform/share_locks.h"

#include <fcntl.h>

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

void UnlockBytes(int fd, uint64_t offset, uint64_t length) {
  if (offset >= static_cast<uint64_t>(kShareBase) || length == 0) return;
  uint64_t room = static_cast<uint64_t>(kShareBase) - offset;
  if (length > room) length = room;
  OfdLock(fd, F_OFD_SETLK, F_UNLCK, static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

}  // namespace platform::internal
