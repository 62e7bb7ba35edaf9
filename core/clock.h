// The one clock of the system: wall time, local time and millisecond ticks. Tests replace
// it with a `ManualClock` so that time-dependent behaviour runs without sleeping.
#ifndef CORE_CLOCK_H_
#define CORE_CLOCK_H_

#include <cstdint>

#include "platform/clock.h"

namespace core {

using platform::CivilTime;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC.
  virtual int64_t WallMillis() = 0;
  // Local civil time now.
  virtual CivilTime Local() = 0;
  // Milliseconds since an arbitrary start; wraps at 2^32 like the Windows tick count.
  virtual uint32_t TickCount() = 0;
};

// The clock in force; never null.
Clock& GetClock();
// Installs a clock (null restores the system clock) and returns the one it replaced.
// The caller keeps ownership and must keep it alive while installed.
Clock* SetClock(Clock* clock);

inline CivilTime Now() { return GetClock().Local(); }
inline uint32_t GetTickCount() { return GetClock().TickCount(); }

// A clock that moves only when told; local time is the wall time read as local civil time
// in the process's time zone.
class ManualClock : public Clock {
 public:
  explicit ManualClock(const CivilTime& local_start);
  int64_t WallMillis() override { return wall_; }
  CivilTime Local() override;
  uint32_t TickCount() override { return ticks_; }

  void Advance(int64_t millis) {
    wall_ += millis;
    ticks_ += static_cast<uint32_t>(millis);
  }
  void SetLocal(const CivilTime& local);
  void SetTicks(uint32_t ticks) { ticks_ = ticks; }

 private:
  int64_t wall_ = 0;
  uint32_t ticks_ = 0;
};

// Installs a clock for the life of the object, as tests do.
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock) : old_(SetClock(clock)) {}
  ~ScopedClock() { SetClock(old_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* old_;
};

}  // namespace core

#endif  // CORE_CLOCK_H_
