// What the typed inputs share inside the library.
#ifndef DIALOGS_INPUT_INTERNAL_H_
#define DIALOGS_INPUT_INTERNAL_H_

#include <string>
#include <string_view>

namespace dialogs {

// The format with its first "%s"/"%S" replaced by `a` and the second by `b`; the texts are
// taken as they stand, never as formats.
std::string FillIn(std::string_view format, std::string_view a, std::string_view b);
// Raises core::EError with the message, the error every input check gives.
[[noreturn]] void RaiseInputError(std::string message);

}  // namespace dialogs

#endif  // DIALOGS_INPUT_INTERNAL_H_
