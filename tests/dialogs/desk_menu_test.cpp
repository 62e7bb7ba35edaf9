// The desk menu over a DESKMENU table: the project's code, the narrowing rules, the menu tree,
// the chosen record.
#include <algorithm>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/runtime_init.h"
#include "platform/whole_files.h"
#include "core/scoped_hook.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "dialogs/desk_menu.h"
#include "dialogs/view_ops.h"
#include "dialogs_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/platform/test_support.h"

namespace dialogs {
namespace {

using cellui::TMenu;
using cellui::TMenuItem;

// Builds a stored menu code: one byte for each level, filled with zeros to three. Code({8, 1}) is
// the bytes 8, 1, 0, a child of Code({8}), which is 8, 0, 0.
std::string Code(std::initializer_list<uint8_t> levels) {
  std::string code(levels.begin(), levels.end());
  code.resize(3, '\0');
  return code;
}

// One row of the test table. The order puts the often used values first, so a test can stop after
// the text and leave the rest at empty or zero.
struct MenuRow {
  std::string code;
  int section;
  const char* text;
  const char* table = "";
  int level = 0;
  int hidden = 0;
  const char* file = "";
  const char* hint = "";
  int index = 0;
};

// Runs each test against a real engine in a temporary directory. Open must be called before
// anything that reads the menu table; tests of pure functions do without it.
class DeskMenuTest : public testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    core::InitRuntime();
    dblayer::InitDbLayer();
    InitDeskMenu();
    // The services are shared by the whole program and tests replace them, so they are saved here
    // and put back in TearDown.
    previous_ = DeskMenuServices();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
  }
  void TearDown() override {
    // The database is closed while the engine is still running, and the layers then go down in the
    // reverse of their start. The pointer is null in tests that never called Open.
    if (db_ != nullptr) core::DisposeObject(db_);
    engine_.Stop();
    DeskMenuServices() = previous_;
    DoneDeskMenu();
    dblayer::DoneDbLayer();
    core::DoneRuntime();
    DialogsTest::TearDown();
  }
  // DESKMENU with the given fields (all but those left out) and rows, opened as the main
  // database.
  void Open(const std::vector<MenuRow>& rows, const std::vector<std::string>& leave_out = {}) {
    // The schema is built in memory, written to a file and opened from there, and only then is the
    // table created and filled. Leaving fields out imitates tables of other layouts.
    dblayer::TSchemaDef def;
    def.PutDataBaseName("MENUDB");
    dblayer::TSubSchema* t = dblayer::CreateSubSchema(&def, kDeskMenuTable, "Меню обстановок", "");
    t->PutModeOpen(3);
    auto add = [&](const char* name, uint8_t type, uint16_t size) {
      // A field left out is added to neither the schema nor the table, so looking it up by name
      // later finds nothing.
      for (const std::string& gone : leave_out)
        if (gone == name) return;
      auto* f = dblayer::CreateSchemaField(&def, name, name, type, size, 0, "");
      dblayer::CreateSubSchemaField(t, f, dblayer::kFieldData | dblayer::kFieldKey | 3, "", "");
    };
    add("КодМеню", dblayer::ftCode, 3);
    add("Раздел", dblayer::ftByte, 3);
    add("ИмяЭлемент", dblayer::ftAsciz, 40);
    add("Подсказка", dblayer::ftAsciz, 40);
    add("Обстановка", dblayer::ftAsciz, 60);
    add("Таблица", dblayer::ftAsciz, 8);
    add("ИндексМеню", dblayer::ftByte, 3);
    add("НеВыбирать", dblayer::ftByte, 3);
    add("Уровень", dblayer::ftByte, 3);
    add("Изм.Отчет", dblayer::ftByte, 3);
    const std::string file = dir_.path() + "/MENUDB.ZST";
    dblayer::SchemaDefWrite(file, def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    // The description of the table is taken from the opened database, not from the local
    // definition it was written from. The table has to exist before GetSubTable can open it for
    // the rows.
    ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaAddr(kDeskMenuTable)), 0);
    core::Owned<dblayer::tTable> table(db_->GetSubTable(kDeskMenuTable));
    for (const MenuRow& row : rows) {
      dblayer::tSimTable* change = table->CreateChangeTab(0);
      dblayer::tIARecord& r = *change->Rec();
      // A name that is not in the table yields no positive number, and the value is skipped. The
      // same filling code thus serves tables with fields left out.
      auto set_int = [&](const char* name, int value) {
        if (int n = r.FieldFromName(name); n > 0) r.SetAsIntegerByNumber(n, value);
      };
      auto set_text = [&](const char* name, const char* value) {
        if (int n = r.FieldFromName(name); n > 0) r.SetAsStringByNumber(n, value);
      };
      // The raw bytes of the code are handed over without a length, so a row needs a full
      // three-byte code whenever this field exists. An empty code is used only where the field is
      // left out.
      if (int n = r.FieldFromName("КодМеню"); n > 0) r.SetField(n, row.code.data());
      set_int("Раздел", row.section);
      set_text("ИмяЭлемент", row.text);
      set_text("Подсказка", row.hint);
      set_text("Обстановка", row.file);
      set_text("Таблица", row.table);
      set_int("ИндексМеню", row.index);
      set_int("НеВыбирать", row.hidden);
      set_int("Уровень", row.level);
      set_int("Изм.Отчет", 1);
      // Each row is written through its own change table, which is disposed of once the row has
      // been added.
      table->AddSimDomain(change);
      core::DisposeObject(change);
    }
  }
  // The texts of the rows the filter keeps, in code order.
  std::vector<std::string> Kept(const tDeskMenuFilter& filter) {
    core::Owned<dblayer::tTable> t = GetDeskMenu();
    std::vector<std::string> texts;
    for (const tDeskMenuRow& row : DeskMenuRows(t.get(), filter)) texts.push_back(row.Text);
    return texts;
  }
  // Gives the text of what the call threw, or an empty string when it returned normally, so
  // comparing with "" tells whether anything was thrown.
  static std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  platform::testing::TempDir dir_;
  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  tDeskMenuServices previous_;
};

