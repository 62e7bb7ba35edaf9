// Counting what the database engine does: program-wide byte and request counters fed by the
// engine's notifications, and, while collection is on, per-table counters of opens, closes,
// reads and writes of each table file and of cache reads. The per-table counters are written
// into the table STAT of a statistics database of their own ("DBSTAT" in the program's
// temporary directory); the program-wide ones into a text report.
//
// The window system reaches all of it through one entry, DBStatAction (a key code or a
// command), and shows what it makes through the hooks it installs; without hooks nothing is
// shown (the report is still written and removed, STAT still filled). While the statistics
// desktop is open the statistics database is the current one (tSUBDExchanger).
#ifndef DBLAYER_DB_STAT_H_
#define DBLAYER_DB_STAT_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/dbms.h"
#include "engine/context.h"
#include "engine/engine.h"

namespace dblayer {

// Program-wide counters, in this order.
enum : int {
  kZnBytesRead,
  kZnBytesWritten,
  kZnOpenRequests,
  kZnCloseRequests,
  kZnCacheConstBytes,
  kZnCacheIndexBytes,
  kZnCacheLogBytes,
  kZnCounters
};
using tZnCounters = std::array<uint64_t, kZnCounters>;

// Keys and commands of the entry.
inline constexpr int kKeyClearStats = 0x8500;      // F11
inline constexpr int kKeyShowSinceClear = 0x8800;  // Shift+F12
inline constexpr int kKeyShowSinceStart = 0x8A00;  // Ctrl+F12
inline constexpr int kCmDBStatStart = 46750;
inline constexpr int kCmDBStatStop = 46751;
inline constexpr int kCmDBStatClear = 46752;
inline constexpr int kCmDBStatShow = 46753;

inline constexpr const char* kEvBeforeRun = "KQ57V87TC";
inline constexpr const char* kStatDirName = "DBSTAT";
inline constexpr const char* kStatFileName = "dbstat.ZST";
inline constexpr const char* kReportFileName = "znproto.txt";
// The folder of the statistics desktops, in the current database's directory.
inline constexpr const char* kStatDesktopName = "DSK\\DBSTAT";
// Quit or close: ends the switch to the statistics database.
inline constexpr int kCmQuit = 1;

// One table file's counters.
struct tFileStat {
  uint64_t open_count = 0, open_failed = 0, open_millis = 0;
  uint64_t close_count = 0, close_failed = 0, close_millis = 0;
  uint64_t read_count = 0, read_failed = 0, read_millis = 0, read_bytes = 0;
  uint64_t write_count = 0, write_failed = 0, write_millis = 0, write_bytes = 0;
};
struct tCacheStat {
  uint64_t count = 0, bytes = 0;
};
// Associator, permanent part, change-log header, change-log content; then the caches of
// constant reference books, index directories and the change log. Each made on first use.
struct tTabStatRec {
  std::unique_ptr<tFileStat> file[4];
  std::unique_ptr<tCacheStat> cache[3];
};

struct tTabLog {
  std::string name;   // the table's full file name
  std::string title;
  std::unique_ptr<tTabStatRec> session;  // since collection started; never cleared
  std::unique_ptr<tTabStatRec> current;  // since the last clear
};

class tDBLog {
 public:
  // An existing log, none for a file of the statistics directory, else a new one.
  tTabLog* GetTabLogByName(const std::string& name);
  // Through the engine's description of the handle; a reused handle gets a fresh pair.
  tTabLog* GetTabLogByHandle(engine::tTableHandle handle);
  // Frees the current record of every log.
  void ClearStat();
  // In the order of their names.
  const std::map<std::string, std::unique_ptr<tTabLog>>& Logs() const { return logs_; }

 private:
  std::map<std::string, std::unique_ptr<tTabLog>> logs_;  // byte order: case-sensitive
  std::map<engine::tTableHandle, tTabLog*> handles_;
};

// The engine's description of a handle as a full file name; false when it cannot describe it.
using StatTableDescriber = bool (*)(engine::tTableHandle handle, std::string& full_name);
StatTableDescriber SetStatTableDescriber(StatTableDescriber describer);

// What the window system shows. Each may be null.
struct tDBStatHooks {
  void (*message)(const std::string& text) = nullptr;
  void (*view_file)(const std::string& file_name) = nullptr;   // returns when the viewer closes
  // Loads a statistics desktop from the folder of their desktops, accepting the desktop's
  // identification whatever it is and asking DBStatDesktopCheck about the database it was
  // made for; the windows it opened (each sends the close event when it goes), none when
  // nothing loaded.
  std::vector<core::tSObject*> (*load_desktop)(const std::string& folder) = nullptr;
};
tDBStatHooks SetDBStatHooks(const tDBStatHooks& hooks);

// Installs the handler of the engine configuration (the window system routes its keys and
// commands to DBStatAction).
void InitZnProto();
// Ends the switch to the statistics database, frees the table logs and closes the database.
void DoneZnProto();
// Closes the statistics database before the engine stops; the next show builds it again.
void CloseStatDataBase();

// The protocol routine of the engine start record.
void Proto(void* data, const engine::tEventNotify& notify);

const tZnCounters& ZnCounters();
tDBLog* DBLog();
bool DBStatCollecting();

void znpClearStats();
// The report text of seven values.
std::string znpStatsText(std::string_view title, const tZnCounters& values);
void znpShowStats(std::string_view title);
// Writes "znproto.txt" in the program's temporary directory (a new file only), shows it and
// deletes it. False when the file could not be made.
bool znpShowStatsEx(std::string_view title, const tZnCounters& values);

void DBStatStart();
void DBStatStop();
void DBStatClear();
// Fills STAT with one row per table log, then shows the statistics desktop.
void DBStatShow();
// The STAT table object, empty; the statistics database is built on the first call of a run.
tTable* GetAndClearStatTab();
TSubd* StatDataBase();

// A key code or a command; true when it was one of the statistics'. Key codes carry a scan
// code in the high byte, so commands below 256 are never taken for keys: kCmQuit ends the
// switch to the statistics database and answers false (the command goes on).
bool DBStatAction(int code);

// Whether a desktop made for the database of that description file may be shown as the
// statistics desktop: only the statistics database's ("dbstat", any case, any extension).
// Otherwise the refusal is shown and the answer is false.
bool DBStatDesktopCheck(std::string_view db_file_name);

// The statistics database as the current one while the windows of its desktop are open: it
// ends when the last window closes, when the statistics database closes or on kCmQuit, and
// then makes the database that was current before current again (none when that one closed
// meanwhile). It frees itself when it ends.
class tSUBDExchanger : public core::tSObject {
  VT_CLASS(tSUBDExchanger)
 public:
  // No windows raises the logged EError.
  tSUBDExchanger(tASubd* statistics, const std::vector<core::tSObject*>& windows);
  void Done() override;
  // Restores the current database and frees the exchanger.
  void End();

 private:
  void WindowClosed(core::tEventCall& call);
  void StatisticsClosed(core::tEventCall& call);
  void RememberedClosed(core::tEventCall& call);
  void AnswerCurrent(core::tEventCall& call);
  void AnswerIsMain(core::tEventCall& call);
  void AnswerIsNotMain(core::tEventCall& call);

  tASubd* statistics_;
  TSchemaDef* statistics_schema_;  // compared only: it may be gone
  tASubd* remembered_;
  TSchemaDef* remembered_schema_;
  std::vector<core::tSObject*> windows_;
};
// The running switch; none when the statistics desktop is not open.
tSUBDExchanger* DBStatExchanger();

}  // namespace dblayer

#endif  // DBLAYER_DB_STAT_H_
