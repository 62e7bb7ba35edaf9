// The table picker over MORVINA's tables in the test root: single and several choice, the
// cursor placed on the start name, the marking handler's menu and its questions.
#include <gtest/gtest.h>

#include <deque>

#include "browsers/table_picker.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using cellui::testing_support::Key;
using testing_support::DynBrowserTest;

// Drives the table picker with prepared input. The fixture replaces the picker's services: they
// supply the root group, answer questions from a queue and, when given the browser, record its
// state and push the test's keys. A test therefore sets keys and answers first, calls a selecting
// function, then checks the result against what was recorded. The keys have to end with one that
// closes the picker.
class TablePickerTest : public DynBrowserTest {
 protected:
  void SetUp() override {
    DynBrowserTest::SetUp();
    services_.emplace(tPickerServices{
        [this]() -> cellui::tGroup* { return root; },
        [this](const std::string& question) {
          questions.push_back(question);
          // An empty queue answers No, so a question the test did not expect is refused but still
          // recorded in questions.
          const bool yes = !answers.empty() && answers.front();
          if (!answers.empty()) answers.pop_front();
          return yes;
        },
        [this](tZnSBrowser* browser) {
          shown = browser;
          offered = browser->GetData()->tItemNum();
          auto* data = browser->GetData();
          // The cursor's record has to be loaded before Rec() is read for its name.
          data->ItemGet(browser->CurrentLine());
          under_cursor = data->Rec()->GetAsStringByNumber(1);
          // Cuts the trailing blanks: for "DEPT  " the last other character is at 3, so erasing
          // starts at 4. An all-blank name gives npos, which wraps to 0 and clears the string.
          under_cursor.erase(under_cursor.find_last_not_of(' ') + 1);
          column_title = browser->GetColName(1);
          // The keys go in last, so the values recorded above describe the browser before any key
          // moves its cursor.
          for (const cellui::TEvent& k : keys) root->Push(k);
        }});
  }
  void TearDown() override {
    services_.reset();
    DynBrowserTest::TearDown();
  }
  std::vector<std::string> Names(std::initializer_list<const char*> names) {
    return std::vector<std::string>(names.begin(), names.end());
  }

  std::optional<ScopedPickerServices> services_;
  std::vector<cellui::TEvent> keys{Key(cellui::kbEnter)};
  std::deque<bool> answers;
  std::vector<std::string> questions;
  tZnSBrowser* shown = nullptr;
  // Starts at -1 so that a picker that never showed its browser differs from one that offered 0
  // tables.
  int32_t offered = -1;
  std::string under_cursor, column_title;
};

TEST_F(TablePickerTest, ASingleChoiceGivesTheTableTheCursorWasPlacedOn) {
  EXPECT_EQ(SelectTable("dept"), "DEPT");
  EXPECT_EQ(under_cursor, "DEPT") << "the start name, whatever its case";
  EXPECT_EQ(offered, int32_t(db_->Schema()->GetSubSchemasNumber()));
  EXPECT_EQ(column_title, "Имя таблицы");
  // Down and Enter: the next table in the list.
  keys = {Key(cellui::kbDown), Key(cellui::kbEnter)};
  // The test assumes no particular neighbour, only that some table follows PCMDS in the list.
  const std::string next = SelectTable("PCMDS");
  EXPECT_FALSE(next.empty());
  EXPECT_NE(next, "PCMDS");
}

TEST_F(TablePickerTest, WhatEndsThePickerOtherwiseChoosesNothing) {
  keys = {Key(cellui::kbEsc)};
  EXPECT_EQ(SelectTable("DEPT"), "");
  // A single choice over an empty list gives none on OK.
  keys = {Key(cellui::kbEnter)};
  // The check of offered below proves that the browser was really shown, since it would otherwise
  // keep the count from the first call.
  EXPECT_TRUE(DoSelectTables({}, false, kPickTableTitle, "").empty());
  EXPECT_EQ(offered, 0);
}

// Of the three names NOTABLE is dropped, leaving two. With no start name Enter takes the first of
// them, returned in the description's spelling and not as "dept".
TEST_F(TablePickerTest, AListOffersOnlyTheTablesTheDatabaseDescribes) {
  EXPECT_EQ(SelectTableFromList({"NOTABLE", "dept", "TXT"}, "Таблицы", ""), "DEPT");
  EXPECT_EQ(offered, 2);
}

TEST_F(TablePickerTest, SeveralChoiceWithoutMarksGivesTheRecordUnderTheCursor) {
  EXPECT_EQ(DoSelectTables(BuildTabColl(), true, kPickTableTitle, "PERS"), Names({"PERS"}));
  EXPECT_TRUE(questions.empty());
}

TEST_F(TablePickerTest, MarkAllAndUnmarkAllAskFirst) {
  const size_t all = BuildTabColl().size();
  // Keypad + answered Yes marks every table; keypad - answered No keeps the marks.
  keys = {Key(kKeyPadPlus), Key(kKeyPadMinus), Key(cellui::kbEnter)};
  answers = {true, false};
  // The result's size tells both answers apart: it equals all only if the marks were set and the
  // refused unmarking left them alone.
  EXPECT_EQ(DoSelectTables(BuildTabColl(), true, kPickTableTitle, "").size(), all);
  EXPECT_EQ(questions, Names({kAskMarkAll, kAskUnmarkAll}));
  // Both answered Yes: nothing stays marked, so the cursor's table is the choice.
  questions.clear();
  answers = {true, true};
  EXPECT_EQ(DoSelectTables(BuildTabColl(), true, kPickTableTitle, "DEPT"), Names({"DEPT"}));
  // The menu's commands ask the same.
  keys = {cellui::TEvent{}, Key(cellui::kbEnter)};
  keys[0].What = cellui::evCommand;
  keys[0].Command = cmMarkAll;
  // Refusing leaves nothing marked, so the result falls back to the table under the cursor.
  answers = {false};
  questions.clear();
  EXPECT_EQ(DoSelectTables(BuildTabColl(), true, kPickTableTitle, "DEPT"), Names({"DEPT"}));
  EXPECT_EQ(questions, Names({kAskMarkAll}));
}

TEST_F(TablePickerTest, TheMarkingHandlerReplacesTheLocalMenu) {
  keys = {};
  std::vector<std::string> items;
  // These services hold until the test body ends, before TearDown resets the fixture's own. The
  // fixture's callback is not used, so this one pushes the closing Esc itself.
  ScopedPickerServices look(tPickerServices{nullptr, nullptr, [&](tZnSBrowser* browser) {
                                              cellui::TMenuItem* chain = nullptr;
                                              core::SendEvent(browser, cellui::kEvBuildLocalMenu, &chain);
                                              for (cellui::TMenuItem* i = chain; i != nullptr; i = i->Next)
                                                items.push_back(i->Name + "=" + std::to_string(i->HelpCtx));
                                              // The menu takes over the chain, so disposing of it
                                              // frees the items too; their names were copied into
                                              // strings beforehand.
                                              cellui::TMenu* menu = cellui::NewMenu(chain);
                                              cellui::DisposeMenu(menu);
                                              root->Push(Key(cellui::kbEsc));
                                            }});
  DoSelectTables(BuildTabColl(), true, kPickTableTitle, "");
  // Each text is a name and its help context; "=0" with no name is a separator line.
  EXPECT_EQ(items, Names({"Удалить с ~э~крана  =522", "=0", "Работа с выборкой=528", "=0", "Поиск=507",
                          "Работа с блоками=511", "=0", "Пометить все=0", "Разотметить все=0"}));
}

}  // namespace
}  // namespace browsers