// Item names and commands of a menu level ("name>" for a sub-menu, "-" for a line).
std::vector<std::string> Level(TMenu* menu) {
  std::vector<std::string> items;
  // A null menu gives an empty list. Only this level is walked; an entry with a sub-menu is
  // marked, and its own entries need another call.
  for (TMenuItem* i = menu != nullptr ? menu->Items : nullptr; i != nullptr; i = i->Next) {
    // The empty name is tested first, because a line has neither a text nor a sub-menu to
    // describe.
    if (i->Name.empty()) items.push_back("-");
    else if (i->SubMenu != nullptr) items.push_back(i->Name + ">");
    else items.push_back(i->Name + "=" + std::to_string(i->Command));
  }
  return items;
}

TEST_F(DeskMenuTest, CodesMakeTheMenuTree) {
  // The last value is the row's number, from which the command is made. The rows cover a parent
  // with two children, a plain entry, a row without a code, a "$" separator and a heading with a
  // child of its own.
  const std::vector<tDeskMenuRow> rows = {
      {Code({1}), 6, "Отчеты", "", 1},
      {Code({1, 1}), 6, "Сводка", "Сводка за день", 2},
      {Code({1, 2}), 2, "Программа", "", 3},
      {Code({2}), 1, "Обстановка", "", 4},
      {std::string(3, '\0'), 1, "Без кода", "", 5},
      {Code({3}), 7, "$", "", 6},
      {Code({4}), 7, "Итоги", "", 7},
      {Code({4, 1}), 6, "Под заголовком", "", 8},
      {Code({5}), 5, "Запрос", "", 9},
  };
  std::vector<std::pair<TMenuItem*, std::string>> hints;
  TMenu* menu = MakeMenuFromRows(rows, 1401, &hints);
  ASSERT_NE(menu, nullptr);
  // Row 4 becomes command 64000 + 4. The row without a code is dropped, "$" becomes a line, and
  // the heading gets blanks around its text and a command outside the row range. Its child "Под
  // заголовком" appears nowhere.
  EXPECT_EQ(Level(menu), (std::vector<std::string>{"Отчеты>", "Обстановка=64004", "-",
                                                  " Итоги =65534", "Запрос=64009"}));
  EXPECT_EQ(Level(menu->Items->SubMenu), (std::vector<std::string>{"Сводка=64002", "Программа=64003"}));
  EXPECT_EQ(menu->Items->HelpCtx, 1401);
  // Only rows with a hint are listed, each paired with the menu item made from it.
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].first, menu->Items->SubMenu->Items);
  EXPECT_EQ(hints[0].second, "Сводка за день");
  // The item chosen last is current the next time.
  SetMenuCurrent(menu, 2);
  EXPECT_EQ(menu->Default, menu->Items->Next);
  EXPECT_EQ(GetMenuCurrent(menu, menu->Default), 2);
  // Position 0 names no entry and falls back to the first one.
  SetMenuCurrent(menu, 0);
  EXPECT_EQ(GetMenuCurrent(menu, menu->Default), 1);
  cellui::DisposeMenu(menu);
  // No rows make no menu at all, so a caller has to expect null.
  EXPECT_EQ(MakeMenuFromRows({}, 0, nullptr), nullptr);
}

