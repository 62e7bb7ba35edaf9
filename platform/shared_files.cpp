// Creation and owner checks of shared cache files.
#include "platform/shared_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/last_error.h"
#include "platform/name_resolution.h"

namespace platform {

namespace {
uint32_t Refuse() {
  SetLastError(kErrorAccessDenied);
  return kErrorAccessDenied;
}
// Judged by the effective user, who also owns the files this process creates.
bool Ours(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}
}  // namespace

uint32_t PrepareSharedFile(std::string_view name) {
  std::string path;
  bool exists = false;
  if (uint32_t rc = internal::ResolveName(name, &path, &exists)) return rc;
  int fd;
  do {
    // O_EXCL makes the test for existence and the creation one step: of several processes starting
    // together one creates the file, and the others get EEXIST and go on to the owner check.
    fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0660);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    // The umask may have taken the group's bits.
    uint32_t rc = fchmod(fd, 0660) == 0 ? 0u : SetLastErrorFromErrno();
    close(fd);
    return rc;
  }
  if (errno != EEXIST) return SetLastErrorFromErrno();
  struct stat st {};
  // lstat looks at a link itself, so a symbolic link is refused as no regular file, even when its
  // target is ours.
  if (lstat(path.c_str(), &st) != 0) return SetLastErrorFromErrno();
  return Ours(st) ? 0u : Refuse();
}

uint32_t NativeDirectory(std::string_view name, std::string* native) {
  bool exists = false;
  if (uint32_t rc = internal::ResolveName(name, native, &exists)) return rc;
  if (!exists) {
    SetLastError(kErrorPathNotFound);
    return kErrorPathNotFound;
  }
  return 0;
}

uint32_t CheckSharedHandle(FileHandle handle) {
  struct stat st {};
  // Checks the file actually opened, whatever its name leads to by now.
  if (fstat(handle, &st) != 0) return SetLastErrorFromErrno();
  return Ours(st) ? 0u : Refuse();
}

}  // namespace platform
