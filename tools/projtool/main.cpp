// projtool: a framework program for the tests across processes. It starts every unit the way
// a program of the framework does, opens the engine on a database and runs a headless
// application in its idle loop, with the project services' start-up handlers and watcher.
//
//   projtool watch DIRECTORY SCALE [ARGS...]
//     DIRECTORY holds SHOP.ZST and SHOP.NET and is the current directory; SCALE multiplies
//     the watcher's periods. Each beep writes "beep" and the status row's text to standard
//     output; the exit code is the program's (8 when the watcher ended it).
//   projtool station DIRECTORY DATABASE SCALE NAME
//     One of several stations over DATABASE/SHOP.ZST: DIRECTORY, its own, is the current
//     directory and gets the station's network configuration (station name NAME). The
//     program ends in order with code 0 once the file DATABASE/STOP exists.
//   projtool keys DIRECTORY ZST STATION PROJECT TABLE COUNT [FIRST]
//     One station (network name STATION, configuration in DIRECTORY, its current directory)
//     with the project identifier PROJECT adds COUNT records to TABLE of the database ZST
//     through the project's data changers, each in its own transaction; a table not bound to
//     the network address gets the keys FIRST, FIRST + 1, ... (default 1). Writes
//     "added COUNT FIRST LAST" with the first and last key given, or "error " and the message.
// Both watch and station write "started" once the engine runs, and "wait: " with each new
// text the start shows while it waits.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/code_pages.h"
#include "core/collections.h"
#include "core/exception_show.h"
#include "core/named_events.h"
#include "core/project_info.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "project/project.h"
#include "tools/program_start/program_start.h"
#include "tools/projtool/registry_commands.h"

namespace {

std::string g_net_name;
std::string g_database;  // the folder of SHOP.ZST
std::string g_stop;      // the file that ends the program; empty: none
project::tBeepHook g_default_beep = nullptr;

void NetCnfName(core::tEventCall& call) {
  static_cast<dblayer::tEvent_GetNetCnfFilename*>(call.Data)->FileName = g_net_name;
  call.Handled = true;
}

// The program's texts are CP866, as its literals and the framework's messages are; the
// terminal and the scripts that read the output take UTF-8.
void Say(const std::string& cp866) { platform::WriteStdOut(core::OemToUtf8(cp866) + "\n"); }

// Nobody at a keyboard asks the start to stop; what it waits for is told once a text.
void NeverStop(core::tEventCall& call) {
  auto* e = static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data);
  static std::string last;
  if (e->Flag == 0 && !e->Text.empty() && e->Text != last) Say("wait: " + e->Text);
  last = e->Flag == 0 ? e->Text : std::string();
  e->Flag = 0;
  call.Handled = true;
}

void StopWhenAsked(core::TObject*) {
  platform::FileInfo info;
  if (platform::GetEnv().GetFileInfo(g_stop, &info) == 0) core::ShutDownApp();
}

// The beep as the program makes it, and what the status row shows at that moment.
void ReportBeep(uint32_t hertz, uint32_t millis) {
  g_default_beep(hertz, millis);
  std::string row;
  if (cellui::tDriversConsole* c = cellui::Console()) {
    for (int x = 0; x < c->ScreenWidth(); ++x) row += char(c->CellAt(x, c->ScreenHeight() - 1) & 0xFF);
  }
  Say("beep " + row);
}

class ToolApp : public cellui::tAppObject {
  VT_CLASS(ToolApp)
 public:
  void Run() override {
    // The engine belongs to the thread that opened it: the application's.
    dblayer::znInstallEx(g_database + "/SHOP.ZST", 1, 1);
    Say("started");
    try {
      RunApp();
    } catch (...) {
      dblayer::znUnInstall();
      throw;
    }
    dblayer::znUnInstall();
  }

 private:
  static void RunApp() {
    cellui::tApplicationRun run;
    auto* app = new cellui::TApplication();
    run.Keep(app);
    app->Init();
    if (!g_stop.empty()) core::RegisterAppIdleProc(20, StopWhenAsked, app);
    app->Run();
  }
};

VT_DEFINE_CLASS(ToolApp, cellui::tAppObject, 0)

void MakeApp(core::tEventCall& call) { *static_cast<cellui::tAppObject**>(call.Data) = new ToolApp; }

// NAME as it reads from the folder the program started in: the program moves into its
// station's directory before it opens anything. NAME itself when the Env cannot tell.
std::string FromStartFolder(const std::string& name) {
  std::string full;
  return platform::GetEnv().FullPath(name, &full) == 0 ? full : name;
}

