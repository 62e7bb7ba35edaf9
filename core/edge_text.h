// Interim conversion between the system's CP866 text and UTF-8 where it meets the terminal and
// the operating system's file names. To give way to the shared code-page tables.
#ifndef CORE_EDGE_TEXT_H_
#define CORE_EDGE_TEXT_H_

#include <string>
#include <string_view>

namespace core::internal {

// Every byte maps to one character; control bytes pass unchanged.
std::string Cp866ToUtf8(std::string_view text);
// Characters CP866 lacks, and malformed bytes, become "?".
std::string Utf8ToCp866(std::string_view text);

}  // namespace core::internal

#endif  // CORE_EDGE_TEXT_H_
