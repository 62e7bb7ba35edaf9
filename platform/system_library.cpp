#include "platform/system_library.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/process_info.h"

namespace platform {

namespace {
// An empty name would give the program itself.
bool Named(const char* soname) { return soname != nullptr && *soname != '\0'; }

std::mutex& FolderMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string g_library_folder;  // guarded by FolderMutex; empty: the program's own

// The folder of the program's file, read once: the file a running program was started from
// stays its own.
const std::string& ProgramFolder() {
  static const std::string folder = [] {
    const std::string program = ProgramFilePath();
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
  }();
  return folder;
}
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

void* ProgramLibrary(const char* file_name, std::string* path, std::string* error) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(FolderMutex());
    folder = g_library_folder;
  }
  if (folder.empty()) folder = ProgramFolder();
  path->clear();
  if (!Named(file_name) || folder.empty()) {
    *error = "the program's folder is not known";
    return nullptr;
  }
  *path = folder + "/" + file_name;
  // A name with a slash is taken as it stands, never searched for on the library path.
  void* library = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* words = dlerror();
    *error = words != nullptr ? words : "not loaded";
  } else {
    error->clear();
  }
  return library;
}

ScopedProgramLibraryFolder::ScopedProgramLibraryFolder(std::string folder) {
  std::lock_guard<std::mutex> lock(FolderMutex());
  previous_ = std::move(g_library_folder);
  g_library_folder = std::move(folder);
}

ScopedProgramLibraryFolder::~ScopedProgramLibraryFolder() {
  std::lock_guard<std::mutex> lock(FolderMutex());
  g_library_folder = std::move(previous_);
}

}  // namespace platform
