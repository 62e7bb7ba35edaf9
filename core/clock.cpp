// The system clock and the replaceable clock slot.
#include "core/clock.h"

#include <atomic>

namespace core {

namespace {

class SystemClock : public Clock {
 public:
  int64_t WallMillis() override { return platform::WallMillis(); }
  CivilTime Local() override { return platform::LocalFromWall(platform::WallMillis()); }
  uint32_t TickCount() override { return static_cast<uint32_t>(platform::MonotonicMillis()); }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};

}  // namespace

Clock& GetClock() { return *g_clock.load(std::memory_order_acquire); }

Clock* SetClock(Clock* clock) {
  Clock* old = g_clock.exchange(clock != nullptr ? clock : &g_system_clock);
  return old == &g_system_clock ? nullptr : old;
}

ManualClock::ManualClock(const CivilTime& local_start) { SetLocal(local_start); }

CivilTime ManualClock::Local() { return platform::LocalFromWall(wall_); }

void ManualClock::SetLocal(const CivilTime& local) { wall_ = platform::WallFromLocal(local); }

}  // namespace core
