// The show-exception hooks and the console form of an error message.
#include "core/exception_show.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "core/code_pages.h"
#include "core/exceptions.h"
#include "platform/env.h"
#include "platform/std_streams.h"

namespace core {

namespace {
// Passes an exception to the installed hook or, without one, prints it to the console through
// RTL_ShowException. DisableShowUserInterrupt puts ExcludeUserInterrupt in front and saves the
// hook it displaced in the second variable, so that exceptions other than EUserInterrupt still
// reach it.
std::atomic<ShowExceptionHook> g_show_hook{nullptr};
std::atomic<ShowExceptionHook> g_before_exclude{nullptr};
constexpr size_t kShownMessageLength = 1024;
}  // namespace

ShowExceptionHook SetShowExceptionHook(ShowExceptionHook hook) {
  // Swaps in one atomic step and returns the old hook, which the caller can chain to or restore;
  // null brings back the console form.
  return g_show_hook.exchange(hook);
}
ShowExceptionHook GetShowExceptionHook() {
  return g_show_hook.load();
}

void ShowException(const std::exception& e, const void* address) {
  if (ShowExceptionHook hook = g_show_hook.load())
    hook(e, address);
  else
    RTL_ShowException(e, address);
}

void RTL_ShowException(const std::exception& e, const void* address) {
  std::string text = ExceptionErrorMessage(&e, address, kShownMessageLength);
  std::erase(text, '\3');
  // OemToUtf8 below expects OEM text, so ANSI text is converted first.
  if (!IsOemMode()) text = sAnsiToOem(text);
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out += OemToUtf8(std::string_view(text).substr(start, end - start));
    out += "\r\n";
    // CR LF counts as one break, while a lone CR or LF also ends a line: "a\nb" is written as
    // "a\r\nb\r\n".
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  std::fflush(stdout);  // keep order with anything printed through stdio
  platform::WriteStdOut(out);
}

void DisableShowUserInterrupt() {
  g_before_exclude.store(SetShowExceptionHook(&ExcludeUserInterrupt));
}

void ExcludeUserInterrupt(const std::exception& e, const void* address) {
  // The cast also matches classes derived from EUserInterrupt.
  if (dynamic_cast<const EUserInterrupt*>(&e) != nullptr) return;
  if (ShowExceptionHook next = g_before_exclude.load())
    next(e, address);
  else
    RTL_ShowException(e, address);
}

namespace internal {
ShowExceptionHook ShowHookBeforeExclude() {
  return g_before_exclude.load();
}
}  // namespace internal

}  // namespace core