TEST_F(DeskMenuTest, NarrowingRules) {
  // Each row differs from the general one in a single respect, so a rule that is broken shows up
  // as one name too many or too few. The hidden row is absent from every expected list.
  Open({{Code({1}), 6, "Общий"},
        {Code({2}), 6, "Для DOCS", "DOCS"},
        {Code({3}), 2, "Программа"},
        {Code({4}), 6, "Скрытый", "", 0, 1},
        {Code({5}), 6, "Уровень 1", "", 1},
        {Code({6}), 6, "Уровень 5", "", 5},
        {Code({7}), 1, "Индекс 2", "", 0, 0, "", "", 2},
        {Code({8}), 6, "Проект"},
        {Code({8, 1}), 6, "Проектный"}});
  struct Case {
    const char* what;
    // The filter's values are, in order, the section, the table name, the user's level, the
    // project's code and the allowed codes. Zero, an empty string or {} sets no limit, except that
    // an empty table name excludes rows which name a table.
    tDeskMenuFilter filter;
    std::vector<std::string> kept;
  } cases[] = {
      {"an empty table name keeps the general rows", {0, "", 0, "", {}},
       {"Общий", "Программа", "Уровень 1", "Уровень 5", "Индекс 2", "Проект", "Проектный"}},
      {"a table name keeps its rows", {0, "docs", 0, "", {}}, {"Для DOCS"}},
      {"the section goes by the menu index", {2, "", 0, "", {}}, {"Индекс 2"}},
      {"rows whose level is below the user's go", {0, "", 3, "", {}}, {"Уровень 5"}},
      {"the project's code keeps its subordinates", {0, "", 0, Code({8}), {}}, {"Проектный"}},
      {"rights keep the allowed codes", {0, "", 0, "", std::vector<std::string>{"1", "8.1.0"}},
       {"Общий", "Проектный"}},
  };
  // Section 2 keeps the row with menu index 2, not "Программа", whose section is 2. Level 3 drops
  // rows of levels 0 and 1. Project code 8 keeps 8.1 but not row 8 itself. Rights may be written
  // with or without trailing zero levels, as "1" and "8.1.0" show.
  for (const Case& c : cases) EXPECT_EQ(Kept(c.filter), c.kept) << c.what;
}

TEST_F(DeskMenuTest, WithoutAMenuIndexTheSectionNarrows) {
  // The same filter value is now compared with the section field, since the table has no menu
  // index: 6 keeps the form and drops the program.
  Open({{Code({1}), 6, "Форма"}, {Code({2}), 2, "Программа"}}, {"ИндексМеню"});
  EXPECT_EQ(Kept({6, "", 0, "", {}}), (std::vector<std::string>{"Форма"}));
}

TEST_F(DeskMenuTest, TheProjectsRegisteredCode) {
  // The project is registered twice, with the higher code added first. The expected answer is code
  // 2, so the order of codes decides and not the order of adding.
  Open({{Code({1}), 6, "Общий"}, {Code({3}), 7, "TESTPRJ"}, {Code({2}), 7, "TESTPRJ"}});
  std::string project = "TESTPRJ";
  // The name is captured by reference, so assigning to project below changes what the service
  // answers.
  DeskMenuServices().ProjectName = [&] { return project; };
  std::string code;
  EXPECT_TRUE(GetProjectCode(code));
  EXPECT_EQ(code, Code({2}));
  // Without a name: no code.
  project = "";
  EXPECT_TRUE(GetProjectCode(code));
  EXPECT_EQ(code, "");
  // Unregistered: the message once per opening of the main database, then false silently.
  project = "ДРУГОЙ";
  // The first request for an unregistered name throws. Later ones only return false, and so does
  // building a filter, so a menu opened repeatedly does not repeat the message.
  EXPECT_EQ(ErrorOf([&] { GetProjectCode(code); }),
            "Проект с именем \"ДРУГОЙ\" не зарегистрирован в кодификаторе меню обстановок!");
  EXPECT_FALSE(GetProjectCode(code));
  tDeskMenuFilter filter;
  EXPECT_FALSE(DeskMenuFilter(tDeskMenuItemData{}, filter));
  dblayer::tEvent_DataBaseOpen opened;
  opened.DataBase = db_;
  // The event is sent by hand, without reopening the database. It is enough to make the next
  // request throw the message again.
  core::SendEvent(core::GetAppEventList(), dblayer::kEvMainDataBaseOpen, &opened);
  EXPECT_NE(ErrorOf([&] { GetProjectCode(code); }), "");
}

