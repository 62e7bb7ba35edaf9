// Reading the mount table and finding the file system under a name.
#include "platform/mounts.h"

#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "platform/last_error.h"
#include "platform/path_map.h"

namespace platform {

namespace {

// Undoes the octal escapes (\040 for a blank) of a mount table field.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash, and a first digit of at most 3 keeps the value
    // within a byte (\377 is 255). Anything else is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, the blank.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The fields are views into the line and live only as long as its text. Splitting comes before
// unescaping, or a blank inside a name would cut it in two.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Takes "major:minor" in decimal, both parts present; on false the device is left as it was.
bool ParseDevice(std::string_view field, uint64_t* device) {
  size_t colon = field.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == field.size()) return false;
  // strtoul needs a terminating zero, which a view does not have, hence the copies.
  std::string high(field.substr(0, colon)), low(field.substr(colon + 1));
  char* end = nullptr;
  unsigned long ma = std::strtoul(high.c_str(), &end, 10);
  if (*end != '\0') return false;
  unsigned long mi = std::strtoul(low.c_str(), &end, 10);
  if (*end != '\0') return false;
  *device = makedev(ma, mi);
  return true;
}

// Whether `point` is `path` or a directory above it.
bool Covers(const std::string& point, const std::string& path) {
  // The rule below would look for a slash right after the point, and "/home" has an "h" there.
  if (point == "/") return !path.empty() && path.front() == '/';
  // "/mnt" covers "/mnt" and "/mnt/a", but not "/mntx".
  return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  // id parent major:minor root point options [optional fields...] - type source super-options
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::vector<std::string_view> f = Fields(line);
    // The number of optional fields varies, even down to none, so the type is found by the lone
    // dash and not by a fixed index.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    MountEntry entry;
    // Without a dash the search stops at the end of the fields or beyond, and the second test
    // drops the line. The order matters: f[2] is read only once the size is known.
    if (f.size() < 5 || dash + 1 >= f.size() || !ParseDevice(f[2], &entry.device)) continue;
    entry.point = Unescape(f[4]);
    entry.type = Unescape(f[dash + 1]);
    if (dash + 2 < f.size()) entry.source = Unescape(f[dash + 2]);
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

// The match is exact, case included; a FUSE type counts only when listed with its full name.
bool IsNetworkFileSystem(std::string_view type) {
  static constexpr std::string_view kNetwork[] = {
      "nfs",   "nfs4",       "cifs",  "smb3",        "smbfs",          "ncpfs",    "ncp",
      "afs",   "coda",       "9p",    "ceph",        "glusterfs",      "lustre",   "gpfs",
      "davfs", "fuse.sshfs", "sshfs", "fuse.cephfs", "fuse.glusterfs", "fuse.s3fs"};
  for (std::string_view t : kNetwork)
    if (type == t) return true;
  return false;
}

bool IsRemotePath(std::string_view name) {
  auto delimiter = [](char c) { return c == '\\' || c == '/'; };
  // Two leading delimiters decide by the name alone, without asking the file system.
  if (name.size() >= 2 && delimiter(name[0]) && delimiter(name[1])) return true;
  Env& env = GetEnv();
  std::string full;
  std::vector<MountEntry> mounts;
  // When the path or the mount table cannot be had, the name counts as local.
  if (env.FullPath(name, &full) != kErrorSuccess || env.ListMounts(&mounts) != kErrorSuccess)
    return false;
  // The device of the nearest place that exists: a new table's directory may not yet.
  uint64_t device = 0;
  // Climbs one directory at a time: "/srv/db/t", "/srv/db", "/srv", "/". If none of them answers,
  // the device stays 0.
  for (std::string at = full;;) {
    FileInfo info;
    if (env.GetFileInfo(at, &info) == kErrorSuccess) {
      device = info.device;
      break;
    }
    if (at == "/" || at.empty()) break;
    size_t slash = at.rfind('/');
    at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
  }
  const MountEntry* found = nullptr;
  // Mounts of one file system share its device number and its type, so it does not matter that the
  // last match wins.
  if (device != 0)
    for (const MountEntry& m : mounts)
      if (m.device == device) found = &m;
  // Without a device to go by, the deepest mount point over the name.
  if (found == nullptr)
    for (const MountEntry& m : mounts)
      if (Covers(m.point, full) && (found == nullptr || m.point.size() >= found->point.size()))
        found = &m;
  return found != nullptr && IsNetworkFileSystem(found->type);
}

namespace {

std::string Backslashes(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c == '/') c = '\\';
  return r;
}

// The real path of the nearest existing place, with the part that does not exist yet after it.
std::string RealPath(const std::string& full) {
  // With "/a/link" leading to "/b" and "new/t" not made yet, "/a/link/new/t" fails twice, the tail
  // grows to "new/t", and the result is "/b/new/t".
  std::string at = full, tail;
  while (true) {
    char buffer[PATH_MAX];
    if (::realpath(at.c_str(), buffer) != nullptr) {
      std::string real = buffer;
      // The root already ends in a slash, so none is added after it.
      if (!tail.empty()) real += (real == "/" ? "" : "/") + tail;
      return real;
    }
    const size_t slash = at.rfind('/');
    // Nothing is left to climb to, so the path comes back unresolved.
    if (slash == std::string::npos || at == "/") return full;
    const std::string last = at.substr(slash + 1);
    tail = tail.empty() ? last : last + "/" + tail;
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

// "server:/export/dir" (NFS) or "//server/share" (SMB) as "\\server\export\dir".
std::string SourceAsUnc(std::string_view source) {
  std::string server, rest;
  if (source.starts_with("//")) {
    const size_t slash = source.find('/', 2);
    // For "//srv/share" the slash is at 5, and the server is the 3 characters from 2. With no
    // slash, npos as the count takes all the rest.
    server = std::string(source.substr(2, slash == std::string_view::npos ? slash : slash - 2));
    if (slash != std::string_view::npos) rest = source.substr(slash);
  } else if (size_t colon = source.find(':'); colon != std::string_view::npos && colon > 0) {
    server = std::string(source.substr(0, colon));
    rest = source.substr(colon + 1);
  } else {
    // A source in neither form names no server; the empty answer makes NetworkName fall back to
    // the real path.
    return {};
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  // "server:export" gets its missing slash here, while "server:/" has been stripped to the server
  // alone.
  if (!rest.empty() && rest.front() != '/') rest.insert(0, "/");
  return "\\\\" + server + Backslashes(rest);
}

}  // namespace

std::string NetworkName(std::string_view name) {
  auto delimiter = [](char c) { return c == '\\' || c == '/'; };
  if (name.size() >= 2 && delimiter(name[0]) && delimiter(name[1])) return Backslashes(name);
  Env& env = GetEnv();
  std::string full;
  if (env.FullPath(name, &full) != kErrorSuccess) return std::string(name);
  // Links go first, since shares and mount points are compared by prefix and two links to one
  // place must give one name.
  const std::string real = RealPath(full);
  std::string unc;
  // A mapped share takes precedence over the mount table.
  if (ShareNameOf(real, &unc)) return unc;
  std::vector<MountEntry> mounts;
  if (env.ListMounts(&mounts) == kErrorSuccess) {
    // The deepest point over the path wins; among equal points the later entry does, as a later
    // mount hides the earlier one.
    const MountEntry* found = nullptr;
    for (const MountEntry& m : mounts)
      if (Covers(m.point, real) && (found == nullptr || m.point.size() >= found->point.size()))
        found = &m;
    if (found != nullptr && IsNetworkFileSystem(found->type)) {
      unc = SourceAsUnc(found->source);
      if (!unc.empty()) {
        // With "srv:/export" mounted on "/mnt/d", "/mnt/d/x/t" leaves "/x/t" and becomes
        // "\\srv\export\x\t". Under a mount on "/" the whole path is kept, as its first slash is
        // the separator.
        std::string rest = found->point == "/" ? real : real.substr(found->point.size());
        return unc + Backslashes(rest == "/" ? "" : rest);
      }
    }
  }
  return real;
}

std::string HomeDirectory() {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry is no error to getpwuid_r, it only leaves found null. An entry too
  // long for the buffer does fail, and gives an empty name too.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  // The directory's text lies in the local buffer, so it must be copied into the string before
  // returning.
  return found->pw_dir;
}

}  // namespace platform
