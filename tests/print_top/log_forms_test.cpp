// The export log as the user sees it: the "Отчёты и экспорт" section of a record, the record
// forms of RPT_MAIN and EXP_PRN, the stored content as a section, and the record changer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/print_top/print_top_fixture.h"

namespace print_top {
namespace {

using testing::PrintTopTest;

// The code under which SetUp enters CARDS in S_TABLES, which is what gives that table its reports
// section.
constexpr uint16_t kCardsCode = 5;

class LogFormsTest : public PrintTopTest {
 protected:
  void SetUp() override {
    PrintTopTest::SetUp();
    Add("S_TABLES", {{"КодТаблицы", std::to_string(kCardsCode)}, {"Таблица", "CARDS"}});
    ASSERT_TRUE(print::BinDataExportPrepare(db_));
  }
  // Gives nullptr when the marked control is missing or of another type. The tests call it after
  // Build, when the lists have their controls.
  static dialogs::tValueListBrowser* BrowserOf(dialogs::tVTemplate* list) {
    return dynamic_cast<dialogs::tValueListBrowser*>(list->Controls->ItemOfMark(dialogs::mkBrowser));
  }
  // A field of every row the browser's table shows, in order.
  static std::vector<std::string> Rows(dialogs::tValueListBrowser* b, const char* field) {
    std::vector<std::string> rows;
    // Positions count from 1. Each ItemGet moves the browser's own table, which is left on its
    // last row, so a test that cares about the current row has to set it again.
    for (int32_t i = 1; i <= b->Table->tItemNum(); ++i) {
      b->Table->ItemGet(i);
      rows.push_back(core::TrimSp(b->Table->Rec()->GetAsString(field)));
    }
    return rows;
  }
  // Walks the table as Rows does, but keeps the report codes as numbers to compare with what
  // LogReport returned.
  static std::vector<int32_t> Codes(dialogs::tValueListBrowser* b) {
    std::vector<int32_t> rows;
    for (int32_t i = 1; i <= b->Table->tItemNum(); ++i) {
      b->Table->ItemGet(i);
      rows.push_back(b->Table->Rec()->GetAsInteger("КодСодерж."));
    }
    return rows;
  }
  // Takes direct children only and keeps padding and hotkey tildes, so the expected titles must
  // have them too.
  static std::vector<std::string> Titles(dialogs::tVTemplate* parent) {
    std::vector<std::string> titles;
    for (int i = 0; i < parent->Count(); ++i) titles.push_back(parent->ChildAt(i)->Title);
    return titles;
  }
  // Looks at direct children only; nullptr means the form has no section list, which is a valid
  // outcome for some records.
  static dialogs::tSectionList* Sections(dialogs::tVTemplate* form) {
    for (int i = 0; i < form->Count(); ++i)
      if (auto* s = dynamic_cast<dialogs::tSectionList*>(form->ChildAt(i))) return s;
    return nullptr;
  }
  // The form the project's record dialog builds for the record at the position.
  void BuildForm(const char* table, int32_t position, dialogs::tVTSchema& schema) {
    // Declared before the card so that it is destroyed after it: the card's changer works on this
    // table.
    core::Owned<dblayer::tTable> t(db_->GetSubTable(table));
    // The card owns its data changer.
    dblayer::tData_Changer* changer = dblayer::CreateDataChangerHook(t.get());
    core::Owned<dataentry::ticProject> card(new dataentry::ticProject(changer));
    // The position has to be set before the change starts, since that is the record the form is
    // built for.
    changer->SetParams(position);
    changer->start_Change_Rec(2);
    // The handler fills the caller's schema through this pointer. The card and the table are gone
    // when BuildForm returns, so callers only look at the schema's structure and do not build a
    // dialog from it.
    dataentry::tEvent_CreateForm e{card.get(), 2, &schema, 0};
    core::SendEvent(core::GetAppEventList(), dataentry::kEvAppCreateForm, &e);
  }
};

TEST_F(LogFormsTest, OnlyATableWithAnExportCodeHasTheSection) {
  const struct {
    const char* table;
    bool made;
  } cases[] = {{"CARDS", true}, {"cards", true}, {"PCMDS", false}, {"НЕТ", false}};
  // The name is matched without regard to case, and an unknown table is turned down like one
  // without a code. On refusal the schema pointer must stay null; on success the caller has to
  // dispose of the schema.
  for (const auto& c : cases) {
    dialogs::tVTSchema* schema = nullptr;
    EXPECT_EQ(sectReportsAndExport(c.table, schema), c.made) << c.table;
    EXPECT_EQ(schema != nullptr, c.made) << c.table;
    if (schema == nullptr) continue;
    EXPECT_EQ(schema->Title, kSectionReportsTitle);
    EXPECT_EQ(Titles(schema), (std::vector<std::string>{"~О~тчёты", "Э~к~спорт информации"}));
    core::DisposeObject(schema);
  }
}

TEST_F(LogFormsTest, TheSectionListsTheRecordsReportsAndTheExportsOfTheOneUnderTheCursor) {
  // Card 2 is named in the first two reports and not in the third, so its section must list
  // exactly these two, in the order they were logged.
  const int32_t both = LogReport("по двум\r\n", {1, 2});
  const int32_t second = LogReport("по второй\r\n", {2});
  LogReport("по первой\r\n", {1});
  Add("EXP_PRN", {{"КодСодерж.", std::to_string(both)}, {"ИмяПриемн", "a.txt"}});
  Add("EXP_PRN", {{"КодСодерж.", std::to_string(second)}, {"ИмяПриемн", "b.txt"}});
  Add("EXP_PRN", {{"КодСодерж.", std::to_string(second)}, {"ИмяПриемн", "c.txt"}});
  Add("EXP_PRN", {{"ИмяПриемн", "не в журнале.txt"}});  // an export that was not logged

  dialogs::tVTSchema* schema = nullptr;
  ASSERT_TRUE(sectReportsAndExport("CARDS", schema));
  // Taken over at once, so the schema is freed even if a later ASSERT leaves the test.
  core::Owned<dialogs::tVTSchema> owned(schema);
  // The form's record: the second card.
  core::Owned<dblayer::tTable> cards(db_->GetSubTable("CARDS"));
  // SetupData reads the table's current record, so the card must be fetched first.
  ASSERT_GE(cards->ItemGet(2), 0);
  dialogs::SetupData(schema, cards.get(), 0xFFFFFFFF);
  dialogs::tSchemaDialog* dialog = nullptr;
  ASSERT_TRUE(schema->Build(dialog));
  dialogs::tValueListBrowser* reports = BrowserOf(schema->ChildAt(0));
  dialogs::tValueListBrowser* exports = BrowserOf(schema->ChildAt(1));
  ASSERT_NE(reports, nullptr);
  ASSERT_NE(exports, nullptr);
  EXPECT_EQ(Codes(reports), (std::vector<int32_t>{both, second}));
  // The cursor starts on the first report, so only the export of `both` is listed.
  EXPECT_EQ(Rows(exports, "ИмяПриемн"), (std::vector<std::string>{"a.txt"}));
  // The cursor on the next report: its exports.
  auto* zn = dynamic_cast<browsers::tZnValueListBrowser*>(reports);
  ASSERT_NE(zn, nullptr);
  zn->Browser()->GoToLine(2);
  // Moving the cursor is followed by a refresh of the linked list; the exports of `second` are
  // then read in place of the first report's.
  zn->Browser()->UpdateLinks();
  EXPECT_EQ(Rows(exports, "ИмяПриемн"), (std::vector<std::string>{"b.txt", "c.txt"}));
  // The dialog goes before the schema it was built from, and the variable is free for the third
  // card's dialog.
  cellui::DestroyView(dialog);

  // The third card is in no report: both lists are empty.
  dialogs::tVTSchema* third = nullptr;
  ASSERT_TRUE(sectReportsAndExport("CARDS", third));
  core::Owned<dialogs::tVTSchema> owned_third(third);
  ASSERT_GE(cards->ItemGet(3), 0);
  dialogs::SetupData(third, cards.get(), 0xFFFFFFFF);
  ASSERT_TRUE(third->Build(dialog));
  EXPECT_TRUE(Codes(BrowserOf(third->ChildAt(0))).empty());
  EXPECT_TRUE(Rows(BrowserOf(third->ChildAt(1)), "ИмяПриемн").empty());
  cellui::DestroyView(dialog);
}

TEST_F(LogFormsTest, TheRecordFormsOfTheLogHoldTheirFieldsAndSections) {
  // Long enough to count as content, so that this record's form gets the content section.
  const int32_t text = LogReport("отчёт длиннее шестнадцати байт\r\n", {1});
  // A report of another kind of file: no content to show.
  const int32_t other = LogReport("другой\r\n", {});
  {
    // The inner block closes the changer and the table before the forms below open RPT_MAIN again.
    core::Owned<dblayer::tTable> main(db_->GetSubTable("RPT_MAIN"));
    core::Owned<dblayer::tData_Changer> changer(dblayer::CreateDataChangerHook(main.get()));
    changer->SetParams(2);
    changer->start_Change_Rec(2);
    // Only the working copy is edited; finish_Change_Rec stores it in the second report.
    changer->WorkRecord()->SetAsInteger("Тип файла", 3);
    changer->finish_Change_Rec(2);
  }
  // The three exports point to a text report, to one of another type and to none, so only the
  // first can offer content.
  Add("EXP_PRN", {{"КодСодерж.", std::to_string(text)}, {"ИмяПриемн", "a.txt"}});
  Add("EXP_PRN", {{"КодСодерж.", std::to_string(other)}, {"ИмяПриемн", "b.txt"}});
  Add("EXP_PRN", {{"ИмяПриемн", "c.txt"}});
  const struct {
    const char* table;
    int32_t position;
    std::vector<std::string> sections;  // empty: no section list
  } cases[] = {
      {"RPT_MAIN", 1, {kContentTitle, kExportSectionTitle, kObjectsSectionTitle}},
      {"RPT_MAIN", 2, {kExportSectionTitle, kObjectsSectionTitle}},
      {"EXP_PRN", 1, {kFormContentTitle}},
      {"EXP_PRN", 2, {}},
      {"EXP_PRN", 3, {}},
      {"CARDS", 1, {}},
  };
  // A missing section list must go with an empty expected list. CARDS is there to show that the
  // log's handler leaves the forms of other tables without sections.
  for (const auto& c : cases) {
    dialogs::tVTSchema schema;
    BuildForm(c.table, c.position, schema);
    dialogs::tSectionList* sections = Sections(&schema);
    ASSERT_EQ(sections != nullptr, !c.sections.empty()) << c.table << c.position;
    if (sections != nullptr) {
      EXPECT_EQ(Titles(sections), c.sections) << c.table << c.position;
    }
  }
  dialogs::tVTSchema main;
  BuildForm("RPT_MAIN", 1, main);
  // These titles are padded to 13 letters, the length of "Имя источника": "Код сеанса" has 10 and
  // gets 3 blanks. In EXP_PRN's form below, "Успех" and "Разделы" are not padded.
  EXPECT_EQ(Titles(&main), (std::vector<std::string>{"Тип файла    ", "Элемент меню ", "Имя источника",
                                                     "Код сеанса   ", "Разделы      "}));
  dialogs::tVTSchema exports;
  BuildForm("EXP_PRN", 1, exports);
  EXPECT_EQ(Titles(&exports), (std::vector<std::string>{"Тип экспорта ", "Успех", "Время начала ",
                                                        "Имя приёмника", "Разделы"}));
  // The id must lead to the very object found by type, not to a second list.
  EXPECT_EQ(dialogs::TemplateById(&exports, kSectionsId), Sections(&exports));
}

TEST_F(LogFormsTest, TheContentIsThereAboveSixteenStoredBytesAndOpensInAViewer) {
  // The stored size counts the block's own header of 16 bytes: an empty text has nothing.
  const int32_t short_text = LogReport("", {});
  // The empty text leaves just the 16 bytes of header, which is not above the limit; these 17
  // characters take the size over it.
  const int32_t long_text = LogReport("0123456789abcdefg", {});
  // Code 0 stands for an export without a report and 99 for a report that does not exist. Neither
  // has data, though ContentCode still returns the number as stored.
  const struct {
    int32_t code;
    bool data;
  } cases[] = {{short_text, false}, {long_text, true}, {0, false}, {99, false}};
  for (const auto& c : cases) {
    Add("EXP_PRN", {{"КодСодерж.", std::to_string(c.code)}});
    core::Owned<dblayer::tTable> exports(db_->GetSubTable("EXP_PRN"));
    // The record just added is the last one, so its position equals the number of records.
    ASSERT_GE(exports->ItemGet(exports->tItemNum()), 0);
    tVTContent content("EXP_PRN");
    dialogs::SetupData(&content, exports.get(), 0xFFFFFFFF);
    EXPECT_EQ(content.ContentCode(), c.code);
    EXPECT_EQ(dialogs::SendTemplateMessage(&content, dialogs::tmDataExist, nullptr), c.data) << c.code;
  }
  core::Owned<dblayer::tTable> exports(db_->GetSubTable("EXP_PRN"));
  // The loop added its records in the order of the cases, so position 2 is the export of the long
  // text.
  ASSERT_GE(exports->ItemGet(2), 0);
  tVTContent content("EXP_PRN");
  dialogs::SetupData(&content, exports.get(), 0xFFFFFFFF);
  // Executing the template opens a window of its own, whose viewer must show the stored text.
  EXPECT_TRUE(dialogs::SendTemplateMessage(&content, dialogs::tmExecute, nullptr));
  const auto windows = Windows();
  ASSERT_EQ(windows.size(), 1u);
  thReportViewer* viewer = FindHReportViewer(windows[0]->Current);
  ASSERT_NE(viewer, nullptr);
  auto* browser = dynamic_cast<dialogs::TTextBrowser*>(viewer->Viewer());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(Lines(*browser), (std::vector<std::string>{"0123456789abcdefg"}));
}

// Edits one CARDS record kept here.
class tCardOwner : public tRecOwner {
 public:
  // The record is borrowed, not owned, and has to outlive this object.
  explicit tCardOwner(dblayer::tIARecord* record) : record_(record) {}
  dblayer::tIARecord* Record() override { return record_; }
  // Copies only the name back and counts the call, so a test can tell an accepted form from a
  // cancelled one even apart from the record's value.
  void Apply(dblayer::tIARecord* edited) override {
    ++applied;
    record_->SetAsString("Имя", edited->GetAsString("Имя"));
  }
  int applied = 0;

