// Application hooks of the core: every raised exception announced to the application as a
// named event, the quiet end of the run from inside an idle handler, and an object's import
// name asked through its message dispatch. The unit's start also puts the status hooks of
// the progress unit in place.
#ifndef CORE_APP_HOOKS_H_
#define CORE_APP_HOOKS_H_

#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/object_base.h"

namespace core {

// Sent to the application event object before each raise; data: tEvent_AppException.
inline constexpr const char* kEvAppException = "IWOSRSOHF";
// The message that asks an object for its import name; Extra points at a zeroed 256-byte
// short string (length byte, then the characters) for the answer.
inline constexpr uint16_t kMsgGetImportName = 29017;

struct tEvent_AppException {
  const Exception* Error = nullptr;
  const void* Address = nullptr;
};

// The pre-raise hook: sends kEvAppException, then calls the hook it replaced. Whatever either
// raises is dropped; a raise on this thread while it runs is not announced again.
void AppExceptionPreRaise(const Exception& e, const void* address);

// Ends the run quietly: raises EAppShutDown, which the main loop takes as the end.
[[noreturn]] void ShutDownApp();

// The code the program is to end with once its run is over (0 unless a unit set one, as the
// clock check does when it ends the program).
void SetProgramExitCode(int code);
int ProgramExitCode();

// Empty unless the object is a tSObject that answers kMsgGetImportName.
void GetImportName(TObject* object, std::string& name);

// In order: the pre-raise hook in front of the one found; the event info of kEvAppException
// cached on the application event object, with the handlers that keep the cache; the status
// hooks of the progress unit. The end undoes it in reverse. After InitNamedEvents.
void InitAppHooks();
void DoneAppHooks();

}  // namespace core

#endif  // CORE_APP_HOOKS_H_
