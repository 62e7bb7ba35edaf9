/*
 * Opens a table picked from a list, and switches the program to another database.
 * ProjectOpenCommand turns a command code into a function. The list commands go through DoOpen,
 * which filters the main schema's tables by a test, has a name chosen by the installed picker or
 * the built-in dialog, and shows the table in a window from the installed factory or the record
 * browser. The desk menu table and the database switch take their own paths. The switch must clear
 * the desktop before it closes the old database and installs the engine for the new one.
 */
#include "project_top/project_open.h"

#include <algorithm>

#include "browsers/browsers.h"
#include "core/case_tables.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/owned.h"
#include "core/rectangles.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dialogs/dialogs.h"
#include "packer/packer.h"
#include "platform/env.h"
#include "project/project.h"

namespace project_top {
namespace {

using cellui::tRect;

// Built on first use, so SetTablePicker also works when called during static initialization. Empty
// means the built-in dialog; the window factory below follows the same pattern, with the record
// browser as its default.
tTablePicker& Picker() {
  static tTablePicker picker;
  return picker;
}
tTableWindowFactory& WindowFactory() {
  static tTableWindowFactory factory;
  return factory;
}

// Stops at the first field that passes; null entries are skipped, and a table without fields gives
// false.
bool AnyField(dblayer::TSubSchema* table, const std::function<bool(dblayer::tpSubSchemaField*)>& test) {
  for (int i = 0; i < table->GetFieldsNumber(); ++i)
    if (dblayer::tpSubSchemaField* f = table->FindFieldIndexSub(i); f != nullptr && test(f)) return true;
  return false;
}

// The picker's list: a table's name, then its title.
class tTableNamesList : public cellui::tListViewer {
 public:
  tTableNamesList(const tRect& bounds, cellui::tScrollBar* bar, std::vector<std::string> texts)
      : tListViewer(bounds, 1, nullptr, bar), texts_(std::move(texts)) {
    SetRange(int16_t(texts_.size()));
  }
  std::string GetText(int16_t item, int16_t max_len) override {
    if (item < 0 || item >= int16_t(texts_.size())) return {};
    // A negative length is raised to 0 first: cast straight to size_t it would become huge and
    // return the whole text.
    return texts_[size_t(item)].substr(0, size_t(std::max<int16_t>(max_len, 0)));
  }

 private:
  std::vector<std::string> texts_;
};

// The database's description file, whole; empty without a database.
std::string DescriptionFile(dblayer::tASubd* db) {
  if (db == nullptr || db->Schema() == nullptr) return {};
  std::string dir(db->Schema()->GetDataBasePath());
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + std::string(db->Schema()->GetDataBaseName()) + ".ZST";
}

// Brings names to one full form so that OpenBd can compare the open database with the chosen one.
// If the path cannot be resolved, the name comes back as given.
std::string WholeName(const std::string& name) {
  std::string full;
  if (platform::GetEnv().FullPath(core::OsFileName(name), &full) != 0) return name;
  return core::SystemFileName(full);
}

// A table the schema does not describe is titled with its name. The database must be present, as
// it is not tested here.
std::string TableTitle(dblayer::tASubd* db, const std::string& name) {
  dblayer::TSubSchema* sub = db->Schema()->FindSubSchemaAddr(name);
  return sub != nullptr ? core::ConvertCStr(core::TrimSp(sub->GetSubSchemaTitle())) : name;
}

void ShowTable(dblayer::tASubd* db, const std::string& name) {
  cellui::TDeskTop* desk = cellui::Desktop();
  if (db == nullptr || desk == nullptr) return;
  // Owned until a window takes it, so the table is freed if the factory throws or returns null.
  core::Owned<dblayer::tTable> table(dblayer::OpenTable(db, name));
  const std::string title = TableTitle(db, name);
  tRect r;
  desk->GetExtent(r);
  const tTableWindowFactory& factory = WindowFactory();
  cellui::tWindow* w = nullptr;
  dblayer::BinData_PrepareSUBD(db);
  if (factory) {
    w = factory(r, title, table.get());
    // The window owns the table from here on.
    if (w != nullptr) table.release();
  } else {
    // The record browser's window (taking the table); a browser that shows no mark column
    // starts with the column cursor.
    w = browsers::GetZnSBrWindow(r, title, 0, table.release());
    browsers::tZnSBrowser* b = w != nullptr ? browsers::ZnSBrowserOf(w) : nullptr;
    if (b != nullptr && (b->DisplayFlags & browsers::dfMarkColumn) == 0)
      cellui::Message(b, cellui::evCommand, browsers::cmBrwCursorType, 0);
  }
  if (w != nullptr) desk->Insert(w);
}

}  // namespace

// The smaller the session's level, the more it sees: a session of level 2 gets tables of level 2
// and 3 but not of level 1. The other four tests start with this one, which also turns away a null
// table.
bool DefaultCheckSub(dblayer::TSubSchema* table) {
  return table != nullptr && table->GetSubSchemaAccessLevel() >= project::SessionLevel();
}

bool CheckDopTable(dblayer::TSubSchema* table) {
  if (!DefaultCheckSub(table) || table->Owner() == nullptr) return false;
  dblayer::TSchemaDef* schema = table->Owner();
  return AnyField(table, [&](dblayer::tpSubSchemaField* f) {
    // Both top flag bits are compared, so they must equal kFieldUnique exactly and not merely
    // include it. The field's name must also be found among the schema's main fields.
    return (f->GetFieldFlag() & 0xC000) == dblayer::kFieldUnique && f->SchemaField() != nullptr &&
           schema->GetFieldMain(f->SchemaField()->GetFieldName()) != nullptr;
  });
}

// Differs from CheckMainTable only in flag bit 8, so a table with a main number that the session
// may see appears in exactly one of the two lists.
bool CheckRefTable(dblayer::TSubSchema* table) {
  return DefaultCheckSub(table) && table->GetMainNumber() > 0 && (table->GetSubFlag() & 8) == 0;
}

// Accepts tables in which no field carries the main or the unique flag, including a table with no
// fields at all.
bool CheckListTable(dblayer::TSubSchema* table) {
  return DefaultCheckSub(table) && !AnyField(table, [](dblayer::tpSubSchemaField* f) {
           return (f->GetFieldFlag() & (dblayer::kFieldMain | dblayer::kFieldUnique)) != 0;
         });
}

bool CheckMainTable(dblayer::TSubSchema* table) {
  return DefaultCheckSub(table) && table->GetMainNumber() > 0 && (table->GetSubFlag() & 8) != 0;
}

// Names come in the schema's order. Without a main database the list is empty, not an error.
std::vector<std::string> GetTabList(tTableTest test) {
  std::vector<std::string> names;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema() == nullptr) return names;
  const dblayer::TSchemaDef* schema = db->Schema();
  for (int i = 0; i < schema->GetSubSchemasNumber(); ++i) {
    dblayer::TSubSchema* t = schema->FindSubSchemaIndex(i);
    if (t != nullptr && test(t)) names.emplace_back(t->GetSubSchemaName());
  }
  return names;
}

