/*
 * Runs the text-mode application of the packer: its menu, status keys, commands and quitting.
 * InitVetlan installs event handlers; one of them supplies a tVetlanAppObject, whose Run starts
 * the registered units, then creates, initializes and runs the application. Key presses pass
 * through GetEvent, which may change their case, and commands reach HandleEvent, which tries its
 * own early cases, then the inherited handler, then its switch and finally the hook table filled
 * by SetCommandHook. Quitting passes through EndModal, which closes the user session first.
 * DoneVetlan undoes InitVetlan in reverse order.
 */
#include "packer/vetlan_app.h"

#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "core/case_tables.h"
#include "core/exception_show.h"
#include "core/files.h"
#include "core/format.h"
#include "core/named_events.h"
#include "core/project_info.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/net_config.h"
#include "dblayer/records.h"
#include "dialogs/dialogs.h"
#include "packer/archive_commands.h"
#include "packer/pack_options.h"
#include "packer/pack_utils.h"
#include "packer/run_driver.h"
#include "platform/env.h"
#include "project/project.h"

namespace packer {

VT_DEFINE_CLASS(tKelvoApp, dialogs::tAdvancedApp, 0)
VT_DEFINE_CLASS(tVetlanApplication, tKelvoApp, 0)
VT_DEFINE_CLASS(tVetlanAppObject, cellui::tAppObject, 0)

namespace {

using cellui::NewItem;
using cellui::NewLine;
using cellui::NewMenu;
using cellui::NewSubMenu;
using cellui::TMenuItem;

constexpr uint16_t cmAbout = 400;
constexpr uint16_t cmCalendar = 401;
constexpr uint16_t cmCalculator = 402;
constexpr uint16_t cmChangeDir = 365;
constexpr uint16_t cmEditFile = 105;
constexpr uint16_t cmNewFile = 106;
constexpr uint16_t cmClearDesktop = 111;
constexpr uint16_t cmOpenDataBase = 210;
constexpr uint16_t cmClearAll = 419;
constexpr uint16_t cmSaveConfig = 410;
constexpr uint16_t cmLoadConfig = 411;
constexpr uint16_t cmProjectDefaults = 2389;
// Commands that units above the application serve through SetCommandHook (the project's
// tables and database, the desk menu, report forms, diagrams, backup and restore, desktop
// files, saved selections, log archiving, the DBMS settings); without a hook they say so.
constexpr uint16_t kLaterCommands[] = {209, 211, 212, 213, 214, 215, 216, 217, 220, 221, 222,
                                       407, 408, 420, 422, 2390, cmOpenDataBase};

// Set by EndWithoutQuestion and read in Quit. Nothing sets it back to false, so once raised it
// holds until the process ends.
std::atomic<bool> g_end_without_question{false};

// The map is built on the first call, so a hook can be registered before the rest of this unit's
// statics are initialized.
std::map<uint16_t, tCommandHook>& Hooks() {
  static std::map<uint16_t, tCommandHook> hooks;
  return hooks;
}

void NotAvailable(cellui::TEvent&) {
  core::MessageBox(kMsgNotAvailable, cellui::mfWarning | cellui::mfOKButton);
}

// Runs the command's hook; false when the command has none.
bool RunHook(cellui::TEvent& e) {
  // A command listed in kLaterCommands counts as handled even without a hook: the user gets the
  // warning and the caller clears the event. False is left for a command found in neither place,
  // so HandleEvent can leave it uncleared.
  auto it = Hooks().find(e.Command);
  if (it != Hooks().end() && it->second) {
    it->second(e);
  } else {
    bool later = false;
    for (uint16_t c : kLaterCommands) later = later || c == e.Command;
    if (!later) return false;
    NotAvailable(e);
  }
  return true;
}

// A setting that is absent reads as false, the same as one stored as 0.
bool ConfigFlag(const char* name) {
  int32_t value = 0;
  return project::TryGetDefaultInt(name, value) && value != 0;
}

// The other handlers run first. The about box is not opened here: the command is put into the
// application's events and served later by the ordinary HandleEvent path, once the application is
// running.
void hnd_VerInfo(core::tEventCall& call) {
  core::PassEvent(call);
  auto* app = static_cast<cellui::TApplication*>(call.Data);
  if (app == nullptr) return;
  cellui::TEvent about;
  about.What = cellui::evCommand;
  about.Command = cmAbout;
  app->PutEvent(about);
}

constexpr const char* kStatusId = "VETLANMAIN";

// Answers only for the status line that PreInit creates with a null item list under the same
// identifier; a request for another one is passed on unhandled. The bare command numbers must
// match those in InitMenuBar, where the same keys stand beside the menu texts: F6 with 7, Alt-F3
// with 4, F3 with 0xB109.
void hnd_StatusKeys(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_StatusKeys*>(call.Data);
  if (rec->ID != kStatusId) {
    core::PassEvent(call);
    return;
  }
  rec->Items = cellui::NewStatusKeys({{"~Alt+X~ Выход", cellui::kbAltX, cellui::cmQuit},
                                      {"~F10~ Меню", cellui::kbF10, cellui::cmMenu},
                                      {"", cellui::kbF6, 7},
                                      {"", cellui::kbShiftF6, 8},
                                      {"", cellui::kbAltF3, 4},
                                      {"", cellui::kbCtrlF5, 6},
                                      {"", cellui::kbF5, 5},
                                      {"", cellui::kbAlt0, 27},
                                      {"", cellui::kbCtrlF3, cmEditFile},
                                      {"", cellui::kbF3, 0xB109}});
  call.Handled = true;
}

}  // namespace

void EndWithoutQuestion() { g_end_without_question = true; }

// An empty hook removes the entry, after which RunHook treats the command as one without a hook.
// Setting a hook for a command that already has one replaces it.
void SetCommandHook(uint16_t command, tCommandHook hook) {
  if (hook)
    Hooks()[command] = std::move(hook);
  else
    Hooks().erase(command);
}

// The handler installed here must be removed by the destructor with the same event and procedure,
// or it would outlive the application object.
tKelvoApp::tKelvoApp() {
  core::InstallAppEventHandler(cellui::kEvBeforeApplicationRun,
                               core::Proc2EventHandler(hnd_VerInfo));
  // The commands that need an open database wait for one.
  project::SetAppCommandsState(project::kGroupDataBaseCommands, false);
}

tKelvoApp::~tKelvoApp() {
  core::RemoveAppEventHandler(cellui::kEvBeforeApplicationRun,
                              core::Proc2EventHandler(hnd_VerInfo));
}

void tKelvoApp::GetEvent(cellui::TEvent& e, uint8_t wait) {
  cellui::TApplication::GetEvent(e, wait);
  if (e.What != cellui::evKeyDown) return;
  // Ctrl and Alt combinations keep their codes, since HandleEvent and the menus compare whole key
  // codes.
  if ((e.ShiftState & (cellui::kbCtrl | cellui::kbAlt)) != 0) return;
  const char c = char(e.KeyCode & 0xFF);
  // The low byte holds the character; keys such as the function keys have zero there and nothing
  // to convert.
  if (c == 0) return;
  int32_t lower = 1;
  // Letters are raised only when the setting exists and is 0. A missing setting or any other value
  // leaves the typed case alone.
  if (!project::TryGetDefaultInt("СтрочБуквы", lower) || lower != 0) return;
  // Only the low byte changes and the high byte is kept: 0x1E61 ('a') becomes 0x1E41 ('A').
  e.KeyCode = uint16_t((e.KeyCode & 0xFF00) | uint8_t(core::UpCase(c)));
}

// False means only that the external editor is switched off, and the built-in one then serves the
// command. Every other outcome, including a missing path, a cancelled file dialog or a failed
// start, returns true, so the built-in editor does not open after a warning.
bool tKelvoApp::ExternalEditor(uint16_t command) {
  if (!ConfigFlag("ВнешнийРед")) return false;
  std::string editor;
  if (project::ConfigRecord() != nullptr)
    editor = core::TrimSp(project::ConfigRecord()->GetAsString("ИмяВнРед"));
  if (editor.empty()) {
    core::MessageBox("Путь к внешнему редактору не указан", cellui::mfWarning | cellui::mfOKButton);
    return true;
  }
  bool exists = false;
  std::string program;
  // The configured name is accepted if it exists as a file or, failing that, if it is found on the
  // search path.
  if (!(core::SFileExists(editor, exists) && exists) && !core::ExistsOnPath(editor, program)) {
    core::MessageBox(core::Format("Внешний редактор %s не найден", editor.c_str()),
                     cellui::mfWarning | cellui::mfOKButton);
    return true;
  }
  platform::ProcessStart start;
  start.argv.push_back(core::OsFileName(editor));
  // Only the edit command asks for a file; the new-file command starts the editor with no
  // argument.
  if (command == cmEditFile) {
    std::string file;
    if (!dialogs::OpenDialog("Откpыть файл", "*.*", 0, file)) return true;
    // The file is one argument whatever it holds: no shell sees it.
    start.argv.push_back(core::OsFileName(file));
  }
  if (platform::GetEnv().StartDetachedProcess(start) != 0)
    core::MessageBox(core::Format("Внешний редактор %s не найден", editor.c_str()),
                     cellui::mfWarning | cellui::mfOKButton);
  return true;
}

void tKelvoApp::Quit(cellui::TEvent& e) {
  const bool session_ends = e.Info == cellui::WM_QUERYENDSESSION || e.Info == cellui::WM_ENDSESSION;
  // Sent before anything is decided, so its handlers run even when the quit is then refused.
  if (session_ends) core::SendEvent(core::GetAppEventList(), kEvSessionEnds, nullptr);
  // A progress window is no dialog waiting for its answer: its work is asked to stop.
  bool modal_open = false;
  for (cellui::tView* v : cellui::ModalViews())
    modal_open = modal_open || (v != this && !cellui::IsProgressWindow(v));
  // A signal ends the run as the end of a script does: nobody is asked.
  if (g_end_without_question || cellui::EndSignal() != 0) {
    // Each modal view other than the application gets its own copy of the event, because one copy
    // ends one view. The copies are made before ClearEvent wipes the original.
    cellui::TEvent end = e;
    end.Command = cellui::cmEndAllModal;
    for (cellui::tView* v : cellui::ModalViews())
      if (v != this) PutEvent(end);
    EndModal(cellui::cmQuit);
    cellui::SendCloseAnswer(1);
    ClearEvent(e);
    return;
  }
  // With another modal view open the question is not asked at all: the test short-circuits to no,
  // and the close request is answered with 0.
  const bool yes =
      !modal_open &&
      core::MessageBox("Вы действительно хотите завершить работу?",
                       cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) ==
          cellui::cmYes;
  if (yes) {
    EndModal(cellui::cmQuit);
    cellui::SendCloseAnswer(1);
  } else {
    cellui::SendCloseAnswer(0);
  }
  ClearEvent(e);
}

namespace {

// The login and the password change show their refusals and go on.
void RunUserCommand(void (*command)()) {
  try {
    command();
  } catch (const std::exception& e) {
    // Only removable exceptions are shown; the others go on to the caller, as does anything not
    // derived from std::exception.
    if (!core::RemovableException(e)) throw;
    core::ShowException(e, nullptr);
  }
}

void CloseUserSession() {
  try {
    project::DisConnectUSER();
  } catch (const std::exception& e) {
    if (!core::RemovableException(e)) throw;
    core::ShowException(e, nullptr);
  }
}

}  // namespace

// The session is closed while the application is still modal. If closing throws something that
// cannot merely be shown, the modal state is still ended before the exception goes on, so the loop
// does not keep running.
void tKelvoApp::EndModal(uint16_t command) {
  try {
    CloseUserSession();
  } catch (...) {
    dialogs::tAdvancedApp::EndModal(command);
    throw;
  }
  dialogs::tAdvancedApp::EndModal(command);
}

uint16_t tKelvoApp::Execute() {
  try {
    // EndModal normally closes the session, but a shutdown exception unwinds past the loop without
    // it, so the handler closes the session before rethrowing.
    return dialogs::tAdvancedApp::Execute();
  } catch (const core::EAppShutDown&) {
    CloseUserSession();
    throw;
  }
}

void tKelvoApp::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown && (e.KeyCode == kbCtrlI || e.KeyCode == kbCtrlJ)) {
    // The event is cleared even when the command was refused, since RunUserCommand has already
    // shown the reason.
    RunUserCommand(e.KeyCode == kbCtrlI ? &project::CheckUserPassword : &project::SetUserPassword);
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evKeyDown && e.KeyCode >= 0x7800 && e.KeyCode <= 0x8000 &&
      cellui::Desktop() != nullptr) {
    // The high byte gives the window number: 0x7800 gives 0x78 - 0x77 = 1 and 0x8000 gives 9. If
    // no window answers the broadcast, the key goes on to the code below.
    const uintptr_t number = uintptr_t((e.KeyCode >> 8) - 0x77);
    if (cellui::Message(cellui::Desktop(), cellui::evBroadcast, cellui::cmSelectWindowNum,
                        number) != nullptr) {
      ClearEvent(e);
      return;
    }
  }
  // Must come before the inherited handler, which would otherwise open the built-in editor for the
  // same commands.
  if (e.What == cellui::evCommand && (e.Command == cmEditFile || e.Command == cmNewFile) &&
      ExternalEditor(e.Command)) {
    ClearEvent(e);
    return;
  }
  // The base serves the about box, the calculator and calendar, the current directory, the
  // built-in editor, the file viewer and the program window's settings.
  dialogs::tAdvancedApp::HandleEvent(e);
  // A command the base has served is cleared and no longer evCommand, so it is not handled twice
  // here.
  if (e.What != cellui::evCommand) return;
  switch (e.Command) {
    case cellui::cmQuit:
      // Quit clears the event itself on both of its paths, hence the return instead of the break.
      Quit(e);
      return;
    case cmClearDesktop:
      dialogs::ClearDesktop();
      break;
    case cmClearAll:
      // The order matters: windows go before the database they may be showing, and temporary files
      // go last, when neither should need them.
      dialogs::ClearDesktop();
      CloseCurrentDataBase();
      project::DeleteTempFiles(true);
      break;
    case cmSaveConfig:
      project::WriteConfig(project::ConfigFileName(), 0);
      break;
    case cmLoadConfig:
      project::ReadConfig(project::ConfigFileName(), 2);
      break;
    case cmProjectDefaults:
      project::ConfigureDialog();
      break;
    default:
      if (!RunHook(e)) return;
      break;
  }
  ClearEvent(e);
}

