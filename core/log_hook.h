// The single way into the program log: LogPrint hands a text to the log hook. The program log
// installs its writer here; filters put themselves in front and call the hook they replaced.
// With no hook installed the text is dropped.
#ifndef CORE_LOG_HOOK_H_
#define CORE_LOG_HOOK_H_

#include <string_view>

namespace core {

// An object and a procedure of text; two hooks are the same when both parts are.
struct LogHook {
  void (*proc)(void* object, std::string_view text) = nullptr;
  void* object = nullptr;

  explicit operator bool() const { return proc != nullptr; }
  bool operator==(const LogHook&) const = default;
  void operator()(std::string_view text) const { proc(object, text); }
};

// Installs a hook and returns the one it replaced.
LogHook SetLogHook(LogHook hook);
LogHook GetLogHook();

void LogPrint(std::string_view text);
// The text followed by CR LF.
void LogPrintLn(std::string_view text);

}  // namespace core

#endif  // CORE_LOG_HOOK_H_
