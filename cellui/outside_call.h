// The outside-call hook: code anywhere starts services of upper layers without linking to them
// by calling one function with a group, an operation, a handle slot and an argument. The
// default answers 0xFFFF for everything; a unit that serves a group installs its handler at
// start-up and passes the other groups to the handler it replaced. Included by cellui/cellui.h.
#ifndef CELLUI_OUTSIDE_CALL_H_
#define CELLUI_OUTSIDE_CALL_H_

#include <cstdint>

namespace cellui {

using tOutsideCall = uint16_t (*)(uint16_t group, uint16_t operation, void* slot, void* argument);

// The answer of the default: nobody serves the group.
inline constexpr uint16_t kOutsideCallUnserved = 0xFFFF;

// The default handler.
uint16_t tCall2NoBody(uint16_t group, uint16_t operation, void* slot, void* argument);
// Installs `handler` (null puts the default back); answers the handler it replaced.
tOutsideCall SetOutsideCallHook(tOutsideCall handler);
// Calls the current handler.
uint16_t OutsideCall(uint16_t group, uint16_t operation, void* slot, void* argument);

}  // namespace cellui

#endif  // CELLUI_OUTSIDE_CALL_H_
