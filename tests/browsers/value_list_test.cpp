// A value list of a record dialog over MORVINA: the department's people, shown by the table
// browser the browsers make for the dialogs' value lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/view_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::TestRoot;

class ValueListTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    cellui::InitViews();
    InitBrowsers();
    root = new TestRoot();
    dept = db_->GetSubTable("DEPT");
    dept->ItemGet(1);  // department 10: Иванов and Петров
  }
  void TearDown() override {
    cellui::DestroyView(root);
    core::DisposeObject(dept);
    DoneBrowsers();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  // The dialog of the department's record with its people's list, on the screen.
  void OpenDialog() {
    auto* name = new dialogs::tDBField("DEPT", "Название");
    people = new dialogs::tNonUniqueQuality("Люди", "DEPT", "PERS", "КодОтдела");
    people->SetBox(tRect{{0, 0}, {40, 5}});
    people->Opt |= dialogs::toFramed;
    schema.Insert(name);
    schema.Insert(people);
    dialogs::SetupData(&schema, dept, dialogs::FieldFlags(2));
    ASSERT_TRUE(schema.Build(dialog));
    root->Insert(dialog);
    root->DrawView();
  }
  // Every row of the screen.
  std::string Screen() {
    std::string all;
    for (int y = 0; y < 25; ++y) all += root->Chars(0, y, 80) + "\n";
    return all;
  }
  void Idle() {
    TEvent tick;
    tick.What = cellui::evIdle;
    cellui::SetComeBackgroundTime();
    root->Push(tick);
    root->Pump();
  }

  TestRoot* root = nullptr;
  dblayer::tTable* dept = nullptr;
  dialogs::tVTSchema schema;
  dialogs::tNonUniqueQuality* people = nullptr;
  dialogs::tSchemaDialog* dialog = nullptr;
};

TEST_F(ValueListTest, AValueListShowsTheTableBrowserOfItsRecords) {
  OpenDialog();
  auto* list = dynamic_cast<tZnValueListBrowser*>(people->MainControl());
  ASSERT_NE(list, nullptr);
  tZnBrowser* brw = list->Browser();
  ASSERT_NE(brw, nullptr);
  EXPECT_EQ(brw->Owner, list);
  EXPECT_EQ(brw->GetData(), list->Table);
  // The linked field is no column of it.
  const int linked = list->Table->Rec()->FieldFromName("КодОтдела");
  EXPECT_EQ(list->LinkedField, linked);
  EXPECT_EQ(brw->GetColByFieldNum(uint16_t(linked)), 0);
  // Blank until the first idle tick fills it.
  EXPECT_EQ(Screen().find("Иванов"), std::string::npos);
  Idle();
  const std::string screen = Screen();
  EXPECT_NE(screen.find("Иванов"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Петров"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Сидоров"), std::string::npos) << "another department's";
  EXPECT_EQ(list->RowCount(), 2);
  EXPECT_EQ(list->TotalColumnWidth(), brw->Limit.X);
  // The browser takes the keys of the focused list.
  list->Select();
  brw->Select();
  root->Push(Key(0x5000));  // Down
  root->Pump();
  EXPECT_EQ(brw->CurrentLine(), 2);
  EXPECT_EQ(list->VBar->Value, 1) << "the list's bar follows";
  // Another department: the list follows the record.
  dept->ItemGet(2);
  list->ReRead();
  EXPECT_EQ(list->RowCount(), 1);
  EXPECT_EQ(brw->Limit.Y, 1);
  EXPECT_EQ(brw->CurrentLine(), 1);
}

TEST_F(ValueListTest, AListToReadTurnsChangesIntoViewsAndRefusesTheRest) {
  OpenDialog();
  auto* list = dynamic_cast<tZnValueListBrowser*>(people->MainControl());
  ASSERT_NE(list, nullptr);
  Idle();
  // What the list's handlers are asked, and the flags the browser's operation ends with.
  std::vector<uint16_t> asked;
  testing_support::Hook list_side([&](core::tEventCall& call) {
    asked.push_back(static_cast<dialogs::tEvent_BrwEditRec*>(call.Data)->Operation);
  });
  uint16_t flags = 0;
  testing_support::Hook browser_side([&](core::tEventCall& call) {
    core::PassEvent(call);
    flags = static_cast<tEvent_BrwEditRec*>(call.Data)->Flags;
  });
  core::InstallEventHandler(list, dialogs::kEvBrwEditRec, list_side.Handler());
  core::InstallEventHandler(list->Browser(), kEvBrwEditRec, browser_side.Handler());
  struct Case {
    uint8_t read_only;
    uint16_t operation;
    bool asked;
    uint16_t flags;
  } const cases[] = {
      {1, eoChange, true, efFullForm | efViewOnly}, {1, eoAdd, false, 0},
      {1, eoDelete, false, 0},                      {0, eoDelete, true, 0},
      {0, eoChange, true, 0},
  };
  for (const Case& c : cases) {
    list->ReadOnly = c.read_only;
    asked.clear();
    list->Browser()->DoEditRec(c.operation, 0);
    EXPECT_EQ(asked, c.asked ? std::vector<uint16_t>{c.operation} : std::vector<uint16_t>{})
        << c.operation << " " << int(c.read_only);
    EXPECT_EQ(flags, c.flags) << c.operation << " " << int(c.read_only);
  }
  core::RemoveEventHandler(list->Browser(), kEvBrwEditRec, browser_side.Handler());
  core::RemoveEventHandler(list, dialogs::kEvBrwEditRec, list_side.Handler());
}

}  // namespace
}  // namespace browsers
