// The runner's side of the outside-call hook (cellui/outside_call.h): group 1 creates, loads,
// runs, inspects and destroys a report-program runner held in the caller's slot; other groups
// go on to the handler that was installed before. InitForms installs it, DoneForms puts the
// previous one back.
#ifndef FORMS_OUTSIDE_CALL_H_
#define FORMS_OUTSIDE_CALL_H_

#include <cstdint>
#include <string>

#include "cellui/outside_call.h"

namespace forms {

// The answer to an operation of group 1 beyond its eleven.
inline constexpr uint16_t kAafUnknownOperation = 0xFFFE;

// What aafErrorInfo fills: the failing word and the program file's name (in capitals).
struct tAafErrorInfo {
  uint16_t Offset = 0;
  const std::string* FileName = nullptr;
};

// The hook's handler. A failed load or run leaves as the runner's exception, as from the
// runner itself; the slot is a `TAppProc*` owned by the caller through these calls. aafGetDS
// gives the data segment and `ObjectId`, which enters a host's object into the runner's handle
// table (not owned: the program never frees it) and answers its id.
uint16_t Call2ProcApp(uint16_t group, uint16_t operation, void* slot, void* argument);

void InstallProcApp();
void UninstallProcApp();

}  // namespace forms

#endif  // FORMS_OUTSIDE_CALL_H_
