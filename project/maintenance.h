// The maintenance-mode watcher every program of the framework runs: while another station
// holds the database's description file for its exclusive phase, the watcher notices it on
// its idle polls, warns the user with beeps and a status-line message and, about a minute
// later, ends the program with exit code 8. It also ends the program in order after a fatal
// engine input/output error, and does nothing while this program holds the engine
// exclusively.
//
// The marker it probes is a handle of the description file that denies others reading and has
// write access: a user who cannot write the file cannot make other programs end.
//
// States: 0 watching, 1 warned (counting down), 2 ending; there is no way back from 1 or 2.
#ifndef PROJECT_MAINTENANCE_H_
#define PROJECT_MAINTENANCE_H_

#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/idle_manager.h"
#include "core/sobject.h"

namespace project {

using core::EError;
VT_DECLARE_EXCEPTION(EMaintenanceException, EError);

inline constexpr uint32_t kMaintenancePeriod = 60000;
inline constexpr uint32_t kMaintenanceFailedPeriod = 5000;
inline constexpr uint32_t kMaintenanceWarningWait = 5000;
inline constexpr int32_t kMaintenanceCountdown = 11;
inline constexpr int kMaintenanceExitCode = 8;
inline constexpr const char* kMaintenanceWarning =
    "Внимание! Будут проводиться регламентные работы, выйдите из программы";

// The factor every period and wait of the watcher is multiplied by (1 unless a test's
// program shortens them).
void SetMaintenanceTimeScale(double scale);
double MaintenanceTimeScale();

// The beep: BEL on the terminal; a log line when the program runs headless or without a
// window. Replaceable, so a test can count them.
using tBeepHook = void (*)(uint32_t hertz, uint32_t millis);
tBeepHook SetBeepHook(tBeepHook hook);
void Beep(uint32_t hertz, uint32_t millis);

class tMaintenance : public core::tSObject {
  VT_CLASS(tMaintenance)
 public:
  // Registers the idle step and the show-exception handler; freed when the owner closes.
  explicit tMaintenance(core::tSObject* owner);
  ~tMaintenance() override;

  void Idle();
  // One probe of the main database's description file.
  void TryLockZstFile();

  uint8_t State() const { return state_; }
  int32_t Failures() const { return failures_; }
  int32_t Countdown() const { return countdown_; }
  uint32_t Period() const { return period_; }
  // The warning threshold: the engine's hold-retry count.
  static int32_t Threshold();

 private:
  static void IdleProc(core::TObject* user);
  void hnd_ShowException(core::tEventCall& call);
  void SetPeriod(uint32_t period);
  void Warn();

  uint8_t state_ = 0;
  int32_t failures_ = 0;
  int32_t countdown_ = 0;
  core::tIdleAppManager* idle_ = nullptr;
  bool showing_ = false;
  bool busy_ = false;
  uint32_t period_ = 0;
};

void PrintToLogAboutShutdown();

}  // namespace project

#endif  // PROJECT_MAINTENANCE_H_
