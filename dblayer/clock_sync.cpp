// Clock synchronisation with the file server.
#include "dblayer/clock_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/app_hooks.h"
#include "core/clock.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/idle_manager.h"
#include "core/named_events.h"
#include "core/log_hook.h"
#include "core/system_hooks.h"
#include "dblayer/net_config.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/mounts.h"

namespace dblayer {

namespace {

// Measures how far the station's clock is from the file server's and, if the settings allow,
// corrects it. GetRemoteDelta samples the replaceable source and station clock, and TryOnce
// decides whether to ignore, log or apply the difference. SetServerTime does this at once and
// raises on failure, while tTimeSynchronizer spreads it over timed steps that can end the program;
// tTimeSyncIdle runs those steps on idle time. The source, clock and settings are shared by the
// whole process and have no locking here.
constexpr int kSamples = 200;
// In hundredths of a second, so half a second.
constexpr int64_t kPrecise = 50;
constexpr int kAttempts = 5;

// The time the file server stamps on a file it writes.
class FileServerClock : public tTimeSource {
 public:
  bool ServerTime(std::string_view directory, int64_t& hundredths) override {
    const std::string name = core::OsFileName(core::AddBackSlash(directory) + "TRANS\\clock.prb");
    platform::Env& env = platform::GetEnv();
    platform::OpenMode mode;
    mode.read = mode.write = true;
    // Shared access lets several stations use the same probe file at once.
    mode.share_read = mode.share_write = true;
    mode.creation = platform::Creation::kOpenAlways;
    mode.no_follow = true;
    platform::FileHandle h = platform::kInvalidHandle;
    if (env.OpenFile(name, mode, &h) != 0) return false;
    const uint8_t byte = 1;
    size_t done = 0;
    int64_t position = 0;
    // Writing at position 0 keeps the probe from growing with each sample; the flush comes before
    // the time is read so that the write has been passed on.
    const bool written = env.SeekFile(h, 0, 0, &position) == 0 &&
                         env.WriteFile(h, &byte, 1, &done) == 0 && env.FlushFile(h) == 0;
    // Closed before the result is looked at, so a failed write does not leak the handle.
    env.CloseFile(h);
    platform::FileInfo info;
    if (!written || env.GetFileInfo(name, &info) != 0) return false;
    hundredths = info.modified_millis / 10;
    return true;
  }
};

class SystemClock : public tStationClock {
 public:
  int64_t GetSysTime() override { return core::WallMillis() / 10; }
  uint32_t SetSysTime(int64_t hundredths) override {
    return platform::SetSystemClock(hundredths * 10);
  }
};

FileServerClock g_file_server_clock;
SystemClock g_system_clock;
// The setters put the default back for null, so these two pointers can be used without a check.
tTimeSource* g_source = &g_file_server_clock;
tStationClock* g_clock = &g_system_clock;
ClockSyncSettings g_settings;

using core::RaiseLogged;

// One attempt: measured and, when precise, applied as the settings allow.
bool TryOnce(std::string_view directory) {
  int64_t delta = 0;
  // False asks the caller to try again. True means the measurement is settled, even where the
  // clock is left as it was.
  if (!GetRemoteDelta(directory, delta)) return false;
  if (std::llabs(delta) <= g_settings.warn_above) return true;
  if (!g_settings.set_clock) {
    core::LogPrintLn(core::Format("Часы станции расходятся с часами сервера на %lld сотых секунды",
                                  static_cast<long long>(delta)));
    return true;
  }
  // With the default max_step of 360000 hundredths, a difference of more than an hour is logged
  // and not applied.
  if (std::llabs(delta) > g_settings.max_step) {
    core::LogPrintLn(core::Format(
        "Часы станции не переведены: расхождение с сервером %lld сотых секунды больше допустимого",
        static_cast<long long>(delta)));
    return true;
  }
  // The clock is read afresh because the sampling took time. The delta is server minus station, so
  // 250 moves the clock 2.5 seconds forward and -250 moves it back.
  const int64_t now = g_clock->GetSysTime();
  if (g_clock->SetSysTime(now + delta) != 0) return false;
  core::LogPrintLn(core::Format("Часы станции переведены на %lld сотых секунды",
                                static_cast<long long>(delta)));
  return true;
}

bool Remote(std::string_view directory) {
  return platform::IsRemotePath(core::OsFileName(directory));
}

}  // namespace

const ClockSyncSettings& GetClockSyncSettings() {
  return g_settings;
}
void SetClockSyncSettings(const ClockSyncSettings& settings) {
  g_settings = settings;
}

tTimeSource* SetTimeSource(tTimeSource* source) {
  tTimeSource* old = g_source;
  // Just the pointer is kept, so a replacement must live until another one is set. The old pointer
  // is returned so that the caller can put it back.
  g_source = source != nullptr ? source : &g_file_server_clock;
  return old;
}

tStationClock* SetStationClock(tStationClock* clock) {
  tStationClock* old = g_clock;
  g_clock = clock != nullptr ? clock : &g_system_clock;
  return old;
}

bool GetRemoteDelta(std::string_view directory, int64_t& delta) {
  int64_t samples[kSamples];
  int64_t sum = 0;
  for (int64_t& d : samples) {
    const int64_t t1 = g_clock->GetSysTime();
    int64_t r = 0;
    if (!g_source->ServerTime(directory, r)) return false;
    const int64_t t2 = g_clock->GetSysTime();
    // The server's time is set against the middle of the two readings, as if the request took
    // equally long both ways: readings 1000 and 1010 with a server time of 1105 give 100.
    d = r - (t1 + t2) / 2;
    sum += d;
  }
  // The mean is handed out even when the spread turns out too wide, so callers must use delta only
  // after a true result.
  delta = sum / kSamples;
  double squares = 0;
  for (int64_t d : samples) squares += static_cast<double>(d - delta) * static_cast<double>(d - delta);
  // The fraction is dropped before the comparison, so a deviation of 50.9 still passes.
  const auto deviation = static_cast<int64_t>(std::sqrt(squares / kSamples));
  return deviation <= kPrecise;
}

void SetServerTime(std::string_view directory) {
  if (!Remote(directory)) return;
  for (int attempt = 0; attempt < kAttempts; ++attempt)
    if (TryOnce(directory)) return;
  RaiseLogged(core::Format("Ошибка. Не удалось синхронизировать время с сервером %s.",
                           std::string(directory).c_str()));
}

tTimeSynchronizer::tTimeSynchronizer(std::string database_directory)
    : directory_(std::move(database_directory)) {}

uint32_t tTimeSynchronizer::Step() {
  // Minutes to milliseconds: a sync_period of 10 gives 600000.
  const uint32_t period = uint32_t{CurrentNetValues().sync_period} * 60000u;
  switch (state_) {
    case 0: {
      // A database on this machine counts as done without a measurement and just waits for the
      // next period.
      bool ok = !Remote(directory_);
      for (int attempt = 0; !ok && attempt < kAttempts; ++attempt) ok = TryOnce(directory_);
      if (ok) {
        failures_ = 0;
        return period;
      }
      // The first two failed steps are retried after a minute; the third gives up, after up to 15
      // attempts in total.
      if (++failures_ < 3) return 60000;
      core::LogPrintLn(core::Format("Не удалось установить время с сервером %s",
                                    directory_.c_str()));
      // Only a station that is to keep the clock itself is stopped for it.
      if (!g_settings.set_clock) {
        failures_ = 0;
        return period;
      }
      // The time shown is five minutes ahead, matching the 300000 ms returned below; the next
      // state adds 5 seconds before the shutdown.
      const platform::CivilTime end =
          platform::LocalFromWall(core::WallMillis() + 5 * 60000);
      core::StatusMessage(core::Format("Не удалось установить время, программа будет прервана в %02d:%02d",
                                       end.hour, end.minute));
      core::LogPrintLn("Выход из программы из-за ошибки установки времени.");
      // No path leads back to state 0, so from here the program ends even if the server's time
      // becomes available again.
      state_ = 1;
      return 300000;
    }
    case 1:
      state_ = 2;
      exit_code_ = 8;
      // The exit code is set one step before the shutdown, so it is in place when the application
      // ends.
      core::SetProgramExitCode(exit_code_);
      return 5000;
    default:
      core::ShutDownApp();
  }
}

tTimeSyncIdle::tTimeSyncIdle(core::tSObject* owner, std::string database_directory)
    : sync_(std::move(database_directory)) {
  // A sync_period of 0 would register a period of 0; the lower bound makes it 1 ms.
  const uint32_t period = std::max<uint32_t>(uint32_t{CurrentNetValues().sync_period} * 60000u, 1);
  core::RegisterAppIdleProc(period, &tTimeSyncIdle::Idle, this);
  if (owner != nullptr)
    core::InstallEventHandler(owner, core::kEvClose,
                              core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
}

void tTimeSyncIdle::Idle(TObject* user) {
  auto* self = static_cast<tTimeSyncIdle*>(user);
  const uint32_t next = self->sync_.Step();
  core::tIdleAppManager* manager = nullptr;
  core::SendEvent(core::GetAppEventList(), core::kEvGetIdleAppManager, &manager);
  // Step's answer becomes the new period. If no manager answered the event, the registered period
  // stays in force.
  if (manager != nullptr) manager->ChangeCallPeriod(next, &tTimeSyncIdle::Idle, self);
}

}  // namespace dblayer
