// Mutexes and events shared between processes, each a small file: the POSIX Env's side of
// them; the rest of the system reaches them through the Env.
//
// A named object is the file "<escaped name>.kob" in a directory (the engine's work directory
// or the private directory below), created 0660 and, when opened, checked for our owner and
// the magic value. An unnamed object is an anonymous file. Layout (little-endian):
//   0  8  magic "VTKOBJ01"         | 8  1  kind: 1 mutex, 2 event (on disk, never renumber)
//   9  1  manual reset (events)    | 10 1  signalled (events)
//   12 4  owner process id of a held mutex, 0 when free
// Open-file-description locks on bytes past the header do the rest: byte 64 guards the event
// state, byte 65 is the mutex itself. The kernel drops a dead process's locks, so a mutex whose
// holder died is free to the next taker, who sees the stale owner id and learns it was
// abandoned. A mutex's header is mapped while it is open, so the owner id costs no system
// call: taking and letting go are one lock call each.
#ifndef PLATFORM_NAMED_OBJECTS_H_
#define PLATFORM_NAMED_OBJECTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {


// The per-user directory "/tmp/vetlan-<uid>", created 0700 and refused when it is not ours,
// not a directory or open to others.
uint32_t PrivateObjectDirectory(std::string* directory);

// Opens the object, creating it when missing (an event starts not signalled with the given
// reset mode; an existing one keeps its own). Empty name: a new unnamed object. An existing
// file of another owner, of another kind or without the magic value is refused with 5 / 6.
uint32_t OpenNamedObject(std::string_view directory, std::string_view name, NamedKind kind,
                         bool manual_reset, int* fd);
void CloseNamedObject(int fd);

// 0 when taken (`abandoned` tells whether a dead holder left it), 33 when another handle holds
// it, another code on failure. Not re-entrant: the caller counts its own nesting.
uint32_t TryAcquireMutex(int fd, bool* abandoned);
// The same, waiting in the kernel until the holder lets go (or dies): 0 or a failure code.
uint32_t AcquireMutex(int fd, bool* abandoned);
void ReleaseMutex(int fd);

uint32_t SetEventState(int fd, bool signalled);
// Whether it is signalled; an automatic-reset event is reset by the one who sees it, unless
// `consume` is false.
uint32_t TryWaitEvent(int fd, bool* signalled, bool consume = true);

// Whether standard input has something to read now.
bool StdinReadable();

}  // namespace platform

#endif  // PLATFORM_NAMED_OBJECTS_H_
