// The heading lines and the position indicator of browser windows: stored forms against fixed
// bytes, damaged forms, the indicator's text, its broadcasts and its widening.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/link_win_info.h"
#include "core/collections.h"
#include "core/memory_stream.h"
#include "core/object_stream.h"
#include "core/short_strings.h"
#include "tests/cellui/view_fixture.h"

namespace browsers {
namespace {

using cellui::tRect;
using cellui::testing_support::ViewTest;
using Bytes = std::vector<uint8_t>;

// Checks the views and link records by storing them, comparing the bytes, loading them back and
// expecting EStreamException from altered copies. The fixture adds the collections and browsers to
// the general view fixture. IndicatorTest builds on it with scroll bars and an indicator on the
// root, drives them by broadcasts or direct calls and reads the drawn characters back.
class BrViewsTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    core::InitCollections();
    InitBrowsers();
  }
  void TearDown() override {
    DoneBrowsers();
    ViewTest::TearDown();
  }
  // The last `n` bytes of the view's stored form.
  static Bytes TailOf(cellui::tView& v, size_t n, Bytes* all = nullptr) {
    core::tRamStream s(64, 1024);
    v.Store(s);
    Bytes b = StreamBytes(s);
    if (all != nullptr) *all = b;
    // The base view's fields are stored first, so comparing the tail leaves them out of the fixed
    // bytes. The form must be at least n bytes long.
    return Bytes(b.end() - std::ptrdiff_t(n), b.end());
  }
  template <class T>
  static void LoadFrom(T& v, const Bytes& b) {
    // Each load gets a fresh stream, and what Load throws passes through to the caller's
    // EXPECT_THROW.
    auto s = StreamOf(b);
    v.Load(*s);
  }
};

// The view that owns the vertical bar, answering for room as a browser does.
class BarOwner : public cellui::tView {
 public:
  BarOwner(cellui::tScrollBar* v, cellui::tScrollBar* h)
      : tView(tRect{{0, 0}, {1, 1}}), v_bar(v), h_bar(h) {}
  void DispatchById(core::tMessage& m) override {
    AnswerIndicatorWidth(m, this, v_bar, h_bar);
    // A message whose id is zero after the call above counts as answered and goes no further.
    if (m.MessageId != 0) tView::DispatchById(m);
  }
  cellui::tScrollBar* v_bar;
  cellui::tScrollBar* h_bar;
};

TEST_F(BrViewsTest, IndicatorStoredForm) {
  tBrNumInd ind(tRect{{0, 0}, {11, 1}}, 1, nullptr);
  ind.LastValue = 600;
  ind.CurValue = 9;
  ind.MoreLines = 1;
  ind.MarkedCount = 3;
  ind.TotalCount = 1000;
  Bytes all;
  // Numbers are stored low byte first: 600 is 0x0258, hence 58 02 00 00. The colon column is 4,
  // from (11 - 5) / 2 + 1 for the width of 11.
  const Bytes tail = {0x00, 0x00,                    // no bar
                      0x58, 0x02, 0x00, 0x00,        // last
                      0x09, 0x00, 0x00, 0x00,        // current
                      0x01, 0x01,                    // more lines, style
                      0x04, 0x00};                   // colon column
  EXPECT_EQ(TailOf(ind, tail.size(), &all), tail);
  tBrNumInd loaded;
  LoadFrom(loaded, all);
  EXPECT_EQ(loaded.LastValue, 600);
  EXPECT_EQ(loaded.CurValue, 9);
  EXPECT_EQ(loaded.MoreLines, 1);
  EXPECT_EQ(loaded.Style, 1);
  EXPECT_EQ(loaded.ColonColumn, 4);
  // The counts 3 and 1000 are not part of the stored form, so a loaded indicator has -1 for both.
  EXPECT_EQ(loaded.MarkedCount, -1);
  EXPECT_EQ(loaded.TotalCount, -1);
  // Offsets count back from the end: the last two bytes are the colon column, and the ninth from
  // the end is the top byte of the last value, where 0x80 makes it negative.
  struct Damage {
    const char* what;
    size_t at;
    uint8_t byte;
  } const damages[] = {{"colon column past the width", all.size() - 2, 12},
                       {"negative colon column", all.size() - 1, 0x80},
                       {"last value below -1", all.size() - 9, 0x80}};
  for (const Damage& d : damages) {
    Bytes bad = all;
    bad[d.at] = d.byte;
    tBrNumInd broken;
    EXPECT_THROW(LoadFrom(broken, bad), core::EStreamException) << d.what;
  }
  tBrNumInd cut;
  // Without its last three bytes the form ends before the style.
  EXPECT_THROW(LoadFrom(cut, Bytes(all.begin(), all.end() - 3)), core::EStreamException);
}

