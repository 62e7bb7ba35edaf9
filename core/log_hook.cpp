// The log hook and the two print routines in front of it.
#include "core/log_hook.h"

#include <mutex>
#include <string>

namespace core {

namespace {
std::mutex g_mutex;
LogHook g_hook;
}  // namespace

LogHook SetLogHook(LogHook hook) {
  std::lock_guard<std::mutex> lock(g_mutex);
  LogHook old = g_hook;
  g_hook = hook;
  return old;
}

LogHook GetLogHook() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_hook;
}

// The hook is called outside the mutex: the log serialises its own writers, and a filter may
// replace the hook while it runs.
void LogPrint(std::string_view text) {
  LogHook hook = GetLogHook();
  if (hook) hook(text);
}

void LogPrintLn(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  LogPrint(line);
}

}  // namespace core
