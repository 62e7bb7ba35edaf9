// Windows-style names on a POSIX file system: the one mapping of drive letters, \\server\share
// and backslashes to native paths, the case folding of names, and wildcard patterns. Pure text
// work; nothing here touches the disk.
#ifndef PLATFORM_PATH_MAP_H_
#define PLATFORM_PATH_MAP_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Settings of the mapping: a drive letter (either case) or a "\\server\share" prefix (compared
// ignoring case) stands for a native directory. Unmapped drives and shares are not reachable.
void SetDriveMapping(char letter, std::string directory);
void SetShareMapping(std::string_view server_share, std::string directory);
void ClearPathMappings();
// The "\\SERVER\SHARE\rest" name of a native path under a mapped share's directory (the
// server and share as the mapping folds them); false when no mapped share holds it.
bool ShareNameOf(std::string_view native, std::string* unc);

// Turns a name as the system writes it into a native path: backslashes become slashes, a
// mapped drive or share prefix becomes its directory. Errors: 3 for an unmapped drive, 67 for
// an unmapped share, 123 for an empty name, one holding a NUL, or one whose ".." climbs out of
// its mapped drive or share.
uint32_t MapPath(std::string_view name, std::string* native);

// Upper-cases a UTF-8 name the way the system's code page 866 folds: Latin a-z and the
// Cyrillic а-я and ё; every other character stays. Invalid UTF-8 bytes stay as they are.
// (The system's folding table lives in core; platform keeps this copy of its letters because
// it cannot reach core, and a core test checks that the two agree.)
std::string FoldName(std::string_view utf8);
inline bool SameName(std::string_view a, std::string_view b) {
  return a == b || FoldName(a) == FoldName(b);
}

// Matches a name against a Windows wildcard pattern (* any run, ? one character), ignoring
// case as FoldName does. "*.*" and "*" match every name.
bool MatchPattern(std::string_view name, std::string_view pattern);

}  // namespace platform

#endif  // PLATFORM_PATH_MAP_H_