// Runs the program in DIRECTORY over the database in `database`.
int Watch(std::string directory, std::string database, double scale,
          const std::string& station, std::vector<std::string> arguments) {
  platform::Env& env = platform::GetEnv();
  directory = FromStartFolder(directory);
  database = FromStartFolder(database);
  if (env.SetCurrentDirectory(directory) != 0) {
    Say("projtool: no directory " + core::Utf8ToOem(directory));
    return 2;
  }
  core::InitRuntime();
  core::TFileVersionInfo info;
  info.internal_name = info.project_name = "PROJTOOL";
  program_start::tProgramUnits units;
  units.collections = false;
  units.screen = true;
  units.before_project = [&arguments] { project::SetProgramArguments(std::move(arguments)); };
  program_start::StartProgram(info, units);
  project::SetMaintenanceTimeScale(scale);
  g_default_beep = project::SetBeepHook(ReportBeep);
  g_database = database;
  g_net_name = directory + "/SHOP.NET";
  if (!station.empty()) {
    core::Owned<dblayer::tMemRecord> r = dblayer::CreateDBMSSetting();
    r->SetAsString("NetName", station);
    dblayer::SaveNetConfigureTo(g_net_name, *r);
    g_stop = database + "/STOP";
  }
  core::InstallAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
  core::InstallAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
  const int code = program_start::RunHeadlessApp(
      database, "SHOP", MakeApp,
      [](const std::exception& e, const void*) { Say(std::string("error ") + e.what()); });
  Say("exit " + std::to_string(code));
  program_start::EndProgram(true);
  core::DoneRuntime();
  return code;
}

// Adds records through the data changers of the project services.
int Keys(std::string directory, std::string zst, const std::string& station,
         uint16_t project_id, const std::string& table, int count, int32_t first_key) {
  platform::Env& env = platform::GetEnv();
  directory = FromStartFolder(directory);
  zst = FromStartFolder(zst);
  if (env.SetCurrentDirectory(directory) != 0) {
    Say("projtool: no directory " + core::Utf8ToOem(directory));
    return 2;
  }
  core::InitRuntime();
  core::TFileVersionInfo info;
  info.internal_name = info.project_name = "PROJTOOL";
  program_start::tProgramUnits units;
  units.collections = false;
  units.screen = true;
  program_start::StartProgram(info, units);
  g_net_name = directory + "/USR.NET";
  {
    core::Owned<dblayer::tMemRecord> r = dblayer::CreateDBMSSetting();
    r->SetAsString("NetName", station);
    dblayer::SaveNetConfigureTo(g_net_name, *r);
  }
  core::InstallAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
  core::InstallAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
  core::SetShowExceptionHook([](const std::exception& e, const void*) { Say(std::string("error ") + e.what()); });
  project::SetProjectID(project_id);
  int status = 0;
  try {
    dblayer::znInstallEx(zst, 1, 1);
    core::Owned<dblayer::TSubd> db(dblayer::DataBaseOpen(zst, true));
    if (db == nullptr) core::Raise(core::EError("the database did not open"));
    core::Owned<dblayer::tTable> t(db->GetSubTable(table));
    int32_t first = 0, last = 0;
    for (int i = 0; i < count; ++i) {
      core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(t.get()));
      c->SetParams(0);
      c->start_Change_Rec(1);
      dblayer::tIARecord* r = c->WorkRecord();
      if (project::FindKeyWithId(c.get()) == nullptr) r->SetAsInteger("Код", first_key + i);
      c->finish_Change_Rec(1);
      last = r->GetAsInteger("Код");
      if (i == 0) first = last;
    }
    t.reset();
    db.reset();
    Say("added " + std::to_string(count) + " " + std::to_string(first) + " " + std::to_string(last));
  } catch (const std::exception& e) {
    Say(std::string("error ") + e.what());
    status = 1;
  }
  dblayer::znUnInstall();
  project::DoneProject();
  cellui::DoneCellUi();
  program_start::EndProgram(true);
  core::DoneRuntime();
  return status;
}

}  // namespace

constexpr const char* kUsage =
    "usage: projtool watch DIRECTORY SCALE [ARGS...]\n"
    "       projtool station DIRECTORY DATABASE SCALE NAME\n"
    "       projtool keys DIRECTORY ZST STATION PROJECT TABLE COUNT [FIRST]\n"
    "  watch    runs a headless program of the framework with the project services in\n"
    "           DIRECTORY until another station's exclusive phase ends it (SCALE: the\n"
    "           factor of the maintenance watcher's periods)\n"
    "  station  the same as the station NAME over the shared database DATABASE, ending in\n"
    "           order once DATABASE/STOP exists\n"
    "  reg-new, reg-put, reg-get, reg-ls, reg-commit, reg-rollback, reg-copy: registry\n"
    "           files (see tools/projtool/registry_commands.h)\n"
    "  keys     the station STATION of project PROJECT adds COUNT records to TABLE\n";

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    platform::WriteStdOut(kUsage);
    return 0;
  }
  if (args.size() >= 3 && args[0] == "watch") {
    return Watch(args[1], args[1], std::strtod(args[2].c_str(), nullptr), "",
                 std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if ((args.size() == 7 || args.size() == 8) && args[0] == "keys")
    return Keys(args[1], args[2], core::Utf8ToOem(args[3]), uint16_t(std::atoi(args[4].c_str())),
                core::Utf8ToOem(args[5]), std::atoi(args[6].c_str()),
                args.size() == 8 ? std::atoi(args[7].c_str()) : 1);
  if (const int code = projtool::RegistryCommand(args); code >= 0) {
    if (code == 2) platform::WriteStdErr(kUsage);
    return code;
  }
  if (args.size() == 5 && args[0] == "station")
    return Watch(args[1], args[2], std::strtod(args[3].c_str(), nullptr), args[4], {});
  platform::WriteStdErr(kUsage);
  return 2;
}
