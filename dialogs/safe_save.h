// Saving a whole file so that a failure keeps the previous one: the bytes go to a new file
// beside it, which then takes its place.
#ifndef DIALOGS_SAFE_SAVE_H_
#define DIALOGS_SAFE_SAVE_H_

#include <cstdint>
#include <string_view>

namespace dialogs {

// 0, or the operating-system error; the file named is then as it was.
uint32_t SaveFileSafely(std::string_view name, std::string_view bytes);

}  // namespace dialogs

#endif  // DIALOGS_SAFE_SAVE_H_