void tVetlanApplication::HandleEvent(cellui::TEvent& e) { tKelvoApp::HandleEvent(e); }

// Hands the status definition over through the integer parameter. Its items are null here, and
// hnd_StatusKeys supplies them when asked for this identifier.
void tVetlanApplication::PreInit(uintptr_t& param) {
  param = reinterpret_cast<uintptr_t>(cellui::NewStatusDef(0, 0xFFFF, kStatusId, nullptr));
}

cellui::TMenuView* tVetlanApplication::InitMenuBar() {
  cellui::tRect r;
  GetExtent(r);
  // The bar takes the top row and leaves the last nine columns uncovered: on an 80-column screen
  // it ends at column 71.
  r.B.Y = int16_t(r.A.Y + 1);
  r.B.X = int16_t(r.B.X - 9);
  cellui::TMenu* system = NewMenu(NewItem(
      "~О~ программе...", "", 0, cmAbout, 453,
      NewLine(NewItem(
          "~К~алькулятор", "", 0, cmCalculator, 454,
          NewItem("К~А~лендарь", "", 0, cmCalendar, 455,
                  NewLine(NewItem("~З~амена директории...", "", 0, cmChangeDir, 456,
                                  NewLine(NewItem("За~в~ершить", "Alt-X", cellui::kbAltX,
                                                  cellui::cmQuit, 458, nullptr)))))))));
  // The packing command has no case in HandleEvent's switch, so there it goes to RunHook.
  cellui::TMenu* packing = NewMenu(NewItem("Упаковка...", "", 0, cmPackDataBase, 0, nullptr));
  cellui::TMenu* file = NewMenu(
      NewItem("~Р~едактировать...", "Ctrl-F3", cellui::kbCtrlF3, cmEditFile, 467,
              NewItem("~Н~овый", "", 0, cmNewFile, 465,
                      NewItem("~П~росмотр...", "F3", cellui::kbF3, 0xB109, 466, nullptr))));
  // Items are chained from the inside out, the last argument of each being the next item and
  // nullptr ending the menu. This tail is built apart and linked after the window list item.
  TMenuItem* windows_tail =
      NewLine(NewItem("~С~ледующее", "F6", cellui::kbF6, 7, 483,
                      NewItem("~П~редыдущее", "Shift-F6", cellui::kbShiftF6, 8, 484,
                              NewItem("~З~акрыть", "Alt-F3", cellui::kbAltF3, 4, 485, nullptr))));
  cellui::TMenu* windows = NewMenu(NewItem(
      "~Р~азмер/движение", "Ctrl-F5", cellui::kbCtrlF5, 6, 481,
      NewItem("~М~асштаб", "F5", cellui::kbF5, 5, 482,
              NewLine(NewItem(
                  "Р~А~сставить", "", 0, cellui::cmTile, 488,
                  NewItem("С~Т~опка", "", 0, cellui::cmCascade, 489,
                          NewItem("О~Ч~истить", "", 0, cmClearDesktop, 486,
                                  NewItem("Сп~и~сок...", "Alt-0", cellui::kbAlt0, 27, 487,
                                          windows_tail))))))));
  cellui::TMenu* configuration = NewMenu(NewItem(
      "Параметры упаковки", "", 0, cmPackOptions, 0,
      NewLine(NewItem(
          "О~к~но программы...", "", 0, dialogs::cmColors, 568,
          NewLine(NewItem("Настройки СУБД...", "", 0, 2390, 557,
                          NewLine(NewItem("~З~агрузить...", "", 0, cmLoadConfig, 500,
                                          NewItem("~С~охранить...", "", 0, cmSaveConfig, 499,
                                                  nullptr)))))))));
  cellui::TMenu* service = NewMenu(NewSubMenu("~К~онфигурация", 494, configuration, nullptr));
  const std::string system_title = std::string("~") + char(4) + "~";
  return new cellui::TMenuBar(
      r, NewMenu(NewSubMenu(
             system_title, 452, system,
             NewSubMenu("Упаковка БД", 0, packing,
                        NewSubMenu("~Ф~айл", 464, file,
                                   NewSubMenu("~О~кна", 480, windows,
                                              NewSubMenu("~С~ервис", 492, service, nullptr)))))));
}

