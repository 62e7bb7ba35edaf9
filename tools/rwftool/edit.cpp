// rwftool edit: a report form in the report-form editor, on the terminal or headless under a
// script, optionally over a database; Alt+X ends the program (a changed form is asked about
// first). Starting the form runs it through the window system's report-form event: over the
// database (the report writer's launcher), or, with /NODES:, over rows given as JSON.
#include "tools/rwftool/edit.h"

#include <memory>
#include <string>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/core.h"
#include "core/runtime_init.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/project.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace rwftool {

namespace {

// Runs the report-form editor as a program of its own. RunEdit parses the arguments into g_edit,
// brings up the screen and the subsystems, installs the event handlers, calls ExecuteTool and then
// takes everything down in reverse. The handlers are plain functions, so they share the options
// and statuses through globals. Starting a form raises an event that goes either to the report
// writer's launcher or, when /NODES: names a file, to RunOverRows.
struct tEditOptions {
  std::string form, database, nodes;
  bool read_only = false;
  program_start::tScreenOptions screen;
};

tEditOptions g_edit;
headless_script::tScriptRun g_edit_run;
// Set to 1 when the form cannot be opened for editing; RunEdit returns it only if nothing else
// failed.
int g_edit_status = 0;

// Ties the application to its status keys: the same id goes to the application's constructor and
// to the status-key handler, so the two must agree.
constexpr const char* kEditStatusId = "RWFTOOL.EDIT";

void EditStatusKeys(core::tEventCall& call) {
  program_start::AnswerStatusKeys(call, kEditStatusId,
                                  {{"~Alt+X~ Выход", cellui::kbAltX, cellui::cmQuit},
                                   {"~F2~ Сохранить", cellui::kbF2, reportwriter::cmRWSave},
                                   {"~Alt+F10~ Меню", 0, 0}});
}

// Sizes the buffer from the stream and reads it in one go; an empty file skips the read and gives
// an empty string.
std::string ReadAll(const std::string& name) {
  core::tDosStream in(name, core::kOpenReadShareAll);
  std::string bytes(static_cast<size_t>(in.GetSize()), '\0');
  if (!bytes.empty()) in.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

// The report-form event answered over the rows of /NODES: the form file run with the Python
// formulas, its report shown in the text viewer.
void RunOverRows(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_ExecRWF*>(call.Data);
  // Set before the work starts, so the event counts as answered even if the run throws; Ran stays
  // untouched in that case.
  call.Handled = true;
  core::Owned<reportwriter::tFSCol> form = reportwriter::OpenRWF(rec->Name);
  // The rows are read again for each run, so a change to the JSON file takes effect the next time
  // the form is started.
  core::Owned<reportwriter::tMemoryDataProvider> provider(
      new reportwriter::tMemoryDataProvider(reportwriter::ParseJsonRows(ReadAll(core::Utf8ToOem(g_edit.nodes)))));
  // Formulas run in Python only while this object lives, so it has to outlast the executor, which
  // is reset further down.
  reportwriter::ScopedPythonFormulas python;
  core::Owned<reportwriter::tRWFExec> exec(reportwriter::CreateRWFExec());
  provider->Attach(exec.get());
  exec->SetForm(form.get(), false);
  auto* result = new core::tRamStream(1, 0x4000);
  // "held" owns the stream until the viewer takes it; "result" is only a second pointer for use in
  // between.
  core::Owned<core::tStream> held(result);
  exec->SetResult(result);
  exec->ExecuteOnce();
  // The executor holds a pointer to the stream, so it goes before the stream is handed over.
  exec.reset();
  // Writing left the position at the end; the viewer has to read from the start.
  result->Seek(0);
  cellui::tWindow* window = dialogs::CreateTextWindowStm(held.release());
  if (window != nullptr) dialogs::ShowWindow(window, dialogs::IsModalWindow());
  rec->Ran = true;
}

class tEditApplication : public program_start::tToolApplication {
 public:
  tEditApplication() : program_start::tToolApplication(kEditStatusId) {}
  void Open() {
    // The database comes first, because the form's tables are looked up in it while the form is
    // read.
    if (!g_edit.database.empty()) database_.Open(g_edit.database);
    const std::string name = core::Utf8ToOem(g_edit.form);
    // Read-only forms go straight onto the desktop and leave g_edit_status alone.
    if (g_edit.read_only) {
      cellui::Desktop()->Insert(reportwriter::OpenReportFile(name, true));
      return;
    }
    // A failed open does not stop the program here; it only shows in the exit status.
    if (!reportwriter::OpenReportWriterFile(name)) g_edit_status = 1;
  }
  void Close() { database_.Close(); }

 private:
  program_start::tToolDatabase database_;
};

// The counterpart of EditStatusKeys for the make-application event: it stores the new object
// through call.Data and marks the event answered.
void MakeEditApp(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) = new program_start::tToolAppObject<tEditApplication>();
  call.Handled = true;
}

}  // namespace

