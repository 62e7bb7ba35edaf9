// vetlan: the database packing utility. Started in a project directory; its configuration
// "VETLAN.CNF" and network configuration "VETLAN.NET" live there, the packing protocol
// "Vetlan.PRT" too.
//   vetlan [/CONSOLE:TERM|HEADLESS] [/SCRIPT:file] [/DUMP:dir]
// On a terminal the program draws there; with a script it runs headless and the script's
// keys drive it (tools/headless_script/headless_script.h), which ends the run with the
// script's status.
#include <functional>
#include <string>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/app_hooks.h"
#include "core/collections.h"
#include "core/named_events.h"
#include "core/program_log.h"
#include "core/project_info.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dataentry/dataentry.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "browsers/browsers.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "dialogs_top/dialogs_top.h"
#include "forms/forms_init.h"
#include "packer/packer.h"
#include "print/print.h"
#include "print_top/print_top.h"
#include "project_top/project_top.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace {

void Say(const std::string& utf8) { platform::WriteStdErr(utf8 + "\n"); }

constexpr const char* kUsage =
    "vetlan - packs a live database in the background, at once or on a schedule\n"
    "\n"
    "Usage: vetlan [/CONSOLE:TERM|/CONSOLE:HEADLESS] [/SCRIPT:file] [/DUMP:dir]\n"
    "\n"
    "Started in the project directory: the configuration VETLAN.CNF, the network\n"
    "configuration VETLAN.NET and the packing protocol Vetlan.PRT are kept there.\n"
    "  (no option)         draws on the terminal of standard input and output\n"
    "  /CONSOLE:TERM       the same, and refuses to start without a terminal\n"
    "  /CONSOLE:HEADLESS   draws into an in-memory screen of 80x25\n"
    "  /SCRIPT:file        headless, driven by the keys and checks of the script file\n"
    "                      (as from cron); the run ends with the script's status\n"
    "  /DUMP:dir           where the script's \"dump\" lines write the screen\n"
    "  --help              this text\n"
    "\n"
    "SIGTERM and SIGHUP end it in order: a pack stops at its next step, the configuration\n"
    "is saved.\n"
    "\n"
    "Exit status: 0 done, 2 wrong options or no terminal, 3 another copy runs in this\n"
    "directory, 128 + the signal when SIGTERM (143) or SIGHUP (129) ended it, else the\n"
    "program's or the script's own status.\n";

// -1: asked for the usage.
int ParseOptions(int argc, char** argv, program_start::tScreenOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string up = core::UpperCase(a);
    if (a == "--help" || a == "-h" || a == "/?") return -1;
    if (!o.Take(a, up)) {
      Say("vetlan: unknown option " + a + "; see vetlan --help");
      return 0;
    }
  }
  return 1;
}

headless_script::tScriptRun g_run;

// The project's opening commands (209-212, 214, 215, 217) and the desk menu's choice (213).
constexpr uint16_t kProjectCommands[] = {209, 210, 211, 212, 214, 215, 217};

// Runs a command's routine; its failure is shown and the program goes on.
void Shown(const std::function<void()>& routine) {
  try {
    routine();
  } catch (const std::exception& e) {
    if (!core::RemovableException(e)) throw;
    core::ShowException(e, nullptr);
  }
}

