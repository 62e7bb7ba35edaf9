// The multiple choice over a small club: persons, groups and the memberships that pair them.
// A browser of memberships follows the persons' browser; adding in it chooses the groups.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/edit_rec.h"
#include "browsers/sel_browser.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/view_fixture.h"
#include "dblayer/schema_file.h"
#include "project/rights.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;

// The fixture makes a CLUB database with two persons, three groups and two pairs, and shows PEOPLE
// and MEMBERS in two browsers under one root. A test first queues the keys, then sends the add
// command to the members' browser, whose choice takes the queued keys while the command is being
// handled. What was stored is read back by Pairs, apart from the browsers.
class MultiSelectTest : public requests::testing::RequestsTest {
 protected:
  // The order matters: the engine runs before the database opens, the tables exist before rows are
  // added, and the rows are there before the browsers open their tables.
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    {
      using namespace dblayer;
      // The definition lives only inside this block. It is written to CLUB.ZST, and the database
      // is opened from that file, so the later code works on db_ and its schema.
      core::Owned<TSchemaDef> def(new TSchemaDef());
      def->PutDataBaseName("CLUB");
      auto field = [&](const char* name, uint8_t type, uint16_t size) {
        return CreateSchemaField(def.get(), name, name, type, size, 0, "");
      };
      tpSchemaField* person = field("Код", ftLongInt, 10);
      tpSchemaField* surname = field("Фамилия", ftAsciz, 20);
      tpSchemaField* group = field("Группа", ftLongInt, 10);
      tpSchemaField* title = field("Название", ftAsciz, 20);
      TSubSchema* people = CreateSubSchema(def.get(), "PEOPLE", "Люди", "");
      CreateSubSchemaField(people, person, kFieldMain | kFieldUnique | kFieldKey, "", "");
      CreateSubSchemaField(people, surname, kFieldData, "", "");
      TSubSchema* groups = CreateSubSchema(def.get(), "GROUPS", "Группы", "");
      CreateSubSchemaField(groups, group, kFieldMain | kFieldUnique | kFieldKey, "", "");
      CreateSubSchemaField(groups, title, kFieldData | kFieldSense, "", "");
      TSubSchema* members = CreateSubSchema(def.get(), "MEMBERS", "Членство", "");
      // Both fields of a pair take input; the person's comes from the person followed.
      CreateSubSchemaField(members, person, kFieldKey | kSpecInput, "", "");
      CreateSubSchemaField(members, group, kFieldKey | kSpecInput, "", "");
      for (TSubSchema* t : {people, groups, members}) {
        t->PutModeOpen(3);
        t->PutSubFlag(7);
      }
      const std::string file = dir_ / "CLUB.ZST";
      SchemaDefWrite(file, *def);
      db_ = DataBaseOpen(file, true);
      ASSERT_NE(db_, nullptr);
      for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
        ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
    }
    Add("PEOPLE", {{"Код", 1}}, {{"Фамилия", "Иванов"}});
    Add("PEOPLE", {{"Код", 2}}, {{"Фамилия", "Петров"}});
    const char* titles[] = {"Шахматы", "Шашки", "Го"};
    for (int g = 1; g <= 3; ++g) Add("GROUPS", {{"Группа", g}}, {{"Название", titles[g - 1]}});
    // The stored order is (1,1), then (2,3). The lists expected by the tests rely on it, with new
    // pairs coming after these two.
    Add("MEMBERS", {{"Код", 1}, {"Группа", 1}}, {});
    Add("MEMBERS", {{"Код", 2}, {"Группа", 3}}, {});