TEST_F(DeskMenuTest, ATableWithoutTheMenuCodeIsAnUnknownVersion) {
  // The code itself can be empty here because its field is not in the table. Both ways into the
  // table, the project lookup and the row list, must end in the same message.
  Open({{"", 6, "TESTPRJ"}}, {"КодМеню"});
  DeskMenuServices().ProjectName = [] { return std::string("TESTPRJ"); };
  std::string code;
  EXPECT_EQ(ErrorOf([&] { GetProjectCode(code); }),
            "Неизвестная версия \"Меню обстановок\"!\r[поле \"КодМеню\"]");
  core::Owned<dblayer::tTable> t = GetDeskMenu();
  EXPECT_EQ(ErrorOf([&] { DeskMenuRows(t.get(), tDeskMenuFilter{}); }),
            "Неизвестная версия \"Меню обстановок\"!\r[поле \"КодМеню\"]");
}

TEST_F(DeskMenuTest, TheChosenRecord) {
  Open({{Code({1}), 6, "Отчет", "", 0, 0, "RWF\\ОТЧЕТ.RWF"},
        {Code({2}), 6, "Абсолютный", "", 0, 0, "\\REP\\X.RWF"},
        {Code({3}), 5, "Запрос", "", 0, 0, "C:\\Q.REQ - Первый"}});
  core::Owned<dblayer::tTable> t = GetDeskMenu();
  // Turns a position among the rows the filter keeps into a record number, which is what
  // GetDeskMenuItem expects. The two numbers need not be equal.
  const int32_t second = DeskMenuRowNumber(t.get(), tDeskMenuFilter{}, 2);
  ASSERT_GT(second, 0);
  tDeskMenuItemRec item;
  ASSERT_TRUE(GetDeskMenuItem(second, item));
  EXPECT_EQ(item.Text, "Абсолютный");
  EXPECT_EQ(item.Section, 6);
  EXPECT_EQ(item.File, "\\REP\\X.RWF");
  EXPECT_EQ(item.Code, Code({2}));
  EXPECT_EQ(item.ChangeReport, 1);
  // A relative file name is completed with the database's folder, with a backslash put between
  // them unless the folder already ends in a separator. The absolute name of the second row came
  // back unchanged.
  ASSERT_TRUE(GetDeskMenuItem(DeskMenuRowNumber(t.get(), tDeskMenuFilter{}, 1), item));
  EXPECT_EQ(item.File, db_->Schema()->GetDataBasePath().empty()
                           ? std::string("RWF\\ОТЧЕТ.RWF")
                           : std::string(db_->Schema()->GetDataBasePath()) +
                                 (db_->Schema()->GetDataBasePath().back() == '/' ||
                                          db_->Schema()->GetDataBasePath().back() == '\\'
                                      ? ""
                                      : "\\") +
                                 "RWF\\ОТЧЕТ.RWF");
  // An unknown record number, zero included, is reported by the result and not by an exception.
  EXPECT_FALSE(GetDeskMenuItem(999, item));
  EXPECT_FALSE(GetDeskMenuItem(0, item));
}

TEST_F(DeskMenuTest, AbsoluteNames) {
  // A leading slash of either kind makes a name absolute, and so does a colon in any place:
  // "X\Y:Z" counts although it starts with a plain folder.
  const struct {
    const char* name;
    bool absolute;
  } cases[] = {{"\\REP\\X.RWF", true}, {"C:\\X.RWF", true}, {"/rep/x.rwf", true},
               {"REP\\X.RWF", false}, {"", false}, {"X\\Y:Z", true}};
  for (const auto& c : cases) EXPECT_EQ(PathWithDrive(c.name), c.absolute) << c.name;
}

TEST_F(DeskMenuTest, CommandsOfRows) {
  EXPECT_EQ(CmdFromPos(3), 64003);
  EXPECT_EQ(PosFromCmd(64003), 3);
  // The range of row commands is closed at both ends, 64000 to 65530, which leaves room for
  // positions up to 1530. The heading's command lies outside it, so choosing a heading is not
  // taken for a row.
  EXPECT_TRUE(IsDeskMenuCommand(64000));
  EXPECT_TRUE(IsDeskMenuCommand(65530));
  EXPECT_FALSE(IsDeskMenuCommand(65531));
  EXPECT_FALSE(IsDeskMenuCommand(kDeskMenuHeading));
}

