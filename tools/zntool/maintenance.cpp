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

void StopAtStep(const char* step) {
  if (g_crash) g_crash->Step(step);
}

std::string TableNameOf(const std::string& dir, const std::string& table) {
  const size_t slash = table.find_last_of('/');
  const std::string base = slash == std::string::npos ? table : table.substr(slash + 1);
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + base;
}

int RunMaintenance(const std::string& cmd, const std::vector<std::string>& rest,
                   const Settings& settings) {
  long flags = 0, copy_flag = 1;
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
  const StepHook steps(settings);
  if (int r = WordError(flags); r < 0) return Fail(r);
  Engine started(WithoutCache(settings));
  if (started.Result() < 0) return Fail(started.Result());
  const std::string table = core::Utf8ToOem(rest[0]);
  if (cmd == "verify") {
    const int r = engine::znTableVerify(table, "", "", rest.size() == 2 ? flags : 514);
    if (r < 0) return Fail(r, table);
    Print("verified");
    return 0;
  }
  if (cmd == "pack") {
    const int r = engine::znUpdateTable(table, "", "", static_cast<uint32_t>(flags));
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
    const int r = engine::znTableReplace(table.c_str(), "", "");
    if (r < 0) return Fail(r, table);
    Print("replaced");
    return 0;
  }
  if (cmd == "repair") {
    std::string tech;
    bool copy = false;
    if (engine::znTableTechFileName(table, tech) == 0) core::SFileExists(tech, copy);
    if (!engine::znIsTableMaintenanceBreaked(table) && !(copy && flags == 2)) {
      // Nothing was committed: the table stands, and files waiting in "$TECHTAB" stay; only a
      // folder that a swap emptied but was stopped before removing goes.
      if (!tech.empty())
        platform::GetEnv().RemoveDirectory(
            core::OsFileName(tech.substr(0, tech.find_last_of("/\\"))));
      Print("whole");
      return 0;
    }
    const int r =
        engine::znRepairBreakedMaintenance(table, rest.size() == 2 ? static_cast<int>(flags) : 1);
    if (r < 0) return Fail(r, table);
    Print("repaired");
    return 0;
  }
  if (cmd == "repair-records") {
    const int r =
        engine::znRepairTable(table, "", "", rest.size() < 2 || flags != 0, copy_flag != 0);
    // Each report line follows a CR LF.
    std::string info = engine::CurrentContext()->error_info.Info().information;
    for (size_t at; (at = info.find("\r\n")) != std::string::npos;) info.erase(at, 1);
    if (!info.empty()) Print(info.substr(1));
    if (r < 0) return Fail(r, table);
    Print("repaired " + std::to_string(r));
    return 0;
  }
  // The road.
  const std::string copy = TableNameOf(core::Utf8ToOem(rest[1]), table);
  int r = engine::znTableCopy(copy, table, "", engine::kOmShared);
  int rejected = 0;
  if (r >= 0) {
    r = rejected = engine::znUpdateTable(copy, "", "", 0x60);
  }
  if (r >= 0) {
    engine::tZnBracket b;
    r = b.Ok() ? engine::amMovePackedFiles(copy, table) : b.Result();
  }
  if (r >= 0) r = engine::znTableReplace(table.c_str(), "", "");
  engine::znDropTable(copy, "", "");
  if (r < 0) return Fail(r, table);
  Print("road done " + std::to_string(rejected));
  return 0;
}

}  // namespace

StepHook::StepHook(const Settings& settings) {
  g_crash.emplace(settings.stop_at, settings.pause_at, Print);
  if (!g_crash->Armed()) return;
  engine::tSeams seams = engine::Seams();
  seams.maintenance_step = StopAtStep;
  seams_.emplace(seams);
}

const Command kMaintenanceCommands[] = {
    {"verify", RunMaintenance},    {"pack", RunMaintenance},   {"move-packed", RunMaintenance},
    {"replace", RunMaintenance},   {"repair", RunMaintenance}, {"repair-records", RunMaintenance},
    {"pack-road", RunMaintenance},
};
const size_t kMaintenanceCommandCount = std::size(kMaintenanceCommands);

}  // namespace zntool
