// Module, symbol and stack look-ups over dladdr, dl_iterate_phdr and backtrace.
#include "platform/debug_info.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

CodeLocation LocateCode(const void* address) {
  CodeLocation loc;
  Dl_info info{};
  // A null address or one that dladdr cannot place falls back to the program's name, with
  // in_module left false; a non-null address is then measured from the program's base.
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    loc.module_file = ProgramFileName();
    if (address != nullptr) loc.offset = reinterpret_cast<uintptr_t>(address) - ProgramBase();
    return loc;
  }
  loc.in_module = true;
  loc.module_file = info.dli_fname;
  // The main program reports an empty name on some systems.
  if (loc.module_file.empty()) loc.module_file = ProgramFileName();
  loc.offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  if (info.dli_sname != nullptr) {
    int status = 0;
    char* name = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    // Demangling fails for plain C symbols such as main, so the raw name is kept. The string
    // copies the text before the malloc'd buffer is freed; freeing null is harmless.
    loc.procedure = status == 0 && name != nullptr ? name : info.dli_sname;
    std::free(name);
  }
  return loc;
}

std::string ProgramFileName() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so the string is built from the returned length; failure gives an
  // empty name.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

uintptr_t ProgramBase() {
  uintptr_t base = 0;
  // The first object reported is the program itself.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        // A nonzero result stops the iteration after the first object.
        return 1;
      },
      &base);
  return base;
}

std::vector<void*> CaptureStack(int skip, int max_frames) {
  // Room for the frames to be dropped as well: skip 2 with max_frames 64 captures up to 67, and
  // removing 3 leaves 64.
  std::vector<void*> frames(static_cast<size_t>(max_frames + skip + 1));
  int n = backtrace(frames.data(), static_cast<int>(frames.size()));
  int first = skip + 1;  // this function itself
  if (n <= first) return {};
  std::vector<void*> out(frames.begin() + first, frames.begin() + n);
  if (static_cast<int>(out.size()) > max_frames) out.resize(static_cast<size_t>(max_frames));
  return out;
}

}  // namespace platform
