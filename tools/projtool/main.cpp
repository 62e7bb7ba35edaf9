// projtool: a framework program for the tests across processes. It starts every unit the way
// a program of the framework does, opens the engine on a database and runs a headless
// application in its idle loop, with the project services' start-up handlers and watcher.
//
//   projtool watch DIRECTORY SCALE [ARGS...]
//     DIRECTORY holds SHOP.ZST and SHOP.NET and is the current directory; SCALE multiplies
//     the watcher's periods. Each beep writes "beep" and the status row's text to standard
//     output; the exit code is the program's (8 when the watcher ended it).
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/app_hooks.h"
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

namespace {

std::string g_net_name;
std::string g_directory;
project::tBeepHook g_default_beep = nullptr;

void NetCnfName(core::tEventCall& call) {
  static_cast<dblayer::tEvent_GetNetCnfFilename*>(call.Data)->FileName = g_net_name;
  call.Handled = true;
}

void NeverStop(core::tEventCall& call) {
  static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data)->Flag = 0;
  call.Handled = true;
}

void Say(const std::string& text) { platform::WriteStdOut(text + "\n"); }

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
    dblayer::znInstallEx(g_directory + "/SHOP.ZST", 1, 1);
    cellui::InitViews();
    cellui::InitApplicationUnit();
    cellui::SetDrawNotifyHook(&cellui::RedrawNotify);
    auto* app = new cellui::TApplication();
    app->Init();
    try {
      app->Run();
    } catch (...) {
      Finish(app);
      throw;
    }
    Finish(app);
  }

 private:
  static void Finish(cellui::TApplication* app) {
    cellui::DestroyView(app);
    cellui::SetDrawNotifyHook(nullptr);
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
    dblayer::znUnInstall();
  }
};

VT_DEFINE_CLASS(ToolApp, cellui::tAppObject, 0)

void MakeApp(core::tEventCall& call) { *static_cast<cellui::tAppObject**>(call.Data) = new ToolApp; }

int Watch(const std::string& directory, double scale, std::vector<std::string> arguments) {
  platform::Env& env = platform::GetEnv();
  if (env.SetCurrentDirectory(directory) != 0) {
    Say("projtool: no directory " + directory);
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
  g_directory = directory;
  g_net_name = directory + "/SHOP.NET";
  core::InstallAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
  core::InstallAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
  const int code = program_start::RunHeadlessApp(
      directory, "SHOP", MakeApp,
      [](const std::exception& e, const void*) { Say(std::string("error ") + e.what()); });
  Say("exit " + std::to_string(code));
  program_start::EndProgram(true);
  core::DoneRuntime();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "watch") {
    return Watch(args[1], std::strtod(args[2].c_str(), nullptr),
                 std::vector<std::string>(args.begin() + 3, args.end()));
  }
  Say("usage: projtool watch DIRECTORY SCALE [ARGS...]");
  return 2;
}
