// Civil time: the calendar reading of a clock instant. The clock itself is read through the
// Env (env.h).
#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

struct CivilTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int day_of_week = 0;  // 0 = Sunday
};

// Local civil time of a wall-clock instant, in the process's time zone.
CivilTime LocalFromWall(int64_t wall_millis);
// Wall-clock instant of a local civil time (day_of_week ignored).
int64_t WallFromLocal(const CivilTime& local);
// Sets the system clock (CLOCK_REALTIME) to a wall-clock instant; needs the right to set the
// time (CAP_SYS_TIME); 0 or the error code.
uint32_t SetSystemClock(int64_t wall_millis);

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_
