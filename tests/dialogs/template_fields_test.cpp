/*
 * Checks template elements that work on database records: fields, value lists, request lists and
 * the joint input, with the windows and bars around browsers. The fixture starts an engine and
 * creates a small database for each test. A test usually positions people_ on a person, inserts
 * elements into a schema, binds them with SetupData, and then calls Build, in that order. Fakes
 * answer the events that ask for a browser, a request or a record changer, and TearDown checks
 * that no fake browser or request is left alive.
 */
#include <cstring>

#include "core/case_tables.h"
#include "core/collections.h"
#include "core/runtime_init.h"
#include "dblayer/dblayer.h"
#include "dialogs/template_fields.h"
#include "dialogs/view_ops.h"
#include "dialogs_fixture.h"
#include "engine/context.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/platform/test_support.h"

namespace dialogs {
namespace {

using testing_support::Bytes;
using testing_support::CommandEv;
using testing_support::DialogsTest;
using Hook = cellui::testing_support::Hook;
using dblayer::tTable;

// Stands in for the table browser of the browsers layer: reads the rows of its table.
class FakeBrowser : public tValueListBrowser {
 public:
  // The browser takes over the table and frees it when it dies. Without a table a row count of 0
  // or more must be given, since -1 sends RowCount to the table.
  FakeBrowser(const tRect& r, tTable* table, int32_t rows = -1) : tValueListBrowser(r), rows_(rows) {
    Table = table;
    ++live;
  }
  ~FakeBrowser() override {
    core::DisposeObject(Table);
    --live;
  }
  int32_t RowCount() override { return rows_ >= 0 ? rows_ : Table->tItemNum(); }
  int TotalColumnWidth() override { return 30; }
  std::vector<std::string> Column(const char* field) {
    std::vector<std::string> out;
    const int n = Table->Rec()->FieldFromNameE(field);
    // Positions count from 1. Each ItemGet moves the table's current record, which is left at the
    // last row afterwards.
    for (int32_t p = 1; p <= Table->tItemNum(); ++p) {
      Table->ItemGet(p);
      std::string text = Table->Rec()->FieldToStr(n);
      // Cuts the trailing blanks. For a text of blanks alone the search gives npos, and npos + 1
      // is 0, so the whole text goes.
      text.erase(text.find_last_not_of(' ') + 1);
      out.push_back(text);
    }
    return out;
  }
  bool PrepareAs(std::string_view name) override {
    // Notes the name and agrees, which lets a test see whether and under what name the list was
    // prepared.
    prepared.emplace_back(name);
    return true;
  }
  std::vector<std::string> prepared;
  // Counts the objects between constructor and destructor, so one that is freed twice or not at
  // all shows up in TearDown.
  static inline int live = 0;

 private:
  int32_t rows_;
};

// Stands in for a request of the requests layer: the rows of its table with KEY = key.
class FakeRequest : public tListRequest {
 public:
  FakeRequest(std::string table, int32_t key) : table_(std::move(table)), key_(key) { ++live; }
  ~FakeRequest() override { --live; }
  std::string TableName() override { return table_; }
  void Run(tTable* table) override {
    // The request works on a TTabSelect1; the cast is used without a check, so a table of another
    // class must not come here.
    auto* select = dynamic_cast<dblayer::TTabSelect1*>(table);
    // The limit gets the address of key_, a member, which stays valid as long as the request
    // lives.
    select->Restrictors()->Add(new dblayer::tOneLimit(select, &key_, 1, 0, 1));
    static_cast<dblayer::TAZnTable*>(table)->Filters();
  }
  void AddCondition(std::string_view field, int operation, std::string_view value) override {
    // An empty value leaves a blank at the end of the entry, as in "KEY 21 ".
    log.push_back(std::string(field) + " " + std::to_string(operation) + " " + std::string(value));
  }
  void Reset() override { log.push_back("reset"); }
  std::vector<std::string> log;
  static inline int live = 0;

