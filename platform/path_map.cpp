// Mapping of Windows-style names, the folding of names and wildcard matching.
#include "platform/path_map.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/last_error.h"
#include "platform/utf8.h"

namespace platform {

namespace {

// Translates Windows-style names to native paths and back through one process-wide table of drive
// and share directories, and folds and matches names by code point. The setters fill the table,
// MapPath looks a prefix up in it and hands the remainder to Join, and ShareNameOf searches the
// shares the other way round. Share keys are stored folded and with forward slashes, so a lookup
// must bring its key to the same form first. The table's mutex guards its drives and shares alike.
struct Mappings {
  std::mutex mutex;
  // Indexed by letter minus 'A', so D is slot 3; an empty string marks an unmapped drive.
  std::string drives[26];
  std::vector<std::pair<std::string, std::string>> shares;  // folded "SERVER/SHARE", directory
};

Mappings& GetMappings() {
  static Mappings m;
  return m;
}

uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

std::string Slashes(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

// Joins a mapped root and the rest of a name, which begins after its prefix. A ".." that
// would climb above the root fails: the mapped directory is all such a name may reach.
bool Join(std::string root, std::string_view rest, std::string* native) {
  std::string tail = Slashes(rest);
  // Counts components below the root: "a/../b" goes 1, 0, 1 and passes, while "a/../../b" reaches
  // -1 and fails although it would come down again.
  int depth = 0;
  for (size_t from = 0; from <= tail.size();) {
    size_t to = tail.find('/', from);
    if (to == std::string::npos) to = tail.size();
    const std::string_view part(tail.data() + from, to - from);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    from = to + 1;
  }
  while (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
  if (root.empty()) root = "/";
  // The tail has lost its leading slashes by now: root "/srv/d" and rest "\a\b" give "/srv/d/a/b".
  if (!tail.empty() && root.back() != '/') root += '/';
  *native = root + tail;
  return true;
}

uint32_t FoldCodePoint(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 32;  // а..я
  // Lies outside the block above and 0x50 from its capital, not 32, so it needs its own case.
  if (cp == 0x451) return 0x401;                   // ё
  return cp;
}

// Code points of a folded name, invalid bytes kept as values above the Unicode range.
std::vector<uint32_t> FoldedPoints(std::string_view s) {
  std::vector<uint32_t> r;
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = DecodeUtf8(s.substr(i));
    if (c.length == 0) {
      // A stray byte 0xFF becomes 0x1100FF, so it equals only the same stray byte and not the
      // character U+00FF.
      r.push_back(0x110000u + static_cast<uint8_t>(s[i]));
      ++i;
    } else {
      r.push_back(FoldCodePoint(c.code));
      i += c.length;
    }
  }
  return r;
}

}  // namespace

void SetDriveMapping(char letter, std::string directory) {
  auto& m = GetMappings();
  std::lock_guard<std::mutex> lock(m.mutex);
  char up = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
  // Any other character is ignored without an error.
  if (up >= 'A' && up <= 'Z') m.drives[up - 'A'] = std::move(directory);
}

void SetShareMapping(std::string_view server_share, std::string directory) {
  auto& m = GetMappings();
  // The outer slashes go below, so "\\srv\data\" is stored as "SRV/DATA", the key MapPath builds.
  std::string key = FoldName(Slashes(server_share));
  while (!key.empty() && key.front() == '/') key.erase(0, 1);
  while (!key.empty() && key.back() == '/') key.pop_back();
  std::lock_guard<std::mutex> lock(m.mutex);
  for (auto& [k, v] : m.shares) {
    if (k == key) {
      v = std::move(directory);
      return;
    }
  }
  m.shares.emplace_back(std::move(key), std::move(directory));
}

void ClearPathMappings() {
  auto& m = GetMappings();
  std::lock_guard<std::mutex> lock(m.mutex);
  for (auto& d : m.drives) d.clear();
  m.shares.clear();
}

bool ShareNameOf(std::string_view native, std::string* unc) {
  auto& m = GetMappings();
  std::lock_guard<std::mutex> lock(m.mutex);
  for (const auto& [key, dir] : m.shares) {
    std::string root = Slashes(dir);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The root must end at a component boundary: "/srv/a" holds "/srv/a/x" but not "/srv/ab".
    if (root.empty() || !native.starts_with(root) ||
        (native.size() > root.size() && native[root.size()] != '/' && root != "/"))
      continue;
    std::string name = "\\\\" + key + std::string(native.substr(root == "/" ? 0 : root.size()));
    for (char& c : name)
      if (c == '/') c = '\\';
    while (name.size() > 2 && name.back() == '\\') name.pop_back();
    *unc = name;
    return true;
  }
  return false;
}

uint32_t MapPath(std::string_view name, std::string* native) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return Fail(kErrorInvalidName);
  auto& m = GetMappings();
  // \\server\share\rest
  if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') {
    std::string_view rest = name.substr(2);
    size_t server_end = rest.find_first_of("\\/");
    if (server_end == std::string_view::npos) return Fail(kErrorBadNetName);
    // For "\\srv\data\x" the share is "srv\data" and the tail "\x"; with nothing after the share,
    // the tail is empty.
    size_t share_end = rest.find_first_of("\\/", server_end + 1);
    std::string_view share = rest.substr(0, share_end);
    std::string key = FoldName(Slashes(share));
    std::string_view tail = share_end == std::string_view::npos ? "" : rest.substr(share_end);
    // Held until Join has copied `dir`, which refers into the table a setter may change.
    std::lock_guard<std::mutex> lock(m.mutex);
    for (const auto& [k, dir] : m.shares) {
      if (k == key) return Join(dir, tail, native) ? kErrorSuccess : Fail(kErrorInvalidName);
    }
    return Fail(kErrorBadNetName);
  }
  // X:rest
  if (name.size() >= 2 && name[1] == ':') {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z') return Fail(kErrorInvalidName);
    std::lock_guard<std::mutex> lock(m.mutex);
    const std::string& dir = m.drives[letter - 'A'];
    if (dir.empty()) return Fail(kErrorPathNotFound);
    // "C:a" maps like "C:\a", from the drive's directory.
    return Join(dir, name.substr(2), native) ? kErrorSuccess : Fail(kErrorInvalidName);
  }
  *native = Slashes(name);
  // Trailing separators name the directory itself.
  while (native->size() > 1 && native->back() == '/') native->pop_back();
  return kErrorSuccess;
}

