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

// Whether a file made anew may be written beside `target` and put in its place: a name not
// there yet, or a regular file (not a link, a device, a pipe, a folder) this process may open
// to write now. Anything else is for the caller to write in place, as it always was.
bool ReplaceableResult(platform::Env& env, const std::string& target);
// A new file beside `target` (its folder, or "." for a bare name), private until put in place.
uint32_t CreateBesideResult(platform::Env& env, const std::string& target, std::string* beside);
// Puts the finished `beside` in the place of `target` with the permissions a file written in
// place would have. 0, or the error (`beside` is left to the caller).
uint32_t PutResultInPlace(platform::Env& env, const std::string& beside, const std::string& target);

}  // namespace print

#endif  // PRINT_RESULT_FILES_H_
