// The start and end every window tool shares: its screen, its script, its status line and the
// windows it leaves on the desktop.
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/core.h"
#include "core/named_events.h"
#include "core/runtime_init.h"
#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace program_start {

// Matches on `up`, the upper-case form, but cuts the value out of `arg`, so that a path keeps its
// case: "/script:Run.txt" gives "Run.txt", 8 being the length of "/SCRIPT:". False leaves the word
// to the caller.
bool tScreenOptions::Take(const std::string& arg, const std::string& up) {
  if (up == "/CONSOLE:TERM") console = 1;
  else if (up == "/CONSOLE:HEADLESS") console = 2;
  else if (up.rfind("/SCRIPT:", 0) == 0) script = arg.substr(8);
  else if (up.rfind("/DUMP:", 0) == 0) dump_dir = arg.substr(6);
  else return false;
  return true;
}

bool IsOperand(const std::string& arg, std::initializer_list<std::string_view> option_names) {
  if (arg.empty() || arg[0] != '/') return !arg.empty();
  platform::FileInfo info;
  // A path that begins with "/" looks like an option; one that exists is an operand whatever its
  // name.
  if (platform::GetEnv().GetFileInfo(arg, &info) == 0) return true;
  // In "/DUMP:out" the colon is at 5, so 4 letters are taken, "DUMP". Without a colon the count is
  // a huge number and the whole rest becomes the name.
  const std::string name = core::UpperCase(arg.substr(1, arg.find(':') - 1));
  if (name == "CONSOLE" || name == "SCRIPT" || name == "DUMP") return false;
  // The caller's names must be in upper case and without the slash, since `name` was raised to
  // upper case before the comparison.
  for (std::string_view known : option_names)
    if (name == known) return false;
  // A name in neither list passes as an operand, which lets through a path whose file does not
  // exist yet.
  return true;
}

std::string WithScriptUsage(const std::string& usage) {
  return usage + "\nThe lines of a script (# begins a comment):\n" + headless_script::ScriptUsage();
}

void WriteUsage(const std::string& cp866) { platform::WriteStdOut(core::OemToUtf8(cp866)); }

// Turns the result of parsing into an exit code: -1 prints the usage and gives 0, 0 gives 2, and
// any other value gives -1, which tells the caller to go on.
int UsageExit(int parsed, const char* usage) {
  if (parsed == -1) {
    WriteUsage(WithScriptUsage(usage));
    return 0;
  }
  return parsed == 0 ? 2 : -1;
}

bool OpenToolScreen(headless_script::tProgramScreen& screen, const tScreenOptions& options,
                    const std::string& program, const char* hint) {
  // Taken before any thread starts, so that none of them takes a signal's default action.
  platform::KeepRunSignalsBlocked();
  screen.signals = std::make_unique<platform::SignalChannel>();
  screen.headless = options.Headless();
  if (headless_script::OpenProgramScreen(screen)) return true;
  // Started with nobody to see it and nothing to drive it, it would wait for ever.
  platform::WriteStdErr(
      program + ": standard input and output are not a terminal; run it on a terminal, or " + hint +
      "\n");
  return false;
}

void StartWindowProgram(const core::TFileVersionInfo& info) {
  tProgramUnits units;
  units.screen = true;
  units.before_project = dialogs::InitDialogs;
  StartProgram(info, units);
}

bool StartWindowTool(headless_script::tProgramScreen& screen, const tScreenOptions& options,
                     const std::string& program, const core::TFileVersionInfo& info,
                     const char* hint) {
  // Comes before the runtime starts, so that a refused screen leaves no runtime to end.
  if (!OpenToolScreen(screen, options, program, hint)) return false;
  core::InitRuntime();
  StartWindowProgram(info);
  return true;
}

int ExecuteTool(headless_script::tProgramScreen& screen, headless_script::tScriptRun& run,
                const std::string& program, const tScreenOptions& options) {
  run.program = program;
  run.script = options.script;
  run.dump_dir = options.dump_dir;
  return headless_script::ExecuteOnScreen(screen, run);
}

int EndWindowProgram(int status) {
  project::DoneProject();
  cellui::DoneCellUi();
  EndProgram(true);
  // An exit code the program has set wins; `status` counts only while that code is 0.
  return core::ProgramExitCode() != 0 ? core::ProgramExitCode() : status;
}

int EndWindowTool(int status, const headless_script::tScriptRun& run) {
  // The code is taken before the runtime ends, and the script's own status shows only when it is
  // 0.
  const int code = EndWindowProgram(status);
  core::DoneRuntime();
  return code != 0 ? code : run.status;
}

void AnswerStatusKeys(core::tEventCall& call, const char* id,
                      std::initializer_list<cellui::tStatusKeySpec> keys) {
  auto* rec = static_cast<cellui::tEvent_StatusKeys*>(call.Data);
  if (rec->ID != id) {
    core::PassEvent(call);
    return;
  }
  rec->Items = cellui::NewStatusKeys(keys);
}

void DestroyDesktopWindows() {
  if (cellui::Desktop() == nullptr) return;
  // Collected first and destroyed afterwards: destroying a view during the walk would mean asking
  // a freed view for its successor.
  std::vector<cellui::tView*> windows;
  for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
    if (dynamic_cast<cellui::tWindow*>(v) != nullptr) windows.push_back(v);
  for (cellui::tView* v : windows) cellui::DestroyView(v);
}

}  // namespace program_start
