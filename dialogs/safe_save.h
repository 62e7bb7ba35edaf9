// Saving a whole file so that a failure keeps the previous one: the bytes go to a new file
// beside it, which then takes its place.
#ifndef DIALOGS_SAFE_SAVE_H_
#define DIALOGS_SAFE_SAVE_H_

#include <cstdint>
#include <string_view>

namespace dialogs {

// 0, or the operating-system error; the file named is then as it was. A file the user may
// not write is refused (5), as a write in place would be. The name is the operating system's
// (core::OsFileName of the system's own).
uint32_t SaveFileSafely(std::string_view name, std::string_view bytes);

// Whether a save may put a new file in place of the existing one: 0, or 5 (access denied)
// when the user may not write it or it is marked read-only (no one may write it, which even
// the superuser's saves respect), or the error of asking. The replace itself needs only the
// folder's permission, so without asking it would take the place of a file locked against
// writing.
uint32_t CheckReplaceable(std::string_view name);

}  // namespace dialogs

#endif  // DIALOGS_SAFE_SAVE_H_
