// The runner's side of the outside-call hook: group 1 creates, loads, runs, inspects and
// destroys a report-program runner held in the caller's slot; other groups go on to the
// handler that was installed before. InitForms installs it, DoneForms puts the previous one back.
#ifndef FORMS_OUTSIDE_CALL_H_
#define FORMS_OUTSIDE_CALL_H_

#include <cstdint>
#include <string>

namespace forms {

inline constexpr uint16_t kProcAppGroup = 1;

// Operations of group 1 and what their argument points at.
enum : uint16_t {
  aafCreate = 0,       // uint16_t flags (bit 0x20: own window and output file)
  aafDispose = 1,      // none
  aafGetFlags = 2,     // uint16_t
  aafSetFlags = 3,     // uint16_t
  aafLoad = 4,         // a short string: length byte, then the path's characters
  aafCall = 5,         // uint16_t entry number (0: the start entry)
  aafGetDS = 6,        // uint8_t*: gets the data segment's address
  aafUserWindow = 7,   // uint8_t: show (non-zero) or hide the runner's own window
  aafUnLoad = 8,       // none
  aafReset = 9,        // none
  aafErrorInfo = 10,   // tAafErrorInfo
};

// Answers of the hook beyond the runner's error codes.
inline constexpr uint16_t kAafNoRunner = 19;
inline constexpr uint16_t kAafUnknownOperation = 0xFFFE;

struct tAafErrorInfo {
  uint16_t Offset = 0;
  const std::string* FileName = nullptr;
};

// The hook's handler. A failed load or run leaves as the runner's exception, as from the
// runner itself; the slot is a `TAppProc*` owned by the caller through these calls.
uint16_t Call2ProcApp(uint16_t group, uint16_t operation, void* slot, void* argument);

// The path as a short string for aafLoad.
std::string ShortPath(std::string_view path);

void InstallProcApp();
void UninstallProcApp();

}  // namespace forms

#endif  // FORMS_OUTSIDE_CALL_H_