 private:
  std::string table_;
  int32_t key_;
};

// PEOPLE(KEY, NAME, MEMO) and PHONES(KEY, NUM) made through the layer, three people and four
// phones, in a database opened as the main one.
class TemplateFieldsTest : public DialogsTest {
 protected:
  void SetUp() override {
    // The order matters: runtime, database layer and view operations come first, then the engine,
    // and the database is opened last because it runs on them.
    DialogsTest::SetUp();
    core::InitRuntime();
    dblayer::InitDbLayer();
    InitViewOps();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
    // Description writes the schema file and returns its path, so the file exists by the time it
    // is opened.
    db_ = dblayer::DataBaseOpen(Description(), true);
    ASSERT_NE(db_, nullptr);
    for (const char* name : {"PEOPLE", "PHONES"})
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaAddr(name)), 0);
    people_ = db_->GetSubTable("PEOPLE");
    ASSERT_NE(people_, nullptr);
    Add(people_, {{"KEY", "1"}, {"NAME", "Иванов"}, {"MEMO", "заметка"}});
    // Persons 2 and 3 have an empty memo, which the data question later has to tell from the
    // filled one of person 1.
    Add(people_, {{"KEY", "2"}, {"NAME", "Петров"}, {"MEMO", ""}});
    Add(people_, {{"KEY", "3"}, {"NAME", "Сидоров"}, {"MEMO", ""}});
    tTable* phones = db_->GetSubTable("PHONES");
    // Person 3 has no phones, and key 9 belongs to nobody. So a linked list can be empty, and
    // "999" turns up just where the link is switched off.
    for (auto [key, num] : {std::pair{"1", "111"}, {"1", "112"}, {"2", "221"}, {"9", "999"}})
      Add(phones, {{"KEY", key}, {"NUM", num}});
    core::DisposeObject(phones);
    // Answers the event that asks for a browser: it builds one from the bounds and table in the
    // event, hands over the bars and remembers the link field. It works for an element once
    // InstallBrowsers has attached it.
    browsers_ = std::make_unique<Hook>([this](core::tEventCall& call) {
      auto* p = static_cast<tEvent_vtnuqCreateQualityBrowser*>(call.Data);
      p->Browser = new FakeBrowser(p->Bounds, p->Table, browser_rows);
      p->Browser->HBar = p->HBar;
      p->Browser->VBar = p->VBar;
      last_field = p->FieldName;
    });
  }
  void TearDown() override {
    // The table is freed while the engine still runs. The live counters are read after the
    // shutdown, when the tests' own schemas and dialogs are gone too.
    core::DisposeObject(people_);
    engine_.Stop();
    dblayer::DoneDbLayer();
    DoneViewOps();
    EXPECT_EQ(FakeBrowser::live, 0);
    EXPECT_EQ(FakeRequest::live, 0);
    core::DoneRuntime();
    DialogsTest::TearDown();
  }
  std::string Description() {
    dblayer::TSchemaDef def;
    def.PutDataBaseName("BOOK");
    // One KEY definition serves both tables, which is what lets a phone be linked to its person.
    auto* key = dblayer::CreateSchemaField(&def, "KEY", "Код", dblayer::ftLongInt, 4, 0, "");
    auto* name = dblayer::CreateSchemaField(&def, "NAME", "Фамилия", dblayer::ftAsciz, 20, 0, "");
    auto* memo = dblayer::CreateSchemaField(&def, "MEMO", "Заметки", dblayer::ftMemo, 100, 0, "");
    auto* num = dblayer::CreateSchemaField(&def, "NUM", "Номер", dblayer::ftAsciz, 3, 0, "");
    dblayer::TSubSchema* people = dblayer::CreateSubSchema(&def, "PEOPLE", "Люди", "");
    people->PutModeOpen(3);
    // The key is given on input only; the name is required (0x0100).
    dblayer::CreateSubSchemaField(people, key, dblayer::kFieldData | dblayer::kFieldUnique |
                                                   dblayer::kFieldMain | 1, "", "");
    // The low digit says in which operations a field may be edited. KEY has 1 and NAME has 3, so
    // on operation 2 KEY is closed and NAME open.
    dblayer::CreateSubSchemaField(people, name, dblayer::kFieldData | 0x0100 | 3, "", "");
    dblayer::CreateSubSchemaField(people, memo, dblayer::kFieldData | 3, "", "");
    dblayer::TSubSchema* phones = dblayer::CreateSubSchema(&def, "PHONES", "Телефоны", "");
    phones->PutModeOpen(3);
    dblayer::CreateSubSchemaField(phones, key, dblayer::kFieldData | dblayer::kFieldKey | 3, "", "");
    dblayer::CreateSubSchemaField(phones, num, dblayer::kFieldData | 3, "", "");
    const std::string file = dir_.path() + "/BOOK.ZST";
    dblayer::SchemaDefWrite(file, def);
    return file;
  }
  static void Add(tTable* t, std::initializer_list<std::pair<const char*, std::string>> values) {
    // The new record is filled in a separate change table and goes into the real one with
    // AddSimDomain, after which the change table is freed.
    dblayer::tSimTable* change = t->CreateChangeTab(0);
    for (const auto& [field, value] : values) {
      dblayer::tIARecord& r = *change->Rec();
      const int n = r.FieldFromNameE(field);
      if (r.FieldType(n) == dblayer::ftLongInt) {
        r.SetAsIntegerByNumber(n, std::stoi(value));
      } else if (r.FieldType(n) == dblayer::ftMemo) {
        std::string bytes = value;
        // The text is brought to the full length of the field with zero bytes, so the copy below
        // reads no further than the string and leaves no old bytes in the field.
        bytes.resize(r.FieldLen(n), '\0');
        std::memcpy(r.GetFieldAddr(n), bytes.data(), bytes.size());
      } else {
        r.SetAsStringByNumber(n, value);
      }
    }
    t->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // The people's record at position `p` in the table's buffer.
  void Current(int32_t p) { people_->ItemGet(p); }
  void InstallBrowsers(tVTemplate* element) {
    // All elements share the one handler, so last_field holds the link field of the browser made
    // last.
    core::InstallEventHandler(element, kEvCreateQualityBrowser, browsers_->Handler());
  }

  platform::testing::TempDir dir_;
  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  tTable* people_ = nullptr;
  int32_t browser_rows = -1;
  std::string last_field;
  std::unique_ptr<Hook> browsers_;
};

TEST_F(TemplateFieldsTest, FieldsBindOnlyToTheirExactTableAndTakeTheirTitle) {
  tVTSchema schema;
  auto* name = new tDBField("PEOPLE", "NAME");
  auto* titled = new tDBField("PEOPLE", "KEY");
  titled->SetTitle("Свой");
  // Differs from the real table name in letter case alone, which is enough to leave the field
  // unbound.
  auto* other_case = new tDBField("people", "NAME");
  auto* missing = new tDBField("PEOPLE", "NOSUCH");
  for (auto* f : {name, titled, other_case, missing}) schema.Insert(f);
  SetupData(&schema, people_, FieldFlags(1));
  EXPECT_EQ(name->Table, people_);
  // An element without a title takes the one of the field's schema; a title set before the binding
  // stays.
  EXPECT_EQ(name->Title, "Фамилия");
  EXPECT_EQ(titled->Title, "Свой");
  EXPECT_EQ(other_case->Table, nullptr);
  EXPECT_EQ(missing->Table, nullptr);
  tSchemaDialog* d = nullptr;
  // The two unbound fields do not stop the build, they just make nothing.
  ASSERT_TRUE(schema.Build(d));
  EXPECT_EQ(other_case->Controls->Count(), 0);  // no views, no label
  EXPECT_EQ(missing->Controls->Count(), 0);
  EXPECT_NE(name->Controls->ItemOfMark(mkLabel), nullptr);
  cellui::DestroyView(d);
}

TEST_F(TemplateFieldsTest, TheFieldKindMaskDisablesFieldsNotEditableInTheOperation) {
  struct Case {
    int operation;
    uint16_t opt;
    bool key_disabled;
    bool name_disabled;
  };
  // KEY may be edited on input and NAME also on change. So operation 2 closes KEY, operation 4
  // closes both, and toNoKindMask leaves both open in either case.
  const Case cases[] = {
      {1, 0, false, false},           {3, 0, false, false},
      {2, 0, true, false},            {2, toNoKindMask, false, false},
      {4, 0, true, true},             {4, toNoKindMask, false, false},
  };
  for (const Case& c : cases) {
    tVTSchema schema;
    auto* key = new tDBField("PEOPLE", "KEY");
    auto* name = new tDBField("PEOPLE", "NAME");
    key->Opt |= c.opt;
    name->Opt |= c.opt;
    schema.Insert(key);
    schema.Insert(name);
    // The closing happens in SetupData already, so no dialog is built here.
    SetupData(&schema, people_, FieldFlags(c.operation));
    EXPECT_EQ((key->Opt & toDisabled) != 0, c.key_disabled) << c.operation;
    EXPECT_EQ((name->Opt & toDisabled) != 0, c.name_disabled) << c.operation;
  }
  EXPECT_EQ(FieldFlags(0), 0u);
}

TEST_F(TemplateFieldsTest, ARecordDialogWithInputsMemoValueListLabelsFramesAndButtons) {
  // The record has to be in the buffer before the build, because the views are made from its
  // fields.
  Current(1);
  tVTSchema schema;
  schema.SetTitle("Человек");
  auto* key = new tDBField("PEOPLE", "KEY");
  auto* name = new tDBField("PEOPLE", "NAME");
  auto* memo = new tDBField("PEOPLE", "MEMO");
  memo->SetBox(tRect{{0, 0}, {50, 6}});
  memo->Opt |= toFramed;
  auto* phones = new tNonUniqueQuality("Телефоны", "PEOPLE", "PHONES", "KEY");
  phones->Opt |= toFramed;
  InstallBrowsers(phones);
  for (tVTemplate* t : std::initializer_list<tVTemplate*>{key, name, memo, phones}) schema.Insert(t);
  SetupData(&schema, people_, FieldFlags(2));
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  EXPECT_TRUE(d->Options & cellui::ofCenterX);
  EXPECT_TRUE(d->Options & cellui::ofCenterY);
  // Inputs are the field's display width + 2; the name is required.
  auto* name_input = dynamic_cast<TInputASCIIZ*>(name->MainControl());
  ASSERT_NE(name_input, nullptr);
  EXPECT_EQ(name_input->Width, RealFullSize(people_->Rec(), 2) + 2);
  EXPECT_TRUE(name_input->InputFlags & ifRequired);
  EXPECT_NE(dynamic_cast<TInputLongInt*>(key->MainControl()), nullptr);
  EXPECT_TRUE(key->MainControl()->State & cellui::sfDisabled);  // not editable on change
  // The memo edits the record's bytes, wraps at its width, and has its bars and indicator.
  auto* editor = dynamic_cast<TMemo*>(memo->MainControl());
  ASSERT_NE(editor, nullptr);
  // The editor works on the record's own bytes and not on a copy, so moving the table to another
  // record changes what lies under it.
  EXPECT_EQ(editor->Data, people_->Rec()->GetFieldAddr(3));
  EXPECT_TRUE(editor->WordWrap);
  EXPECT_NE(memo->Controls->ItemOfMark(mkVBar), nullptr);
  EXPECT_NE(memo->Controls->ItemOfMark(mkIndicator), nullptr);
  EXPECT_NE(dynamic_cast<tSimpleFrame*>(memo->Controls->ItemOfMark(mkFrame)), nullptr);
  std::string import_name;
  // The editor fills the string through the pointer; the name it gives is the record's data name
  // in upper case.
  EXPECT_NE(core::SendMess(editor, nullptr, 0xFFFF, &import_name, 0, kMsgImportName), nullptr);
  EXPECT_EQ(import_name, core::UpperCase(people_->Rec()->DataName()));
  EXPECT_FALSE(import_name.empty());
  // The value list of PHONES, linked by KEY.
  auto* browser = dynamic_cast<FakeBrowser*>(phones->MainControl());
  ASSERT_NE(browser, nullptr);
  // An element with a link passes the name of the link field to whoever makes the browser.
  EXPECT_EQ(last_field, "KEY");
  EXPECT_NE(phones->Controls->ItemOfMark(mkSelectLine), nullptr);  // the number indicator
  // The dialog runs and is accepted: the inputs write into the record.
  EXPECT_EQ(Run(d, {CommandEv(cellui::cmOK)}), cellui::cmOK);
  // The streamed text is evaluated when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(messages.empty()) << messages.front();
  auto* filtered = dynamic_cast<dblayer::TAZnTable*>(browser->Table);
  ASSERT_NE(filtered, nullptr);
  // The filter reads the person's key when it is applied. It has to be applied again after each
  // move to another person, or the list would keep the earlier rows.
  filtered->Filters();
  EXPECT_EQ(browser->Column("NUM"), (std::vector<std::string>{"111", "112"}));
  // The list follows the key of the record.
  Current(2);
  filtered->Filters();
  EXPECT_EQ(browser->Column("NUM"), (std::vector<std::string>{"221"}));
  Current(3);
  filtered->Filters();
  EXPECT_TRUE(browser->Column("NUM").empty());
  cellui::DestroyView(d);
  // The schema outlives its dialog and must not keep a pointer to it.
  EXPECT_EQ(schema.Dialog, nullptr);
}

TEST_F(TemplateFieldsTest, ValueListWithoutLinkShowsTheWholeTable) {
  Current(1);
  tVTSchema schema;
  auto* phones = new tNonUniqueQuality("Все", "PEOPLE", "PHONES", "KEY");
  // With the link off the browser gets an empty field name and all four phones, including the one
  // whose key belongs to no person.
  phones->Opt |= toNoLink;
  InstallBrowsers(phones);
  schema.Insert(phones);
  SetupData(&schema, people_, 1);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  auto* browser = dynamic_cast<FakeBrowser*>(phones->MainControl());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(last_field, "");
  static_cast<dblayer::TAZnTable*>(browser->Table)->KeyRecovery();
  EXPECT_EQ(browser->Column("NUM").size(), 4u);
  cellui::DestroyView(d);
}

TEST_F(TemplateFieldsTest, AValueListIsBlankUntilTheFirstIdleTickFillsIt) {
  Current(1);
  tVTSchema schema;
  auto* phones = new tNonUniqueQuality("Телефоны", "PEOPLE", "PHONES", "KEY");
  InstallBrowsers(phones);
  schema.Insert(phones);
  SetupData(&schema, people_, 1);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  auto* browser = dynamic_cast<FakeBrowser*>(phones->MainControl());
  ASSERT_NE(browser, nullptr);
  tbhQuality* handler = nullptr;
  // The event writes the address of the handler attached to the browser into the variable; null
  // would mean that no such handler is there.
  core::SendEvent(browser, kEvBrwFindHQuality, &handler);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(browser->LinkedField, 1);
  // The link points into the person's record, so it follows the record when the table moves.
  EXPECT_EQ(browser->LinkedValue, people_->Rec()->GetFieldAddr(1));
  // Before the first idle event a row is blanks over the full width, so opening the dialog does
  // not wait for the rows.
  EXPECT_EQ(browser->LineText(1), std::string(size_t(browser->Width), ' '));
  cellui::SetComeBackgroundTime();
  TEvent tick;
  tick.What = cellui::evIdle;
  browser->DoHandleEvent(tick);
  // The tick is used up by the filling and does not go on to others.
  EXPECT_EQ(tick.What, cellui::evNothing);
  EXPECT_EQ(handler->Filled, 1);
  // The linked field is not shown.
  EXPECT_EQ(browser->LineText(1), "111");
  EXPECT_EQ(browser->LineText(2), "112");
  cellui::DestroyView(d);
}

TEST_F(TemplateFieldsTest, EditingInAValueListFillsItAndLetsTheChangerSaveFirst) {
  Current(2);
  tVTSchema schema;
  auto* phones = new tNonUniqueQuality("Телефоны", "PEOPLE", "PHONES", "KEY");
  InstallBrowsers(phones);
  schema.Insert(phones);
  SetupData(&schema, people_, 1);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  auto* browser = dynamic_cast<FakeBrowser*>(phones->MainControl());
  ASSERT_NE(browser, nullptr);
  // Result 1 is the refusal, and Handled marks the event as answered.
  Hook refuse([](core::tEventCall& call) {
    static_cast<tEvent_LastChangerSaveData*>(call.Data)->Result = 1;
    call.Handled = true;
  });
  core::InstallAppEventHandler(kEvLastChangerSaveData, refuse.Handler());
  tEvent_BrwEditRec edit{1, 0};
  core::SendEvent(browser, kEvBrwEditRec, &edit);
  EXPECT_EQ(edit.Refused, 1);
  // The rows are there though no idle event was sent and the edit was refused: the filling comes
  // before the question to the changer.
  EXPECT_EQ(browser->LineText(1), "221");  // filled first
  // The handler hangs on the application and not on the dialog, so it has to go before the hook it
  // points to is destroyed.
  core::RemoveAppEventHandler(kEvLastChangerSaveData, refuse.Handler());
  edit = {1, 0};
  core::SendEvent(browser, kEvBrwEditRec, &edit);
  EXPECT_EQ(edit.Refused, 0);
  cellui::DestroyView(d);
}

TEST_F(TemplateFieldsTest, AValueListWithoutABrowserMakesNoViews) {
  tVTSchema schema;
  auto* phones = new tNonUniqueQuality("Телефоны", "PEOPLE", "PHONES", "KEY");
  // No handler for the browser event is installed, so nobody supplies a browser. The element stays
  // empty, its MainView is -1, and the dialog is built all the same.
  schema.Insert(phones);
  SetupData(&schema, people_, 1);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  EXPECT_EQ(phones->Controls->Count(), 0);
  EXPECT_EQ(phones->MainView, -1);
  cellui::DestroyView(d);
}

TEST_F(TemplateFieldsTest, DataExistAsksTheFieldsAndTheLinkedTable) {
  struct Case {
    int32_t person;
    bool memo;
    bool phones;
  };
  const Case cases[] = {{1, true, true}, {2, false, true}, {3, false, false}};
  for (const Case& c : cases) {
    Current(c.person);
    tVTSchema schema;
    auto* memo = new tDBField("PEOPLE", "MEMO");
    auto* phones = new tNonUniqueQuality("Телефоны", "PEOPLE", "PHONES", "KEY");
    schema.Insert(memo);
    schema.Insert(phones);
    SetupData(&schema, people_, 1);
    // No dialog is built: the question is answered from the bound record and the linked table
    // alone.
    EXPECT_EQ(SendTemplateMessage(memo, tmDataExist, nullptr), c.memo) << c.person;
    EXPECT_EQ(SendTemplateMessage(phones, tmDataExist, nullptr), c.phones) << c.person;
    // With this flag the answer is no even for person 1, who has two phones.
    phones->Opt |= toNoDataAsk;
    EXPECT_FALSE(SendTemplateMessage(phones, tmDataExist, nullptr));
  }
}

TEST_F(TemplateFieldsTest, ANarrowLookupIsWidenedAtTheInputsExpense) {
  const tSelectFieldBuilder saved = SelectFieldBuilder();
  // Supplies a bare view as the lookup, enough to measure how the width is shared out.
  SelectFieldBuilder() = [](const tRect& r, dblayer::tIARecord*, int, tView*) -> tView* {
    return new cellui::tView(r);
  };
  tVTSchema schema;
  auto* num = new tDBField("PHONES", "NUM");
  num->LabelPos = 3;
  // The number is 3 characters: an input of 5, and 2 columns left for the lookup.
  num->SetBox(tRect{{0, 0}, {7, 1}});
  schema.Insert(num);
  tTable* phones = db_->GetSubTable("PHONES");
  SetupData(&schema, phones, 1);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  tView* input = num->Controls->ItemOfMark(mkInput);
  tView* lookup = num->Controls->ItemOfMark(mkSelect);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(RealFullSize(phones->Rec(), 2), 3);
  EXPECT_EQ(input->Width, 4);
  // The box of 7 is split 5 and 2 at first. The lookup needs 3, so the input gives up one column
  // and becomes 4; the total stays 7.
  EXPECT_EQ(lookup->Width, 3);
  EXPECT_EQ(lookup->Left, input->Left + 4);
  core::DisposeObject(phones);
  cellui::DestroyView(d);
  SelectFieldBuilder() = saved;
}

TEST_F(TemplateFieldsTest, MkWindowReservesCounterRoomAndFitsTheRows) {
  struct Case {
    int32_t rows;
    int d;
    int height;
  };
  // The browser is 22 rows high and the window adds 2, which is where 24 comes from; three rows
  // need no more than 7. For 10000 rows the counter is 4 + 11 = 15 wide and the bar begins at 4 +
  // 15 = 19.
  const Case cases[] = {{3, 0, 7}, {500, 0, 24}, {10000, 4, 24}, {9000000, 8, 24}};
  for (const Case& c : cases) {
    // There is no table behind this browser, so the count comes from the case.
    auto* browser = new FakeBrowser(tRect{{1, 1}, {79, 23}}, nullptr, c.rows);
    browser->VBar = MkScrollBar(tRect{{0, 0}, {1, 5}}, true);
    browser->HBar = MkScrollBar(tRect{{0, 0}, {5, 1}}, false);
    cellui::tWindow* w = nullptr;
    MkWindow(browser, "Список", w, true);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Height, c.height) << c.rows;
    EXPECT_EQ(w->Width, 32);  // the columns' 30 + 2
    EXPECT_EQ(browser->HBar->Left, c.d + 15) << c.rows;
    // The columns take 30 and the window is made to fit them, so there is nothing to scroll
    // sideways.
    EXPECT_FALSE(browser->HBar->State & cellui::sfVisible);
    tDlgInd* counter = nullptr;
    for (tView* v = w->First(); v != nullptr; v = v->NextView())
      if (auto* i = dynamic_cast<tDlgInd*>(v)) counter = i;
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->Width, c.d + 11) << c.rows;
    // The browser now belongs to the window, so destroying the window ends both.
    EXPECT_EQ(browser->Owner, w);
    cellui::DestroyView(w);
  }
}

