// Windows share modes and byte-range locks over open-file-description locks. Internal to
// platform; PosixEnv keeps the per-handle state and calls these on its descriptors.
//
// Why OFD locks: classic POSIX record locks belong to the process, so closing any descriptor
// of a file drops every lock the process holds on it, and two handles of one process never
// conflict. OFD locks belong to the open file description: each handle has its own, they
// conflict between handles of one process as between processes, and only closing that handle
// (with every duplicate of it) releases them.
//
// Share state lives on five reserved bytes just below the top of the offset range:
//   gate | has-read | has-write | denies-read | denies-write
// Each handle holds a shared lock on the bytes that describe it. An opener takes the gate
// exclusively (when its descriptor can write), takes its own bytes, then tests the bytes it
// must not meet; a test that finds a holder is a sharing violation. Taking before testing
// means two racing openers that clash can never both pass, with or without the gate.
#ifndef PLATFORM_SHARE_LOCKS_H_
#define PLATFORM_SHARE_LOCKS_H_

#include <cstdint>

namespace platform::internal {

// First reserved byte; byte-range locks of the system are cut off below it.
inline constexpr int64_t kShareBase = INT64_MAX - 15;

struct ShareRequest {
  bool read = false;  // the handle's access
  bool write = false;
  bool share_read = false;  // what it lets others do
  bool share_write = false;
  bool fd_writable = false;  // the descriptor was opened for writing
  // When set, the name the descriptor was opened by: it must still name the same file once the
  // share state is taken, or a delete or rename came between the open and the take.
  const char* name = nullptr;
};

// What AcquireShare answers when the request's name no longer names the descriptor's file;
// nothing is left held and the caller opens the name again.
inline constexpr uint32_t kShareNameMoved = 0xFFFFFFFFu;

// Takes the share state of a new handle; 0, or 32 after a conflict (nothing left held), or
// another code when the system refused.
uint32_t AcquireShare(int fd, const ShareRequest& request);

// Whether any other handle holds the file open (for delete and rename, which no share mode of
// the system allows).
bool HeldOpenByOthers(int fd);
// Whether another handle holds the file open with write access.
bool HeldForWritingByOthers(int fd);

// The gate of the file, held exclusively (waiting for it); openers pass it in AcquireShare,
// so between these two no other handle can open the file. Only a writable descriptor.
uint32_t TakeGate(int fd);
void ReleaseGate(int fd);

// Exclusive lock of [offset, offset + length) for the handle's description; 0 or 33. Ranges
// reaching into the reserved bytes are cut at kShareBase.
uint32_t LockBytes(int fd, bool fd_writable, uint64_t offset, uint64_t length);
void UnlockBytes(int fd, uint64_t offset, uint64_t length);
// LockBytes that waits in the kernel up to `millis` for the holders to let go; 33 after that.
uint32_t LockBytesWait(int fd, bool fd_writable, uint64_t offset, uint64_t length, uint32_t millis);
// Shared lock of the range (replacing the description's own lock there); 0, or 33 when another
// description holds it exclusively and `wait` is false.
uint32_t LockBytesShared(int fd, uint64_t offset, uint64_t length, bool wait);

}  // namespace platform::internal

#endif  // PLATFORM_SHARE_LOCKS_H_
