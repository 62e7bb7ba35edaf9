// The plain record dialog: paging, the fields shown, the buttons and inputs, view mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "dataentry/dataentry.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using testing::EntryTest;

// CalcHigh fills pages with a page number from 1 for each item and returns the height the pages
// share. Thirty one-row items make two pages of 15. The eleven items with a six-row one among them
// sum to 5 + 6 + 5 = 16 and stay on one page.
TEST(CalcHighTest, PagesAreAsFullAsTheHeightsAllow) {
  struct Case {
    std::vector<int> heights;
    int height;
    int last_page;
  } cases[] = {
      {std::vector<int>(30, 1), 15, 2},
      {std::vector<int>(10, 1), 10, 1},
      {{1, 1, 1, 1, 1, 6, 1, 1, 1, 1, 1}, 16, 1},
      // An item taller than a page gets a page of its own height.
      {{1, 20, 1}, 20, 3},
  };
  for (const Case& c : cases) {
    std::vector<int> pages;
    EXPECT_EQ(CalcHigh(pages, c.heights), c.height) << c.heights.size();
    // Both the call to back() here and the indexing below need one page number per item, so a
    // wrong size ends the test first.
    ASSERT_EQ(pages.size(), c.heights.size());
    EXPECT_EQ(pages.back(), c.last_page);
  }
  std::vector<int> pages;
  CalcHigh(pages, std::vector<int>(30, 1));
  // The break falls between index 14, the fifteenth item and the last on page 1, and index 15, the
  // first on page 2.
  EXPECT_EQ(pages[14], 1);
  EXPECT_EQ(pages[15], 2);
}

class InputDialogTest : public EntryTest {
 protected:
  // A record of `count` long-integer fields "П1".."Пn", with the given specific word each.
  std::unique_ptr<dblayer::tMemRecord> Record(int count, uint32_t specific) {
    // Fields are numbered from 1 in the order they are added, which is why the same i serves for
    // the name and for SetSpecific.
    auto r = std::make_unique<dblayer::tMemRecord>(count + 2, "TMP", "Временная");
    for (int i = 1; i <= count; ++i) r->AddField(dblayer::ftLongInt, 4, "П" + std::to_string(i));
    r->AllocateRecord();
    for (int i = 1; i <= count; ++i) r->SetSpecific(i, specific);
    return r;
  }
  // Captions in the order opposite to the view chain: the walk starts at First() and puts each
  // caption before those already found. The expected lists below depend on this order.
  static std::vector<std::string> Buttons(cellui::tGroup* g) {
    std::vector<std::string> out;
    for (cellui::tView* v = g->First(); v != nullptr; v = v->NextView())
      if (auto* b = dynamic_cast<cellui::tButton*>(v)) out.insert(out.begin(), b->Caption);
    return out;
  }
};

// The delete button needs both the edit kind and kIdDelete: an input dialog ignores the flag. View
// mode overrides it and also drops the accept button, leaving only cancel and help.
TEST_F(InputDialogTest, TheButtonsFollowTheKindAndTheFlags) {
  auto r = Record(3, kSpecInput | kSpecEdit);
  struct Case {
    int kind;
    uint16_t flags;
    std::vector<std::string> buttons;
  } cases[] = {
      {kKindInput, 0, {"Принять", "Отказ", "Помощь"}},
      {kKindInput, kIdDelete, {"Принять", "Отказ", "Помощь"}},
      {kKindEdit, kIdDelete, {"Принять", "Отказ", "Удалить", "Помощь"}},
      {kKindEdit, kIdDelete | kIdViewMode, {"Отказ", "Помощь"}},
  };
  for (const Case& c : cases) {
    // The dialog is built anew for each case over the same record and is disposed of at the end of
    // the pass; the record outlives them all.
    core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(r.get(), c.kind, "Т", c.flags));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Buttons(d.get()), c.buttons) << c.kind << " " << c.flags;
    // Three fields on one page of 3 rows: buttons from row 6, the dialog 9 high.
    EXPECT_EQ(d->Height, 9);
  }
}

TEST_F(InputDialogTest, AViewDisablesEveryControl) {
  auto r = Record(2, kSpecInput | kSpecEdit);
  core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(r.get(), kKindEdit, "Т", kIdViewMode));
  ASSERT_NE(d, nullptr);
  // With no views the loop below would pass without checking anything.
  ASSERT_FALSE(d->PageViews.empty());
  for (cellui::tView* v : d->PageViews) {
    // Both marks are checked: the control can't be selected, and it is in the disabled state.
    EXPECT_EQ(v->Options & cellui::ofSelectable, 0u);
    EXPECT_NE(v->State & cellui::sfDisabled, 0);
  }
}

