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

void WriteStdout(std::string_view bytes) {
  std::fflush(stdout);  // keep order with anything printed through stdio
  while (!bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void ExitProcess(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace platform
