/*
 * Checks a tree view: the line graphics of its rows, focus and expansion by key and mouse, the
 * calls passed to a derived class, and the stored bytes. Nodes are addressed by their position
 * among the visible rows, so collapsing a node changes both the numbering and Limit.Y. Keys go
 * straight to the outline's HandleEvent, while clicks travel through the root's queue and need
 * Pump.
 */
#include "lists_fixture.h"

namespace cellui {
namespace {

using testing_support::Key;
using testing_support::ListsTest;
using testing_support::Mouse;

// Root
//  ├──A
//  │  ├──A1
//  │  └──A2
//  └──B
class OutlineTest : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    auto tree = std::make_unique<tOutlineNode>();
    tree->Text = "Root";
    tOutlineNode* a = tree->Add("A");
    a->Add("A1");
    a->Add("A2");
    tree->Add("B");
    v = new tScrollBar(tRect{{30, 0}, {31, 4}});
    h = new tScrollBar(tRect{{0, 4}, {30, 5}});
    root->Insert(v);
    root->Insert(h);
    // The outline takes over the tree, so tests reach nodes through GetRoot. Its four rows are one
    // too few for the five nodes, which makes scrolling testable.
    outline = new tOutline(tRect{{0, 0}, {30, 4}}, h, v, std::move(tree));
    root->Insert(outline);
    outline->Select();
  }
  void Press(uint16_t key) {
    TEvent e = Key(key);
    outline->HandleEvent(e);
  }
  std::string Row(int y) { return root->Chars(0, y, 10); }

  tScrollBar* v = nullptr;
  tScrollBar* h = nullptr;
  tOutline* outline = nullptr;
};

TEST_F(OutlineTest, TreeLinesShowLastChildrenAndContinuingLevels) {
  EXPECT_EQ(Row(0), "\xC4Root     ");
  // The literal is split because A is a hex digit and would otherwise be read as part of the \xC4
  // escape.
  EXPECT_EQ(Row(1), " \xC3\xC4\xC4" "A     ");
  EXPECT_EQ(Row(2), " \xB3  \xC3\xC4\xC4" "A1 ");
  EXPECT_EQ(Row(3), " \xB3  \xC0\xC4\xC4" "A2 ");
  EXPECT_EQ(outline->Limit.Y, 5);
  // The widest row is A1 or A2: seven columns of graphics plus two of text.
  EXPECT_EQ(outline->Limit.X, 9);
  EXPECT_NE(root->Attr(0, 0), root->Attr(0, 1)) << "the focused row";
}

TEST_F(OutlineTest, CollapsedRootShowsPlusAndItsTextHighlighted) {
  Press('-');
  EXPECT_EQ(Row(0), "+Root     ");
  EXPECT_EQ(Row(1), std::string(10, ' '));
  EXPECT_EQ(outline->Limit.Y, 1);
}

TEST_F(OutlineTest, PlusMinusAndStarExpandAndCollapse) {
  // The flag is changed directly in the node, so the outline has to be told to recount its rows
  // and redraw.
  static_cast<tOutlineNode*>(outline->GetRoot())->Children[0]->Expanded = false;
  outline->Refresh();
  outline->DrawView();
  EXPECT_EQ(Row(1), " \xC3\xC4+A     ");
  EXPECT_EQ(Row(2), " \xC0\xC4\xC4" "B     ");
  Press(0x5000);
  EXPECT_EQ(outline->FocusedPos, 1);
  Press('+');
  EXPECT_EQ(Row(2), " \xB3  \xC3\xC4\xC4" "A1 ");
  Press('-');
  EXPECT_EQ(Row(2), " \xC0\xC4\xC4" "B     ");
  Press(0x8400);
  Press('-');
  // A was collapsed before the root, so '*' must open the whole subtree: opening the root alone
  // would give 3 rows, not 5.
  Press('*');
  EXPECT_EQ(outline->Limit.Y, 5);
  Press(0x7600);
  EXPECT_EQ(outline->FocusedPos, 4);
  // Position 4 does not fit in rows 0 to 3, so the view scrolls by one and B appears on row 3.
  EXPECT_EQ(outline->Delta.Y, 1) << "the last node is scrolled into view";
  EXPECT_EQ(root->Chars(0, 3, 5), " \xC0\xC4\xC4" "B");
}

TEST_F(OutlineTest, AClickOnTheGraphTogglesOnTheTextOnlyFocuses) {
  // The graphics of row 1 end at column 3 and the text starts at column 4, so column 6 only
  // focuses and column 2 toggles.
  root->Push(Mouse(evMouseDown, 6, 1));
  root->Pump();
  EXPECT_EQ(outline->FocusedPos, 1);
  EXPECT_EQ(outline->Limit.Y, 5);
  root->Push(Mouse(evMouseDown, 2, 1));
  root->Pump();
  EXPECT_EQ(outline->Limit.Y, 3);
  EXPECT_EQ(Row(1), " \xC3\xC4+A     ");
  std::string text;
  Message(outline, evBroadcast, cmGetSelection, uintptr_t(&text));
  EXPECT_EQ(text, "A");
}

// Notes what the viewer asks of its descendant.
class Recording : public tOutline {
 public:
  using tOutline::tOutline;
  void Selected(int pos) override { calls.push_back("selected " + std::to_string(pos)); }
  void DeleteNode(int pos) override { calls.push_back("delete " + std::to_string(pos)); }
  std::vector<std::string> calls;
};

TEST_F(OutlineTest, SpaceDoubleClickAndDelGoToTheDescendant) {
  auto tree = std::make_unique<tOutlineNode>();
  tree->Text = "R";
  tree->Add("C");
  auto* rec = new Recording(tRect{{40, 0}, {60, 4}}, nullptr, nullptr, std::move(tree));
  root->Insert(rec);
  rec->Select();
  TEvent space = Key(' ');
  rec->HandleEvent(space);
  TEvent del = Key(0x5300);
  rec->HandleEvent(del);
  root->Push(Mouse(evMouseDown, 45, 0, true));
  root->Pump();
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"selected 0", "delete 0", "selected 0"}));
  // A handled key is cleared, so no other view acts on it as well.
  EXPECT_EQ(space.What, evNothing);
}

TEST_F(OutlineTest, StoredFormEndsWithTheFocus) {
  Press(0x5000);
  Bytes tail = Tail(*outline);
  ASSERT_EQ(tail.size(), 22u);
  // The first four bytes are left out. Then come eight zero bytes, Limit 9 by 5 as four-byte
  // numbers, and the focused position 1 in two bytes.
  EXPECT_EQ(Bytes(tail.begin() + 4, tail.end()),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace cellui