std::string FoldName(std::string_view utf8) {
  std::string r;
  r.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const Utf8Char c = DecodeUtf8(utf8.substr(i));
    if (c.length == 0) {
      r.push_back(utf8[i]);
      ++i;
    } else {
      AppendUtf8(r, FoldCodePoint(c.code));
      i += c.length;
    }
  }
  return r;
}

bool MatchPattern(std::string_view name, std::string_view pattern) {
  // "*.*" needs this shortcut: the matching below would demand a dot and refuse "readme".
  if (pattern == "*" || pattern == "*.*") return true;
  std::vector<uint32_t> n = FoldedPoints(name);
  std::vector<uint32_t> p = FoldedPoints(pattern);
  // Iterative glob match with one backtrack point for the last star.
  size_t i = 0, j = 0, star = std::string::npos, mark = 0;
  while (i < n.size()) {
    if (j < p.size() && (p[j] == '?' || p[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == '*') {
      star = j++;
      mark = i;
    } else if (star != std::string::npos) {
      // The last star takes one more character and matching resumes after it: for "a.b.c" against
      // "*.c" it grows until it covers "a.b".
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == '*') ++j;
  // "name." in a pattern also matches a name without an extension.
  if (j + 1 == p.size() && p[j] == '.') ++j;
  // The name is used up, so leftover pattern means no match: "ab" against "abc" stops at 2 of 3.
  return j == p.size();
}

}  // namespace platform
