// The POSIX Env: descriptors with emulated share modes and OFD byte locks, mappings, names
// found ignoring case, no-replace renames, symlink-safe tree clearing, and posix_spawn.
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/flush_ring.h"
#include "platform/instance_lock.h"
#include "platform/last_error.h"
#include "platform/mounts.h"
#include "platform/name_resolution.h"
#include "platform/named_objects.h"
#include "platform/path_map.h"
#include "platform/process_info.h"
#include "platform/process_self.h"
#include "platform/shared_library.h"
#include "platform/share_locks.h"
#include "platform/shared_files.h"

extern char** environ;

namespace platform {

namespace {

// This process's id, without a system call each time it is asked (the C library no longer
// keeps it): a forked child sets its own.
std::atomic<pid_t> g_own_pid{0};
void ForkedChild() {
  g_own_pid.store(getpid());
}
pid_t OwnPid() {
  static const bool watched = [] {
    pthread_atfork(nullptr, nullptr, &ForkedChild);
    g_own_pid.store(getpid());
    return true;
  }();
  (void)watched;
  return g_own_pid.load(std::memory_order_relaxed);
}

using internal::ResolveName;

uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}
uint32_t FailErrno() {
  return SetLastErrorFromErrno();
}

template <class F>
auto RetryEintr(F f) {
  decltype(f()) rc;
  do {
    rc = f();
  } while (rc == -1 && errno == EINTR);
  return rc;
}

// The umask, read without umask(), which would change it for every thread meanwhile; 077 (the
// most private) where the kernel does not tell.
mode_t ProcessUmask() {
  const int fd = RetryEintr([] { return open("/proc/self/status", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return 077;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = RetryEintr([&] { return read(fd, buffer, sizeof buffer); })) > 0;)
    text.append(buffer, size_t(n));
  close(fd);
  const size_t at = text.find("\nUmask:");
  if (at == std::string::npos) return 077;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(text.c_str() + at + 7, &end, 8);
  return end == text.c_str() + at + 7 ? mode_t(077) : mode_t(mask & 0777);
}

struct HandleState {
  bool read = false;
  bool write = false;
  bool fd_writable = false;
  std::vector<std::pair<uint64_t, uint64_t>> locks;  // offset, length as asked
  std::string shared_memory;                         // the object's name, for shared memory
};

struct View {
  void* base;
  size_t length;
};

bool Overlap(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
  if (alen == 0 || blen == 0) return false;
  uint64_t aend = a + std::min(alen, UINT64_MAX - a);
  uint64_t bend = b + std::min(blen, UINT64_MAX - b);
  return a < bend && b < aend;
}

FileInfo InfoFromStat(const struct stat& st) {
  FileInfo info;
  info.directory = S_ISDIR(st.st_mode);
  info.read_only = (st.st_mode & 0222) == 0;
  info.size = st.st_size;
  info.modified_millis =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.modified_nanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.owner_known = true;
  info.owner = static_cast<uint32_t>(st.st_uid);
  info.group_writable = (st.st_mode & S_IWGRP) != 0;
  info.others_writable = (st.st_mode & S_IWOTH) != 0;
  return info;
}

// Whether a regular file at dirfd/name is held open by a handle (for delete and rename).
// Whether another handle holds a file open. While it lives it also holds the file's gate, so
// that no opener takes the file between the answer and the delete or rename decided on it (an
// opener that waited finds the name gone and opens again). A file this process may only read
// has no gate to take: its answer stands alone.
class OpenersCheck {
 public:
  OpenersCheck(int dirfd, const char* name) {
    constexpr int kProbe = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // Under the gate the name must still name the file probed: another station may have
    // deleted it and made it anew in between.
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      fd_ = RetryEintr([&] { return openat(dirfd, name, O_RDWR | kProbe); });
      if (fd_ < 0) {
        error = errno;
        break;
      }
      gated_ = internal::TakeGate(fd_) == kErrorSuccess;
      struct stat own {}, named {};
      if (!gated_ || (fstat(fd_, &own) == 0 &&
                      fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      own.st_dev == named.st_dev && own.st_ino == named.st_ino))
        return;
      Drop();
    }
    // Only a file this process may not write is probed read-only. A name that was gone a
    // moment ago is gone: probing it again without the gate could answer for a file another
    // station has just made, which it would then lose to the delete.
    if (fd_ < 0 && (error == EACCES || error == EROFS || error == ETXTBSY || error == EPERM)) {
      fd_ = RetryEintr([&] { return openat(dirfd, name, O_RDONLY | kProbe); });
      if (fd_ < 0) error = errno;
    }
    gone_ = fd_ < 0 && error == ENOENT;
    // The name kept moving under every probe: busy, rather than decide on a file unseen.
    busy_ = fd_ < 0 && error == 0;
  }
  explicit OpenersCheck(const std::string& path) : OpenersCheck(AT_FDCWD, path.c_str()) {}
  OpenersCheck(const OpenersCheck&) = delete;
  OpenersCheck& operator=(const OpenersCheck&) = delete;
  ~OpenersCheck() { Drop(); }
  bool Held() const { return busy_ || (fd_ >= 0 && internal::HeldOpenByOthers(fd_)); }
  // The probe's own descriptor of the file, -1 when none: while the gate is held, every
  // other open of the file waits for it, this process's too.
  int Descriptor() const { return fd_; }
  // The name went away while it was looked at (a delete of another process won).
  bool Gone() const { return gone_; }

 private:
  void Drop() {
    if (gated_) internal::ReleaseGate(fd_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    gated_ = false;
  }

  // Each further probe means another station deleted and made the file anew in between.
  static constexpr int kAttempts = 64;

  int fd_ = -1;
  bool gated_ = false;
  bool gone_ = false;
  bool busy_ = false;
};

// Copies the data of one descriptor into another and syncs the target.
uint32_t CopyData(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t n = RetryEintr([&] { return read(from, buffer, sizeof buffer); });
    if (n < 0) return FailErrno();
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = RetryEintr([&] { return write(to, buffer + done, n - done); });
      if (w < 0) return FailErrno();
      done += w;
    }
  }
  // The copy must be on the device before a caller removes the original.
  if (fsync(to) != 0) return FailErrno();
  return kErrorSuccess;
}

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

uint32_t SyncDirectory(const std::string& dir) {
  int fd = RetryEintr([&] { return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return FailErrno();
  int rc = fsync(fd);
  close(fd);
  return rc == 0 ? kErrorSuccess : FailErrno();
}

// Deletes everything below an open directory without following any link.
uint32_t ClearAt(int dirfd) {
  int listfd = dup(dirfd);
  if (listfd < 0) return FailErrno();
  DIR* dir = fdopendir(listfd);
  if (dir == nullptr) {
    close(listfd);
    return FailErrno();
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode)) {
      int sub = RetryEintr([&] {
        return openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      });
      if (sub < 0) return FailErrno();
      uint32_t rc = ClearAt(sub);
      close(sub);
      if (rc != kErrorSuccess) return rc;
      if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) return FailErrno();
    } else {
      std::optional<OpenersCheck> openers;
      if (S_ISREG(st.st_mode) && openers.emplace(dirfd, name.c_str()).Held())
        return Fail(kErrorSharingViolation);
      if (openers && openers->Gone()) continue;
      if (unlinkat(dirfd, name.c_str(), 0) != 0) return FailErrno();
    }
  }
  return kErrorSuccess;
}

