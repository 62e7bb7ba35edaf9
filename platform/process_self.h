// The running process: its identifiers, its standard output and its immediate end.
#ifndef PLATFORM_PROCESS_SELF_H_
#define PLATFORM_PROCESS_SELF_H_

#include <cstdint>
#include <string_view>

namespace platform {

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// Writes raw bytes to standard output, retrying short writes; errors are ignored.
void WriteStdout(std::string_view bytes);

// Ends the process at once with the exit code, like Windows ExitProcess: buffered C output
// is flushed, but no static destructors or atexit handlers run.
[[noreturn]] void ExitProcess(int code);

}  // namespace platform

#endif  // PLATFORM_PROCESS_SELF_H_
