// Showing an exception to the user: the show-exception hook chain, its console form, and the
// filter that keeps a user's cancel from being shown. The window system installs the window
// form (a message box) in front of the console form.
#ifndef CORE_EXCEPTION_SHOW_H_
#define CORE_EXCEPTION_SHOW_H_

#include <exception>

namespace core {

using ShowExceptionHook = void (*)(const std::exception& e, const void* address);
// Installs a hook and returns the one it replaced, which the installer keeps and calls.
ShowExceptionHook SetShowExceptionHook(ShowExceptionHook hook);
ShowExceptionHook GetShowExceptionHook();

// Calls the show hook, or RTL_ShowException when none is installed.
void ShowException(const std::exception& e, const void* address);

// The console form: the message text (at most 1024 characters, every character 3 removed),
// each line written to standard output with CR LF, converted to UTF-8 at this edge.
void RTL_ShowException(const std::exception& e, const void* address);

// Puts ExcludeUserInterrupt in front of the current show hook.
void DisableShowUserInterrupt();
// Nothing for an EUserInterrupt; every other exception goes to the hook it replaced.
void ExcludeUserInterrupt(const std::exception& e, const void* address);

namespace internal {
// The hook ExcludeUserInterrupt replaced, for the runtime's finalisation.
ShowExceptionHook ShowHookBeforeExclude();
}  // namespace internal

}  // namespace core

#endif  // CORE_EXCEPTION_SHOW_H_
