// The desk menu: a pop-up of forms and reports kept in the table DESKMENU, a codifier whose
// menu code ("КодМеню") gives the tree. The menu is narrowed to the project's registered code,
// to one table, to a section, to the user's level and to the user's rights; choosing an entry
// posts a command carrying the chosen record's physical number. What it needs of the project
// services (levels, rights, the project's name) comes through DeskMenuServices(), which the
// project services fill at their start.
#ifndef DIALOGS_DESK_MENU_H_
#define DIALOGS_DESK_MENU_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/menus.h"
#include "core/owned.h"
#include "dblayer/dblayer.h"
#include "dialogs/date_inputs.h"

namespace dialogs {

inline constexpr const char* kDeskMenuTable = "DESKMENU";
inline constexpr const char* kDeskMenuCodeField = "КодМеню";
// Sent with the narrowed table (dblayer::tTable*) so that other parties can narrow it more.
inline constexpr const char* kEvDeskMenuNarrow = "8JK36AYQV";

// Commands: row p of the built menu posts 64000 + p; a heading posts 0xFFFE.
inline constexpr uint16_t kDeskMenuFirstCommand = 64000;
inline constexpr uint16_t kDeskMenuLastCommand = 65530;
inline constexpr uint16_t kDeskMenuHeading = 0xFFFE;
bool IsDeskMenuCommand(uint16_t command);
uint16_t CmdFromPos(int32_t position);
int32_t PosFromCmd(uint16_t command);

// Sections ("Раздел").
enum : uint8_t {
  kDmDesktop = 1,
  kDmReportProgram = 2,
  kDmElectronicForm = 3,
  kDmDiagram = 4,
  kDmRequest = 5,
  kDmReportForm = 6,
  kDmSeparator = 7,
  kDmTemplateReport = 8,
};

struct tDeskMenuServices {
  // The session's access level (0 the most rights).
  std::function<int()> AccessLevel = [] { return 0; };
  // The project's name as the desk menu registers it (empty: no project).
  std::function<std::string()> ProjectName = [] { return std::string(); };
  // The menu codes the user's rights allow, as their texts ("1.2"); none when rights do not
  // narrow the menu.
  std::function<std::optional<std::vector<std::string>>()> AllowedMenuCodes = [] {
    return std::optional<std::vector<std::string>>();
  };
};
tDeskMenuServices& DeskMenuServices();

// What the browser's "~Ф~ормы" item keeps between openings of the menu.
struct tDeskMenuItemData {
  uint8_t Section = 0;  // 0: every section
  uint8_t Current = 0;  // the item current when the menu last closed (from 1)
  uint16_t Command = 0;
  uint16_t HelpCtx = 0;
  std::string Table;  // at most 8 characters; empty: the general items
};

// The item data as the custom menu item keeps it: 15 bytes (section, current item, command and
// help context little-endian, the table's length byte and up to 8 characters).
inline constexpr size_t kDeskMenuItemDataSize = 15;
void StoreDeskMenuItemData(const tDeskMenuItemData& data, uint8_t out[kDeskMenuItemDataSize]);
tDeskMenuItemData LoadDeskMenuItemData(const uint8_t in[kDeskMenuItemDataSize]);

// A chosen record, as the launcher reads it.
struct tDeskMenuItemRec {
  uint8_t Section = 0;
  std::string Text;
  std::string File;  // absolute: made so with the database's folder
  std::string Code;  // the menu code's bytes
  uint8_t ChangeReport = 0, SaveFile = 0, BySelection = 0, NoObject = 0;
};

// Whether a stored name is absolute: it holds a drive (":") or starts with "\" or "/".
bool PathWithDrive(std::string_view name);
// The field's text, trimmed.
std::string FieldToString(dblayer::tIARecord* record, int field);

// The project's registered code (its row's least "КодМеню", bytes; empty: no code). False when
// the project is not registered: the first time after each opening of the main database with
// its logged EError, afterwards silently. A project without a name answers true with no code.
bool GetProjectCode(std::string& code);
// The DESKMENU table of the main database after "8JK36AYQV"; none without the table.
core::Owned<dblayer::tTable> GetDeskMenu();

// The narrowing rules, one predicate for the menu and for a launcher checking a chosen item
// again.
struct tDeskMenuFilter {
  uint8_t Section = 0;
  std::string Table;
  int Level = 0;
  std::string ProjectCode;  // empty: every code
  std::optional<std::vector<std::string>> Allowed;
};
// The filter for the item data, from the services and the project's code; false when the
// project is not registered.
bool DeskMenuFilter(const tDeskMenuItemData& data, tDeskMenuFilter& filter);
bool DeskMenuRowAllowed(dblayer::tIARecord* record, const tDeskMenuFilter& filter);

// Reads the record of the physical number; false when the table is missing or the number
// gives no row.
bool GetDeskMenuItem(int32_t number, tDeskMenuItemRec& item);

// One row of the menu in code order; Row is its row number (from 1) in the built menu.
struct tDeskMenuRow {
  std::string Code;
  uint8_t Section = 0;
  std::string Text;
  std::string Hint;
  int32_t Row = 0;
};
// The menu tree of the rows (sorted by code): sub-rows make sub-menus, section 7 a separator
// ("$") or a heading; entries take the help context. Hints collects the entries with a hint.
cellui::TMenu* MakeMenuFromRows(const std::vector<tDeskMenuRow>& rows, uint16_t help_ctx,
                                std::vector<std::pair<cellui::TMenuItem*, std::string>>* hints);
// The rows of the table that pass the filter, in code order; raises the logged EError when
// the table lacks "КодМеню", "Раздел" or "ИмяЭлемент".
std::vector<tDeskMenuRow> DeskMenuRows(dblayer::tTable* table, const tDeskMenuFilter& filter);
// The record number of a built menu's row.
int32_t DeskMenuRowNumber(dblayer::tTable* table, const tDeskMenuFilter& filter, int32_t row);

// The n-th item (from 1; 0 counts as 1) made current; the number of the current one (0: none).
void SetMenuCurrent(cellui::TMenu* menu, int n);
int GetMenuCurrent(cellui::TMenu* menu, cellui::TMenuItem* current);

// Builds the narrowed menu, runs it in the desktop at the corner of the bounds and, for a choice, posts the item data's
// command with the record number; -1 after posting, else the command that ended the menu (0
// when nothing was built).
int BuildDeskMenu(const cellui::tRect& bounds, tDeskMenuItemData& data);

// The checks of a DESKMENU record's dialog. The help context by the change's kind: 955 for an
// input (1) or an input by copy (3), 956 for a change (2), 957 for a deletion (4).
uint16_t DeskMenuHelpContext(int kind);
// After an accepted dialog: whether it may close. Each refusal or change is shown in a message
// box: both "ИндексМеню" and "Таблица" filled; a parent code missing from DESKMENU; a
// separator as the parent; the index field and "Таблица" taken over from the parent (unless
// the parent is the project's own row), the record changed.
bool CheckDeskMenuRecord(dblayer::tIARecord* record);
// A code's text, its levels joined by "." ("1.2").
std::string DeskMenuCodeText(const std::string& code);

// The input of "КодМеню" that keeps the project's prefix: the project code's text up to the
// start of its next level. A code not under the project's is replaced by the project's code;
// after every event a text that lost the prefix is reset to it (keeping one typed character
// behind it) and the cursor stays behind it.
class tInputDeskMenuCode : public tInputCode {
  VT_CLASS(tInputDeskMenuCode)
 public:
  tInputDeskMenuCode() = default;
  // A project code using every level leaves no room below it: the input is disabled and the
  // logged EError raised.
  tInputDeskMenuCode(const cellui::tRect& bounds, int code_bytes, int group_digits, void* field_data,
                     const std::string& project_code);
  void HandleEvent(cellui::TEvent& e) override;
  // Puts the prefix back in front of the text and the cursor behind it.
  void KeepPrefix();

