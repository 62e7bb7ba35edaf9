// The desk-menu mode of the demo.
#include "tools/cellui_demo/deskmenu_demo.h"

#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "platform/platform.h"

namespace demo {

namespace {

// Builds a small desk-menu database in the current directory and runs the menu over it. Opening
// writes the schema file, installs and opens the database, creates its one table and fills it with
// sample rows. The database pointer, the install flag and the menu data outlive that call: running
// the menu uses the data, and closing goes by the pointer and the flag. Closing is needed after a
// failed opening too, because a failure returns without undoing the steps before it.
dblayer::TSubd* g_db = nullptr;
bool g_installed = false;
dialogs::tDeskMenuItemData g_data;

// Pads the levels with zeros to the three bytes of the code field, so {2, 1} becomes 02 01 00 and
// sorts under the branch 02 00 00.
std::string Code(std::initializer_list<uint8_t> levels) {
  std::string code(levels.begin(), levels.end());
  code.resize(3, '\0');
  return code;
}

}  // namespace

std::string OpenDeskMenuDatabase() {
  dblayer::InitDbLayer();
  try {
    std::string folder;
    platform::GetEnv().GetCurrentDirectory(&folder);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string file = folder + "DEMOMENU.ZST";
    {
      dblayer::TSchemaDef def;
      def.PutDataBaseName("DEMOMENU");
      dblayer::TSubSchema* t = dblayer::CreateSubSchema(&def, dialogs::kDeskMenuTable, "Меню обстановок", "");
      t->PutModeOpen(3);
      auto add = [&](const char* name, uint8_t type, uint16_t size) {
        auto* f = dblayer::CreateSchemaField(&def, name, name, type, size, 0, "");
        dblayer::CreateSubSchemaField(t, f, dblayer::kFieldData | dblayer::kFieldKey | 3, "", "");
      };
      add("КодМеню", dblayer::ftCode, 3);
      add("Раздел", dblayer::ftByte, 3);
      add("ИмяЭлемент", dblayer::ftAsciz, 30);
      add("Подсказка", dblayer::ftAsciz, 40);
      add("Обстановка", dblayer::ftAsciz, 60);
      add("Таблица", dblayer::ftAsciz, 8);
      dblayer::SchemaDefWrite(file, def);
    }
    dblayer::znInstallEx(file, 1, 1);
    // Set only once the install has returned, so closing does not uninstall after an install that
    // threw.
    g_installed = true;
    g_db = dblayer::DataBaseOpen(file, true);
    if (g_db == nullptr) return "База данных не открыта.";
    if (dblayer::CreateTable(true, *g_db->Schema()->FindSubSchemaAddr(dialogs::kDeskMenuTable)) != 0)
      return "Таблица DESKMENU не создана.";
    core::Owned<dblayer::tTable> table(g_db->GetSubTable(dialogs::kDeskMenuTable));
    const struct {
      std::string code;
      int section;
      const char* text;
      const char* file;
      const char* hint;
    } rows[] = {{Code({2}), 7, "DEMO", "", ""},
                {Code({2, 1}), 6, "Отчеты", "", "Формы отчетов"},
                {Code({2, 1, 1}), 6, "Сводка", "RWF\\СВОДКА.RWF", ""},
                {Code({2, 1, 2}), 6, "Итоги", "RWF\\ИТОГИ.RWF", "Итоги за год"},
                {Code({2, 2}), 1, "Обстановка", "DSK\\РАБОТА.DSK", ""},
                {Code({1}), 6, "Чужой проект", "", ""}};
    for (const auto& row : rows) {
      dblayer::tSimTable* change = table->CreateChangeTab(0);
      dblayer::tIARecord& r = *change->Rec();
      r.SetField(r.FieldFromNameE("КодМеню"), row.code.data());
      r.SetAsInteger("Раздел", row.section);
      r.SetAsString("ИмяЭлемент", row.text);
      r.SetAsString("Обстановка", row.file);
      r.SetAsString("Подсказка", row.hint);
      table->AddSimDomain(change);
      core::DisposeObject(change);
    }
    // The same text as in the section 7 row, whose code 02 00 00 heads the branch of the sample
    // rows 02.x.
    dialogs::DeskMenuServices().ProjectName = [] { return std::string("DEMO"); };
    g_data.Command = kCmDeskMenuChoice;
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

void CloseDeskMenuDatabase() {
  if (g_db != nullptr) core::DisposeObject(g_db);
  if (g_installed) {
    // Cleared before the call so that a throwing uninstall is not tried again; the exception is
    // swallowed to let DoneDbLayer below still run.
    g_installed = false;
    try {
      dblayer::znUnInstall();
    } catch (const std::exception&) {
    }
  }
  dblayer::DoneDbLayer();
}

std::string RunDeskMenu() {
  try {
    const int answer = dialogs::BuildDeskMenu(cellui::tRect{{2, 2}, {30, 10}}, g_data);
    // The caller does not show an empty text, so an answer of -1 leaves the status line alone.
    return answer == -1 ? std::string() : "Меню закрыто: " + std::to_string(answer);
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace demo
