// The raise location and stack dump written to the log.
#include "core/stack_log.h"

#include <string>
#include <vector>

#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "platform/debug_info.h"

namespace core {

namespace {

StackTrackingOptions g_options;
RaiseNotifier g_kept_notifier = nullptr;
thread_local std::vector<void*> t_last_stack;
thread_local bool t_in_stack_log = false;

struct Location {
  uint32_t shown;
  std::string unit, procedure, source;
  int line;
};

// The unit is the module; addresses are shown as module offsets, as in the message text.
Location Locate(const void* address) {
  platform::CodeLocation where = platform::LocateCode(address);
  std::string module = where.module_file;
  size_t slash = module.find_last_of("/\\");
  if (slash != std::string::npos) module.erase(0, slash + 1);
  return Location{static_cast<uint32_t>(where.offset), Utf8ToOem(module),
                  Utf8ToOem(where.procedure), std::string(), 0};
}

// The stack from the raising routine outward: frames inside the raise path are dropped.
std::vector<void*> StackFrom(const void* address) {
  std::vector<void*> stack = platform::CaptureStack(1);
  for (size_t i = 0; i < stack.size(); ++i)
    if (stack[i] == address) return std::vector<void*>(stack.begin() + i, stack.end());
  return stack;
}

}  // namespace

StackTrackingOptions& GetStackTrackingOptions() {
  return g_options;
}

void LogStackDump(bool new_trace) {
  if (new_trace) t_last_stack = platform::CaptureStack(1);
  std::string text = "  Дамп стека:";
  for (void* frame : t_last_stack) {
    Location l = Locate(frame);
    text += Format("\r\n    $%08X, %s, %s, %s, %d", l.shown, l.unit.c_str(), l.procedure.c_str(),
                   l.source.c_str(), l.line);
  }
  LogPrintLn(IfAnsiMode(text));
}

void LogException(const std::exception& e, const void* address) {
  if (auto* x = dynamic_cast<const Exception*>(&e))
    if (!x->GetWriteToLog() || !x->GetWriteStack()) return;
  if (t_in_stack_log) return;
  t_in_stack_log = true;
  try {
    t_last_stack = StackFrom(address);
    Location l = Locate(address);
    std::string text = Format("\r\n  Исключение по адресу $%08X (%s, %s, %s, %d)", l.shown,
                              l.unit.c_str(), l.procedure.c_str(), l.source.c_str(), l.line);
    // Exception frames: no record of them exists here, so the frame dump has no entries and
    // is left out.
    LogPrintLn(IfAnsiMode(text));
    if (g_options.stack) LogStackDump(false);
  } catch (...) {
  }
  t_in_stack_log = false;
}

void InitStackLog() {
  g_options.exception_frames = true;
  g_kept_notifier = SetRaiseNotifier(&LogException);
}

void DoneStackLog() {
  SetRaiseNotifier(g_kept_notifier);
}

}  // namespace core
