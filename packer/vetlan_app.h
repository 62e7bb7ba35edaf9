// The application of the packing utility: tKelvoApp carries what every program of the
// framework shares (the quit question, upper-case input, the external editor, the project
// commands) over the application base's, tVetlanApplication adds the utility's menu bar. Commands served by units not
// built into this program go to replaceable hooks that by default say so.
#ifndef PACKER_VETLAN_APP_H_
#define PACKER_VETLAN_APP_H_

#include <cstdint>
#include <functional>

#include "cellui/cellui.h"
#include "dialogs/app_base.h"

namespace packer {

// The user's keys: Ctrl+I logs in again, Ctrl+J changes the personal password.
inline constexpr uint16_t kbCtrlI = 0x1709;
inline constexpr uint16_t kbCtrlJ = 0x240A;
// Sent before the quit question when the window or the session ends (information 17, 22).
inline constexpr const char* kEvSessionEnds = "DO2WZ1VTW";
inline constexpr const char* kMsgNotAvailable = "Команда в этой программе недоступна.";

// The next close request ends the program without the question, and ends whatever runs
// modally first (the end of a scripted run).
void EndWithoutQuestion();

// A command's routine; the event is cleared after it.
using tCommandHook = std::function<void(cellui::TEvent& e)>;
// Replaces the routine of a command that a later unit serves; null restores the default.
void SetCommandHook(uint16_t command, tCommandHook hook);

class tKelvoApp : public dialogs::tAdvancedApp {
  VT_CLASS(tKelvoApp)
 public:
  // Puts the about box first in the queue when the run starts.
  tKelvoApp();
  ~tKelvoApp() override;
  void GetEvent(cellui::TEvent& e, uint8_t wait) override;
  void HandleEvent(cellui::TEvent& e) override;
  // The user's session is closed before the application ends, also when that fails.
  void EndModal(uint16_t command) override;
  uint16_t Execute() override;

 private:
  bool ExternalEditor(uint16_t command);
  void Quit(cellui::TEvent& e);
};

class tVetlanApplication : public tKelvoApp {
  VT_CLASS(tVetlanApplication)
 public:
  tVetlanApplication() = default;
  void HandleEvent(cellui::TEvent& e) override;
  cellui::TMenuView* InitMenuBar() override;
  // The status line: Alt+X, F10 and the window keys.
  void PreInit(uintptr_t& param) override;
};

// The application object of a run: builds, runs and frees a tVetlanApplication.
class tVetlanAppObject : public cellui::tAppObject {
  VT_CLASS(tVetlanAppObject)
 public:
  void Run() override;
};

// Units of the program above this library that start once the window system's application
// units have (print output registers its export kinds with the export unit made there) and
// end before them; null: none.
struct tApplicationUnits {
  void (*start)() = nullptr;
  void (*end)() = nullptr;
};
// Answers the units set before.
tApplicationUnits SetApplicationUnits(tApplicationUnits units);

// "KNGXF0PNM": the run's application object.
void hnd_CreateApplication(core::tEventCall& call);
// "CREX1FRR4": the utility never keeps the database open, and does not store that choice.
void hnd_NetCnfPrepare(core::tEventCall& call);

// The unit initialisations of the utility after the project services, in order: options,
// run driver, the application; and their removal.
void InitVetlan();
void DoneVetlan();

}  // namespace packer

#endif  // PACKER_VETLAN_APP_H_
