// zntool: a command-line driver of the engine, so that tests and scripts can work the engine
// from outside a test program and from several processes at once. Output is UTF-8; the exit
// status is 0 or the absolute value of the engine's result code.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/code_pages.h"
#include "core/files.h"
#include "core/runtime_init.h"
#include "engine/engine.h"
#include "platform/env.h"
#include "platform/testing/fake_clock.h"
#include "tools/zntool/zntool.h"

namespace zntool {
namespace {

// The options half of the help text. It ends with the heading "Commands:" because Help() appends
// the entries of the command tables straight after it. The defaults quoted here are plain text,
// not read from Settings, so a changed default has to be changed in both places.
constexpr const char* kHelp =
    "zntool - a driver of the engine\n"
    "\n"
    "Usage: zntool [options] COMMAND [ARGS]\n"
    "\n"
    "Options (before the command):\n"
    "  --timeout S      time-out of shared-access retries in seconds (default 5)\n"
    "  --stations N     number of stations, the base of the retry wait (default 3)\n"
    "  --temp DIR       base of the station's work directory (default TEMP, or the system's\n"
    "                   temporary directory when there is no TEMP)\n"
    "  --instant-wait   the retry waits move a simulated clock instead of sleeping, so a\n"
    "                   request that keeps failing gives up at once (for tests)\n"
    "  --clock-ahead S  like --instant-wait, with the clock set S seconds after now, so that\n"
    "                   other stations' transactions look older (for tests)\n"
    "  --trans-timeout S  seconds a transaction of the station may live (default 5)\n"
    "  --trans DIR      directory of the transaction log \"ZARNEX.TRT\" (default .)\n"
    "  --stop-at N      (for crash tests) at the N-th step of a copy, a move of packed\n"
    "                   files, the writing of a replace's new log, or a pack or replace swap\n"
    "                   (\"copy ZDT\", \"move ZAS\", \"write ZDN\", \"delete ZDT\",\n"
    "                   \"rename ZAS\", ...) print \"stopped at STEP\" and stop dead, waiting\n"
    "                   to be killed\n"
    "  --pause-at N     (for tests) at the N-th such step print \"paused at STEP\" and go on\n"
    "                   after a line or the end of standard input\n"
    "  --cache KB       the shared page cache's size for record images (default 0: none)\n"
    "  --image-limit KB the largest constant part the cache holds whole (default 0)\n"
    "  --work-copy      \"copy\" makes a work copy as the packer does: its files are left to\n"
    "                   the system's write-back instead of being synced\n"
    "  --pool-limit KB  the largest pool of constant parts (default 0)\n"
    "  --key KEY        the table's key: a table made with it is enciphered with it, and\n"
    "                   one that has a key opens, copies, packs and is repaired only with\n"
    "                   it (of a dbltool description: the key= of a table with protect=,\n"
    "                   else the database's key=)\n"
    "  --db-key KEY     the database's key=, the tables' second password\n"
    "\n"
    "Commands:\n";

constexpr const char* kHelpEnd =
    "\n"
    "A failure prints the engine's message and exits with the result code's absolute value.\n";

// The areas of commands, in the order of --help.
const std::pair<const Command*, size_t> kAreas[] = {
    {kFileCommands, kFileCommandCount},
    {kTableCommands, kTableCommandCount},
    {kStationCommands, kStationCommandCount},
    {kMaintenanceCommands, kMaintenanceCommandCount},
};

// Searches the areas in the order of kAreas, so a name present in two of them would resolve to the
// earlier one. The result points into a static table and stays valid for the whole run; null means
// that no area has the name.
const Command* FindCommand(const std::string& name) {
  for (const auto& [commands, count] : kAreas)
    for (size_t k = 0; k < count; ++k)
      if (name == commands[k].name) return &commands[k];
  return nullptr;
}

void Help() {
  std::string text = kHelp;
  for (const auto& [commands, count] : kAreas) {
    for (size_t k = 0; k < count; ++k) {
      const Command& c = commands[k];
      text += HelpEntry(2, 25, c.name, c.syntax, c.text);
      // Only a command with a sublanguage of its own has details; "station" uses them to list its
      // verbs below its entry.
      if (c.details != nullptr) text += c.details();
    }
  }
  // "--help" is handled among the options in main and stands in no command table, so its entry is
  // added by hand.
  text += HelpEntry(2, 25, "--help", "", "this text");
  text += kHelpEnd;
  std::fputs(text.c_str(), stdout);
}

}  // namespace
}  // namespace zntool

