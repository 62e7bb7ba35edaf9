#include "platform/system_library.h"

#include <dlfcn.h>

namespace platform {

namespace {
// An empty name would give the program itself.
bool Named(const char* soname) { return soname != nullptr && *soname != '\0'; }
}  // namespace

void* SystemLibrary(const char* soname) {
  // Found as the program's own libraries are, on the system's library path; the loader keeps
  // one copy whoever asks again.
  return Named(soname) ? dlopen(soname, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* SystemLibraryIfLoaded(const char* soname) {
  return Named(soname) ? dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) : nullptr;
}

void* SystemLibrarySymbol(void* library, const char* name) {
  return library != nullptr && name != nullptr ? dlsym(library, name) : nullptr;
}

}  // namespace platform
