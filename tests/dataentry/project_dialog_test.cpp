// The project's record changer over CARDDB: the plain dialog without templates, the card with its
// technical block, the clash dialog and what its buttons do, the post loop's signals.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/sel_browser.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "dataentry/dataentry.h"
#include "print/export_log.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;
using testing::EntryTest;

// Screens are captured as UTF-8 while the literals here are in the OEM code page, so screen text
// is compared through this; Names() and the message boxes are compared with the literals as they
// stand.
std::string Utf8(const char* text) { return core::OemToUtf8(text); }

class ProjectDialogTest : public EntryTest {
 protected:
  core::Owned<dialogs::tRecordChanger> Changer() {
    core::Owned<dialogs::tRecordChanger> c(dialogs::CreateDialogChanger(OpenTable("CARDS")));
    EXPECT_NE(dynamic_cast<ticProject*>(c.get()), nullptr);
    return c;
  }
  // Plays one whole change: SetParams names record and flags, then pred_Change_Rec, Change_Rec
  // (the dialog) and post_Change_Rec follow, each just when the one before succeeded. True means
  // the record was posted; leaving the card with Esc gives false.
  bool Drive(dialogs::tRecordChanger* c, int op, int32_t line, std::vector<std::vector<cellui::TEvent>> events,
             uint16_t flags = 0) {
    // Each inner list of events is one step, and the screen is captured before its keys go in:
    // {PgDn}, {Esc} yields screens[0] with the first page and screens[1] with the page PgDn led
    // to. The captures append to screens, so loops clear it first.
    test_support::ScreenScript script(app_->app(), screens);
    script.Run(std::move(events));
    c->SetParams(line, 0, flags);
    if (!c->pred_Change_Rec(op)) return false;
    if (!c->Change_Rec(op)) return false;
    const bool posted = c->post_Change_Rec(op);
    c->Close();
    return posted;
  }
  // The Tabs follow the card's field order Код, Имя, Номер, and the accept command comes last. All
  // of it forms a single step, so a clash or a message that follows is on the next screen.
  static std::vector<cellui::TEvent> NewCard(const char* code, const char* name, const char* number) {
    std::vector<cellui::TEvent> keys = test_support::Typed(code);
    keys.push_back(KeyEv(cellui::kbTab));
    for (const cellui::TEvent& e : test_support::Typed(name)) keys.push_back(e);
    keys.push_back(KeyEv(cellui::kbTab));
    for (const cellui::TEvent& e : test_support::Typed(number)) keys.push_back(e);
    keys.push_back(CommandEv(kCmAccept));
    return keys;
  }
  std::vector<std::string> screens;
};

// Gives the card a title line, so that the card is built from templates.
void CardTemplate(core::tEventCall& call) {
  auto* e = static_cast<tEvent_CreateForm*>(call.Data);
  dialogs::tVTemplate* title = dialogs::MakeStatic("Карточка записи");
  title->SetBox(cellui::tRect{{1, 0}, {40, 1}});
  e->Schema->AtInsert(e->Schema->Count(), title);
}

TEST_F(ProjectDialogTest, WithoutTemplatesTheCardIsThePlainDialog) {
  core::Owned<dialogs::tRecordChanger> c = Changer();
  EXPECT_TRUE(Drive(c.get(), 2, 1, {{CommandEv(kCmAccept)}}));
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens[0].find(Utf8("Редактирование строки \"Карточки\"")), std::string::npos) << screens[0];
  EXPECT_EQ(dynamic_cast<ticProject*>(c.get())->Schema(), nullptr);
}

TEST_F(ProjectDialogTest, TheTechnicalBlockIsOnTheCardOnlyWhenEditing) {
  core::InstallAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  struct Case {
    int op;
    int32_t line;
    bool block;
  } cases[] = {{2, 1, true}, {1, 0, false}};
  for (const Case& k : cases) {
    screens.clear();
    core::Owned<dialogs::tRecordChanger> c = Changer();
    // The block is the card's last page.
    Drive(c.get(), k.op, k.line, {{KeyEv(cellui::kbPgDn)}, {KeyEv(cellui::kbEsc)}});
    // Esc leaves both cards, so the result of Drive says nothing and the two captures are what is
    // judged: the title on the first page, the block on the second.
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_NE(screens[0].find(Utf8("Карточка записи")), std::string::npos) << screens[0];
    EXPECT_EQ(screens[1].find(Utf8("Последнее изменение:")) != std::string::npos, k.block) << screens[1];
    EXPECT_EQ(screens[1].find(Utf8("--- * ---")) != std::string::npos, k.block);
  }
  core::RemoveAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
}

