// Carrying out a chosen desk-menu item: command 213 of the application's menu or 550 of a
// browser's local menu (the browser the sender) names the DESKMENU record; the item's file is
// checked, the choice recorded for the session, and the item's kind carried out: a desktop
// restored under the item's rights, a request loaded and sent to the sender, a prepared
// diagram display shown by the outside viewer. Report programs, electronic forms, diagram
// files, report forms and template reports are carried out by launchers of the subsystems that
// make them, installed with SetDeskMenuLauncher; without one the item says it is not available.
#ifndef DIALOGS_TOP_DESK_MENU_CHOICE_H_
#define DIALOGS_TOP_DESK_MENU_CHOICE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/named_events.h"
#include "dialogs/dialogs.h"

namespace dialogs_top {

inline constexpr uint16_t cmDeskMenuChoice = 213;
inline constexpr uint16_t cmBrwDeskMenuChoice = 550;
// Sent to the sender browser with the loaded request (Info: requests::tRootReq*): a receiver
// that clears the message owns the request and frees it; otherwise the launcher frees it.
inline constexpr uint16_t cmApplyRequest = 1550;
// Sent with a tDeskMenuChoice; the default handler carries the item out.
inline constexpr const char* kEvDeskMenuChoice = "E13B4LNEU";

inline constexpr const char* kMsgBadDeskMenuItem = "Ошибка с элементом DESKMENU #%d";
inline constexpr const char* kMsgItemFileMissing = "Файл %s \"%s\" не найден.\rОбратитесь к администратору.";
inline constexpr const char* kMsgRequestUnreadable =
    "Ошибка чтения запроса \"%s\"\rиз файла \"%s\"\rОбратитесь к администратору.";
inline constexpr const char* kMsgLauncherMissing = "Команда в этой программе недоступна.";

// The item, then the command message that asked for it.
struct tDeskMenuChoice {
  dialogs::tDeskMenuItemRec Item;
  uint16_t Command = 0;            // 213 or 550
  cellui::tView* Sender = nullptr;  // the browser of a 550
  int32_t Number = 0;               // the DESKMENU record's physical number
};

// The item's file: the text before " - ", and the sub-name after it.
void SplitDeskMenuFile(const std::string& text, std::string& file, std::string& sub_name);

// Reads the item of the number and checks it again as the menu would offer it (project,
// level, hidden, rights): a missing or refused item raises EError kMsgBadDeskMenuItem.
// Then "E13B4LNEU" goes with the item and default_ParseDeskMenuChoice.
void ParseDeskMenuChoice(uint16_t command, int32_t number, cellui::tView* sender);
void default_ParseDeskMenuChoice(core::tEventCall& call);

// Carries out an item of a kind another subsystem serves (2, 3, 4 with a diagram file, 6, 8).
using tDeskMenuLauncher =
    std::function<void(const tDeskMenuChoice& choice, const std::string& file, const std::string& sub_name)>;
// Installs the launcher of the kind (null: none) and returns the one replaced.
tDeskMenuLauncher SetDeskMenuLauncher(uint8_t kind, tDeskMenuLauncher launcher);

// A report form (6) without a launcher of its own is run by whoever answers the report-form
// event (cellui::ExecRWF); when nobody does, kMsgLauncherMissing.
// The templates of a template report (8): the sub-name lists them, separated by ";", each
// relative to the report file's folder unless it names a drive or starts with a separator;
// all of one extension and all existing, as the report file must. Raises the logged EError
// kMsgNoTemplate or kMsgNoTemplateAt (0-based position) for an empty entry, EError
// kMsgTemplateExtension and kMsgFileNotFound otherwise. A template report needs the report
// writer's executor: without a launcher it says kMsgLauncherMissing after the checks.
inline constexpr const char* kMsgNoTemplate = "Не указан файл шаблона";
inline constexpr const char* kMsgNoTemplateAt = "Не указан файл шаблона с номером %d";
inline constexpr const char* kMsgTemplateExtension = "Расширение файла шаблона %s должно быть %s.";
inline constexpr const char* kMsgFileNotFound = "Файл \"%s\" не найден.";
std::vector<std::string> CheckTemplateList(const std::string& report, const std::string& list);

// The outside diagram viewer: "diagview" in the running program's folder.
inline constexpr const char* kDiagramViewer = "diagview";
// Shows a display file with the viewer and waits for it; `number` other than -1 is passed
// after the file. Codes: 0 ran (or nothing to show), 7 no display file could be made, 8 no
// viewer, 9 a file name that cannot be passed; a diagram file (".SDF") is computed by the
// diagram subsystem's launcher, without one: 8. Shows the code's message; true when the
// viewer ran. A display file of the desk menu is left as it is.
bool RunDiagramEx(const std::string& file, int number, cellui::tView* view);
// The message of a code (empty for 0); `file` is the diagram's name.
std::string DiagramMessage(int code, const std::string& file);

}  // namespace dialogs_top

#endif  // DIALOGS_TOP_DESK_MENU_CHOICE_H_
