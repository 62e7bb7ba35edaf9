// Files that several processes of one user map together (the engine's page cache): created
// 0660 so that only the owner and its group reach them, and refused when they turn out to be
// something else than a regular file of ours. The POSIX Env's side; the rest of the system
// reaches them through the Env.
#ifndef PLATFORM_SHARED_FILES_H_
#define PLATFORM_SHARED_FILES_H_

#include <cstdint>
#include <string_view>

#include "platform/env.h"

namespace platform {

// Creates the file 0660 when missing (never through a symbolic link). An existing name that
// is not a regular file of this user is refused with 5.
uint32_t PrepareSharedFile(std::string_view name);
// The native path of an existing directory named the system's way (found whatever its case).
uint32_t NativeDirectory(std::string_view name, std::string* native);
// 0 when the open file is a regular file of this user, else 5.
uint32_t CheckSharedHandle(FileHandle handle);

}  // namespace platform

#endif  // PLATFORM_SHARED_FILES_H_
