// Engine start-up, the exclusive start's notice to the other stations, and shut-down.
#include "dblayer/engine_start.h"

#include <cmath>
#include <cstdlib>

#include "core/case_tables.h"
#include "core/dates.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/named_events.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/clock_sync.h"
#include "dblayer/db_errors.h"
#include "dblayer/db_services.h"
#include "dblayer/net_config.h"
#include "dblayer/station_file.h"
#include "dblayer/trans_man.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace dblayer {

namespace {

engine::tZnContext* g_context = nullptr;
uint16_t g_mode = 0;

constexpr const char* kNotifyText = "Идет оповещение пользователей";
constexpr const char* kMaintenanceWaitText = "Ожидаем завершения регламентных работ";
constexpr const char* kMaintenanceRefusal =
    "Идет выполнение регламентных работ. Повторите подгрузку БД через несколько минут.";
constexpr int32_t kNotifyLimitMs = 300000;
constexpr uint32_t kNotifyRetryMs = 3000;
constexpr int32_t kTrtWaitMs = 5000;

using core::RaiseLogged;

void Wait(uint32_t millis) {
  platform::GetEnv().SleepMillis(millis);
}

int32_t Elapsed(int32_t start) {
  return std::abs(core::TimeMs() - start);
}

std::string DirectoryOf(std::string_view file) {
  const size_t cut = file.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(file.substr(0, cut + 1));
}

// What a start takes from the network configuration.
struct StartSettings {
  std::string station = "USER";
  bool auto_cache = false;
  int32_t image_limit = 0;
  int32_t pool_limit = 0;
  int32_t cache_kb = 0;
  int16_t files = 0;
};

StartSettings GetNetConfigureValue() {
  core::Owned<tMemRecord> record = GetNetConfigure();
  StartSettings s;
  auto num = [&](const char* key) -> int32_t {
    const int n = record->FieldFromName(key);
    return n > 0 ? record->GetAsIntegerByNumber(n) : 0;
  };
  if (int n = record->FieldFromName("NetName"); n > 0) s.station = record->GetAsStringByNumber(n);
  if (int n = record->FieldFromName("АвтоУстан"); n > 0)
    s.auto_cache = record->GetAsBooleanByNumber(n) != 0;
  s.image_limit = num("МаксСпр.");
  s.pool_limit = num("ВсеСпр.");
  s.cache_kb = num("Стран.Кэш");
  s.files = static_cast<int16_t>(num("NumSubdF"));
  ActualizeNetConfigure(*record);
  return s;
}

bool CanCorrectNetConfgure() {
  uint8_t answer = 0;
  core::SendEvent(core::GetAppEventList(), kEvCorrectNetConfigure, &answer);
  GetNetConfigureValue();
  return answer == 1;
}

// Whether the engine failed to take its transaction log.
bool TRTProblem() {
  engine::tErrorInfo info;
  engine::znExtError(info);
  if (info.kind != engine::kIoKindSharing) return false;
  const size_t dot = info.file_name.find_last_of('.');
  return dot != std::string::npos && core::CompareText(info.file_name.substr(dot), ".TRT") == 0;
}

void NotInstall(engine::tZnResult result, bool shared) {
  if (!TRTProblem()) RaiseZnResult(result, {});
  const char* text = shared ? kMaintenanceWaitText
                            : "Ожидаем завершения работы других пользователей";
  const int32_t start = core::TimeMs();
  while (Elapsed(start) < kTrtWaitMs) {
    Wait(1000);
    if (DoZnIP(text, 0, -1) != 0) {
      if (shared) RaiseLogged(kMaintenanceRefusal);
      core::Raise(core::EUserInterrupt());
    }
  }
}

// The engine's transaction log of the database, which an exclusive engine holds against every
// other opening for as long as it runs.
constexpr const char* kTransLogFile = "ZARNEX.TRT";

// Whether another station's engine runs on the database exclusively: its transaction log
// cannot even be looked at. A start without transactions never opens the log itself, so this
// is the only way it learns of a restore or a restructuring under way.
bool HeldExclusively(const std::string& file) {
  std::string dir = DirectoryOf(file);
  if (dir.empty()) {
    std::string current;
    platform::GetEnv().GetCurrentDirectory(&current);
    dir = core::SystemFileName(current);
  }
  const std::string log = core::AddBackSlash(core::AddBackSlash(dir) + "TRANS") + kTransLogFile;
  bool exists = false;
  if (!core::SFileExists(log, exists) || !exists) return false;
  const core::FileHandle handle = core::SFileOpen(log, core::kOpenReadShareAll);
  if (handle != core::kInvalidHandle) {
    core::FileClose(handle);
    return false;
  }
  return platform::GetLastError() == platform::kErrorSharingViolation;
}

bool UnderMaintenance(const std::string& file) {
  return !file.empty() &&
         (ProbeDescriptionFile(file) == tZstProbe::kExclusive || HeldExclusively(file));
}

// A shared start while another station holds the description file for its exclusive phase
// waits for the phase to end before it registers or starts the engine. The engine alone
// would let it in until the exclusive engine is up, and the program, ended again by its
// watcher, would be one more station the exclusive start waits for: a program restarted at
// once after each end could hold the phase off for good.
void WaitForMaintenance(const std::string& file) {
  while (UnderMaintenance(file)) {
    if (DoZnIP(kMaintenanceWaitText, 0, -1) != 0) RaiseLogged(kMaintenanceRefusal);
    Wait(1000);
  }
}

void ConfigZnInitRec(engine::INIT& init) {
  tEvent_ConfigureZnInit e{init};
  core::SendEvent(core::GetAppEventList(), kEvConfigureZnInit, &e);
  init = e.Init;
}

engine::INIT FillInit(const StartSettings& s, uint16_t mode, const std::string& trans) {
  const NetCurrentValues& v = CurrentNetValues();
  engine::INIT init;
  init.max_open_files = s.files;
  init.time_out = NetTimeOutSeconds();
  init.stations = NetStationsFactor();
  init.trans_time_out = 5;
  init.mode = mode;
  init.temp_directory = core::AddBackSlash(core::GetTempDirName()) + "DBMSTMP";
  init.station_name = v.station_name;
  init.trans_directory = trans;
  init.auto_cache = s.auto_cache;
  init.image_limit = static_cast<uint32_t>(s.image_limit);
  init.pool_limit = static_cast<uint32_t>(s.pool_limit);
  init.cache_kb = static_cast<uint32_t>(s.cache_kb);
  return init;
}

// Shown exceptions are the removable ones; the rest (abort, shut-down) go on.
void ShowOrPass(const core::Exception& e) {
  if (!core::RemovableException(e)) throw;
  core::ShowException(e, nullptr);
}

// Registration, then the clock; a correction of the configuration starts both again.
void RegisterAndSync(const std::string& trans, bool do_register, bool sync, bool shared,
                     const std::string& dir) {
  for (;;) {
    uint8_t already = 0;
    try {
      if (do_register) LogInZn(trans, CurrentNetValues().station_name, already);
    } catch (const core::Exception& e) {
      if (already != 1 || !core::RemovableException(e)) throw;
      core::ShowException(e, nullptr);
      if (CanCorrectNetConfgure()) continue;
      core::Raise(core::EUserInterrupt());
    }
    if (!sync || !shared) return;
    try {
      SetServerTime(dir);
      return;
    } catch (const core::Exception& e) {
      LogOutZN();
      ShowOrPass(e);
      if (!CanCorrectNetConfgure()) core::Raise(core::EUserInterrupt());
    }
  }
}

void DefaultProgress(core::tEventCall& call) {
  hnd_ZnInstallProgress(call);
}

}  // namespace

