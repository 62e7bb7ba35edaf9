// Time for the engine tests without waiting: a manual clock stands in for the system's, and
// the engine's sleep moves it on instead of sleeping.
#ifndef TESTS_ENGINE_FAKE_CLOCK_H_
#define TESTS_ENGINE_FAKE_CLOCK_H_

#include <cstdint>
#include <functional>

#include "core/clock.h"
#include "engine/io_state.h"

namespace engine::testing {

// Installed for the life of the object; one at a time.
class FakeClock {
 public:
  explicit FakeClock(const core::CivilTime& start = core::CivilTime{2024, 1, 15, 10, 0, 0, 0, 1})
      : clock_(start), scoped_(&clock_), outer_(current_) {
    current_ = this;
    old_sleep_ = SetSleepRoutine(Sleep);
  }
  ~FakeClock() {
    SetSleepRoutine(old_sleep_);
    current_ = outer_;
  }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Advance(int64_t millis) { clock_.Advance(millis); }
  core::ManualClock& Clock() { return clock_; }

  // Runs after each sleep, so that a test can act while the engine waits.
  std::function<void()> on_sleep;

 private:
  static void Sleep(uint32_t millis) {
    current_->clock_.Advance(millis);
    if (current_->on_sleep) current_->on_sleep();
  }

  static inline FakeClock* current_ = nullptr;
  core::ManualClock clock_;
  core::ScopedClock scoped_;
  FakeClock* outer_;
  tSleepRoutine old_sleep_ = nullptr;
};

}  // namespace engine::testing

#endif  // TESTS_ENGINE_FAKE_CLOCK_H_