TEST_F(ProjectDialogTest, ACardOffersOnlyWhatTheChangeAllows) {
  core::InstallAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  struct Case {
    uint16_t flags;
    bool accept;
    bool remove;
  } cases[] = {{0, true, false}, {dialogs::kIcfDelete, true, true}, {dialogs::kIcfViewMode | dialogs::kIcfDelete, false, false}};
  // View mode outweighs the delete flag: with both set the card has neither Принять nor Удалить,
  // while the delete flag alone adds Удалить beside Принять.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    screens.clear();
    core::Owned<dialogs::tRecordChanger> c = Changer();
    Drive(c.get(), 2, 1, {{KeyEv(cellui::kbEsc)}}, k.flags);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_NE(screens[0].find(Utf8("Карточка записи")), std::string::npos) << screens[0];
    EXPECT_EQ(screens[0].find(Utf8("Принять")) != std::string::npos, k.accept) << screens[0];
    EXPECT_EQ(screens[0].find(Utf8("Удалить")) != std::string::npos, k.remove) << screens[0];
  }
  core::RemoveAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
}

TEST_F(ProjectDialogTest, ACardFromTemplatesShowsTheRecordAndWritesWhatIsTyped) {
  core::InstallAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  // The Tab passes over Код to Имя. The typed text replaces the old name as a whole, as the
  // outcome is Дельта and not a mix with Альфа.
  std::vector<cellui::TEvent> rename{KeyEv(cellui::kbTab)};
  for (const cellui::TEvent& e : test_support::Typed("Дельта")) rename.push_back(e);
  rename.push_back(CommandEv(kCmAccept));
  struct Case {
    int op;
    int32_t line;
    std::vector<cellui::TEvent> keys;
    const char* shown;  // on the card before any key
    std::vector<std::string> names;
  } cases[] = {
      {2, 1, rename, "Альфа", {"Дельта", "Бета"}},
      {1, 0, NewCard("3", "Гамма", "30"), "Карточка записи", {"Дельта", "Бета", "Гамма"}},
  };
  // The cases build on each other: the rename leaves Дельта and Бета, and the added card is
  // expected behind these two.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.op);
    screens.clear();
    core::Owned<dialogs::tRecordChanger> c = Changer();
    EXPECT_TRUE(Drive(c.get(), k.op, k.line, {k.keys}));
    ASSERT_FALSE(screens.empty());
    EXPECT_NE(screens[0].find(Utf8(k.shown)), std::string::npos) << screens[0];
    EXPECT_EQ(Names(), k.names);
  }
  // The technical block is the last page, after the table's own fields.
  screens.clear();
  core::Owned<dialogs::tRecordChanger> c = Changer();
  Drive(c.get(), 2, 1, {{KeyEv(cellui::kbPgDn)}, {KeyEv(cellui::kbEsc)}});
  ASSERT_EQ(screens.size(), 2u);
  // КатгДоступ, one of the table's own fields, stands on the first page and the placeholder on the
  // second; each is also checked to be absent from the other page, so the two groups do not mix.
  EXPECT_NE(screens[0].find(Utf8("КатгДоступ")), std::string::npos) << screens[0];
  EXPECT_EQ(screens[0].find(Utf8("--- * ---")), std::string::npos) << screens[0];
  EXPECT_NE(screens[1].find(Utf8("--- * ---")), std::string::npos) << screens[1];
  EXPECT_EQ(screens[1].find(Utf8("КатгДоступ")), std::string::npos) << screens[1];
  core::RemoveAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
}

