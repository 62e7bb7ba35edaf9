// The outside-call hook: one process-wide function through which code of any layer starts
// report programs without linking them. A call names a group (1: the report-program runner),
// an operation, the caller's handle slot and an argument, and answers a 16-bit code. The
// default answers 0xFFFF to everything; a unit that serves a group installs its handler at
// start-up and passes the other groups to the handler it replaced. Included by cellui/cellui.h.
#ifndef CELLUI_OUTSIDE_CALL_H_
#define CELLUI_OUTSIDE_CALL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/object_base.h"
#include "core/sobject.h"

namespace cellui {

using tOutsideCall = uint16_t (*)(uint16_t group, uint16_t operation, void* slot, void* argument);

// The default: nobody serves the call.
inline constexpr uint16_t kOutsideNoHandler = 0xFFFF;
uint16_t tCall2NoBody(uint16_t group, uint16_t operation, void* slot, void* argument);

// The hook in force; the earlier one comes back (core::ScopedHook).
tOutsideCall SetOutsideCallHook(tOutsideCall hook);
uint16_t OutsideCall(uint16_t group, uint16_t operation, void* slot, void* argument);

// Group 1, the report-program runner, and its operations.
inline constexpr uint16_t kOutsideGroupRunner = 1;
enum : uint16_t {
  aafCreate = 0,      // argument: uint16_t* runner flags
  aafDispose = 1,     // no argument; an empty slot answers 0
  aafGetFlags = 2,    // argument: uint16_t*
  aafSetFlags = 3,    // argument: uint16_t*
  aafLoad = 4,        // argument: std::string* program file path
  aafCall = 5,        // argument: uint16_t* entry number
  aafGetDS = 6,       // argument: tOutsideDataSegment*
  aafUserWindow = 7,  // argument: uint8_t*
  aafUnLoad = 8,
  aafReset = 9,
  aafErrorInfo = 10,
};
// The answer of a group-1 operation on an empty slot.
inline constexpr uint16_t kOutsideNoRunner = 19;

// The runner's data segment as aafGetDS hands it to a host. A 4-byte object reference in the
// segment is never an address: `ObjectId` gives the id the runner's program knows the object
// by (0 when the runner cannot take it).
struct tOutsideDataSegment {
  uint8_t* Data = nullptr;
  size_t Size = 0;
  std::function<uint32_t(core::TObject*)> ObjectId;
};

// A text a host hands a program: its `ObjectId` is the program's pointer value of the text
// (type 23), read as a zero-terminated text. The host keeps it while the program runs.
class tOutsideText : public core::tSObject {
 public:
  explicit tOutsideText(std::string text) : Text(std::move(text)) {}
  std::string Text;
};

}  // namespace cellui

#endif  // CELLUI_OUTSIDE_CALL_H_
