// The technical-information mode of a record browser over a database made by the test: the
// technical fields, the users' names, the maximum-values panel, Alt+T there and back on the
// same physical record, a record deleted meanwhile, a desktop stored in the mode.
#include "core/object_graph.h"
#include "dataentry/tech_info.h"
#include "dblayer/schema_file.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"
#include "tests/support/headless_screen.h"

namespace dataentry {
namespace {

using namespace dblayer;

// USERS: the users by code with their names (the sense field).
// WORK: every technical field, "Ответств." twice (plain and as "КтоВвел").
// OTHER: "Ответств." under another alias and a plain "КтоВвел".
// CHANGED: only "ДатаИзмен.".
TSchemaDef* TechSchema() {
  auto* def = new TSchemaDef();
  def->PutDataBaseName("TECHDB");
  def->PutDataBaseTitle("Техника");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  tpSchemaField* code = field("Код", ftLongInt, 10);
  tpSchemaField* other_code = field("КодП", ftLongInt, 10);
  tpSchemaField* changed_code = field("КодИ", ftLongInt, 10);
  tpSchemaField* name = field("Имя", ftAsciz, 12);
  tpSchemaField* who = field("Ответств.", ftLongInt, 10);
  tpSchemaField* fio = field("ФИО", ftAsciz, 24);
  tpSchemaField* entered = field("КтоВвел", ftLongInt, 10);
  tpSchemaField* in_date = field("ДатаПост.", ftDate, 10);
  tpSchemaField* in_time = field("ВремяПост.", ftTime, 8);
  tpSchemaField* ch_date = field("ДатаИзмен.", ftDate, 10);
  tpSchemaField* ch_time = field("ВремяИзмен", ftTime, 8);
  TSubSchema* users = CreateSubSchema(def, "USERS", "Пользователи", "");
  CreateSubSchemaField(users, who, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(users, fio, 0x10, "", "");
  TSubSchema* work = CreateSubSchema(def, "WORK", "Работа", "");
  CreateSubSchemaField(work, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(work, name, kFieldKey, "", "");
  CreateSubSchemaField(work, who, kFieldKey, "", "");
  CreateSubSchemaField(work, who, kFieldKey, "КтоВвел", "Кто ввел");
  for (tpSchemaField* f : {in_date, in_time, ch_date, ch_time}) CreateSubSchemaField(work, f, kFieldKey, "", "");
  TSubSchema* other = CreateSubSchema(def, "OTHER", "Прочее", "");
  CreateSubSchemaField(other, other_code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(other, who, 0, "Другой", "Другой");
  CreateSubSchemaField(other, entered, 0, "", "");
  TSubSchema* changed = CreateSubSchema(def, "CHANGED", "Изменения", "");
  CreateSubSchemaField(changed, changed_code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(changed, ch_date, kFieldKey, "", "");
  for (TSubSchema* t : {users, work, other, changed}) {
    t->PutModeOpen(3);
    t->PutSubFlag(7);
  }
  return def;
}

class TechInfoTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<TSchemaDef> def(TechSchema());
    const std::string file = dir_ / "TECHDB.ZST";
    SchemaDefWrite(file, *def);
    db_ = DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
    Add("USERS", [](tIARecord& r) {
      r.SetAsInteger("Ответств.", 7);
      r.SetAsString("ФИО", "Иванов");
    });
    Add("USERS", [](tIARecord& r) {
      r.SetAsInteger("Ответств.", 8);
      r.SetAsString("ФИО", "Петров");
    });
    // Code, name, responsible, entered by, the dates and times.
    const struct {
      int code;
      const char* name;
      int who, entered;
      uint16_t in_date;
      int32_t in_time;
      uint16_t ch_date;
      int32_t ch_time;
    } rows[] = {{1, "Бета", 7, 8, 45000, 3600, 45010, 100},
                {2, "Альфа", 8, 7, 45002, 7200, 45010, 200},
                {3, "Гамма", 7, 7, 45001, 9000, 45005, 300}};
    for (const auto& w : rows)
      Add("WORK", [&](tIARecord& r) {
        r.SetAsInteger("Код", w.code);
        r.SetAsString("Имя", w.name);
        r.SetField(3, &w.who);
        r.SetField(4, &w.entered);
        r.SetField(5, &w.in_date);
        r.SetField(6, &w.in_time);
        r.SetField(7, &w.ch_date);
        r.SetField(8, &w.ch_time);
      });
    Add("CHANGED", [](tIARecord& r) {
      const uint16_t d = 45003;
      r.SetAsInteger("КодИ", 1);
      r.SetField(2, &d);
    });
    app_ = std::make_unique<test_support::HeadlessApp>();
    browsers::InitBrowsers();
  }
  void TearDown() override {
    for (cellui::tWindow* w : windows_) cellui::DestroyView(w);
    windows_.clear();
    browsers::DoneBrowsers();
    app_.reset();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  void Add(const char* table_name, const std::function<void(tIARecord&)>& fill) {
    core::Owned<tTable> table(db_->GetSubTable(table_name));
    tSimTable* change = table->CreateChangeTab(0);
    fill(*change->Rec());
    table->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // A record window of the table on the desktop, its browser with the mode installed.
  browsers::tZnSBrowser* Open(const char* table_name, cellui::tWindow** window = nullptr) {
    cellui::tRect r;
    cellui::Desktop()->GetExtent(r);
    cellui::tWindow* w = browsers::GetZnSBrWindow(r, table_name, 1, db_->SubSchemaOpen(table_name)->GetNotVirtTable());
    if (w == nullptr) {
      ADD_FAILURE() << "no window of " << table_name;
      return nullptr;
    }
    cellui::Desktop()->Insert(w);
    windows_.push_back(w);
    if (window != nullptr) *window = w;
    auto* b = dynamic_cast<browsers::tZnSBrowser*>(w->Current);
    EXPECT_NE(b, nullptr);
    return b;
  }
  void Press(browsers::tZnBrowser* b, uint16_t key) {
    cellui::TEvent e;
    e.What = cellui::evKeyDown;
    e.KeyCode = key;
    b->DoHandleEvent(e);
    cellui::TApplication* app = app_->app();
    while (app != nullptr && !app->Pending.empty()) {
      cellui::TEvent put = app->Pending.back();
      app->Pending.pop_back();
      b->DoHandleEvent(put);
    }
  }
  // The heading row of the window on the screen: the row naming "Ответств.".
  static std::string screen_heading() {
    const std::string screen = test_support::ScreenText();
    const size_t at = screen.find(core::OemToUtf8("Ответств."));
    if (at == std::string::npos) return {};
    const size_t start = screen.rfind('\n', at) + 1;
    return screen.substr(start, screen.find('\n', at) - start);
  }
  static std::vector<std::string> ColumnNames(browsers::tZnBrowser* b) {
    std::vector<std::string> names;
    for (int c = 1; c <= b->ColCount(); ++c) names.push_back(b->GetColName(b->GetColNum(c)));
    return names;
  }

  dblayer::testing::EngineRun engine_;
  TSubd* db_ = nullptr;
  std::unique_ptr<test_support::HeadlessApp> app_;
  std::vector<cellui::tWindow*> windows_;
};

TEST_F(TechInfoTest, TechnicalFieldsByNameAndAlias) {
  core::Owned<tTable> work(db_->GetSubTable("WORK"));
  core::Owned<tTable> other(db_->GetSubTable("OTHER"));
  const struct {
    tTable* table;
    int field;
    bool tech, max;
  } cases[] = {
      {work.get(), 1, false, false},  // Код
      {work.get(), 3, true, false},   // Ответств.
      {work.get(), 4, true, false},   // Ответств. as КтоВвел
      {work.get(), 5, true, true},    // ДатаПост.
      {work.get(), 8, true, true},    // ВремяИзмен
      {other.get(), 2, false, false},  // Ответств. as Другой
      {other.get(), 3, false, false},  // a plain КтоВвел
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTechField(c.table->Rec(), c.field), c.tech) << c.field;
    EXPECT_EQ(IsMaxTechField(c.table->Rec(), c.field), c.max) << c.field;
  }
  EXPECT_EQ(FindDefendantField(work->Rec(), false), 3);
  EXPECT_EQ(FindDefendantField(work->Rec(), true), 4);
  EXPECT_EQ(FindDefendantField(other->Rec(), false), -1);
  EXPECT_FALSE(ContainsAnyTechField(other->Rec()));
  // No technical field: no mode on its browser.
  browsers::tZnSBrowser* b = Open("OTHER");
  EXPECT_TRUE(InstallBrwTechInfo(b));
  EXPECT_EQ(FindBrwHTechInfo(b), nullptr);
}

TEST_F(TechInfoTest, AltTShowsTheTechnicalColumnsAndThePanelAndComesBackOnTheSameRecord) {
  cellui::tWindow* w = nullptr;
  browsers::tZnSBrowser* b = Open("WORK", &w);
  ASSERT_TRUE(InstallBrwTechInfo(b));
  tbhTechInfo* h = FindBrwHTechInfo(b);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(InstallBrwTechInfo(b));  // once per browser
  const std::vector<std::string> normal = ColumnNames(b);
  cellui::tRect before;
  b->GetBounds(before);
  b->GoToLine(2);  // "Альфа", physical 2
  const int32_t physical = b->CurrentPhysical();
  Press(b, kbAltT);
  ASSERT_EQ(h->Mode(), 1);
  EXPECT_EQ(ColumnNames(b), (std::vector<std::string>{"Ответств.", "КтоВвел", "ДатаПост.", "ВремяПост.",
                                                      "ДатаИзмен.", "ВремяИзмен"}));
  EXPECT_EQ(b->CurrentPhysical(), physical);
  EXPECT_EQ(b->HelpCtx, kHelpTechMode);
  std::string line;
  b->FormStr(2, line);
  EXPECT_NE(line.find("Петров"), std::string::npos) << line;
  EXPECT_NE(line.find("Иванов"), std::string::npos) << line;
  EXPECT_EQ(screen_heading().find(core::OemToUtf8("Имя")), std::string::npos) << screen_heading();
  // The panel with its caption under the browser, which gave up their rows.
  tMaxTechFieldsViewer* panel = h->Panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->Watchers.size(), 2u);
  EXPECT_EQ(panel->Watchers[0].Caption, "Поступило:");
  EXPECT_EQ(panel->Watchers[1].Caption, "Изменено:");
  cellui::tRect now, p;
  b->GetBounds(now);
  panel->GetBounds(p);
  EXPECT_EQ(now.B.Y, before.B.Y - 3);
  EXPECT_EQ(p.B.Y, before.B.Y);
  EXPECT_EQ(p.A.Y, before.B.Y - 2);
  const std::string screen = test_support::ScreenText();
  EXPECT_NE(screen.find(core::OemToUtf8("Максимальные значения:")), std::string::npos) << screen;
  EXPECT_NE(screen.find(core::OemToUtf8("Поступило:")), std::string::npos) << screen;
  // The latest arrival is record 2's (45002, 02:00:00); the latest change has two records on
  // 45010, the later time 200 s.
  core::Owned<tTable> probe(db_->GetSubTable("WORK"));
  probe->ItemGet(2);
  probe->Rec()->SetFormat(1);
  const std::string arrival = probe->Rec()->FieldToStr(5) + " " + probe->Rec()->FieldToStr(6);
  EXPECT_EQ(panel->Watchers[0].Value, arrival);
  EXPECT_NE(screen.find(core::OemToUtf8(arrival)), std::string::npos) << screen;
  // Back: the columns and the rows as they were, on the same record.
  Press(b, kbAltT);
  EXPECT_EQ(h->Mode(), 0);
  EXPECT_EQ(ColumnNames(b), normal);
  EXPECT_EQ(b->CurrentPhysical(), physical);
  EXPECT_EQ(h->Panel(), nullptr);
  b->GetBounds(now);
  EXPECT_EQ(now.B.Y, before.B.Y);
  EXPECT_EQ(test_support::ScreenText().find(core::OemToUtf8("Максимальные значения:")), std::string::npos);
}

TEST_F(TechInfoTest, ARecordDeletedMeanwhileIsGoneAfterSwitchingBack) {
  browsers::tZnSBrowser* b = Open("WORK");
  ASSERT_TRUE(InstallBrwTechInfo(b));
  tbhTechInfo* h = FindBrwHTechInfo(b);
  h->SetBrwTechInfoMode(1);
  ASSERT_EQ(h->Mode(), 1);
  {
    core::Owned<tTable> t(db_->GetSubTable("WORK"));
    auto* s = dynamic_cast<tTabSelect*>(t.get());
    ASSERT_NE(s, nullptr);
    s->AbsDeleteRec(1);
  }
  h->SetBrwTechInfoMode(0);
  EXPECT_EQ(b->GetData()->tItemNum(), 2);
}

TEST_F(TechInfoTest, StoringTheBrowserInTheModeFails) {
  cellui::tWindow* w = nullptr;
  browsers::tZnSBrowser* b = Open("WORK", &w);
  ASSERT_TRUE(InstallBrwTechInfo(b));
  SetBrwTechInfoMode(b, 1);
  core::tRamStream s(64, 1024);
  try {
    s.Put(w);
    ADD_FAILURE() << "stored";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), kMsgTechStore);
  }
  SetBrwTechInfoMode(b, 0);
  core::tRamStream again(64, 1024);
  EXPECT_NO_THROW(again.Put(w));
}

TEST_F(TechInfoTest, OnlyTheChangeDateGivesAOneLinePanel) {
  browsers::tZnSBrowser* b = Open("CHANGED");
  ASSERT_TRUE(InstallBrwTechInfo(b));
  SetBrwTechInfoMode(b, 1);
  tbhTechInfo* h = FindBrwHTechInfo(b);
  ASSERT_NE(h->Panel(), nullptr);
  EXPECT_EQ(h->Panel()->Rows(), 1);
  ASSERT_EQ(h->Panel()->Watchers.size(), 1u);
  EXPECT_EQ(h->Panel()->Watchers[0].Caption, "Изменено:");
  core::Owned<tTable> probe(db_->GetSubTable("CHANGED"));
  probe->ItemGet(1);
  probe->Rec()->SetFormat(1);
  EXPECT_EQ(h->Panel()->Watchers[0].Value, probe->Rec()->FieldToStr(2));
  const std::string screen = test_support::ScreenText();
  EXPECT_NE(screen.find(core::OemToUtf8("Изменено: " + probe->Rec()->FieldToStr(2))), std::string::npos) << screen;
}

TEST_F(TechInfoTest, ACompleteCopyKeepsTheSelectionAndSort) {
  core::Owned<tTable> t(db_->GetSubTable("WORK"));
  auto* s = dynamic_cast<tTabSelect*>(t.get());
  ASSERT_NE(s, nullptr);
  const int32_t code = 3;
  s->KeySelect(2, 0, &code, "Код");
  core::Owned<tTable> copy(CompletlyCopyTable(t.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->tItemNum(), t->tItemNum());
  EXPECT_EQ(CompletlyCopyTable(nullptr), nullptr);
}

}  // namespace
}  // namespace dataentry