TEST_F(ProjectDialogTest, TheJoinedInputsOfACardTakeTheKeyOfTheRecordOnceItIsWritten) {
  core::InstallAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  core::Owned<dialogs::tRecordChanger> c = Changer();
  auto* card = dynamic_cast<ticProject*>(c.get());
  std::string key_before;
  {
    test_support::ScreenScript script(app_->app(), screens);
    // The callback runs as the step begins, before its keys, and so sees the card of a record that
    // has no code yet. The walk ends at the null after the last view and remembers the key of the
    // joined input it meets.
    script.Run({NewCard("3", "Гамма", "30")}, [&] {
      if (auto* d = dynamic_cast<cellui::tGroup*>(card->Dialog()))
        for (cellui::tView* v = d->First(); v != nullptr; v = v->NextView())
          if (auto* j = dynamic_cast<dialogs::tJointInputView*>(v)) key_before = j->Key;
    });
    // The stages are called one by one because Drive closes the changer before it returns, while
    // the dialog has to be looked at after the post and before Close.
    c->SetParams(0, 0, 0);
    ASSERT_TRUE(c->pred_Change_Rec(1));
    ASSERT_TRUE(c->Change_Rec(1));
    ASSERT_NE(card->Joint(), nullptr) << "the card holds the joined lines";
    EXPECT_TRUE(c->post_Change_Rec(1));
  }
  core::RemoveAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  // A new record has no key while its card is filled; once written, the joined input has it.
  EXPECT_EQ(key_before, std::string(4, '\0'));
  dialogs::tJointInputView* joined = nullptr;
  if (auto* d = dynamic_cast<cellui::tGroup*>(card->Dialog()))
    for (cellui::tView* v = d->First(); v != nullptr; v = v->NextView())
      if (auto* j = dynamic_cast<dialogs::tJointInputView*>(v)) joined = j;
  ASSERT_NE(joined, nullptr);
  // The length is given because the literal holds zeros: built from the pointer alone the string
  // would stop after the first byte. The key is the typed code 3 in four bytes, low byte first.
  EXPECT_EQ(joined->Key, std::string("\x03\0\0\0", 4));
  c->Close();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета", "Гамма"}));
}

TEST_F(ProjectDialogTest, TheDialogsSaveAnOpenCardBeforeItsJoinedRecordsAreWorkedOn) {
  struct Case {
    const char* code;
    const char* name;
    const char* number;
    bool compound;
    bool saved;
    std::vector<std::string> names;
    std::vector<std::string> boxes;
  } cases[] = {
      // Saved at once; cancelled afterwards, the card stays and says so.
      {"3", "Гамма", "30", false, true, {"Альфа", "Бета", "Гамма"}, {"Внимание!  Карточка внесена в БД!"}},
      // A clash is told by the card and cleared; nothing is saved.
      {"4", "Бета", "20", true, false, {"Альфа", "Бета", "Гамма"},
       {"Запись уже существует!\r\rТаблица \"Карточки\" (добавление)."}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::optional<tCompoundKeyRule> rule;
    if (k.compound) rule.emplace("CARDS", std::vector<std::string>{"Имя", "Номер"}, 0);
    project::testing::Boxes().clear();
    core::Owned<dialogs::tRecordChanger> c = Changer();
    std::vector<cellui::TEvent> typed = NewCard(k.code, k.name, k.number);
    typed.pop_back();  // not accepted
    int rest = 0;
    std::optional<bool> saved;
    // Starts at 1, and saved starts empty, so that a callback that does not get to its second call
    // makes the test fail instead of passing on defaults.
    uint16_t error = 1;
    {
      test_support::ScreenScript script(app_->app(), screens);
      script.Run({typed, {KeyEv(cellui::kbEsc)}}, [&] {
        // The first call comes before anything is typed; at the second the fields are filled, the
        // card is open and Esc is still to come, which is the moment to save from within.
        if (++rest != 2) return;
        EXPECT_NE(dialogs::ActiveChanger(), nullptr);
        saved = dialogs::LastChangerSaveData();
        error = dynamic_cast<tdcProject*>(c->DataChanger())->ErrorCode();
      });
      c->SetParams(0, 0, 0);
      ASSERT_TRUE(c->pred_Change_Rec(1));
      // Esc ends the card, so the result is not looked at. In the first case the record is in the
      // table already and the cancel leaves it there; in the second nothing was written.
      c->Change_Rec(1);
      c->Close();
    }
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, k.saved);
    EXPECT_EQ(error, 0) << "no clash left to block the next check";
    EXPECT_EQ(project::testing::Boxes(), k.boxes);
    EXPECT_EQ(Names(), k.names);
  }
}

