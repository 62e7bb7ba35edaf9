// The sort, column layout and merge dialogs over MORVINA's persons and commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsers/brw_dialogs.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using testing_support::DynBrowserTest;

class BrwDialogsTest : public DynBrowserTest {
 protected:
  // Runs the dialog's own handling of a key on the focused view.
  void KeyTo(cellui::tGroup* d, TEvent e) { d->HandleEvent(e); }
  uint16_t Field(const char* name) { return uint16_t(brw->GetData()->Rec()->FieldFromName(name)); }
  std::string Marks(const tKeyListViewer* list) {
    std::string marks;
    for (size_t i = 0; i < list->Elements.size(); ++i) {
      const std::string m = list->GetInfoStr(int(i));
      marks += m.empty() ? ' ' : m[0];
    }
    return marks;
  }
};

TEST_F(BrwDialogsTest, TheSortDialogOpensOnTheTablesSortAndCyclesMarks) {
  auto* t = dynamic_cast<dblayer::tTabSelect*>(brw->GetData());
  t->SetSortFieldByNum(Field("КодОтдела"), false);
  t->SetSortFieldByNum(Field("Фамилия"), true);
  t->Sort();
  tSortDlg d(t, 0, true);
  ASSERT_GE(d.Keys->Elements.size(), 3u);
  EXPECT_EQ(d.Keys->Elements[0].Field, Field("КодОтдела"));
  EXPECT_EQ(d.Keys->Elements[1].Field, Field("Фамилия"));
  EXPECT_EQ(Marks(d.Keys).substr(0, 3), (std::string{kSortUp, kSortDown, ' '}));
  EXPECT_EQ(d.SortCount, 2);
  std::string count;
  d.CountText->GetText(count);
  EXPECT_NE(count.find("  2 полей"), std::string::npos) << count;
  // The third element: up, down, blank; the count back where it was.
  d.Keys->FocusItem(2);
  const std::vector<char> expected{kSortUp, kSortDown, ' '};
  const std::vector<int> counts{3, 3, 2};
  for (size_t press = 0; press < 3; ++press) {
    TEvent space = Key(' ');
    d.Keys->HandleEvent(space);
    EXPECT_EQ(Marks(d.Keys)[2], expected[press]) << press;
    EXPECT_EQ(d.SortCount, counts[press]) << press;
  }
  const std::vector<tSortField> fields = d.Fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].Field, Field("Фамилия"));
  EXPECT_EQ(fields[1].Direction, kSortDown);
  // Shift+Down carries the focused element: the order of the sort follows the list.
  d.Keys->FocusItem(0);
  TEvent down = Key(cellui::kbDown, cellui::kbShift);
  d.Keys->HandleEvent(down);
  EXPECT_EQ(d.Fields()[0].Field, Field("Фамилия"));
  // No new window: the choice cannot be made.
  tSortDlg modal(t, 0, false);
  EXPECT_FALSE(modal.WindowChoice->ButtonState(1));
}

TEST_F(BrwDialogsTest, TheLayoutNeedsAQuickFieldAndKeepsMemosOutOfIt) {
  // Over the commands, whose description has a memo; every field may be shown.
  for (int i = 0; i < pcmds_->GetFieldsNumber(); ++i) {
    dblayer::tpSubSchemaField* f = pcmds_->FindFieldIndexSub(i);
    f->PutFieldFlag(f->GetFieldFlag() | 0x04);
  }
  dblayer::tTable* cmds = db_->SubSchemaOpen("PCMDS")->GetNotVirtTable();
  auto* b = new tZnSBrowser(tRect{{1, 1}, {40, 6}}, nullptr, nullptr, cmds);
  b->AfterConstruction();
  win->Insert(b);
  std::vector<tBrwColumn> quick = b->Columns;
  tRebuildDialog d(b, quick, {}, 1, "PCMDS");
  const uint16_t memo = uint16_t(cmds->Rec()->FieldFromName("Описание"));
  ASSERT_GT(memo, 0);
  int at = -1;
  for (size_t i = 0; i < d.Quick->Elements.size(); ++i)
    if (d.Quick->Elements[i].Field == memo) at = int(i);
  ASSERT_GE(at, 0) << "the memo is listed";
  d.Quick->FocusItem(int16_t(at));
  const std::string before = Marks(d.Quick);
  TEvent space = Key(' ');
  d.Quick->HandleEvent(space);
  EXPECT_NE(before[size_t(at)], '*');
  EXPECT_EQ(Marks(d.Quick), before) << "a memo is never marked";
  // Every quick field unmarked: the dialog stays.
  for (size_t i = 0; i < d.Quick->Elements.size(); ++i) d.Quick->SetInfoStr(int(i), " ");
  EXPECT_FALSE(d.WorkMitExit());
  d.Quick->FocusItem(0);
  if (d.Quick->Elements[0].Field == memo) d.Quick->FocusItem(1);
  space = Key(' ');
  d.Quick->HandleEvent(space);
  EXPECT_EQ(Marks(d.Quick).find('*'), size_t(d.Quick->FocusedItem)) << Marks(d.Quick);
  EXPECT_TRUE(d.WorkMitExit());
  ASSERT_EQ(d.QuickLine.size(), 1u);
  EXPECT_EQ(d.LayoutOptions, 1);
}

TEST_F(BrwDialogsTest, TheMergeDialogOffersTheTablesOfAKey) {
  tMergeChoice choice;
  choice.KeyField = Field("КодОтдела");
  tMakeMrgDlg d(brw, choice, true);
  ASSERT_TRUE(d.HasKeys());
  EXPECT_EQ(choice.Reserved, 0);
  ASSERT_FALSE(d.Tables->Items.empty());
  EXPECT_EQ(choice.Table, "DEPT");
  EXPECT_EQ(choice.Field, "КодОтдела");
  // Tables the session's level may not see are not offered: nothing to merge with.
  level = 5;
  tMergeChoice none;
  tMakeMrgDlg short_form(brw, none, true);
  EXPECT_FALSE(short_form.HasKeys());
  EXPECT_EQ(short_form.Width, 46);
  EXPECT_EQ(short_form.Height, 7);
}

}  // namespace
}  // namespace browsers