// Returns the previous picker so that the caller can put it back; setting an empty one restores
// the built-in dialog.
tTablePicker SetTablePicker(tTablePicker picker) {
  tTablePicker old = std::move(Picker());
  Picker() = std::move(picker);
  return old;
}

tTableWindowFactory SetTableWindowFactory(tTableWindowFactory factory) {
  tTableWindowFactory old = std::move(WindowFactory());
  WindowFactory() = std::move(factory);
  return old;
}

bool SelectTableFromList(const std::vector<std::string>& names, const std::string& title,
                         std::string& chosen) {
  cellui::TApplication* app = cellui::TheApplication();
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (app == nullptr || db == nullptr || cellui::RunUnattended()) return false;
  std::vector<std::string> texts;
  // Grows in step with `texts`, so the focused row's number finds its name even when some of
  // `names` were skipped.
  std::vector<std::string> offered;
  for (const std::string& name : names) {
    dblayer::TSubSchema* t = db->Schema()->FindSubSchemaAddr(name);
    if (t == nullptr) continue;  // only the tables the database describes
    std::string text = name;
    // Pads the name to nine columns so that the titles line up: "SEANS" gets four spaces, and a
    // name of nine characters or more gets none.
    text.resize(std::max<size_t>(text.size(), 9), ' ');
    texts.push_back(text + core::ConvertCStr(core::TrimSp(t->GetSubSchemaTitle())));
    offered.push_back(name);
  }
  auto* d = new cellui::tDialog(tRect{{10, 2}, {70, 19}}, title);
  d->Options |= cellui::ofCenterX;
  auto* bar = new cellui::tScrollBar(tRect{{56, 2}, {57, 13}});
  d->Insert(bar);
  auto* list = new tTableNamesList(tRect{{2, 2}, {56, 13}}, bar, texts);
  d->Insert(list);
  d->Insert(new cellui::tButton(tRect{{14, 14}, {26, 16}}, "~В~ыбрать", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{32, 14}, {44, 16}}, "~О~тказ", cellui::cmCancel, cellui::bfNormal));
  // Done after the last insertion, so that the dialog opens with the list selected and not a
  // button.
  list->Select();
  core::Owned<cellui::tDialog> shown(d);
  const uint16_t result = app->ExecView(d);
  // Read before the dialog is destroyed, because the list is destroyed along with it.
  const int16_t at = list->FocusedItem;
  cellui::DestroyView(shown.release());
  if (result == cellui::cmCancel || offered.empty() || at < 0 || at >= int16_t(offered.size()))
    return false;
  chosen = offered[size_t(at)];
  return true;
}

void DoOpen(tTableTest test, const std::string& title) {
  const std::vector<std::string> names = GetTabList(test);
  std::string chosen;
  const tTablePicker& picker = Picker();
  if (!(picker ? picker(names, title, chosen) : SelectTableFromList(names, title, chosen))) return;
  // A replaced picker may report success and still leave the name empty; then nothing is opened.
  if (chosen.empty()) return;
  ShowTable(dblayer::GetMainDataBase(), chosen);
}