// A record changer as the data-entry layer would hand it over.
class FakeChanger : public tChangerLink {
 public:
  explicit FakeChanger(cellui::tView* dialog) : dialog_(dialog) {}
  uint16_t GetState() override { return state; }
  void SetState(uint16_t s) override {
    state = s;
    log.push_back("state " + std::to_string(s));
  }
  cellui::tView* Dialog() override { return dialog_; }
  void finish_Change_Rec(int mode) override {
    // The entry is written before the failure, so a save that raises still shows in the log.
    log.push_back("save " + std::to_string(mode));
    if (fail) core::Raise(core::EError("запись не сохранена"));
  }
  uint16_t state = 0;
  bool fail = false;
  std::vector<std::string> log;

 private:
  cellui::tView* dialog_;
};

TEST_F(TemplateFieldsTest, LastChangerSaveDataSavesAChangedRecordAndAlwaysReloads) {
  class Listener : public cellui::tView {
   public:
    explicit Listener(std::vector<std::string>* log) : cellui::tView(tRect{{1, 1}, {2, 2}}), log_(log) {
      EventMask |= cellui::evBroadcast;
    }
    void HandleEvent(TEvent& e) override {
      if (e.What == cellui::evBroadcast) log_->push_back("broadcast " + std::to_string(e.Command));
    }

   private:
    std::vector<std::string>* log_;
  };
  auto* dialog = new tDialogCont(tRect{{0, 0}, {20, 5}}, "");
  FakeChanger changer(dialog);
  // The listener writes into the changer's own log, so broadcasts, state changes and saves appear
  // in one order.
  dialog->Insert(new Listener(&changer.log));
  ActiveChangerHook() = [&changer] { return &changer; };
  struct Case {
    uint16_t state;
    bool fail;
    bool result;
    std::vector<std::string> log;
  };
  // From 0x0010, bit 0x0100 is set for the time of the save (272), bit 0x0001 is added after
  // success (273), and then 0x0100 is taken off (17). If the save raises, the state returns to 16
  // without 0x0001. The reload broadcast, 43908, is sent in both cases.
  const Case cases[] = {
      {0x0000, false, true, {}},  // nothing changed
      {0x0011, false, true, {}},  // already saved
      {0x0018, false, true, {}},  // viewing
      {0x0010, false, true,
       {"broadcast 522", "state 272", "save 1", "state 273", "state 17", "broadcast 43908"}},
      {0x0010, true, false,
       {"broadcast 522", "state 272", "save 1", "state 16", "broadcast 43908"}},
  };
  for (const Case& c : cases) {
    changer.state = c.state;
    changer.fail = c.fail;
    changer.log.clear();
    // A failed save comes out as the exception, so there is no result to compare.
    if (c.fail) EXPECT_THROW(LastChangerSaveData(), core::EError);
    else EXPECT_EQ(LastChangerSaveData(), c.result);
    EXPECT_EQ(changer.log, c.log) << c.state;
    // The bit that marks a running save must not remain, not even after an exception.
    EXPECT_FALSE(changer.state & 0x0100);
  }
  // A handler of the event may refuse.
  Hook refuse([](core::tEventCall& call) {
    static_cast<tEvent_LastChangerSaveData*>(call.Data)->Result = 1;
    call.Handled = true;
  });
  core::InstallAppEventHandler(kEvLastChangerSaveData, refuse.Handler());
  // The failing case left state 0x0010, so there is a change to save, and the handler's refusal
  // alone turns the result to false.
  EXPECT_FALSE(LastChangerSaveData());
  core::RemoveAppEventHandler(kEvLastChangerSaveData, refuse.Handler());
  ActiveChangerHook() = nullptr;
  // Without an active changer there is nothing to save, and that counts as success.
  EXPECT_TRUE(LastChangerSaveData());
  cellui::DestroyView(dialog);
}

