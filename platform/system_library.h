// Libraries of the system's own dependencies that only some roads of a program take (the print
// spooler's, the fonts', the PDF pages') are loaded by name on their first use, so that a
// program that never prints does not map them, and all they bring with them, at its start.
#ifndef PLATFORM_SYSTEM_LIBRARY_H_
#define PLATFORM_SYSTEM_LIBRARY_H_

#include <string>

namespace platform {

// The library by the name the linker knows it by ("libcups.so.2"), loaded once for the process
// and never unloaded; null when it cannot be loaded.
void* SystemLibrary(const char* soname);
// The library when something in the process has loaded it already, else null (its caches are
// released without loading it for that).
void* SystemLibraryIfLoaded(const char* soname);
// The library's exported `name`; null when it has none.
void* SystemLibrarySymbol(void* library, const char* name);

// Sets `*function` to the library's function `name`; false when it has none.
template <class F>
bool BindLibraryFunction(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(SystemLibrarySymbol(library, name));
  return *function != nullptr;
}

// A library that comes with the program, by its file name ("libvt_pdffill.so"): loaded from
// the folder of the running program's file, once for the process and never unloaded. `*path`
// gets the full name it was looked for at; null when it cannot be loaded or the folder cannot
// be told, with the loader's words in `*error`.
void* ProgramLibrary(const char* file_name, std::string* path, std::string* error);

// Makes ProgramLibrary look in `folder` for the life of the object, as tests do to see a
// library missing or of another build; the previous folder comes back at its end.
class ScopedProgramLibraryFolder {
 public:
  explicit ScopedProgramLibraryFolder(std::string folder);
  ~ScopedProgramLibraryFolder();
  ScopedProgramLibraryFolder(const ScopedProgramLibraryFolder&) = delete;
  ScopedProgramLibraryFolder& operator=(const ScopedProgramLibraryFolder&) = delete;

 private:
  std::string previous_;
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_LIBRARY_H_
