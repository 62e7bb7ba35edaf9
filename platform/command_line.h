// Splitting a Windows command line into an argument vector by the Windows quoting rules, so
// that a program is started without any command interpreter seeing its arguments.
#ifndef PLATFORM_COMMAND_LINE_H_
#define PLATFORM_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program name runs to the first blank, or between quotes when it starts with one (no
// escapes there). In the arguments: blanks and tabs separate outside quotes; 2n backslashes
// before a quote give n backslashes and the quote toggles quoting; 2n+1 give n backslashes and
// a literal quote; inside quotes "" is a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace platform

#endif  // PLATFORM_COMMAND_LINE_H_