std::string EditUsage() {
  return program_start::WithScriptUsage(
      "rwftool edit - the report-form editor\n"
      "\n"
      "Usage: rwftool edit FORM.RWF [/DB:DB.ZST] [/NODES:ROWS.JSON] [/READONLY]\n"
      "                    [/CONSOLE:TERM|/CONSOLE:HEADLESS] [/SCRIPT:file] [/DUMP:dir]\n"
      "\n"
      "  FORM.RWF           the form; a name that does not exist opens a new form\n"
      "  /DB:file           the database description the form's tables are found in\n"
      "  /NODES:file        starting the form (Ctrl+Ins) runs it over these rows (UTF-8 JSON)\n"
      "                     instead of the database's tables\n"
      "  /READONLY          the form is only shown\n"
      "  /CONSOLE:TERM      draws on the terminal (the default when there is one)\n"
      "  /CONSOLE:HEADLESS  draws into an in-memory screen of 80x25\n"
      "  /SCRIPT:file       headless, driven by the keys and checks of the script file\n"
      "  /DUMP:dir          where the script's \"dump\" lines write the screen\n"
      "Alt+X ends the program.\n");
}

int RunEdit(int argc, char** argv) {
  g_edit = tEditOptions();
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string up = core::UpperCase(arg);
    // Tests the upper-case copy, while values are cut from the original argument and keep their
    // case: "/db:My.zst" gives "My.zst", the four characters of "/DB:" dropped.
    auto value = [&](const char* prefix) { return up.rfind(prefix, 0) == 0; };
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      program_start::WriteUsage(EditUsage());
      return 0;
    }
    // Applies only until a form is named; a second operand falls through to the options and ends
    // as an unknown one.
    if (g_edit.form.empty() && program_start::IsOperand(arg, {"READONLY", "DB", "NODES"})) {
      g_edit.form = arg;
      continue;
    }
    if (g_edit.screen.Take(arg, up)) continue;
    if (up == "/READONLY") g_edit.read_only = true;
    else if (value("/DB:")) g_edit.database = arg.substr(4);
    else if (value("/NODES:")) g_edit.nodes = arg.substr(7);
    else {
      platform::WriteStdErr("rwftool edit: unknown option " + arg + "; see rwftool edit --help\n");
      return 2;
    }
  }
  if (g_edit.form.empty()) {
    platform::WriteStdErr("rwftool edit: the form file is needed; see rwftool edit --help\n");
    return 2;
  }
  headless_script::tProgramScreen screen;
  // Returns before any subsystem is initialised, so none of the Done calls below is owed.
  if (!program_start::StartWindowTool(screen, g_edit.screen, "rwftool edit",
                                      program_start::ToolVersionInfo("RWFTOOL", "", 0, __DATE__)))
    return 2;
  requests::InitRequests();
  browsers::InitBrowsers();
  reportwriter::InitReportWriter();
  const auto over_rows = core::Proc2EventHandler(RunOverRows);
  // Exactly one of the two answers the run event. The removal below repeats this test, so
  // g_edit.nodes must not change in between.
  if (g_edit.nodes.empty())
    reportwriter::InstallRWFLauncher();
  else
    core::InstallAppEventHandler(cellui::kEvExecRWF, over_rows);
  core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeEditApp));
  core::InstallAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(EditStatusKeys));
  const int status = program_start::ExecuteTool(screen, g_edit_run, "rwftool", g_edit.screen);
  // Handlers are removed before the subsystems they use are shut down, and those go in the reverse
  // of their start order.
  core::RemoveAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(EditStatusKeys));
  core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeEditApp));
  if (g_edit.nodes.empty())
    reportwriter::RemoveRWFLauncher();
  else
    core::RemoveAppEventHandler(cellui::kEvExecRWF, over_rows);
  reportwriter::DoneReportWriter();
  browsers::DoneBrowsers();
  requests::DoneRequests();
  const int code = program_start::EndWindowProgram(status);
  core::DoneRuntime();
  // The program's own code comes first, then the script's status, then the failed open: codes 0, 0
  // and 1 give 1.
  if (code != 0) return code;
  return g_edit_run.status != 0 ? g_edit_run.status : g_edit_status;
}

}  // namespace rwftool