engine::tZnContext* ZnContext() {
  return g_context;
}

bool ZnStarted() {
  return g_context != nullptr && g_context->active;
}

uint16_t ZnStartMode() {
  return g_mode;
}

uint8_t DoZnIP(std::string_view text, uint8_t close, long double progress) {
  tEvent_ZnInstallProgress e;
  e.Text = text;
  e.Progress = progress;
  e.Flag = close;
  core::SendEventEx(core::GetAppEventList(), kEvZnInstallProgress, &e,
                    core::Proc2EventHandler(DefaultProgress));
  return e.Flag;
}

void hnd_ZnInstallProgress(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ZnInstallProgress*>(call.Data);
  if (e->Flag == 0 && e->Progress == -1)
    core::StatusMessage(core::Format("%s (Esc - отказ)", core::StrAlphaOnly(e->Text).c_str()));
  e->Flag = core::KeyPressed() != 0 ? 1 : 0;
}

void KillAllUsers(std::string_view description_file, core::FileHandle& handle) {
  DoZnIP(kNotifyText, 0, 0);
  struct CloseDisplay {
    ~CloseDisplay() {
      try {
        DoZnIP({}, 1, 0);
      } catch (...) {
      }
    }
  } close_display;
  const std::string file(description_file);
  const int32_t start = core::TimeMs();
  for (;;) {
    handle = core::SFileOpen(file, core::kOpenReadWriteExclusive);
    if (handle != core::kInvalidHandle) return;
    const uint32_t code = platform::GetLastError();
    if (code != 5 && code != 32 && code != 33 && code != 59)
      RaiseLogged(core::Format("Не удалось открыть файл \"%s\" ошибка дос: %d", file.c_str(),
                               static_cast<int>(code)));
    const int32_t elapsed = Elapsed(start);
    constexpr const char* kGaveUp =
        "Не смогли проинформировать пользователей о начале регламентных работ.";
    if (elapsed >= kNotifyLimitMs) RaiseLogged(kGaveUp);
    if (DoZnIP(kNotifyText, 0, static_cast<long double>(elapsed) / kNotifyLimitMs) != 0)
      RaiseLogged(kGaveUp);
    Wait(kNotifyRetryMs);
  }
}

