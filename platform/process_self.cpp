// Process and thread identifiers, standard output and process exit.
#include "platform/process_self.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}
uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(gettid());
}

void ExitProcess(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace platform
