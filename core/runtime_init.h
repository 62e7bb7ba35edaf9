// Start and end of the runtime's own unit: the OEM-mode decision and the exception hooks.
// Called first from the start-up table, before every other unit; DoneRuntime last.
#ifndef CORE_RUNTIME_INIT_H_
#define CORE_RUNTIME_INIT_H_

namespace core {

// In order: the OEM-mode decision; the platform's exception hooks (OnRaise as pre-raise hook,
// RTL_ShowException as show hook, the platform's exception objects); then the system's,
// keeping those (DoExceptionPreRaise, GetExceptionObject, ssSuspendException as suspend hook,
// DisableShowUserInterrupt); last the in-page error for faults on mapped pages.
void InitRuntime();
// Puts back every hook in reverse order.
void DoneRuntime();

}  // namespace core

#endif  // CORE_RUNTIME_INIT_H_
