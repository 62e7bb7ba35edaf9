// Several files flushed side by side with one system call, through the kernel's submission
// ring (io_uring): the system writes them, and commits what they changed of the file system,
// together, and no thread of ours wakes or is woken.
#ifndef PLATFORM_FLUSH_RING_H_
#define PLATFORM_FLUSH_RING_H_

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace platform::internal {

// fdatasync of every descriptor; `errors` gets each one's errno (0 when flushed, and for a
// kind of file that cannot be flushed, as fdatasync's EINVAL). False, with nothing done, where
// the system has no ring or refuses one (an older kernel, a sandbox): the caller flushes them
// its own way. Each thread has its own ring, made on first use and let go, without waiting,
// when the thread ends; a forked child makes its own (`own_pid`, this process's id, tells it
// without a system call each time).
bool FlushThroughRing(pid_t own_pid, const int* fds, size_t count, std::vector<int>* errors);

}  // namespace platform::internal

#endif  // PLATFORM_FLUSH_RING_H_
