// The start and end of a framework program outside the tests: the units in their order, and a
// headless application run on a database. Each program keeps its own names, output and units.
#pragma once

#include <functional>
#include <string>

#include "cellui/cellui.h"
#include "core/exception_show.h"
#include "core/named_events.h"
#include "core/project_info.h"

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

// Registers the version information and starts the units; the runtime is already started.
void StartProgram(const core::TFileVersionInfo& info, const tProgramUnits& units);

// Ends what StartProgram started below the screen, in reverse; the runtime stays.
void EndProgram(bool db_layer);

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

 private:
  dblayer::TSubd* db_ = nullptr;
  bool installed_ = false;
};

// The run of a tool's application App (a tToolApplication with Open and Close): Init, Open,
// Run; Close afterwards whatever happened.
template <class App>
class tToolAppObject : public cellui::tAppObject {
 public:
  void Run() override {
    cellui::tApplicationRun run;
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
};

}  // namespace program_start
