// What the running program knows about its own code: the module holding an address, the
// symbol around it, and the current call stack. Used by error messages and the stack log.
#ifndef PLATFORM_DEBUG_INFO_H_
#define PLATFORM_DEBUG_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct CodeLocation {
  std::string module_file;  // full file name of the module ("" when unknown)
  uintptr_t offset = 0;     // address minus the module's load base
  bool in_module = false;   // false: the address lies in no loaded module
  std::string procedure;    // demangled symbol name when the module exports one, else ""
};

CodeLocation LocateCode(const void* address);

// Full file name of the program.
std::string ProgramFileName();
// Load base of the program itself (0 for a non-PIE program).
uintptr_t ProgramBase();

// Return addresses of the current call stack, innermost first, leaving out `skip` frames
// above the caller.
std::vector<void*> CaptureStack(int skip = 0, int max_frames = 64);

}  // namespace platform

#endif  // PLATFORM_DEBUG_INFO_H_