TEST_F(TemplateFieldsTest, CompleteSchemaAddsMissingFieldsAndTheJointInput) {
  tVTSchema schema;
  schema.Insert(new tDBField("PEOPLE", "name"));  // shown, spelled otherwise
  // The list names the fields to leave out. Both it and the search for fields already shown ignore
  // letter case: "name" covers NAME and "memo" keeps MEMO out, so KEY is the one field added.
  CompleteSchema("PEOPLE", 1, &schema, {"memo"}, {}, nullptr);
  std::vector<std::string> added;
  tJointInput* joint = nullptr;
  for (int i = 0; i < schema.Count(); ++i) {
    if (auto* f = dynamic_cast<tDBField*>(schema.At(i))) added.push_back(f->FieldName);
    if (auto* j = dynamic_cast<tJointInput*>(schema.At(i))) joint = j;
  }
  EXPECT_EQ(added, (std::vector<std::string>{"name", "KEY"}));
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->Title, "Доп. информация");
  EXPECT_EQ(joint->Param, 2);
  ASSERT_EQ(joint->Links.size(), 1u);
  // PHONES is offered because it refers to people through KEY; the text shown for it is the title
  // of that table.
  EXPECT_EQ(joint->Links[0].Table, "PHONES");
  EXPECT_EQ(MakeSItems(joint->Links), (std::vector<std::string>{"Телефоны"}));
  // The tree holds a joint input now: no second one.
  EXPECT_EQ(AddJoint("PEOPLE", 1, &schema, {}, nullptr), nullptr);
  SetupData(&schema, people_, 1);
  // The joint input gets the person's record from SetupData, as the fields do.
  EXPECT_EQ(joint->Record, people_->Rec());
}

