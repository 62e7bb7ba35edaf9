// Incremental search over MORVINA's persons: typing in a column narrows the rows after the
// user's quiet, a deletion or an alternative rebuilds, expressions between slashes, Tab over
// the field columns, the keys that never open the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/exception_show.h"
#include "core/scoped_hook.h"
#include "platform/testing/fake_clock.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/view_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::TestRoot;

class BrwIncSearchTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    const char* more[] = {"Иваненко", "Ивлев", "Сидоренко"};
    for (int i = 0; i < 3; ++i)
      Add("PERS", [&](dblayer::tIARecord& r) {
        r.SetAsInteger("КодЛица", 4 + i);
        r.SetAsString("Фамилия", more[i]);
        r.SetAsInteger("КодОтдела", 30);
      });
    cellui::InitViews();
    InitBrowsers();
    root = new TestRoot();
    win = new cellui::tWindow(tRect{{0, 0}, {60, 10}}, "PERS", 0);
    cellui::tScrollBar* h = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    brw = new tZnBrowser(tRect{{1, 1}, {59, 9}}, h, v, db_->SubSchemaOpen("PERS")->GetNotVirtTable());
    brw->AfterConstruction();
    win->Insert(brw);
    root->Insert(win);
    win->Select();
    brw->Select();
    root->DrawView();
    search = new tBrwIncSearch(brw);
    brw->SetColCursor(2);  // Фамилия
    // A quiet spell of the user in the middle of the keys: an idle event that moves the clock.
    core::InstallEventHandler(search->Builder, kEvLiningHandleEvent, step.Handler());
    core::InstallEventHandler(brw, kEvIncrementSearch, noting.Handler());
  }
  void TearDown() override {
    cellui::DestroyView(root);
    DoneBrowsers();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  void Type(const std::string& text) {
    for (char c : text) root->Push(Key(uint16_t(uint8_t(c))));
  }
  void Quiet(uint32_t millis) {
    TEvent idle;
    idle.What = cellui::evIdle;
    idle.Info = millis;
    root->Push(idle);
  }
  // The surnames shown, in order.
  std::vector<std::string> Shown() {
    std::vector<std::string> names;
    for (int32_t line = 1; line <= brw->Limit.Y; ++line) {
      brw->GetData()->ItemGet(brw->RecordOfLine(line));
      std::string name = brw->GetData()->Rec()->GetAsString("Фамилия");
      name.erase(name.find_last_not_of(' ') + 1);
      names.push_back(name);
    }
    return names;
  }

  platform::FakeClock clock;
  platform::ScopedEnv env{&clock};
  TestRoot* root = nullptr;
  cellui::tWindow* win = nullptr;
  tZnBrowser* brw = nullptr;
  tBrwIncSearch* search = nullptr;
  testing_support::Hook step{[this](core::tEventCall& call) {
    auto* e = static_cast<TEvent*>(call.Data);
    if (e != nullptr && e->What == cellui::evIdle) clock.Advance(int64_t(e->Info));
    core::PassEvent(call);
  }};
  // The state each application of the search found and the rows it left.
  std::vector<std::pair<int, std::vector<std::string>>> applied;
  testing_support::Hook noting{[this](core::tEventCall& call) {
    const int pending = search->Pending;
    core::PassEvent(call);
    applied.push_back({pending, Shown()});
  }};
};

using Names = std::vector<std::string>;

TEST_F(BrwIncSearchTest, TypingNarrowsAfterTheUsersQuietAndRebuildsOnlyWhenItMust) {
  Type("Ив");
  Quiet(300);  // not yet
  Quiet(1);
  Type("а");
  Quiet(301);
  root->Push(Key(cellui::kbBack));
  Quiet(301);
  Type("|С");
  Quiet(301);
  root->Push(Key(cellui::kbEsc));
  Type("С");  // on the browser again: the input opens on the column's text
  root->Push(Key(cellui::kbEsc));
  root->Pump();
  const std::vector<std::pair<int, Names>> expected = {
      {isFirstText, {"Иванов", "Иваненко", "Ивлев"}},
      {isNarrow, {"Иванов", "Иваненко"}},
      {isRebuild, {"Иванов", "Иваненко", "Ивлев"}},
      {isRebuild, {"Иванов", "Сидоров", "Иваненко", "Ивлев", "Сидоренко"}},
      {isRebuild, {"Сидоров", "Сидоренко"}},
  };
  EXPECT_EQ(applied, expected);
  ASSERT_EQ(search->Requests.size(), 1u);
  EXPECT_EQ(search->Requests[0]->Text, "С") << "typing over the selected text replaced it";
  EXPECT_EQ(Shown(), (Names{"Сидоров", "Сидоренко"})) << "closing the input applies the text";
  EXPECT_FALSE(search->InputShown());
}