tZstProbe ProbeDescriptionFile(std::string_view description_file) {
  const std::string name(description_file);
  const core::FileHandle handle = core::SFileOpen(name, core::kOpenReadShareAll);
  if (handle != core::kInvalidHandle) {
    core::FileClose(handle);
    return tZstProbe::kFree;
  }
  const uint32_t code = platform::GetLastError();
  if (code == platform::kErrorAccessDenied || code == platform::kErrorUnexpNetErr)
    return tZstProbe::kRefused;
  if (code != platform::kErrorSharingViolation && code != platform::kErrorLockViolation)
    return tZstProbe::kError;
  // Only a holder with write access marks the exclusive phase: a user who cannot write the
  // file cannot make the other programs end.
  bool writer = false;
  const bool marked =
      platform::GetEnv().OpenForWriting(core::OsFileName(name), &writer) == 0 && writer;
  platform::SetLastError(code);
  return marked ? tZstProbe::kExclusive : tZstProbe::kFree;
}

void ShutdownZarnex() {
  core::SendEvent(core::GetAppEventList(), kEvShutdownZarnex, nullptr);
  if (g_context != nullptr) engine::znShut(g_context);
  g_context = nullptr;
  g_mode = 0;
}

void znUnInstall() {
  ShutdownZarnex();
  LogOutZN();
}

void znInstall(std::string_view description_file) {
  znInstallEx(description_file, DefaultZnInstallParams());
}

void znInstallEx(std::string_view description_file, uint8_t shared, uint8_t register_station) {
  znInstallEx(description_file, uint32_t{shared} | (uint32_t{register_station} << 8) |
                                    kZnInstallSyncClock);
}

void znInstallEx(std::string_view description_file, uint32_t flags) {
  const bool shared = (flags & 0xFF) != 0;
  const bool register_station = ((flags >> 8) & 0xFF) != 0;
  const bool sync = ((flags >> 16) & 0xFF) != 0;
  const std::string file(description_file);
  core::FileHandle zst = core::kInvalidHandle;
  try {
    CloseAllHandles();
    ShutdownZarnex();
    std::string dir;
    if (!file.empty()) {
      bool exists = false;
      if (!core::SFileExists(file, exists) || !exists)
        RaiseLogged(core::Format("Файла %s не существует.", file.c_str()));
      dir = DirectoryOf(file);
    }
    if (dir.empty()) {
      std::string current;
      platform::GetEnv().GetCurrentDirectory(&current);
      dir = core::SystemFileName(current);
    }
    dir = core::AddBackSlash(dir);
    const std::string trans = dir + "TRANS";
    if (!core::PathExists(trans) &&
        platform::GetEnv().CreateDirectory(core::OsFileName(trans)) != 0 && !core::PathExists(trans))
      RaiseLogged(core::Format("Не удалось создать каталог \"%s\"", trans.c_str()));
    const StartSettings settings = GetNetConfigureValue();
    const uint16_t mode = shared ? kZnModeShared : kZnModeExclusiveStart;
    if (!shared) {
      // Maintenance takes every other station off the database: say who did it.
      core::LogPrintLn(core::Format(
          "Монопольный запуск СУБД %s: станция %s, пользователь %s", file.c_str(),
          CurrentNetValues().station_name.c_str(),
          core::SystemFileName(platform::GetEnv().CurrentUserName()).c_str()));
      KillAllUsers(file, zst);
    }
    struct CloseDisplay {
      ~CloseDisplay() {
        try {
          DoZnIP({}, 1, -1);
        } catch (...) {
        }
      }
    } close_display;
    engine::INIT init;
    for (;;) {
      if (shared) WaitForMaintenance(file);
      RegisterAndSync(trans, register_station, sync, shared, dir);
      init = FillInit(settings, mode, trans);
      // The engine makes its station's directory inside this one, not the way to it.
      core::CreateTempDir();
      platform::GetEnv().CreateDirectory(core::OsFileName(init.temp_directory));
      ConfigZnInitRec(init);
      if (g_context == nullptr) engine::znCreate(g_context);
      g_mode = init.mode;
      for (;;) {
        engine::INIT attempt = init;
        const engine::tZnResult rc = engine::znInit(g_context, &attempt);
        if (rc == 0) break;
        NotInstall(rc, shared);
      }
      // The notice came while this station started: it leaves again before anybody waits
      // for it, and waits itself.
      if (!shared || !UnderMaintenance(file)) break;
      ShutdownZarnex();
      if (register_station) LogOutZN();
    }
    TransEngineStarted((init.mode & engine::kZnModeTransactions) != 0);
  } catch (...) {
    if (zst != core::kInvalidHandle) core::FileClose(zst);
    znUnInstall();
    throw;
  }
  if (zst != core::kInvalidHandle) core::FileClose(zst);
}

void znReInstall(uint8_t shared) {
  TSchemaDef* main = MainDatabase();
  if (main == nullptr) RaiseLogged("Рестарт СУБД невозможен, так как нет открытой СУБД.");
  const std::string file = core::AddBackSlash(main->GetDataBasePath()) +
                           std::string(main->GetDataBaseName()) + ".ZST";
  znInstallEx(file, shared, 0);
}

void znSetToExclusiveMode() {
  try {
    znReInstall(0);
  } catch (const core::Exception& first) {
    const std::exception_ptr saved = first.MakePtr();
    znReInstall(1);
    std::rethrow_exception(saved);
  }
}

}  // namespace dblayer