TEST_F(TemplateFieldsTest, NoJointInputForTablesAlreadyShownOrExcluded) {
  {
    tVTSchema schema;
    // A value list of PHONES in the tree already shows that table, so no link is left to offer.
    schema.Insert(new tNonUniqueQuality("Телефоны", "PEOPLE", "PHONES", "KEY"));
    EXPECT_EQ(AddJoint("PEOPLE", 1, &schema, {}, nullptr), nullptr);
  }
  {
    tVTSchema schema;
    // The exclusion ignores letter case. An unknown table and a null tree, tried below, also give
    // null and raise nothing.
    EXPECT_EQ(AddJoint("PEOPLE", 1, &schema, {"phones"}, nullptr), nullptr);
    EXPECT_EQ(AddJoint("NOSUCH", 1, &schema, {}, nullptr), nullptr);
    EXPECT_EQ(AddJoint("PEOPLE", 1, nullptr, {}, nullptr), nullptr);
  }
}

TEST_F(TemplateFieldsTest, DBFieldOfOffersNonEditableFieldsDisabledAndAddFieldsNot) {
  struct Case {
    uint16_t kind;
    const char* field;
    bool made;
    bool disabled;
  };
  // A field that may not be edited in the operation is still made, but disabled. A name the table
  // does not have gives false and no element.
  const Case cases[] = {
      {1, "KEY", true, false}, {2, "KEY", true, true},  {2, "NAME", true, false},
      {4, "NAME", true, true}, {4, "KEY", true, true},  {1, "NOSUCH", false, false},
  };
  for (const Case& c : cases) {
    tDBField* f = nullptr;
    EXPECT_EQ(DBFieldOf("PEOPLE", c.field, c.kind, f), c.made) << c.kind << c.field;
    if (f != nullptr) {
      EXPECT_EQ((f->Opt & toDisabled) != 0, c.disabled) << c.kind << c.field;
      // The field was put into no schema, so it still belongs to the caller.
      core::DisposeObject(f);
    }
  }
  tDBField* f = nullptr;
  EXPECT_FALSE(DBFieldOf("NOSUCH", "KEY", 1, f));
  // Deleting shows nothing editable, so AddFields adds nothing.
  tVTSchema schema;
  // DBFieldOf would give disabled fields here, whereas AddFields leaves out what cannot be edited.
  AddFields("PEOPLE", 4, &schema, {});
  EXPECT_EQ(schema.Count(), 0);
  AddFields("PEOPLE", 2, &schema, {});
  EXPECT_EQ(schema.Count(), 2);  // NAME and MEMO; KEY only on input
}

