// Suspends the calling thread.
#ifndef PLATFORM_SLEEP_H_
#define PLATFORM_SLEEP_H_

#include <cstdint>

namespace platform {

// Sleeps at least the given time; 0 only yields.
void SleepMillis(uint32_t milliseconds);

}  // namespace platform

#endif  // PLATFORM_SLEEP_H_