TEST_F(DeskMenuTest, TheRecordsDialogChecks) {
  // These are the possible parents: the project's own row 1, row 2 with a table name, and
  // separator 3. No row has code 5, which serves as the missing parent.
  Open({{Code({1}), 7, "TESTPRJ"},
        {Code({2}), 6, "Папка", "DOCS"},
        {Code({3}), 7, "$"},
        {Code({1, 1}), 6, "Проектный"}});
  DeskMenuServices().ProjectName = [] { return std::string("TESTPRJ"); };
  // Static because the hook's lambda captures nothing and can reach the list only this way.
  static std::vector<std::string> boxes;
  core::ScopedHook<&core::SetMessageBoxHook> hook([](const std::string& text, uint16_t) {
    boxes.push_back(text);
    return int(cellui::cmOK);
  });
  core::Owned<dblayer::tTable> t(dblayer::OpenTable(kDeskMenuTable));
  // The record under test belongs to a change table that is never added, so the checks read the
  // stored rows as parents while the edited record stays in memory.
  dblayer::tSimTable* change = t->CreateChangeTab(0);
  core::Owned<dblayer::tSimTable> owned(change);
  dblayer::tIARecord* r = change->Rec();
  // Taking over the parent's table also answers false, so the dialog stays open with the changed
  // value: "notes" under row 2 turns into "DOCS". Letter case does not count as a difference, and
  // "docs" is left as typed.
  struct Case {
    const char* what;
    std::string code;
    int index;
    const char* table;
    bool closes;
    std::vector<std::string> boxes;
    int index_after;
    const char* table_after;
  } cases[] = {
      {"a top row", Code({4}), 0, "", true, {}, 0, ""},
      {"index and table both filled", Code({4}), 2, "DOCS", false,
       {"Поля \"Индекс элемента меню\" и \"Таблица\" не могут быть одновременно заполнены!"}, 2, "DOCS"},
      {"a missing parent", Code({5, 1}), 0, "", false, {"Не найдена запись с кодом 5"}, 0, ""},
      {"a separator as the parent", Code({3, 1}), 0, "", false,
       {"Запись с кодом \"3\" является разделителем. У разделителя подменю быть не может!"}, 0, ""},
      {"the parent's table taken over", Code({2, 1}), 0, "notes", false,
       {"Значение поля \"Таблица\" установлено из записи с кодом 2"}, 0, "DOCS"},
      {"the same table in other letters passes", Code({2, 1}), 0, "docs", true, {}, 0, "docs"},
      {"under the project's own row nothing is taken over", Code({1, 2}), 0, "X", true, {}, 0, "X"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    // One record serves all the cases, so each sets all three fields; a table name taken over in
    // an earlier case would otherwise carry into the next.
    r->SetField(r->FieldFromNameE("КодМеню"), c.code.data());
    r->SetAsInteger("ИндексМеню", c.index);
    r->SetAsString("Таблица", c.table);
    EXPECT_EQ(CheckDeskMenuRecord(r), c.closes) << c.what;
    EXPECT_EQ(boxes, c.boxes) << c.what;
    EXPECT_EQ(r->GetAsInteger("ИндексМеню"), c.index_after) << c.what;
    // A text read from the record may be padded with blanks, hence the trimming before the
    // comparison.
    EXPECT_EQ(core::TrimSp(r->GetAsString("Таблица")), c.table_after) << c.what;
  }
  EXPECT_EQ(DeskMenuHelpContext(1), 955);
  EXPECT_EQ(DeskMenuHelpContext(3), 955);
  EXPECT_EQ(DeskMenuHelpContext(2), 956);
  EXPECT_EQ(DeskMenuHelpContext(4), 957);
}

TEST_F(DeskMenuTest, TheCodeInputKeepsTheProjectsPrefix) {
  Open({});
  DeskMenuServices().ProjectName = [] { return std::string("TESTPRJ"); };
  // A code of another branch becomes the project's.
  uint8_t code[3] = {5, 1, 0};
  // Three levels of two digits under project code 2. The constructor itself corrects the caller's
  // bytes: 5, 1 becomes 2, 0, because the old second level belonged to another branch.
  auto* input = new tInputDeskMenuCode(cellui::tRect{{0, 0}, {20, 1}}, 3, 2, code, Code({2}));
  EXPECT_EQ(input->Prefix, "02.");
  EXPECT_EQ(code[0], 2);
  EXPECT_EQ(code[1], 0);
  EXPECT_EQ(input->Data.substr(0, 3), "02.");
  const struct {
    const char* typed;
    const char* after;
  } cases[] = {{"7", "02.7"}, {"1.05", "02."}, {"02.07", "02.07"}, {"2", "02.2"}, {"0", "02."}, {"", "02."}};
  // A lone number is taken as the level below the project, so "7" gives "02.7" and even "2" gives
  // "02.2". A code of another branch, a zero and an empty text all fall back to the bare prefix.
  for (const auto& c : cases) {
    input->Data = c.typed;
    input->CursorPos = 0;
    input->SelectionStart = input->SelectionEnd = 0;
    // The text was replaced behind the input's back; an empty event is enough to make it restore
    // the prefix.
    cellui::TEvent none;
    input->HandleEvent(none);
    EXPECT_EQ(input->Data, c.after) << c.typed;
    // The prefix "02." takes positions 0 to 2, so the cursor, set to 0 above, must be moved to 3
    // or beyond.
    EXPECT_GE(input->CursorPos, 3) << c.typed;
  }
  cellui::DestroyView(input);
  // A project code using every level leaves no room: its message, the input disabled.
  uint8_t full[3] = {0, 0, 0};
  // Code 2.1.4 fills all three levels, and the constructor throws, so the owner never receives an
  // object to free.
  EXPECT_EQ(ErrorOf([&] {
              core::Owned<tInputDeskMenuCode> no_room(
                  new tInputDeskMenuCode(cellui::tRect{{0, 0}, {20, 1}}, 3, 2, full, Code({2, 1, 4})));
            }),
            "Уровень регистрационного кода проекта \"TESTPRJ\" в кодификаторе \"Меню обстановок\" не "
            "позволяет ему иметь подчиненных! Обратитесь к администратору.\r[рег. код проекта: 02.01.04]");
}

// The input made for a DESKMENU record's fields: "КодМеню" keeps the project's prefix when the
// project is named and registered; other fields and an unnamed project get the standard input.
TEST_F(DeskMenuTest, TheRecordsCodeInputIsMadeForTheProject) {
  Open({{Code({2}), 7, "TESTPRJ"}, {Code({2, 1}), 6, "Отчеты"}});
  core::Owned<dblayer::tTable> t = GetDeskMenu();
  dblayer::tIARecord* r = t->Rec();
  // Loads the second item into the record whose fields the inputs are made for.
  t->ItemGet(2);
  const int code = r->FieldFromName(kDeskMenuCodeField), text = r->FieldFromName("ИмяЭлемент");
  const struct {
    const char* project;
    int field;
    bool own;
  } cases[] = {{"TESTPRJ", code, true}, {"TESTPRJ", text, false}, {"", code, false}, {"ЧУЖОЙ", code, false}};
  for (const auto& c : cases) {
    // Copied into a string and captured by value, so the service keeps its own name for this case.
    const std::string project = c.project;
    DeskMenuServices().ProjectName = [project] { return project; };
    // Not constant, because making the input may change it: the project's own input pulls the
    // right edge in from 78 to 72, and 72 - 10 gives the width of 62.
    cellui::tRect bounds{{10, 2}, {78, 3}};
    // A project that is not registered falls back to the standard input here, and the lookup's
    // exception does not come out of this call.
    core::Owned<cellui::tView> view(CreateInputField(bounds, r, c.field));
    ASSERT_NE(view.get(), nullptr);
    auto* own = dynamic_cast<tInputDeskMenuCode*>(view.get());
    EXPECT_EQ(own != nullptr, c.own) << c.project << " " << c.field;
    if (own == nullptr) continue;
    EXPECT_EQ(own->Prefix, "2.");  // the fixture's code field names no group width: one digit
    EXPECT_EQ(bounds.B.X, 72);
    EXPECT_EQ(view->Width, 62);
  }
}

TEST_F(DeskMenuTest, TheFileChoice) {
  Open({});
  const struct {
    uint8_t section;
    const char* mask;
  } masks[] = {{1, "*.DSK"}, {2, "*.KLM"}, {3, "*.ELF"}, {4, "*.SDF"}, {5, "*.REQ"},
               {6, "*.RWF"}, {7, "*.*"}, {8, "*.RWF"}, {0, "*.*"}};
  // Sections 6 and 8 share the report form mask. Section 0 and the heading section 7 name no kind
  // of file and show everything.
  for (const auto& m : masks) EXPECT_EQ(DeskMenuFileMask(m.section), m.mask) << int(m.section);
  // Without CHAP_REF the database's folder.
  std::string folder(db_->Schema()->GetDataBasePath());
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  EXPECT_EQ(DeskMenuStartFolder(6), folder);
  // A request file of three requests offers their names; a damaged one its message and none.
  const std::string file = dir_.path() + "/THREE.REQ";
  {
    // The inner block closes the resource file before it is read by name below. The stored
    // collections are empty, since only their names matter.
    core::Owned<core::tResourceFile> resources(
        new core::tResourceFile(new core::tDosStream(file, core::kStreamCreateMode)));
    for (const char* name : {"Первый", "Второй", "Третий"}) {
      core::Owned<core::tCollection> item(new core::tCollection(1, 1));
      resources->Put(name, item.get());
    }
  }
  std::vector<std::string> names = DeskMenuRequestNames(file);
  // Sorting frees the test from the order in which the file gives its names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(std::find(names.begin(), names.end(), "Второй"), names.end());
  const std::string damaged = dir_.path() + "/BAD.REQ";
  std::string bytes = "FBPR";
  // The beginning looks like a resource file and the rest is filled with 0xFF, so reading gets
  // past the first four bytes and fails later.
  bytes.append(40, '\xFF');
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), damaged, bytes), 0u);
  static std::vector<std::string> boxes;
  boxes.clear();
  {
    core::ScopedHook<&core::SetMessageBoxHook> hook([](const std::string& text, uint16_t) {
      boxes.push_back(text);
      return int(cellui::cmOK);
    });
    EXPECT_TRUE(DeskMenuRequestNames(damaged).empty());
    EXPECT_EQ(boxes.size(), 1u);
    // Too long a name is refused and cleared.
    std::string name = "C:\\ОЧЕНЬ\\ДЛИННОЕ\\ИМЯ.RWF";
    // The limit is 10 characters. A longer name is not cut but emptied, so no half path can be
    // stored; "X.RWF" has five and is left alone.
    EXPECT_FALSE(FitDeskMenuFileName(name, 10));
    EXPECT_EQ(name, "");
    std::string fits = "X.RWF";
    EXPECT_TRUE(FitDeskMenuFileName(fits, 10));
    EXPECT_EQ(fits, "X.RWF");
  }
  EXPECT_EQ(boxes.back(), "Выбранное имя слишком длинное");
}