TEST_F(TemplateFieldsTest, SearchDBFieldComparesNamesExactly) {
  tVTSchema schema;
  auto* first = new tDBField("PEOPLE", "NAME");
  auto* inner = new tVTemplate();
  auto* second = new tDBField("PEOPLE", "NAME");
  inner->Insert(second);
  schema.Insert(first);
  schema.Insert(inner);
  // Both elements match; the nested one, inserted last, is the result. Unlike the search made when
  // a schema is completed, this one minds letter case.
  EXPECT_EQ(SearchDBField(&schema, "PEOPLE", "NAME"), second);
  EXPECT_EQ(SearchDBField(&schema, "people", "NAME"), nullptr);
  EXPECT_EQ(SearchDBField(&schema, "PEOPLE", "Name"), nullptr);
}

TEST_F(TemplateFieldsTest, FieldElementsStoreTheirNamesAsFixedBlocks) {
  tDBField field("PEOPLE", "NAME");
  field.Opt = 0;
  core::tRamStream s(64, 1024);
  field.Store(s);
  Bytes b(size_t(s.GetSize()));
  s.Seek(0);
  s.ReadRaw(b.data(), b.size());
  // The last 20 bytes are two blocks of fixed size, 11 and 9. Each has a length byte, the
  // characters and zeros up to its end, so the size does not depend on the names.
  const Bytes tail(b.end() - 20, b.end());
  EXPECT_EQ(tail, (Bytes{4, 'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0,  // FieldName, 11
                         6, 'P', 'E', 'O', 'P', 'L', 'E', 0, 0}));  // TableName, 9
  EXPECT_EQ(b.size(), 6 + 1 + 2 + 8 + 2 + 1 + 1 + 20u);
  tDBField loaded;
  s.Seek(0);
  loaded.Load(s);
  EXPECT_EQ(loaded.FieldName, "NAME");
  EXPECT_EQ(loaded.TableName, "PEOPLE");

  tQuality quality("PHONES");
  quality.LinkField = "KEY";
  core::tRamStream q(64, 1024);
  quality.Store(q);
  Bytes qb(size_t(q.GetSize()));
  q.Seek(0);
  q.ReadRaw(qb.data(), qb.size());
  EXPECT_EQ(qb, (Bytes{0, 0, 1, 0, 0, 0,                                  // master part
                       6, 'P', 'H', 'O', 'N', 'E', 'S', 0, 0,            // LinkTable, 9
                       3, 'K', 'E', 'Y', 0, 0, 0, 0, 0, 0, 0}));          // LinkField, 11
  // A stored length above the block is not trusted.
  Bytes damaged = qb;
  // Byte 6 follows the 6 bytes of the master part and is the length of LinkTable. The block has
  // room for 8 characters, so a length of 200 is cut to 8 and the two padding zeros become part of
  // the text. The expected string needs its explicit length, or it would end at the first zero.
  damaged[6] = 200;
  auto ds = StreamOf(damaged);
  tQuality back;
  back.Load(*ds);
  EXPECT_EQ(back.LinkTable, std::string("PHONES\0\0", 8));
  // LinkTable takes bytes 6 to 14, so a form of 12 bytes breaks off inside it and the load raises.
  auto cut = StreamOf(Bytes(qb.begin(), qb.begin() + 12));
  EXPECT_THROW(back.Load(*cut), core::EStreamException);
}

// A list element whose request comes from `key` (none when key is 0).
struct ListSetup {
  explicit ListSetup(tDBList* list, int32_t key) : list_(list), key_(key) {
    // The handler is taken from a member declared last. That works because all members are ready
    // before the constructor's body runs.
    core::InstallEventHandler(list, kEvGetRequest, hook.Handler());
  }
  tDBList* list_;
  int32_t key_;
  Hook hook{[this](core::tEventCall& call) {
    // Each question gets a new request, which the asker then owns. With key 0 the event is left as
    // it came, without a request. The lambda uses this object, so it must outlive the questions.
    if (key_ != 0) static_cast<tEvent_GetRequest*>(call.Data)->Request = new FakeRequest("PHONES", key_);
  }};
};

TEST_F(TemplateFieldsTest, AListShowsItsRequestsResultPreparedAndRoutesTheBrowsersEvents) {
  struct Case {
    std::string prepare_name;
    uint8_t prepare_as;
    uint8_t read_only;
    std::vector<std::string> prepared;
  };
  // An empty name falls back on the request's table, a given name is used as it is, and with
  // PrepareAs at 0 the browser is not prepared, whatever the name.
  const Case cases[] = {{"", 1, 0, {"PHONES"}}, {"СВОЙ", 1, 1, {"СВОЙ"}}, {"СВОЙ", 0, 1, {}}};
  for (const Case& c : cases) {
    tVTSchema schema;
    auto* list = new tDBList("Телефоны");
    list->PrepareName = c.prepare_name;
    list->PrepareAs = c.prepare_as;
    list->ReadOnly = c.read_only;
    ListSetup setup(list, 1);
    InstallBrowsers(list);
    schema.Insert(list);
    SetupData(&schema, people_, 1);
    tSchemaDialog* d = nullptr;
    ASSERT_TRUE(schema.Build(d));
    auto* browser = dynamic_cast<FakeBrowser*>(list->MainControl());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(last_field, "");  // no key link
    // The browser keeps the request it was filled from, which later lets its conditions be
    // changed.
    ASSERT_NE(browser->Request, nullptr);
    EXPECT_EQ(browser->Request->TableName(), "PHONES");
    EXPECT_EQ(browser->prepared, c.prepared) << c.prepare_name;
    EXPECT_EQ(browser->ReadOnly, c.read_only);
    // Blank until the first idle tick, then the request's rows.
    EXPECT_EQ(browser->LineText(1), std::string(size_t(browser->Width), ' '));
    cellui::SetComeBackgroundTime();
    TEvent tick;
    tick.What = cellui::evIdle;
    browser->DoHandleEvent(tick);
    EXPECT_EQ(browser->Column("NUM"), (std::vector<std::string>{"111", "112"}));
    // The browser's two events come to the element under its own names.
    std::vector<std::string> routed;
    // The payload is passed on by its address, so a 7 at the other end shows that the event's data
    // went through unchanged.
    int payload = 7;
    Hook first([&](core::tEventCall& call) { routed.push_back("1:" + std::to_string(*static_cast<int*>(call.Data))); });
    Hook second([&](core::tEventCall& call) { routed.push_back("2:" + std::to_string(*static_cast<int*>(call.Data))); });
    core::InstallEventHandler(list, kEvListRouted1, first.Handler());
    core::InstallEventHandler(list, kEvListRouted2, second.Handler());
    core::SendEvent(browser, kEvBrwRouted1, &payload);
    core::SendEvent(browser, kEvBrwRouted2, &payload);
    EXPECT_EQ(routed, (std::vector<std::string>{"1:7", "2:7"}));
    // The two hooks end with this round of the loop before the schema does, so the element must
    // not keep pointing at them.
    core::RemoveEventHandler(list, kEvListRouted1, first.Handler());
    core::RemoveEventHandler(list, kEvListRouted2, second.Handler());
    cellui::DestroyView(d);
  }
}

