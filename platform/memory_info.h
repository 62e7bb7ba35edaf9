// What the machine and the process's heap hold, for the engine's memory budget.
#ifndef PLATFORM_MEMORY_INFO_H_
#define PLATFORM_MEMORY_INFO_H_

#include <cstdint>

namespace platform {

// Total physical memory of the machine in bytes (0 when it cannot be read), or the amount
// the program's system settings gave it instead.
uint64_t PhysicalMemoryBytes();
// The machine's own total, whatever the override.
uint64_t MachineMemoryBytes();
// Makes every later PhysicalMemoryBytes answer `bytes`; 0 ends the override.
void SetPhysicalMemoryOverride(uint64_t bytes);
// Bytes the process's heap has handed out and not yet taken back.
uint64_t HeapBytesInUse();

}  // namespace platform

#endif  // PLATFORM_MEMORY_INFO_H_