// The choice of "Обстановка" through the file dialog: a request file offers its requests in a
// pick list and keeps the chosen one's name; a file under the database's folder stays relative.
TEST_F(DeskMenuTest, ChoosingTheItemsFile) {
  Open({});
  {
    // The file is written and closed in its own block, so that both the name list and the dialog
    // can open it afterwards.
    core::Owned<core::tResourceFile> resources(
        new core::tResourceFile(new core::tDosStream(dir_.path() + "/THREE.REQ", core::kStreamCreateMode)));
    for (const char* name : {"Первый", "Второй", "Третий"}) {
      core::Owned<core::tCollection> item(new core::tCollection(1, 1));
      resources->Put(name, item.get());
    }
  }
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_.path() + "/SUM.RWF", "x"), 0u);
  // The expected names come from the same call the choice relies on, so the cases can speak of the
  // first and second entry without fixing the order in the file.
  const std::vector<std::string> names = DeskMenuRequestNames(dir_.path() + "/THREE.REQ");
  ASSERT_EQ(names.size(), 3u);
  using cellui::testing_support::KeyEv;
  using testing_support::Char;
  const TEvent down = KeyEv(cellui::kbDown), enter = KeyEv(cellui::kbEnter), esc = KeyEv(cellui::kbEsc);
  // With section 0 the file is still treated as a request file, and its name is kept in the
  // letters typed. Escape in the pick list drops the whole choice, file included. "SUM.RWF" has
  // seven characters, so a width of 5 refuses it with a message.
  const struct {
    uint8_t section;
    const char* typed;
    std::vector<TEvent> pick;  // keys in the pick list
    size_t width;
    bool chosen;
    std::string name;
  } cases[] = {
      {kDmRequest, "THREE.REQ", {down, enter}, 60, true, "THREE.REQ - " + names[1]},
      {0, "three.req", {enter}, 60, true, "three.req - " + names[0]},
      {kDmRequest, "THREE.REQ", {esc}, 60, false, ""},
      {kDmReportForm, "SUM.RWF", {}, 60, true, "SUM.RWF"},
      {kDmReportForm, "SUM.RWF", {}, 5, false, ""},
  };
  static std::vector<std::string> boxes;
  core::ScopedHook<&core::SetMessageBoxHook> hook([](const std::string& text, uint16_t) {
    boxes.push_back(text);
    return int(cellui::cmOK);
  });
  for (const auto& c : cases) {
    boxes.clear();
    std::vector<TEvent> v;
    for (const char* p = c.typed; *p != '\0'; ++p) v.push_back(Char(*p));
    v.push_back(enter);
    v.insert(v.end(), c.pick.begin(), c.pick.end());
    // Three cancels follow the scripted keys, so a window that is unexpectedly still open gets
    // closed and the test fails instead of waiting.
    v.insert(v.end(), 3, cellui::testing_support::CommandEv(cellui::cmCancel));
    // PutEvent places an event ahead of those already waiting, so the script goes in from its end
    // and is fetched in the written order.
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
    // The starting value shows whether the call wrote a result: on refusal the name must be empty,
    // not left as "?".
    std::string name = "?";
    EXPECT_EQ(SelectDeskMenuFile(c.section, cellui::tRect{{10, 5}, {40, 6}}, c.width, name), c.chosen) << c.typed;
    // A choice that ended normally leaves the spare cancels waiting; they would otherwise close
    // the next case's dialog.
    app->Pending.clear();
    EXPECT_EQ(name, c.name) << c.typed;
    if (c.width < 10) EXPECT_EQ(boxes, std::vector<std::string>{"Выбранное имя слишком длинное"});
    else EXPECT_TRUE(boxes.empty()) << c.typed;
  }
  // Leaving the file dialog chooses nothing.
  for (int i = 0; i < 3; ++i) {
    TEvent cancel = cellui::testing_support::CommandEv(cellui::cmCancel);
    app->PutEvent(cancel);
  }
  std::string name = "?";
  EXPECT_FALSE(SelectDeskMenuFile(kDmRequest, cellui::tRect{{10, 5}, {40, 6}}, 60, name));
  app->Pending.clear();
  EXPECT_EQ(name, "");
}