TEST_F(TemplateFieldsTest, AListHasDataWhenItsRequestFindsRecords) {
  struct Case {
    int32_t key;  // 0: no request
    bool data;
  };
  // Key 5 has a request that finds nothing, key 0 has no request. Both answer no, but a list with
  // an empty result still gets its browser.
  const Case cases[] = {{1, true}, {2, true}, {5, false}, {0, false}};
  for (const Case& c : cases) {
    tVTSchema schema;
    auto* list = new tDBList("Телефоны");
    ListSetup setup(list, c.key);
    InstallBrowsers(list);
    schema.Insert(list);
    SetupData(&schema, people_, 1);
    EXPECT_EQ(SendTemplateMessage(list, tmDataExist, nullptr), c.data) << c.key;
    list->Opt |= toNoDataAsk;
    EXPECT_FALSE(SendTemplateMessage(list, tmDataExist, nullptr));
    // The flag is taken off again so that the build below sees the element as it was.
    list->Opt &= uint16_t(~toNoDataAsk);
    // Without a request the element makes no views.
    tSchemaDialog* d = nullptr;
    ASSERT_TRUE(schema.Build(d));
    EXPECT_EQ(list->MainControl() != nullptr, c.key != 0) << c.key;
    cellui::DestroyView(d);
  }
}

TEST_F(TemplateFieldsTest, ARequestHandlerThatRaisesLeavesNothingBehind) {
  tDBList list("Телефоны");
  Hook raise([](core::tEventCall& call) {
    // The request is already in the event when the handler raises, so GetRequest has to free it on
    // the way out; the live count in TearDown would show a leftover.
    static_cast<tEvent_GetRequest*>(call.Data)->Request = new FakeRequest("PHONES", 1);
    core::Raise(core::EError("запрос не готов"));
  });
  core::InstallEventHandler(&list, kEvGetRequest, raise.Handler());
  EXPECT_THROW(list.GetRequest(), core::EError);
  // A request over a table the database does not have raises; the request is freed.
  Hook unknown([](core::tEventCall& call) {
    static_cast<tEvent_GetRequest*>(call.Data)->Request = new FakeRequest("NOSUCH", 1);
    call.Handled = true;
  });
  core::RemoveEventHandler(&list, kEvGetRequest, raise.Handler());
  core::InstallEventHandler(&list, kEvGetRequest, unknown.Handler());
  tTable* table = nullptr;
  tListRequest* request = nullptr;
  EXPECT_ANY_THROW(list.GetTable(table, request));
  // Both outputs stay null after the exception, so a caller has nothing to free.
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(request, nullptr);
}

TEST_F(TemplateFieldsTest, ChoiceWindowsRunOverTheirTablesAndFreeThem) {
  Current(1);
  tVTSchema schema;
  auto* phones = new tNonUniqueQuality("~Т~елефоны", "PEOPLE", "PHONES", "KEY");
  auto* list = new tDBList("Список");
  ListSetup setup(list, 2);
  std::vector<std::string> shown;
  // The rows are read while the browser is being made, since the window and its browser are gone
  // when the message returns.
  Hook browsers([&](core::tEventCall& call) {
    auto* p = static_cast<tEvent_vtnuqCreateQualityBrowser*>(call.Data);
    auto* b = new FakeBrowser(p->Bounds, p->Table);
    b->HBar = p->HBar;
    b->VBar = p->VBar;
    for (const std::string& num : b->Column("NUM")) shown.push_back(num);
    p->Browser = b;
  });
  for (tVTemplate* e : std::initializer_list<tVTemplate*>{phones, list}) {
    core::InstallEventHandler(e, kEvCreateQualityBrowser, browsers.Handler());
    schema.Insert(e);
  }
  SetupData(&schema, people_, 1);
  // Each window runs modally until the command that ends every modal view.
  for (tVTemplate* e : std::initializer_list<tVTemplate*>{phones, list}) {
    { TEvent end = CommandEv(cellui::cmEndAllModal); app->PutEvent(end); }
    // The ending command waits in the queue before the window opens, so the modal run meets it and
    // stops. An empty queue afterwards shows that a window really ran.
    EXPECT_TRUE(SendTemplateMessage(e, tmExecute, nullptr));
    EXPECT_TRUE(app->Pending.empty());
  }
  // The value list gives the two phones of person 1, the request list the one of key 2.
  EXPECT_EQ(shown, (std::vector<std::string>{"111", "112", "221"}));
  EXPECT_EQ(FakeBrowser::live, 0);
  // A changer that cannot save keeps the window shut.
  Hook refuse([](core::tEventCall& call) {
    static_cast<tEvent_LastChangerSaveData*>(call.Data)->Result = 1;
    call.Handled = true;
  });
  core::InstallAppEventHandler(kEvLastChangerSaveData, refuse.Handler());
  { TEvent end = CommandEv(cellui::cmEndAllModal); app->PutEvent(end); }
  EXPECT_TRUE(SendTemplateMessage(list, tmExecute, nullptr));
  // The message still counts as handled, but the command is untouched in the queue: no window ran
  // to take it. It is cleared so that nothing later picks it up.
  EXPECT_FALSE(app->Pending.empty());
  app->Pending.clear();
  core::RemoveAppEventHandler(kEvLastChangerSaveData, refuse.Handler());
}

