// The request limit of the desk menu: the project's subordinate rows.
#include <string>
#include <vector>

#include "core/strings.h"
#include "dialogs_top/dialogs_top.h"
#include "requests/requests.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/project/project_fixture.h"

namespace dialogs_top {
namespace {

// Builds a small database holding a desk menu table, asks GetDeskMenuLimit for the current
// project's limit, and checks which rows pass it. Code makes the three-byte hierarchical keys,
// padding missing levels with zeros, so {2, 1} becomes 02 01 00. The fixture starts the engine,
// Open then writes the schema and rows and leaves the database in db_, and the tests query that
// database.
std::string Code(std::initializer_list<uint8_t> levels) {
  std::string code(levels.begin(), levels.end());
  code.resize(3, '\0');
  return code;
}

class DeskMenuLimitTest : public project::testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    requests::InitRequests();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
  }
  void TearDown() override {
    // The database goes before the engine it was opened under is stopped; the check covers a test
    // that ended before opening one.
    if (db_ != nullptr) core::DisposeObject(db_);
    engine_.Stop();
    requests::DoneRequests();
    ProjectTest::TearDown();
  }
  // With with_menu false the same two fields go into a table called OTHER, so the schema has no
  // DESKMENU to find.
  void Open(bool with_menu, const std::vector<std::pair<std::string, const char*>>& rows) {
    dblayer::TSchemaDef def;
    def.PutDataBaseName("MENUDB");
    const char* name = with_menu ? "DESKMENU" : "OTHER";
    dblayer::TSubSchema* t = dblayer::CreateSubSchema(&def, name, name, "");
    t->PutModeOpen(3);
    auto* code = dblayer::CreateSchemaField(&def, "КодМеню", "КодМеню", dblayer::ftCode, 3, 0, "");
    auto* text = dblayer::CreateSchemaField(&def, "ИмяЭлемент", "ИмяЭлемент", dblayer::ftAsciz, 40, 0, "");
    dblayer::CreateSubSchemaField(t, code, dblayer::kFieldData | dblayer::kFieldKey | 3, "", "");
    dblayer::CreateSubSchemaField(t, text, dblayer::kFieldData | 3, "", "");
    const std::string file = dir_.path() + "/MENUDB.ZST";
    dblayer::SchemaDefWrite(file, def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaAddr(name)), 0);
    core::Owned<dblayer::tTable> table(db_->GetSubTable(name));
    for (const auto& [c, n] : rows) {
      dblayer::tSimTable* change = table->CreateChangeTab(0);
      // Only a bare pointer is passed, with no length, so each code must really hold the field's
      // three bytes, as Code guarantees.
      change->Rec()->SetField(1, c.data());
      change->Rec()->SetAsStringByNumber(2, n);
      table->AddSimDomain(change);
      core::DisposeObject(change);
    }
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
};

// The project's row has code 02 00 00, so 02 01 00 and 02 02 00 stay. The project's own row goes,
// as do 01 00 00 and 03 01 00, which lie outside its branch.
TEST_F(DeskMenuLimitTest, KeepsTheRowsBelowTheProjectsCode) {
  Open(true, {{Code({1}), "Общий"}, {Code({2}), "TESTPRJ"}, {Code({2, 1}), "Проектный"},
              {Code({2, 2}), "Второй"}, {Code({3, 1}), "Чужой"}});
  requests::tLimitReq* limit = nullptr;
  ASSERT_TRUE(GetDeskMenuLimit(limit));
  ASSERT_NE(limit, nullptr);
  core::Owned<requests::tRootReq> root(
      requests::NewRootReq(db_->Schema()->FindSubSchemaAddr("DESKMENU"), requests::kCodeAnd));
  // The limit is put under an AND root because validation and evaluation run on a whole request
  // tree.
  requests::InsertReq(root.get(), limit);
  ASSERT_TRUE(root->ValidateRequest());
  requests::SetPtr set = requests::GetReqResult(root.get());
  core::Owned<dblayer::tTable> t(db_->SubSchemaOpen("DESKMENU")->GetNotVirtTable());
  auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
  ASSERT_NE(z, nullptr);
  dblayer::FilterTable(set.get(), z);
  std::vector<std::string> texts;
  for (int32_t i = 1; i <= z->tItemNum(); ++i) {
    z->ItemGet(i);
    texts.push_back(core::TrimSp(z->Rec()->GetAsStringByNumber(2)));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Проектный", "Второй"}));
}

TEST_F(DeskMenuLimitTest, NoLimitWithoutTheMenuOrTheProjectsRow) {
  Open(true, {{Code({1}), "Общий"}});
  requests::tLimitReq* limit = nullptr;
  EXPECT_EQ(dblayer::testing::ErrorOf([&] { GetDeskMenuLimit(limit); }),
            "Проект с именем \"TESTPRJ\" не зарегистрирован в кодификаторе меню обстановок!");
  // Asked again for the return value, which the lambda above drops.
  EXPECT_FALSE(GetDeskMenuLimit(limit));
  EXPECT_EQ(limit, nullptr);
  // Open overwrites db_ and writes the same file again, so the first database has to be released
  // here; TearDown frees only the last one.
  core::DisposeObject(db_);
  Open(false, {});
  EXPECT_FALSE(GetDeskMenuLimit(limit));
  EXPECT_EQ(limit, nullptr);
}

}  // namespace
}  // namespace dialogs_top
