#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace platform {

uint32_t AcquireInstanceLock(const std::string& path, int* fd) {
  *fd = -1;
  // A run that ends between our open and our lock unlinks the name; the lock must be on the
  // file that still bears it, so the open is repeated a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int f = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (f < 0) return SetLastErrorFromErrno();
    struct stat opened {};
    if (fstat(f, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(f);
      SetLastError(5);
      return 5;
    }
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;
    if (fcntl(f, F_OFD_SETLK, &lk) != 0) {
      int err = errno;
      close(f);
      if (err == EAGAIN || err == EACCES) {
        SetLastError(kInstanceLockHeld);
        return kInstanceLockHeld;
      }
      errno = err;
      return SetLastErrorFromErrno();
    }
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      *fd = f;
      return 0;
    }
    close(f);
  }
  SetLastError(kInstanceLockHeld);
  return kInstanceLockHeld;
}

void ReleaseInstanceLock(const std::string& path, int fd) {
  if (fd < 0) return;
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    unlink(path.c_str());
  }
  close(fd);
}

}  // namespace platform