// Field 1 has only kSpecInput, so a dialog of the edit kind leaves it out. Field 2 alone gives two
// views, its input and its label, where both fields would give four.
TEST_F(InputDialogTest, AFieldClosedForTheKindIsShownDisabledAndNoneShownSaysSo) {
  auto r = Record(2, kSpecInput);
  r->SetSpecific(2, kSpecInput | kSpecEdit);
  core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(r.get(), kKindEdit, "Т", 0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->PageViews.size(), 2u) << "the one field open for editing and its label";
  auto none = Record(2, kSpecInput);
  // Cleared so that the comparison below proves exactly one message came from this call. Having no
  // field to edit is reported by a box and a null result, not by an exception.
  project::testing::Boxes().clear();
  EXPECT_EQ(CreateIntInptDialog(none.get(), kKindEdit, "Т", 0), nullptr);
  EXPECT_EQ(project::testing::Boxes(), (std::vector<std::string>{"Нет изменяемых полей."}));
}

TEST_F(InputDialogTest, MoreThanAHundredAndFiftyFieldsRaise) {
  auto r = Record(151, kSpecInput);
  try {
    CreateIntInptDialog(r.get(), kKindInput, "Т", 0);
    // Reached only when nothing was raised; without it a missing exception would pass unnoticed.
    FAIL() << "built";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "При построении диалога превышено ограничение в 150 вводимых полей!");
    EXPECT_TRUE(e.GetWriteToLog());
  }
  // The limit itself is allowed: 150 fields build and 151 raise.
  auto fits = Record(150, kSpecInput);
  core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(fits.get(), kKindInput, "Т", 0));
  EXPECT_NE(d, nullptr);
}

// The input is as wide as its picture and its two edge cells: a long picture in a box of ten
// showed "01/02/20" for 2024, the year's last digits scrolled away.
TEST_F(InputDialogTest, ADateNineColumnsWideTakesTheShortPicture) {
  dblayer::tMemRecord r(2, "TMP", "Временная");
  r.AddField(dblayer::ftDate, 2, "Дата");
  r.AllocateRecord();
  struct Case {
    int width;
    const char* picture;
    // The width the input ends up with. A box of 10 grows to 12, the ten characters of the long
    // picture and two edge cells, while 12 and 14 are kept. The short picture doesn't widen its
    // box: 8 stays 8 and 9 stays 9.
    int made;
  } cases[] = {{9, "##/##/##", 9}, {8, "##/##/##", 8}, {10, "##/##/####", 12}, {12, "##/##/####", 12},
               {14, "##/##/####", 14}};
  for (const Case& c : cases) {
    cellui::tRect box{{0, 0}, {int16_t(c.width), 1}};
    core::Owned<cellui::tView> v(CreateIntInptLine(box, &r, 1));
    auto* date = dynamic_cast<dialogs::TInputDate*>(v.get());
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->Picture(), c.picture) << c.width;
    EXPECT_EQ(date->Width, c.made) << c.width;
  }
}

// Both fields carry kSpecSpecial, but only the number's input is expected to show it, as
// ifRequired in its InputFlags.
TEST_F(InputDialogTest, ABooleanNeverTakesTheSpecialControlFlag) {
  dblayer::tMemRecord r(3, "TMP", "Временная");
  r.AddField(dblayer::ftBoolean, 1, "Флаг");
  r.AddField(dblayer::ftLongInt, 4, "Число");
  r.AllocateRecord();
  r.SetSpecific(1, kSpecInput | kSpecSpecial);
  r.SetSpecific(2, kSpecInput | kSpecSpecial);
  core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(&r, kKindInput, "Т", 0));
  ASSERT_NE(d, nullptr);
  int inputs = 0;
  for (cellui::tView* v : d->PageViews) {
    if (auto* in = dynamic_cast<dialogs::TAbstractInput*>(v)) {
      ++inputs;
      EXPECT_NE(in->InputFlags & dialogs::ifRequired, 0);
    }
    // Each view must be one of three kinds: a TAbstractInput, a TInputBoolean or a label. Anything
    // else makes the whole condition true and fails.
    EXPECT_EQ(dynamic_cast<dialogs::TAbstractInput*>(v) == nullptr && dynamic_cast<dialogs::TInputBoolean*>(v) == nullptr &&
                  dynamic_cast<cellui::tLabel*>(v) == nullptr,
              false);
  }
  // Two fields but one TAbstractInput, so the boolean's control isn't of that type and the flag
  // check above doesn't apply to it.
  EXPECT_EQ(inputs, 1);
}

