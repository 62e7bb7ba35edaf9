// The find-in-text dialog over MORVINA: the texts linked to a record's key fields, the
// dialog's data through its controls, and the pop-up list of the linked texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/find_memo_dialog.h"
#include "tests/cellui/view_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using cellui::testing_support::Key;
using cellui::testing_support::TestRoot;

class FindMemoTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    cellui::InitViews();
    InitBrowsers();
    root = new TestRoot();
  }
  void TearDown() override {
    cellui::DestroyView(root);
    DoneBrowsers();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  dblayer::tTable* Open(const char* name) {
    dblayer::tTable* t = db_->SubSchemaOpen(name)->GetNotVirtTable();
    owned_.push_back(t);
    return t;
  }
  TestRoot* root = nullptr;
};

TEST_F(FindMemoTest, AKeyFieldsTextsMakeTheDialogAndNoTextsNone) {
  std::vector<tLinkedText> items{{"старое", "x"}};
  // DEPT's key has no text anywhere (PERS, which has it, keeps none): no dialog, no items.
  EXPECT_EQ(CreateFindMemoDialog(Open("DEPT")->Rec(), {}, items), nullptr);
  EXPECT_TRUE(items.empty());
  // PERS's "КодЛица" is a key of PCMDS, which keeps texts in its memo.
  tFindMemoDialog* persons = CreateFindMemoDialog(Open("PERS")->Rec(), {}, items);
  ASSERT_NE(persons, nullptr);
  cellui::DestroyView(persons);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Table, "PCMDS");
  // PCMDS's "Код" is the key of the text-bodied TXT and NOTE.
  tFindMemoRec settings;
  settings.Text = "иголка";
  settings.Options = 3;
  settings.Direction = 1;
  settings.Origin = 1;
  tFindMemoDialog* d = CreateFindMemoDialog(Open("PCMDS")->Rec(), settings, items);
  ASSERT_NE(d, nullptr);
  std::vector<std::string> tables;
  for (const tLinkedText& i : items) tables.push_back(i.Table + "." + i.Field);
  EXPECT_EQ(tables, (std::vector<std::string>{"NOTE.Код", "TXT.Код"}));
  EXPECT_EQ(d->Width, 58);
  EXPECT_EQ(d->Height, 20);
  EXPECT_EQ(d->HelpCtx, kFindMemoHelp);
  tFindMemoRec back;
  d->GetRec(back);
  EXPECT_EQ(back.Text, "иголка");
  EXPECT_EQ(back.Options, 3);
  EXPECT_EQ(back.Direction, 1);
  EXPECT_EQ(back.Scope, 0);
  EXPECT_EQ(back.Origin, 1);
  // A text-bodied table is shown by its title alone.
  EXPECT_EQ(d->LinkedLine->Data, "Заметки");
  // An index past the list: the first text.
  settings.Linked = 7;
  d->SetRec(settings);
  d->GetRec(back);
  EXPECT_EQ(back.Linked, 0);
  cellui::DestroyView(d);
}

TEST_F(FindMemoTest, ThePopUpListChoosesTheLinkedText) {
  std::vector<tLinkedText> items;
  tFindMemoDialog* d = CreateFindMemoDialog(Open("PCMDS")->Rec(), {}, items);
  ASSERT_NE(d, nullptr);
  root->Insert(d);
  root->Push(Key(cellui::kbDown));
  root->Push(Key(cellui::kbEnter));
  EXPECT_TRUE(d->ChooseLinked());
  tFindMemoRec back;
  d->GetRec(back);
  EXPECT_EQ(back.Linked, 1);
  EXPECT_EQ(d->LinkedLine->Data, "Тексты");
  root->Push(Key(cellui::kbEsc));
  EXPECT_FALSE(d->ChooseLinked()) << "Esc leaves the choice";
  d->GetRec(back);
  EXPECT_EQ(back.Linked, 1);
}

}  // namespace
}  // namespace browsers
