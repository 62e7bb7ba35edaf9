// What the machine and the process's heap hold, for the engine's memory budget.
#ifndef PLATFORM_MEMORY_INFO_H_
#define PLATFORM_MEMORY_INFO_H_

#include <cstdint>

namespace platform {

// Total physical memory of the machine in bytes (0 when it cannot be read).
uint64_t PhysicalMemoryBytes();
// Bytes the process's heap has handed out and not yet taken back.
uint64_t HeapBytesInUse();

}  // namespace platform

#endif  // PLATFORM_MEMORY_INFO_H_
