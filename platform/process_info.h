// What the process knows of itself: its program file, and whether two names lead to the same
// file. (The current directory is the Env's.) Names are UTF-8, as the operating system takes them.
#ifndef PLATFORM_PROCESS_INFO_H_
#define PLATFORM_PROCESS_INFO_H_

#include <string>

namespace platform {

// The full name of the running program's file; empty when it cannot be read.
std::string ProgramFilePath();
// True when both names exist and name the same file (links and relative names followed).
bool SameFile(const std::string& a, const std::string& b);
// The login name of the process's effective user; its number when it has no name.
std::string CurrentUserName();

}  // namespace platform

#endif  // PLATFORM_PROCESS_INFO_H_