void SetProjectCommands(bool on) {
  for (uint16_t command : kProjectCommands) {
    if (!on) {
      packer::SetCommandHook(command, nullptr);
      continue;
    }
    packer::SetCommandHook(command, [routine = project_top::ProjectOpenCommand(command)](cellui::TEvent&) {
      Shown(routine);
    });
  }
  // 213: the desk-menu item whose record number the command carries; 550: the same chosen
  // from a table browser's forms menu, for that browser.
  if (on) {
    packer::SetCommandHook(dialogs_top::cmDeskMenuChoice, [](cellui::TEvent& e) {
      Shown([&] { dialogs_top::ParseDeskMenuChoice(dialogs_top::cmDeskMenuChoice, int32_t(e.Info), nullptr); });
    });
    packer::SetCommandHook(dialogs_top::cmBrwDeskMenuChoice, [](cellui::TEvent& e) {
      Shown([&] { dialogs_top::ParseBrowserFormsChoice(int32_t(e.Info)); });
    });
  } else {
    packer::SetCommandHook(dialogs_top::cmDeskMenuChoice, nullptr);
    packer::SetCommandHook(dialogs_top::cmBrwDeskMenuChoice, nullptr);
  }
  // 216: a report form opened in the report writer's editor; 220: a diagram in its dialog.
  if (on) {
    packer::SetCommandHook(dialogs_top::cmOpenReportWriter, [](cellui::TEvent&) { Shown(dialogs_top::OpenReportWriter); });
    packer::SetCommandHook(dialogs_top::cmMakeSDFFile, [](cellui::TEvent&) { Shown(dialogs_top::MakeSDFFile); });
  } else {
    packer::SetCommandHook(dialogs_top::cmOpenReportWriter, nullptr);
    packer::SetCommandHook(dialogs_top::cmMakeSDFFile, nullptr);
  }
  // 420: the saved selections' service.
  if (on) {
    packer::SetCommandHook(browsers::cmSavedSelectsService,
                           [](cellui::TEvent&) { Shown(browsers::SavedSelectsService); });
  } else {
    packer::SetCommandHook(browsers::cmSavedSelectsService, nullptr);
  }
}

// Ends, in reverse, the units main starts after the project services.
void EndVetlanUnits() {
  SetProjectCommands(false);
  project_top::DoneStatusLines();
  project_top::DoneProjectTop();
  dialogs_top::DoneDialogsTop();
  dataentry::DoneDataEntry();
  packer::SetApplicationUnits({});
  print_top::DonePrintTop();
  reportwriter::DoneReportWriter();
  forms::DoneForms();
  browsers::DoneBrowsers();
  requests::DoneRequests();
  packer::DoneVetlan();
}

}  // namespace

int main(int argc, char** argv) {
  program_start::tScreenOptions o;
  if (const int done = program_start::UsageExit(ParseOptions(argc, argv, o), kUsage); done >= 0)
    return done;
  // SIGTERM and SIGHUP end the run in order (a pack stops at its next safe point, the
  // configuration is saved, the status is 128 + the signal): taken from the screen's opening
  // on, and kept from the program's last steps, after the run's channel is gone. Started from
  // cron, say, it runs under a script.
  headless_script::tProgramScreen screen;
  if (!program_start::StartWindowTool(
          screen, o, "vetlan",
          program_start::ToolVersionInfo("VETLAN", "Упаковка базы данных", 1, __DATE__),
          "headless under a script with /SCRIPT:file (see vetlan --help)"))
    return 2;
  // The program log "VETLAN.log" in the working directory: what the boxes do not say (an
  // error's class and address, where unsaved texts went when nobody could be asked).
  core::aCreateLogFile();
  packer::InitVetlan();
  requests::InitRequests();
  browsers::InitBrowsers();
  // The desk menu's reports, report programs and diagrams.
  forms::InitForms();
  reportwriter::InitReportWriter();
  print_top::InitPrintTop();
  // Report formulas run in the embedded Python runtime.
  reportwriter::ScopedPythonFormulas python;
  // Exports from the program's editors and viewers go to the kinds the user picks, logged in
  // the main database when it keeps the log; the unit starts with the application's own.
  packer::SetApplicationUnits({&print::InitPrintOutput, &print::DonePrintOutput});
  // Record dialogs and changers, which the project's handlers and the desk menu's card serve.
  dataentry::InitDataEntry();
  dialogs_top::InitDialogsTop();
  project_top::InitProjectTop();
  project_top::InitStatusLines();
  SetProjectCommands(true);
  // One copy per working directory: two would pack the same database and share one protocol.
  if (!cellui::ExclusiveStart()) {
    EndVetlanUnits();
    program_start::EndWindowProgram(0);
    core::DestroyLogFile();
    core::DoneRuntime();
    return 3;
  }

  g_run.before_close = [] { packer::EndWithoutQuestion(); };
  int status = 0;
  {
    // The printers the program prints to, and the printers dialog lists, are the spooler's.
    print::tCupsBackEnd spooler;
    print::tScopedPrinterBackEnd scoped_spooler(&spooler);
    status = program_start::ExecuteTool(screen, g_run, "vetlan", o);
  }
  EndVetlanUnits();
  const int code = program_start::EndWindowProgram(status);
  core::DestroyLogFile();
  core::DoneRuntime();
  return code != 0 ? code : g_run.status;
}
