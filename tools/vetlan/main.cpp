// vetlan: the database packing utility. Started in a project directory; its configuration
// "VETLAN.CNF" and network configuration "VETLAN.NET" live there, the packing protocol
// "Vetlan.PRT" too.
//   vetlan [/CONSOLE:TERM|HEADLESS] [/SCRIPT:file] [/DUMP:dir]
// On a terminal the program draws there; with a script it runs headless and the script's
// keys drive it (tools/headless_script/headless_script.h), which ends the run with the
// script's status.
#include <string>
#include <thread>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/app_hooks.h"
#include "core/collections.h"
#include "core/named_events.h"
#include "core/project_info.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "packer/packer.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace {

struct Options {
  int console = 0;  // 0 as standard input and output allow, 1 terminal, 2 headless
  std::string script;
  std::string dump_dir;
};

void Say(const std::string& utf8) { platform::WriteStdErr(utf8 + "\n"); }

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string up = core::UpperCase(a);
    if (up == "/CONSOLE:TERM") o.console = 1;
    else if (up == "/CONSOLE:HEADLESS") o.console = 2;
    else if (up.rfind("/SCRIPT:", 0) == 0) o.script = a.substr(8);
    else if (up.rfind("/DUMP:", 0) == 0) o.dump_dir = a.substr(6);
    else {
      Say("vetlan: unknown option " + a);
      return false;
    }
  }
  return true;
}

headless_script::tScriptRun g_run;

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;
  core::InitRuntime();
  core::TFileVersionInfo info;
  info.major = 1;
  info.internal_name = info.project_name = "VETLAN";
  info.description = "Упаковка базы данных";
  info.stored_file_name = "VETLAN.EXE";
  program_start::tProgramUnits units;
  units.screen = true;
  units.before_project = dialogs::InitDialogs;
  program_start::StartProgram(info, units);
  packer::InitVetlan();

  const bool headless = !o.script.empty() || o.console == 2;
  if (!headless) {
    std::unique_ptr<platform::Terminal> t = platform::OpenProcessTerminal();
    if (t) {
      auto device = std::make_shared<std::unique_ptr<cellui::tScreenDevice>>(
          std::make_unique<cellui::tTerminalDevice>(std::move(t), true));
      cellui::SetDeviceFactory([device] { return std::move(*device); });
    } else if (o.console == 1) {
      Say("vetlan: standard input and output are not a terminal");
      return 2;
    }
  } else {
    cellui::SetDeviceFactory([] {
      auto d = std::make_unique<cellui::tHeadlessDevice>(80, 25);
      g_run.headless = d.get();
      return d;
    });
  }
  std::thread script;
  if (!o.script.empty()) {
    g_run.program = "vetlan";
    g_run.script = o.script;
    g_run.dump_dir = o.dump_dir;
    g_run.before_close = [] { packer::EndWithoutQuestion(); };
    script = std::thread([] { headless_script::RunScript(g_run); });
  }
  const int status = cellui::ApplicationExecute();
  g_run.program_ended = true;
  if (script.joinable()) script.join();
  cellui::SetDeviceFactory(nullptr);
  packer::DoneVetlan();
  project::DoneProject();
  cellui::DoneCellUi();
  program_start::EndProgram(true);
  const int code = core::ProgramExitCode() != 0 ? core::ProgramExitCode() : status;
  core::DoneRuntime();
  return code != 0 ? code : g_run.status;
}