  std::string Prefix;
};

// The file choice of "Обстановка": the mask by section ("*.DSK", "*.KLM", "*.ELF", "*.SDF",
// "*.REQ", "*.RWF" for 1 to 6 and 8, else "*.*"), the start folder (the database's, with the
// section's "Каталог" from CHAP_REF when there is one, ending in "\"), the requests a chosen
// request file holds (a file that cannot be read shows its message and offers none), and the
// length check: a name longer than the field shows "Выбранное имя слишком длинное" and is
// cleared.
std::string DeskMenuFileMask(uint8_t section);
std::string DeskMenuStartFolder(uint8_t section);
std::vector<std::string> DeskMenuRequestNames(const std::string& file);
bool FitDeskMenuFileName(std::string& name, size_t width);
// What follows the file dialog: for a request file (section 5 or the extension "REQ") that
// holds requests, their names are offered in a pick list at `at` (screen coordinates) and the
// chosen one is appended as " - " and the name; leaving the list gives up the choice (false,
// the name cleared). Then the width check.
bool DeskMenuFileChosen(uint8_t section, const cellui::tRect& at, size_t width, std::string& name);
// The whole choice: "Выбор файла" over the section's folder and mask (the file must exist);
// a file under the database's folder is kept relative to it ("RWF\X.RWF"), as the menu reads
// it back; then DeskMenuFileChosen. False with the name cleared when nothing was chosen.
bool SelectDeskMenuFile(uint8_t section, const cellui::tRect& at, size_t width, std::string& name);

// The custom menu item that builds and runs the desk menu when chosen ("~Ф~ормы" of a table
// browser's local menu); the table name is cut to 8 characters. The item keeps its data, the
// current item among it, from one opening to the next.
cellui::TMenuItem* dmNewItemFull(std::string_view text, uint16_t help_ctx, uint16_t command,
                                 cellui::TMenuItem* next, std::string_view table, uint8_t section,
                                 uint8_t current);

// The unregistered project's message is armed again at each opening of the main database.
// While started, the input made for a DESKMENU record's "КодМеню" ("314BRYOXS") is a
// tInputDeskMenuCode over the project's code, its right edge at column 72 at most.
void InitDeskMenu();
void DoneDeskMenu();

}  // namespace dialogs

#endif  // DIALOGS_DESK_MENU_H_
