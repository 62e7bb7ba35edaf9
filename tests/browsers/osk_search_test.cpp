// The person search over a small table of persons of its own: the dialog's fields by the
// table's columns, the checks of the values, and the narrowing of the browser's selection.
#include <gtest/gtest.h>

#include "browsers/browsers.h"
#include "browsers/osk_search.h"
#include "requests/rec_dialogs.h"
#include "core/dates.h"
#include "dblayer/table.h"
#include "dblayer/schema_file.h"
#include "tests/cellui/view_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace browsers {
namespace {

using cellui::tRect;

// PEOPLE: КодЛица (main key), Фамилия (the surname, followed by its key ОСК), Имя, Отчество,
// ДатаРожден.
dblayer::TSchemaDef* PeopleSchema(bool with_names) {
  using namespace dblayer;
  // The caller owns the returned definition; Open holds it in an Owned until it is written to the
  // file.
  auto* def = new TSchemaDef();
  def->PutDataBaseName("PEOPLE");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  TSubSchema* t = CreateSubSchema(def, "PERSONS", "Лица", "");
  t->PutModeOpen(3);
  CreateSubSchemaField(t, field("КодЛица", ftLongInt, 10), kFieldMain | kFieldUnique | kFieldKey | kFieldData, "", "");
  // This is column 2, the number the search reports as SurnameField. The key ОСК must come right
  // after it, as column 3.
  CreateSubSchemaField(t, field("Фамилия", ftAsciz, 20), kFieldData | kFieldSurname, "", "");
  CreateSubSchemaField(t, field("ОСК", ftAsciz, 20), kFieldKey | kFieldData, "", "");
  // Without the two name columns ДатаРожден moves from column 6 to column 4, and the search has
  // only the surname and the year to ask for.
  if (with_names) {
    CreateSubSchemaField(t, field("Имя", ftAsciz, 15), kFieldKey | kFieldData, "", "");
    CreateSubSchemaField(t, field("Отчество", ftAsciz, 15), kFieldKey | kFieldData, "", "");
  }
  CreateSubSchemaField(t, field("ДатаРожден", ftDate, 10), kFieldKey | kFieldData, "", "");
  return def;
}

// Tests of the search on a browser over five persons. There is no SetUp of its own: a test calls
// Open first, choosing whether the table has name columns. The dialog is replaced by a script:
// answers holds what the user would enter, while asked and messages note what the search did.
class OSKSearchTest : public requests::testing::RequestsTest {
 protected:
  void Open(bool with_names) {
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<dblayer::TSchemaDef> def(PeopleSchema(with_names));
    const std::string file = dir_ / "PEOPLE.ZST";
    dblayer::SchemaDefWrite(file, *def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaAddr("PERSONS")), 0);
    struct Person {
      const char* surname;
      const char* name;
      const char* patronymic;
      int year;
    };
    // The codes follow this order, 1 to 5, and the expected lists are made of them. Persons 1, 3
    // and 4 were born in 1970; 1, 2 and 3 have surnames that sound alike.
    const Person people[] = {{"Иванов", "Иван", "Петрович", 1970},   {"Иванова", "Мария", "Ивановна", 1980},
                             {"Иванов", "Пётр", "Иванович", 1970},   {"Петров", "Иван", "Иванович", 1970},
                             {"Ивонин", "Олег", "Павлович", 1990}};
    core::Owned<dblayer::tTable> t(db_->GetSubTable("PERSONS"));
    int code = 0;
    for (const Person& p : people) {
      core::Owned<dblayer::tSimTable> change(t->CreateChangeTab(0));
      dblayer::tIARecord* r = change->Rec();
      r->SetAsInteger("КодЛица", ++code);
      r->SetAsString("Фамилия", p.surname);
      if (with_names) {
        r->SetAsString("Имя", p.name);
        r->SetAsString("Отчество", p.patronymic);
      }
      // The first of June of the given year, in the 16-bit form of a date field. SetField takes
      // the address of the raw value, so the type here must match the field's.
      const uint16_t born = core::DMYtoDate(1, 6, p.year);
      r->SetField(r->FieldFromName("ДатаРожден"), &born);
      // The surname's sound-alike key, as the layer computes it.
      dblayer::CalcOSKField(r);
      // Stored last, when the surname and the key computed from it are both in the record.
      t->AddSimDomain(change.get());
    }
    cellui::InitViews();
    InitBrowsers();
    root = new cellui::testing_support::TestRoot();
    win = new cellui::tWindow(tRect{{0, 0}, {60, 10}}, "PERSONS", 0);
    brw = new tZnSBrowser(tRect{{1, 1}, {59, 9}}, win->StandardScrollBar(cellui::sbHorizontal),
                          win->StandardScrollBar(cellui::sbVertical), db_->SubSchemaOpen("PERSONS")->GetNotVirtTable());
    brw->AfterConstruction();
    win->Insert(brw);
    root->Insert(win);
    // Stands in for the dialog. It notes the number of fields, then hands out the first remaining
    // answer and drops it, so several answers serve several openings in turn. With no answer left
    // it returns false, which is a cancel.
    services_.emplace(tOSKSearchServices{
        [this](const std::string&, const std::vector<tOSKField>& fields, std::vector<std::string>& values) {
          asked.push_back(fields.size());
          if (answers.empty()) return false;
          values = answers.front();
          answers.erase(answers.begin());
          return true;
        },
        [this](const std::string& text) { messages.push_back(text); }});
  }
  // The services go first, since their lambdas write to members of this fixture. The views are
  // taken down only if Open got as far as making the root.
  void TearDown() override {
    services_.reset();
    if (root != nullptr) {
      cellui::DestroyView(root);
      DoneBrowsers();
      cellui::DoneViews();
    }
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  // Reads the browser's own table, unlike a freshly opened one, so the result is the current
  // selection after any narrowing.
  std::vector<int> Codes() {
    std::vector<int> codes;
    dblayer::tTable* t = brw->GetData();
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      codes.push_back(t->Rec()->GetAsInteger("КодЛица"));
    }
    return codes;
  }
  // Narrows the selection directly, without the search, to prepare a starting state. The callback
  // gets the list of codes through the data pointer and returns 1 for a record to keep. Column 1,
  // КодЛица, is the one it reads.
  void NarrowTo(std::vector<int> codes) {
    const uint32_t columns[] = {1};
    dblayer::Filter(dynamic_cast<dblayer::TAZnTable*>(brw->GetData()), columns, 0, &codes,
                    [](void* data, dblayer::tIARecord* rec) {
                      auto* w = static_cast<std::vector<int>*>(data);
                      return std::count(w->begin(), w->end(), rec->GetAsIntegerByNumber(1)) > 0 ? 1 : 0;
                    });
    // The filter changed the table behind the browser, so the browser must take its new record
    // count from the data.
    brw->SetLimit_FromData();
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  cellui::testing_support::TestRoot* root = nullptr;
  cellui::tWindow* win = nullptr;
  tZnSBrowser* brw = nullptr;
  // Optional because it is installed in Open and not with the fixture, and because one test
  // exchanges it for services without a dialog.
  std::optional<ScopedOSKSearchServices> services_;
  std::vector<std::vector<std::string>> answers;
  std::vector<size_t> asked;
  std::vector<std::string> messages;
};

// Needs no database: the fields are given by hand with limits of 20, 1, 1 and 4 characters. Empty
// values pass, an initial must be a Russian capital, and the year must be a number other than 0.
TEST(OSKSearchFields, ValuesAreChecked) {
  const std::vector<tOSKField> fields{{"surname", "", 20}, {"name", "", 1}, {"patr", "", 1}, {"year", "", 4}};
  struct Case {
    std::vector<std::string> values;
    bool ok;
    std::vector<std::string> checked;
  };
  const Case cases[] = {
      {{"Иванов", "И", "П", "1970"}, true, {"Иванов", "И", "П", "1970"}},
      {{"", "", "", ""}, true, {"", "", "", ""}},
      {{"", "a", "", ""}, false, {}},         // a Latin letter
      {{"", "и", "", ""}, false, {}},         // a small letter
      {{"", "", "Ё", ""}, true, {"", "", "Ё", ""}},
      {{"", "", "", "0"}, false, {}},         // year 0
      {{"", "", "", "19x0"}, false, {}},      // no number
  };
  for (const Case& c : cases) {
    // The check gets a copy because it takes the values by a changeable reference. They are
    // compared only after a success, so a refused set promises nothing about its contents.
    std::vector<std::string> v = c.values;
    EXPECT_EQ(CheckOSKValues(fields, v), c.ok) << c.values[1] << c.values[3];
    if (c.ok) {
      EXPECT_EQ(v, c.checked);
    }
  }
}

// The surname is matched by its sound-alike key: Иванов also finds Иванова, code 2, but neither
// Петров nor Ивонин.
TEST_F(OSKSearchTest, TheSearchNarrowsToTheSoundAlikeSurnamesAndTheOtherValues) {
  Open(true);
  auto* search = BrwInstallOSKSearch(brw);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->SurnameField, 2);
  answers = {{"Иванов", "", "", ""}};
  EXPECT_TRUE(search->Search());
  EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3})) << "the feminine form sounds alike";
  EXPECT_EQ(asked, (std::vector<size_t>{4}));
  // Searches within the three persons just found. The initial П leaves Пётр, code 3, who was born
  // in 1970; Иван and Мария drop out.
  answers = {{"Иванов", "П", "", "1970"}};
  EXPECT_TRUE(search->Search());
  EXPECT_EQ(Codes(), (std::vector<int>{3}));
}