int main(int argc, char** argv) {
  using namespace zntool;
  std::vector<std::string> args(argv + 1, argv + argc);
  Settings settings;
  long clock_ahead = 0;
  bool instant_wait = false;
  size_t i = 0;
  // Options are taken until the first word that is not one, and that word is the command. With
  // "--timeout 2 verify T" the loop stops at i = 2 on "verify", leaving "T" for the command. An
  // option that lacks its value matches no branch, so it also ends the loop and is then looked up
  // as a command.
  for (; i < args.size(); ++i) {
    // Recognised only before the command; after it, "--help" is just another argument of that
    // command.
    if (args[i] == "--help" || args[i] == "-h") {
      Help();
      return 0;
    }
    if ((args[i] == "--stop-at" || args[i] == "--pause-at") && i + 1 < args.size()) {
      // Both options share one check by writing through a reference. Steps count from 1, so 0 is
      // refused here, while the numeric options below accept it.
      long& at = args[i] == "--stop-at" ? settings.stop_at : settings.pause_at;
      if (!ToInt(args[++i], at) || at < 1) return Usage("a step number is expected");
      continue;
    }
    if (args[i] == "--instant-wait") {
      instant_wait = true;
      continue;
    }
    if (args[i] == "--work-copy") {
      settings.work_copy = true;
      continue;
    }
    if (args[i] == "--temp" && i + 1 < args.size()) {
      // Paths and keys go to the engine in the OEM code page, so they are converted once here and
      // the commands use them as they stand.
      settings.temp_base = core::Utf8ToOem(args[++i]);
      continue;
    }
    if ((args[i] == "--key" || args[i] == "--db-key") && i + 1 < args.size()) {
      std::string& key = args[i] == "--key" ? settings.key : settings.db_key;
      key = core::Utf8ToOem(args[++i]);
      continue;
    }
    if (args[i] == "--trans" && i + 1 < args.size()) {
      settings.trans_dir = core::Utf8ToOem(args[++i]);
      continue;
    }
    if ((args[i] == "--timeout" || args[i] == "--stations" || args[i] == "--trans-timeout" ||
         args[i] == "--clock-ahead" || args[i] == "--cache" || args[i] == "--image-limit" ||
         args[i] == "--pool-limit") &&
        i + 1 < args.size()) {
      long v;
      // The value is read at i + 1 without moving i, because the comparisons below still need
      // args[i] to know which option it belongs to.
      if (!ToInt(args[i + 1], v) || v < 0) return Usage("a number is expected");
      if (args[i] == "--timeout") settings.timeout = v;
      if (args[i] == "--stations") settings.stations = v;
      if (args[i] == "--trans-timeout") settings.trans_timeout = v;
      if (args[i] == "--cache") settings.cache_kb = v;
      if (args[i] == "--image-limit") settings.image_limit = v;
      if (args[i] == "--pool-limit") settings.pool_limit = v;
      // The offset is applied to the simulated clock alone, so this option has to switch that
      // clock on as well.
      if (args[i] == "--clock-ahead") {
        clock_ahead = v;
        instant_wait = true;
      }
      ++i;
      continue;
    }
    // Anything unrecognised, a misspelt option included, is left for FindCommand to accept or
    // refuse.
    break;
  }
  if (i == args.size()) return Usage("no command");
  const Command* command = FindCommand(args[i]);
  if (command == nullptr) return Usage("unknown command");
  // The command's name is not part of the rest; it is passed separately, since one function can
  // serve several commands and tells them apart by it.
  const Args rest(args.begin() + static_cast<long>(i) + 1, args.end());

  // The simulated clock starts at the real local time, so that transaction expiry times
  // compare with those of stations on the real clock.
  platform::FakeClock instant_clock(core::Now());
  // The option is in seconds and the factor makes milliseconds of it: "--clock-ahead 10" advances
  // the clock by 10000.
  instant_clock.Advance(clock_ahead * 1000);
  // Declared after instant_clock and therefore destroyed before it, so the scoped environment does
  // not outlive the clock whose address it was given. It stays empty when the real clock is
  // wanted.
  std::optional<platform::ScopedEnv> scoped_clock;
  if (instant_wait) scoped_clock.emplace(&instant_clock);
  // TEMP is looked up as a path relative to the working directory, not as an environment variable.
  if (settings.temp_base.empty())
    settings.temp_base = core::PathExists("TEMP") ? "TEMP" : P_tmpdir;
  // Like every program of the system: a mapped page another process cut away ends the run
  // with the in-page error, not a bare signal.
  core::InitRuntime();
  // The status is kept in a variable so that the runtime is closed down after a failed command as
  // well as after a successful one.
  const int status = command->run(args[i], rest, settings);
  core::DoneRuntime();
  return status;
}
