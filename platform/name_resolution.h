// Finding the file a system name means on a case-sensitive file system. Internal to platform.
#ifndef PLATFORM_NAME_RESOLUTION_H_
#define PLATFORM_NAME_RESOLUTION_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::internal {

// Maps the name (path_map.h) and finds it on disk: each component is taken as spelt when it
// exists, else the directory entry equal to it ignoring case (the first in byte order when
// several are). `exists` tells whether the whole name was found; when only the last component
// is missing, `path` ends with it as given, so a new file gets the case asked for. A missing
// directory on the way gives error 3.
uint32_t ResolveName(std::string_view name, std::string* path, bool* exists);

// Removes "." and empty components and folds ".." lexically, as Windows full names are made.
std::string NormalizePath(const std::string& path);

}  // namespace platform::internal

#endif  // PLATFORM_NAME_RESOLUTION_H_
