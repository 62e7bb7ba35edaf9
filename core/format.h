// printf-style formatting into a std::string, the formatter behind CreateFmt and the log texts.
#ifndef CORE_FORMAT_H_
#define CORE_FORMAT_H_

#include <cstdarg>
#include <string>

namespace core {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// For formats that are not literals (resource strings): no compile-time check, so only our
// own texts may be passed.
std::string FormatUnchecked(const char* fmt, ...);

}  // namespace core

#endif  // CORE_FORMAT_H_
