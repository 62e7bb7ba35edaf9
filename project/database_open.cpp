// Database opening and the engine's installation progress.
#include "project/database_open.h"

#include <string>

#include "cellui/cellui.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/dbms.h"
#include "dblayer/engine_start.h"
#include "dblayer/schema.h"
#include "project/temp_files.h"

namespace project {

namespace {

constexpr int kEscape = 27;
// Null while no window is open. hnd_ZnInstallProgress creates the window on demand and later
// events reuse it; an event with a nonzero flag or DoneDatabaseOpen closes it.
core::tProgress* g_progress = nullptr;

void CloseProgress() {
  if (g_progress != nullptr) core::DisposeObject(g_progress);
}

}  // namespace

void hnd_MainDataBaseOpen(core::tEventCall& call) {
  // The drive is told of before the older handlers may refuse the open: the user learns of a
  // full disk even when the station is not let in.
  auto* e = static_cast<dblayer::tEvent_DataBaseOpen*>(call.Data);
  // A Refuse of 1 means a newer handler has already turned the open down. The schema is checked
  // because the drive is found from its database path.
  if (e != nullptr && e->Refuse != 1 && e->DataBase != nullptr && e->DataBase->Schema() != nullptr)
    CheckFreeSpaceOnDBDrive(std::string(e->DataBase->Schema()->GetDataBasePath()));
  core::PassEvent(call);
}

void hnd_ZnInstallProgress(core::tEventCall& call) {
  // Without the application there is nowhere to show progress, so the event is left unhandled.
  if (cellui::TheApplication() == nullptr) return;
  call.Handled = true;
  auto* e = static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data);
  // Progress -1 is the waiting phase, shown on the status line. Flag works both ways: nonzero on
  // entry ends the display, and setting it to 1 asks for cancellation.
  if (e->Progress == -1) {
    if (e->Flag != 0) {
      core::EnableStatus();
      return;
    }
    core::StatusMessage(e->Text + " (Нажмите ESC - для отмены)");
    if (core::KeyPressed() == kEscape) e->Flag = 1;
    return;
  }
  if (e->Flag != 0) {
    CloseProgress();
    return;
  }
  // The window keeps the text of the event that opened it; later events pass on just their ratio.
  // When the update returns false, the flag carries the cancellation back to the sender.
  if (g_progress == nullptr) g_progress = core::CreateProgressWindowDef("Подождите ...", e->Text);
  if (g_progress != nullptr && !g_progress->UpdateRatio(float(e->Progress))) e->Flag = 1;
}

void InitDatabaseOpen() {
  core::InstallAppEventHandler(dblayer::kEvMainDataBaseOpen,
                               core::Proc2EventHandler(hnd_MainDataBaseOpen));
  core::InstallAppEventHandler(dblayer::kEvZnInstallProgress,
                               core::Proc2EventHandler(hnd_ZnInstallProgress));
}

void DoneDatabaseOpen() {
  core::RemoveAppEventHandler(dblayer::kEvMainDataBaseOpen,
                              core::Proc2EventHandler(hnd_MainDataBaseOpen));
  core::RemoveAppEventHandler(dblayer::kEvZnInstallProgress,
                              core::Proc2EventHandler(hnd_ZnInstallProgress));
  // Closes a window left open when no event with a nonzero flag came to end the installation's
  // display.
  CloseProgress();
}

}  // namespace project
