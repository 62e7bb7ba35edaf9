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
    ASSERT_EQ(pages.size(), c.heights.size());
    EXPECT_EQ(pages.back(), c.last_page);
  }
  std::vector<int> pages;
  CalcHigh(pages, std::vector<int>(30, 1));
  EXPECT_EQ(pages[14], 1);
  EXPECT_EQ(pages[15], 2);
}

class InputDialogTest : public EntryTest {
 protected:
  // A record of `count` long-integer fields "П1".."Пn", with the given specific word each.
  std::unique_ptr<dblayer::tMemRecord> Record(int count, uint32_t specific) {
    auto r = std::make_unique<dblayer::tMemRecord>(count + 2, "TMP", "Временная");
    for (int i = 1; i <= count; ++i) r->AddField(dblayer::ftLongInt, 4, "П" + std::to_string(i));
    r->AllocateRecord();
    for (int i = 1; i <= count; ++i) r->SetSpecific(i, specific);
    return r;
  }
  static std::vector<std::string> Buttons(cellui::tGroup* g) {
    std::vector<std::string> out;
    for (cellui::tView* v = g->First(); v != nullptr; v = v->NextView())
      if (auto* b = dynamic_cast<cellui::tButton*>(v)) out.insert(out.begin(), b->Caption);
    return out;
  }
};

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
  ASSERT_FALSE(d->PageViews.empty());
  for (cellui::tView* v : d->PageViews) {
    EXPECT_EQ(v->Options & cellui::ofSelectable, 0u);
    EXPECT_NE(v->State & cellui::sfDisabled, 0);
  }
}

TEST_F(InputDialogTest, AFieldClosedForTheKindIsShownDisabledAndNoneShownSaysSo) {
  auto r = Record(2, kSpecInput);
  r->SetSpecific(2, kSpecInput | kSpecEdit);
  core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(r.get(), kKindEdit, "Т", 0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->PageViews.size(), 2u) << "the one field open for editing and its label";
  auto none = Record(2, kSpecInput);
  project::testing::Boxes().clear();
  EXPECT_EQ(CreateIntInptDialog(none.get(), kKindEdit, "Т", 0), nullptr);
  EXPECT_EQ(project::testing::Boxes(), (std::vector<std::string>{"Нет изменяемых полей."}));
}

TEST_F(InputDialogTest, MoreThanAHundredAndFiftyFieldsRaise) {
  auto r = Record(151, kSpecInput);
  try {
    CreateIntInptDialog(r.get(), kKindInput, "Т", 0);
    FAIL() << "built";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "При построении диалога превышено ограничение в 150 вводимых полей!");
  }
  auto fits = Record(150, kSpecInput);
  core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(fits.get(), kKindInput, "Т", 0));
  EXPECT_NE(d, nullptr);
}

TEST_F(InputDialogTest, ADateNineColumnsWideTakesTheShortPicture) {
  dblayer::tMemRecord r(2, "TMP", "Временная");
  r.AddField(dblayer::ftDate, 2, "Дата");
  r.AllocateRecord();
  struct Case {
    int width;
    const char* picture;
  } cases[] = {{9, "##/##/##"}, {8, "##/##/##"}, {10, "##/##/####"}, {12, "##/##/####"}};
  for (const Case& c : cases) {
    cellui::tRect box{{0, 0}, {int16_t(c.width), 1}};
    core::Owned<cellui::tView> v(CreateIntInptLine(box, &r, 1));
    auto* date = dynamic_cast<dialogs::TInputDate*>(v.get());
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->Picture(), c.picture) << c.width;
  }
}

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
    EXPECT_EQ(dynamic_cast<dialogs::TAbstractInput*>(v) == nullptr && dynamic_cast<dialogs::TInputBoolean*>(v) == nullptr &&
                  dynamic_cast<cellui::tLabel*>(v) == nullptr,
              false);
  }
  EXPECT_EQ(inputs, 1);
}

TEST_F(InputDialogTest, ThirtyFieldsLieOnTwoPagesOfFifteen) {
  auto r = Record(30, kSpecInput);
  core::Owned<dialogs::tMultiDialog> d(CreateIntInptDialog(r.get(), kKindInput, "Т", 0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Height, 15 + 6);
  EXPECT_EQ(d->PageCount, 2);
}

}  // namespace
}  // namespace dataentry
