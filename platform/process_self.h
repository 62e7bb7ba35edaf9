// The running process: its identifiers and its immediate end.
#ifndef PLATFORM_PROCESS_SELF_H_
#define PLATFORM_PROCESS_SELF_H_

#include <cstdint>
#include <string_view>

namespace platform {

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();


// Ends the process at once with the exit code, like Windows ExitProcess: buffered C output
// is flushed, but no static destructors or atexit handlers run.
[[noreturn]] void ExitProcess(int code);

}  // namespace platform

#endif  // PLATFORM_PROCESS_SELF_H_
