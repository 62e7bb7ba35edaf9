/*
 * Brings a framework program's units up and down in a fixed order and supplies what tools need
 * around that. StartProgram goes from the version information through events, hooks and streams to
 * the database layer, then optionally to the screen and project services. EndProgram undoes only
 * the part below the screen, so a caller with a screen ends the project services and the screen
 * first, as RunHeadlessApp does. The engine's installation is undone by tEngineLeave or
 * tToolDatabase, both from destructors, which is why they swallow its errors.
 */
#include "tools/program_start/program_start.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/collections.h"
#include "core/scoped_hook.h"
#include "core/stream_registry.h"
#include "core/system_info.h"
#include "dblayer/dblayer.h"
#include "project/project.h"

namespace program_start {

std::string BuildDateText(const char* compiler_date) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string date = compiler_date != nullptr ? compiler_date : "";
  // The fixed width lets the parts be cut by position: "Dec  5 2026" gives day " 5" and year
  // "2026", hence "05/12/2026". A null date becomes an empty string and is refused here.
  if (date.size() != 11) return {};
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (date.compare(0, 3, kMonths[m]) == 0) month = m + 1;
  const std::string day = date.substr(4, 2), year = date.substr(7, 4);
  auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '0' && c <= '9'); });
  };
  if (month == 0 || !digits(day) || !digits(year)) return {};
  const int d = std::atoi(day.c_str());
  auto two = [](int n) { return std::string{char('0' + n / 10 % 10), char('0' + n % 10)}; };
  return two(d) + "/" + two(month) + "/" + year;
}

int OutputExit(const char* program, int status) {
  // The flush brings out errors of text still buffered, ferror those of earlier writes. A status
  // that is already non-zero is kept.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "%s: cannot write the standard output\n", program);
  return status != 0 ? status : 1;
}

core::TFileVersionInfo ToolVersionInfo(const std::string& name, const std::string& description,
                                       uint16_t major, const char* compiler_date) {
  core::TFileVersionInfo info;
  info.major = major;
  info.internal_name = info.project_name = name;
  info.description = description;
  info.stored_file_name = name + ".EXE";
  info.build_date = BuildDateText(compiler_date);
  return info;
}

void StartProgram(const core::TFileVersionInfo& info, const tProgramUnits& units) {
  core::RegisterProgramVersionInfo(info);
  // The start's moment and directory: the program log's opening block and the files kept
  // beside the start directory are told by them.
  core::InitSystemInfo();
  core::InitNamedEvents();
  // Raised exceptions announced to the application, and the status line's messages (an
  // engine start's wait, say) shown where the user looks.
  core::InitAppHooks();
  core::InitObjectStreams();
  if (units.collections) core::InitCollections();
  dblayer::InitDbLayer();
  // Without a screen the start ends here, and before_project is not called.
  if (!units.screen) return;
  cellui::InitCellUi();
  if (units.before_project) units.before_project();
  project::InitProject();
}

void EndProgram(bool db_layer) {
  if (db_layer) dblayer::DoneDbLayer();
  core::DoneObjectStreams();
  core::DoneAppHooks();
  core::DoneNamedEvents();
}

int RunHeadlessApp(const std::string& path, const std::string& name,
                   void (*make_app)(core::tEventCall&), core::ShowExceptionHook show) {
  auto* def = new dblayer::TSchemaDef();
  def->PutDataBasePath(path);
  def->PutDataBaseName(name);
  dblayer::SetMainDatabase(def);
  int status = 0;
  {
    // The block limits the headless device factory to the run.
    core::ScopedHook<&cellui::SetDeviceFactory> headless(
        [] { return std::make_unique<cellui::tHeadlessDevice>(80, 25); });
    core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(make_app));
    core::SetShowExceptionHook(show);
    status = cellui::ApplicationExecute();
    core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(make_app));
  }
  // Cleared before def is disposed, so the main database never points to a destroyed definition.
  dblayer::SetMainDatabase(nullptr);
  core::DisposeObject(def);
  project::DoneProject();
  cellui::DoneCellUi();
  return core::ProgramExitCode() != 0 ? core::ProgramExitCode() : status;
}

void tToolApplication::PreInit(uintptr_t& param) {
  param = reinterpret_cast<uintptr_t>(cellui::NewStatusDef(0, 0xFFFF, status_id_, nullptr));
}

void tToolApplication::HandleEvent(cellui::TEvent& e) {
  // The base class goes first, so an event it has cleared no longer passes the test below.
  cellui::TApplication::HandleEvent(e);
  if (e.What != cellui::evCommand || e.Command != cellui::cmQuit) return;
  cellui::SendCloseAnswer(1);
  // Whatever runs modally over the application ends too: a close request is never left
  // waiting on an open box.
  cellui::TEvent end = e;
  // One event is put for each modal view other than the application: two open boxes mean two.
  end.Command = cellui::cmEndAllModal;
  for (cellui::tView* v : cellui::ModalViews())
    if (v != this) PutEvent(end);
  EndModal(cellui::cmQuit);
  ClearEvent(e);
}

tEngineLeave::~tEngineLeave() {
  if (!armed_) return;
  // An exception leaving a destructor would terminate the program.
  try {
    dblayer::znUnInstall();
  } catch (...) {
  }
}

void tToolDatabase::Open(const std::string& description) {
  const std::string file = core::Utf8ToOem(description);
  dblayer::znInstallEx(file, 1, 1);
  // Set between the two steps, so that Close uninstalls the engine even when the database does not
  // open.
  installed_ = true;
  db_ = dblayer::DataBaseOpen(file, true);
  if (db_ == nullptr) core::RaiseLogged("База данных не открыта.");
}

void tToolDatabase::Close() {
  if (db_ != nullptr) core::DisposeObject(db_);
  db_ = nullptr;
  if (!installed_) return;
  // Cleared before the uninstall, so a second Close, such as the destructor's, does nothing. The
  // database goes before the engine it was opened on.
  installed_ = false;
  try {
    dblayer::znUnInstall();
  } catch (...) {
  }
}

}  // namespace program_start