    cellui::InitViews();
    InitBrowsers();
    // Grants every right of the current menu item. The last test takes the delete rights away for
    // one case and fills the array again.
    project::CurrentItemRights().fill(1);
    root = new cellui::testing_support::TestRoot();
    people = Browser("PEOPLE", 0);
    members = Browser("MEMBERS", 10);
    // From here the members' browser shows the pairs whose Код is that of the current person. The
    // people's browser stands on Иванов, code 1, so one pair of the two is visible.
    members->RestrictToProvider(people, "Код");
    root->DrawView();
  }
  // Takes down in the reverse order of SetUp: the browsers go with the root while the database is
  // still open, and the database closes before the engine stops.
  void TearDown() override {
    cellui::DestroyView(root);
    DoneBrowsers();
    cellui::DoneViews();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  // Adds one record: the values are set by field name in a change table, which AddSimDomain then
  // stores in the real one. The change table stays the caller's and is disposed here.
  void Add(const char* name, std::vector<std::pair<const char*, int>> numbers,
           std::vector<std::pair<const char*, const char*>> texts) {
    core::Owned<dblayer::tTable> table(db_->GetSubTable(name));
    dblayer::tSimTable* change = table->CreateChangeTab(0);
    for (auto& [f, v] : numbers) change->Rec()->SetAsInteger(f, v);
    for (auto& [f, v] : texts) change->Rec()->SetAsString(f, v);
    table->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // Puts a browser into a window of 60 by 10 cells, leaving one cell around it for the frame. Tops
  // 0 and 10 place the two windows one under the other. The window belongs to the root and the
  // browser to the window, so the returned pointer is valid until the root is destroyed.
  tZnSBrowser* Browser(const char* name, int16_t top) {
    auto* w = new cellui::tWindow(tRect{{0, top}, {60, int16_t(top + 10)}}, name, 0);
    auto* b = new tZnSBrowser(tRect{{1, 1}, {59, 9}}, nullptr, nullptr,
                              db_->SubSchemaOpen(name)->GetNotVirtTable());
    b->AfterConstruction();
    w->Insert(b);
    root->Insert(w);
    return b;
  }
  // The memberships as stored, person and group, in record order.
  std::vector<std::pair<int, int>> Pairs() {
    std::vector<std::pair<int, int>> pairs;
    // A table opened afresh does not carry the browser's restriction to one person, so the pairs
    // of both persons are seen.
    core::Owned<dblayer::tTable> t(db_->SubSchemaOpen("MEMBERS")->GetNotVirtTable());
    // Records are numbered from 1 to tItemNum inclusive, and ItemGet must load a record before Rec
    // is read.
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      pairs.emplace_back(t->Rec()->GetAsInteger("Код"), t->Rec()->GetAsInteger("Группа"));
    }
    return pairs;
  }
  // Queue the keys before calling this: the choice runs inside HandleEvent and ends there. The
  // pump afterwards serves what is left in the queue.
  void AddMember() {
    TEvent e;
    e.What = cellui::evCommand;
    e.Command = cmBrwAdd;
    members->HandleEvent(e);
    root->Pump();
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  cellui::testing_support::TestRoot* root = nullptr;
  // Both browsers are owned by their windows under root. The pointers are only borrowed and must
  // not be deleted by a test.
  tZnSBrowser* people = nullptr;
  tZnSBrowser* members = nullptr;
};

// Starts from Иванов's pair (1,1). Unmarking group 1 deletes it, the refusal keeps group 2 out,
// and accepting on group 3 adds (1,3).
TEST_F(MultiSelectTest, TheChoiceDeletesUnmarkedPairsAndAddsMarkedOnesARefusedMarkStaysOff) {
  ASSERT_EQ(members->Limit.Y, 1) << "Иванов's one membership";
  // Marks asked of the handlers: the second group is refused.
  std::vector<std::pair<int32_t, int>> asked;
  testing_support::Hook refuse([&](core::tEventCall& call) {
    auto* ask = static_cast<tEvent_MultiSenseMark*>(call.Data);
    // State is the mark being asked for, not the present one: unmarking Шахматы arrives as {1, 0},
    // marking Шашки as {2, 1}.
    asked.emplace_back(ask->Record, ask->State);
    if (ask->Record == 2) ask->Answer = 0;
  });
  // The handler sits on the members' browser, not on the choice, which exists only while the
  // command runs. It is removed below, before the local hook it belongs to goes out of scope.
  core::InstallEventHandler(members, kEvMultiSenseMark, refuse.Handler());
  // Шахматы unmarked, Шашки refused, OK on Го marks it.
  root->Push(Key(' '));
  root->Push(Key(cellui::kbDown));
  root->Push(Key(' '));
  root->Push(Key(cellui::kbDown));
  // By now no group is marked. Enter on the unmarked Го asks for its mark as well, which is the
  // third entry, {3, 1}. Space does not move the cursor, hence the Down keys between the marks.
  root->Push(Key(cellui::kbEnter));
  AddMember();
  core::RemoveEventHandler(members, kEvMultiSenseMark, refuse.Handler());
  EXPECT_EQ(asked, (std::vector<std::pair<int32_t, int>>{{1, 0}, {2, 1}, {3, 1}}));
  // Петров's pair (2,3) is untouched and now comes first, since (1,1) before it was deleted and
  // (1,3) was added at the end.
  EXPECT_EQ(Pairs(), (std::vector<std::pair<int, int>>{{2, 3}, {1, 3}}));
  EXPECT_EQ(members->Limit.Y, 1) << "the browser shows Иванов's pairs again";
  EXPECT_EQ(members->MultiBrowser, nullptr);
}

// The marks are written only on acceptance: Шахматы is unmarked, yet after Esc the pair (1,1) is
// still stored. The second half takes the window away from the browser, and again no pair changes.
TEST_F(MultiSelectTest, CancelChangesNothingAndAHandlerMayTakeTheWindowOver) {
  root->Push(Key(' '));
  root->Push(Key(cellui::kbEsc));
  AddMember();
  EXPECT_EQ(Pairs(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 3}}));
  cellui::tView* taken = nullptr;
  testing_support::Hook take([&](core::tEventCall& call) {
    auto* made = static_cast<tEvent_MultiSenseWindow*>(call.Data);
    taken = made->Window;
    // With Handled set the browser leaves the window to the handler. No keys are queued for this
    // second add, and the test has to destroy the window itself.
    made->Handled = 1;
  });
  core::InstallEventHandler(members, kEvMultiSenseWindow, take.Handler());
  AddMember();
  core::RemoveEventHandler(members, kEvMultiSenseWindow, take.Handler());
  ASSERT_NE(taken, nullptr);
  cellui::DestroyView(taken);
  EXPECT_EQ(Pairs(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 3}}));
}

