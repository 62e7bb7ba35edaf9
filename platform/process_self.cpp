// Process and thread identifiers, standard output and process exit.
#include "platform/process_self.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/terminal.h"

namespace platform {

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}
uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(gettid());
}

void ExitProcess(int code) {
  // The exit handlers that would put the terminal back do not run.
  RestoreTerminalNow();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace platform
