// The application every program derives its own from: context help from a help file, the
// window list, tiling and cascading, the calculator and the calendar, file browsing and
// editing, the current directory, keyboard macros, the set-up panels and the about box.
#ifndef DIALOGS_APP_BASE_H_
#define DIALOGS_APP_BASE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "dialogs/file_dialogs.h"

namespace dialogs {

enum : uint16_t {
  cmOpenFile = 105,
  cmNewFile = 106,
  cmAbout = 400,
  cmCalendar = 401,
  cmCalculator = 402,
  cmColors = 405,
  cmStatusPanel = 409,
  cmPriority = 421,
  cmPagePanel = 551,
  cmPrinterPanel = 45000,
  cmBrowseFile = 45321,
  cmWindowListSelect = 350,
  cmWindowListDelete = 351,
  cmAboutContacts = 20000,
};

// Application events of the base.
inline constexpr const char* kEvStatusLineDef = "KMKL59TLS";  // data: cellui::TStatusDef**
inline constexpr const char* kEvShowAbout = "FFMGMTXWI";      // data: none
inline constexpr const char* kEvAboutText = "7GIC09E1U";      // data: tEvent_AboutText
inline constexpr const char* kEvAboutExtraLine = "ADNIB0I5E";  // data: std::string*
struct tEvent_AboutText {
  std::string* Text = nullptr;
  bool Handled = false;
};

inline constexpr const char* kMsgNoHelpFile = "Файл подсказки не найден. Повторить поиск?";

class tAdvancedApp : public cellui::TApplication {
  VT_CLASS(tAdvancedApp)
 public:
  // Like every application, the maker calls Init once the object can answer it.
  tAdvancedApp();
  ~tAdvancedApp() override;
  void Done() override;
  void HandleEvent(cellui::TEvent& e) override;
  void ViewHelp(cellui::TEvent& e) override;
  cellui::TStatusLine* InitStatusLine(uintptr_t param) override;
  // The palettes the colour dialog set.
  core::PString GetPalette() const override;

  void GetHelp(cellui::TEvent& e);
  void SelectWindow();
  void FileBrowse(const std::string& mask);
  void ChangeDir();
  void ShowAbout();
};

// The help file's two candidate names: the program's and the project's, with ".HLP".
std::string ProgramHelpName();
std::string ProjectHelpName();
// Looks for the help file again; whether one was found. The name is HelpFileName().
bool FindHelpFile();
bool& HelpFileFound();

// The window list: a line per selectable visible desktop view, front to back.
class TWindowList : public cellui::tDialog {
  VT_CLASS(TWindowList)
 public:
  TWindowList();
  void HandleEvent(cellui::TEvent& e) override;
  void Rebuild();

  cellui::tListViewer* PList = nullptr;
  std::vector<std::string> Lines;
  std::vector<cellui::tView*> Windows;
};

class tAboutDialog : public cellui::tDialog {
  VT_CLASS(tAboutDialog)
 public:
  explicit tAboutDialog(const std::string& text);
  void HandleEvent(cellui::TEvent& e) override;

  std::string Text;
  std::string Contacts;
  cellui::tStaticText* TextView = nullptr;
};

// The contacts text the program carries; empty (the default) when it carries none. With one the
// about box offers it under its own button.
std::function<std::string()>& AboutContactsText();

// The standard about text, lines separated by CR, each shown line centred.
std::string StandardAboutText();
void hnd_ShowAbout(core::tEventCall& call);

}  // namespace dialogs

#endif  // DIALOGS_APP_BASE_H_
