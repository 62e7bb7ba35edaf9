// TEMPORARY: stand-ins for core pieces that are being built beside this branch (code-page
// conversion, printf-style formatting, the log hook, the root object). Same names and
// signatures as those pieces; delete this file and include the real headers once they land.
#ifndef CORE_PENDING_SHIMS_H_
#define CORE_PENDING_SHIMS_H_

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace core {

// Supplies printf-style formatting, conversion between OEM text and UTF-8, one log hook, day
// numbers and a root object, all defined in the header. Text for the log goes through LogPrintLn
// and LogPrint to whichever hook is installed, and is dropped when there is none. Formatting
// measures first and writes second: the first vsnprintf uses up a copy of the argument list, which
// leaves the original for the second. An empty or failed format gives an empty string.
inline std::string FormatV(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string r(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(r.data(), r.size() + 1, fmt, args);
  return r;
}
inline std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string r = FormatV(fmt, args);
  va_end(args);
  return r;
}

// The Cyrillic letters lie in two runs, 0x80-0xAF and 0xE0-0xEF, with U+0401 and U+0451 apart from
// them. Byte 0xE1 gives U+0441; a byte outside these ranges becomes '?'.
inline char32_t OemCharToUnicode(char c) {
  auto b = static_cast<uint8_t>(c);
  if (b < 0x80) return b;
  if (b <= 0xAF) return 0x410 + (b - 0x80);
  if (b >= 0xE0 && b <= 0xEF) return 0x440 + (b - 0xE0);
  if (b == 0xF0) return 0x401;
  if (b == 0xF1) return 0x451;
  return U'?';
}
inline std::string OemToUtf8(std::string_view text) {
  std::string r;
  for (char c : text) {
    char32_t cp = OemCharToUnicode(c);
    if (cp < 0x80) {
      r += static_cast<char>(cp);
    } else {
      // Two bytes are enough, since the largest code point that gets here is U+0451. U+0410
      // becomes D0 90.
      r += static_cast<char>(0xC0 | (cp >> 6));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return r;
}
inline std::string Utf8ToOem(std::string_view text) {
  std::string r;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      r += static_cast<char>(b);
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
      char32_t cp = ((b & 0x1F) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F);
      i += 2;
      if (cp >= 0x410 && cp <= 0x43F)
        r += static_cast<char>(0x80 + (cp - 0x410));
      else if (cp >= 0x440 && cp <= 0x44F)
        r += static_cast<char>(0xE0 + (cp - 0x440));
      else if (cp == 0x401)
        r += static_cast<char>(0xF0);
      else if (cp == 0x451)
        r += static_cast<char>(0xF1);
      else
        r += '?';
      continue;
    }
    // A character of three or four bytes gives one '?' rather than one for each byte, because its
    // continuation bytes are skipped as well.
    r += '?';
    ++i;
    while (i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return r;
}

struct LogHook {
  void (*proc)(void* object, std::string_view text) = nullptr;
  void* object = nullptr;
  explicit operator bool() const { return proc != nullptr; }
  bool operator==(const LogHook&) const = default;
  void operator()(std::string_view text) const { proc(object, text); }
};
namespace shim_internal {
inline LogHook& Hook() {
  // A static in an inline function is one object for the whole program, so the files that include
  // this header share the hook.
  static LogHook hook;
  return hook;
}
}  // namespace shim_internal
inline LogHook SetLogHook(LogHook hook) {
  LogHook old = shim_internal::Hook();
  shim_internal::Hook() = hook;
  return old;
}
inline LogHook GetLogHook() {
  return shim_internal::Hook();
}
inline void LogPrint(std::string_view text) {
  if (LogHook h = shim_internal::Hook()) h(text);
}
inline void LogPrintLn(std::string_view text) {
  LogPrint(std::string(text) + "\r\n");
}

// The start directory taken when the system's first unit initialises; the current directory
// at the first call until that unit lands.
inline std::string& StartDirectoryShim() {
  // Taken once: a later change of the current directory does not alter it.
  static std::string dir = [] {
    std::string d;
    platform::GetEnv().GetCurrentDirectory(&d);
    return Utf8ToOem(d);
  }();
  return dir;
}

// Today's day number counted from 1 January 1872.
inline int32_t DayNumberShim(int year, int month, int day) {
  auto days = [](int y, int m, int d) {
    // Years start in March here, which puts the leap day last; January and February count to the
    // year before. 1 March 1872 gives 60, the 31 days of January and 29 of February.
    y -= m <= 2;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
  };
  return days(year, month, day) - days(1872, 1, 1);
}

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  virtual const char* ClassName() const { return "TObject"; }
  virtual void BeforeDestruction() {}
  virtual void Done() {}
};

}  // namespace core

#endif  // CORE_PENDING_SHIMS_H_
