// The data-entry tests' database CARDDB, made by the test in its scratch folder, with the
// project's services, the requests and data entry started, and a headless application:
//   CARDS  Код (main key), Имя (text 20), Номер, КатгДоступ, Ответств., ДатаПост., ВремяПост.,
//          КтоВвел, ДатаИзмен., ВремяИзмен; records 1 "Альфа" 10, 2 "Бета" 20
//   LINES  Код (key), Строка (text 20): lines of the cards
#ifndef TESTS_DATAENTRY_ENTRY_FIXTURE_H_
#define TESTS_DATAENTRY_ENTRY_FIXTURE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_hook.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "dataentry/dataentry.h"
#include "dblayer/current_user.h"
#include "dblayer/schema_file.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"
#include "tests/support/headless_screen.h"

namespace dataentry::testing {

// What reaches the program log while it lives.
struct LogCapture {
  // Must stay declared before the hook, which takes its address: members are built in this order
  // and destroyed in reverse, so the text outlives the hook. Lines are joined without a separator.
  std::string text;
  core::ScopedHook<&core::SetLogHook> hook{
      core::LogHook{[](void* to, std::string_view line) { *static_cast<std::string*>(to) += line; }, &text}};
};

// Builds the description in memory and hands it to the caller, who must dispose of it. Fields are
// created once for the database and then attached to tables, which is how CARDS and LINES share
// the same "Код".
inline dblayer::TSchemaDef* CardSchema() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("CARDDB");
  def->PutDataBaseTitle("Карточки");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  tpSchemaField* code = field("Код", ftLongInt, 10);
  tpSchemaField* name = field("Имя", ftAsciz, 20);
  tpSchemaField* number = field("Номер", ftLongInt, 10);
  tpSchemaField* category = field("КатгДоступ", ftByte, 3);
  tpSchemaField* responsible = field("Ответств.", ftLongInt, 10);
  tpSchemaField* in_date = field("ДатаПост.", ftDate, 10);
  tpSchemaField* in_time = field("ВремяПост.", ftTime, 8);
  tpSchemaField* who = field("КтоВвел", ftLongInt, 10);
  tpSchemaField* ch_date = field("ДатаИзмен.", ftDate, 10);
  tpSchemaField* ch_time = field("ВремяИзмен", ftTime, 8);
  tpSchemaField* line = field("Строка", ftAsciz, 20);
  TSubSchema* cards = CreateSubSchema(def, "CARDS", "Карточки", "");
  cards->PutModeOpen(3);
  // With 7 the table accepts changes; tests set the flag to 0 to get a table that refuses them.
  cards->PutSubFlag(7);
  // Entered on input (0x01) and changed on edit (0x02); the technical fields neither.
  CreateSubSchemaField(cards, code, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
  CreateSubSchemaField(cards, name, kFieldKey | 0x03, "", "");
  CreateSubSchemaField(cards, number, kFieldKey | 0x03, "", "");
  CreateSubSchemaField(cards, category, 0x03, "", "");
  // With flags 0 these fields are not entered by the user, and data entry fills them itself: an
  // edit sets the change date and the responsible user.
  for (tpSchemaField* f : {responsible, in_date, in_time, who, ch_date, ch_time})
    CreateSubSchemaField(cards, f, 0, "", "");
  TSubSchema* lines = CreateSubSchema(def, "LINES", "Строки", "");
  lines->PutModeOpen(3);
  lines->PutSubFlag(7);
  // A key here but neither main nor unique, so several lines may carry the code of one card.
  CreateSubSchemaField(lines, code, kFieldKey | 0x03, "", "");
  CreateSubSchemaField(lines, line, 0x03, "", "");
  return def;
}

class EntryTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<dblayer::TSchemaDef> def(MakeSchema());
    const std::string file = dir_ / "CARDDB.ZST";
    // The description goes through its file and is opened from there; the copy in memory is freed
    // when SetUp ends.
    dblayer::SchemaDefWrite(file, *def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    // Every table of the description is created, so one added by an overridden MakeSchema needs no
    // extra step. CARDS must remain in it, because two cards are added right after.
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
    AddCard(1, "Альфа", 10);
    AddCard(2, "Бета", 20);
    app_ = std::make_unique<test_support::HeadlessApp>();
    // The application shows boxes on the screen; the tests read what they said.
    boxes_.emplace([](const std::string& text, uint16_t) {
      project::testing::Boxes().push_back(text);
      return project::testing::BoxAnswer();
    });
    InitDataEntry();
    project::CurrentItemRights().fill(1);
    // Both setters return the hook that was installed before, kept so that TearDown can put it
    // back.
    saved_session_ = project::SetRightsSessionHook([] { return Session(); });
    saved_user_ = dblayer::SetCurrentUserHook([] { return Session().UserId; });
    // The session is static and outlives a test, so it is cleared before user 7 and category 5 are
    // set.
    Session() = {};
    Session().UserId = 7;
    Session().AccessCategory = 5;
  }
  void TearDown() override {
    // The hooks go back first. Data entry ends before the application, and the tables are disposed
    // of, newest first, before the database they were opened from.
    project::SetRightsSessionHook(saved_session_);
    dblayer::SetCurrentUserHook(saved_user_);
    project::CurrentItemRights().fill(1);
    DoneDataEntry();
    boxes_.reset();
    app_.reset();
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
    owned_.clear();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }

