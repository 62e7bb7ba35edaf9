// Report results written whole: under a new name beside the final one, then put in its place,
// so that an old result is replaced only by a complete new one.
#ifndef PRINT_RESULT_FILES_H_
#define PRINT_RESULT_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace print {

// Reads a whole input file the user named (a name the operating system takes): a regular
// file only, opened without waiting for a writer, at most `max_bytes`. 0, 5 for anything but
// a regular file, 8 for one too large, or the error.
uint32_t ReadInputFile(platform::Env& env, const std::string& name, int64_t max_bytes,
                       std::string* bytes);

// `target` is a name the operating system takes. 0, or the error; nothing is left on failure.
uint32_t WriteResultFile(platform::Env& env, const std::string& target, std::string_view bytes);

}  // namespace print

#endif  // PRINT_RESULT_FILES_H_