TEST_F(BrViewsTest, HeaderStoredForm) {
  tBrHeader header(tRect{{0, 0}, {10, 2}}, nullptr);
  auto* lines = new core::tStringCollection(4, 4);
  lines->AtInsert(0, const_cast<uint8_t*>(core::NewShortStr("B")));
  lines->AtInsert(1, const_cast<uint8_t*>(core::NewShortStr("A1")));
  header.SetHeadline(lines);
  // X is the length of the longest line, "A1", and Y the number of lines.
  EXPECT_EQ(header.Limit.X, 2);
  EXPECT_EQ(header.Limit.Y, 2);
  Bytes all;
  const Bytes tail = {0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // the scroller's limits
                      0xD4, 0x02, 0x96, 0x49, 0x00, 0x00, 0x00, 0x00,  // the object graph
                      0xFF, 0xFF, 0x11, 't', 'S', 't', 'r', 'i', 'n', 'g', 'C', 'o', 'l', 'l',
                      'e', 'c', 't', 'i', 'o', 'n',
                      0x02, 0x00, 0x04, 0x00, 0x04, 0x00,  // count, limit, delta
                      0x01, 'B', 0x02, 'A', '1', 0x00};
  EXPECT_EQ(TailOf(header, tail.size(), &all), tail);
  tBrHeader loaded;
  LoadFrom(loaded, all);
  std::string text;
  const char* expected[] = {"B", "A1", "", ""};
  // Indexes before the first line and past the last give an empty text instead of failing.
  for (int i = -1; i < 3; ++i) {
    loaded.GetString(i, text);
    EXPECT_EQ(text, i < 0 ? "" : expected[i]) << i;
  }
  Bytes bad = all;
  bad[all.size() - 13] = 0x7F;  // more lines than the stream holds
  tBrHeader broken;
  EXPECT_THROW(LoadFrom(broken, bad), core::EStreamException);
  // A scroll position before the lines' start (each of the two coordinates, just before the
  // limits) is refused, not taken to be drawn.
  for (size_t at : {all.size() - tail.size() - 8, all.size() - tail.size() - 4}) {
    Bytes before = all;
    // The top byte of a four-byte coordinate stored low byte first, so 0xFF makes it negative.
    before[at + 3] = 0xFF;
    tBrHeader refused;
    EXPECT_THROW(LoadFrom(refused, before), core::EStreamException) << at;
  }
}

class IndicatorTest : public BrViewsTest {
 protected:
  // Lays out the vertical bar at the right edge and the indicator at the bottom left, with the
  // horizontal bar starting where the indicator ends. A width of 0 inserts no horizontal bar and
  // leaves h_bar as it was.
  void Place(int h_bar_width) {
    v_bar = new cellui::tScrollBar(tRect{{79, 0}, {80, 24}});
    root->Insert(v_bar);
    if (h_bar_width > 0) {
      h_bar = new cellui::tScrollBar(tRect{{11, 24}, {int16_t(11 + h_bar_width), 25}});
      root->Insert(h_bar);
    }
    // The owner copies both pointers, so it is made after the bars.
    root->Insert(new BarOwner(v_bar, h_bar));
    ind = new tBrNumInd(tRect{{0, 24}, {11, 25}}, 0, v_bar);
    root->Insert(ind);
  }
  void Broadcast(uint16_t command, int32_t value) {
    // The message carries only the address of this local, so Pump must deliver it before the
    // method returns.
    tIndParams p{v_bar, value};
    root->Push(cellui::testing_support::Command(command, uintptr_t(&p), cellui::evBroadcast));
    root->Pump();
  }
  // Skips the first cell, which holds the mark for more lines and is checked on its own.
  std::string Shown() { return root->Chars(1, 24, ind->Width - 1); }

  cellui::tScrollBar* v_bar = nullptr;
  cellui::tScrollBar* h_bar = nullptr;
  tBrNumInd* ind = nullptr;
};