TEST_F(TemplateFieldsTest, ConnectBrwNarrowsTheLinkedBrowsersRequest) {
  struct Case {
    int kind;
    bool has_request;
    std::vector<std::string> log;
  };
  // Kind 1 passes operation 2 with the value, kind 2 operation 21 and kind 0 operation 0, both
  // with an empty value. The last case starts without a request and must end with the same log.
  const Case cases[] = {{1, true, {"KEY 2 1", "reset"}},
                        {2, true, {"KEY 21 ", "reset"}},
                        {0, true, {"KEY 0 ", "reset"}},
                        {1, false, {"KEY 2 1", "reset"}}};
  FakeRequest* root = nullptr;
  // Makes a request for a browser that has none and remembers it, so root tells whether the hook
  // was asked.
  RootRequestHook() = [&](tTable*) { return root = new FakeRequest("PHONES", 1); };
  for (const Case& c : cases) {
    FakeBrowser master(tRect{{0, 0}, {10, 5}}, nullptr, 0);
    FakeBrowser linked(tRect{{0, 0}, {10, 5}}, nullptr, 0);
    root = nullptr;
    if (c.has_request) linked.Request = std::make_unique<FakeRequest>("PHONES", 1);
    ConnectBrw(&master, &linked, c.kind, "KEY", "1");
    EXPECT_EQ(linked.LinkMaster, &master);
    // The condition alone does not change the rows, so the linked browser is marked to read again.
    EXPECT_EQ(linked.NeedReRead, 1);
    EXPECT_EQ(root != nullptr, !c.has_request) << c.kind;
    ASSERT_NE(linked.Request, nullptr);
    EXPECT_EQ(static_cast<FakeRequest*>(linked.Request.get())->log, c.log) << c.kind;
  }
  RootRequestHook() = nullptr;
}

TEST_F(TemplateFieldsTest, TheRowIndicatorPutsTheColonOnItsColumn) {
  struct Case {
    int width;
    int32_t value, max;
    std::string text;
    int start;
  };
  // The colon stands on column (width - 5) / 2 + 1, counted from 1; never before cell 2.
  const Case cases[] = {{18, 4, 9, " 5:10 ", 4}, {18, 99, 999, " 100:1000 ", 2}, {11, 0, 0, " 1:1 ", 2}};
  // For width 18 the column is 13 / 2 + 1 = 7. In " 5:10 " the colon is the third character, so
  // the text starts at cell 4, counted from 0. For width 11 the column is 4, which would give cell
  // 1, and the lower bound makes it 2.
  for (const Case& c : cases) {
    FakeBrowser browser(tRect{{0, 0}, {10, 5}}, nullptr, 0);
    browser.VBar = MkScrollBar(tRect{{0, 0}, {1, 5}}, true);
    // Bar positions count from 0 and the text from 1: value 4 of 9 is shown as 5:10.
    browser.VBar->SetParams(c.value, 0, c.max, 1, 1);
    tDlgInd ind(tRect{{0, 0}, {int16_t(c.width), 1}}, &browser);
    EXPECT_EQ(ind.Text(), c.text);
    EXPECT_EQ(ind.TextStart(), c.start) << c.text;
    // The bar was put into no window, so the test has to destroy it.
    cellui::DestroyView(browser.VBar);
  }
}

TEST_F(TemplateFieldsTest, MkScrollBarTurnsTheBarByItsFlag) {
  struct Case {
    tRect r;
    bool vertical;
    int width, height;
  };
  // The flag decides and not the shape: a square box is narrowed to one column or one row. A
  // horizontal bar from a single cell is made 2 wide.
  const Case cases[] = {{{{0, 0}, {10, 10}}, true, 1, 10},
                        {{{0, 0}, {10, 10}}, false, 10, 1},
                        {{{0, 0}, {1, 1}}, false, 2, 1}};
  for (const Case& c : cases) {
    cellui::tScrollBar* bar = MkScrollBar(c.r, c.vertical);
    EXPECT_EQ(bar->Width, c.width);
    EXPECT_EQ(bar->Height, c.height);
    // The bar draws as it is turned.
    cellui::tScrollBar plain(c.vertical ? tRect{{0, 0}, {1, 10}} : tRect{{0, 0}, {10, 1}});
    EXPECT_TRUE(std::equal(std::begin(bar->Chars), std::end(bar->Chars), std::begin(plain.Chars)));
    cellui::DestroyView(bar);
  }
}

TEST_F(TemplateFieldsTest, TheJointInputsBoxWorksWithReferringRecordsUnderTheSavedKey) {
  Current(2);
  tVTSchema schema;
  CompleteSchema("PEOPLE", 2, &schema, {}, {}, nullptr);
  SetupData(&schema, people_, 2);
  tSchemaDialog* d = nullptr;
  ASSERT_TRUE(schema.Build(d));
  tJointInputView* box = nullptr;
  for (int i = 0; i < schema.Count(); ++i)
    if (auto* j = dynamic_cast<tJointInput*>(schema.At(i))) box = dynamic_cast<tJointInputView*>(j->MainControl());
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->Links.size(), 1u);
  EXPECT_EQ(box->Kind, 2);
  const int32_t two = 2;
  // The key is kept as the 4 raw bytes of the number, not as text.
  EXPECT_EQ(box->Key, std::string(reinterpret_cast<const char*>(&two), 4));
  std::vector<std::string> pressed;
  Hook press([&](core::tEventCall& call) {
    auto* p = static_cast<tEvent_JointPress*>(call.Data);
    int32_t key = 0;
    std::memcpy(&key, p->Key.data(), 4);
    pressed.push_back(p->Link->Table + " " + std::to_string(key));
  });
  core::InstallEventHandler(box, kEvJointPress, press.Handler());
  struct Case {
    bool changer;
    uint16_t state;
    bool refuse_save;
    bool works;
  };
  // The changer's record moves to key 3 meanwhile: the press takes the key it has then.
  const Case cases[] = {{false, 0x0008, false, false}, {true, 0x0000, false, false},
                        {true, 0x0008, true, false}, {true, 0x0008, false, true}};
  for (const Case& c : cases) {
    pressed.clear();
    // The box was built with key 2, and now the table moves to person 3. The expected "PHONES 3"
    // shows that the press does not use the key saved at the build.
    Current(3);
    struct WithRecord : FakeChanger {
      using FakeChanger::FakeChanger;
      // Adds the record to the fake changer, since the press takes the current key from there.
      dblayer::tIARecord* rec = nullptr;
      dblayer::tIARecord* Record() override { return rec; }
    } with_record(d);
    with_record.state = c.state;
    with_record.rec = people_->Rec();
    ActiveChangerHook() = [&]() -> tChangerLink* { return c.changer ? &with_record : nullptr; };
    Hook refuse([](core::tEventCall& call) {
      static_cast<tEvent_LastChangerSaveData*>(call.Data)->Result = 1;
      call.Handled = true;
    });
    if (c.refuse_save) core::InstallAppEventHandler(kEvLastChangerSaveData, refuse.Handler());
    box->Press(0);
    if (c.refuse_save) core::RemoveAppEventHandler(kEvLastChangerSaveData, refuse.Handler());
    // A press needs a changer, state 0x0008 and a save that is not refused. The first three cases
    // each lack one of these, and the event is not sent.
    EXPECT_EQ(pressed, c.works ? std::vector<std::string>{"PHONES 3"} : std::vector<std::string>{})
        << c.state;
    // The changer lives for one round of the loop, so the hook must let go of it here.
    ActiveChangerHook() = nullptr;
  }
  core::RemoveEventHandler(box, kEvJointPress, press.Handler());
  cellui::DestroyView(d);
}

}  // namespace
}  // namespace dialogs
