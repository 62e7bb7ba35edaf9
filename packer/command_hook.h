// A command of the application that a unit of the utility serves: the unit installs
// hnd_BeforeApplicationRun on the application event list; before the run it puts
// hnd_AppHandleEvent on the application object's event list, which runs `Serve` for a command
// event of `Command`, clears the event and marks it handled, and passes every other event on.
// Each command gets handlers of its own, so a unit removes exactly what it installed.
#ifndef PACKER_COMMAND_HOOK_H_
#define PACKER_COMMAND_HOOK_H_

#include <cstdint>

#include "cellui/cellui.h"
#include "core/named_events.h"

namespace packer {

template <uint16_t Command, void (*Serve)()>
struct tCommandHook {
  static void hnd_AppHandleEvent(core::tEventCall& call) {
    auto* e = static_cast<cellui::TEvent*>(call.Data);
    if (e->What != cellui::evCommand || e->Command != Command) {
      core::PassEvent(call);
      return;
    }
    Serve();
    *e = cellui::TEvent{};
    call.Handled = true;
  }
  static void hnd_BeforeApplicationRun(core::tEventCall& call) {
    core::PassEvent(call);
    if (auto* app = static_cast<core::TObject*>(call.Data))
      core::InstallEventHandler(app, cellui::kEvViewHandleEvent, core::Proc2EventHandler(hnd_AppHandleEvent));
  }
};

}  // namespace packer

#endif  // PACKER_COMMAND_HOOK_H_