 private:
  dblayer::tIARecord* record_;
};

TEST_F(LogFormsTest, TheRecordChangerHandsTheRecordBackOnlyWhenTheFormIsAccepted) {
  core::Owned<dblayer::tTable> cards(db_->GetSubTable("CARDS"));
  ASSERT_GE(cards->ItemGet(1), 0);
  const struct {
    bool form;
    uint16_t command;
    bool applied;
  } cases[] = {{true, cellui::cmOK, true}, {true, cellui::cmCancel, false}, {false, cellui::cmOK, false}};
  for (const auto& c : cases) {
    // An accepted case leaves "Омега" in the record, so each round starts from the old name again.
    cards->Rec()->SetAsString("Имя", "Альфа");
    tCardOwner owner(cards->Rec());
    tRecChanger changer(&owner);
    // The form's handler: one field, changed as a user would type it.
    struct tForm {
      // A static function because the event list takes a plain procedure, which cannot capture
      // locals; all it needs comes through the event.
      static void Make(core::tEventCall& call) {
        auto* e = static_cast<tEvent_RecChangerForm*>(call.Data);
        dialogs::tDBField* name = nullptr;
        if (dialogs::DBFieldOf("CARDS", "Имя", 2, name)) e->Schema->Insert(name);
        // This changes the changer's own table and not the owner's record, which is why a
        // cancelled form leaves "Альфа" in place.
        e->Changer->Table()->Rec()->SetAsString("Имя", "Омега");
      }
    };
    if (c.form) {
      core::InstallAppEventHandler(kEvAppRecChangerForm, core::Proc2EventHandler(&tForm::Make));
      cellui::TEvent end;
      end.What = cellui::evCommand;
      end.Command = c.command;
      // Queued before Execute, so that the form finds its closing command waiting and ends without
      // a user.
      app_->app()->PutEvent(end);
    }
    EXPECT_EQ(changer.Execute(), c.applied);
    // Without this the handler would still answer in the last case, which needs Execute to find no
    // form and return false without calling Apply.
    if (c.form) core::RemoveAppEventHandler(kEvAppRecChangerForm, core::Proc2EventHandler(&tForm::Make));
    EXPECT_EQ(owner.applied, c.applied ? 1 : 0);
    EXPECT_EQ(core::TrimSp(cards->Rec()->GetAsString("Имя")), c.applied ? "Омега" : "Альфа");
  }
}

}  // namespace
}  // namespace print_top
