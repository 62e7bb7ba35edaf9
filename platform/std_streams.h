// The process's standard input and output as raw bytes, for console dialogues.
#ifndef PLATFORM_STD_STREAMS_H_
#define PLATFORM_STD_STREAMS_H_

#include <string_view>

namespace platform {

// Writes all bytes to standard output; false when the output is gone.
bool WriteStdOut(std::string_view bytes);
// The next byte of standard input, or -1 at its end or on an error.
int ReadStdInByte();

}  // namespace platform

#endif  // PLATFORM_STD_STREAMS_H_
