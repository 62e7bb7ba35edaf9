// The system's clock readings, all from the Env.
#include "core/clock.h"

#include "platform/env.h"

namespace core {

int64_t WallMillis() { return platform::GetEnv().WallMillis(); }

CivilTime Now() { return platform::LocalFromWall(WallMillis()); }

uint32_t GetTickCount() { return static_cast<uint32_t>(platform::GetEnv().MonotonicMillis()); }

}  // namespace core
