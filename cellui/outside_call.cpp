// The outside-call hook and its default.
#include "cellui/outside_call.h"

namespace cellui {

namespace {
// Keeps the process's single outside-call hook: OutsideCall forwards through it and
// SetOutsideCallHook swaps it, a null hook putting the default back, so the pointer is never null.
tOutsideCall g_outside_call = tCall2NoBody;
}  // namespace

uint16_t tCall2NoBody(uint16_t, uint16_t, void*, void*) { return kOutsideNoHandler; }

tOutsideCall SetOutsideCallHook(tOutsideCall hook) {
  const tOutsideCall earlier = g_outside_call;
  g_outside_call = hook != nullptr ? hook : tCall2NoBody;
  return earlier;
}

uint16_t OutsideCall(uint16_t group, uint16_t operation, void* slot, void* argument) {
  return g_outside_call(group, operation, slot, argument);
}

}  // namespace cellui