// Runs one add command per case, with the keys of all its rounds queued beforehand. A round uses
// them up to its Enter or Esc, and the next round takes the rest.
TEST_F(MultiSelectTest, TheChoiceIsOfferedAgainWhileTheContinuationAnswersYes) {
  struct Case {
    std::vector<uint16_t> keys;  // all rounds' keys, in order
    std::vector<bool> answers;   // the continuation's answers, in order
    size_t asked;                // how often it was asked
    std::vector<std::pair<int, int>> pairs;
  };
  using P = std::vector<std::pair<int, int>>;
  // In the second case the first round stores (1,2). The cursor starts on the first group again in
  // the second, so two Downs reach Го and add (1,3). The group marked earlier stays marked, so
  // (1,2) is kept.
  const Case cases[] = {
      // Шашки marked and accepted; offered again and cancelled: a cancel is never asked about.
      {{cellui::kbDown, ' ', cellui::kbEnter, cellui::kbEsc}, {true}, 1, P{{1, 1}, {2, 3}, {1, 2}}},
      // Two accepted rounds: Шашки, then Го; the second answer ends it.
      {{cellui::kbDown, ' ', cellui::kbEnter, cellui::kbDown, cellui::kbDown, ' ', cellui::kbEnter},
       {true, false},
       2,
       P{{1, 1}, {2, 3}, {1, 2}, {1, 3}}},
      // No continuation: once.
      {{cellui::kbDown, ' ', cellui::kbEnter}, {}, 0, P{{1, 1}, {2, 3}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // The pairs as the fixture made them.
    core::Owned<dblayer::tTable> all(db_->SubSchemaOpen("MEMBERS")->GetNotVirtTable());
    while (all->tItemNum() > 2) all->DeleteDomain(all->tItemNum());
    // The extra pairs were deleted through another table object, so the browser has to reread its
    // data before the next choice.
    members->Recovery();
    size_t asked = 0;
    // An empty list of answers stands for no continuation at all, not for one that says no. In the
    // lambda the bound is tested before the answer is read, so the list is not overrun.
    if (!c.answers.empty())
      members->MultiContinue = [&] { return asked < c.answers.size() && c.answers[asked++]; };
    else
      members->MultiContinue = nullptr;
    for (uint16_t k : c.keys) root->Push(Key(k));
    AddMember();
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(Pairs(), c.pairs);
    EXPECT_EQ(members->MultiBrowser, nullptr);
  }
  // The lambda refers to locals of the loop above, so the browser must not keep it beyond them.
  members->MultiContinue = nullptr;
}

// The pairs are written without a card, so the choice asks the rules a card would: a read-only
// or password-protected table of pairs and a user without the table's input right get no
// choice; without a right to delete, the pairs unmarked stay.
TEST_F(MultiSelectTest, TheChoiceKeepsToTheTableProtectionAndTheUsersRights) {
  dblayer::TSubSchema* pairs = db_->Schema()->FindSubSchemaAddr("MEMBERS");
  ASSERT_EQ(dblayer::GetMainDataBase(), db_);
  std::vector<std::string> said;
  // The replaced service collects the messages in said. It is declared after said, so it is gone
  // before the list it writes to.
  ScopedDynBrowserServices services([&] {
    tDynBrowserServices s;
    s.Inform = [&](const std::string& t) { said.push_back(t); };
    return s;
  }());
  // Installs a rights handler for MEMBERS on the database. Its pointer is not kept;
  // no_table_rights finds it again through the database and disposes of it, so the two must be
  // called in pairs.
  auto table_rights = [&](uint8_t input, uint8_t del) {
    auto* rights = new project::tTabRtsRecCol;
    rights->Insert(new project::tTabRtsRec{"MEMBERS", input, 1, del});
    new project::thTabRights(db_, rights, nullptr);
  };
  auto no_table_rights = [&] {
    project::thTabRights* handler = project::FindTabRightsHandler(db_);
    core::DisposeObject(handler);
  };
  using P = std::vector<std::pair<int, int>>;
  // The guard sets up one obstacle and unguard removes it, so the cases do not affect one another.
  // The keys are the same throughout: where the choice is refused both pairs stay as they were,
  // and where only deletion is forbidden (1,3) is added while (1,1) remains.
  struct Case {
    const char* what;
    std::function<void()> guard, unguard;
    std::vector<std::string> said;
    P pairs;
  };
  const Case cases[] = {
      {"read-only table", [&] { pairs->PutProtectLevel(1); }, [&] { pairs->PutProtectLevel(0); },
       {"Изменение данных запрещено!"}, P{{1, 1}, {2, 3}}},
      // The day's password is asked, and the dialog ends unanswered.
      {"table with the day's password", [&] { pairs->PutProtectLevel(2); }, [&] { pairs->PutProtectLevel(0); },
       {}, P{{1, 1}, {2, 3}}},
      {"no input right in TAB_RTS", [&] { table_rights(0, 1); }, no_table_rights,
       {"У вас нет прав на ввод в эту таблицу"}, P{{1, 1}, {2, 3}}},
      {"no delete right in TAB_RTS", [&] { table_rights(1, 0); }, no_table_rights, {}, P{{1, 1}, {2, 3}, {1, 3}}},
      {"no delete right of the menu item",
       [] { project::CurrentItemRights()[project::kRtDelete] = project::CurrentItemRights()[project::kRtDeleteOwn] = 0; },
       [] { project::CurrentItemRights().fill(1); }, {}, P{{1, 1}, {2, 3}, {1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pairs as the fixture made them.
    core::Owned<dblayer::tTable> all(db_->SubSchemaOpen("MEMBERS")->GetNotVirtTable());
    while (all->tItemNum() > 0) all->DeleteDomain(all->tItemNum());
    // Both pairs are written anew, not just trimmed, so that their order is again (1,1), (2,3)
    // whatever the case before left behind.
    Add("MEMBERS", {{"Код", 1}, {"Группа", 1}}, {});
    Add("MEMBERS", {{"Код", 2}, {"Группа", 3}}, {});
    members->Recovery();
    said.clear();
    // The guard goes on after the pairs are restored and reread, so it bears on the choice alone.
    c.guard();
    // Шахматы unmarked, Го marked, accepted.
    for (uint16_t k : {uint16_t(' '), cellui::kbDown, cellui::kbDown, uint16_t(' '), cellui::kbEnter})
      root->Push(Key(k));
    // AddMember is not used because it pumps the queue. When the choice is refused, the five keys
    // are still waiting and would act on the browser itself.
    TEvent e;
    e.What = cellui::evCommand;
    e.Command = cmBrwAdd;
    members->HandleEvent(e);
    root->queue.clear();  // the keys meant for a choice are not the browser's
    c.unguard();
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(Pairs(), c.pairs);
  }
}

}  // namespace
}  // namespace browsers
