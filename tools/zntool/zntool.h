// What the areas of zntool share: the settings from the options, the output in UTF-8, the
// checks of numbers given as arguments, and an engine started for one command.
#ifndef TOOLS_ZNTOOL_ZNTOOL_H_
#define TOOLS_ZNTOOL_ZNTOOL_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "tools/help_entry.h"

namespace zntool {

using Args = std::vector<std::string>;

// The options given before the command.
struct Settings {
  long timeout = 5, stations = 3, trans_timeout = 5;
  std::string temp_base, trans_dir = ".";
  long cache_kb = 0, image_limit = 0, pool_limit = 0;  // the shared page cache's sizes
  long stop_at = 0, pause_at = 0;                      // crash and pause points of the tests
  // The table key (CP866): the password the table's data are enciphered with and that opens
  // it, as the database layer gives both; and the database's key, the tables' second password.
  std::string key, db_key;
  bool work_copy = false;  // "copy" leaves its files to the system's write-back
};

// One command: its name, its entry in --help, and what runs it with the words after the name.
struct Command {
  const char* name;
  const char* syntax;  // the words after the name
  const char* text;    // lines separated by '\n'
  // More lines of help under the entry (the station's verbs); null none.
  std::string (*details)();
  int (*run)(const std::string& name, const Args& rest, const Settings& settings);
};

// The commands of each area.
extern const Command kFileCommands[];
extern const size_t kFileCommandCount;
extern const Command kTableCommands[];
extern const size_t kTableCommandCount;
extern const Command kStationCommands[];
extern const size_t kStationCommandCount;
extern const Command kMaintenanceCommands[];
extern const size_t kMaintenanceCommandCount;

using tools::HelpEntry;
// The help of the verbs a station reads.
std::string StationVerbsHelp();

// Prints CP866 text as a UTF-8 line; a CR becomes a line break.
void Print(const std::string& cp866);
// Prints the engine's message of `result` and gives the exit status.
int Fail(int result, const std::string& name = {});
// The result code an exception caught in an engine routine stands for.
int ContextError(const std::exception& e);
// A number beyond what `long` holds is refused, never taken as the largest one.
bool ToInt(std::string_view s, long& out);
// Modes, flags and record numbers reach the engine as 32-bit words. A number that does not
// fit is refused with the engine's own error, never cut to its low bits (4294967296 would
// become record 0, which means "a new record").
int WordError(long v, int error = engine::kZnBadOperand);
int Usage(const char* why);
// HOLD: milliseconds, or - (-1) to hold until standard input gives a line or ends.
bool ToHold(std::string_view s, long& ms);
void Hold(long ms);
// NAME:TYPE[:LENGTH[:KEY]]
bool ParseField(const std::string& text, engine::tElemDesc& e);
// The page cache's sizes of the settings, and the handler that counts what the cache served.
void ApplyCache(const Settings& s, engine::INIT& init);
// Bytes this process was served from the shared page cache, by kind (1 constant parts, 2
// index segments, 3 record images).
uint64_t CacheBytes(int kind);
// The settings without the page cache, as commands that do not use it start the engine.
Settings WithoutCache(Settings s);

// A started engine for one command; the station name is the process's own, so that commands
// running side by side keep apart work directories.
class Engine {
 public:
  explicit Engine(const Settings& s);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  int Result() const { return result_; }

 private:
  engine::tZnContext* context_ = nullptr;
  int result_ = 0;
};

// Prints the records of a bit-set result: "NUMBER KEY NUM", KEY the first field (blanks cut),
// NUM the second when it is a 4-byte number, else 0. Gives their count or the error.
int PrintRows(engine::tReqResult& result, const engine::tTab& t, bool print = true);
// The live records whose first field equals `key` (every live record without a key), as the
// table is now: the constant part and its change log together.
int MatchingRecords(engine::tTableHandle h, const std::string* key,
                    std::unique_ptr<engine::tReqResult>& result);
// With --stop-at or --pause-at, the maintenance steps stop or pause there while it lives.
class StepHook {
 public:
  explicit StepHook(const Settings& settings);

 private:
  std::optional<engine::tScopedSeams> seams_;
};

}  // namespace zntool

#endif  // TOOLS_ZNTOOL_ZNTOOL_H_
