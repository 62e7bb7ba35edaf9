// Stops a process dead at a chosen step of a long operation, so that a test in another process
// can kill it there and look at what it left; or pauses it there until the test sends a line
// on its standard input. Steps count from 1; each is announced first ("stopped at <step>",
// "paused at <step>") through the given printer, so the test knows where it is.
#ifndef PLATFORM_TESTING_CRASH_STEPS_H_
#define PLATFORM_TESTING_CRASH_STEPS_H_

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "platform/env.h"

namespace platform {

class CrashSteps {
 public:
  // 0: never stop, never pause.
  CrashSteps(long stop_at, long pause_at, std::function<void(const std::string&)> announce)
      : stop_at_(stop_at), pause_at_(pause_at), announce_(std::move(announce)) {}

  bool Armed() const { return stop_at_ > 0 || pause_at_ > 0; }

  // Counts the step; never returns from the stop step.
  void Step(const std::string& step) {
    ++steps_;
    if (steps_ == pause_at_) {
      announce_("paused at " + step);
      for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
      }
      return;
    }
    if (steps_ != stop_at_) return;
    announce_("stopped at " + step);
    // Real time whatever clock the process runs on: only a kill ends it.
    for (;;) PosixEnvInstance().SleepMillis(1000);
  }

 private:
  long stop_at_;
  long pause_at_;
  long steps_ = 0;
  std::function<void(const std::string&)> announce_;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_CRASH_STEPS_H_
