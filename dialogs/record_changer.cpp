// The record changers' factory hook.
#include "dialogs/record_changer.h"

namespace dialogs {

VT_DEFINE_CLASS(tRecordChanger, core::tSObject, 0)

namespace {
tCreateDialogChanger g_factory = nullptr;
}  // namespace

tCreateDialogChanger SetCreateDialogChangerHook(tCreateDialogChanger hook) {
  const tCreateDialogChanger earlier = g_factory;
  g_factory = hook;
  return earlier;
}

// The factory is looked up at each call, so swapping the hook affects the changers made afterwards
// and leaves those already handed out alone.
tRecordChanger* CreateDialogChanger(dblayer::tTable* table) {
  return g_factory != nullptr ? g_factory(table) : nullptr;
}

}  // namespace dialogs
