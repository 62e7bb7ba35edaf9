// formtool run in the program output window: the window system starts (on the terminal, or
// headless under a script), the runner's output window shows on the desktop, the program runs
// and its lines appear there; a run-time error is shown in a box. Alt+X ends the program.
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/project_info.h"
#include "core/runtime_init.h"
#include "core/system_hooks.h"
#include "dialogs/dialogs.h"
#include "forms/forms.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "tools/formtool/commands.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace formtool {

namespace {

tWindowRun g_opt;
headless_script::tScriptRun g_run;
int g_status = 0;

constexpr const char* kStatusId = "FORMTOOL";
constexpr uint16_t kMbErrorOk = 0x0402;

void StatusKeys(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_StatusKeys*>(call.Data);
  if (rec->ID != kStatusId) {
    core::PassEvent(call);
    return;
  }
  rec->Items = cellui::NewStatusKeys({{"~Alt+X~ Выход", cellui::kbAltX, cellui::cmQuit}});
}

class tRunApplication : public cellui::TApplication {
 public:
  void PreInit(uintptr_t& param) override {
    param = reinterpret_cast<uintptr_t>(cellui::NewStatusDef(0, 0xFFFF, kStatusId, nullptr));
  }
  void HandleEvent(cellui::TEvent& e) override {
    cellui::TApplication::HandleEvent(e);
    if (e.What != cellui::evCommand || e.Command != cellui::cmQuit) return;
    cellui::SendCloseAnswer(1);
    cellui::TEvent end = e;
    end.Command = cellui::cmEndAllModal;
    for (cellui::tView* v : cellui::ModalViews())
      if (v != this) PutEvent(end);
    EndModal(cellui::cmQuit);
    ClearEvent(e);
  }
  // The output window first, so that every line shows as it is written; then the program.
  void Open() {
    runner_ = std::make_unique<forms::TAppProc>(forms::pfOwnTerminal);
    runner_->Terminal()->OnVisible();
    std::string message;
    try {
      runner_->LoadProgram(g_opt.program);
    } catch (const forms::EProcException& e) {
      message = runner_->ErrorMessage(e);
    }
    // The run as hosts run it: the error entry, the program's transaction and windows undone,
    // one logged message.
    try {
      if (message.empty()) runner_->ExecProgram(g_opt.entry);
    } catch (const core::EError& e) {
      message = e.Message();
    }
    if (!message.empty()) {
      g_status = 2;
      core::MessageBox(message, kMbErrorOk);
    }
  }
  void Close() { runner_.reset(); }

 private:
  std::unique_ptr<forms::TAppProc> runner_;
};

class tRunAppObject : public cellui::tAppObject {
 public:
  void Run() override {
    cellui::tApplicationRun run;
    auto* app = new tRunApplication();
    run.Keep(app);
    try {
      app->Init();
      app->Open();
      app->Run();
    } catch (...) {
      app->Close();
      throw;
    }
    app->Close();
  }
};

void MakeApp(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) = new tRunAppObject();
  call.Handled = true;
}

}  // namespace

int RunInWindow(const tWindowRun& options) {
  g_opt = options;
  platform::KeepRunSignalsBlocked();
  headless_script::tProgramScreen screen;
  screen.signals = std::make_unique<platform::SignalChannel>();
  screen.headless = !g_opt.script.empty() || g_opt.console == 2;
  if (!headless_script::OpenProgramScreen(screen)) {
    platform::WriteStdErr(
        "formtool run: standard input and output are not a terminal; run it on a terminal, or "
        "headless with /SCRIPT:file or /CONSOLE:HEADLESS\n");
    return 1;
  }
  core::TFileVersionInfo info;
  info.major = 1;
  info.internal_name = info.project_name = "FORMTOOL";
  info.description = "Отчетные программы";
  info.stored_file_name = "FORMTOOL.EXE";
  info.build_date = program_start::BuildDateText(__DATE__);
  program_start::tProgramUnits units;
  units.screen = true;
  units.before_project = dialogs::InitDialogs;
  program_start::StartProgram(info, units);
  core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
  core::InstallAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(StatusKeys));
  g_run.program = "formtool";
  g_run.script = g_opt.script;
  g_run.dump_dir = g_opt.dump_dir;
  const int status = headless_script::ExecuteOnScreen(screen, g_run);
  core::RemoveAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(StatusKeys));
  core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
  project::DoneProject();
  cellui::DoneCellUi();
  program_start::EndProgram(true);
  const int code = core::ProgramExitCode() != 0 ? core::ProgramExitCode() : status;
  if (code != 0) return code;
  return g_run.status != 0 ? g_run.status : g_status;
}

}  // namespace formtool
