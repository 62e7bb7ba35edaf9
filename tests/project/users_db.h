// A database with the user technology, built in code, its tables created by this process (the
// engine started with transactions in the scratch directory) and opened as the main database:
//   PODR      КодПодр (main key), СетевАдрес (the installation's project identifier), Название
//   USERS     ЛичныйКод (main key, named "Ответств."), КодПольз. (code of 3 levels), ИмяПольз.,
//             Уровень, СистПароль, ЛичнПароль, КодПодр
//   STATIONS  КодСтанции (main key), ИмяСтанции, Уровень, КодПодр
//   SEANS     КодСеанса (main key), КодСтанции, ДатаВхода, ВремяВхода, ДатаВыхода, ВремяВыход,
//             КодПодр
//   RIGHTS    КодМеню, ЛичныйКод named "Ответств."
//   MAINKEYS  Таблица, Значение
//   DOCS      Код (main key), Текст, КодПодр: bound to the network address
//   NOTES     Код (main key), Текст: not bound
//   SUMS      Код (main key), Текст, КодПодр, КонтрСумма: bound, with record checksums
//   DETAILS   КодСеанса, КодМеню; S_ACCESS  Уровень, КатгДоступ
#ifndef TESTS_PROJECT_USERS_DB_H_
#define TESTS_PROJECT_USERS_DB_H_

#include <functional>
#include <string>
#include <vector>

#include "dblayer/schema_file.h"
#include "project/key_ranges.h"
#include "project/users.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/project/project_fixture.h"

