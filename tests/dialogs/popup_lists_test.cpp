// Pop-up selection lists: mask positions, the list's place near the desktop's bottom, choosing
// and cancelling with the caller's collection left alone.
#include <gtest/gtest.h>

#include "core/res_strings.h"
#include "core/short_strings.h"
#include "dialogs/popup_lists.h"
#include "dialogs_fixture.h"

namespace dialogs::testing_support {
namespace {

constexpr uint16_t kDown = 0x5000;

// Value v is bit v % 8 of byte v / 8, so 9 sets bit 1 of byte 1. Values must be non-negative and
// fit the mask.
tSelMask MaskOf(std::initializer_list<int> values) {
  tSelMask m{};
  for (int v : values) m[size_t(v) / 8] |= uint8_t(1u << (v % 8));
  return m;
}

TEST(SelMask, PositionsAndValues) {
  const tSelMask m = MaskOf({2, 5, 9});
  struct Case {
    int position, value;
  };
  // Positions count from 1 here; 0 and 4 lie outside the three allowed values and fall back to the
  // first one, 2.
  for (Case c : {Case{1, 2}, Case{2, 5}, Case{3, 9}, Case{4, 2}, Case{0, 2}})
    EXPECT_EQ(Sel2Value(c.position, m), c.value) << c.position;
  // Here positions count from 0, and the result is the number of allowed values up to the given
  // one, less one: 6 has 2 and 5 below it and gives 1, while 1 has none and gives -1. A value past
  // the mask, 300, gives the last position.
  for (Case c : {Case{0, 2}, Case{2, 9}, Case{1, 6}, Case{1, 5}, Case{-1, 1}, Case{2, 300}})
    EXPECT_EQ(Value2Sel(c.value, m), c.position) << c.value;
  EXPECT_EQ(Sel2Value(1, tSelMask{}), -1);
}

class PopupListTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    for (uint16_t v = 0; v < 10; ++v)
      core::RegisterResString(uint16_t(4000 + v), texts_[v]);
  }
  void TearDown() override {
    for (uint16_t v = 0; v < 10; ++v) core::UnregisterResString(uint16_t(4000 + v));
    DialogsTest::TearDown();
  }
  int Choose(std::initializer_list<TEvent> events, int start) {
    std::vector<TEvent> v(events);
    // A closing cancel ends the modal list even if the scripted keys leave it open.
    v.push_back(CommandEv(cellui::cmCancel));
    // Events are put in last first, so that the first scripted one is the first to be read.
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
    const int r = SelectAction(tRect{{10, 3}, {20, 4}}, 4000, 10, start, MaskOf({2, 5, 9}));
    // An unused cancel left here would close the list of the next call at once.
    app->Pending.clear();
    return r;
  }
  static constexpr const char* texts_[10] = {"ноль", "один", "два", "три", "четыре",
                                             "пять", "шесть", "семь", "восемь", "девять"};
};

TEST_F(PopupListTest, MaskedStringsKeepTableOrder) {
  core::tStringCollection* items = GetMaskStrList(4000, 10, MaskOf({9, 2, 5}));
  // The mask holds no order, so 9 given first still comes out last.
  ASSERT_EQ(items->Count(), 3);
  EXPECT_EQ(core::ShortStrView(static_cast<core::PString>(items->At(0))), "два");
  EXPECT_EQ(core::ShortStrView(static_cast<core::PString>(items->At(2))), "девять");
  core::DisposeObject(items);
}

TEST_F(PopupListTest, ChoosingReturnsTheValueOfTheEntry) {
  // Starting on 1 (not allowed, below every allowed value) focuses the first entry.
  EXPECT_EQ(Choose({KeyEv(kDown), KeyEv(kEnter)}, 1), 5);
  // 6 is not allowed: the focus starts on 5, one down is 9.
  EXPECT_EQ(Choose({KeyEv(kDown), KeyEv(kEnter)}, 6), 9);
  EXPECT_EQ(Choose({KeyEv(kEnter)}, 9), 9);
  EXPECT_EQ(Choose({KeyEv(kDown), KeyEv(kEsc)}, 2), -1);
}

TEST_F(PopupListTest, CancelLeavesTheCallersCollection) {
  core::tStringCollection* items = GetMaskStrList(4000, 10, AllValuesMask());
  Script({KeyEv(kEsc)});
  EXPECT_EQ(SelectColItem(tRect{{10, 3}, {20, 4}}, items, 3, AllValuesMask()), -1);
  app->Pending.clear();
  ASSERT_EQ(items->Count(), 10);
  EXPECT_EQ(core::ShortStrView(static_cast<core::PString>(items->At(3))), "три");
  core::DisposeObject(items);
}

TEST_F(PopupListTest, ListNearTheBottomOpensAbove) {
  core::tStringCollection* items = GetMaskStrList(4000, 10, AllValuesMask());
  tRect desk;
  cellui::Desktop()->GetExtent(desk);
  // The place sits in the desktop's last rows, with two rows below it, while ten entries need a
  // window 12 high, so the list has to open upwards.
  cellui::tListWindow* w = SelectionList(tRect{{10, int16_t(desk.B.Y - 3)}, {20, int16_t(desk.B.Y - 2)}}, items);
  tRect r;
  w->GetBounds(r);
  EXPECT_LE(r.B.Y, desk.B.Y - 3) << "the list ends above the place";
  EXPECT_EQ(r.B.Y - r.A.Y, 10 + 3 - 1);
  // Room below: the list opens under the place, as wide as the longest text + 4.
  cellui::tListWindow* below = SelectionList(tRect{{10, 1}, {12, 2}}, items);
  below->GetBounds(r);
  EXPECT_EQ(r.A.Y, 2);
  EXPECT_EQ(r.B.X - r.A.X, int(std::string_view("четыре").size()) + 4);
  // Both windows were built on the same items, so each is released and destroyed before the
  // collection is disposed of, once, at the end.
  ReleaseSelectionList(w);
  ReleaseSelectionList(below);
  cellui::DestroyView(w);
  cellui::DestroyView(below);
  core::DisposeObject(items);
}

}  // namespace
}  // namespace dialogs::testing_support