// CARDDB with the users of its own: USERS (Ответств. main, ИмяПольз.), user 7 "Иванов И.И.".
class CardUsersTest : public ProjectDialogTest {
 protected:
  dblayer::TSchemaDef* MakeSchema() override {
    using namespace dblayer;
    TSchemaDef* def = testing::CardSchema();
    TSubSchema* users = CreateSubSchema(def, "USERS", "Пользователи", "");
    users->PutModeOpen(3);
    users->PutSubFlag(7);
    // The field comes from the card schema by name, so USERS is keyed by the same Ответств. the
    // cards carry; the name field is new and is created for this table.
    CreateSubSchemaField(users, def->FindFieldAddr("Ответств."), kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
    CreateSubSchemaField(users, CreateSchemaField(def, "ИмяПольз.", "ИмяПольз.", ftAsciz, 40, 0, ""), 0x03, "", "");
    return def;
  }
  void SetUp() override {
    ProjectDialogTest::SetUp();
    dblayer::tTable* users = OpenTable("USERS");
    // The change table is made here, filled, added to USERS and then disposed of here:
    // AddSimDomain does not take it over.
    dblayer::tSimTable* change = users->CreateChangeTab(0);
    change->Rec()->SetAsInteger("Ответств.", 7);
    change->Rec()->SetAsString("ИмяПольз.", "Иванов И.И.");
    users->AddSimDomain(change);
    core::DisposeObject(change);
    AddCard(3, "Гамма", 30, [](dblayer::tIARecord& r) {
      // One code that USERS knows and one that it lacks, so a single card covers both the name and
      // the blank.
      r.SetAsInteger("КтоВвел", 7);
      r.SetAsInteger("Ответств.", 9);
    });
  }
};

TEST_F(CardUsersTest, TheTechnicalBlockNamesTheUsersInPlaceOfTheirCodes) {
  core::InstallAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  core::Owned<dialogs::tRecordChanger> c = Changer();
  Drive(c.get(), 2, 3, {{KeyEv(cellui::kbPgDn)}, {KeyEv(cellui::kbEsc)}});
  core::RemoveAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  ASSERT_EQ(screens.size(), 2u);
  std::string entered, responsible;
  std::istringstream lines(screens[1]);
  // The block is split into lines so that each user is judged on the row of its own label; a 7 or
  // 9 elsewhere on the page, in a date for example, does not count.
  for (std::string line; std::getline(lines, line);) {
    if (line.find(Utf8("Кто ввел:")) != std::string::npos) entered = line;
    if (line.find(Utf8("Ответственный:")) != std::string::npos) responsible = line;
  }
  EXPECT_NE(entered.find(Utf8("Иванов И.И.")), std::string::npos) << screens[1];
  EXPECT_EQ(entered.find('7'), std::string::npos) << entered;
  // A code no user has: no name, and no code either.
  ASSERT_FALSE(responsible.empty()) << screens[1];
  EXPECT_EQ(responsible.find('9'), std::string::npos) << responsible;
  EXPECT_EQ(responsible.find(Utf8("Иванов")), std::string::npos) << responsible;
}

// CARDDB with the export log's tables, so that cards of a table with an export code offer their
// reports and exports.
class CardReportsTest : public ProjectDialogTest {
 protected:
  dblayer::TSchemaDef* MakeSchema() override {
    using namespace dblayer;
    // CardSchema gives the base tables; both added ones are keyed by its Код and reuse its Строка,
    // so no new field is defined.
    TSchemaDef* def = testing::CardSchema();
    for (const char* name : {"RPT_MAIN", "EXP_PRN"}) {
      TSubSchema* t = CreateSubSchema(def, name, name, "");
      t->PutModeOpen(3);
      t->PutSubFlag(7);
      CreateSubSchemaField(t, def->FindFieldAddr("Код"), kFieldKey | 0x03, "", "");
      CreateSubSchemaField(t, def->FindFieldAddr("Строка"), 0x03, "", "");
    }
    return def;
  }
  // CARDS has export code 5 when `coded`.
  struct Codes : core::tSObject {
    bool coded = false;
    void Answer(core::tEventCall& call) {
      auto* e = static_cast<print::tEvent_TableExportCode*>(call.Data);
      if (coded && e->Name == "CARDS") e->Code = 5;
    }
  } codes;
};

TEST_F(CardReportsTest, ACardOfATableWithReportsOffersThemBesideTheReceivedRow) {
  core::InstallAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
  core::InstallEventHandler(db_, print::kEvTableExportCode, core::tEventHandler::Of<&Codes::Answer>(&codes));
  std::vector<ticProject*> attached;
  // The hook holds a reference to the local list, so it has to be emptied before the test ends, as
  // is done after the loop.
  RptExpHandlerHook() = [&](ticProject* card) { attached.push_back(card); };
  for (bool coded : {false, true}) {
    SCOPED_TRACE(coded);
    codes.coded = coded;
    attached.clear();
    screens.clear();
    EXPECT_EQ(NeedRrpExpButton("CARDS"), coded);
    core::Owned<dialogs::tRecordChanger> c = Changer();
    Drive(c.get(), 2, 1, {{KeyEv(cellui::kbPgDn)}, {KeyEv(cellui::kbEsc)}});
    ASSERT_EQ(screens.size(), 2u);
    std::string received_line;
    std::istringstream lines(screens[1]);
    for (std::string line; std::getline(lines, line);)
      if (line.find(Utf8("Поступило:")) != std::string::npos) received_line = line;
    ASSERT_FALSE(received_line.empty()) << screens[1];
    EXPECT_EQ(received_line.find(Utf8("Отчеты и экспорт")) != std::string::npos, coded) << screens[1];
    // With a code the hook is expected to be called once, with this very card; without one not at
    // all. The pointers are compared while the card still lives.
    EXPECT_EQ(attached, coded ? std::vector<ticProject*>{dynamic_cast<ticProject*>(c.get())} : std::vector<ticProject*>{});
  }
  RptExpHandlerHook() = nullptr;
  core::RemoveEventHandler(db_, print::kEvTableExportCode, core::tEventHandler::Of<&Codes::Answer>(&codes));
  core::RemoveAppEventHandler(kEvAppCreateForm, core::Proc2EventHandler(CardTemplate));
}


// The clash dialog shows the clashing records in a table browser: the browsers are started.
class ClashDialogTest : public ProjectDialogTest {
 protected:
  void SetUp() override {
    ProjectDialogTest::SetUp();
    // The browsers start after the base set-up and stop before the base tear-down, so what the
    // base provides is there for as long as they run.
    browsers::InitBrowsers();
  }
  void TearDown() override {
    browsers::DoneBrowsers();
    ProjectDialogTest::TearDown();
  }
};

TEST_F(ClashDialogTest, TheClashDialogFramesABrowserOfTheClashingRecords) {
  cellui::testing_support::Hook help([](core::tEventCall& call) {
    auto* p = static_cast<dialogs::tEvent_HelpContext*>(call.Data);
    if (p->Name == "9PA41TOJ5") p->HelpCtx = 1234;
  });
  core::InstallAppEventHandler(dialogs::kEvHelpContext, help.Handler());
  struct Case {
    uint8_t flags;
    bool result;  // a clash result to browse
    int buttons;
    int first_column;
  } cases[] = {{kCmpDuplicate, true, 3, 11}, {0, true, 2, 19}, {kCmpDuplicate, false, 3, 11}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.flags) * 2 + int(k.result));
    tCompaundData clash;
    clash.Flags = k.flags;
    // The clash owns the table until a dialog builds its browser from it. The dialog is given the
    // address of clash, so clash is declared first and goes last.
    if (k.result) clash.Result.reset(db_->GetSubTable("CARDS"));
    core::Owned<tRecListDialog> d(new tRecListDialog(75, &clash, "Внимание:", 10));
    EXPECT_EQ(d->Width, 76);
    EXPECT_EQ(d->Height, 15);
    EXPECT_EQ(d->HelpCtx, 1234);
    EXPECT_EQ(d->Valid(0), k.result) << "valid only with its browser";
    if (k.result) {
      EXPECT_EQ(clash.Result, nullptr) << "the browser takes the result";
    }
    std::vector<int> columns;
    browsers::tZnBrowser* browser = nullptr;
    for (cellui::tView* v = d->First(); v != nullptr; v = v->NextView()) {
      if (dynamic_cast<cellui::tButton*>(v) != nullptr) {
        // Inserting at the front turns the walk's order round, so columns[0] is the button met
        // last. It is expected at 11 with three buttons and at 19 with two.
        columns.insert(columns.begin(), v->Left);
        EXPECT_EQ(v->Top, 12) << "below the browser's frame";
      }
      if (auto* b = dynamic_cast<browsers::tZnBrowser*>(v)) browser = b;
    }
    ASSERT_EQ(int(columns.size()), k.buttons);
    EXPECT_EQ(columns[0], k.first_column);
    if (!k.result) {
      EXPECT_EQ(browser, nullptr);
      continue;
    }
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(d->Current, browser) << "the browser has the focus";
    EXPECT_NE(browser->Options & cellui::ofFramed, 0);
    EXPECT_EQ(browser->HelpCtx, 1234);
    // The browser takes rows 1 to 10, its frame uses row 11, and that is why the buttons were
    // expected on row 12.
    EXPECT_EQ((std::vector<int>{browser->Left, browser->Top, browser->Width, browser->Height}),
              (std::vector<int>{2, 1, 71, 10}));
    EXPECT_EQ(d->CurrentNumber(), 1) << "the first record is under the cursor";
  }
  core::RemoveAppEventHandler(dialogs::kEvHelpContext, help.Handler());
}

