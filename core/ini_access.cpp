/*
 * Reads and writes single keys of ini files through a replaceable IniAccess object. The functions
 * at the end go to the object set by SetIniAccess, or to the built-in PlainIni when none is set.
 * PlainIni keeps nothing between calls: it splits the file into lines, walks them while tracking
 * whether it is inside the wanted section, and for a write puts the whole changed text in place of
 * the old file. Section and key names are compared with SameText.
 */
#include "core/ini_access.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "core/case_tables.h"
#include "platform/env.h"

namespace core {

namespace {

// Lines without their ends; a file that cannot be read gives none.
bool ReadLines(std::string_view file, std::vector<std::string>* lines) {
  platform::Env& env = platform::GetEnv();
  platform::FileHandle h;
  platform::OpenMode mode;
  mode.share_read = true;
  mode.share_write = true;
  if (env.OpenFile(file, mode, &h) != 0) return false;
  std::string text;
  char buffer[4096];
  for (;;) {
    size_t done = 0;
    if (env.ReadFile(h, buffer, sizeof buffer, &done) != 0 || done == 0) break;
    text.append(buffer, done);
    if (text.size() > (16u << 20)) break;  // an ini file is small; a huge one is not ours
  }
  env.CloseFile(h);
  // Lines may end in \n or \r\n, and a last line without an end still counts: "a\r\nb" gives "a"
  // and "b". An end after the last line adds no empty line.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The section's name when the line opens one.
bool SectionOf(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  // Text after the bracket is ignored and blanks inside are trimmed, so "[ Main ] x" gives "Main".
  // The name is a view into the line and must not outlive it.
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

bool KeyOf(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return false;
  // The first = splits the line, so "a = b=c" gives the key "a" and the value "b=c".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

class PlainIni : public IniAccess {
 public:
  bool ReadKey(std::string_view file, std::string_view section, std::string_view key,
               std::string* value) override {
    std::vector<std::string> lines;
    if (!ReadLines(file, &lines)) return false;
    bool inside = false;
    for (const std::string& line : lines) {
      std::string_view name;
      if (SectionOf(line, &name)) {
        // A later section of the same name switches this on again, so its keys are searched too;
        // the first match in file order wins.
        inside = SameText(name, section);
        continue;
      }
      std::string_view k;
      std::string_view v;
      if (inside && KeyOf(line, &k, &v) && SameText(k, key)) {
        *value = std::string(v);
        return true;
      }
    }
    return false;
  }

  bool WriteKey(std::string_view file, std::string_view section, std::string_view key,
                std::string_view value) override {
    std::vector<std::string> lines;
    ReadLines(file, &lines);
    std::string entry = std::string(key) + "=" + std::string(value);
    bool inside = false;
    size_t section_end = std::string::npos;
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
      std::string_view name;
      if (SectionOf(lines[i], &name)) {
        if (inside) break;
        inside = SameText(name, section);
        if (inside) section_end = i + 1;
        continue;
      }
      if (!inside) continue;
      std::string_view k;
      std::string_view v;
      if (KeyOf(lines[i], &k, &v) && SameText(k, key)) {
        lines[i] = entry;
        done = true;
      } else if (!Trim(lines[i]).empty()) {
        // Blank lines do not move the insertion point, so a new key lands before those that close
        // the section: with [A], x=1, a blank line and [B], it goes in at index 2, right after
        // x=1.
        section_end = i + 1;
      }
    }
    if (!done) {
      // No header matched, so the section is added at the end of the file, set off by a blank line
      // unless the last line is blank already.
      if (section_end == std::string::npos) {
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(entry);
      } else {
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(section_end), entry);
      }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return ReplaceWhole(file, text);
  }

 private:
  // The new contents go to a fresh file beside the old one, which then takes its place in one
  // step: a failure half-way never leaves a cut ini file behind.
  static bool ReplaceWhole(std::string_view file, const std::string& text) {
    platform::Env& env = platform::GetEnv();
    // The slash stays in the directory, so "/x.ini" gives "/" and not an empty name; a bare file
    // name means the current directory.
    const size_t slash = file.find_last_of("/\\");
    const std::string dir = slash == std::string_view::npos ? "." : std::string(file.substr(0, slash + 1));
    std::string temp;
    if (env.CreateUniqueFile(dir, "ini", &temp) != 0) return false;
    platform::FileHandle h;
    platform::OpenMode mode;
    mode.write = true;
    mode.creation = platform::Creation::kOpenExisting;
    bool ok = env.OpenFile(temp, mode, &h) == 0;
    if (ok) {
      size_t written = 0;
      ok = env.WriteFile(h, text.data(), text.size(), &written) == 0 && written == text.size();
      // The flush comes before the swap, so the old file is not given up for contents that failed
      // to flush. It stands first in the expression so that it runs even after a failed write.
      ok = env.FlushFile(h) == 0 && ok;
      env.CloseFile(h);
    }
    // The unique file is private; the ini file gets what one written in place would have.
    ok = ok && env.SetPermissionsLike(temp, file) == 0;
    if (ok) {
      platform::FileInfo info;
      ok = (env.GetFileInfo(file, &info) == 0 ? env.ReplaceFile(temp, file)
                                               : env.RenameFile(temp, file)) == 0;
    }
    if (!ok) env.DeleteFile(temp);
    return ok;
  }
};

PlainIni g_plain;
IniAccess* g_access = nullptr;

}  // namespace

IniAccess& GetIniAccess() { return g_access != nullptr ? *g_access : g_plain; }

// The result is never null: with nothing set it is the built-in object, so passing it back later
// restores the earlier choice. Null selects the built-in object. The pointer is kept without
// ownership, so the object must live as long as it is set.
IniAccess* SetIniAccess(IniAccess* access) {
  IniAccess* old = g_access != nullptr ? g_access : &g_plain;
  g_access = access;
  return old;
}

std::string IniReadString(std::string_view file, std::string_view section, std::string_view key,
                          std::string_view default_value) {
  std::string value;
  // A key that is present with an empty value gives the empty string, not the default.
  if (GetIniAccess().ReadKey(file, section, key, &value)) return value;
  return std::string(default_value);
}

int32_t IniReadInteger(std::string_view file, std::string_view section, std::string_view key,
                       int32_t default_value) {
  std::string value;
  if (!GetIniAccess().ReadKey(file, section, key, &value)) return default_value;
  int32_t n = 0;
  const char* first = value.data();
  const char* last = value.data() + value.size();
  // from_chars accepts a minus sign but no plus, so a leading plus is skipped here.
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, n);
  // The whole value must be a number that fits 32 bits: "+12" gives 12, while "12x", an empty
  // value and "3000000000" give the default.
  if (ec != std::errc() || ptr != last || first == last) return default_value;
  return n;
}

bool IniWriteString(std::string_view file, std::string_view section, std::string_view key,
                    std::string_view value) {
  return GetIniAccess().WriteKey(file, section, key, value);
}

}  // namespace core
