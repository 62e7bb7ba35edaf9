// A clock for tests: an Env whose time moves only when told or when something sleeps on it,
// so that time-outs and retry waits run without waiting. Every other call goes to the Env it
// wraps. Install it for a scope with ScopedEnv; an Env installed over it must wrap it to keep
// its time.
#ifndef PLATFORM_TESTING_FAKE_CLOCK_H_
#define PLATFORM_TESTING_FAKE_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/clock.h"
#include "platform/env.h"

namespace platform {

class FakeClock : public EnvWrapper {
 public:
  // Starts at the local civil time given, ticks at 0; wraps `target`, or the Env in force.
  explicit FakeClock(const CivilTime& local_start = {}, Env* target = nullptr)
      : EnvWrapper(target != nullptr ? target : &GetEnv()) {
    SetLocal(local_start);
  }

  int64_t WallMillis() override { return wall_; }
  uint64_t MonotonicMillis() override { return ticks_; }
  void SleepMillis(uint32_t millis) override {
    Advance(millis);
    if (on_sleep_) on_sleep_();
  }
  bool RealTime() override { return false; }

  // Local civil time now, in the process's time zone.
  CivilTime Local() const { return LocalFromWall(wall_); }
  void Advance(int64_t millis) {
    wall_ += millis;
    ticks_ += static_cast<uint64_t>(millis);
  }
  void SetLocal(const CivilTime& local) { wall_ = WallFromLocal(local); }
  // The tick counter the system reads is its low 32 bits.
  void SetTicks(uint64_t ticks) { ticks_ = ticks; }
  // Runs after every sleep on this clock, so that a test acts while the system waits.
  void SetOnSleep(std::function<void()> action) { on_sleep_ = std::move(action); }

 private:
  std::atomic<int64_t> wall_{0};
  std::atomic<uint64_t> ticks_{0};
  std::function<void()> on_sleep_;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_FAKE_CLOCK_H_