TEST_F(OSKSearchTest, AWrongValueReopensTheDialogAndAnEmptyOneChangesNothing) {
  Open(true);
  auto* search = BrwInstallOSKSearch(brw);
  // The Latin letter and the year 0 each bring a message and a new dialog. The third set is valid
  // but empty, so it ends the search without a message: three openings, two messages, result
  // false.
  answers = {{"", "a", "", ""}, {"", "", "", "0"}, {"", "", "", ""}};
  EXPECT_FALSE(search->Search());
  EXPECT_EQ(messages, (std::vector<std::string>{kMsgOSKBadInput, kMsgOSKBadInput}));
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3, 4, 5}));
  // Cancelled: nothing either.
  EXPECT_FALSE(search->Search());
  // The script is used up by now, so this second search was cancelled at its first dialog.
  EXPECT_EQ(Codes().size(), 5u);
}

// Persons 1 and 3 sound like Иванов too, but they were filtered out beforehand and must not come
// back. Of 2, 4 and 5 only Иванова remains.
TEST_F(OSKSearchTest, OnlyTheCurrentSelectionNarrows) {
  Open(true);
  auto* search = BrwInstallOSKSearch(brw);
  NarrowTo({2, 4, 5});
  answers = {{"Иванов", "", "", ""}};
  EXPECT_TRUE(search->Search());
  EXPECT_EQ(Codes(), (std::vector<int>{2}));
}

