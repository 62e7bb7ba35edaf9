// Shared libraries loaded at run time (the printers' plug-ins): only a regular file whose
// folder and file no one but their owner may change is loaded, so that nobody else can put
// code into the process.
#ifndef PLATFORM_SHARED_LIBRARY_H_
#define PLATFORM_SHARED_LIBRARY_H_

#include <cstdint>
#include <string_view>

namespace platform {

// 0 and the handle; 126 when the file cannot be loaded, 5 when it or its folder is a link, no
// regular file or writable by group or others.
uint32_t LoadSharedLibraryFile(std::string_view file, void** library);
// 127 when the library exports no such name.
uint32_t SharedLibrarySymbolOf(void* library, std::string_view name, void** address);
void FreeSharedLibraryHandle(void* library);

}  // namespace platform

#endif  // PLATFORM_SHARED_LIBRARY_H_
