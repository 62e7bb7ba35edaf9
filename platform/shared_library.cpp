/*
 * Loads a library in steps that each can refuse: the folder's type and permissions, then the
 * opened file's, then the dynamic loader itself. Errors come back as return codes, and the output
 * pointer stays null on failure. A returned handle serves symbol lookups until it is freed.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;

// Mode 0755 passes; 0775 does not, for its group write bit.
bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

uint32_t LoadSharedLibraryFile(std::string_view file, void** library) {
  *library = nullptr;
  const std::string name(file);
  const size_t slash = name.find_last_of('/');
  // The slash is kept, so "/x.so" gives "/" and not an empty name; a bare "x.so" gives ".".
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  struct stat dir_st {};
  if (stat(folder.c_str(), &dir_st) != 0) return kErrorModNotFound;
  if (!S_ISDIR(dir_st.st_mode) || OthersMayWrite(dir_st)) return kErrorAccessDenied;
  // The file is checked on the descriptor that is then loaded, so that it cannot be swapped
  // between the check and the load.
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // O_NOFOLLOW makes a link as the last part of the name fail with ELOOP. O_NONBLOCK keeps the
  // open from hanging on a pipe before its type is checked.
  if (fd < 0) return errno == ELOOP ? kErrorAccessDenied : kErrorModNotFound;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || OthersMayWrite(st)) {
    close(fd);
    return kErrorAccessDenied;
  }
  const std::string through = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The loader has its own mappings by now, so the descriptor is not needed.
  close(fd);
  if (handle == nullptr) return kErrorModNotFound;
  *library = handle;
  return 0;
}

uint32_t SharedLibrarySymbolOf(void* library, std::string_view name, void** address) {
  *address = nullptr;
  if (library == nullptr) return kErrorProcNotFound;
  *address = dlsym(library, std::string(name).c_str());
  // A symbol whose address is null counts as missing.
  return *address != nullptr ? 0 : kErrorProcNotFound;
}

void FreeSharedLibraryHandle(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace platform
