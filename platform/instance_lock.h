// The lock that keeps a second run of a program from starting in the same place: a file
// held with an open-file-description lock while the run lives. A killed run's lock goes with
// its process, so its file never blocks the next start.
#ifndef PLATFORM_INSTANCE_LOCK_H_
#define PLATFORM_INSTANCE_LOCK_H_

#include <cstdint>
#include <string>

namespace platform {

// Error answered when another run holds the lock.
inline constexpr uint32_t kInstanceLockHeld = 33;

// Opens or creates (0660, never truncated, no symbolic link, a regular file only) and locks
// the file; `fd` gets the descriptor. 0, kInstanceLockHeld, or the OS error.
uint32_t AcquireInstanceLock(const std::string& path, int* fd);
// Removes the file while still holding it, then closes the descriptor.
void ReleaseInstanceLock(const std::string& path, int fd);

}  // namespace platform

#endif  // PLATFORM_INSTANCE_LOCK_H_
