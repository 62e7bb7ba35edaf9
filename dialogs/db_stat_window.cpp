// The statistics shown and driven through the window system.
#include "dialogs/db_stat_window.h"

#include <algorithm>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "core/named_events.h"
#include "dblayer/db_stat.h"
#include "dialogs/desktop_file.h"
#include "dialogs/viewer_search.h"

namespace dialogs {

namespace {

// A statistics desktop may come from another program: whatever the others decided of its
// identification, it is taken (they still read it off the stream).
void AcceptAnyDesktop(core::tEventCall& call) {
  // The other handlers run first and this verdict is written after them, so a refusal by any of
  // them is overridden.
  core::PassEvent(call);
  static_cast<tEvent_CheckDskId*>(call.Data)->Accepted = true;
  call.Handled = true;
}

// Only the statistics database's desktop; the refusal was shown already.
void CheckStatDesktopDB(core::tEventCall& call) {
  // Marked handled before the check, because a refusal leaves through Abort and nothing after it
  // would run. The resulting EAbort is caught in LoadStatDesktop, which then answers with no
  // windows.
  call.Handled = true;
  if (!dblayer::DBStatDesktopCheck(static_cast<tEvent_CheckDskDB*>(call.Data)->DbFileName))
    core::Abort();
}

void ShowStatMessage(const std::string& text) { cellui::MessageBoxSt(text, cellui::mfOKButton); }

void ViewStatReport(const std::string& file_name) { FileBrowseAutoEx(file_name, true); }

bool IsStatKey(uint16_t key) {
  return key == dblayer::kKeyClearStats || key == dblayer::kKeyShowSinceClear ||
         key == dblayer::kKeyShowSinceStart;
}

void hnd_StatGetEvent(core::tEventCall& call) {
  // The rest of the chain runs first, so the event examined below is the one that was finally
  // fetched.
  core::PassEvent(call);
  auto* p = static_cast<cellui::tEvent_GetEvent*>(call.Data);
  cellui::TEvent* e = p != nullptr ? p->Event : nullptr;
  if (e == nullptr || e->What != cellui::evKeyDown || !IsStatKey(e->KeyCode)) return;
  // The key is saved before the event is blanked. Blanking keeps the same key press from also
  // reaching the views.
  const uint16_t key = e->KeyCode;
  *e = cellui::TEvent{};
  dblayer::DBStatAction(key);
}

void hnd_StatHandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e != nullptr && e->What == cellui::evCommand) {
    // The range test needs the statistics commands to stay contiguous between kCmDBStatStart and
    // kCmDBStatShow. A command inside it is consumed here, while the quit below is acted on and
    // still passed along.
    if (e->Command >= dblayer::kCmDBStatStart && e->Command <= dblayer::kCmDBStatShow) {
      const uint16_t command = e->Command;
      *e = cellui::TEvent{};
      call.Handled = true;
      dblayer::DBStatAction(command);
      return;
    }
    // Quitting or closing ends the statistics desktop and goes on.
    if (e->Command == dblayer::kCmQuit) dblayer::DBStatAction(dblayer::kCmQuit);
  }
  core::PassEvent(call);
}

void hnd_StatBeforeRun(core::tEventCall& call) {
  // When the global application is not set yet, the object carried by the event is used instead.
  core::TObject* app = cellui::Application();
  if (app == nullptr) app = static_cast<core::TObject*>(call.Data);
  core::InstallEventHandler(app, cellui::kEvApplicationGetEvent,
                            core::Proc2EventHandler(hnd_StatGetEvent));
  core::InstallEventHandler(app, cellui::kEvViewHandleEvent,
                            core::Proc2EventHandler(hnd_StatHandleEvent));
  core::PassEvent(call);
}

}  // namespace

std::vector<core::tSObject*> LoadStatDesktop(const std::string& folder) {
  // The file dialog speaks the system's names, separated by backslashes only.
  std::string dir = folder;
  std::replace(dir.begin(), dir.end(), '/', '\\');
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  // Both checks are installed only for the lifetime of this object. Its destructor removes them on
  // a normal return, on EAbort and on any other exception, so ordinary desktop loading is not
  // affected afterwards.
  struct Checks {
    Checks() {
      core::InstallAppEventHandler(kEvCheckDskId, core::Proc2EventHandler(AcceptAnyDesktop));
      core::InstallAppEventHandler(kEvCheckDskDB, core::Proc2EventHandler(CheckStatDesktopDB));
    }
    ~Checks() {
      core::RemoveAppEventHandler(kEvCheckDskId, core::Proc2EventHandler(AcceptAnyDesktop));
      core::RemoveAppEventHandler(kEvCheckDskDB, core::Proc2EventHandler(CheckStatDesktopDB));
    }
  };
  bool loaded = false;
  {
    Checks checks;
    try {
      loaded = LoadDesktopPrompt(&dir, false);
    } catch (const core::EAbort&) {
      return {};
    }
  }
  std::vector<core::tSObject*> windows;
  cellui::TDeskTop* desk = cellui::Desktop();
  if (!loaded || desk == nullptr) return windows;
  // Takes whatever stands on the desktop after the load, leaving out the background view. The
  // pointers remain the desktop's, so the caller must not delete them.
  for (cellui::tView* v = desk->First(); v != nullptr; v = v->NextView())
    if (v != desk->Background) windows.push_back(v);
  return windows;
}

void InitDBStatWindow() {
  // The hooks are set at once, but the key and command handlers need the application object, so
  // their installation waits for the event sent before the run.
  dblayer::tDBStatHooks hooks;
  hooks.message = ShowStatMessage;
  hooks.view_file = ViewStatReport;
  hooks.load_desktop = LoadStatDesktop;
  dblayer::SetDBStatHooks(hooks);
  core::InstallAppEventHandler(cellui::kEvBeforeApplicationRun,
                               core::Proc2EventHandler(hnd_StatBeforeRun));
}

void DoneDBStatWindow() {
  dblayer::SetDBStatHooks({});
  core::RemoveAppEventHandler(cellui::kEvBeforeApplicationRun,
                              core::Proc2EventHandler(hnd_StatBeforeRun));
}

}  // namespace dialogs
