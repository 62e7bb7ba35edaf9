// Faults on mapped pages (SIGBUS): the file under a mapping was cut by another process, or its
// page could not be read (a network drive that went away). Without a handler such a fault kills
// the process with nothing said; the core installs one that turns it into the system's in-page
// error.
#ifndef PLATFORM_FAULT_SIGNALS_H_
#define PLATFORM_FAULT_SIGNALS_H_

namespace platform {

// Runs in the faulting thread, inside the signal, with the faulting address. It is meant to end
// the process; should it return, the signal's earlier action takes the fault (by default the
// signal ends the process).
using MappedPageFaultHandler = void (*)(const void* address);

// Installs the handler and answers the one it replaced; null gives the signal its earlier
// action back.
MappedPageFaultHandler SetMappedPageFaultHandler(MappedPageFaultHandler handler);

}  // namespace platform

#endif  // PLATFORM_FAULT_SIGNALS_H_