TEST_F(IndicatorTest, TextsOfTheValuesAndCounts) {
  Place(20);
  const std::string line(1, char(205));  // active: the double frame line
  Broadcast(cmIndEmpty, 1);
  EXPECT_EQ(Shown(), line + " 0:0 " + line + line + line + line) << "nothing to show";
  // The bar counts from 0 and the indicator from 1: value 4 of maximum 9 reads 5:10.
  v_bar->SetParams(4, 0, 9, 5, 1);
  EXPECT_EQ(Shown(), line + " 5:10 " + line + line + line);
  Broadcast(cmIndMarkedSet, 3);
  EXPECT_EQ(Shown(), line + " 5:10 [3]") << "cut at the width";
  EXPECT_EQ(root->Chars(0, 24, 1), line) << "all lines known";
  // A total of 20 exceeds the 10 lines the bar covers, so the mark appears; taking 10 away makes
  // them equal and it goes.
  Broadcast(cmIndTotalSet, 20);
  EXPECT_EQ(root->Chars(0, 24, 1), "\x0F") << "more lines than the bar holds";
  Broadcast(cmIndTotalAdd, -10);
  EXPECT_EQ(root->Chars(0, 24, 1), line);
  // Clearing the empty state brings back the bar's maximum and value.
  Broadcast(cmIndEmpty, 0);
  EXPECT_EQ(ind->LastValue, 9);
  EXPECT_EQ(ind->CurValue, 4);
  tIndParams other{h_bar, 1};  // another bar's broadcast is not the indicator's
  root->Push(cellui::testing_support::Command(cmIndEmpty, uintptr_t(&other), cellui::evBroadcast));
  root->Pump();
  EXPECT_EQ(ind->LastValue, 9);
  ind->Style = 1;
  ind->DrawView();
  EXPECT_EQ(root->Chars(0, 24, 2), std::string(2, char(196))) << "the single line style";
}

// The indicator grows by two cells as the last value passes 500, 5,000, 50,000 and 500,000, and
// the horizontal bar loses as many. The bar must keep at least 5 cells: 7 can give two, 6 cannot.
// With no bar the indicator grows freely.
TEST_F(IndicatorTest, WidensWhenTheHorizontalBarCanGiveRoom) {
  struct Case {
    const char* name;
    int h_bar_width;  // 0: none
    int32_t last;
    int width;
    int h_bar_after;
  } const cases[] = {
      {"500 fits", 20, 500, 11, 20},
      {"501", 20, 501, 13, 18},
      {"5,001", 20, 5001, 15, 16},
      {"50,001", 20, 50001, 17, 14},
      {"500,001", 20, 500001, 19, 12},
      {"the bar would keep 4", 6, 501, 11, 6},
      {"the bar keeps 5", 7, 501, 13, 5},
      {"no bar to give room", 0, 600000, 19, 0},
  };
  bool first = true;
  for (const Case& c : cases) {
    if (!first) {
      // Each further case needs a fresh root, since the previous one has resized its views. The
      // first uses the SetUp the framework has already run.
      TearDown();
      SetUp();
    }
    first = false;
    Place(c.h_bar_width);
    ind->SetValue(c.last, 0);
    EXPECT_EQ(ind->Width, c.width) << c.name;
    // Width 11 gives column 4, width 13 gives 5 and width 19 gives 8.
    EXPECT_EQ(ind->ColonColumn, (c.width - 5) / 2 + 1) << c.name;
    if (h_bar != nullptr) {
      EXPECT_EQ(h_bar->Width, c.h_bar_after) << c.name;
      // The bar's right edge stays put, so its left edge moves by what it lost: in the 501 case 11
      // + 20 - 18 = 13.
      EXPECT_EQ(h_bar->Left, 11 + c.h_bar_width - c.h_bar_after) << c.name;
    }
    // The colon stands on the colon column, the text starting at the third cell at the earliest.
    const std::string shown = root->Chars(0, 24, ind->Width);
    // Cells are counted from 1 here. At width 11 the colon column is 4, but a text starting at the
    // third cell with a space and one digit puts the colon in cell 5.
    EXPECT_EQ(int(shown.find(':')) + 1, std::max<int>(ind->ColonColumn, 2 + 3)) << c.name << shown;
    // The next TearDown ends these views' fixture, and Place does not reset h_bar for a case
    // without a bar, so a stale pointer would reach BarOwner and the checks above.
    v_bar = h_bar = nullptr;
  }
}

