// A whole file read or written in one call, through an Env: for the drivers' scripts, specs
// and dumps, which are small.
#ifndef PLATFORM_WHOLE_FILES_H_
#define PLATFORM_WHOLE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

// The file's bytes; others may hold it open meanwhile. 0 or the error.
uint32_t ReadWholeFile(Env& env, std::string_view name, std::string* contents);
// Creates or empties the file and writes the bytes. 0 or the error.
uint32_t WriteWholeFile(Env& env, std::string_view name, std::string_view contents);

}  // namespace platform

#endif  // PLATFORM_WHOLE_FILES_H_