TEST_F(InputDialogTest, AMemoIsFramedAndItsBarsShowWhileItHasTheFocus) {
  dblayer::tMemRecord r(4, "TMP", "Временная");
  r.AddField(dblayer::ftLongInt, 4, "Номер");
  r.AddField(dblayer::ftMemo, 200, "Текст");
  r.AllocateRecord();
  r.SetSpecific(1, kSpecInput | kSpecEdit);
  // Every field shown, open for the kind or not.
  struct Shown : core::tSObject {
    // Answers the event by writing the field numbers into its data and marking it handled. In the
    // second case the memo lacks kSpecEdit, and an edit dialog would otherwise leave it out.
    void All(core::tEventCall& call) {
      static_cast<tEvent_RecFieldsToChange*>(call.Data)->Fields = {1, 2};
      call.Handled = true;
    }
  } shown;
  core::InstallEventHandler(&r, kEvRecFieldsToChange, core::tEventHandler::Of<&Shown::All>(&shown));
  struct Case {
    uint32_t memo_specific;
    bool read_only;
  } cases[] = {{kSpecInput | kSpecEdit, false}, {kSpecInput, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.read_only);
    r.SetSpecific(2, k.memo_specific);
    core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(&r, kKindEdit, "Т", 0));
    ASSERT_NE(d, nullptr);
    dialogs::TMemo* memo = nullptr;
    tMemoFrame* frame = nullptr;
    cellui::tView* number = nullptr;
    for (cellui::tView* v : d->PageViews) {
      if (auto* m = dynamic_cast<dialogs::TMemo*>(v)) memo = m;
      if (auto* f = dynamic_cast<tMemoFrame*>(v)) frame = f;
      if (dynamic_cast<dialogs::TAbstractInput*>(v) != nullptr) number = v;
    }
    ASSERT_NE(memo, nullptr);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(frame->Link, memo);
    EXPECT_EQ(memo->ReadOnly, k.read_only);
    EXPECT_EQ(memo->State & cellui::sfDisabled, 0) << "read-only, never disabled";
    // The frame is the memo's box: the text inside, the bars and indicator on its edges.
    EXPECT_EQ(frame->Left, memo->Left - 1);
    EXPECT_EQ(frame->Top, memo->Top - 1);
    // One column on each side: the memo starts one to the right of the frame and ends one before
    // its right edge.
    EXPECT_EQ(frame->Width, memo->Width + 2);
    EXPECT_EQ(frame->Height, 6) << "a memo takes six rows at least";
    EXPECT_EQ(memo->Indicator->Width, 14);
    EXPECT_EQ(memo->Indicator->Left, frame->Left + 1);
    EXPECT_EQ(memo->Indicator->Top, frame->Top + frame->Height - 1);
    // The last column inside the frame's width: a frame at column 5 and 40 wide has it at 5 + 40 -
    // 1 = 44.
    EXPECT_EQ(memo->VScrollBar->Left, frame->Left + frame->Width - 1);
    const std::vector<cellui::tView*> parts{frame, memo->HScrollBar, memo->VScrollBar, memo->Indicator};
    // The parts belong to the dialog itself, beside the memo and not inside it.
    for (cellui::tView* v : parts) EXPECT_EQ(v->Owner, d.get());
    // Run as the record dialogs are: modal.
    d->SetState(cellui::sfModal, true);
    cellui::Desktop()->Insert(d.get());
    struct Step {
      cellui::tView* focus;
      // The number comes twice: first to see the parts hidden before the memo has had the focus,
      // then to see them hidden again once it has lost it.
      bool shown;
    } steps[] = {{number, false}, {memo, true}, {number, false}};
    for (const Step& s : steps) {
      s.focus->Select();
      for (cellui::tView* v : parts) EXPECT_EQ((v->State & cellui::sfVisible) != 0, s.shown) << v->ClassName();
    }
    // Taken off the desktop but not destroyed: d still owns the dialog and disposes of it at the
    // end of the pass.
    cellui::Desktop()->Delete(d.get());
  }
  // Removed with the same method and object it was installed with, while shown still exists; shown
  // is declared after r and so is destroyed before it.
  core::RemoveEventHandler(&r, kEvRecFieldsToChange, core::tEventHandler::Of<&Shown::All>(&shown));
}

TEST_F(InputDialogTest, ThirtyFieldsLieOnTwoPagesOfFifteen) {
  auto r = Record(30, kSpecInput);
  core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(r.get(), kKindInput, "Т", 0));
  ASSERT_NE(d, nullptr);
  // Fifteen rows of fields and six more for the rest of the dialog, the same six that make three
  // rows 9 high above.
  EXPECT_EQ(d->Height, 15 + 6);
  EXPECT_EQ(d->PageCount, 2);
}

}  // namespace
}  // namespace dataentry
