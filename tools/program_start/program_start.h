// The start and end of a framework program outside the tests: the units in their order, a
// headless application run on a database, and the pieces every window tool starts and ends
// with (its screen, its script, its application and database). Each program keeps its own
// names, output and units.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cellui/cellui.h"
#include "core/exception_show.h"
#include "core/named_events.h"
#include "core/project_info.h"
#include "tools/headless_script/headless_script.h"

namespace dblayer {
class TSubd;
}

namespace program_start {

struct tProgramUnits {
  bool collections = true;  // the collection classes in the object streams
  bool screen = false;      // the cell screen and the project services
  // The program's own set-up once the screen is up and before the project services start.
  std::function<void()> before_project;
};

// The compiler's date ("Dec 15 2026", as __DATE__ gives it) as the version information's
// build date "15/12/2026"; empty when it is not of that form.
std::string BuildDateText(const char* compiler_date);

// The version information of a tool: NAME its internal and project name, "NAME.EXE" its
// stored file name, built on the compiler's date (the tool's __DATE__).
core::TFileVersionInfo ToolVersionInfo(const std::string& name, const std::string& description,
                                       uint16_t major, const char* compiler_date);

// Registers the version information and starts the units; the runtime is already started.
void StartProgram(const core::TFileVersionInfo& info, const tProgramUnits& units);

// Ends what StartProgram started below the screen, in reverse; the runtime stays.
void EndProgram(bool db_layer);

// The options of a window tool's screen: /CONSOLE:TERM, /CONSOLE:HEADLESS, /SCRIPT:file and
// /DUMP:dir.
struct tScreenOptions {
  int console = 0;  // 0 as standard input and output allow, 1 terminal, 2 headless
  std::string script;
  std::string dump_dir;
  // True when ARG (UP its upper case) is one of them, and then taken.
  bool Take(const std::string& arg, const std::string& up);
  // Headless under a script, or when asked for.
  bool Headless() const { return !script.empty() || console == 2; }
};

// A tool's usage text followed by the lines of a script.
std::string WithScriptUsage(const std::string& usage);

// Writes a text of the program's own (CP866, as its literals are) to standard output as the
// terminal reads it, UTF-8.
void WriteUsage(const std::string& cp866);

// What a tool's options parse (PARSED) ends the program with: -1 asked for the usage, then
// printed with the lines of a script, 0; 0 wrong options, 2. -1 when the program goes on.
int UsageExit(int parsed, const char* usage);

// What a tool whose result goes to the standard output ends with: STATUS, or 1 with a line
// on the standard error naming PROGRAM when that output did not take everything written to
// it (a full disk, a closed pipe), which is no success.
int OutputExit(const char* program, int status);

// Whether ARG on a window tool's command line is an operand (a file, a database) rather than
// one of its options "/NAME" or "/NAME:value", whose names are the screen's (CONSOLE, SCRIPT,
// DUMP) and OPTION_NAMES, the tool's own in upper case. An argument starting with "/" is an
// absolute path as often as an option: one that names an existing file, or whose name is none
// of the options', is an operand.
bool IsOperand(const std::string& arg, std::initializer_list<std::string_view> option_names);

// What a window tool says when it has neither a terminal nor a headless screen to draw on.
inline constexpr const char* kHeadlessHint = "headless with /SCRIPT:file or /CONSOLE:HEADLESS";

// Takes the run's signals before any thread starts and opens the screen the options ask for;
// false, once "PROGRAM: standard input and output are not a terminal; run it on a terminal,
// or HINT" is said on standard error, when there is no terminal to draw on.
bool OpenToolScreen(headless_script::tProgramScreen& screen, const tScreenOptions& options,
                    const std::string& program, const char* hint = kHeadlessHint);

// Registers the version information and starts the units up to the project services, the
// dialogs among them; the runtime is already started.
void StartWindowProgram(const core::TFileVersionInfo& info);

// A window tool's start: the screen opened as OpenToolScreen does (false when there is none),
// then the runtime and the units of StartWindowProgram.
bool StartWindowTool(headless_script::tProgramScreen& screen, const tScreenOptions& options,
                     const std::string& program, const core::TFileVersionInfo& info,
                     const char* hint = kHeadlessHint);

// Runs the application on the screen, under the options' script when they name one, RUN
// telling the script's messages by PROGRAM. Returns the application's status.
int ExecuteTool(headless_script::tProgramScreen& screen, headless_script::tScriptRun& run,
                const std::string& program, const tScreenOptions& options);

// Ends the project services, the screen and what StartWindowProgram started below them.
// Returns the program's exit code when it set one, else STATUS.
int EndWindowProgram(int status);

// A window tool's end after StartWindowTool, its own units ended: EndWindowProgram and the
// runtime. Returns the program's exit code, else the application's STATUS, else the script's.
int EndWindowTool(int status, const headless_script::tScriptRun& run);

// Answers the status-keys request of the status line ID with KEYS; passes any other on.
void AnswerStatusKeys(core::tEventCall& call, const char* id,
                      std::initializer_list<cellui::tStatusKeySpec> keys);

// Destroys the desktop's windows, as a tool's application does before its database closes:
// the windows hold their tables.
void DestroyDesktopWindows();

// Runs a headless 80x25 application that make_app makes, on the database NAME in PATH, and
// ends the project services and the screen. Returns the program's exit code, else the run's.
int RunHeadlessApp(const std::string& path, const std::string& name,
                   void (*make_app)(core::tEventCall&), core::ShowExceptionHook show);

// A tool's application: the status line of `status_id` (the tool's status-keys handler fills
// it); quitting (Alt+X) ends every modal run and the program.
class tToolApplication : public cellui::TApplication {
 public:
  explicit tToolApplication(std::string status_id) : status_id_(std::move(status_id)) {}
  void PreInit(uintptr_t& param) override;
  void HandleEvent(cellui::TEvent& e) override;