TEST_F(ClashDialogTest, ADuplicateFromTheClashDialogIsWrittenWithoutTheCheck) {
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, kCmpList | kCmpDuplicate);
  core::Owned<dialogs::tRecordChanger> c = Changer();
  // The first step fills and accepts the card, and the post finds record 1's key. The second
  // answers the clash dialog; with the duplicate command the card is written although the rule is
  // still in force, so Drive returns true.
  EXPECT_TRUE(Drive(c.get(), 1, 0, {NewCard("3", "Альфа", "10"), {CommandEv(kCmDuplicate)}}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета", "Альфа"}));
  ASSERT_GE(screens.size(), 2u);
  EXPECT_NE(screens[1].find(Utf8("Внимание:")), std::string::npos) << screens[1];
  EXPECT_NE(screens[1].find(Utf8("Альфа")), std::string::npos) << "the clashing record is listed";
  EXPECT_EQ(screens[1].find(Utf8("Бета")), std::string::npos) << "only the clashing record";
}

// Enter, even with the browser focused, goes back to the card through "Продолжить".
TEST_F(ClashDialogTest, EnterInTheBrowserContinuesWithTheCard) {
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, kCmpList | kCmpDuplicate);
  core::Owned<dialogs::tRecordChanger> c = Changer();
  EXPECT_FALSE(Drive(c.get(), 1, 0, {NewCard("3", "Бета", "20"), {KeyEv(cellui::kbEnter)}, {KeyEv(cellui::kbEsc)}}));
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_NE(screens[1].find(Utf8("Внимание:")), std::string::npos) << screens[1];
  EXPECT_EQ(screens[2].find(Utf8("Внимание:")), std::string::npos) << screens[2];
  EXPECT_NE(screens[2].find(Utf8("Бета")), std::string::npos) << "the card with its input";
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета"}));
}