namespace project::testing {

inline dblayer::TSchemaDef* UsersSchema(const std::vector<std::string>& leave_out = {}) {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("USRDB");
  def->PutDataBaseTitle("Пользователи");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  constexpr uint32_t kMain = kFieldMain | kFieldUnique | kFieldKey;
  tpSchemaField* depart = field("КодПодр", ftLongInt, 10);
  tpSchemaField* net = field("СетевАдрес", ftWord, 5);
  tpSchemaField* title = field("Название", ftAsciz, 30);
  tpSchemaField* personal = field("ЛичныйКод", ftLongInt, 10);
  tpSchemaField* code = field("КодПольз.", ftCode, 3);
  tpSchemaField* name = field("ИмяПольз.", ftAsciz, 35);
  tpSchemaField* level = field("Уровень", ftByte, 3);
  tpSchemaField* sys = field("СистПароль", ftAsciz, 16);
  tpSchemaField* own = field("ЛичнПароль", ftAsciz, 16);
  tpSchemaField* station = field("КодСтанции", ftLongInt, 10);
  tpSchemaField* station_name = field("ИмяСтанции", ftAsciz, 12);
  tpSchemaField* session = field("КодСеанса", ftLongInt, 10);
  tpSchemaField* in_date = field("ДатаВхода", ftDate, 8);
  tpSchemaField* in_time = field("ВремяВхода", ftTime, 8);
  tpSchemaField* out_date = field("ДатаВыхода", ftDate, 8);
  tpSchemaField* out_time = field("ВремяВыход", ftTime, 8);
  tpSchemaField* menu = field("КодМеню", ftLongInt, 10);
  tpSchemaField* table_name = field("Таблица", ftAsciz, 8);
  tpSchemaField* value = field("Значение", ftLongInt, 10);
  tpSchemaField* key = field("Код", ftLongInt, 10);
  tpSchemaField* text = field("Текст", ftAsciz, 20);
  tpSchemaField* sum = field("КонтрСумма", ftByte, 3);
  tpSchemaField* category = field("КатгДоступ", ftByte, 3);
  // A table left out is null; its fields go nowhere.
  auto table = [&](const char* n) -> TSubSchema* {
    for (const std::string& gone : leave_out)
      if (gone == n) return nullptr;
    TSubSchema* t = CreateSubSchema(def, n, n, "");
    t->PutModeOpen(7);  // shared by the stations
    t->PutSubFlag(7);   // input, change and delete allowed
    return t;
  };
  auto use = [&](TSubSchema* t, tpSchemaField* f, uint32_t flags, const char* alias = "") {
    if (t == nullptr) return;
    for (const std::string& gone : leave_out)
      if (gone == std::string(t->GetSubSchemaName()) + "." + std::string(f->GetFieldName())) return;
    CreateSubSchemaField(t, f, flags, alias, "");
  };
  TSubSchema* podr = table("PODR");
  use(podr, depart, kMain);
  use(podr, net, kFieldKey);
  use(podr, title, 0);
  TSubSchema* users = table("USERS");
  use(users, personal, kMain, "Ответств.");
  use(users, code, kFieldKey);
  use(users, name, 0);
  use(users, level, 0);
  use(users, sys, kFieldKey);
  use(users, own, kFieldKey);
  use(users, depart, kFieldKey);
  TSubSchema* stations = table("STATIONS");
  use(stations, station, kMain);
  use(stations, station_name, kFieldKey);
  use(stations, level, 0);
  use(stations, depart, kFieldKey);
  TSubSchema* seans = table("SEANS");
  use(seans, session, kMain);
  use(seans, station, kFieldKey);
  use(seans, in_date, 0);
  use(seans, in_time, 0);
  use(seans, out_date, 0);
  use(seans, out_time, 0);
  use(seans, depart, kFieldKey);
  TSubSchema* rights = table("RIGHTS");
  use(rights, menu, kFieldKey);
  use(rights, personal, kFieldKey, "Ответств.");
  TSubSchema* mainkeys = table("MAINKEYS");
  use(mainkeys, table_name, kFieldKey);
  use(mainkeys, value, 0);
  TSubSchema* docs = table("DOCS");
  use(docs, key, kMain);
  use(docs, text, 0);
  use(docs, depart, kFieldKey);
  TSubSchema* notes = table("NOTES");
  use(notes, key, kMain);
  use(notes, text, 0);
  TSubSchema* sums = table("SUMS");
  use(sums, key, kMain);
  use(sums, text, 0);
  use(sums, depart, kFieldKey);
  use(sums, sum, 0);
  TSubSchema* details = table("DETAILS");
  use(details, session, kFieldKey);
  use(details, menu, 0);
  TSubSchema* access = table("S_ACCESS");
  use(access, level, 0);
  use(access, category, 0);
  def->ConstrAliases();
  return def;
}

class UsersDbTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    InitConfigure();
    SetProjectID(3);
  }
  void TearDown() override {
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
    owned_.clear();
    if (db_ != nullptr) core::DisposeObject(db_);
    if (started_) engine_.Stop();
    SetProjectID(0);
    ProjectTest::TearDown();
  }
  // Writes the description, creates the tables and opens it as the main database; the
  // users' handler of the open is left out until Reopen, as the tables are made only here.
  void Open(dblayer::TSchemaDef* def = UsersSchema()) {
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    started_ = true;
    core::Owned<dblayer::TSchemaDef> owned(def);
    file_ = dir_ / "USRDB.ZST";
    dblayer::SchemaDefWrite(file_, *owned);
    DoneUsers();
    db_ = dblayer::DataBaseOpen(file_, true);
    InitUsers();
    ASSERT_NE(db_, nullptr);
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
  }
  // Opens the filled database again as a program does, the station check included; null
  // when the open was refused.
  dblayer::TSubd* Reopen() {
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
    owned_.clear();
    if (db_ != nullptr) core::DisposeObject(db_);
    db_ = dblayer::DataBaseOpen(file_, true);
    return db_;
  }
  // Adds a record straight through the table (no data changer).
  void Add(const char* name, const std::function<void(dblayer::tIARecord&)>& fill) {
    dblayer::tTable* table = db_->GetSubTable(name);
    owned_.push_back(table);
    dblayer::tSimTable* change = table->CreateChangeTab(0);
    fill(*change->Rec());
    table->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // The values of a field over the table's records, in record order.
  std::vector<int32_t> Values(const char* name, const char* field) {
    core::Owned<dblayer::tTable> t(dblayer::OpenTable(db_, name));
    std::vector<int32_t> values;
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      values.push_back(t->Rec()->GetAsInteger(field));
    }
    return values;
  }
  // The department of project 3 and a second one.
  void AddDepartments() {
    Add("PODR", [](dblayer::tIARecord& r) {
      r.SetAsInteger("КодПодр", 70);
      r.SetAsInteger("СетевАдрес", 3);
    });
    Add("PODR", [](dblayer::tIARecord& r) {
      r.SetAsInteger("КодПодр", 80);
      r.SetAsInteger("СетевАдрес", 4);
    });
  }

  dblayer::testing::EngineRun engine_;
  std::string file_;
  bool started_ = false;
  dblayer::TSubd* db_ = nullptr;
  std::vector<dblayer::tTable*> owned_;
};

}  // namespace project::testing

#endif  // TESTS_PROJECT_USERS_DB_H_
