// The maintenance-mode watcher.
#include "project/maintenance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/dates.h"
#include "core/exception_show.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/db_services.h"
#include "dblayer/engine_start.h"
#include "dblayer/net_config.h"
#include "dblayer/schema.h"
#include "engine/engine_entry.h"
#include "platform/std_streams.h"

namespace project {

// Runs a small state machine from an idle timer. While watching, each poll probes the description
// file and counts the refusals since the last free probe; at the threshold the user is warned,
// further polls count down, and the last ones set the exit code and shut the program down. Probe
// errors leave as exceptions, which the idle step shows and the show-exception handler keeps to
// one message at a time.
VT_DEFINE_CLASS(tMaintenance, core::tSObject, 0)

namespace {

double g_scale = 1;

void DefaultBeep(uint32_t hertz, uint32_t millis) {
  cellui::tCellWindow* window = cellui::MainWindow();
  const bool terminal =
      window != nullptr && dynamic_cast<cellui::tTerminalDevice*>(&window->Device()) != nullptr;
  if (terminal) {
    platform::WriteStdOut("\a");
    return;
  }
  core::LogPrintLn(core::Format("Звуковой сигнал %u Гц, %u мс", hertz, millis));
}

tBeepHook g_beep = DefaultBeep;

uint32_t Scaled(uint32_t millis) {
  // Never less than 1, so a tiny scale cannot make a zero period: 60000 at scale 0.01 gives 600,
  // 5000 at 0.00001 gives 1.
  return uint32_t(std::max(1.0, std::round(millis * g_scale)));
}

void WarningBeep() { Beep(659, 310); }

std::string TimeText() {
  const int32_t s = core::CurrentTime();
  char b[16];
  // The time is in seconds since midnight: 3725 prints as 01:02:05.
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return b;
}

}  // namespace

// A scale of zero or less means 1. A watcher that already runs keeps its period until its next
// SetPeriod.
void SetMaintenanceTimeScale(double scale) { g_scale = scale > 0 ? scale : 1; }
double MaintenanceTimeScale() { return g_scale; }

tBeepHook SetBeepHook(tBeepHook hook) {
  tBeepHook old = g_beep;
  // Null brings the default back, so Beep can call the hook unchecked; the old hook is returned
  // for the caller to restore.
  g_beep = hook != nullptr ? hook : DefaultBeep;
  return old;
}

void Beep(uint32_t hertz, uint32_t millis) { g_beep(hertz, millis); }

void PrintToLogAboutShutdown() {
  core::LogPrintLn("***");
  core::LogPrintLn("*** " + TimeText() + " Внимание!");
  core::LogPrintLn("*** Из-за ошибок операционной системы при работе");
  core::LogPrintLn("*** с файлами работа программы прекращена.");
  core::LogPrintLn("***");
}

tMaintenance::tMaintenance(core::tSObject* owner) {
  if (owner != nullptr)
    core::InstallEventHandler(owner, core::kEvClose,
                              core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  period_ = Scaled(kMaintenancePeriod);
  idle_ = core::RegisterAppIdleProc(period_, &tMaintenance::IdleProc, this);
  core::InstallAppEventHandler(cellui::kEvShowException,
                               core::tEventHandler::Of<&tMaintenance::hnd_ShowException>(this));
}

tMaintenance::~tMaintenance() {
  core::RemoveAppEventHandler(cellui::kEvShowException,
                              core::tEventHandler::Of<&tMaintenance::hnd_ShowException>(this));
}

void tMaintenance::IdleProc(core::TObject* user) {
  // Shown here, one at a time, so that a failing probe never ends the main loop.
  try {
    static_cast<tMaintenance*>(user)->Idle();
  } catch (const EMaintenanceException& e) {
    core::ShowException(e, nullptr);
  }
}

int32_t tMaintenance::Threshold() { return dblayer::NetTimeOutSeconds(); }

void tMaintenance::SetPeriod(uint32_t period) {
  period_ = Scaled(period);
  if (idle_ != nullptr) idle_->ChangeCallPeriod(period_, &tMaintenance::IdleProc, this);
}

void tMaintenance::Idle() {
  // The warning's wait keeps idle processing going, which comes back here.
  if (busy_) return;
  busy_ = true;
  // Clears the flag on every way out, also when the probe raises; otherwise one error would leave
  // the watcher idle for good.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{busy_};
  switch (state_) {
    case 0:
      if (engine::WasFatalZnError()) {
        // Set before the message box, so the first poll after the user closes it goes straight to
        // the shutdown.
        state_ = 2;
        WarningBeep();
        PrintToLogAboutShutdown();
        core::MessageBox(
            "\x03Внимание!\rИз-за ошибок операционной системы при работе с файлами работа "
            "программы будет прекращена.",
            cellui::mfError | cellui::mfOKButton);
      } else if (dblayer::MainDatabase() != nullptr) {
        TryLockZstFile();
      }
      break;
    case 1:
      ++countdown_;
      // Warn leaves the count at 1, so the eleventh poll makes it 12 and passes the limit of 11.
      // At 5 seconds a poll that is 55 seconds, and the next poll shuts down.
      if (countdown_ > kMaintenanceCountdown) {
        state_ = 2;
        WarningBeep();
        core::SetProgramExitCode(kMaintenanceExitCode);
      } else {
        WarningBeep();
      }
      break;
    default:
      core::ShutDownApp();
  }
}

void tMaintenance::TryLockZstFile() {
  if (!engine::IsZnInstalled() || engine::IsZnExclusiveInstalled()) return;
  dblayer::TSchemaDef* main = dblayer::MainDatabase();
  if (main == nullptr) return;
  const std::string name = core::AddBackSlash(main->GetDataBasePath()) +
                           std::string(main->GetDataBaseName()) + ".zst";
  switch (dblayer::ProbeDescriptionFile(name)) {
    case dblayer::tZstProbe::kFree:
      failures_ = 0;
      SetPeriod(kMaintenancePeriod);
      return;
    case dblayer::tZstProbe::kError:
      // Raising here leaves the failure count and the period as they were, so an error neither
      // counts as a refusal nor clears earlier ones.
      core::Raise(core::ELog(
          EMaintenanceException(
              "Ошибка попытки захвата файла ZST при проверке начала регламентных работ"),
          3));
    case dblayer::tZstProbe::kExclusive:
    case dblayer::tZstProbe::kRefused:
      break;
  }
  ++failures_;
  // Polls speed up from 60 to 5 seconds before Warn can run, and the countdown then keeps this
  // shorter period.
  SetPeriod(kMaintenanceFailedPeriod);
  if (failures_ >= Threshold()) Warn();
}

void tMaintenance::Warn() {
  WarningBeep();
  core::tStatusLineHandle handle;
  core::LockStatusLine(kMaintenanceWarning, handle);
  core::Delay(Scaled(kMaintenanceWarningWait));
  // The state changes only after the wait; polls that come during it are turned away by `busy_`.
  state_ = 1;
  countdown_ = 1;
}

void tMaintenance::hnd_ShowException(core::tEventCall& call) {
  auto* e = static_cast<cellui::tEvent_ShowException*>(call.Data);
  if (dynamic_cast<const EMaintenanceException*>(e->Error) == nullptr) return;
  // A second probe error while the first message is still open is marked handled and dropped, so
  // messages do not pile up.
  if (showing_) {
    call.Handled = true;
    return;
  }
  showing_ = true;
  try {
    core::PassEvent(call);
  } catch (...) {
    // Left set, the flag would silence every later maintenance error.
    showing_ = false;
    throw;
  }
  showing_ = false;
}

}  // namespace project
