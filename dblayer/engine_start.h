// Starting and stopping the database engine for one database, and the station's registration
// in its "users.lst". The engine starts shared (the normal case) or exclusively (maintenance):
// an exclusive start first takes the description file without sharing, which the maintenance
// watchers of the other programs notice and leave, and then waits until the engine's
// transaction log is free. A shared start meanwhile waits, unregistered and with the engine
// down, until the exclusive phase is over. A start that fails leaves the engine down and the
// station unregistered.
//
// An exclusive start is maintenance: its callers must check the user's maintenance right
// first; the start itself logs the station and the user.
#ifndef DBLAYER_ENGINE_START_H_
#define DBLAYER_ENGINE_START_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/file_open.h"
#include "core/named_events.h"
#include "engine/engine_entry.h"

namespace dblayer {

// The installation flags, one byte per switch.
inline constexpr uint32_t kZnInstallShared = 0x000001;    // 0: exclusive
inline constexpr uint32_t kZnInstallRegister = 0x000100;  // register in "users.lst"
inline constexpr uint32_t kZnInstallSyncClock = 0x010000; // check the clock against the server
inline constexpr uint32_t DefaultZnInstallParams() {
  return kZnInstallShared | kZnInstallRegister | kZnInstallSyncClock;
}
inline constexpr uint16_t kZnModeShared = 5;
inline constexpr uint16_t kZnModeExclusiveStart = 13;

// Events, sent to the application's event list.
inline constexpr const char* kEvZnInstallProgress = "L20PXCZ7L";   // tEvent_ZnInstallProgress
inline constexpr const char* kEvConfigureZnInit = "909XMBJIP";     // tEvent_ConfigureZnInit
inline constexpr const char* kEvCorrectNetConfigure = "L2S3MUOQP"; // uint8_t, 1: corrected
inline constexpr const char* kEvShutdownZarnex = "9OWH2ZQQQ";      // no parameter

struct tEvent_ZnInstallProgress {
  std::string Text;
  long double Progress = -1;  // -1: no measure, else the fraction done
  uint8_t Flag = 0;           // in: 1 the display ends; out: 1 the user asks to stop
};
struct tEvent_ConfigureZnInit {
  engine::INIT Init;
};

void znInstall(std::string_view description_file);
void znInstallEx(std::string_view description_file, uint8_t shared, uint8_t register_station);
// The full start. An empty file name makes the current directory the database directory.
void znInstallEx(std::string_view description_file, uint32_t flags);
// Restarts the engine for the main database, keeping the registration as it is.
void znReInstall(uint8_t shared);
// znReInstall(0); when that fails, back to shared and the first error raised again.
void znSetToExclusiveMode();
void znUnInstall();
void ShutdownZarnex();

// The engine context of the program's thread; null while the engine is down.
engine::tZnContext* ZnContext();
// Whether the engine runs, and the mode word it was started with.
bool ZnStarted();
uint16_t ZnStartMode();

// Sends the progress event; answers the stop flag.
uint8_t DoZnIP(std::string_view text, uint8_t close, long double progress);
void hnd_ZnInstallProgress(core::tEventCall& call);

// Waits are made through the platform's sleep, so that tests move a replaceable clock.
void KillAllUsers(std::string_view description_file, core::FileHandle& handle);

// One look at a database's description file, the way every program of the system learns
// whether another station holds it for its exclusive phase. The file is never kept open.
enum class tZstProbe : uint8_t {
  kFree,       // opened beside the others, or held against others by a reader only
  kExclusive,  // held against others by a handle that may write: the exclusive phase
  kRefused,    // access denied or the network failed (5, 59)
  kError,      // any other failure; the thread's OS error tells which
};
tZstProbe ProbeDescriptionFile(std::string_view description_file);

}  // namespace dblayer

#endif  // DBLAYER_ENGINE_START_H_