 private:
  std::string status_id_;
};

// Uninstalls the engine when it goes, once armed (from the start unless told otherwise), a
// failure of the uninstall passed over: made before the engine's installation, it undoes it
// whatever happened after.
class tEngineLeave {
 public:
  explicit tEngineLeave(bool armed = true) : armed_(armed) {}
  ~tEngineLeave();
  tEngineLeave(const tEngineLeave&) = delete;
  tEngineLeave& operator=(const tEngineLeave&) = delete;
  void Arm() { armed_ = true; }

 private:
  bool armed_;
};

// A tool's database: the engine installed on the description (a UTF-8 name) and the database
// opened; Close (also the destructor) undoes both. Raises "База данных не открыта.".
class tToolDatabase {
 public:
  tToolDatabase() = default;
  ~tToolDatabase() { Close(); }
  tToolDatabase(const tToolDatabase&) = delete;
  tToolDatabase& operator=(const tToolDatabase&) = delete;
  void Open(const std::string& description);
  void Close();
  // The open database; null before Open and after Close.
  dblayer::TSubd* Database() const { return db_; }

 private:
  dblayer::TSubd* db_ = nullptr;
  bool installed_ = false;
};

// The run of a tool's application App (a tToolApplication with Open and Close): Init, Open,
// Run; Close afterwards whatever happened. START, when given, runs before the application is
// made, and END after the run, once the application is gone.
template <class App>
class tToolAppObject : public cellui::tAppObject {
 public:
  explicit tToolAppObject(void (*start)() = nullptr, void (*end)() = nullptr)
      : start_(start), end_(end) {}
  void Run() override {
    cellui::tApplicationRun run(end_);
    if (start_ != nullptr) start_();
    auto* app = new App();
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

 private:
  void (*start_)();
  void (*end_)();
};

}  // namespace program_start