// A window that loses its turn to another draws its indicator with the single line; the
// window keeps its picture in a buffer, so the indicator must draw itself anew there.
TEST_F(BrViewsTest, IndicatorFollowsItsWindowsTurn) {
  auto* first = new cellui::tWindow(tRect{{0, 0}, {40, 10}}, "A", 1);
  auto* ind = new tBrNumInd(tRect{{2, 9}, {13, 10}}, 0, nullptr);
  first->Insert(ind);
  root->Insert(first);
  ind->SetValue(1, 0);
  // Eleven frame cells with the text over cells 2 to 6; last value 1 and current value 0 read 1:2.
  const auto line = [](char c) {
    std::string s(11, c);
    return s.replace(2, 5, " 1:2 ");
  };
  const std::string dbl = line(char(205)), sgl = line(char(196));
  ASSERT_EQ(root->Chars(2, 9, 11), dbl) << "the active window's line";
  auto* second = new cellui::tWindow(tRect{{0, 12}, {40, 20}}, "B", 2);
  root->Insert(second);
  EXPECT_EQ(root->Chars(2, 9, 11), sgl) << "behind another";
  first->Select();
  EXPECT_EQ(root->Chars(2, 9, 11), dbl) << "in front again";
  // Dragging alone brings the single line, though the window is still in front.
  first->SetState(cellui::sfDragging, true);
  EXPECT_EQ(root->Chars(2, 9, 11), sgl) << "being moved";
}

TEST_F(BrViewsTest, LinkWinInfoStoredForms) {
  // Two fillers come first, so that the window's index is 3.
  for (int i = 0; i < 2; ++i) root->Insert(new cellui::tView(tRect{{0, 0}, {1, 1}}));
  auto* window = new cellui::tView(tRect{{0, 0}, {5, 5}});
  root->tInsert(window);  // the third view
  // The explicit length keeps the zero inside the name: 3 + 1 + 4 = 8 characters.
  tLinkWinInfo info(window, 4, 9, lkByKey, std::string("Код\0PERS", 8), "Имя");
  core::tRamStream s(64, 1024);
  info.Store(s);
  // The index is stored negated, FD FF being -3, which sets this form apart from the old one with
  // its positive index. The kind and the first name's length byte follow.
  Bytes expected = {0xFD, 0xFF, 0x01, 0x08, 0x8A, 0xAE, 0xA4, 0x00, 'P', 'E', 'R', 'S'};
  // Each name takes 21 bytes, a length and 20 characters padded with zeros: 3 + 21 = 24, and the
  // second ends at 45.
  expected.resize(3 + 21, 0);
  expected.insert(expected.end(), {0x03, 0x88, 0xAC, 0xEF});
  expected.resize(45, 0);
  EXPECT_EQ(StreamBytes(s), expected);
  tLinkWinInfo loaded;
  LoadFrom(loaded, expected);
  EXPECT_FALSE(loaded.OldForm());
  EXPECT_EQ(loaded.DeskIndex, 3);
  EXPECT_EQ(loaded.Kind, lkByKey);
  EXPECT_EQ(loaded.OwnName, std::string("Код\0PERS", 8));
  EXPECT_EQ(loaded.WinName, "Имя");
  tLinkWinInfo old;
  // The old form is three words, the index and two field numbers, followed by the kind, and holds
  // no names.
  LoadFrom(old, Bytes{0x02, 0x00, 0x05, 0x00, 0x07, 0x00, 0x02});
  EXPECT_TRUE(old.OldForm());
  EXPECT_EQ(old.DeskIndex, 2);
  EXPECT_EQ(old.OwnField, 5);
  EXPECT_EQ(old.WinField, 7);
  EXPECT_EQ(old.Kind, lkByTransfer);
  auto with = [&expected](size_t at, uint8_t byte) {
    Bytes b = expected;
    b[at] = byte;
    return b;
  };
  // The first word becomes 0x8000, -32768, whose negation does not fit in 16 signed bits.
  Bytes lowest = with(0, 0x00);
  lowest[1] = 0x80;
  struct Damage {
    const char* what;
    Bytes bytes;
  } const damages[] = {
      {"kind 3", with(2, 3)},
      {"a name of 21", with(3, 21)},
      {"cut", Bytes(expected.begin(), expected.end() - 1)},
      {"old form cut", Bytes{0x02, 0x00, 0x05, 0x00}},
      {"no place for the lowest word", lowest},
  };
  for (const Damage& d : damages) {
    tLinkWinInfo broken;
    EXPECT_THROW(LoadFrom(broken, d.bytes), core::EStreamException) << d.what;
  }
  cellui::DestroyView(window);
  EXPECT_EQ(info.Window, nullptr) << "the closed window is let go";
}

}  // namespace
}  // namespace browsers
