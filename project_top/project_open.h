// The commands that open the project's database and show its tables: 210 opens a database by
// its description file, 209, 211, 212, 214 and 215 list the tables of one category and open the
// chosen one in a browser window, 217 opens the desk-menu table. They work on the main
// database, which 210 opens as the utility's current one (packer/current_database.h).
#ifndef PROJECT_TOP_PROJECT_OPEN_H_
#define PROJECT_TOP_PROJECT_OPEN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"

namespace project_top {

inline constexpr uint16_t cmOpenTable = 209;
inline constexpr uint16_t cmOpenDataBase = 210;
inline constexpr uint16_t cmOpenDopTable = 211;
inline constexpr uint16_t cmOpenRefTable = 212;
inline constexpr uint16_t cmOpenListTable = 214;
inline constexpr uint16_t cmOpenMain = 215;
inline constexpr uint16_t cmOpenDeskMenu = 217;

inline constexpr const char* kMsgSchemaOpenFailed = "Ошибка открытия схемы!";

// A table category: whether the table belongs to it.
using tTableTest = bool (*)(dblayer::TSubSchema* table);
// The session may see the table: its access level is at least the session's.
bool DefaultCheckSub(dblayer::TSubSchema* table);
// "Факультативные свойства": a unique field (not main) whose schema field is some table's
// main key.
bool CheckDopTable(dblayer::TSubSchema* table);
// "Справочники": a main key, bit 3 of the table's flags clear.
bool CheckRefTable(dblayer::TSubSchema* table);
// "Списки свойств": no main or unique field.
bool CheckListTable(dblayer::TSubSchema* table);
// "Сущности": a main key, bit 3 of the table's flags set.
bool CheckMainTable(dblayer::TSubSchema* table);

// The names of the main database's tables that pass the test, in the description's order;
// empty without a database.
std::vector<std::string> GetTabList(tTableTest test);

// The choice of one table among the names under the title; false when nothing was chosen.
using tTablePicker = std::function<bool(const std::vector<std::string>& names,
                                        const std::string& title, std::string& chosen)>;
// Replaces the picker (null: the built-in list dialog) and returns the one replaced.
tTablePicker SetTablePicker(tTablePicker picker);
// The list dialog of the names with each table's title; the built-in picker.
bool SelectTableFromList(const std::vector<std::string>& names, const std::string& title,
                         std::string& chosen);

// Makes the browser window of a table it takes over, of the bounds and title.
using tTableWindowFactory = std::function<cellui::tWindow*(
    const cellui::tRect& bounds, const std::string& title, dblayer::tTable* table)>;
// Replaces the factory (null: the record browser's window, browsers::GetZnSBrWindow) and returns
// the one replaced.
tTableWindowFactory SetTableWindowFactory(tTableWindowFactory factory);

// The tables of the category listed under the title; the chosen one opened in a browser window
// of the desktop's size. Nothing chosen: nothing happens.
void DoOpen(tTableTest test, const std::string& title);
// The table "DESKMENU" shown the same way.
void OpenDeskMenu();
// Command 210: the description file chosen, the database opened and made current, the command
// groups switched by the session's level. The one already open chosen again changes nothing.
void OpenBd();

// The commands' routines by number (209, 211, 212, 214, 215, 217); null for another.
std::function<void()> ProjectOpenCommand(uint16_t command);

}  // namespace project_top

#endif  // PROJECT_TOP_PROJECT_OPEN_H_
