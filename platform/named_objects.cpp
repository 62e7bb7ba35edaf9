// Process-shared mutexes and events over small files and open-file-description locks.
#include "platform/named_objects.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/last_error.h"

namespace platform {

namespace {

constexpr char kMagic[8] = {'V', 'T', 'K', 'O', 'B', 'J', '0', '1'};
constexpr off_t kHeaderSize = 16;
constexpr off_t kGateByte = 64;
constexpr off_t kMutexByte = 65;

uint32_t Fail() {
  return SetLastErrorFromErrno();
}
uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

int Lock(int fd, short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int r;
  do {
    r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (r < 0 && errno == EINTR && wait);
  return r;
}

bool ReadAt(int fd, void* buf, size_t n, off_t at) {
  return pread(fd, buf, n, at) == static_cast<ssize_t>(n);
}
bool WriteAt(int fd, const void* buf, size_t n, off_t at) {
  return pwrite(fd, buf, n, at) == static_cast<ssize_t>(n);
}

// Names keep letters, digits, '.', '-' and '_'; any other byte becomes %XX, so no name can
// reach outside the directory.
std::string FileNameOf(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) && b < 0x80) {
      out += c;
    } else if ((c == '.' && !out.empty()) || c == '-' || c == '_') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out + ".kob";
}

bool WriteHeader(int fd, NamedKind kind, bool manual_reset) {
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kMagic, 8);
  h[8] = static_cast<uint8_t>(kind);
  h[9] = manual_reset ? 1 : 0;
  return WriteAt(fd, h, sizeof h, 0);
}

uint32_t CheckExisting(int fd, NamedKind kind) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail();
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return Fail(kErrorAccessDenied);
  uint8_t h[kHeaderSize];
  if (!ReadAt(fd, h, sizeof h, 0) || std::memcmp(h, kMagic, 8) != 0 ||
      h[8] != static_cast<uint8_t>(kind))
    return Fail(kErrorInvalidHandle);
  return 0;
}

}  // namespace

uint32_t PrivateObjectDirectory(std::string* directory) {
  std::string dir = "/tmp/vetlan-" + std::to_string(geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail();
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return Fail();
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return Fail(kErrorAccessDenied);
  *directory = dir;
  return 0;
}

uint32_t OpenNamedObject(std::string_view directory, std::string_view name, NamedKind kind,
                         bool manual_reset, int* fd) {
  *fd = -1;
  if (name.empty()) {
    int f = memfd_create("vt-kobj", MFD_CLOEXEC);
    if (f < 0) return Fail();
    if (!WriteHeader(f, kind, manual_reset)) {
      close(f);
      return Fail();
    }
    *fd = f;
    return 0;
  }
  std::string path = std::string(directory) + "/" + FileNameOf(name);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int f = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (f >= 0) {
      if (uint32_t e = CheckExisting(f, kind)) {
        close(f);
        return e;
      }
      *fd = f;
      return 0;
    }
    if (errno != ENOENT) return Fail();
    // Made whole under a temporary name and linked into place, so an opener never sees a
    // file without its header.
    std::string temp = std::string(directory) + "/.kobXXXXXX";
    int t = mkostemp(temp.data(), O_CLOEXEC);
    if (t < 0) return Fail();
    bool ok = fchmod(t, 0660) == 0 && WriteHeader(t, kind, manual_reset);
    int linked = ok ? link(temp.c_str(), path.c_str()) : -1;
    int link_errno = errno;
    unlink(temp.c_str());
    if (!ok) {
      close(t);
      return Fail();
    }
    if (linked == 0) {
      *fd = t;
      return 0;
    }
    close(t);
    if (link_errno != EEXIST) return Fail(ErrorFromErrno(link_errno));
  }
  return Fail(kErrorAccessDenied);
}

void CloseNamedObject(int fd) {
  if (fd >= 0) close(fd);
}

namespace {

// After the lock is taken: a holder id still written tells that the last holder died.
void TakeOwnership(int fd, bool* abandoned) {
  uint8_t owner[4] = {};
  if (ReadAt(fd, owner, 4, 12)) *abandoned = (owner[0] | owner[1] | owner[2] | owner[3]) != 0;
  auto pid = static_cast<uint32_t>(getpid());
  uint8_t mine[4] = {static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8),
                     static_cast<uint8_t>(pid >> 16), static_cast<uint8_t>(pid >> 24)};
  WriteAt(fd, mine, 4, 12);
}

}  // namespace

uint32_t TryAcquireMutex(int fd, bool* abandoned) {
  *abandoned = false;
  if (Lock(fd, F_WRLCK, kMutexByte, false) != 0) {
    if (errno == EAGAIN || errno == EACCES) return Fail(kErrorLockViolation);
    return Fail();
  }
  TakeOwnership(fd, abandoned);
  return 0;
}

uint32_t AcquireMutex(int fd, bool* abandoned) {
  *abandoned = false;
  if (Lock(fd, F_WRLCK, kMutexByte, true) != 0) return Fail();
  TakeOwnership(fd, abandoned);
  return 0;
}

void ReleaseMutex(int fd) {
  const uint8_t none[4] = {};
  WriteAt(fd, none, 4, 12);
  Lock(fd, F_UNLCK, kMutexByte, false);
}

uint32_t SetEventState(int fd, bool signalled) {
  if (Lock(fd, F_WRLCK, kGateByte, true) != 0) return Fail();
  uint8_t b = signalled ? 1 : 0;
  bool ok = WriteAt(fd, &b, 1, 10);
  Lock(fd, F_UNLCK, kGateByte, false);
  return ok ? 0 : Fail();
}

uint32_t TryWaitEvent(int fd, bool* signalled, bool consume) {
  *signalled = false;
  if (Lock(fd, F_WRLCK, kGateByte, true) != 0) return Fail();
  uint8_t h[kHeaderSize];
  bool ok = ReadAt(fd, h, sizeof h, 0);
  if (ok && h[10] != 0) {
    *signalled = true;
    if (consume && h[9] == 0) {
      uint8_t zero = 0;
      ok = WriteAt(fd, &zero, 1, 10);
    }
  }
  Lock(fd, F_UNLCK, kGateByte, false);
  return ok ? 0 : Fail();
}

bool StdinReadable() {
  pollfd p{0, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace platform
