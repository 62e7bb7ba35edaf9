// The call-stack part of a log entry: where an exception was raised and the stack at that
// moment, written after the entry itself. Locations come from the program's dynamic symbols;
// source file and line are not known at run time, so those parts stay empty.
#ifndef CORE_STACK_LOG_H_
#define CORE_STACK_LOG_H_

#include <exception>

namespace core {

struct StackTrackingOptions {
  bool stack = true;             // write the stack list after the location
  bool raw_scan = true;          // kept for the settings; backtrace() walks frames only
  bool exception_frames = true;  // no source of exception-frame records here: writes nothing
};
StackTrackingOptions& GetStackTrackingOptions();

// The raise notifier: for our exceptions only when both logging and the stack are asked for;
// every other raised object always. Guarded per thread, and never disturbs the raise.
void LogException(const std::exception& e, const void* address);
// "  Дамп стека:" and the stack list of the last raise in this thread (a new one when asked).
void LogStackDump(bool new_trace);

// Registers LogException with the raise path; runs after the program log is open.
void InitStackLog();
void DoneStackLog();

}  // namespace core

#endif  // CORE_STACK_LOG_H_
