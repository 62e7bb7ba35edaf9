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
    "\n"
    "Commands:\n"
    "  message CODE             print the text of an engine result code\n"
    "  exception CODE [NAME]    print the message of the exception made of a result code\n"
    "  retry-wait               print the waits before successive retries of one request and\n"
    "                           the attempt after which it gives up (nothing is waited)\n"
    "  open FILE MODE [HOLD]    open FILE (MODE: shared, readonly, exclusive), print \"opened\",\n"
    "                           hold it, close it\n"
    "  lock FILE OFFSET LENGTH [HOLD]\n"
    "                           open FILE shared, lock the byte range, print \"locked\", hold\n"
    "                           it, unlock it\n"
    "                           HOLD: milliseconds (default 0), or - to hold until a line or\n"
    "                           the end of standard input\n"
    "  create-table TABLE FIELD...\n"
    "                           create an empty table as the engine creates tables: its\n"
    "                           head from the fields and an empty change log. FIELD is\n"
    "                           NAME:TYPE[:LENGTH[:KEY]] (TYPE 0..11, KEY 0 none, 1 with\n"
    "                           duplicates, 2 unique, 3 surrogate)\n"
    "  show-head TABLE          print the description kept in the table's head\n"
    "  load TABLE N [SEED]      create TABLE with the fields KEY (text 10, key with\n"
    "                           duplicates) and NUM (long word), write N random records as\n"
    "                           its constant part and build its index; prints \"loaded N\"\n"
    "  find TABLE KEY           the records whose first field equals KEY, through the\n"
    "                           engine's search, as they are now (changes in the log\n"
    "                           included): one line each, \"NUMBER KEY NUM\", then\n"
    "                           \"found COUNT\"\n"
    "  dump TABLE               every record as it is now, one line each as for find\n"
    "  copy DEST SOURCE [MODE]  copy the table SOURCE to DEST as of one state of its log, also\n"
    "                           while other stations append (MODE: the open mode of the\n"
    "                           source, default 1, shared); prints \"copied\"\n"
    "  station NAME             run as the engine station NAME with transactions: read\n"
    "                           commands from standard input, one a line, and answer each\n"
    "                           with one line, \"ok ...\" or \"error CODE TEXT\":\n"
    "      create TABLE FIELD...  create a table (FIELD as for create-table) and open it\n"
    "      open TABLE [MODE]      open a table; MODE is the open mode (default 1, shared)\n"
    "      close TABLE            close it (a transaction it is in is rolled back)\n"
    "      add TABLE TEXT         add a new record whose first field holds TEXT;\n"
    "                             answers \"ok record N image P\"\n"
    "      append TABLE N         add N new records one by one (\"R1\" ... in the first\n"
    "                             field); answers \"ok appended N\" at the end\n"
    "      batch TABLE N          add N such records in one batch, duplicates of unique\n"
    "                             keys rejected: \"ok added N rejected R\"\n"
    "      change TABLE N TEXT    change the first field of record N; answers as add\n"
    "      delete TABLE N         delete record N\n"
    "      change-all TABLE TEXT  change the first field of every record in one batch:\n"
    "                             \"ok changed N\"\n"
    "      delete-all TABLE       delete every record in one batch: \"ok deleted N\"\n"
    "      get TABLE N            record N as it is now: \"ok N FIELD...\", each field as\n"
    "                             text, blanks cut\n"
    "      find TABLE TEXT        the live records whose first field is TEXT, as they are\n"
    "                             now: \"ok found C N...\", C records and their numbers\n"
    "      drop TABLE             close the table if it is open here and delete its files\n"
    "      begin TABLE...         start a transaction over open tables, or join them to\n"
    "                             the open one; answers \"ok sequence S\"\n"
    "      commit / rollback      finish the open transaction\n"
    "      state TABLE            the table's log head as stored and as this station\n"
    "                             sees it: \"ok total T added A deleted X changed M label L\n"
    "                             own T A X M trans 0|1 cut 0|1\"\n"
    "      scan TABLE             read every record as it is now: \"ok records N\"\n"
    "      cache                  the shared page cache as this station sees it: \"ok\n"
    "                             resources R users U... read B1 B2 B3\", the user count\n"
    "                             of each cached object and the bytes this station was\n"
    "                             served of constant parts, index segments, record images\n"
    "      exists TABLE N         where record N is in a fresh snapshot: \"ok record N\",\n"
    "                             \"ok image P\", or the error (-45 deleted)\n"
    "      translog               the transactions of the log: \"ok COUNT\", then one line\n"
    "                             each: station, sequence, tables\n"
    "      quit                   (or the end of input) close everything and end\n"
    "  verify TABLE [FLAGS]     check the table (FLAGS: 1 indexes rebuilt in check mode, 2\n"
    "                           unique keys, 512 index checksums; default 514); prints\n"
    "                           \"verified\"\n"
    "  pack TABLE [FLAGS]       pack the table: its change log folded into a new constant\n"
    "                           part (FLAGS as the pack takes them: 8 rejects to PROBLEM,\n"
    "                           16 rebuild indexes, 32 space check, 64 number table, 512\n"
    "                           verify before the swap; default 0); prints \"packed R\", R\n"
    "                           the records rejected as duplicates\n"
    "  move-packed PACKED TABLE move the packed associator, data file and number table of\n"
    "                           PACKED into \"$TECHTAB\" beside TABLE; prints \"moved\"\n"
    "  replace TABLE            put the packed files waiting in \"$TECHTAB\" in place with the\n"
    "                           changes made to TABLE since its copy; prints \"replaced\"\n"
    "  repair TABLE [MODE]      complete a broken maintenance (MODE 1 by default; 0 drops\n"
    "                           the table's log first, 2 drops the technical copy, also\n"
    "                           packed files waiting there for a replace; both refused\n"
    "                           while the copy holds the only data); prints \"repaired\", or\n"
    "                           \"whole\" when nothing was broken (then nothing is touched\n"
    "                           but an empty \"$TECHTAB\")\n"
    "  repair-records TABLE [INDEXES [COPY]]\n"
    "                           rebuild the table's associator from its data file: records\n"
    "                           out of sequence renumbered or skipped, lost records replaced\n"
    "                           by fillers, garbage dropped; then the fillers and the records\n"
    "                           with invalid values deleted (INDEXES 1: indexes rebuilt, the\n"
    "                           duplicates of unique keys deleted too; COPY 1: those records,\n"
    "                           not the fillers, copied into PROBLEM; both 1 by default);\n"
    "                           prints what the repair reports, then \"repaired R\", R the\n"
    "                           records deleted\n"
    "  pack-road TABLE TEMPDIR  the packer's road: copy TABLE into TEMPDIR while others work,\n"
    "                           pack the copy with its number table, move the packed files\n"
    "                           into \"$TECHTAB\", replace; prints \"road done R\"\n"
    "  --help                   this text\n"
    "\n"
    "A failure prints the engine's message and exits with the result code's absolute value.\n";

