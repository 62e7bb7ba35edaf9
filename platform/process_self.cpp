// Process and thread identifiers, standard output and process exit.
#include "platform/process_self.h"

#include <pwd.h>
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

std::string HomeDirectory() {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  return found->pw_dir;
}

}  // namespace platform
