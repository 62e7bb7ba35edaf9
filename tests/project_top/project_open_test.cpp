// The categories of the project's tables that the opening commands list: by the keys of a
// table, its flags and its access level against the session's.
#include <map>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "project/user_passwords.h"
#include "project_top/project_top.h"
#include "tests/project/users_db.h"

namespace project_top {
namespace {

using namespace dblayer;

// Tables of every shape, each described by its fields' flags:
//   ENT  a main key, flag bit 3 set;   REF  a main key, bit 3 clear;
//   DOP  a unique field over ENT's main key;   LST  no key at all;   UNQ  a unique field of
//   its own (no table's main key);   HIGH  no key, level 255 (every session may see it).
void AddCategoryTables(TSchemaDef* def) {
  auto field = [&](const char* name) { return CreateSchemaField(def, name, name, ftLongInt, 10, 0, ""); };
  tpSchemaField* ent_key = field("КодСущн");
  tpSchemaField* ref_key = field("КодСпр");
  tpSchemaField* own = field("Свой");
  tpSchemaField* plain = field("Число");
  auto table = [&](const char* n, uint8_t flags, uint8_t level) {
    TSubSchema* t = CreateSubSchema(def, n, n, "");
    t->PutModeOpen(7);
    t->PutSubFlag(flags);
    t->PutSubSchemaAccessLevel(level);
    return t;
  };
  constexpr uint32_t kMain = kFieldMain | kFieldUnique | kFieldKey;
  CreateSubSchemaField(table("ENT", 15, 0), ent_key, kMain, "", "");
  CreateSubSchemaField(table("REF", 7, 0), ref_key, kMain, "", "");
  TSubSchema* dop = table("DOP", 7, 0);
  CreateSubSchemaField(dop, ent_key, kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(dop, plain, 0, "", "");
  CreateSubSchemaField(table("LST", 7, 0), plain, 0, "", "");
  CreateSubSchemaField(table("UNQ", 7, 0), own, kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(table("HIGH", 7, 255), plain, 0, "", "");
}

class ProjectOpenTest : public project::testing::UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    // This station's name, as the station check reads it.
    core::Owned<dblayer::tMemRecord> net = dblayer::CreateDBMSSetting();
    net->SetAsString("NetName", "ST1");
    dblayer::ActualizeNetConfigure(*net);
  }
  void TearDown() override {
    dblayer::ResetNetValues();
    UsersDbTest::TearDown();
  }
  // The category tables' names each category lists.
  std::map<std::string, std::vector<std::string>> Listed() {
    const struct {
      const char* title;
      tTableTest test;
    } categories[] = {{"Таблицы", DefaultCheckSub},
                      {"Факультативные свойства", CheckDopTable},
                      {"Справочники", CheckRefTable},
                      {"Списки свойств", CheckListTable},
                      {"Сущности", CheckMainTable}};
    const std::vector<std::string> ours{"DOP", "ENT", "HIGH", "LST", "REF", "UNQ"};
    std::map<std::string, std::vector<std::string>> listed;
    for (const auto& c : categories) {
      listed[c.title];
      for (const std::string& name : GetTabList(c.test))
        if (std::find(ours.begin(), ours.end(), name) != ours.end()) listed[c.title].push_back(name);
    }
    return listed;
  }
};

TEST_F(ProjectOpenTest, EachCategoryListsTheTablesOfItsShape) {
  // Without the users' tables the session may see every level.
  TSchemaDef* def = project::testing::UsersSchema({"USERS", "STATIONS", "SEANS", "RIGHTS", "PODR"});
  AddCategoryTables(def);
  ASSERT_NO_FATAL_FAILURE(Open(def));
  ASSERT_EQ(project::SessionLevel(), 0);
  using Names = std::vector<std::string>;
  const std::map<std::string, Names> expected{
      {"Таблицы", Names{"DOP", "ENT", "HIGH", "LST", "REF", "UNQ"}},
      {"Факультативные свойства", Names{"DOP"}},
      {"Справочники", Names{"REF"}},
      {"Списки свойств", Names{"HIGH", "LST"}},
      {"Сущности", Names{"ENT"}}};
  EXPECT_EQ(Listed(), expected);
}

TEST_F(ProjectOpenTest, ATableBelowTheSessionsLevelIsListedNowhere) {
  // With the users' tables nobody is logged in yet: the session's level is 255.
  TSchemaDef* def = project::testing::UsersSchema();
  AddCategoryTables(def);
  ASSERT_NO_FATAL_FAILURE(Open(def));
  AddDepartments();
  // The first key of project 3's range, in its department.
  Add("STATIONS", [](tIARecord& r) {
    r.SetAsInteger("КодСтанции", (3 << 20) + 1);
    r.SetAsString("ИмяСтанции", "ST1");
    r.SetAsInteger("Уровень", 0);
    r.SetAsInteger("КодПодр", 70);
  });
  Add("USERS", [](tIARecord& r) {
    r.SetAsInteger("ЛичныйКод", (3 << 20) + 1);
    r.SetAsString("ИмяПольз.", "Иванов");
    r.SetAsInteger("Уровень", 1);
    r.SetAsInteger("КодПодр", 70);
  });
  ASSERT_NE(Reopen(), nullptr) << (project::testing::Boxes().empty() ? "" : project::testing::Boxes().back());
  ASSERT_EQ(project::SessionLevel(), 255);
  using Names = std::vector<std::string>;
  const std::map<std::string, Names> expected{{"Таблицы", Names{"HIGH"}},
                                              {"Факультативные свойства", Names{}},
                                              {"Справочники", Names{}},
                                              {"Списки свойств", Names{"HIGH"}},
                                              {"Сущности", Names{}}};
  EXPECT_EQ(Listed(), expected);
  // The table picker offers no table the lists leave out.
  Names offered;
  for (dblayer::TSubSchema* t : browsers::BuildTabColl()) {
    const std::string name(t->GetSubSchemaName());
    if (name == "DOP" || name == "ENT" || name == "LST" || name == "REF" || name == "UNQ" || name == "HIGH")
      offered.push_back(name);
  }
  EXPECT_EQ(offered, Names{"HIGH"});
}

// The password columns of USERS are taken off when a browser is prepared, whoever looks: the
// administrator resets passwords in the card.
TEST_F(ProjectOpenTest, AUsersBrowserShowsNoPasswordColumns) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(project::SessionLevel(), 0);
  cellui::InitViews();
  browsers::InitBrowsers();
  InitBrowserPreparation();
  auto* b = new browsers::tZnBrowser(cellui::tRect{{0, 0}, {78, 20}}, nullptr, nullptr,
                                     db_->SubSchemaOpen("USERS")->GetNotVirtTable());
  auto names = [&] {
    std::vector<std::string> shown;
    for (int c = 1; c <= b->ColCount(); ++c) shown.push_back(b->GetData()->Rec()->FieldName(b->GetColNum(c)));
    return shown;
  };
  const std::vector<std::string> all = names();
  ASSERT_NE(std::find(all.begin(), all.end(), "СистПароль"), all.end());
  b->Prepare();
  std::vector<std::string> expected;
  for (const std::string& n : all)
    if (n != "СистПароль" && n != "ЛичнПароль") expected.push_back(n);
  EXPECT_EQ(names(), expected);
  cellui::DestroyView(b);
  DoneBrowserPreparation();
  browsers::DoneBrowsers();
  cellui::DoneViews();
}

// A row cap of the logged-in user's table rights holds the browser to that many records.
TEST_F(ProjectOpenTest, ABrowserShowsNoMoreRecordsThanTheUsersCap) {
  ASSERT_NO_FATAL_FAILURE(Open());
  for (int32_t k = 1; k <= 5; ++k) Add("NOTES", [k](tIARecord& r) { r.SetAsInteger("Код", k); });
  cellui::InitViews();
  browsers::InitBrowsers();
  InitBrowserPreparation();
  auto* limits = new project::tTabRowLimitRecCol();
  limits->Insert(new project::tTabRowLimitRec{"NOTES", 3});
  // The handler lives on the database until the database goes.
  new project::thTabRights(db_, new project::tTabRtsRecCol(), limits);
  const struct {
    const char* table;
    int32_t cap;
  } cases[] = {{"NOTES", 3}, {"DOCS", 0}};
  for (const auto& c : cases) {
    auto* b = new browsers::tZnBrowser(cellui::tRect{{0, 0}, {78, 20}}, nullptr, nullptr,
                                       db_->SubSchemaOpen(c.table)->GetNotVirtTable());
    b->Prepare();
    EXPECT_EQ(b->MaxRecsToShow, c.cap) << c.table;
    cellui::DestroyView(b);
  }
  DoneBrowserPreparation();
  browsers::DoneBrowsers();
  cellui::DoneViews();
}

// After a login below the administrator's level a browser shows the records of the session's
// access category or below; the administrator and S_ACCESS itself see them all.
TEST_F(ProjectOpenTest, ABrowserShowsTheSessionsAccessCategoryAndBelow) {
  TSchemaDef* def = project::testing::UsersSchema();
  TSubSchema* kept = CreateSubSchema(def, "KEPT", "KEPT", "");
  kept->PutModeOpen(7);
  kept->PutSubFlag(7);
  CreateSubSchemaField(kept, def->FindFieldAddr("Код"), kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(kept, def->FindFieldAddr("КатгДоступ"), 0, "", "");
  ASSERT_NO_FATAL_FAILURE(Open(def));
  AddDepartments();
  constexpr int32_t kFirst = (3 << 20) + 1;
  Add("STATIONS", [](tIARecord& r) {
    r.SetAsInteger("КодСтанции", kFirst);
    r.SetAsString("ИмяСтанции", "ST1");
    r.SetAsInteger("Уровень", 0);
    r.SetAsInteger("КодПодр", 70);
  });
  auto user = [&](int32_t key, const char* name, int level) {
    Add("USERS", [&](tIARecord& r) {
      r.SetAsInteger("ЛичныйКод", key);
      r.SetAsString("ИмяПольз.", name);
      r.SetAsInteger("Уровень", level);
      r.SetAsString("СистПароль", project::StoredUserPassword("СистПароль", name, "111", 16));
      r.SetAsString("ЛичнПароль", project::StoredUserPassword("ЛичнПароль", name, key == kFirst ? "222" : "333", 16));
      r.SetAsInteger("КодПодр", 70);
    });
  };
  user(kFirst, "Иванов", 1);
  user(kFirst + 1, "Петров", 0);
  Add("S_ACCESS", [](tIARecord& r) {
    r.SetAsInteger("Уровень", 5);
    r.SetAsInteger("КатгДоступ", 2);
  });
  for (int k = 1; k <= 3; ++k)
    Add("KEPT", [k](tIARecord& r) {
      r.SetAsInteger("Код", kFirst + k);
      r.SetAsInteger("КатгДоступ", k);
    });
  ASSERT_NE(Reopen(), nullptr);
  std::pair<const char*, const char*> answer;
  core::ScopedHook<&project::SetPasswordPairAsker> asker([&](uint16_t, std::string& a, std::string& b) {
    a = answer.first;
    b = answer.second;
    return true;
  });
  cellui::InitViews();
  browsers::InitBrowsers();
  InitBrowserPreparation();
  auto shown = [&](const char* table) {
    auto* b = new browsers::tZnBrowser(cellui::tRect{{0, 0}, {78, 20}}, nullptr, nullptr,
                                       db_->SubSchemaOpen(table)->GetNotVirtTable());
    b->Prepare();
    const int32_t n = b->GetData()->tItemNum();
    cellui::DestroyView(b);
    return n;
  };
  const struct {
    const char* name;
    std::pair<const char*, const char*> passwords;
    int32_t kept, access;
  } cases[] = {{"Иванов", {"111", "222"}, 2, 1}, {"Петров", {"111", "333"}, 3, 1}};
  for (const auto& c : cases) {
    answer = c.passwords;
    project::CheckUserPassword();
    ASSERT_EQ(project::SessionUserName(), c.name);
    EXPECT_EQ(shown("KEPT"), c.kept) << c.name;
    EXPECT_EQ(shown("S_ACCESS"), c.access) << c.name;
  }
  project::DisConnectUSER();
  DoneBrowserPreparation();
  browsers::DoneBrowsers();
  cellui::DoneViews();
}

}  // namespace
}  // namespace project_top
