/*
 * Turns a priority class and a thread priority into one nice value and applies it to threads of
 * this process, keeping the requested numbers in a single process-wide state. Setting a thread's
 * priority touches that thread alone, while setting the class walks the remembered threads and
 * recomputes them from their stored numbers. One mutex guards the numbers and the installed
 * control. It stays held during SetNice, so a control that called back into these functions would
 * deadlock.
 */
#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/last_error.h"

namespace platform {

namespace {

class KernelNice : public NiceControl {
 public:
  // Signal 0 delivers nothing: tgkill then only checks that the thread exists in this process, and
  // a missing one ends here with the error from errno.
  uint32_t SetNice(uint32_t thread_id, int nice) override {
    // A remembered thread may have ended and its id gone to a thread of another process:
    // only a thread of this process is touched.
    if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread_id), 0) != 0)
      return SetLastErrorFromErrno();
    // On Linux the "process" of PRIO_PROCESS is a thread id: this touches that thread only.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), nice) == 0) return 0;
    return SetLastErrorFromErrno();
  }
};

struct State {
  std::mutex lock;
  KernelNice kernel;
  NiceControl* control = nullptr;
  int32_t priority_class = kPriorityClassNormal;
  // The numbers as requested, not the nice values. An entry outlives its thread and goes only with
  // ResetPriorities.
  std::map<uint32_t, int32_t> threads;
};

State& S() {
  static State state;
  return state;
}

NiceControl& Control(State& s) { return s.control != nullptr ? *s.control : s.kernel; }

int ClassBase(int32_t priority_class) {
  switch (priority_class) {
    case kPriorityClassIdle: return 10;
    case kPriorityClassHigh: return -5;
    case kPriorityClassRealTime: return -10;
    default: return 0;
  }
}

int ThreadOffset(int32_t thread_priority) {
  switch (thread_priority) {
    case -15: return 19;
    case -2: return 4;
    case -1: return 2;
    case 1: return -2;
    case 2: return -4;
    case 15: return -10;
    default: return 0;
  }
}

}  // namespace

// High with priority 2 gives -5 - 4 = -9; idle with -15 gives 10 + 19 = 29, which is cut to 19.
int NiceFor(int32_t priority_class, int32_t thread_priority) {
  return std::clamp(ClassBase(priority_class) + ThreadOffset(thread_priority), -20, 19);
}

NiceControl* SetNiceControl(NiceControl* control) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  NiceControl* old = s.control != nullptr ? s.control : &s.kernel;
  // The built-in control is stored as null, so a caller may hand back the pointer answered here
  // earlier to restore it.
  s.control = control == &s.kernel ? nullptr : control;
  return old;
}

uint32_t SetPriorityClass(int32_t priority_class) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.priority_class = priority_class;
  uint32_t first = 0;
  for (const auto& [thread, priority] : s.threads) {
    uint32_t rc = Control(s).SetNice(thread, NiceFor(priority_class, priority));
    // A refusal doesn't stop the loop: the remaining threads still get the new class.
    if (first == 0) first = rc;
  }
  return first;
}

int32_t GetPriorityClass() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.priority_class;
}

uint32_t SetThreadPriority(uint32_t thread_id, int32_t thread_priority) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  // Stored before it is applied, so a refused value still reads back and is tried again at the
  // next change of class.
  s.threads[thread_id] = thread_priority;
  return Control(s).SetNice(thread_id, NiceFor(s.priority_class, thread_priority));
}

int32_t GetThreadPriority(uint32_t thread_id) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.threads.find(thread_id);
  return it == s.threads.end() ? 0 : it->second;
}

void ResetPriorities() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.priority_class = kPriorityClassNormal;
  s.threads.clear();
}

}  // namespace platform
