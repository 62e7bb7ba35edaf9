// Case-blind lookup of names, component by component.
#include "platform/name_resolution.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/last_error.h"
#include "platform/name_cache.h"
#include "platform/path_map.h"

namespace platform::internal {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string JoinName(const std::string& dir, std::string_view part) {
  if (dir.empty()) return std::string(part);
  if (dir.back() == '/') return dir + std::string(part);
  return dir + "/" + std::string(part);
}

const char* DirName(const std::string& dir) {
  return dir.empty() ? "." : dir.c_str();
}

bool SameDirectory(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The names found while a NameCacheScope lives on the thread, by directory and folded name,
// with the directory's state when it was scanned.
struct tFoundName {
  std::string name;
  struct stat dir;
};
struct tFoundNames {
  int scopes = 0;
  std::unordered_map<std::string, tFoundName> names;
  // The folder each folder part of a name was found to be, by that part as written.
  std::unordered_map<std::string, std::string> folders;
  // The file or folder each whole name was found to be, by the name as written.
  std::unordered_map<std::string, std::string> whole;
};
thread_local tFoundNames t_found;

std::string FoundKey(const std::string& dir, const std::string& folded) {
  return dir + '\0' + folded;
}

// The entry of a directory equal to the part ignoring case, or empty.
std::string FindIgnoringCase(const std::string& dir, std::string_view part) {
  std::string folded = FoldName(part);
  struct stat before {};
  const bool cached = t_found.scopes > 0 && stat(DirName(dir), &before) == 0;
  if (cached) {
    auto it = t_found.names.find(FoundKey(dir, folded));
    if (it != t_found.names.end() && SameDirectory(it->second.dir, before) &&
        Exists(JoinName(dir, it->second.name)))
      return it->second.name;
  }
  DIR* d = opendir(DirName(dir));
  if (d == nullptr) return {};
  std::string best;
  while (dirent* e = readdir(d)) {
    if (FoldName(e->d_name) != folded) continue;
    if (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
  }
  closedir(d);
  // Only a name found is kept: a missing one may be made at any moment.
  if (cached && !best.empty()) t_found.names[FoundKey(dir, folded)] = {best, before};
  return best;
}

}  // namespace

uint32_t ResolveName(std::string_view name, std::string* path, bool* exists) {
  std::string native;
  if (uint32_t rc = MapPath(name, &native)) return rc;
  *exists = false;
  // A name found once is taken again while it is still there: the run names the same few
  // files over and over.
  if (t_found.scopes > 0) {
    auto it = t_found.whole.find(native);
    if (it != t_found.whole.end() && Exists(it->second)) {
      *path = it->second;
      *exists = true;
      return kErrorSuccess;
    }
  }
  if (Exists(native)) {
    *path = native;
    *exists = true;
    return kErrorSuccess;
  }
  std::vector<std::string_view> parts;
  std::string_view rest = native;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  std::string current = native.front() == '/' ? "/" : "";
  size_t first = 0;
  // A run names files in the same few folders all along: a folder found once is taken again
  // while it still is one, and only the last part is looked for.
  std::string folder_key;
  if (t_found.scopes > 0 && parts.size() > 1) {
    folder_key = native.substr(0, static_cast<size_t>(parts.back().data() - native.data()));
    auto it = t_found.folders.find(folder_key);
    struct stat st {};
    if (it != t_found.folders.end() && stat(it->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      current = it->second;
      first = parts.size() - 1;
    }
  }
  // Whether the last part was seen to exist on the way: then it need not be looked at again.
  bool last_seen = false;
  for (size_t i = first; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool last = i + 1 == parts.size();
    if (last && i > first && t_found.scopes > 0) t_found.folders[folder_key] = current;
    std::string candidate = JoinName(current, part);
    const bool looked = part != "." && part != "..";
    last_seen = last && looked;
    if (looked && !Exists(candidate)) {
      std::string found = FindIgnoringCase(current, part);
      if (!found.empty()) {
        candidate = JoinName(current, found);
      } else if (last) {
        *path = candidate;
        return kErrorSuccess;
      } else {
        SetLastError(kErrorPathNotFound);
        return kErrorPathNotFound;
      }
    }
    current = candidate;
  }
  *path = current.empty() ? "." : current;
  *exists = last_seen || Exists(*path);
  if (*exists && t_found.scopes > 0) t_found.whole[native] = *path;
  return kErrorSuccess;
}

std::string NormalizePath(const std::string& path) {
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string r;
  for (std::string_view p : parts) {
    r += '/';
    r += p;
  }
  return r.empty() ? "/" : r;
}

}  // namespace platform::internal

namespace platform {

NameCacheScope::NameCacheScope() {
  ++internal::t_found.scopes;
}

NameCacheScope::~NameCacheScope() {
  if (--internal::t_found.scopes == 0) {
    internal::t_found.names.clear();
    internal::t_found.folders.clear();
    internal::t_found.whole.clear();
  }
}

}  // namespace platform
