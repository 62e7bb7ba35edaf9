// Maintenance of tables: verify, pack, move the packed files, replace, repair and the
// packer's road.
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

#include "core/code_pages.h"
#include "core/file_open.h"
#include "core/files.h"
#include "engine/engine.h"
#include "platform/env.h"
#include "platform/testing/crash_steps.h"
#include "tools/zntool/zntool.h"

namespace zntool {
namespace {

// The crash point of the tests: the process announces the step and waits to be killed; or
// it pauses there while the test does something meanwhile.
std::optional<platform::CrashSteps> g_crash;

// A plain function over g_crash, so that it can be put into the engine's seams. It does nothing
// until a StepHook has filled g_crash.
void StopAtStep(const char* step) {
  if (g_crash) g_crash->Step(step);
}

// Gives the path a table has when it is placed under its own name in another directory: "tmp/w"
// and "data/T" make "tmp/w/T". A directory that is empty or already ends in a slash gets no
// further one, so "" gives just "T".
std::string TableNameOf(const std::string& dir, const std::string& table) {
  const size_t slash = table.find_last_of('/');
  const std::string base = slash == std::string::npos ? table : table.substr(slash + 1);
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + base;
}

// Serves all the maintenance commands: the arguments are checked first, then the engine is started
// and the branch of the command runs. Engine results below 0 are errors; in some branches a result
// from 0 up is a count to print.
int RunMaintenance(const std::string& cmd, const std::vector<std::string>& rest,
                   const Settings& settings) {
  // These values stand when the words are left out. Since 0 can also be given explicitly, branches
  // with another default look at rest.size() and not at flags.
  long flags = 0, copy_flag = 1;
  // The test also parses: ToInt fills flags and copy_flag on the way. The size comparison stands
  // before each ToInt so that a missing word is never read. "repair-records T 1 0" leaves flags at
  // 1 and copy_flag at 0.
  const bool ok = (cmd == "verify" && !rest.empty() && rest.size() <= 2 &&
                   (rest.size() == 1 || ToInt(rest[1], flags))) ||
                  (cmd == "pack" && !rest.empty() && rest.size() <= 2 &&
                   (rest.size() == 1 || ToInt(rest[1], flags))) ||
                  (cmd == "repair" && !rest.empty() && rest.size() <= 2 &&
                   (rest.size() == 1 || ToInt(rest[1], flags))) ||
                  (cmd == "repair-records" && !rest.empty() && rest.size() <= 3 &&
                   (rest.size() < 2 || ToInt(rest[1], flags)) &&
                   (rest.size() < 3 || ToInt(rest[2], copy_flag))) ||
                  ((cmd == "move-packed" || cmd == "pack-road") && rest.size() == 2) ||
                  (cmd == "replace" && rest.size() == 1);
  if (!ok) {
    return Usage(
        "verify TABLE [FLAGS] / pack TABLE [FLAGS] / move-packed PACKED TABLE / "
        "replace TABLE / repair TABLE [MODE] / repair-records TABLE [INDEXES [COPY]] / "
        "pack-road TABLE TEMPDIR");
  }
  // Lives until the function returns and is built before the engine, so it is destroyed after it
  // and covers every step in between.
  const StepHook steps(settings);
  // Has to come before the casts of flags to 32 bits below. copy_flag needs no such check, being
  // only compared with 0.
  if (int r = WordError(flags); r < 0) return Fail(r);
  Engine started(WithoutCache(settings));
  if (started.Result() < 0) return Fail(started.Result());
  const std::string table = core::Utf8ToOem(rest[0]);
  const Settings& s = settings;
  if (cmd == "verify") {
    // The default 514 is 512 + 2, index checksums and unique keys. An explicit 0 is passed on as
    // 0.
    const int r = engine::znTableVerify(table, s.key, s.db_key, rest.size() == 2 ? flags : 514);
    if (r < 0) return Fail(r, table);
    Print("verified");
    return 0;
  }
  if (cmd == "pack") {
    const int r = engine::znUpdateTable(table, s.key, s.db_key, static_cast<uint32_t>(flags));
    // A refusal names what stands in the way (packed files waiting for their replace).
    if (r < 0 && r == -engine::kZnForbidden)
      return Fail(r, engine::CurrentContext()->error_info.Info().error_name);
    if (r < 0) return Fail(r, table);
    Print("packed " + std::to_string(r));
    return 0;
  }
  if (cmd == "move-packed") {
    const int r = engine::amMovePackedFiles(table, core::Utf8ToOem(rest[1]));
    if (r < 0) return Fail(r, table);
    Print("moved");
    return 0;
  }
  if (cmd == "replace") {
    const int r = engine::znTableReplace(table.c_str(), s.key.c_str(), s.db_key.c_str());
    if (r < 0) return Fail(r, table);
    Print("replaced");
    return 0;
  }
  if (cmd == "repair") {
    std::string tech;
    bool copy = false;
    // copy stays false when the name of the technical file cannot be worked out, and the table is
    // then judged by its broken state alone.
    if (engine::znTableTechFileName(table, tech) == 0) core::SFileExists(tech, copy);
    // With nothing broken the answer is "whole", except for MODE 2 while a technical copy is
    // waiting: that goes on to the repair, which drops the copy. The result of removing the folder
    // is ignored, so it cannot change the answer.
    if (!engine::znIsTableMaintenanceBreaked(table) && !(copy && flags == 2)) {
      // Nothing was committed: the table stands, and files waiting in "$TECHTAB" stay; only a
      // folder that a swap emptied but was stopped before removing goes.
      if (!tech.empty())
        platform::GetEnv().RemoveDirectory(
            core::OsFileName(tech.substr(0, tech.find_last_of("/\\"))));
      Print("whole");
      return 0;
    }
    // The default is chosen by the number of words, as MODE 0 is a mode of its own and must not be
    // mistaken for a missing one.
    const int r =
        engine::znRepairBreakedMaintenance(table, rest.size() == 2 ? static_cast<int>(flags) : 1);
    if (r < 0) return Fail(r, table);
    Print("repaired");
    return 0;
  }
  // A missing INDEXES word counts as 1, although flags is 0 then; hence the test of rest.size() in
  // the call.
  if (cmd == "repair-records") {
    const int r =
        engine::znRepairTable(table, s.key, s.db_key, rest.size() < 2 || flags != 0, copy_flag != 0);
    // Each report line follows a CR LF.
    std::string info = engine::CurrentContext()->error_info.Info().information;
    // Each round takes the CR out of one CR LF pair, so "\r\nA\r\nB" becomes "\nA\nB".
    for (size_t at; (at = info.find("\r\n")) != std::string::npos;) info.erase(at, 1);
    // Drops the line feed in front of the first report line. The report is printed before r is
    // tested, so it is seen when the repair failed too.
    if (!info.empty()) Print(info.substr(1));
    if (r < 0) return Fail(r, table);
    Print("repaired " + std::to_string(r));
    return 0;
  }
  // The road.
  const std::string copy = TableNameOf(core::Utf8ToOem(rest[1]), table);
  // From here on each step runs only while r is not negative, so the first failure is carried down
  // to the message at the end. The shared open mode lets others go on working during the copy.
  int r = engine::znTableCopy(copy, table, s.key, engine::kOmShared);
  int rejected = 0;
  if (r >= 0) {
    // 0x60 is 32 + 64, the space check and the number table. The count is saved in rejected
    // because the next steps overwrite r.
    r = rejected = engine::znUpdateTable(copy, s.key, s.db_key, 0x60);
  }
  if (r >= 0) {
    // The move has a bracket of its own, which the end of the block closes before the replace
    // starts.
    engine::tZnBracket b;
    r = b.Ok() ? engine::amMovePackedFiles(copy, table) : b.Result();
  }
  if (r >= 0) r = engine::znTableReplace(table.c_str(), s.key.c_str(), s.db_key.c_str());
  // The copy is dropped after success and failure alike. The result is ignored so that it cannot
  // hide the error of an earlier step.
  engine::znDropTable(copy, s.key, s.db_key);
  if (r < 0) return Fail(r, table);
  Print("road done " + std::to_string(rejected));
  return 0;
}

}  // namespace

// Each hook builds g_crash anew from its settings. Without --stop-at or --pause-at nothing is
// armed and the engine's seams are left alone.
StepHook::StepHook(const Settings& settings) {
  g_crash.emplace(settings.stop_at, settings.pause_at, Print);
  if (!g_crash->Armed()) return;
  // Starts from the seams in force and replaces a single member, so that the others keep their
  // values.
  engine::tSeams seams = engine::Seams();
  seams.maintenance_step = StopAtStep;
  seams_.emplace(seams);
}

// A new command needs three things: an entry here, its argument rule in RunMaintenance and a
// branch there. Without a branch it would fall through to the packer's road, which stands last and
// has no test of its own.
const Command kMaintenanceCommands[] = {
    {"verify", "TABLE [FLAGS]",
     "check the table (FLAGS: 1 indexes rebuilt in check mode, 2\n"
     "unique keys, 512 index checksums; default 514); prints\n"
     "\"verified\"",
     nullptr, RunMaintenance},
    {"pack", "TABLE [FLAGS]",
     "pack the table: its change log folded into a new constant\n"
     "part (FLAGS as the pack takes them: 8 rejects to PROBLEM,\n"
     "16 rebuild indexes, 32 space check, 64 number table, 512\n"
     "verify before the swap; default 0); prints \"packed R\", R\n"
     "the records rejected as duplicates",
     nullptr, RunMaintenance},
    {"move-packed", "PACKED TABLE",
     "move the packed associator, data file and number table of\n"
     "PACKED into \"$TECHTAB\" beside TABLE; prints \"moved\"",
     nullptr, RunMaintenance},
    {"replace", "TABLE",
     "put the packed files waiting in \"$TECHTAB\" in place with the\n"
     "changes made to TABLE since its copy; prints \"replaced\"",
     nullptr, RunMaintenance},
    {"repair", "TABLE [MODE]",
     "complete a broken maintenance (MODE 1 by default; 0 drops\n"
     "the table's log first, 2 drops the technical copy, also\n"
     "packed files waiting there for a replace; both refused\n"
     "while the copy holds the only data); prints \"repaired\", or\n"
     "\"whole\" when nothing was broken (then nothing is touched\n"
     "but an empty \"$TECHTAB\")",
     nullptr, RunMaintenance},
    {"repair-records", "TABLE [INDEXES [COPY]]",
     "rebuild the table's associator from its data file: records\n"
     "out of sequence renumbered or skipped, lost records replaced\n"
     "by fillers, garbage dropped; then the fillers and the records\n"
     "with invalid values deleted (INDEXES 1: indexes rebuilt, the\n"
     "duplicates of unique keys deleted too; COPY 1: those records,\n"
     "not the fillers, copied into PROBLEM; both 1 by default);\n"
     "prints what the repair reports, then \"repaired R\", R the\n"
     "records deleted",
     nullptr, RunMaintenance},
    {"pack-road", "TABLE TEMPDIR",
     "the packer's road: copy TABLE into TEMPDIR while others work,\n"
     "pack the copy with its number table, move the packed files\n"
     "into \"$TECHTAB\", replace; prints \"road done R\"",
     nullptr, RunMaintenance},
};
// std::size of an array is a constant expression, so the count is set before any dynamic
// initialisation. kAreas in main.cpp, which copies it at start-up, therefore cannot see a zero.
const size_t kMaintenanceCommandCount = std::size(kMaintenanceCommands);

}  // namespace zntool
