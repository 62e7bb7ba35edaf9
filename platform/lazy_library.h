// A library of the system's own dependencies that only some roads of a program take (the
// embedded Python, the workbook packages' zip and XML), bound on its first call instead of at
// the program's start: the build gives each of its functions a small entry in the program
// (generated from the library's list of names by the build's `vt_lazy_library`) that loads the
// library and binds every entry the first time any of them is called. Code calls the library's
// functions as declared in its own headers; its data (objects, not functions) is reached
// through LazyLibrarySymbol.
#ifndef PLATFORM_LAZY_LIBRARY_H_
#define PLATFORM_LAZY_LIBRARY_H_

#include <cstdint>
#include <string>

namespace platform {

// The generated description of one library (its layout is read by the generated entries).
struct tLazyLibrary {
  const char* soname;        // the name the loader finds it by ("libzip.so.4")
  const char* const* names;  // its functions, as many as `slots`
  void** slots;              // each function's address, null until bound
  void** handle;             // the loaded library, null until loaded
  uint32_t count;
  // Its symbols are offered to what it loads later (Python's extension modules need the
  // runtime's); otherwise they stay its own.
  uint32_t global;
};

// Loads the library and binds every function; false, with `detail` saying what failed (the
// loader's own words), when the library cannot be loaded or lacks one of them. The roads that
// use a library ask this first and report a missing one in their own words; an entry called
// without it ends the program, saying why on the standard error.
bool BindLazyLibrary(const tLazyLibrary& library, std::string* detail);
// The library's exported `name` (a data object), binding the library first; null when it
// cannot be loaded or has no such name.
void* LazyLibrarySymbol(const tLazyLibrary& library, const char* name);

}  // namespace platform

#endif  // PLATFORM_LAZY_LIBRARY_H_
