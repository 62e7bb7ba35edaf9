// The mount table and what it tells about a name: whether the file system under it belongs to
// another machine. A database there is shared over the network, whatever its name looks like.
#ifndef PLATFORM_MOUNTS_H_
#define PLATFORM_MOUNTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace platform {

// The entries of a /proc/self/mountinfo text; lines that do not parse are left out. Fields
// with octal escapes (\040 for a blank) come back unescaped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Whether a file system of this type keeps its files on another machine (NFS, SMB/CIFS, ...).
bool IsNetworkFileSystem(std::string_view type);

// Whether the name (as an Env takes it) lies on another machine: a \\server\share name, or a
// name on a network file system of the Env's mount table. The file system is the one holding
// the nearest existing place on the way, so links and the case of the name do not mislead.
bool IsRemotePath(std::string_view name);

// One name per place, the same from every station that reaches it: a \\server\share name as
// it is; a place under a mapped share as that share's name; a place on a network file system
// as the mount's source in the \\server\export form; else the real path (links resolved, the
// part that does not exist yet kept as given).
std::string NetworkName(std::string_view name);

// The home directory of the process's user (a native path); empty when unknown.
std::string HomeDirectory();

}  // namespace platform

#endif  // PLATFORM_MOUNTS_H_
