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
  program_start::AnswerStatusKeys(call, kStatusId,
                                  {{"~Alt+X~ Выход", cellui::kbAltX, cellui::cmQuit}});
}

class tRunApplication : public program_start::tToolApplication {
 public:
  tRunApplication() : program_start::tToolApplication(kStatusId) {}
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

void MakeApp(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) =
      new program_start::tToolAppObject<tRunApplication>();
  call.Handled = true;
}

}  // namespace

int RunInWindow(const tWindowRun& options) {
  g_opt = options;
  headless_script::tProgramScreen screen;
  if (!program_start::OpenToolScreen(screen, g_opt.screen, "formtool run")) return 1;
  program_start::StartWindowProgram(
      program_start::ToolVersionInfo("FORMTOOL", "Отчетные программы", 1, __DATE__));
  core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
  core::InstallAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(StatusKeys));
  const int status = program_start::ExecuteTool(screen, g_run, "formtool", g_opt.screen);
  core::RemoveAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(StatusKeys));
  core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
  const int code = program_start::EndWindowProgram(status);
  if (code != 0) return code;
  return g_run.status != 0 ? g_run.status : g_status;
}

}  // namespace formtool