// A record that already shares its key with another is edited: going to the record itself
// keeps the dialog; the other one is gone to.
TEST_F(ClashDialogTest, TheRecordBeingChangedIsNotGoneTo) {
  // Written before the rule exists, so records 2 and 3 can share the key (Бета, 20).
  AddCard(3, "Бета", 20);
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, kCmpList);
  core::Owned<dialogs::tRecordChanger> c = Changer();
  project::testing::BoxAnswer() = cellui::cmYes;
  project::testing::Boxes().clear();
  // Accepting record 2 lists records 2 and 3 with the cursor on 2. The first go-to therefore names
  // the card being edited and the dialog stays; after Down it names record 3, the question is
  // answered with yes and that card opens. Esc leaves it.
  Drive(c.get(), 2, 2,
        {{CommandEv(kCmAccept)}, {CommandEv(kCmGoTo)}, {KeyEv(cellui::kbDown)}, {CommandEv(kCmGoTo)}, {KeyEv(cellui::kbEsc)}});
  ASSERT_EQ(screens.size(), 5u);
  EXPECT_NE(screens[2].find(Utf8("Внимание:")), std::string::npos) << "still the clash dialog";
  EXPECT_EQ(project::testing::Boxes().size(), 1u) << "asked only for the other record";
  EXPECT_EQ(c->DataChanger()->Number(), 3) << "the card of the other record";
}

