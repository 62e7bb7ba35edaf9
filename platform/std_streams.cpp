// Standard input and output through the descriptors 0 and 1, unbuffered.
#include "platform/std_streams.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool WriteStdOut(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int ReadStdInByte() {
  unsigned char c;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    // The unsigned byte gives 0 to 255, so byte 0xFF is returned as 255 and not confused with -1.
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace platform
