// The one clock of the system: wall time, local time and millisecond ticks, read from the Env
// in force, so that a test's clock (platform/testing/fake_clock.h) moves time without sleeping.
#ifndef CORE_CLOCK_H_
#define CORE_CLOCK_H_

#include <cstdint>

#include "platform/clock.h"

namespace core {

using platform::CivilTime;

// Milliseconds since 1970-01-01 UTC.
int64_t WallMillis();
// Local civil time now.
CivilTime Now();
// Milliseconds since an arbitrary start; wraps at 2^32 like the Windows tick count.
uint32_t GetTickCount();

}  // namespace core

#endif  // CORE_CLOCK_H_