TEST_F(OSKSearchTest, WithoutNameFieldsTheDialogAsksSurnameAndYear) {
  Open(false);
  auto* search = BrwInstallOSKSearch(brw);
  ASSERT_NE(search, nullptr);
  // Two values now, surname and year. The empty surname sets no condition, so the year alone picks
  // 1, 3 and 4.
  answers = {{"", "1970"}};
  EXPECT_TRUE(search->Search());
  EXPECT_EQ(asked, (std::vector<size_t>{2}));
  EXPECT_EQ(Codes(), (std::vector<int>{1, 3, 4}));
}

TEST_F(OSKSearchTest, TheLocalMenuOffersTheSearchInTheSelectionSubmenu) {
  Open(true);
  ASSERT_NE(BrwInstallOSKSearch(brw), nullptr);
  cellui::TMenuItem* chain = nullptr;
  // The event's handlers hang their items on chain, which starts empty and belongs to the test
  // afterwards.
  core::SendEvent(brw, cellui::kEvBuildLocalMenu, &chain);
  std::string last;
  // The inner loop overwrites last on each step, so it ends with the final item of the submenu.
  // The check below therefore also fixes the place of the search, not just its presence.
  for (cellui::TMenuItem* i = chain; i != nullptr; i = i->Next)
    if (i->SubMenu != nullptr && i->HelpCtx == 528)
      for (cellui::TMenuItem* j = i->SubMenu->Items; j != nullptr; j = j->Next) last = j->Name + "=" + std::to_string(j->Command);
  EXPECT_EQ(last, std::string(kOSKSearchTitle) + "=65504");
  // The chain is wrapped in a menu so that DisposeMenu releases the items together with their
  // submenus.
  cellui::TMenu* menu = cellui::NewMenu(chain);
  cellui::DisposeMenu(menu);
}

