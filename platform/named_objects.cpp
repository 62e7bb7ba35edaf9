// Process-shared mutexes and events over small files and open-file-description locks.
#include "platform/named_objects.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/last_error.h"

namespace platform {

namespace {

constexpr char kMagic[8] = {'V', 'T', 'K', 'O', 'B', 'J', '0', '1'};
constexpr off_t kHeaderSize = 16;
constexpr off_t kGateByte = 64;
constexpr off_t kMutexByte = 65;
constexpr size_t kOwnerOffset = 12;
// The owner id is used in place as a little-endian word.
static_assert(std::endian::native == std::endian::little);

// The mapped header of every open mutex, by descriptor: the owner id is read and written
// there, so a take and a release are one system call each.
std::mutex g_views_mutex;
std::unordered_map<int, uint8_t*> g_views;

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

// Maps the header of a mutex that passed its checks; on failure the descriptor is closed.
uint32_t Attach(int f, NamedKind kind, int* fd) {
  if (kind == NamedKind::kMutex) {
    void* view = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
    if (view == MAP_FAILED) {
      uint32_t e = Fail();
      close(f);
      return e;
    }
    std::lock_guard<std::mutex> guard(g_views_mutex);
    g_views[f] = static_cast<uint8_t*>(view);
  }
  *fd = f;
  return 0;
}

// The owner id of a mutex's header, or null for a descriptor that is no open mutex.
uint32_t* OwnerOf(int fd) {
  std::lock_guard<std::mutex> guard(g_views_mutex);
  auto it = g_views.find(fd);
  return it == g_views.end() ? nullptr : reinterpret_cast<uint32_t*>(it->second + kOwnerOffset);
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
    return Attach(f, kind, fd);
  }
  std::string path = std::string(directory) + "/" + FileNameOf(name);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int f = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (f >= 0) {
      if (uint32_t e = CheckExisting(f, kind)) {
        close(f);
        return e;
      }
      return Attach(f, kind, fd);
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
    if (linked == 0) return Attach(t, kind, fd);
    close(t);
    if (link_errno != EEXIST) return Fail(ErrorFromErrno(link_errno));
  }
  return Fail(kErrorAccessDenied);
}

void CloseNamedObject(int fd) {
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> guard(g_views_mutex);
    auto it = g_views.find(fd);
    if (it != g_views.end()) {
      munmap(it->second, kHeaderSize);
      g_views.erase(it);
    }
  }
  close(fd);
}

namespace {

// After the lock is taken: a holder id still written tells that the last holder died.
void TakeOwnership(uint32_t* owner, bool* abandoned) {
  const auto pid = static_cast<uint32_t>(getpid());
  *abandoned = std::atomic_ref<uint32_t>(*owner).exchange(pid) != 0;
}

}  // namespace

uint32_t TryAcquireMutex(int fd, bool* abandoned) {
  *abandoned = false;
  uint32_t* owner = OwnerOf(fd);
  if (owner == nullptr) return Fail(kErrorInvalidHandle);
  if (Lock(fd, F_WRLCK, kMutexByte, false) != 0) {
    if (errno == EAGAIN || errno == EACCES) return Fail(kErrorLockViolation);
    return Fail();
  }
  TakeOwnership(owner, abandoned);
  return 0;
}

uint32_t AcquireMutex(int fd, bool* abandoned) {
  *abandoned = false;
  uint32_t* owner = OwnerOf(fd);
  if (owner == nullptr) return Fail(kErrorInvalidHandle);
  if (Lock(fd, F_WRLCK, kMutexByte, true) != 0) return Fail();
  TakeOwnership(owner, abandoned);
  return 0;
}

void ReleaseMutex(int fd) {
  if (uint32_t* owner = OwnerOf(fd)) std::atomic_ref<uint32_t>(*owner).store(0);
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
