// Report results written whole: under a new name beside the final one, then put in its place,
// so that an old result is replaced only by a complete new one.
#ifndef PRINT_RESULT_FILES_H_
#define PRINT_RESULT_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace print {

// `target` is a name the operating system takes. 0, or the error; nothing is left on failure.
uint32_t WriteResultFile(platform::Env& env, const std::string& target, std::string_view bytes);

}  // namespace print

#endif  // PRINT_RESULT_FILES_H_
