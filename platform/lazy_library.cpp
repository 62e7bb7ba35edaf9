#include "platform/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::mutex& BindMutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic_ref<void*> Slot(void** at) { return std::atomic_ref<void*>(*at); }

// Whether every function is bound: the last slot is written last.
bool Bound(const tLazyLibrary& library) {
  return library.count == 0 ? Slot(library.handle).load(std::memory_order_acquire) != nullptr
                            : Slot(&library.slots[library.count - 1]).load(std::memory_order_acquire) != nullptr;
}

}  // namespace

bool BindLazyLibrary(const tLazyLibrary& library, std::string* detail) {
  if (Bound(library)) return true;
  std::lock_guard<std::mutex> lock(BindMutex());
  if (Bound(library)) return true;
  void* handle = Slot(library.handle).load(std::memory_order_relaxed);
  if (handle == nullptr) {
    // Found as the program's own libraries are, on the system's library path; never unloaded.
    handle = dlopen(library.soname, RTLD_NOW | (library.global != 0 ? RTLD_GLOBAL : RTLD_LOCAL));
    if (handle == nullptr) {
      const char* why = dlerror();
      *detail = why != nullptr ? why : library.soname;
      return false;
    }
    Slot(library.handle).store(handle, std::memory_order_release);
  }
  // Every address first, then the slots: an entry sees either null or the final address.
  std::vector<void*> addresses(library.count);
  for (uint32_t i = 0; i < library.count; ++i) {
    dlerror();
    addresses[i] = dlsym(handle, library.names[i]);
    if (addresses[i] == nullptr) {
      const char* why = dlerror();
      *detail = why != nullptr ? why : std::string(library.soname) + ": " + library.names[i];
      return false;
    }
  }
  for (uint32_t i = 0; i < library.count; ++i)
    Slot(&library.slots[i]).store(addresses[i], std::memory_order_release);
  return true;
}

void* LazyLibrarySymbol(const tLazyLibrary& library, const char* name) {
  std::string detail;
  if (!BindLazyLibrary(library, &detail)) return nullptr;
  return dlsym(Slot(library.handle).load(std::memory_order_acquire), name);
}

}  // namespace platform

// Called by a generated entry whose function is not bound yet; the entry then jumps to it.
// There is no caller to hand an error to (the roads that use a library ask first): the program
// ends, saying why.
extern "C" __attribute__((visibility("hidden"))) void vt_lazy_bind(const platform::tLazyLibrary* library) noexcept {
  std::string detail;
  if (platform::BindLazyLibrary(*library, &detail)) return;
  const std::string text = std::string("cannot bind the library ") + library->soname + ": " + detail + "\n";
  (void)!write(STDERR_FILENO, text.data(), text.size());
  std::abort();
}