// The status line tells the hint of the entry current in the running menu, sub-menus too, and
// nothing once the menu has closed.
TEST_F(DeskMenuTest, TheStatusLineShowsTheCurrentEntrysHint) {
  // "Сводка" has no hint on purpose: moving onto it must clear the status line and not leave its
  // parent's hint standing.
  Open({{Code({1}), 6, "Отчеты", "", 0, 0, "", "Формы отчетов"},
        {Code({1, 1}), 6, "Сводка"},
        {Code({1, 2}), 6, "Итоги", "", 0, 0, "", "Итоги за год"},
        {Code({2}), 1, "Обстановка", "", 0, 0, "", "Рабочий стол"}});
  ASSERT_NE(cellui::StatusLine(), nullptr);
  // Asks the status line for its hint the way the program does, by an event whose receiver fills
  // in the string.
  auto shown = [] {
    std::string hint;
    cellui::tEvent_StatusHint rec{0, &hint};
    core::SendEvent(cellui::StatusLine(), cellui::kEvStatusHint, &rec);
    return hint;
  };
  std::vector<std::string> seen;
  // Looks at the hint each time the application is about to fetch an event, which is when the menu
  // has settled on an entry. Repeats are dropped, so the list holds changes only.
  cellui::testing_support::Hook watch([&](core::tEventCall&) {
    const std::string hint = shown();
    if (seen.empty() || seen.back() != hint) seen.push_back(hint);
  });
  core::InstallEventHandler(app, cellui::kEvViewGetEvent, watch.Handler());
  using cellui::testing_support::KeyEv;
  // Down and up visit "Обстановка" and return. Enter opens the sub-menu on "Сводка", and down
  // moves to "Итоги". The first escape returns to "Отчеты" and the second closes the menu.
  Script({KeyEv(cellui::kbDown), KeyEv(cellui::kbUp), KeyEv(cellui::kbEnter), KeyEv(cellui::kbDown),
          KeyEv(cellui::kbEsc), KeyEv(cellui::kbEsc)});
  tDeskMenuItemData data;
  data.Command = 1519;
  // Leaving the menu by escape chooses nothing, which is a result of 0.
  EXPECT_EQ(BuildDeskMenu(cellui::tRect{{2, 2}, {30, 10}}, data), 0);
  // Removed before the hook goes out of scope, since the application would otherwise keep calling
  // a handler that no longer exists.
  core::RemoveEventHandler(app, cellui::kEvViewGetEvent, watch.Handler());
  EXPECT_EQ(seen, (std::vector<std::string>{"Формы отчетов", "Рабочий стол", "Формы отчетов", "",
                                            "Итоги за год", "Формы отчетов"}));
  EXPECT_EQ(shown(), "");
}