// Looks a program up: a name with a directory is taken as it is (after mapping); a bare name
// is searched on the absolute PATH entries only, also without a Windows ".exe".
uint32_t LookUpProgram(const std::string& name, std::string* path) {
  if (name.empty()) return Fail(kErrorFileNotFound);
  std::vector<std::string> names{name};
  if (name.size() > 4 && SameName(name.substr(name.size() - 4), ".exe"))
    names.push_back(name.substr(0, name.size() - 4));
  for (const std::string& n : names) {
    if (n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
        (n.size() > 1 && n[1] == ':')) {
      bool exists = false;
      if (ResolveName(n, path, &exists) == kErrorSuccess && exists &&
          access(path->c_str(), X_OK) == 0)
        return kErrorSuccess;
      continue;
    }
    const char* env_path = getenv("PATH");
    std::string_view rest = env_path != nullptr ? env_path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // A relative entry would make the current directory choose the program.
      if (entry.empty() || entry.front() != '/') continue;
      std::string candidate = std::string(entry) + "/" + n;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        *path = candidate;
        return kErrorSuccess;
      }
    }
  }
  return Fail(kErrorFileNotFound);
}

// The name of a shared memory object: per user, so that one user's programs never meet
// another's, and a single path component whatever the system's name holds.
std::string SharedMemoryName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string r = "/vetlan-" + std::to_string(geteuid()) + "-";
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += kHex[c >> 4];
      r += kHex[c & 15];
    }
  }
  if (r.size() > 200) {
    // Too long for a name: a prefix and a hash of the whole.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : r) h = (h ^ c) * 1099511628211ull;
    r.resize(183);
    for (int shift = 60; shift >= 0; shift -= 4) r += kHex[(h >> shift) & 15];
  }
  return r;
}

// FlushFiles on a thread of its own; the thread is waited for at the latest when the flush
// goes, so that no flush outlives its handles' owner.
class ThreadFlush final : public Env::PendingFlush {
 public:
  ThreadFlush(Env& env, const FileHandle* handles, size_t count)
      : handles_(handles, handles + count) {
    thread_ = std::thread([this, &env] {
      rc_ = env.FlushFiles(handles_.data(), handles_.size(), &failed_);
    });
  }
  ~ThreadFlush() override {
    if (thread_.joinable()) thread_.join();
  }
  uint32_t Wait(size_t* failed) override {
    if (thread_.joinable()) thread_.join();
    *failed = failed_;
    if (rc_ != 0) SetLastError(rc_);
    return rc_;
  }

 private:
  std::vector<FileHandle> handles_;
  uint32_t rc_ = 0;
  size_t failed_ = 0;
  std::thread thread_;
};

// A child's end as its exit code: 128 + the signal that killed it.
uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128 + static_cast<uint32_t>(WTERMSIG(status));
  return 1;
}

class PosixEnv final : public Env {
 public:
  uint32_t OpenFile(std::string_view name, const OpenMode& mode, FileHandle* handle) override {
    *handle = kInvalidHandle;
    if (!mode.read && !mode.write) return Fail(kErrorInvalidParameter);
    // A delete or rename may take the name between the open and the share state; the name is
    // then opened again (a few times: each time another process has to win that race).
    for (int attempt = 0;; ++attempt) {
      NewFd opened;
      if (uint32_t rc = OpenShared(name, mode, attempt < 64, &opened)) {
        if (rc == internal::kShareNameMoved) continue;
        return rc;
      }
      return Opened(opened, mode, handle);
    }
  }

 private:
  // Opens a file and takes its share state; kShareNameMoved (nothing left open) when the name
  // no longer names the file once the state is taken and `recheck` asks for another try.
  struct NewFd {
    int fd = -1;
    bool fd_writable = false;
    bool existed = false;  // before the open
    struct stat st {};
  };
  uint32_t OpenShared(std::string_view name, const OpenMode& mode, bool recheck, NewFd* out) {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(name, &path, &exists)) return rc;
    if (exists && mode.creation == Creation::kCreateNew) return Fail(kErrorFileExists);
    if (!exists && mode.creation == Creation::kOpenExisting) return Fail(kErrorFileNotFound);

