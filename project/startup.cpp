// The start-up handlers.
#include "project/startup.h"

#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/files.h"
#include "core/format.h"
#include "core/idle_manager.h"
#include "core/project_info.h"
#include "dblayer/clock_sync.h"
#include "dblayer/db_services.h"
#include "project/config_file.h"
#include "project/config_record.h"
#include "project/maintenance.h"
#include "project/temp_files.h"
#include "project/window_params.h"

namespace project {

namespace {

// Ties configuration and background work to three application events and keeps the two settings
// taken from them. The execute handler reads part 0 of the configuration file and passes the event
// on, with the program running inside that pass, then writes part 1. The before-run handler reads
// part 1, checks the free space and creates the idle-time objects. The change handler applies the
// sleep time and the clipboard setting again.
constexpr uint16_t kCmOpenTable = 209;
uint32_t g_background_sleep = 1000;
bool g_clipboard_allowed = true;

// The clock check of the main database, one step per due idle call.
class tClockCheck : public core::tSObject {
  VT_CLASS(tClockCheck)
 public:
  // Leaves both pointers null and registers nothing, so Step is not called for an object made this
  // way.
  tClockCheck() = default;
  tClockCheck(core::tSObject* owner, const std::string& directory)
      : sync_(new dblayer::tTimeSynchronizer(directory)) {
    // Ties the object to its owner's close event; hnd_BeforeApplicationRun keeps no pointer to it.
    core::InstallEventHandler(owner, core::kEvClose,
                              core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
    // manager_ is null until this call returns, which is why Step tests it before use.
    manager_ = core::RegisterAppIdleProc(1, &tClockCheck::Step, this);
  }
  ~tClockCheck() override { delete sync_; }

 private:
  static void Step(core::TObject* user) {
    auto* self = static_cast<tClockCheck*>(user);
    // Step's result becomes the period until the next call; a result of 0 is raised to 1.
    const uint32_t next = self->sync_->Step();
    if (self->manager_ != nullptr)
      self->manager_->ChangeCallPeriod(std::max<uint32_t>(next, 1), &tClockCheck::Step, self);
  }
  dblayer::tTimeSynchronizer* sync_ = nullptr;
  core::tIdleAppManager* manager_ = nullptr;
};

}  // namespace

VT_DEFINE_CLASS(tClockCheck, core::tSObject, 0)

namespace {

// Reads a part of the configuration file when it exists; an error that may be shown is
// shown behind the prefix and the program goes on with defaults.
void ReadShowing(uint8_t part, const char* what) {
  const std::string name = ConfigFileName();
  // A missing file is no error: the values in force simply stay.
  if (!core::FileExists(name)) return;
  try {
    ReadConfig(name, part);
  } catch (const std::exception& e) {
    // Errors that must not be swallowed go on to the caller.
    if (!core::RemovableException(e)) throw;
    const std::string prefix = core::Format(
        "Ошибка при чтении %s,\rбудут использованы умолчательные значения параметров.\r"
        "Возникшая ошибка:\r",
        what);
    if (auto* own = dynamic_cast<const core::Exception*>(&e)) {
      // The caught object is const, so the prefix goes onto a copy: rethrowing the copy gives a
      // reference that SetMessage may change.
      std::exception_ptr copy = own->MakePtr();
      try {
        std::rethrow_exception(copy);
      } catch (core::Exception& shown) {
        shown.SetMessage(prefix + shown.Message());
        core::ShowException(shown, nullptr);
      }
    } else {
      // An exception from outside the core hierarchy offers only its text, so it is wrapped in an
      // EError for display.
      core::ShowException(core::EError(prefix + e.what()), nullptr);
    }
  }
}

}  // namespace

std::string ConfigFileName() { return core::ProjectFileName() + ".CNF"; }

uint32_t BackgroundSleepTime() { return g_background_sleep; }
bool WindowsClipboardAllowed() { return g_clipboard_allowed; }

void ResetBackgroundSleepTime() {
  int32_t period = 0;
  // A setting of 250 gives 250, while a missing one, 0 or -5 gives 1000.
  g_background_sleep = TryGetDefaultInt("ВрАктивФон", period) && period > 0 ? uint32_t(period) : 1000;
  cellui::SetBackgroundSleepTime(g_background_sleep);
}

void hnd_ApplicationExecute(core::tEventCall& call) {
  // The file and the command line are read before the event is passed on, because the program has
  // already run when PassEvent returns.
  ReadShowing(0, "параметров окна программы");
  ParseFormCommandLineParams();
  try {
    core::PassEvent(call);
  } catch (const core::EAppShutDown&) {
    // An orderly end: the configuration is kept all the same.
    WriteConfig(ConfigFileName(), 1);
    // The shutdown still has to reach the caller. An exception of another type leaves without the
    // configuration being written.
    throw;
  }
  WriteConfig(ConfigFileName(), 1);
}

void hnd_BeforeApplicationRun(core::tEventCall& call) {
  core::PassEvent(call);
  // When another handler has taken the event, neither the configuration nor the idle-time objects
  // are set up here.
  if (call.Handled) return;
  // The record must exist before its values are read from the file and before the free-space check
  // asks for its limit.
  if (ConfigRecord() == nullptr) InitConfigure();
  ReadShowing(1, "проектной конфигурации");
  CheckFreeSpaceOnStation();
  // The event's data must be the application object, since this cast does no check.
  auto* app = static_cast<core::tSObject*>(call.Data);
  new tMaintenance(app);
  if (dblayer::TSchemaDef* main = dblayer::MainDatabase())
    new tClockCheck(app, std::string(main->GetDataBasePath()));
  // Ctrl+Alt+T opens a table.
  if (auto* view = dynamic_cast<cellui::tView*>(app))
    cellui::AddLongHotKey(view, std::string(1, char(cellui::kbCtrl | cellui::kbAlt)) + "T", kCmOpenTable);
  ResetBackgroundSleepTime();
}

void hnd_ConfigurationChanged(core::tEventCall& call) {
  (void)call;
  // Done first, because a missing clipboard setting ends the handler two lines further on.
  ResetBackgroundSleepTime();
  int32_t allowed = 0;
  if (!TryGetDefaultInt("РазрБуфWin", allowed)) return;
  g_clipboard_allowed = allowed != 0;
  cellui::tCommandSet commands;
  // The three commands are switched as one group, so they agree with g_clipboard_allowed.
  commands.set(29);
  commands.set(30);
  commands.set(31);
  if (g_clipboard_allowed)
    cellui::EnableCommands(commands);
  else
    cellui::DisableCommands(commands);
}

void InitStartup() {
  core::InstallAppEventHandler(cellui::kEvApplicationExecute,
                               core::Proc2EventHandler(hnd_ApplicationExecute));
  core::InstallAppEventHandler(cellui::kEvBeforeApplicationRun,
                               core::Proc2EventHandler(hnd_BeforeApplicationRun));
  core::InstallAppEventHandler(kEvConfigChanged, core::Proc2EventHandler(hnd_ConfigurationChanged));
}

// Removal names the same event and function pairs as InitStartup; a handler added there needs its
// line here too.
void DoneStartup() {
  core::RemoveAppEventHandler(cellui::kEvApplicationExecute,
                              core::Proc2EventHandler(hnd_ApplicationExecute));
  core::RemoveAppEventHandler(cellui::kEvBeforeApplicationRun,
                              core::Proc2EventHandler(hnd_BeforeApplicationRun));
  core::RemoveAppEventHandler(kEvConfigChanged, core::Proc2EventHandler(hnd_ConfigurationChanged));
}

}  // namespace project