TEST_F(DeskMenuTest, TheBrowsersFormsItem) {
  TMenuItem* item = dmNewItemFull("~Ф~ормы", 1401, 1519, nullptr, "DOCUMENTS", 6, 2);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Name, "~Ф~ормы");
  EXPECT_EQ(item->HelpCtx, 1401);
  ASSERT_NE(item->Custom, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(item->Custom->Data);
  // Section 6 and current entry 2 take a byte each. The command 1519 is 0x05EF and the help
  // context 1401 is 0x0579, both low byte first. The table name follows its length and is cut to
  // eight letters, so "DOCUMENTS" loses its last one.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kDeskMenuItemDataSize),
            (std::vector<uint8_t>{6, 2, 0xEF, 0x05, 0x79, 0x05, 8, 'D', 'O', 'C', 'U', 'M', 'E', 'N', 'T'}));
  // Reading the bytes back gives the shortened name, so the table is matched by its first eight
  // letters from here on.
  const tDeskMenuItemData data = LoadDeskMenuItemData(bytes);
  EXPECT_EQ(data.Table, "DOCUMENT");
  EXPECT_EQ(data.Command, 1519);
  EXPECT_EQ(data.Current, 2);
  TMenu* menu = cellui::NewMenu(item);
  // The item was handed to the menu, so disposing of the menu releases it together with its
  // attached data.
  cellui::DisposeMenu(menu);
}

}  // namespace
}  // namespace dialogs