    int flags = O_CLOEXEC | O_NOCTTY;
    if (mode.no_follow) flags |= O_NOFOLLOW;
    if (mode.regular_only) flags |= O_NONBLOCK;
    if (mode.creation == Creation::kCreateNew) flags |= O_CREAT | O_EXCL;
    if (mode.creation == Creation::kCreateAlways || mode.creation == Creation::kOpenAlways)
      flags |= O_CREAT;
    // Descriptors are opened for writing whenever the file allows it, so that they can hold
    // exclusive locks; the handle's own access is checked on every read and write.
    bool fd_writable = true;
    int fd = RetryEintr([&] { return open(path.c_str(), flags | O_RDWR, mode.permissions); });
    if (fd < 0 && !mode.write &&
        (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM)) {
      fd_writable = false;
      fd = RetryEintr([&] { return open(path.c_str(), flags | O_RDONLY, mode.permissions); });
    }
    if (fd < 0) {
      if (errno == EEXIST) return Fail(kErrorFileExists);
      return FailErrno();
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (mode.regular_only && !S_ISREG(st.st_mode))) {
      close(fd);
      return Fail(kErrorAccessDenied);
    }
    internal::ShareRequest share{mode.read, mode.write, mode.share_read, mode.share_write,
                                 fd_writable, recheck ? path.c_str() : nullptr};
    if (uint32_t rc = internal::AcquireShare(fd, share)) {
      close(fd);
      return rc == internal::kShareNameMoved ? rc : Fail(rc);
    }
    *out = NewFd{fd, fd_writable, exists, st};
    return kErrorSuccess;
  }

  uint32_t Opened(const NewFd& opened, const OpenMode& mode, FileHandle* handle) {
    const int fd = opened.fd;
    const bool fd_writable = opened.fd_writable, exists = opened.existed;
    const struct stat& st = opened.st;
    // Emptied only now: a handle that may not open the file must not have cut it.
    if (mode.creation == Creation::kCreateAlways && exists && st.st_size != 0 &&
        ftruncate(fd, 0) != 0) {
      uint32_t rc = FailErrno();
      close(fd);
      return rc;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    HandleState& state = handles_[fd];
    state = HandleState{};
    state.read = mode.read;
    state.write = mode.write;
    state.fd_writable = fd_writable;
    *handle = fd;
    return kErrorSuccess;
  }

 public:
  uint32_t OpenAnonymous(FileHandle* handle) override {
    int fd = memfd_create("vetlan", MFD_CLOEXEC);
    if (fd < 0) return FailErrno();
    std::lock_guard<std::mutex> lock(mutex_);
    handles_[fd] = HandleState{true, true, true, {}, {}};
    *handle = fd;
    return kErrorSuccess;
  }

  uint32_t CreateSocketPair(FileHandle* ours, FileHandle* theirs) override {
    *ours = *theirs = kInvalidHandle;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return FailErrno();
    std::lock_guard<std::mutex> lock(mutex_);
    handles_[fds[0]] = HandleState{true, true, true, {}, {}};
    handles_[fds[1]] = HandleState{true, true, true, {}, {}};
    *ours = fds[0];
    *theirs = fds[1];
    return kErrorSuccess;
  }

  uint32_t ReceiveSocket(FileHandle handle, void* buffer, size_t count, uint32_t millis,
                         size_t* done) override {
    *done = 0;
    if (uint32_t rc = Check(handle, true, false)) return rc;
    if (count == 0) return kErrorSuccess;
    pollfd p{handle, POLLIN, 0};
    const int ready = RetryEintr([&] { return poll(&p, 1, int(millis)); });
    if (ready < 0) return FailErrno();
    if (ready == 0) return kErrorSuccess;
    const ssize_t n = RetryEintr([&] { return recv(handle, buffer, count, MSG_DONTWAIT); });
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kErrorSuccess : FailErrno();
    if (n == 0) return Fail(kErrorBrokenPipe);
    *done = size_t(n);
    return kErrorSuccess;
  }

  uint32_t SendSocket(FileHandle handle, const void* buffer, size_t count) override {
    if (uint32_t rc = Check(handle, false, true)) return rc;
    const auto* p = static_cast<const char*>(buffer);
    for (size_t sent = 0; sent < count;) {
      const ssize_t n = RetryEintr([&] { return send(handle, p + sent, count - sent, MSG_NOSIGNAL); });
      if (n < 0) return errno == EPIPE || errno == ECONNRESET ? Fail(kErrorBrokenPipe) : FailErrno();
      sent += size_t(n);
    }
    return kErrorSuccess;
  }

  uint32_t OpenSharedMemory(std::string_view name, FileHandle* handle) override {
    *handle = kInvalidHandle;
    if (name.empty()) return Fail(kErrorInvalidName);
    const std::string shm = SharedMemoryName(name);
    for (int attempt = 0; attempt < 8; ++attempt) {
      bool created = true;
      int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0 && errno == ENOENT) continue;  // its last holder removed it just now
      }
      if (fd < 0) return FailErrno();
      struct stat st {};
      // Anything else under our name (another user's object) could read or feed our data.
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
          (st.st_mode & 077) != 0) {
        close(fd);
        return Fail(kErrorAccessDenied);
      }
      if (uint32_t rc = internal::TakeGate(fd)) {
        close(fd);
        return Fail(rc);
      }
      // Under the gate no last holder can remove the name; it must still be this object.
      struct stat named {};
      int check = shm_open(shm.c_str(), O_RDONLY | O_CLOEXEC, 0);
      bool same = check >= 0 && fstat(check, &named) == 0 && named.st_dev == st.st_dev &&
                  named.st_ino == st.st_ino;
      if (check >= 0) close(check);
      if (!same) {
        close(fd);
        continue;
      }
      // An object nobody holds was left by processes that died: it starts empty, as new.
      if (!created && !internal::HeldOpenByOthers(fd) && ftruncate(fd, 0) != 0) {
        uint32_t rc = FailErrno();
        close(fd);
        return rc;
      }
      internal::ShareRequest share{true, true, true, true, true};
      if (uint32_t rc = internal::AcquireShare(fd, share)) {  // lets the gate go
        close(fd);
        return Fail(rc);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      HandleState& state = handles_[fd];
      state = HandleState{true, true, true, {}, shm};
      *handle = fd;
      return kErrorSuccess;
    }
    return Fail(kErrorAccessDenied);
  }

  uint32_t CloseFile(FileHandle handle) override {
    std::string shared_memory;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(handle);
      if (it == handles_.end()) return Fail(kErrorInvalidHandle);
      shared_memory = std::move(it->second.shared_memory);
      handles_.erase(it);
    }
    // The last holder removes the name; under the gate, so no opener slips in between.
    if (!shared_memory.empty() && internal::TakeGate(handle) == kErrorSuccess &&
        !internal::HeldOpenByOthers(handle))
      shm_unlink(shared_memory.c_str());
    // Closing the description drops its share bytes and byte locks; no other handle's locks.
    close(handle);
    return kErrorSuccess;
  }

  // The last close of a deleted file frees its pages, a time that grows with the file; a
  // thread of its own does it while the caller goes on. Only nameless regular files go there:
  // one with a name keeps its share bytes until closed, which others would see.
  uint32_t CloseDeletedFile(FileHandle handle) override {
    struct stat st {};
    bool nameless = fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(handle);
      if (it == handles_.end()) return Fail(kErrorInvalidHandle);
      if (nameless && it->second.shared_memory.empty()) handles_.erase(it);
      else nameless = false;
    }
    if (!nameless) return CloseFile(handle);
    // What the close will free, unless another handle keeps the file.
    const uint64_t bytes =
        internal::HeldOpenByOthers(handle) ? 0 : static_cast<uint64_t>(st.st_blocks) * 512;
    // A layered file system gives its files the device of the layer beneath and its folders
    // its own: the file system's id tells a query on a folder that the space is its.
    struct statvfs sv {};
    const uint64_t fsid = fstatvfs(handle, &sv) == 0 ? static_cast<uint64_t>(sv.f_fsid) : 0;
    std::unique_lock<std::mutex> lock(closer_mutex_);
    closing_.push_back({handle, st.st_dev, fsid, bytes});
    StartCloser(lock);
    return kErrorSuccess;
  }

  void HoldDeletedCloses(bool hold) override {
    std::unique_lock<std::mutex> lock(closer_mutex_);
    if (hold) {
      ++close_holds_;
    } else if (close_holds_ > 0) {
      --close_holds_;
      StartCloser(lock);
    }
  }

  void FinishDeletedCloses() override {
    std::unique_lock<std::mutex> lock(closer_mutex_);
    ++finishing_;  // a hold does not keep these back
    StartCloser(lock);
    closer_done_.wait(lock, [this] { return !closer_running_ && closing_.empty(); });
    --finishing_;
  }

  uint32_t ReadFile(FileHandle handle, void* buffer, size_t count, size_t* done) override {
    *done = 0;
    if (uint32_t rc = Check(handle, true, false)) return rc;
    auto* p = static_cast<char*>(buffer);
    while (*done < count) {
      ssize_t n = RetryEintr([&] { return read(handle, p + *done, count - *done); });
      if (n < 0) return FailErrno();
      if (n == 0) break;
      *done += static_cast<size_t>(n);
    }
    return kErrorSuccess;
  }

  // One call where a seek and a read would be two.
  uint32_t ReadFileAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
                      size_t* done) override {
    *done = 0;
    if (offset < 0) return Fail(kErrorNegativeSeek);
    if (uint32_t rc = Check(handle, true, false)) return rc;
    auto* p = static_cast<char*>(buffer);
    while (*done < count) {
      ssize_t n = RetryEintr([&] {
        return pread(handle, p + *done, count - *done, static_cast<off_t>(offset) +
                                                           static_cast<off_t>(*done));
      });
      if (n < 0) return FailErrno();
      if (n == 0) break;
      *done += static_cast<size_t>(n);
    }
    return kErrorSuccess;
  }

  // A regular file's read comes back short only at its end: one call answers both.
  uint32_t ReadFileAtOnce(FileHandle handle, int64_t offset, void* buffer, size_t count,
                          size_t* done) override {
    *done = 0;
    if (offset < 0) return Fail(kErrorNegativeSeek);
    if (uint32_t rc = Check(handle, true, false)) return rc;
    const ssize_t n =
        RetryEintr([&] { return pread(handle, buffer, count, static_cast<off_t>(offset)); });
    if (n < 0) return FailErrno();
    *done = static_cast<size_t>(n);
    return kErrorSuccess;
  }

  uint32_t WriteFile(FileHandle handle, const void* buffer, size_t count, size_t* done) override {
    *done = 0;
    if (uint32_t rc = Check(handle, false, true)) return rc;
    const auto* p = static_cast<const char*>(buffer);
    while (*done < count) {
      ssize_t n = RetryEintr([&] { return write(handle, p + *done, count - *done); });
      if (n < 0) return FailErrno();
      *done += static_cast<size_t>(n);
    }
    return kErrorSuccess;
  }

  // One call where a seek and a write would be two.
  uint32_t WriteFileAt(FileHandle handle, int64_t offset, const void* buffer, size_t count,
                       size_t* done) override {
    *done = 0;
    if (offset < 0) return Fail(kErrorNegativeSeek);
    if (uint32_t rc = Check(handle, false, true)) return rc;
    const auto* p = static_cast<const char*>(buffer);
    while (*done < count) {
      ssize_t n = RetryEintr([&] {
        return pwrite(handle, p + *done, count - *done,
                      static_cast<off_t>(offset) + static_cast<off_t>(*done));
      });
      if (n < 0) return FailErrno();
      *done += static_cast<size_t>(n);
    }
    return kErrorSuccess;
  }

  // Inside the system: no bytes through user space, and a file system that shares blocks
  // may share them. Where it cannot (another device, an old kernel), block by block.
  uint32_t CopyFileRange(FileHandle from, int64_t from_offset, FileHandle to, int64_t to_offset,
                         size_t count, size_t* done) override {
    *done = 0;
    if (from_offset < 0 || to_offset < 0) return Fail(kErrorNegativeSeek);
    if (uint32_t rc = Check(from, true, false)) return rc;
    if (uint32_t rc = Check(to, false, true)) return rc;
    while (*done < count) {
      auto in = static_cast<off_t>(from_offset) + static_cast<off_t>(*done);
      auto out = static_cast<off_t>(to_offset) + static_cast<off_t>(*done);
      ssize_t n = RetryEintr([&] { return copy_file_range(from, &in, to, &out, count - *done, 0); });
      if (n < 0 && *done == 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
        return Env::CopyFileRange(from, from_offset, to, to_offset, count, done);
      if (n < 0) return FailErrno();
      if (n == 0) break;
      *done += static_cast<size_t>(n);
    }
    return kErrorSuccess;
  }

  uint32_t SeekFile(FileHandle handle, int64_t offset, int origin, int64_t* position) override {
    if (uint32_t rc = Check(handle, false, false)) return rc;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return Fail(kErrorInvalidParameter);
    off_t r = lseek(handle, offset, whence);
    if (r < 0) return errno == EINVAL ? Fail(kErrorNegativeSeek) : FailErrno();
    if (position != nullptr) *position = r;
    return kErrorSuccess;
  }

  uint32_t GetFileSize(FileHandle handle, int64_t* size) override {
    if (uint32_t rc = Check(handle, false, false)) return rc;
    struct stat st {};
    if (fstat(handle, &st) != 0) return FailErrno();
    *size = st.st_size;
    return kErrorSuccess;
  }

  uint32_t SetEndOfFile(FileHandle handle) override {
    if (uint32_t rc = Check(handle, false, true)) return rc;
    off_t pos = lseek(handle, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(handle, pos) != 0) return FailErrno();
    return kErrorSuccess;
  }

  uint32_t SetFileSize(FileHandle handle, int64_t size) override {
    if (size < 0) return Fail(kErrorNegativeSeek);
    if (uint32_t rc = Check(handle, false, true)) return rc;
    if (ftruncate(handle, static_cast<off_t>(size)) != 0) return FailErrno();
    return kErrorSuccess;
  }

  uint32_t FlushFile(FileHandle handle) override {
    if (uint32_t rc = Check(handle, false, false)) return rc;
    if (fdatasync(handle) != 0 && errno != EINVAL) return FailErrno();
    return kErrorSuccess;
  }

  // The system starts writing the range and returns: the flush that must come finds less
  // to write. Not a flush: each flush is a round trip to the device, and a file is flushed
  // once, when its caller needs it durable, however large it grew.
  uint32_t StartWriteBack(FileHandle handle, int64_t offset, int64_t length) override {
    if (offset < 0 || length < 0) return Fail(kErrorInvalidParameter);
    if (uint32_t rc = Check(handle, false, false)) return rc;
    if (sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL &&
        errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP)
      return FailErrno();
    return kErrorSuccess;
  }

  // All but the first go to the flushing thread while this one flushes the first: the
  // system writes the files, and commits what they changed of the file system, together.
  // Through the submission ring where the system has one: one call, no thread woken. Not
  // through the older asynchronous I/O: each of its contexts, once made, holds the end of its
  // thread or of the process back by tens of milliseconds.
  uint32_t FlushFiles(const FileHandle* handles, size_t count, size_t* failed) override {
    for (size_t i = 0; i < count; ++i) {
      if (uint32_t rc = Check(handles[i], false, false)) {
        *failed = i;
        return rc;
      }
    }
    if (count < 2) return Env::FlushFiles(handles, count, failed);
    if (std::vector<int> errors; internal::FlushThroughRing(OwnPid(), handles, count, &errors)) {
      for (size_t i = 0; i < count; ++i) {
        if (errors[i] == 0) continue;
        *failed = i;
        return Fail(ErrorFromErrno(errors[i]));
      }
      return kErrorSuccess;
    }
    if (!StartFlusher()) return Env::FlushFiles(handles, count, failed);
    std::vector<FlushJob> jobs(count - 1);
    {
      std::lock_guard<std::mutex> lock(flush_mutex_);
      for (size_t i = 1; i < count; ++i) {
        jobs[i - 1].fd = handles[i];
        flush_queue_.push_back(&jobs[i - 1]);
      }
    }
    flush_work_.notify_one();
    const int first = fdatasync(handles[0]) != 0 && errno != EINVAL ? errno : 0;
    {
      std::unique_lock<std::mutex> lock(flush_mutex_);
      flush_done_.wait(lock, [&] {
        return std::all_of(jobs.begin(), jobs.end(), [](const FlushJob& j) { return j.done; });
      });
    }
    for (size_t i = 0; i < count; ++i) {
      const int error = i == 0 ? first : jobs[i - 1].error;
      if (error != 0) {
        *failed = i;
        return Fail(ErrorFromErrno(error));
      }
    }
    return kErrorSuccess;
  }

  uint32_t LockRange(FileHandle handle, uint64_t offset, uint64_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return Fail(kErrorInvalidHandle);
    // OFD locks of one description merge instead of conflicting, so a handle's own ranges
    // are checked here, as Windows refuses them too.
    for (const auto& [o, l] : it->second.locks)
      if (Overlap(o, l, offset, length)) return Fail(kErrorLockViolation);
    if (uint32_t rc = internal::LockBytes(handle, it->second.fd_writable, offset, length))
      return Fail(rc);
    it->second.locks.emplace_back(offset, length);
    return kErrorSuccess;
  }

  uint32_t LockRangeWait(FileHandle handle, uint64_t offset, uint64_t length,
                         uint32_t millis) override {
    bool fd_writable = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(handle);
      if (it == handles_.end()) return Fail(kErrorInvalidHandle);
      for (const auto& [o, l] : it->second.locks)
        if (Overlap(o, l, offset, length)) return Fail(kErrorLockViolation);
      fd_writable = it->second.fd_writable;
    }
    // The wait happens outside the table, so other threads' calls go on meanwhile.
    if (uint32_t rc = internal::LockBytesWait(handle, fd_writable, offset, length, millis))
      return Fail(rc);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it != handles_.end()) it->second.locks.emplace_back(offset, length);
    return kErrorSuccess;
  }

  uint32_t UnlockRange(FileHandle handle, uint64_t offset, uint64_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return Fail(kErrorInvalidHandle);
    auto& locks = it->second.locks;
    auto found = std::find(locks.begin(), locks.end(), std::make_pair(offset, length));
    if (found == locks.end()) return Fail(kErrorNotLocked);
    internal::UnlockBytes(handle, offset, length);
    locks.erase(found);
    return kErrorSuccess;
  }

  uint32_t UnlockRanges(FileHandle handle, const LockedRange* ranges, size_t count) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(handle);
      if (it == handles_.end()) return Fail(kErrorInvalidHandle);
      auto& locks = it->second.locks;
      uint64_t from = UINT64_MAX, to = 0;
      bool named = count > 0;
      for (size_t i = 0; i < count && named; ++i) {
        const auto range = std::make_pair(ranges[i].offset, ranges[i].length);
        named = std::find(locks.begin(), locks.end(), range) != locks.end();
        from = std::min(from, range.first);
        to = std::max(to, range.first + range.second);
      }
      // One release of the span when the ranges are all there is of the handle's in it.
      const auto named_here = [&](const std::pair<uint64_t, uint64_t>& l) {
        for (size_t i = 0; i < count; ++i)
          if (l.first == ranges[i].offset && l.second == ranges[i].length) return true;
        return false;
      };
      if (named && std::none_of(locks.begin(), locks.end(), [&](const auto& l) {
            return !named_here(l) && Overlap(l.first, l.second, from, to - from);
          })) {
        internal::UnlockBytes(handle, from, to - from);
        std::erase_if(locks, named_here);
        return kErrorSuccess;
      }
    }
    return Env::UnlockRanges(handle, ranges, count);
  }

  uint32_t LockRangeShared(FileHandle handle, uint64_t offset, uint64_t length,
                           bool wait) override {
    const auto range = std::make_pair(offset, length);
    bool held = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(handle);
      if (it == handles_.end()) return Fail(kErrorInvalidHandle);
      for (const auto& r : it->second.locks) {
        if (r == range) {
          held = true;
        } else if (Overlap(r.first, r.second, offset, length)) {
          return Fail(kErrorLockViolation);
        }
      }
    }
    // The wait happens outside the table, so other threads' calls go on meanwhile.
    if (uint32_t rc = internal::LockBytesShared(handle, offset, length, wait)) return Fail(rc);
    if (!held) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(handle);
      if (it != handles_.end()) it->second.locks.push_back(range);
    }
    return kErrorSuccess;
  }

  uint32_t MapView(FileHandle handle, int64_t offset, size_t length, bool writable,
                   void** address) override {
    *address = nullptr;
    if (offset < 0 || length == 0) return Fail(kErrorInvalidParameter);
    bool fd_writable = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(handle);
      if (it == handles_.end()) return Fail(kErrorInvalidHandle);
      if (writable && !it->second.write) return Fail(kErrorAccessDenied);
      fd_writable = it->second.fd_writable;
    }
    struct stat st {};
    if (fstat(handle, &st) != 0) return FailErrno();
    int64_t end = offset + static_cast<int64_t>(length);
    // A writable view grows the file to cover itself, as a Windows mapping does; touching a
    // page past the end of the file would otherwise kill the process.
    if (st.st_size < end) {
      if (!writable || !fd_writable) return Fail(kErrorInvalidParameter);
      if (ftruncate(handle, end) != 0) return FailErrno();
    }
    static const int64_t page = sysconf(_SC_PAGESIZE);
    int64_t base_offset = offset - offset % page;
    size_t delta = static_cast<size_t>(offset - base_offset);
    int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* base = mmap(nullptr, length + delta, prot, MAP_SHARED, handle, base_offset);
    if (base == MAP_FAILED) return FailErrno();
    void* addr = static_cast<char*>(base) + delta;
    std::lock_guard<std::mutex> lock(mutex_);
    views_[addr] = View{base, length + delta};
    *address = addr;
    return kErrorSuccess;
  }

  uint32_t UnmapView(void* address) override {
    View view{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = views_.find(address);
      if (it == views_.end()) return Fail(kErrorInvalidAddress);
      view = it->second;
      views_.erase(it);
    }
    if (munmap(view.base, view.length) != 0) return FailErrno();
    return kErrorSuccess;
  }

  uint32_t GetFileInfo(std::string_view name, FileInfo* info) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(name, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorFileNotFound);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return FailErrno();
    *info = InfoFromStat(st);
    return kErrorSuccess;
  }

  uint32_t ListDirectory(std::string_view directory, std::vector<DirEntry>* entries) override {
    entries->clear();
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(directory, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorPathNotFound);
    int fd = RetryEintr([&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return errno == ENOTDIR ? Fail(kErrorDirectory) : FailErrno();
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return FailErrno();
    }
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st {};
      if (fstatat(fd, e->d_name, &st, 0) != 0 &&
          fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      DirEntry entry{e->d_name, InfoFromStat(st)};
      struct stat own {};
      entry.info.symlink = fstatat(fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(own.st_mode);
      entries->push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return kErrorSuccess;
  }

  uint32_t CreateDirectory(std::string_view directory) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(directory, &path, &exists)) return rc;
    if (exists) return Fail(kErrorAlreadyExists);
    if (mkdir(path.c_str(), 0777) != 0)
      return errno == EEXIST ? Fail(kErrorAlreadyExists) : FailErrno();
    return kErrorSuccess;
  }

  uint32_t SyncDirectory(std::string_view directory) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(directory, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorPathNotFound);
    return platform::SyncDirectory(path);
  }

  uint32_t RemoveDirectory(std::string_view directory) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(directory, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorFileNotFound);
    if (rmdir(path.c_str()) != 0)
      return errno == ENOTDIR  ? Fail(kErrorDirectory)
             : errno == EEXIST ? Fail(kErrorDirNotEmpty)
                               : FailErrno();
    return kErrorSuccess;
  }

  uint32_t DeleteFile(std::string_view name) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(name, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorFileNotFound);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
    std::optional<OpenersCheck> openers;
    if (S_ISREG(st.st_mode) && openers.emplace(path).Held()) return Fail(kErrorSharingViolation);
    if (openers && openers->Gone()) return Fail(kErrorFileNotFound);
    if (unlink(path.c_str()) != 0) return FailErrno();
    return kErrorSuccess;
  }

  uint32_t SameFile(FileHandle handle, std::string_view name, bool* same) override {
    std::string path;
    return Identify(handle, name, &path, same);
  }

  uint32_t DeleteOpenFile(FileHandle handle, std::string_view name) override {
    std::string path;
    bool same = false;
    if (uint32_t rc = Identify(handle, name, &path, &same)) return rc;
    if (!same) return Fail(kErrorFileNotFound);
    // The handle's own share locks do not count against it. Under the gate (when the handle
    // can take it) no opener comes between the answer and the unlink.
    const bool gated = internal::TakeGate(handle) == kErrorSuccess;
    uint32_t rc = kErrorSuccess;
    if (internal::HeldOpenByOthers(handle))
      rc = Fail(kErrorSharingViolation);
    else if (unlink(path.c_str()) != 0)
      rc = FailErrno();
    if (gated) internal::ReleaseGate(handle);
    return rc;
  }

  uint32_t RenameFile(std::string_view from, std::string_view to) override {
    std::string source, target;
    bool source_exists = false, target_exists = false;
    if (uint32_t rc = ResolveName(from, &source, &source_exists)) return rc;
    if (!source_exists) return Fail(kErrorFileNotFound);
    if (uint32_t rc = ResolveName(to, &target, &target_exists)) return rc;
    struct stat sst {};
    if (lstat(source.c_str(), &sst) != 0) return FailErrno();
    if (target_exists) {
      struct stat tst {};
      bool same =
          lstat(target.c_str(), &tst) == 0 && tst.st_dev == sst.st_dev && tst.st_ino == sst.st_ino;
      if (!same) return Fail(kErrorAlreadyExists);
      // Only the case of the name changes: give the entry the spelling asked for.
      std::string mapped;
      if (uint32_t rc = MapPath(to, &mapped)) return rc;
      size_t slash = mapped.rfind('/');
      target =
          Parent(target) + "/" + (slash == std::string::npos ? mapped : mapped.substr(slash + 1));
      if (target == source) return kErrorSuccess;
    }
    std::optional<OpenersCheck> openers;
    if (S_ISREG(sst.st_mode) && openers.emplace(source).Held()) return Fail(kErrorSharingViolation);
    if (openers && openers->Gone()) return Fail(kErrorFileNotFound);
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return kErrorSuccess;
    if (errno == EEXIST) return Fail(kErrorAlreadyExists);
    if (errno == EINVAL && S_ISREG(sst.st_mode)) {
      // A file system without no-replace renames: a hard link fails on an existing target.
      if (link(source.c_str(), target.c_str()) != 0)
        return errno == EEXIST ? Fail(kErrorAlreadyExists) : FailErrno();
      if (unlink(source.c_str()) != 0) return FailErrno();
      return kErrorSuccess;
    }
    if (errno != EXDEV) return FailErrno();
    if (!S_ISREG(sst.st_mode)) return Fail(kErrorNotSameDevice);
    // Across devices: copy to a new file, sync it and its directory, then drop the source.
    // The copy reads through the probe, whose gate an open of the source would wait for.
    if (uint32_t rc = openers->Descriptor() >= 0 ? CopyFrom(openers->Descriptor(), sst, target)
                                                 : CopyFile(source, target, true)) {
      // A rename that failed leaves no target behind (a partial copy on a full disk).
      if (rc != kErrorAlreadyExists && rc != kErrorFileExists) unlink(target.c_str());
      return Fail(rc);
    }
    if (uint32_t rc = SyncDirectory(Parent(target))) return rc;
    if (unlink(source.c_str()) != 0) return FailErrno();
    return kErrorSuccess;
  }

  // Copies an open file from its start into a new file, with its permissions and times.
  uint32_t CopyFrom(int in, const struct stat& st, const std::string& to) {
    FileHandle out = kInvalidHandle;
    OpenMode dst{.read = false, .write = true, .creation = Creation::kCreateNew};
    if (uint32_t rc = OpenFile(to, dst, &out)) return rc;
    uint32_t rc = lseek(in, 0, SEEK_SET) == 0 ? CopyData(in, out) : FailErrno();
    if (rc == kErrorSuccess) {
      fchmod(out, st.st_mode & 07777);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      futimens(out, times);
    }
    CloseFile(out);
    return rc;
  }

  uint32_t ReplaceFile(std::string_view from, std::string_view to) override {
    std::string source, target;
    bool source_exists = false, target_exists = false;
    if (uint32_t rc = ResolveName(from, &source, &source_exists)) return rc;
    if (!source_exists) return Fail(kErrorFileNotFound);
    if (uint32_t rc = ResolveName(to, &target, &target_exists)) return rc;
    if (!target_exists) return Fail(kErrorFileNotFound);
    struct stat sst {};
    struct stat tst {};
    if (lstat(source.c_str(), &sst) != 0 || lstat(target.c_str(), &tst) != 0) return FailErrno();
    if (!S_ISREG(sst.st_mode) || !S_ISREG(tst.st_mode)) return Fail(kErrorAccessDenied);
    if (sst.st_dev != tst.st_dev) return Fail(kErrorNotSameDevice);
    // Both gates, taken in the order of the files' numbers so that two replaces never wait
    // on each other.
    const bool source_first = sst.st_ino < tst.st_ino;
    OpenersCheck first(source_first ? source : target);
    std::optional<OpenersCheck> second;
    if (sst.st_ino != tst.st_ino) second.emplace(source_first ? target : source);
    if (first.Held() || (second && second->Held())) return Fail(kErrorSharingViolation);
    if (first.Gone() || (second && second->Gone())) return Fail(kErrorFileNotFound);
    // The file keeps its permissions under its new contents.
    if (chmod(source.c_str(), tst.st_mode & 07777) != 0) return FailErrno();
    if (rename(source.c_str(), target.c_str()) != 0) return FailErrno();
    // The new name must survive a crash as well as the data the caller synced.
    return SyncDirectory(Parent(target));
  }

  uint32_t CopyFile(std::string_view from, std::string_view to, bool fail_if_exists) override {
    FileHandle in = kInvalidHandle, out = kInvalidHandle;
    OpenMode src{.read = true, .share_read = true};
    if (uint32_t rc = OpenFile(from, src, &in)) return rc;
    OpenMode dst{.read = false,
                 .write = true,
                 .creation = fail_if_exists ? Creation::kCreateNew : Creation::kCreateAlways};
    if (uint32_t rc = OpenFile(to, dst, &out)) {
      CloseFile(in);
      return Fail(rc);
    }
    uint32_t rc = CopyData(in, out);
    struct stat st {};
    if (rc == kErrorSuccess && fstat(in, &st) == 0) {
      fchmod(out, st.st_mode & 07777);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      futimens(out, times);
    }
    CloseFile(in);
    CloseFile(out);
    return rc == kErrorSuccess ? rc : Fail(rc);
  }

  uint32_t SetReadOnly(std::string_view name, bool read_only) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(name, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorFileNotFound);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return FailErrno();
    mode_t mode = st.st_mode & 07777;
    mode = read_only ? (mode & ~0222) : (mode | 0200);
    if (chmod(path.c_str(), mode) != 0) return FailErrno();
    return kErrorSuccess;
  }

  uint32_t SetPermissionsLike(std::string_view name, std::string_view like) override {
    std::string path, model;
    bool exists = false, model_exists = false;
    if (uint32_t rc = ResolveName(name, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorFileNotFound);
    if (uint32_t rc = ResolveName(like, &model, &model_exists)) return rc;
    mode_t mode = 0;
    struct stat st {};
    if (model_exists && stat(model.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
      // The file in place keeps its owner and group where the system lets this user give
      // them (root both, an owner a group of his own); else the saver's stay. Before the
      // mode, since a change of owner clears the set-id bits.
      if (chown(path.c_str(), st.st_uid, st.st_gid) != 0) (void)chown(path.c_str(), static_cast<uid_t>(-1), st.st_gid);
    } else if (model_exists && errno != ENOENT) {
      return FailErrno();
    } else {
      mode = 0666 & ~ProcessUmask();
    }
    if (chmod(path.c_str(), mode) != 0) return FailErrno();
    return kErrorSuccess;
  }

  uint32_t CheckWriteAccess(std::string_view name) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(name, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorFileNotFound);
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return FailErrno();
    return kErrorSuccess;
  }

  uint32_t ClearDirectory(std::string_view directory) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(directory, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorPathNotFound);
    // The tree given must be a real directory, not a link leading elsewhere. O_NOFOLLOW looks
    // only at the last component, which in "link/." is the ".": fold those away first.
    if (path.front() != '/') {
      std::string cwd;
      if (uint32_t rc = GetCurrentDirectory(&cwd)) return rc;
      path = cwd + "/" + path;
    }
    path = internal::NormalizePath(path);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return FailErrno();
    if (!S_ISDIR(st.st_mode)) return Fail(kErrorDirectory);
    int fd = RetryEintr(
        [&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? Fail(kErrorDirectory) : FailErrno();
    uint32_t rc = ClearAt(fd);
    close(fd);
    return rc;
  }

  uint32_t OpenForWriting(std::string_view name, bool* writer) override {
    *writer = false;
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(name, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorFileNotFound);
    // A bare descriptor takes no share state, so it asks without disturbing anyone.
    int fd = RetryEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (fd < 0) return FailErrno();
    *writer = internal::HeldForWritingByOthers(fd);
    close(fd);
    return kErrorSuccess;
  }

  uint32_t GetDiskSpace(std::string_view path_name, DiskSpace* space) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(path_name, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorPathNotFound);
    // Space that deleted files still hold counts as free, as it is a moment later.
    struct statvfs sv {};
    if (uint32_t rc = FreeBytes(path, &sv, &space->free_bytes)) return rc;
    space->total_bytes = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize;
    space->cluster_bytes = static_cast<uint32_t>(sv.f_bsize);
    return kErrorSuccess;
  }

  uint32_t GetCurrentDirectory(std::string* directory) override {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) return FailErrno();
    *directory = buffer;
    return kErrorSuccess;
  }

  uint32_t SetCurrentDirectory(std::string_view directory) override {
    std::string path;
    bool exists = false;
    if (uint32_t rc = ResolveName(directory, &path, &exists)) return rc;
    if (!exists) return Fail(kErrorFileNotFound);
    if (chdir(path.c_str()) != 0) return errno == ENOTDIR ? Fail(kErrorDirectory) : FailErrno();
    return kErrorSuccess;
  }

  uint32_t FullPath(std::string_view name, std::string* full) override {
    std::string mapped;
    if (uint32_t rc = MapPath(name, &mapped)) return rc;
    if (mapped.front() != '/') {
      std::string cwd;
      if (uint32_t rc = GetCurrentDirectory(&cwd)) return rc;
      mapped = cwd + "/" + mapped;
    }
    *full = internal::NormalizePath(mapped);
    return kErrorSuccess;
  }

  uint32_t CreateUniqueFile(std::string_view directory, std::string_view prefix,
                            std::string* name) override {
    std::string dir;
    bool exists = false;
    if (uint32_t rc = ResolveName(directory, &dir, &exists)) return rc;
    if (!exists) return Fail(kErrorPathNotFound);
    if (prefix.find_first_of("/\\") != std::string_view::npos) return Fail(kErrorInvalidName);
    std::string pattern = dir + (dir.back() == '/' ? "" : "/") + std::string(prefix) + "XXXXXX.tmp";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemps opens with O_EXCL: the name is ours the moment it is returned.
    int fd = mkostemps(buffer.data(), 4, O_CLOEXEC);
    if (fd < 0) return FailErrno();
    close(fd);
    *name = buffer.data();
    return kErrorSuccess;
  }

  uint32_t ListMounts(std::vector<MountEntry>* mounts) override {
    mounts->clear();
    int fd = RetryEintr([] { return open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return FailErrno();
    std::string text;
    char buffer[8192];
    for (;;) {
      ssize_t n = RetryEintr([&] { return read(fd, buffer, sizeof buffer); });
      if (n < 0) {
        uint32_t rc = FailErrno();
        close(fd);
        return rc;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    *mounts = ParseMountInfo(text);
    return kErrorSuccess;
  }

  uint32_t FindProgram(std::string_view name, std::string* path) override {
    return LookUpProgram(std::string(name), path);
  }

  uint32_t StartProcess(const ProcessStart& start, ProcessId* process) override {
    if (start.argv.empty()) return Fail(kErrorInvalidParameter);
    std::string program;
    if (uint32_t rc = LookUpProgram(start.argv[0], &program)) return rc;
    std::string directory;
    if (!start.directory.empty()) {
      bool exists = false;
      if (uint32_t rc = ResolveName(start.directory, &directory, &exists)) return rc;
      if (!exists) return Fail(kErrorDirectory);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (start.null_input)
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else if (start.input != kInvalidHandle)
      posix_spawn_file_actions_adddup2(&actions, start.input, 0);
    if (start.output != kInvalidHandle) posix_spawn_file_actions_adddup2(&actions, start.output, 1);
    if (start.error != kInvalidHandle) posix_spawn_file_actions_adddup2(&actions, start.error, 2);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (const std::string& a : start.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return Fail(err == ENOEXEC ? kErrorBadExeFormat : ErrorFromErrno(err));
    *process = pid;
    return kErrorSuccess;
  }

  uint32_t WaitProcess(ProcessId process, uint32_t* exit_code) override {
    int status = 0;
    if (RetryEintr([&] { return waitpid(process, &status, 0); }) < 0) return FailErrno();
    *exit_code = ExitCodeOf(status);
    return kErrorSuccess;
  }

  uint32_t PollProcess(ProcessId process, bool* ended, uint32_t* exit_code) override {
    int status = 0;
    const pid_t done = RetryEintr([&] { return waitpid(process, &status, WNOHANG); });
    if (done < 0) return FailErrno();
    *ended = done == process;
    if (*ended) *exit_code = ExitCodeOf(status);
    return kErrorSuccess;
  }

  uint32_t StopProcess(ProcessId process, uint32_t grace_millis, uint32_t* exit_code) override {
    if (process <= 0) return Fail(kErrorInvalidHandle);
    if (kill(process, SIGTERM) != 0 && errno != ESRCH) return FailErrno();
    // The process gets its grace to end in order, looked at every 10 ms; then it is killed.
    bool ended = false;
    for (uint32_t waited = 0;; waited += 10) {
      if (uint32_t rc = PollProcess(process, &ended, exit_code)) return rc;
      if (ended) return kErrorSuccess;
      if (waited >= grace_millis) break;
      SleepMillis(10);
    }
    kill(process, SIGKILL);
    return WaitProcess(process, exit_code);
  }

  uint32_t StartDetachedProcess(const ProcessStart& start) override {
    ProcessId pid = 0;
    if (uint32_t rc = StartProcess(start, &pid)) return rc;
    // Nobody asks for the code; a thread reaps the child so that it does not linger.
    std::thread([this, pid] {
      uint32_t code = 0;
      WaitProcess(pid, &code);
    }).detach();
    return kErrorSuccess;
  }

  bool StdinReadable() override { return platform::StdinReadable(); }
  uint32_t LoadSharedLibrary(std::string_view file, LibraryHandle* library) override {
    return LoadSharedLibraryFile(file, library);
  }
  uint32_t SharedLibrarySymbol(LibraryHandle library, std::string_view name,
                               void** address) override {
    return SharedLibrarySymbolOf(library, name, address);
  }
  void FreeSharedLibrary(LibraryHandle library) override { FreeSharedLibraryHandle(library); }

  std::string ProgramFilePath() override { return platform::ProgramFilePath(); }
  bool NamesSameFile(std::string_view a, std::string_view b) override {
    return platform::SameFile(std::string(a), std::string(b));
  }
  std::string CurrentUserName() override { return platform::CurrentUserName(); }
  uint32_t CurrentProcessId() override { return platform::CurrentProcessId(); }
  uint32_t CurrentThreadId() override { return platform::CurrentThreadId(); }
  void RunBeside(const std::function<void()>& beside, const std::function<void()>& here) override {
    // A second thread helps only with a second processor to run on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
      return Env::RunBeside(beside, here);
    std::exception_ptr failed_beside;
    std::thread side;
    try {
      side = std::thread([&] {
        try {
          beside();
        } catch (...) {
          failed_beside = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      return Env::RunBeside(beside, here);  // no thread to be had: one after the other
    }
    std::exception_ptr failed_here;
    try {
      here();
    } catch (...) {
      failed_here = std::current_exception();
    }
    side.join();
    if (failed_here) std::rethrow_exception(failed_here);
    if (failed_beside) std::rethrow_exception(failed_beside);
  }
  std::unique_ptr<PendingFlush> StartFlushFiles(const FileHandle* handles,
                                                size_t count) override {
    try {
      return std::make_unique<ThreadFlush>(*this, handles, count);
    } catch (const std::system_error&) {
      return Env::StartFlushFiles(handles, count);  // no thread to be had: at once
    }
  }
  void ExitProcess(int code) override { platform::ExitProcess(code); }
  uint32_t AcquireInstanceLock(std::string_view name, FileHandle* handle) override {
    return platform::AcquireInstanceLock(std::string(name), handle);
  }
  void ReleaseInstanceLock(std::string_view name, FileHandle handle) override {
    platform::ReleaseInstanceLock(std::string(name), handle);
  }

  uint32_t PrivateObjectDirectory(std::string* directory) override {
    return platform::PrivateObjectDirectory(directory);
  }
  uint32_t OpenNamedObject(std::string_view directory, std::string_view name, NamedKind kind,
                           bool manual_reset, FileHandle* handle) override {
    return platform::OpenNamedObject(directory, name, kind, manual_reset, handle);
  }
  void CloseNamedObject(FileHandle handle) override { platform::CloseNamedObject(handle); }
  uint32_t TryAcquireMutex(FileHandle handle, bool* abandoned) override {
    return platform::TryAcquireMutex(handle, abandoned);
  }
  uint32_t AcquireMutex(FileHandle handle, bool* abandoned) override {
    return platform::AcquireMutex(handle, abandoned);
  }
  void ReleaseMutex(FileHandle handle) override { platform::ReleaseMutex(handle); }
  uint32_t SetEventState(FileHandle handle, bool signalled) override {
    return platform::SetEventState(handle, signalled);
  }
  uint32_t TryWaitEvent(FileHandle handle, bool* signalled, bool consume) override {
    return platform::TryWaitEvent(handle, signalled, consume);
  }

  uint32_t PrepareSharedFile(std::string_view name) override {
    return platform::PrepareSharedFile(name);
  }
  uint32_t NativeDirectory(std::string_view name, std::string* native) override {
    return platform::NativeDirectory(name, native);
  }
  uint32_t CheckSharedHandle(FileHandle handle) override {
    return platform::CheckSharedHandle(handle);
  }

  int64_t WallMillis() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  uint64_t MonotonicMillis() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  }

  // Resumed after signals, so a sleep lasts at least what was asked.
  void SleepMillis(uint32_t millis) override {
    if (millis == 0) {
      sched_yield();
      return;
    }
    timespec left{static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  bool RealTime() override { return true; }

  uint32_t RandomBytes(void* buffer, size_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
      const ssize_t got = getrandom(out, count, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return ErrorFromErrno(errno);
      }
      out += got;
      count -= static_cast<size_t>(got);
    }
    return 0;
  }

 private:
  // Resolves the name and tells whether it is the handle's file.
  uint32_t Identify(FileHandle handle, std::string_view name, std::string* path, bool* same) {
    *same = false;
    if (uint32_t rc = Check(handle, false, false)) return rc;
    bool exists = false;
    if (uint32_t rc = ResolveName(name, path, &exists)) return rc;
    struct stat named {
    }, held{};
    if (fstat(handle, &held) != 0) return FailErrno();
    *same = exists && lstat(path->c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino;
    return kErrorSuccess;
  }

  // Checks that a handle is open and was opened for the access asked.
  uint32_t Check(FileHandle handle, bool read, bool write) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return Fail(kErrorInvalidHandle);
    if ((read && !it->second.read) || (write && !it->second.write)) return Fail(kErrorAccessDenied);
    return kErrorSuccess;
  }

  // Held closes wait, unless someone waits for them.
  bool ClosesMayGo() const { return close_holds_ == 0 || finishing_ > 0; }

  // A thread for the closes waiting, unless one runs or they are held; `lock` holds
  // closer_mutex_ and is held again on return.
  void StartCloser(std::unique_lock<std::mutex>& lock) {
    if (closer_running_ || closing_.empty() || !ClosesMayGo()) return;
    closer_running_ = true;
    try {
      std::thread([this] { CloseInBackground(); }).detach();
    } catch (const std::system_error&) {
      lock.unlock();
      CloseInBackground();  // no thread to be had: the caller waits instead
      lock.lock();
    }
  }

  // The closing thread runs while descriptors wait, unless held, and ends when none is left.
  // A descriptor stays in the list until closed, so that its space is counted as about to
  // be free.
  void CloseInBackground() {
    std::unique_lock<std::mutex> lock(closer_mutex_);
    while (!closing_.empty() && ClosesMayGo()) {
      const int fd = closing_.front().fd;
      lock.unlock();
      close(fd);
      lock.lock();
      closing_.pop_front();
      ++closes_done_;
    }
    closer_running_ = false;
    closer_done_.notify_all();
  }

  // Free bytes of the path's file system, the space that background closes are freeing
  // counted in: a query need not wait for them. When a close ends while the file system is
  // asked, the answer is taken again; after a few tries the query waits for them all.
  uint32_t FreeBytes(const std::string& path, struct statvfs* sv, uint64_t* free_bytes) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return FailErrno();
    if (statvfs(path.c_str(), sv) != 0) return FailErrno();
    const uint64_t fsid = static_cast<uint64_t>(sv->f_fsid);
    for (int attempt = 0; attempt < 3; ++attempt) {
      uint64_t pending = 0, done = 0;
      bool held = false, here = false;
      {
        std::lock_guard<std::mutex> lock(closer_mutex_);
        done = closes_done_;
        held = !ClosesMayGo();
        for (const Closing& c : closing_) {
          if (c.device != st.st_dev && (fsid == 0 || c.fsid != fsid)) continue;
          pending += c.bytes;
          here = true;
        }
      }
      // Held closes might not free their space before it is wanted: they go now. Whatever
      // their files counted when closed: some file systems count a file's blocks late.
      if (held && here) break;
      if (statvfs(path.c_str(), sv) != 0) return FailErrno();
      std::lock_guard<std::mutex> lock(closer_mutex_);
      if (closes_done_ == done) {
        *free_bytes = static_cast<uint64_t>(sv->f_bavail) * sv->f_frsize + pending;
        return kErrorSuccess;
      }
    }
    FinishDeletedCloses();
    if (statvfs(path.c_str(), sv) != 0) return FailErrno();
    *free_bytes = static_cast<uint64_t>(sv->f_bavail) * sv->f_frsize;
    return kErrorSuccess;
  }

  struct FlushJob {
    int fd = -1;
    int error = 0;
    bool done = false;
  };

  // A helper thread lives as long as the process; false when none can be had. A forked
  // child has none until it asks, and `owner` tells whose it is.
  bool StartHelper(pid_t* owner, void (PosixEnv::*body)()) {
    try {
      std::thread([this, body] { (this->*body)(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    *owner = OwnPid();
    return true;
  }

  bool StartFlusher() {
    std::lock_guard<std::mutex> lock(flush_mutex_);
    if (flusher_pid_ == OwnPid()) return true;
    flush_queue_.clear();  // a parent's, copied by the fork
    return StartHelper(&flusher_pid_, &PosixEnv::Flusher);
  }

  void Flusher() {
    std::unique_lock<std::mutex> lock(flush_mutex_);
    for (;;) {
      flush_work_.wait(lock, [this] { return !flush_queue_.empty(); });
      FlushJob* job = flush_queue_.front();
      flush_queue_.erase(flush_queue_.begin());
      lock.unlock();
      const int error = fdatasync(job->fd) != 0 && errno != EINVAL ? errno : 0;
      lock.lock();
      job->error = error;
      job->done = true;
      flush_done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::unordered_map<int, HandleState> handles_;
  std::map<void*, View> views_;
  std::mutex closer_mutex_;
  std::condition_variable closer_done_;
  struct Closing {
    int fd;
    dev_t device;
    uint64_t fsid;  // 0 where the file system gives none
    uint64_t bytes;
  };
  std::deque<Closing> closing_;
  uint64_t closes_done_ = 0;
  bool closer_running_ = false;
  int close_holds_ = 0;  // HoldDeletedCloses
  int finishing_ = 0;    // callers in FinishDeletedCloses
  std::mutex flush_mutex_;
  std::condition_variable flush_work_, flush_done_;
  std::vector<FlushJob*> flush_queue_;
  pid_t flusher_pid_ = 0;
};

// Read by every thread; a test installs its Env while others may run.
std::atomic<Env*> g_env{nullptr};

}  // namespace

Env& PosixEnvInstance() {
  static PosixEnv* env = new PosixEnv;  // lives to the end: handles may close in late cleanup
  return *env;
}

namespace {

// A flush already done: its answer kept for Wait.
class DoneFlush final : public Env::PendingFlush {
 public:
  DoneFlush(uint32_t rc, size_t failed) : rc_(rc), failed_(failed) {}
  uint32_t Wait(size_t* failed) override {
    *failed = failed_;
    if (rc_ != 0) SetLastError(rc_);
    return rc_;
  }

 private:
  uint32_t rc_;
  size_t failed_;
};

}  // namespace

std::unique_ptr<Env::PendingFlush> Env::StartFlushFiles(const FileHandle* handles,
                                                        size_t count) {
  size_t failed = 0;
  const uint32_t rc = FlushFiles(handles, count, &failed);
  return std::make_unique<DoneFlush>(rc, failed);
}

uint32_t Env::CopyFileRange(FileHandle from, int64_t from_offset, FileHandle to,
                            int64_t to_offset, size_t count, size_t* done) {
  *done = 0;
  std::vector<char> block(std::min<size_t>(count, size_t{1} << 20));
  while (*done < count) {
    size_t got = 0, put = 0;
    const size_t n = std::min(block.size(), count - *done);
    if (uint32_t rc = ReadFileAt(from, from_offset + static_cast<int64_t>(*done), block.data(), n,
                                 &got))
      return rc;
    if (got == 0) break;
    if (uint32_t rc =
            WriteFileAt(to, to_offset + static_cast<int64_t>(*done), block.data(), got, &put))
      return rc;
    *done += got;
    if (got < n) break;
  }
  return kErrorSuccess;
}

Env& GetEnv() {
  Env* env = g_env.load(std::memory_order_acquire);
  return env != nullptr ? *env : PosixEnvInstance();
}

Env* SetEnv(Env* env) {
  return g_env.exchange(env, std::memory_order_acq_rel);
}

}  // namespace platform
