// The start and end of a framework program outside the tests: the units in their order, and a
// headless application run on a database. Each program keeps its own names, output and units.
#pragma once

#include <functional>
#include <string>

#include "core/exception_show.h"
#include "core/named_events.h"
#include "core/project_info.h"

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

}  // namespace program_start