  // The main database's description; a fixture may add tables of its own.
  virtual dblayer::TSchemaDef* MakeSchema() { return CardSchema(); }

  // Static because the hooks are lambdas without captures and can reach the session only this way.
  // Tests may change it at any time, as the hooks read it at each call.
  static project::tRightsSession& Session() {
    static project::tRightsSession session;
    return session;
  }
  dblayer::tTable* OpenTable(const char* name) {
    dblayer::tTable* table = db_->GetSubTable(name);
    // The fixture owns the table until TearDown, so a caller must not dispose of it, and a changer
    // made over it never outlives it within a test.
    owned_.push_back(table);
    return table;
  }
  void AddCard(int code, const char* name, int number, std::function<void(dblayer::tIARecord&)> more = nullptr) {
    dblayer::tTable* table = OpenTable("CARDS");
    dblayer::tSimTable* change = table->CreateChangeTab(0);
    change->Rec()->SetAsInteger("Код", code);
    change->Rec()->SetAsString("Имя", name);
    change->Rec()->SetAsInteger("Номер", number);
    // Runs after the three basic fields are set and before the record is added, so it can fill
    // further fields or replace those.
    if (more) more(*change->Rec());
    table->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // The names of CARDS in record order, read from a fresh table object.
  std::vector<std::string> Names() {
    core::Owned<dblayer::tTable> t(db_->SubSchemaOpen("CARDS")->GetNotVirtTable());
    std::vector<std::string> names;
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      std::string n = t->Rec()->GetAsString("Имя");
      // Cuts trailing blanks: with the last other character at index 3, everything from 4 on goes.
      // For a name of blanks only the search gives npos, which plus 1 is 0, so the result is
      // empty.
      n.erase(n.find_last_not_of(' ') + 1);
      names.push_back(n);
    }
    return names;
  }
  // The position counts records from 1 and is not the "Код" value. A fresh table object is opened
  // for each read, so changes just written are seen.
  int32_t FieldOf(int32_t position, const char* field) {
    core::Owned<dblayer::tTable> t(db_->SubSchemaOpen("CARDS")->GetNotVirtTable());
    t->ItemGet(position);
    return t->Rec()->GetAsInteger(field);
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  std::vector<core::TObject*> owned_;
  std::unique_ptr<test_support::HeadlessApp> app_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
  project::tRightsSessionHook saved_session_ = nullptr;
  dblayer::CurrentUserHook saved_user_ = nullptr;
};

}  // namespace dataentry::testing

#endif  // TESTS_DATAENTRY_ENTRY_FIXTURE_H_
