// Civil time through the C library's time-zone conversion.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#include "platform/last_error.h"

namespace platform {

CivilTime LocalFromWall(int64_t wall_millis) {
  int64_t secs = wall_millis / 1000;
  int64_t ms = wall_millis % 1000;
  // Integer division truncates toward zero, so an instant before 1970 leaves a negative remainder.
  // Borrowing a second keeps milliseconds in 0..999: -1 becomes second -1 with 999 ms.
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  time_t t = static_cast<time_t>(secs);
  tm parts{};
  localtime_r(&t, &parts);
  CivilTime c;
  c.year = parts.tm_year + 1900;
  c.month = parts.tm_mon + 1;
  c.day = parts.tm_mday;
  c.hour = parts.tm_hour;
  c.minute = parts.tm_min;
  c.second = parts.tm_sec;
  c.millisecond = static_cast<int>(ms);
  c.day_of_week = parts.tm_wday;
  return c;
}

int64_t WallFromLocal(const CivilTime& local) {
  tm parts{};
  parts.tm_year = local.year - 1900;
  parts.tm_mon = local.month - 1;
  parts.tm_mday = local.day;
  parts.tm_hour = local.hour;
  parts.tm_min = local.minute;
  parts.tm_sec = local.second;
  // A negative value makes mktime work out from the time zone whether daylight saving applies; the
  // zero left by initialisation would claim standard time.
  parts.tm_isdst = -1;
  time_t t = mktime(&parts);
  return static_cast<int64_t>(t) * 1000 + local.millisecond;
}

uint32_t SetSystemClock(int64_t wall_millis) {
  // Splits into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
  timespec t{static_cast<time_t>(wall_millis / 1000), static_cast<long>(wall_millis % 1000) * 1000000L};
  if (clock_settime(CLOCK_REALTIME, &t) == 0) return 0;
  return SetLastErrorFromErrno();
}

}  // namespace platform