TEST_F(BrwIncSearchTest, ExpressionsBetweenSlashes) {
  struct Case {
    const char* typed;
    bool applied;
    Names shown;
  };
  const Case cases[] = {
      {"/", false, {}},
      {"//", false, {}},
      {"/Ив", false, {}},
      {"/Ив.н/", true, {"Иванов", "Иваненко"}},
      {"/^С.+нко/", true, {"Сидоренко"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    search->ClearSearch();
    applied.clear();
    Type(c.typed);
    Quiet(301);
    root->Push(Key(cellui::kbEsc));
    root->Pump();
    EXPECT_EQ(applied.empty(), !c.applied);
    if (c.applied && !applied.empty()) {
      EXPECT_EQ(applied.back().second, c.shown);
    }
    // Back to every person for the next case.
    brw->SetData(db_->SubSchemaOpen("PERS")->GetNotVirtTable());
    brw->SetColCursor(2);
  }
  // An expression that does not compile is refused and searches nothing.
  search->ClearSearch();
  applied.clear();
  static int shown = 0;
  shown = 0;
  {
    core::ScopedHook<&core::SetShowExceptionHook> refused(
        [](const std::exception&, const void*) { ++shown; });
    Type("/Ив(/");
    Quiet(301);
    root->Push(Key(cellui::kbEsc));
    root->Pump();
  }
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(brw->Limit.Y, 6);
  // An expression that would keep the matcher busy for ages on a row ends at the engine's
  // limits: that row counts as not matching, and nothing is refused.
  Add("PERS", [&](dblayer::tIARecord& r) {
    r.SetAsInteger("КодЛица", 9);
    r.SetAsString("Фамилия", std::string(19, 'a') + "c");
    r.SetAsInteger("КодОтдела", 30);
  });
  brw->SetData(db_->SubSchemaOpen("PERS")->GetNotVirtTable());
  brw->SetColCursor(2);
  ASSERT_EQ(brw->Limit.Y, 7);
  search->ClearSearch();
  applied.clear();
  shown = 0;
  {
    core::ScopedHook<&core::SetShowExceptionHook> refused(
        [](const std::exception&, const void*) { ++shown; });
    Type("/^(a|aa|a?)+(b|a*)+$/");
    Quiet(301);
    root->Push(Key(cellui::kbEsc));
    root->Pump();
  }
  EXPECT_EQ(shown, 0);
  ASSERT_FALSE(applied.empty());
  EXPECT_TRUE(applied.back().second.empty());
}

TEST_F(BrwIncSearchTest, TabMovesTheInputOverTheFieldColumnsAndAnEmptyColumnIsDropped) {
  brw->Columns = {{1, 0}, {2, 0}, {99, 0}};
  brw->SetLimit_FromData();
  brw->SetColCursor(2);
  Type("x");
  root->Push(Key(cellui::kbTab));  // past the missing field's column, round to the first
  Type("1");
  root->Push(Key(cellui::kbBack));
  root->Push(Key(cellui::kbShiftTab));
  root->Push(Key(cellui::kbEsc));
  root->Pump();
  EXPECT_EQ(brw->ColCursor, 2);
  ASSERT_EQ(search->Requests.size(), 1u) << "the first column's emptied search went";
  EXPECT_EQ(search->Requests[0]->Field, 2);
  EXPECT_EQ(search->Requests[0]->Text, "x");
}

TEST_F(BrwIncSearchTest, KeysThatNeverOpenTheInput) {
  // Grey plus, minus and star keep their browser meanings.
  for (uint16_t key : {uint16_t(0x4E2B), uint16_t(0x4A2D), uint16_t(0x372A)}) root->Push(Key(key));
  root->Pump();
  EXPECT_EQ(search->Builder->Lining, nullptr);
  // No column cursor, no column to search.
  brw->SetColCursor(0);
  Type("a");
  root->Pump();
  EXPECT_EQ(search->Builder->Lining, nullptr);
  EXPECT_EQ(tBrwIncSearch::Find(brw), search);
}

TEST_F(BrwIncSearchTest, KeysInTheInputThatBelongToTheBrowser) {
  // Down moves the browser while the input stays; Ins asks the browser to add a record; a
  // key the input does not use applies the text, closes the input and goes to the browser.
  std::vector<uint16_t> commands;
  testing_support::Hook seen([&](core::tEventCall& call) {
    auto* e = static_cast<TEvent*>(call.Data);
    if (e != nullptr && e->What == cellui::evCommand) commands.push_back(e->Command);
    core::PassEvent(call);
  });
  core::InstallEventHandler(brw, cellui::kEvViewHandleEvent, seen.Handler());
  Type("С");
  root->Push(Key(cellui::kbDown));
  root->Push(Key(cellui::kbIns));
  root->Push(Key(cellui::kbF2));
  root->Pump();
  EXPECT_EQ(brw->CurrentLine(), 2) << "Down reached the browser's scroll bar";
  EXPECT_NE(std::find(commands.begin(), commands.end(), cmBrwAddRecord), commands.end());
  EXPECT_FALSE(search->InputShown());
  EXPECT_EQ(Shown(), (Names{"Сидоров", "Сидоренко"})) << "the text was applied on leaving";
  core::RemoveEventHandler(brw, cellui::kEvViewHandleEvent, seen.Handler());
}

TEST_F(BrwIncSearchTest, ALinkChangeWithoutTheInputClearsTheSearch) {
  Type("Ив");
  root->Push(Key(cellui::kbEsc));
  root->Pump();
  ASSERT_EQ(search->Requests.size(), 1u);
  int cleared = 0;
  testing_support::Hook clear([&](core::tEventCall& call) {
    ++cleared;
    core::PassEvent(call);
  });
  core::InstallEventHandler(brw, kEvIncSearchClear, clear.Handler());
  brw->ReflectLink();
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(search->Requests.empty());
  EXPECT_EQ(search->Current, nullptr);
  core::RemoveEventHandler(brw, kEvIncSearchClear, clear.Handler());
}

TEST_F(BrwIncSearchTest, ARebuildPutsBackTheRowsOfTheDataShownNow) {
  Type("Ив");
  root->Push(Key(cellui::kbEsc));
  root->Pump();
  ASSERT_EQ(Shown(), (Names{"Иванов", "Иваненко", "Ивлев"}));
  // Other data, without Иванов: the full set of a rebuild is that data's.
  search->ClearSearch();
  brw->SetData(db_->SubSchemaOpen("PERS")->GetNotVirtTable());
  brw->GoToLine(1);
  ASSERT_TRUE(brw->RemoveLines());
  Type("Ив");
  Quiet(301);
  root->Push(Key(cellui::kbBack));
  Quiet(301);
  root->Push(Key(cellui::kbEsc));
  root->Pump();
  EXPECT_EQ(Shown(), (Names{"Иваненко", "Ивлев"})) << "Иванов stays out";
}

TEST_F(BrwIncSearchTest, StepsThatOnlyNarrow) {
  struct Case {
    uint8_t type;
    const char* old_text;
    const char* new_text;
    bool narrow;
  };
  const Case cases[] = {
      {dblayer::ftAsciz, "ab", "abc", true},   {dblayer::ftAsciz, "abc", "ab", false},
      {dblayer::ftAsciz, "ab", "ab|c", false}, {dblayer::ftAsciz, "ab", "ax", false},
      {dblayer::ftDate, "12", "12.", true},    {dblayer::ftLongInt, "1", "12", false},
      {dblayer::ftLongInt, "", "1", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tBrwIncSearch::StepWithoutRecovery(c.type, c.old_text, c.new_text), c.narrow)
        << c.old_text << " -> " << c.new_text;
  EXPECT_EQ(tBrwIncSearch::OptimizedForm("ab"), tBrwIncSearch::OptimizedForm("ab*"));
  EXPECT_NE(tBrwIncSearch::OptimizedForm("ab"), tBrwIncSearch::OptimizedForm("ab|"));
}

}  // namespace
}  // namespace browsers
