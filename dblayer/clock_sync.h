// The station clock against the file server's. Records carry the date and time of entry and
// change, so every station of a database on another machine keeps its clock with that
// machine's. The server's time comes from a replaceable source: by default the time the file
// server stamps on a probe file it is made to write in "TRANS". Setting the station clock is
// off unless enabled (it needs the right to set the system time); then a step over the bound
// is refused, and every change is logged. Otherwise the difference is measured and a warning
// logged.
#ifndef DBLAYER_CLOCK_SYNC_H_
#define DBLAYER_CLOCK_SYNC_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sobject.h"

namespace dblayer {

// Times are hundredths of a second since 1970-01-01 UTC.
class tTimeSource {
 public:
  virtual ~tTimeSource() = default;
  // False when the server's time cannot be had.
  virtual bool ServerTime(std::string_view database_directory, int64_t& hundredths) = 0;
};

class tStationClock {
 public:
  virtual ~tStationClock() = default;
  virtual int64_t GetSysTime() = 0;
  // 0, or the system's error code.
  virtual uint32_t SetSysTime(int64_t hundredths) = 0;
};

struct ClockSyncSettings {
  bool set_clock = false;          // off: measure and warn only
  int64_t max_step = 100 * 3600;   // a larger difference is never set
  int64_t warn_above = 100;        // a difference worth a warning
};
const ClockSyncSettings& GetClockSyncSettings();
void SetClockSyncSettings(const ClockSyncSettings& settings);

// Null restores the default; the caller keeps ownership.
tTimeSource* SetTimeSource(tTimeSource* source);
tStationClock* SetStationClock(tStationClock* clock);

// 200 samples of (server - the middle of the station's readings around it): the mean is the
// delta; true when the deviation is at most 50 hundredths.
bool GetRemoteDelta(std::string_view database_directory, int64_t& delta);

// At engine start: nothing for a database on this machine; up to 5 measures, and a precise one
// applied. Raises the system's EError when none succeeds.
void SetServerTime(std::string_view database_directory);

// The periodic check, one step per call (on idle time). States: 0 idle, 1 warned, 2 ending.
class tTimeSynchronizer {
 public:
  explicit tTimeSynchronizer(std::string database_directory);
  // Runs the step of the state; answers the milliseconds until the next.
  uint32_t Step();
  int State() const { return state_; }
  int Failures() const { return failures_; }
  // The exit code the program is to end with (8) once the check gave up; 0 before.
  int ExitCode() const { return exit_code_; }

 private:
  std::string directory_;
  int state_ = 0;
  int failures_ = 0;
  int exit_code_ = 0;
};

// The periodic check on the application's idle time: registered with the period "ПерСинхр."
// minutes, each step setting the time of the next; it closes together with its owner. When the
// check gives up, the program's exit code becomes 8 and the application is shut down.
class tTimeSyncIdle : public core::tSObject {
 public:
  tTimeSyncIdle(core::tSObject* owner, std::string database_directory);
  const tTimeSynchronizer& Synchronizer() const { return sync_; }

 private:
  static void Idle(TObject* user);
  tTimeSynchronizer sync_;
};

}  // namespace dblayer

#endif  // DBLAYER_CLOCK_SYNC_H_