// The desk menu's table opens in the browsers' window, where its records are changed through
// their card; without the browsers, as any table.
void OpenDeskMenu() {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  cellui::TDeskTop* desk = cellui::Desktop();
  browsers::tBrowserWindowMaker make = browsers::BrowserWindowMaker();
  // ShowTable tests the database and the desktop itself, so nulls may be passed on to it.
  if (make == nullptr || db == nullptr || desk == nullptr) return ShowTable(db, dialogs::kDeskMenuTable);
  dblayer::tTable* table = dblayer::OpenTable(db, dialogs::kDeskMenuTable);
  if (table == nullptr) return;
  tRect r;
  desk->GetExtent(r);
  if (cellui::tWindow* w = make(r, TableTitle(db, dialogs::kDeskMenuTable), 0, table)) desk->Insert(w);
}

namespace {

// The desktop's background is one of its views too and must not count as a window, or OpenBd could
// never go on.
bool DesktopHasWindows() {
  cellui::TDeskTop* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  for (cellui::tView* v = desk->First(); v != nullptr; v = v->NextView())
    if (v != desk->Background) return true;
  return false;
}

}  // namespace

void OpenBd() {
  dblayer::tASubd* db = packer::CurrentDataBase();
  const std::string current = db != nullptr ? WholeName(DescriptionFile(db)) : std::string();
  std::string start;
  // Starts the dialog in the open database's folder: "D:/base/SHOP.ZST" gives "D:/base/". Without
  // an open database the current directory serves.
  if (!current.empty()) start = current.substr(0, current.find_last_of('/') + 1);
  else start = core::SystemFileName(core::CurrentDirectory());
  if (!start.empty() && start.back() != '/') start += '/';
  std::string chosen;
  if (!dialogs::OpenDialog("Схема БД", start + "*.ZST", 0, chosen, {}, true, 943)) return;
  const std::string full = WholeName(chosen);
  // Choosing the database that is already open, in whatever letter case, ends here, before any
  // window is closed.
  if (!current.empty() && core::SameText(full, current)) return;
  // Whoever keeps windows over the old database's tables closes them first (the shell's
  // routine asks each window); a window that would not close keeps the database as it is,
  // for freeing its tables under it would leave the window on freed data.
  if (cellui::CloseAllWindowsHook() != nullptr) cellui::CloseAllWindows();
  else dialogs::ClearDesktop();
  if (DesktopHasWindows()) return;
  // From here on the old database is given up, users first and the engine last, since each step
  // relies on what the later ones take away. The database commands are switched off on the way and
  // stay off if the new database fails to open.
  project::DisConnectUSER();
  dblayer::DBMaster()->CloseHandles();
  packer::CloseCurrentDataBase();
  project::SetAppCommandsState(project::kGroupDataBaseCommands, false);
  dblayer::znUnInstall();
  // A failed install leaves no database open and the error goes to the caller as it is.
  packer::locZnInstall(full, 1);
  dblayer::tASubd* opened = nullptr;
  try {
    opened = packer::OpenCurrentDataBase(full);
  } catch (const std::exception& e) {
    // A removable error is treated like a null result and leads to the message below; others go to
    // the caller.
    if (!core::RemovableException(e)) throw;
    opened = nullptr;
  }
  if (opened == nullptr) {
    core::MessageBox(kMsgSchemaOpenFailed, cellui::mfError | cellui::mfOKButton);
    return;
  }
  core::MessageBox("Открыта схема \"" + std::string(opened->Schema()->GetDataBaseTitle()) + "\"",
                   cellui::mfInformation | cellui::mfOKButton);
  // Session levels 0 and 1 get the whole group of database commands back, higher ones only the
  // desk menu command.
  project::SetAppCommandsState(
      project::SessionLevel() < 2 ? project::kGroupDataBaseCommands : project::kGroupDeskMenuCommand, true);
}

// Nothing runs until the returned function is called. An unknown command gives an empty function,
// which the caller must test for, since calling it throws std::bad_function_call.
std::function<void()> ProjectOpenCommand(uint16_t command) {
  switch (command) {
    case cmOpenTable: return [] { DoOpen(DefaultCheckSub, "Таблицы"); };
    case cmOpenDopTable: return [] { DoOpen(CheckDopTable, "Факультативные свойства"); };
    case cmOpenRefTable: return [] { DoOpen(CheckRefTable, "Справочники"); };
    case cmOpenListTable: return [] { DoOpen(CheckListTable, "Списки свойств"); };
    case cmOpenMain: return [] { DoOpen(CheckMainTable, "Сущности"); };
    case cmOpenDeskMenu: return [] { OpenDeskMenu(); };
    case cmOpenDataBase: return [] { OpenBd(); };
    default: return nullptr;
  }
}

}  // namespace project_top