tApplicationUnits g_application_units;

// After the swap the parameter holds the previous units, so a caller can keep the result and put
// them back later.
tApplicationUnits SetApplicationUnits(tApplicationUnits units) {
  std::swap(g_application_units, units);
  return units;
}

void tVetlanAppObject::Run() {
  // A copy, so a later SetApplicationUnits cannot pair one unit's start with another's end. It is
  // declared before run, whose callback refers to it, and therefore is destroyed after run.
  const tApplicationUnits units = g_application_units;
  cellui::tApplicationRun run([&units] {
    if (units.end != nullptr) units.end();
  });
  // Before the application: it keeps an export master made before it.
  if (units.start != nullptr) units.start();
  auto* app = new tVetlanApplication();
  // The run gets the application before Init and Run, either of which may throw.
  run.Keep(app);
  app->Init();
  app->Run();
}

// Answers the request without passing it on, and marks it handled.
void hnd_CreateApplication(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) = new tVetlanAppObject();
  call.Handled = true;
}

void hnd_NetCnfPrepare(core::tEventCall& call) {
  // The other handlers go first, so the changes below are applied to the record as they leave it.
  core::PassEvent(call);
  auto* record = *static_cast<dblayer::tMemRecord**>(call.Data);
  if (record == nullptr) return;
  const int n = record->FieldFromName("ConstOpen");
  // A configuration without this field is left as it is.
  if (n <= 0) return;
  const uint8_t off = 0;
  record->SetField(n, &off);
  // Clears the two lowest bits and keeps the rest: 7 becomes 4.
  record->SetSpecific(n, record->FieldSpecific(n) & ~uint32_t{3});
}

void InitVetlan() {
  InitPackOptions();
  InitRunDriver();
  InitArchiveCommands();
  core::InstallAppEventHandler(cellui::kEvMakeApplication,
                               core::Proc2EventHandler(hnd_CreateApplication));
  core::InstallAppEventHandler(dblayer::kEvNetCnfGot, core::Proc2EventHandler(hnd_NetCnfPrepare));
  core::InstallAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(hnd_StatusKeys));
}

// Each handler must be removed with the same event and procedure it was installed with, so a
// handler added to InitVetlan needs its line here too, in the mirrored place.
void DoneVetlan() {
  core::RemoveAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(hnd_StatusKeys));
  core::RemoveAppEventHandler(dblayer::kEvNetCnfGot, core::Proc2EventHandler(hnd_NetCnfPrepare));
  core::RemoveAppEventHandler(cellui::kEvMakeApplication,
                              core::Proc2EventHandler(hnd_CreateApplication));
  DoneArchiveCommands();
  DoneRunDriver();
  DonePackOptions();
}

}  // namespace packer