const Command* FindCommand(const std::string& name) {
  const std::pair<const Command*, size_t> areas[] = {
      {kFileCommands, kFileCommandCount},
      {kTableCommands, kTableCommandCount},
      {kStationCommands, kStationCommandCount},
      {kMaintenanceCommands, kMaintenanceCommandCount},
  };
  for (const auto& [commands, count] : areas)
    for (size_t k = 0; k < count; ++k)
      if (name == commands[k].name) return &commands[k];
  return nullptr;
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
  for (; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if ((args[i] == "--stop-at" || args[i] == "--pause-at") && i + 1 < args.size()) {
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
      settings.temp_base = core::Utf8ToOem(args[++i]);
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
      if (!ToInt(args[i + 1], v) || v < 0) return Usage("a number is expected");
      if (args[i] == "--timeout") settings.timeout = v;
      if (args[i] == "--stations") settings.stations = v;
      if (args[i] == "--trans-timeout") settings.trans_timeout = v;
      if (args[i] == "--cache") settings.cache_kb = v;
      if (args[i] == "--image-limit") settings.image_limit = v;
      if (args[i] == "--pool-limit") settings.pool_limit = v;
      if (args[i] == "--clock-ahead") {
        clock_ahead = v;
        instant_wait = true;
      }
      ++i;
      continue;
    }
    break;
  }
  if (i == args.size()) return Usage("no command");
  const Command* command = FindCommand(args[i]);
  if (command == nullptr) return Usage("unknown command");
  const Args rest(args.begin() + static_cast<long>(i) + 1, args.end());

  // The simulated clock starts at the real local time, so that transaction expiry times
  // compare with those of stations on the real clock.
  platform::FakeClock instant_clock(core::Now());
  instant_clock.Advance(clock_ahead * 1000);
  std::optional<platform::ScopedEnv> scoped_clock;
  if (instant_wait) scoped_clock.emplace(&instant_clock);
  if (settings.temp_base.empty())
    settings.temp_base = core::PathExists("TEMP") ? "TEMP" : P_tmpdir;
  // Like every program of the system: a mapped page another process cut away ends the run
  // with the in-page error, not a bare signal.
  core::InitRuntime();
  const int status = command->run(args[i], rest, settings);
  core::DoneRuntime();
  return status;
}
