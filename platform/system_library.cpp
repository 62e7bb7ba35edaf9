#include "platform/system_library.h"

#include <dlfcn.h>

namespace platform {

void* SystemLibrary(const char* soname) {
  // Found as the program's own libraries are, on the system's library path; the loader keeps
  // one copy whoever asks again.
  return soname != nullptr ? dlopen(soname, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* SystemLibraryIfLoaded(const char* soname) {
  return soname != nullptr ? dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) : nullptr;
}

void* SystemLibrarySymbol(void* library, const char* name) {
  return library != nullptr && name != nullptr ? dlsym(library, name) : nullptr;
}

}  // namespace platform