TEST_F(ClashDialogTest, GoingToTheClashingRecordOpensItsCardAndWritesNothingNew) {
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, kCmpList);
  core::Owned<dialogs::tRecordChanger> c = Changer();
  project::testing::BoxAnswer() = cellui::cmYes;
  // The change began as an addition, yet after the go-to the same changer edits record 2: the
  // typed card is dropped and the title tells of editing.
  Drive(c.get(), 1, 0, {NewCard("3", "Бета", "20"), {CommandEv(kCmGoTo)}, {KeyEv(cellui::kbEsc)}});
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_NE(screens[2].find(Utf8("Редактирование строки")), std::string::npos) << screens[2];
  EXPECT_NE(screens[2].find(Utf8("Бета")), std::string::npos);
  EXPECT_EQ(c->DataChanger()->Number(), 2) << "the card of the clashing record";
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета"}));
}

TEST_F(ClashDialogTest, AClashWithoutAListSaysSoAndShowsTheCardAgain) {
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, 0);
  core::Owned<dialogs::tRecordChanger> c = Changer();
  project::testing::Boxes().clear();
  EXPECT_FALSE(Drive(c.get(), 1, 0, {NewCard("3", "Бета", "20"), {KeyEv(cellui::kbEsc)}}));
  EXPECT_EQ(project::testing::Boxes(),
            (std::vector<std::string>{"Запись уже существует!\r\rТаблица \"Карточки\" (добавление)."}));
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_NE(screens[1].find(Utf8("Бета")), std::string::npos) << "the input kept";
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета"}));
}

TEST_F(ProjectDialogTest, WithoutTheBrowsersAClashListIsNotShownAndTheCardIsOfferedAgain) {
  // The fixture here does not start the browsers, so the list cannot be shown, and the test
  // expects the card back at once even though the rule allows a list and a duplicate.
  tCompoundKeyRule rule("CARDS", {"Имя", "Номер"}, kCmpList | kCmpDuplicate);
  core::Owned<dialogs::tRecordChanger> c = Changer();
  EXPECT_FALSE(Drive(c.get(), 1, 0, {NewCard("3", "Бета", "20"), {KeyEv(cellui::kbEsc)}}));
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1].find(Utf8("Внимание:")), std::string::npos) << screens[1];
  EXPECT_NE(screens[1].find(Utf8("Бета")), std::string::npos) << "the input kept";
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета"}));
}

TEST_F(ProjectDialogTest, AShutDownWhilePostingIsNotAPostAndGoesOn) {
  // The shut-down signal and the silent abort alike.
  struct Stop : core::tSObject {
    bool silent = false;
    // Two ways to break off a post. core::Abort does not return, so the raise below it belongs to
    // the other case.
    void Raise(core::tEventCall&) {
      if (silent) core::Abort();
      core::Raise(core::EAppShutDown("конец работы"));
    }
  } stop;
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    stop.silent = silent;
    core::Owned<dialogs::tRecordChanger> c = Changer();
    // Installed on this one changer, so the break comes from inside its post stage, after the card
    // has been filled and accepted.
    core::InstallEventHandler(c.get(), kEvIcPostOnce, core::tEventHandler::Of<&Stop::Raise>(&stop));
    try {
      Drive(c.get(), 1, 0, {NewCard("3", "Гамма", "30")});
      ADD_FAILURE() << "the signal was kept";
    } catch (const std::exception& e) {
      // RemovableException is false for signals that must travel on; an ordinary error here would
      // mean that the post had turned the stop into something a card may recover from.
      EXPECT_FALSE(core::RemovableException(e)) << e.what();
    }
    core::RemoveEventHandler(c.get(), kEvIcPostOnce, core::tEventHandler::Of<&Stop::Raise>(&stop));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета"}));
  }
}

}  // namespace
}  // namespace dataentry
