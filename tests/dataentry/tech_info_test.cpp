// The technical-information mode of a record browser over a database made by the test: the
// technical fields, the users' names, the maximum-values panel, Alt+T there and back on the
// same physical record, a record deleted meanwhile, a desktop stored in the mode.
#include <algorithm>

#include "core/object_graph.h"
#include "core/scoped_hook.h"
#include "tests/cellui/app_fixture.h"
#include "dataentry/brw_expand.h"
#include "dataentry/row_source.h"
#include "dataentry/tech_info.h"
#include "print/export_log.h"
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
  // Returns a new definition that the caller must dispose of. The order of the
  // `CreateSubSchemaField` calls gives the field numbers the tests use: in WORK 1 is Код, 2 Имя, 3
  // Ответств., 4 its КтоВвел alias, and 5 to 8 are the arrival date and time and the change date
  // and time.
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
  // This is the one main field that other tables share: it identifies a row of USERS, and WORK and
  // OTHER refer to it. That link lets a browser show a user's name in place of the code.
  tpSchemaField* who = field("Ответств.", ftLongInt, 10);
  tpSchemaField* fio = field("ФИО", ftAsciz, 24);
  tpSchemaField* entered = field("КтоВвел", ftLongInt, 10);
  tpSchemaField* in_date = field("ДатаПост.", ftDate, 10);
  tpSchemaField* in_time = field("ВремяПост.", ftTime, 8);
  tpSchemaField* ch_date = field("ДатаИзмен.", ftDate, 10);
  tpSchemaField* ch_time = field("ВремяИзмен", ftTime, 8);
  tpSchemaField* row_code = field("КодСтроки", ftLongInt, 10);
  tpSchemaField* table_code = field("КодТаблицы", ftLongInt, 10);
  tpSchemaField* object = field("Св.Объект", ftLongInt, 10);
  TSubSchema* users = CreateSubSchema(def, "USERS", "Пользователи", "");
  CreateSubSchemaField(users, who, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(users, fio, 0x10, "", "");
  TSubSchema* work = CreateSubSchema(def, "WORK", "Работа", "");
  CreateSubSchemaField(work, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(work, name, kFieldKey | kFieldData, "", "");
  CreateSubSchemaField(work, who, kFieldKey, "", "");
  // The same schema field a second time in one table, told apart from the first by its alias. By
  // contrast, OTHER has a separate field whose own name is КтоВвел.
  CreateSubSchemaField(work, who, kFieldKey, "КтоВвел", "Кто ввел");
  for (tpSchemaField* f : {in_date, in_time, ch_date, ch_time}) CreateSubSchemaField(work, f, kFieldKey, "", "");
  TSubSchema* other = CreateSubSchema(def, "OTHER", "Прочее", "");
  CreateSubSchemaField(other, other_code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(other, who, 0, "Другой", "Другой");
  CreateSubSchemaField(other, entered, 0, "", "");
  TSubSchema* changed = CreateSubSchema(def, "CHANGED", "Изменения", "");
  CreateSubSchemaField(changed, changed_code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(changed, ch_date, kFieldKey, "", "");
  TSubSchema* rows = CreateSubSchema(def, "ROWS", "Строки", "");
  tpSchemaField* row_no = field("НомСтр", ftLongInt, 10);
  CreateSubSchemaField(rows, row_no, kFieldMain | kFieldUnique | kFieldKey | kFieldData, "", "");
  TSubSchema* rpt = CreateSubSchema(def, "RPT_OBJ", "Объекты отчетов", "");
  CreateSubSchemaField(rpt, row_code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(rpt, table_code, 0, "", "");
  CreateSubSchemaField(rpt, object, 0, "", "");
  for (TSubSchema* t : {users, work, other, changed, rpt, rows}) {
    t->PutModeOpen(3);
    t->PutSubFlag(7);
  }
  return def;
}

// The row source tests are worked out for 60 rows: their expected runs and the last line asked
// change with this number.
constexpr int32_t kRows = 60;

class TechInfoTest : public requests::testing::RequestsTest {
 protected:
  // Builds from the bottom up: engine, schema file, open database, tables, rows, and then the
  // screen application and the browsers. `TearDown` takes the same things down in the opposite
  // order.
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<TSchemaDef> def(TechSchema());
    const std::string file = dir_ / "TECHDB.ZST";
    SchemaDefWrite(file, *def);
    db_ = DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    // Goes by index over the schema, so a table added to `TechSchema` is created here without
    // being named.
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
      // The member types must match the stored width of the fields, because `SetField` is given
      // only an address: dates are 16 bits here, times and codes 32.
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
    // The rows are chosen so that simple answers come out wrong. Name order (Альфа, Бета, Гамма)
    // differs from physical order (2, 1, 3), and record 3 has the latest arrival time, 9000, but
    // on an earlier date than record 2.
    for (const auto& w : rows)
      Add("WORK", [&](tIARecord& r) {
        r.SetAsInteger("Код", w.code);
        r.SetAsString("Имя", w.name);
        // Set by number because fields 3 and 4 are one schema field used twice in WORK.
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
    // Export code 5 names WORK; the rows: WORK's record 2, a code naming no table, a record
    // that is gone.
    const int rpt_rows[][3] = {{1, 5, 2}, {2, 99, 1}, {3, 5, 42}};
    for (const auto& row : rpt_rows)
      Add("RPT_OBJ", [&](tIARecord& r) {
        r.SetField(1, &row[0]);
        r.SetField(2, &row[1]);
        r.SetField(3, &row[2]);
      });
    (new print::tDBMSTablesExportInfo(db_))->Add(5, "WORK");
    {
      core::Owned<tTable> table(db_->GetSubTable("ROWS"));
      // The rows go in ascending order into an empty table, so the physical number of a row equals
      // its НомСтр. The row source tests compare the two on that basis.
      for (int32_t n = 1; n <= kRows; ++n) {
        tSimTable* change = table->CreateChangeTab(0);
        change->Rec()->SetField(1, &n);
        table->AddSimDomain(change);
        core::DisposeObject(change);
      }
    }
    app_ = std::make_unique<test_support::HeadlessApp>();
    browsers::InitBrowsers();
  }
  // Windows go first, while the browser support and the application still exist. The database
  // follows the browsers that read its tables, and the engine stops after the database is closed.
  void TearDown() override {
    for (cellui::tView* w : windows_) cellui::DestroyView(w);
    windows_.clear();
    browsers::DoneBrowsers();
    app_.reset();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  // Opens the table for this one row and lets `fill` write into a change record. Nothing reaches
  // the table before `AddSimDomain`, and the change record is disposed of here afterwards.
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
    // `TearDown` destroys the windows listed here, so a test that opens one does not have to.
    // Tests that need the technical mode call `InstallBrwTechInfo` on the returned browser
    // themselves.
    windows_.push_back(w);
    if (window != nullptr) *window = w;
    auto* b = dynamic_cast<browsers::tZnSBrowser*>(w->Current);
    EXPECT_NE(b, nullptr);
    return b;
  }
  // Hands the key straight to the browser, since no event loop runs in the tests. Whatever the
  // handling puts into the application's queue is then fed back to the same browser, newest first,
  // until the queue is empty; handling one event may add others.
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
    // On the first screen line `rfind` gives npos, and npos + 1 wraps to 0, the start of the text.
    // On the last line the length becomes huge and `substr` stops at the end.
    const size_t start = screen.rfind('\n', at) + 1;
    return screen.substr(start, screen.find('\n', at) - start);
  }
  static std::vector<std::string> ColumnNames(browsers::tZnBrowser* b) {
    std::vector<std::string> names;
    // The loop counts positions as shown and turns each into a column number first, so the names
    // come out in display order.
    for (int c = 1; c <= b->ColCount(); ++c) names.push_back(b->GetColName(b->GetColNum(c)));
    return names;
  }

  dblayer::testing::EngineRun engine_;
  TSubd* db_ = nullptr;
  std::unique_ptr<test_support::HeadlessApp> app_;
  std::vector<cellui::tView*> windows_;
};

// Neither name nor alias decides alone. Ответств. counts as technical plain or as КтоВвел, but not
// under the alias Другой, and a field whose own name is КтоВвел does not count. The maximum
// applies to dates and times, not to the user codes.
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
  // The flag chooses between the two uses: false finds the plain field, true the one with the
  // КтоВвел alias. With neither present the answer is -1.
  EXPECT_EQ(FindDefendantField(work->Rec(), false), 3);
  EXPECT_EQ(FindDefendantField(work->Rec(), true), 4);
  EXPECT_EQ(FindDefendantField(other->Rec(), false), -1);
  EXPECT_FALSE(ContainsAnyTechField(other->Rec()));
  // No technical field: no mode on its browser.
  browsers::tZnSBrowser* b = Open("OTHER");
  // Installing answers true although no handler is attached, so the result does not tell whether
  // the mode exists; `FindBrwHTechInfo` does.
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
  // Record 2 has responsible 8 and entered by 7, so the line must contain both names, looked up in
  // USERS, instead of the codes.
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
  // The browser gives up three rows: one for the caption and two for the panel, which has a line
  // for arrival and one for change. The panel's bottom edge is where the browser's was.
  EXPECT_EQ(now.B.Y, before.B.Y - 3);
  EXPECT_EQ(p.B.Y, before.B.Y);
  EXPECT_EQ(p.A.Y, before.B.Y - 2);
  const std::string screen = test_support::ScreenText();
  EXPECT_NE(screen.find(core::OemToUtf8("Максимальные значения:")), std::string::npos) << screen;
  EXPECT_NE(screen.find(core::OemToUtf8("Поступило:")), std::string::npos) << screen;
  // The latest arrival is record 2's (45002, 02:00:00); the latest change has two records on
  // 45010, the later time 200 s.
  core::Owned<tTable> probe(db_->GetSubTable("WORK"));
  // Record 2 arrived on 45002, the latest date. Record 3 has the later time 9000 but on 45001, so
  // the time has to come from the records of the latest date and not from a maximum of its own.
  probe->ItemGet(2);
  // The expected text is made by the record's own formatting, so the test does not spell out how
  // dates and times look.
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

// Sorted by name the records stand in another order than their physical one: the cursor
// stays on its record through both switches.
TEST_F(TechInfoTest, TheCursorKeepsItsRecordInASortedBrowser) {
  browsers::tZnSBrowser* b = Open("WORK");
  auto* s = dynamic_cast<tTabSelect*>(b->GetData());
  ASSERT_NE(s, nullptr);
  s->SetSortField("Имя", false);
  s->Sort();
  // The browser must take its limits from the data again after the sort and before any line is
  // visited.
  b->SetLimit_FromData();
  ASSERT_TRUE(InstallBrwTechInfo(b));
  for (int32_t line = 1; line <= 3; ++line) {
    b->GoToLine(line);
    const int32_t physical = b->CurrentPhysical();
    Press(b, kbAltT);
    ASSERT_EQ(FindBrwHTechInfo(b)->Mode(), 1);
    EXPECT_EQ(b->CurrentPhysical(), physical) << line;
    Press(b, kbAltT);
    EXPECT_EQ(b->CurrentPhysical(), physical) << line;
    EXPECT_EQ(b->CurrentLine(), line);
  }
  b->GoToLine(1);
  std::string first;
  b->FormStr(1, first);
  EXPECT_NE(first.find("Альфа"), std::string::npos) << first;  // sorted: physical 2 first
}

TEST_F(TechInfoTest, ARecordDeletedMeanwhileIsGoneAfterSwitchingBack) {
  browsers::tZnSBrowser* b = Open("WORK");
  ASSERT_TRUE(InstallBrwTechInfo(b));
  tbhTechInfo* h = FindBrwHTechInfo(b);
  h->SetBrwTechInfoMode(1);
  ASSERT_EQ(h->Mode(), 1);
  {
    // The deletion goes through a second table object, behind the browser's back. Coming back must
    // read the table anew, so 2 rows remain of the 3; a row list saved on entering the mode would
    // still show the deleted one.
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
    // Storing the window stores its browser as well, and that is where the refusal comes from. It
    // arrives as an exception with a message fit for the user.
    s.Put(w);
    ADD_FAILURE() << "stored";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), kMsgTechStore);
  }
  SetBrwTechInfoMode(b, 0);
  // A fresh stream, because the failed attempt may have left part of the window in the first. The
  // same window can be stored once the mode is off.
  core::tRamStream again(64, 1024);
  EXPECT_NO_THROW(again.Put(w));
}

// CHANGED has a change date with no time and no arrival fields, so the panel keeps one line and
// its value is the date alone.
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
  // The copy is compared with the count of the narrowed source, so a copy that fell back to the
  // whole table would differ from it.
  EXPECT_EQ(copy->tItemNum(), t->tItemNum());
  EXPECT_EQ(CompletlyCopyTable(nullptr), nullptr);
}

// A changer that notes which record of which table it was asked to edit.
struct NotedChange {
  std::string table;
  int32_t key = 0;
  int32_t count = 0;
  uint16_t flags = 0;
  // Counts the edits actually run. It stays 0 when a changer is not made or is made but not
  // started.
  int runs = 0;
};
// A static, because the hook takes a plain function that cannot carry a test's state. Each use
// must first reset it with `Noted() = {}`, or notes from an earlier case remain.
NotedChange& Noted() {
  static NotedChange noted;
  return noted;
}
// Stands in for the record editor: it answers true at each stage, so the caller goes through the
// whole sequence without opening a dialog. What it was given is noted in `SetParams`, and
// `Change_Rec` counts the run.
class tNotingChanger : public dialogs::tRecordChanger {
 public:
  explicit tNotingChanger(tTable* table) : table_(table) {}
  void SetParams(int32_t number, uint16_t, uint16_t flags) override {
    // The record has to be loaded first; the key below is read from the current record.
    table_->ItemGet(number);
    Noted().table = table_->Rec()->DataFName();
    Noted().key = table_->Rec()->GetAsIntegerByNumber(1);
    // The test expects 1 here, meaning that the table handed over was narrowed to the single
    // record being edited.
    Noted().count = table_->tItemNum();
    Noted().flags = flags;
  }
  bool pred_Change_Rec(int) override { return true; }
  bool Change_Rec(int) override {
    ++Noted().runs;
    return true;
  }
  bool post_Change_Rec(int) override { return true; }
  dblayer::tData_Changer* DataChanger() const override { return nullptr; }
  uint16_t CurrentField() const override { return 0; }

 private:
  // Borrowed: the changer does not dispose of the table.
  tTable* table_;
};
dialogs::tRecordChanger* MakeNotingChanger(tTable* table) { return new tNotingChanger(table); }

TEST_F(TechInfoTest, AReportObjectRowEditsTheRecordItPointsTo) {
  core::ScopedHook<&dialogs::SetCreateDialogChangerHook> hook(&MakeNotingChanger);
  browsers::tZnSBrowser* b = Open("RPT_OBJ");
  // The handler attaches itself to the browser it is given, so no pointer is kept here.
  new tbhRptObjEdit(b);
  const struct {
    int line;
    // True means that the report object handler took the event. The local `handled` below records
    // the opposite, that the event got through to the browser's own handling, hence the negation
    // in the check.
    bool handled;
    const char* table;
    int32_t key;
  } cases[] = {{1, true, "WORK", 2},     // the object's card
               {2, false, "", 0},        // no such table: the row is the browser's own to edit
               {3, true, "", 0}};        // the object is gone: nothing opens
  for (const auto& c : cases) {
    Noted() = {};
    b->GoToLine(c.line);
    browsers::tEvent_BrwEditRec rec{browsers::eoChange, 0};
    bool handled = false;
    {
      // Whatever the browser would do itself is only noted.
      cellui::testing_support::Hook own([&handled](core::tEventCall&) { handled = true; });
      core::SendEventEx(b, browsers::kEvBrwEditRec, &rec, own.Handler());
    }
    // Row 1 has table code 5 and object 2, so WORK record 2 opens. Code 99 names no table and the
    // event passes on. Object 42 is missing from WORK: the event is taken, yet no editor starts.
    EXPECT_EQ(!handled, c.handled) << c.line;
    EXPECT_EQ(Noted().table, c.table) << c.line;
    EXPECT_EQ(Noted().key, c.key) << c.line;
    if (c.key != 0) {
      EXPECT_EQ(Noted().count, 1);
      EXPECT_EQ(Noted().runs, 1);
      // The bit 0x08 must come back set in the event record, but it must not be among the flags
      // passed to the changer.
      EXPECT_TRUE(rec.Flags & 0x08);
      EXPECT_EQ(Noted().flags & 0x08, 0);  // an edit, not a view
    }
  }
  // Viewing (another operation) is the browser's own.
  Noted() = {};
  b->GoToLine(1);
  browsers::tEvent_BrwEditRec view{browsers::eoAddCopy, 0};
  core::SendEvent(b, browsers::kEvBrwEditRec, &view);
  EXPECT_EQ(Noted().runs, 0);
}

// An object whose table the session may not use is not there: its card never opens, and the
// row is the browser's own to edit.
TEST_F(TechInfoTest, AReportObjectRowOfATableAboveTheSessionOpensNoCard) {
  core::ScopedHook<&dialogs::SetCreateDialogChangerHook> hook(&MakeNotingChanger);
  browsers::tZnSBrowser* b = Open("RPT_OBJ");
  new tbhRptObjEdit(b);
  dblayer::TSubSchema* work = db_->Schema()->FindSubSchemaAddr("WORK");
  const uint8_t level = work->GetSubSchemaAccessLevel();
  // Level 3 is below the session's 4, set by the replaced service, so WORK is closed to this
  // session. The row is the one that opened a card in the test before.
  work->PutSubSchemaAccessLevel(3);
  browsers::tDynBrowserServices session;
  session.AccessLevel = [] { return uint8_t(4); };
  bool handled = false;
  {
    // The block limits the replaced services to this one event; they are put back before the level
    // is restored and the results are checked.
    browsers::ScopedDynBrowserServices above(session);
    Noted() = {};
    b->GoToLine(1);
    browsers::tEvent_BrwEditRec rec{browsers::eoChange, 0};
    cellui::testing_support::Hook own([&handled](core::tEventCall&) { handled = true; });
    core::SendEventEx(b, browsers::kEvBrwEditRec, &rec, own.Handler());
  }
  work->PutSubSchemaAccessLevel(level);
  // The event must reach the browser's own handling, as it does for an unknown table code. That
  // differs from a missing object, where the event is taken and nothing opens.
  EXPECT_TRUE(handled);
  EXPECT_EQ(Noted().runs, 0);
  EXPECT_EQ(Noted().table, "");
}

class ExpandTest : public TechInfoTest {
 protected:
  // A record browser of the table inside a dialog on the desktop.
  browsers::tZnSBrowser* InDialog(const char* table_name) {
    auto* d = new cellui::tDialog(cellui::tRect{{0, 0}, {60, 12}}, "Диалог");
    // Only the dialog is listed for `TearDown`; the browser is inserted into it and goes with it.
    windows_.push_back(d);
    auto* made = browsers::CreateBrowser(cellui::tRect{{1, 1}, {59, 11}}, nullptr, nullptr,
                                         db_->SubSchemaOpen(table_name)->GetNotVirtTable());
    d->Insert(made);
    cellui::Desktop()->Insert(d);
    return dynamic_cast<browsers::tZnSBrowser*>(made);
  }
};

TEST_F(ExpandTest, F5OpensTheDialogsBrowserOverTheDesktopInItsMode) {
  browsers::tZnSBrowser* b = InDialog("WORK");
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(InstallBrwExpander(b));
  ASSERT_TRUE(InstallBrwTechInfo(b));
  // Makes the column set differ from the table's default, so the check shows that the columns are
  // copied and not built afresh.
  b->DelCol(2);  // the expanded browser shows the same columns
  const std::vector<std::string> columns = ColumnNames(b);
  cellui::TMenu* menu = cellui::NewMenu(nullptr);
  // The menu is filled through an event: handlers on the browser add their items to the list
  // passed as data. The test then looks for the expander's item by its name.
  core::SendEvent(b, cellui::kEvBuildLocalMenu, &menu->Items);
  bool offered = false;
  for (cellui::TMenuItem* i = menu->Items; i != nullptr; i = i->Next) offered = offered || i->Name == "Развернуть";
  cellui::DisposeMenu(menu);
  EXPECT_TRUE(offered);
  struct Seen {
    int32_t rows = 0;
    std::vector<std::string> columns;
    cellui::tRect box;
    int mode = -1;
  } seen;
  // Notes everything while the event runs, as the new window is not held on to afterwards. Marking
  // the event handled stands in for running the window, which would wait for a user.
  cellui::testing_support::Hook execute([&seen](core::tEventCall& call) {
    auto* rec = static_cast<tEvent_BrwExpand*>(call.Data);
    seen.rows = rec->NewBrowser->GetData()->tItemNum();
    seen.columns = ColumnNames(rec->NewBrowser);
    rec->Window->GetBounds(seen.box);
    if (tbhTechInfo* h = FindBrwHTechInfo(rec->NewBrowser)) seen.mode = h->Mode();
    call.Handled = true;
  });
  core::InstallEventHandler(b, kEvBrwExpandExecute, execute.Handler());
  Press(b, cellui::kbF5);
  EXPECT_EQ(seen.rows, 3);
  EXPECT_EQ(seen.columns, columns);
  EXPECT_EQ(seen.box.A.X, 1);
  // The window spans the desktop less one column on each side, although the dialog is 60 columns
  // wide.
  EXPECT_EQ(seen.box.B.X, cellui::Desktop()->Width - 1);
  EXPECT_EQ(seen.mode, 0);
  // In the technical mode the new browser opens in it too.
  SetBrwTechInfoMode(b, 1);
  const std::vector<std::string> tech_columns = ColumnNames(b);
  Press(b, cellui::kbF5);
  EXPECT_EQ(seen.mode, 1);
  EXPECT_EQ(seen.columns, tech_columns);
  EXPECT_EQ(ColumnNames(b), tech_columns);  // this one's mode is as it was
  SetBrwTechInfoMode(b, 0);
  // The hook is local to the test while the browser lives until `TearDown`, so it has to be taken
  // off here.
  core::RemoveEventHandler(b, kEvBrwExpandExecute, execute.Handler());
}

// `Open` puts the browser into a plain window, not a dialog. Installing still answers true, but F5
// then starts no expansion; a null browser is the case that answers false.
TEST_F(ExpandTest, NoExpansionOutsideADialog) {
  browsers::tZnSBrowser* b = Open("WORK");
  EXPECT_FALSE(MayExpandBrw(b));
  EXPECT_TRUE(InstallBrwExpander(b));
  int executed = 0;
  cellui::testing_support::Hook execute([&executed](core::tEventCall& call) {
    ++executed;
    call.Handled = true;
  });
  core::InstallEventHandler(b, kEvBrwExpandExecute, execute.Handler());
  Press(b, cellui::kbF5);
  EXPECT_EQ(executed, 0);
  core::RemoveEventHandler(b, kEvBrwExpandExecute, execute.Handler());
  EXPECT_FALSE(InstallBrwExpander(nullptr));
}

// A browser of ROWS whose lines come from a text function through the row cache; the function
// notes the physical numbers it was asked for, run by run.
class RowSourceTest : public TechInfoTest {
 protected:
  // The source attaches itself to the browser. `read_ahead` is the number of lines built besides
  // the one asked for, and `capacity` is how many the cache holds.
  tRowSource* Attach(browsers::tZnSBrowser* b, uint16_t read_ahead, uint16_t capacity) {
    auto* source = new tRowSource(b, read_ahead, capacity);
    source->TextFunc = [this](void*, tTable* table, int32_t line, std::string& text, int32_t physical) {
      // Each call leaves a mark, so an empty `built` proves that a text came from the cache. The
      // text joins the record's own key with the line number, which exposes a record paired with
      // the wrong line.
      built.push_back(physical);
      text = "Строка " + std::to_string(table->Rec()->GetAsIntegerByNumber(1)) + " линия " + std::to_string(line) +
             (physical == changed ? " изменена" : "");
    };
    return source;
  }
  std::vector<int32_t> built;
  // Zero matches no record, since physical numbers start at 1; a test sets it to make one record's
  // text differ.
  int32_t changed = 0;
};

TEST_F(RowSourceTest, LinesComeFromTheCacheAndARunIsReadAhead) {
  browsers::tZnSBrowser* b = Open("ROWS");
  tRowSource* source = Attach(b, 4, 16);
  EXPECT_EQ(FindRowSource(b), source);
  b->DrawView();
  ASSERT_TRUE(b->State & cellui::sfExposed);
  // Drawing has already asked for lines, so its builds are forgotten before the counted calls.
  built.clear();
  EXPECT_EQ(source->GetLine(10), "Строка 10 линия 10");
  EXPECT_EQ(built, (std::vector<int32_t>{10, 11, 12, 13, 14}));  // the line and 4 after it
  built.clear();
  EXPECT_EQ(source->GetLine(12), "Строка 12 линия 12");
  EXPECT_TRUE(built.empty());
  // One line back from the last asked: the read-ahead count before it, in one run.
  built.clear();
  EXPECT_EQ(source->GetLine(9), "Строка 9 линия 9");
  EXPECT_EQ(built, (std::vector<int32_t>{5, 6, 7, 8, 9}));
  // The browser's line texts are the cache's, from its horizontal offset for its width.
  std::string shown;
  b->GetStr(9, shown);
  // The expected text is 16 characters of one byte each; what follows it up to the browser's width
  // is not compared.
  EXPECT_EQ(shown.substr(0, 16), "Строка 9 линия 9");
  // Scrolling line by line builds each text once.
  built.clear();
  for (int32_t line = 1; line <= kRows; ++line) source->GetLine(line);
  std::vector<int32_t> sorted = built;
  // Sorting puts repeated numbers side by side, so `adjacent_find` reaching the end means that no
  // text was built twice. The 60 lines exceed the capacity of 16, so entries are replaced along
  // the way. Lines still cached from the calls above need no build, which is why completeness is
  // not checked.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// Sorted backwards the lines name records in the other order: each run of the read-ahead
// builds the records of its own lines, forwards and backwards, up to the last line.
TEST_F(RowSourceTest, ARunOfASortedBrowserBuildsTheRecordsOfItsLines) {
  browsers::tZnSBrowser* b = Open("ROWS");
  auto* s = dynamic_cast<tTabSelect*>(b->GetData());
  ASSERT_NE(s, nullptr);
  s->SetSortField("НомСтр", true);
  s->Sort();
  b->SetLimit_FromData();
  tRowSource* source = Attach(b, 4, 16);
  b->DrawView();
  const struct {
    int32_t line;
    std::vector<int32_t> built;
  } cases[] = {{30, {31, 30, 29, 28, 27}}, {32, {}}, {29, {36, 35, 34, 33, 32}}, {24, {41, 40, 39, 38, 37}},
               {58, {3, 2, 1}}, {57, {8, 7, 6, 5, 4}}};
  for (const auto& c : cases) {
    built.clear();
    EXPECT_EQ(source->GetLine(c.line),
              "Строка " + std::to_string(kRows + 1 - c.line) + " линия " + std::to_string(c.line));
    EXPECT_EQ(built, c.built) << c.line;
  }
}

// End shows the end of the current line's text; a line shorter than the browser stays at its
// start.
TEST_F(RowSourceTest, EndScrollsToTheEndOfTheCurrentText) {
  browsers::tZnSBrowser* b = Open("ROWS");
  auto* source = new tRowSource(b, 4, 16);
  const std::string tail = " конец";
  source->SetTextFunc(
      [&](void*, tTable*, int32_t line, std::string& text, int32_t) {
        text = line == 2 ? std::string(200, 'x') + tail : "коротко";
      },
      nullptr);
  for (const auto& [line, x] : {std::pair{2, 206 - int(b->Width)}, std::pair{1, 0}}) {
    b->GoToLine(line);
    Press(b, cellui::kbEnd);
    EXPECT_EQ(b->Delta.X, x) << line;
  }
  b->GoToLine(2);
  Press(b, cellui::kbEnd);
  std::string shown;
  b->GetStr(2, shown);
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
}

TEST_F(RowSourceTest, AHiddenBrowserBuildsNothing) {
  cellui::tWindow* w = nullptr;
  browsers::tZnSBrowser* b = Open("ROWS", &w);
  tRowSource* source = Attach(b, 4, 16);
  w->Hide();
  built.clear();
  // A hidden browser gets blanks of its own width, without a call to the text function. The blanks
  // are not cached either: after `Show` the same line gives its real text.
  EXPECT_EQ(source->GetLine(3), std::string(size_t(b->Width), ' '));
  EXPECT_TRUE(built.empty());
  w->Show();
  b->DrawView();
  EXPECT_EQ(source->GetLine(3), "Строка 3 линия 3");
  EXPECT_FALSE(built.empty());
}

TEST_F(RowSourceTest, AnEditedRecordsTextIsBuiltAgain) {
  browsers::tZnSBrowser* b = Open("ROWS");
  // Room for every line the window shows.
  tRowSource* source = Attach(b, 2, 64);
  b->DrawView();
  b->GoToLine(5);
  EXPECT_EQ(source->GetLine(5), "Строка 5 линия 5");
  // From here the text function would answer differently for record 5, while the cache still holds
  // the old text.
  changed = 5;
  // An edit of the row (whatever the browser does with it) refreshes the current line.
  browsers::tEvent_BrwEditRec rec{browsers::eoChange, 0};
  cellui::testing_support::Hook own([](core::tEventCall&) {});
  core::SendEventEx(b, browsers::kEvBrwEditRec, &rec, own.Handler());
  // Cleared after the event, so the empty list below shows that the new text was built during the
  // event itself and not when the line was asked for.
  built.clear();
  EXPECT_EQ(source->GetLine(5), "Строка 5 линия 5 изменена");
  EXPECT_TRUE(built.empty()) << ::testing::PrintToString(built);
  // An uncached record is built when next shown.
  changed = 50;
  built.clear();
  EXPECT_EQ(source->GetLine(50), "Строка 50 линия 50 изменена");
  EXPECT_EQ(built.front(), 50);
}

TEST_F(RowSourceTest, AReadAheadAsLargeAsTheCacheStillAnswersTheLineAsked) {
  browsers::tZnSBrowser* b = Open("ROWS");
  // A run is the line asked plus the read-ahead: 5 lines for a cache of 4, and 11 for a cache of
  // 3. If the run were not kept within the capacity, its later lines could push out the one asked
  // for. The last case has no read-ahead and a single entry.
  const struct {
    uint16_t read_ahead, capacity;
  } cases[] = {{4, 4}, {10, 3}, {0, 1}};
  for (const auto& c : cases) {
    tRowSource* source = Attach(b, c.read_ahead, c.capacity);
    b->DrawView();
    // The order covers a step back from 7 to 6, a jump forward, the first line with nothing before
    // it and the last with nothing after it.
    for (int32_t line : {7, 6, 20, 1, 60})
      EXPECT_EQ(source->GetLine(line), "Строка " + std::to_string(line) + " линия " + std::to_string(line))
          << c.read_ahead << "/" << c.capacity << " line " << line;
    // Each case attaches its own source to the same browser, so the previous one is removed first.
    core::DisposeObject(source);
  }
}

}  // namespace
}  // namespace dataentry