// What the record dialog of the search was given, and what the user types into it.
struct AskedRecord {
  std::string title;
  std::vector<std::string> fields;  // name=title/length, open for input
  std::vector<std::string> typed;
  int runs = 0;
};
// The hook is a plain function and cannot capture the test's locals, so what it notes and what it
// types are kept in this one static object.
AskedRecord& Asked() {
  static AskedRecord asked;
  return asked;
}
// Plays the user of the record dialog. It notes the title and the fields, then writes the typed
// values into the record by position, stopping at the shorter of the two. With nothing typed it
// returns false, as a cancelled dialog does, and leaves the record alone.
bool NoteRecordDialog(dblayer::tIARecord* record, std::string_view title) {
  AskedRecord& a = Asked();
  ++a.runs;
  a.title = std::string(title);
  a.fields.clear();
  for (int n = 1; n <= record->FieldNum(); ++n)
    a.fields.push_back(record->FieldName(n) + "=" + record->FullFieldName(n) + "/" +
                       std::to_string(record->FieldLen(n)) + ((record->FieldSpecific(n) & 1) ? "" : " closed"));
  if (a.typed.empty()) return false;
  for (int n = 1; n <= record->FieldNum() && size_t(n) <= a.typed.size(); ++n)
    record->SetAsStringByNumber(n, a.typed[size_t(n - 1)]);
  return true;
}

// Without a dialog of its own the search asks its values in one record dialog through data
// entry's service: the fields by the table's columns, each open; what is typed there narrows.
TEST_F(OSKSearchTest, TheValuesAreAskedInOneRecordDialog) {
  Open(true);
  services_.reset();
  // A null dialog makes the search turn to the record dialog; messages are still collected.
  services_.emplace(tOSKSearchServices{nullptr, [this](const std::string& text) { messages.push_back(text); }});
  auto* search = BrwInstallOSKSearch(brw);
  const requests::tEnterUserParam earlier = requests::SetEnterUserParamHook(&NoteRecordDialog);
  // The static object outlives a test, so it is emptied before use.
  Asked() = {};
  Asked().typed = {"Иванов", "П", "", "1970"};
  EXPECT_TRUE(search->Search());
  EXPECT_EQ(Asked().runs, 1);
  EXPECT_EQ(Asked().title, kOSKSearchTitle);
  // The lengths are one more than the characters allowed: 20 gives 21, 1 gives 2 and 4 gives 5. No
  // field carries the closed mark, so the user can type in all four.
  EXPECT_EQ(Asked().fields, (std::vector<std::string>{"surname=Шаблон фамилии/21", "name=Первая буква имени/2",
                                                      "patr=Первая буква отчества/2", "year=Год рождения/5"}));
  EXPECT_EQ(Codes(), (std::vector<int>{3}));
  // Cancelled: nothing changes.
  Asked().typed.clear();
  EXPECT_FALSE(search->Search());
  // Still the selection of the first search: cancelling does not widen it again.
  EXPECT_EQ(Codes(), (std::vector<int>{3}));
  // The hook is global, so the earlier one is put back for the tests that follow.
  requests::SetEnterUserParamHook(earlier);
}

}  // namespace
}  // namespace browsers
