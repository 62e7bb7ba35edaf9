/*
 * Puts scrollers, list viewers, list boxes, history buttons and related views into a root view and
 * checks how they move, draw and are stored. Input is either queued with Push and delivered by
 * Pump or handed straight to a view; results are read from the view's fields, the drawn characters
 * and colours, and the broadcasts a sibling notes. The stream tests write views to memory, compare
 * the bytes and load them back, some after damaging them.
 */
#include "lists_fixture.h"

namespace cellui {
namespace {

using testing_support::Key;
using testing_support::ListsTest;
using testing_support::Mouse;
using testing_support::NameCollection;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kRight = 0x4D00, kEnter = 0x1C0D, kEsc = 0x011B, kDel = 0x5300;

// Items "Item 0", "Item 1", ...
class Numbers : public tListViewer {
 public:
  using tListViewer::tListViewer;
  // Gives a text for any number, with no range check, so a test that gets no text for an item
  // knows that the viewer refused it.
  std::string GetText(int16_t item, int16_t) override { return "Item " + std::to_string(item); }
};

// Notes the broadcasts that reach it.
class Spy : public tView {
 public:
  // Takes the single cell in the corner, away from the lists, and asks for broadcasts, which its
  // event mask has to allow before they are delivered.
  Spy() : tView(tRect{{79, 24}, {80, 25}}) { EventMask |= evBroadcast; }
  void HandleEvent(TEvent& e) override {
    if (e.What == evBroadcast && e.Command == cmListItemSelected) seen.push_back(e.Command);
  }
  std::vector<uint16_t> seen;
};

// A bar's value is the absolute position, kept as Delta plus Cursor. While it falls inside the 10
// visible rows only Cursor moves. Value 50 lies below them, so Cursor stops at the last row, 9,
// and Delta becomes 41; sideways, 49 in 20 columns gives 19 and 30. Going back to 45 needs only
// Cursor 4.
TEST_F(ListsTest, ScrollerMovesTheCursorAndScrollsOnlyWhenItLeavesTheView) {
  auto* v = new tScrollBar(tRect{{20, 0}, {21, 10}});
  auto* h = new tScrollBar(tRect{{0, 10}, {20, 11}});
  auto* s = new tScroller(tRect{{0, 0}, {20, 10}}, h, v);
  root->Insert(v);
  root->Insert(h);
  root->Insert(s);
  s->SetLimit(50, 100);
  v->SetValue(5);
  EXPECT_EQ(s->Cursor.Y, 5);
  EXPECT_EQ(s->Delta.Y, 0);
  v->SetValue(50);
  EXPECT_EQ(s->Cursor.Y, 9);
  EXPECT_EQ(s->Delta.Y, 41);
  h->SetValue(49);
  EXPECT_EQ(s->Delta.X, 30);
  EXPECT_EQ(s->Cursor.X, 19);
  // The absolute position stays what the bars say when only one of them moves.
  v->SetValue(45);
  EXPECT_EQ(s->Delta.X + s->Cursor.X, 49);
  EXPECT_EQ(s->Delta.Y + s->Cursor.Y, 45);
  EXPECT_EQ(s->Delta.Y, 41);
}

TEST_F(ListsTest, FocusStaysInsideTheRange) {
  auto* bar = new tScrollBar(tRect{{20, 0}, {21, 10}});
  auto* list = new Numbers(tRect{{0, 0}, {20, 10}}, 1, nullptr, bar);
  root->Insert(bar);
  root->Insert(list);
  list->FocusItemNum(5);
  EXPECT_EQ(list->FocusedItem, 0) << "an empty list keeps its focus";
  list->SetRange(20);
  list->FocusItemNum(-3);
  EXPECT_EQ(list->FocusedItem, 0);
  // Cut to the last item, 19; with ten rows shown, the top item follows to 10.
  list->FocusItemNum(500);
  EXPECT_EQ(list->FocusedItem, 19);
  EXPECT_EQ(list->TopItem, 10);
  EXPECT_EQ(bar->Value, 19);
  list->FocusItemNum(7);
  // SetRange moves the focus to 0 only when it lies beyond the new range: 7 stays with a range of
  // 7, though the last item is 6, and goes to 0 with a range of 3.
  list->SetRange(7);
  EXPECT_EQ(list->FocusedItem, 7);
  // The focus past the range has no text to give.
  std::string text = "old";
  // The address of the string is passed as the broadcast's information, and the list writes its
  // answer there, replacing "old" even when it has nothing to give.
  Message(list, evBroadcast, cmGetSelection, uintptr_t(&text));
  EXPECT_EQ(text, "");
  list->SetRange(3);
  EXPECT_EQ(list->FocusedItem, 0);
  Message(list, evBroadcast, cmGetSelection, uintptr_t(&text));
  EXPECT_EQ(text, "Item 0");
}

// Right adds the height of a column: 4 + 10 = 14. With one column there is nowhere to go, so the
// event is left for others. A column count of 0 is taken as 1.
TEST_F(ListsTest, ColumnsMoveByTheirHeightAndANonPositiveCountIsOne) {
  auto* three = new Numbers(tRect{{0, 0}, {30, 10}}, 3, nullptr, nullptr);
  auto* one = new Numbers(tRect{{40, 0}, {60, 10}}, 0, nullptr, nullptr);
  root->Insert(three);
  root->Insert(one);
  EXPECT_EQ(one->NumCols, 1);
  three->SetRange(30);
  one->SetRange(30);
  three->FocusItemNum(4);
  TEvent right = Key(kRight);
  three->HandleEvent(right);
  EXPECT_EQ(three->FocusedItem, 14);
  EXPECT_EQ(right.What, evNothing);
  // The first press was used up and cleared, so a new event is needed.
  right = Key(kRight);
  one->HandleEvent(right);
  EXPECT_EQ(one->FocusedItem, 0);
  EXPECT_EQ(right.What, evKeyDown) << "one column leaves Right alone";
  // A list too low for a row does no focus arithmetic.
  auto* flat = new Numbers(tRect{{0, 20}, {10, 20}}, 2, nullptr, nullptr);
  root->Insert(flat);
  flat->SetRange(10);
  flat->FocusItemNum(9);
  EXPECT_EQ(flat->FocusedItem, 9);
  EXPECT_EQ(flat->TopItem, 0);
}

// The double click lands on another row than the first click: it moves the focus to 3 and then
// announces the selection, while the plain click announces nothing.
TEST_F(ListsTest, DoubleClickSelectsASingleClickOnlyFocuses) {
  auto* spy = new Spy;
  auto* list = new Numbers(tRect{{0, 0}, {20, 10}}, 1, nullptr, nullptr);
  root->Insert(spy);
  root->Insert(list);
  list->SetRange(5);
  root->Push(Mouse(evMouseDown, 3, 2));
  root->Pump();
  EXPECT_EQ(list->FocusedItem, 2);
  EXPECT_TRUE(spy->seen.empty());
  root->Push(Mouse(evMouseDown, 3, 3, true));
  root->Pump();
  EXPECT_EQ(list->FocusedItem, 3);
  EXPECT_EQ(spy->seen, std::vector<uint16_t>{cmListItemSelected});
}

// The press focuses item 1. Of the nine repeats below the list the fourth and the eighth count,
// which gives 3, and item 3 is still inside the five rows, so nothing scrolls.
TEST_F(ListsTest, HeldButtonBelowTheListMovesTheFocusEveryFourthRepeat) {
  auto* list = new Numbers(tRect{{0, 0}, {20, 5}}, 1, nullptr, nullptr);
  root->Insert(list);
  list->SetRange(20);
  root->Push(Mouse(evMouseDown, 3, 1));
  for (int i = 0; i < 9; ++i) root->Push(Mouse(evMouseAuto, 3, 7));
  root->Push(Mouse(evMouseUp, 3, 7));
  root->Pump();
  EXPECT_EQ(list->FocusedItem, 3);
  EXPECT_EQ(list->TopItem, 0);
}

TEST_F(ListsTest, ListDrawsColumnsWithDividersAndTheFocusInItsColour) {
  auto* list = new tListBox(tRect{{0, 0}, {20, 2}}, 2, nullptr);
  root->Insert(list);
  list->Select();
  // Items run down each column first: Anna and Boris fill the two rows of the first, and Vera
  // starts the second. The column is 20 / 2 + 1 = 11 cells with its divider in the last.
  list->NewList(new NameCollection({"Anna", "Boris", "Vera"}));
  // A column is Width / NumCols + 1 wide: the last divider falls off the view.
  EXPECT_EQ(root->Chars(0, 0, 20), " Anna     \xB3 Vera    ");
  EXPECT_EQ(root->Chars(0, 1, 20), " Boris    \xB3         ");
  EXPECT_NE(root->Attr(1, 0), root->Attr(1, 1));
  // Vera in the second column has the plain colour of Boris; only the focused Anna differs.
  EXPECT_EQ(root->Attr(12, 0), root->Attr(1, 1));
  // Without a collection every line is blank.
  list->NewList(nullptr);
  EXPECT_EQ(list->Range, 0);
  EXPECT_EQ(root->Chars(0, 0, 10), std::string(10, ' '));
  EXPECT_EQ(list->GetText(0, 255), "");
}

// Items counted as their texts are asked for.
class CountedNumbers : public Numbers {
 public:
  using Numbers::Numbers;
  std::string GetText(int16_t item, int16_t max_len) override {
    // Counts each request for a text, which shows how many items one drawing works through.
    ++asked;
    return Numbers::GetText(item, max_len);
  }
  int asked = 0;
};

TEST_F(ListsTest, ListDrawsOnlyTheColumnsItShows) {
  // 500 columns in 20 cells: each column is one cell, so only the first 20 show.
  auto* list = new CountedNumbers(tRect{{0, 0}, {20, 2}}, 500, nullptr, nullptr);
  // Set directly, before the list is inserted; the counter is then cleared after Insert, so only
  // the DrawView below is counted. Twenty visible columns of two rows make 40 requests.
  list->Range = 1000;
  root->Insert(list);
  list->asked = 0;
  list->DrawView();
  EXPECT_EQ(list->asked, 40);
  EXPECT_EQ(root->Chars(0, 0, 3), "\xB3\xB3\xB3");
}

// A stored list viewer larger than any screen comes back at the screen's largest size; its
// columns are no more than a screen's width.
TEST_F(ListsTest, StoredSizesAreBroughtDownToTheLargestScreen) {
  // The column count is limited by the largest screen and not by the view's own width: the second
  // case keeps its width of 20 and still gets kMaxScreenSize columns.
  struct Case {
    int16_t width, height, num_cols;
    int16_t want_width, want_height, want_cols;
  } cases[] = {
      {3572, 2074, 25970, kMaxScreenSize, kMaxScreenSize, kMaxScreenSize},
      {20, 2, 25970, 20, 2, kMaxScreenSize},
      {80, 25, 3, 80, 25, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num_cols);
    Numbers big(tRect{{0, 0}, {c.width, c.height}}, c.num_cols, nullptr, nullptr);
    core::tRamStream s(64, 1024);
    // Put writes the object together with its class, so Get can create the right type without
    // being told; the stream has to be wound back between the two. The loaded copy is a new object
    // on the heap and needs its own DestroyView.
    s.Put(&big);
    s.Seek(0);
    auto* loaded = dynamic_cast<tListViewer*>(s.Get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Width, c.want_width);
    EXPECT_EQ(loaded->Height, c.want_height);
    EXPECT_EQ(loaded->NumCols, c.want_cols);
    DestroyView(loaded);
  }
}

TEST_F(ListsTest, PalettesFollowTheOwner) {
  // A palette is a short string, its length in the first byte and the entries after it.
  auto view = [](core::PString p) { return std::string(reinterpret_cast<const char*>(p) + 1, p[0]); };
  auto* dialog = new tDialog(tRect{{0, 0}, {40, 12}}, "D");
  auto* in_dialog = new tListBox(tRect{{1, 1}, {20, 5}}, 1, nullptr);
  auto* outline_in_dialog = new tOutline(tRect{{1, 6}, {20, 10}}, nullptr, nullptr, nullptr);
  dialog->Insert(in_dialog);
  dialog->Insert(outline_in_dialog);
  root->Insert(dialog);
  auto* alone = new tListBox(tRect{{50, 1}, {70, 5}}, 1, nullptr);
  auto* outline_alone = new tOutline(tRect{{50, 6}, {70, 10}}, nullptr, nullptr, nullptr);
  root->Insert(alone);
  root->Insert(outline_alone);
  EXPECT_EQ(view(in_dialog->GetPalette()), "\x1A\x1A\x1B\x1C\x1D");
  EXPECT_EQ(view(alone->GetPalette()), "\x06\x06\x07\x06\x06");
  EXPECT_EQ(view(outline_in_dialog->GetPalette()), "\x1A\x1B\x06\x06\x06\x06\x1C\x1D");
  EXPECT_EQ(view(outline_alone->GetPalette()), "\x06\x07\x09\x0A\x0B\x0C\x07\x07");
  // With palette 0 the list inside the dialog uses the same entries as the one that stands alone,
  // so being inside a dialog is not enough to decide; the dialog's Palette counts too.
  dialog->Palette = 0;
  EXPECT_EQ(view(in_dialog->GetPalette()), "\x06\x06\x07\x06\x06");
  TCalculator calc(tRect{{0, 0}, {24, 15}});
  // The calculator is built on the stack, outside the dialog, and has to pick the same palette as
  // a dialog for each of the three values.
  for (int16_t p : {0, 1, 2}) {
    calc.Palette = dialog->Palette = p;
    EXPECT_EQ(view(calc.GetPalette()), view(dialog->GetPalette()));
  }
}

// The record carries the pointer to the collection, not its items: what comes back is the very
// object put in, next to the number of the focused item.
TEST_F(ListsTest, ListBoxDataIsTheCollectionAndTheFocus) {
  auto* list = new tListBox(tRect{{0, 0}, {20, 5}}, 1, nullptr);
  root->Insert(list);
  tListBoxRec in{new NameCollection({"a", "b", "c"}), 2};
  list->SetData(&in);
  tListBoxRec out;
  list->GetData(&out);
  EXPECT_EQ(out.Items, in.Items);
  EXPECT_EQ(out.Selection, 2);
  EXPECT_EQ(list->DataSize(), sizeof(tListBoxRec));
}

// The first two fields are the focus before the key and the key itself; the rest is the state
// expected after it, `consumed` meaning that the event was cleared.
struct SearchCase {
  int16_t start;
  char typed;
  int16_t focus;
  uint16_t length;
  bool consumed;
};

// Letters are consumed even when no name starts with them, as 'x' shows. A digit without a match
// and a Backspace with nothing typed are left for others.
TEST_F(ListsTest, SortedListBoxFollowsTheFirstLetterInEitherCase) {
  const SearchCase cases[] = {
      {1, 'a', 0, 1, true},  {1, 'A', 0, 1, true}, {0, 'c', 1, 1, true},
      {0, 'C', 1, 1, true},  {0, 'x', 0, 0, true}, {0, '5', 0, 0, false},
      {0, '\x08', 0, 0, false},
  };
  for (const SearchCase& c : cases) {
    // A new list for each case, because the letters typed so far would carry over into the next
    // search.
    auto* list = new tSortedListBox(tRect{{0, 0}, {20, 5}}, 1, nullptr);
    root->Insert(list);
    list->Select();
    list->NewList(new NameCollection({"Apple", "Cherry"}));
    // Starts on the other item, so that a match has to move the focus.
    list->FocusItemNum(c.start);
    list->DrawView();
    TEvent e = Key(uint16_t(uint8_t(c.typed)));
    list->HandleEvent(e);
    EXPECT_EQ(list->FocusedItem, c.focus) << c.typed;
    EXPECT_EQ(list->SearchLength, c.length) << c.typed;
    EXPECT_EQ(e.What == evNothing, c.consumed) << c.typed;
    if (c.length == 1) {
      // Names are drawn one cell in, and the cursor follows the matched letters: 1 + 1.
      EXPECT_EQ(list->Cursor.X, 2) << c.typed;
    }
    DestroyView(list);
  }
}

// After "a" the search would go on with "ax", which no name starts with, so the letter is used up
// and both match and length stay. "ap" then extends the match to 2, and Backspace takes one letter
// off again.
TEST_F(ListsTest, SortedListBoxKeepsItsMatchOnALetterThatContinuesNothing) {
  auto* list = new tSortedListBox(tRect{{0, 0}, {20, 5}}, 1, nullptr);
  root->Insert(list);
  list->Select();
  list->NewList(new NameCollection({"Apple", "Cherry"}));
  list->FocusItemNum(1);
  Type(list, "a");
  TEvent x = Key('x');
  list->HandleEvent(x);
  EXPECT_EQ(list->FocusedItem, 0);
  EXPECT_EQ(list->SearchLength, 1);
  TEvent digit = Key('7');
  list->HandleEvent(digit);
  EXPECT_EQ(digit.What, evKeyDown) << "a digit is left to the dialog's hot keys";
  Type(list, "p");
  EXPECT_EQ(list->SearchLength, 2);
  EXPECT_EQ(list->Cursor.X, 3);
  Type(list, "\x08");
  EXPECT_EQ(list->SearchLength, 1);
}

TEST_F(ListsTest, MonochromeMarkersFrameTheFocusedItem) {
  auto* list = new tListBox(tRect{{0, 0}, {12, 2}}, 1, nullptr);
  root->Insert(list);
  list->Select();
  const bool saved = ViewSettings().ShowMarkers;
  // The setting is global and is read while drawing. NewList draws the list, so the setting needs
  // to be on only around that call and is restored before the checks.
  ViewSettings().ShowMarkers = true;
  list->NewList(new NameCollection({"ab", "cd"}));
  ViewSettings().ShowMarkers = saved;
  // The literal is split because a and b are hexadecimal digits: written together they would be
  // read as part of the \x10 escape.
  EXPECT_EQ(root->Chars(0, 0, 12), "\x10" "ab        \x11");
  EXPECT_EQ(root->Chars(0, 1, 12), " cd         ");
}

TEST_F(ListsTest, DropWindowEndsOnADoubleClickWithTheChosenText) {
  auto* w = new tListWindow(tRect{{0, 0}, {30, 10}});
  auto* list = new tListBox(tRect{{1, 1}, {29, 9}}, 1, nullptr);
  w->Insert(list);
  // GetSelection on the window needs to know which of its subviews is the list.
  w->Viewer = list;
  list->NewList(new NameCollection({"one", "three", "two"}));
  list->Select();
  root->Insert(w);
  EXPECT_EQ(w->Flags, wfClose);
  EXPECT_EQ(w->Title, "");
  // Row 3 of the screen is row 2 of the list, which starts at row 1, so the choice is the third
  // name. The events are queued beforehand because ExecView returns only after the window has
  // ended.
  root->Push(Mouse(evMouseDown, 3, 3));
  root->Push(Mouse(evMouseUp, 3, 3));
  root->Push(Mouse(evMouseDown, 3, 3, true));
  root->Push(Mouse(evMouseUp, 3, 3));
  EXPECT_EQ(root->ExecView(w), cmOK);
  std::string chosen = "old";
  w->GetSelection(chosen);
  EXPECT_EQ(chosen, "two");
  // The same window can be run again; this time Esc ends it with cmCancel.
  root->Push(Key(kEsc));
  EXPECT_EQ(root->ExecView(w), cmCancel);
}

TEST_F(ListsTest, ThinFrameFollowsTheFocusOfItsView) {
  auto* line = new tInputLine(tRect{{1, 1}, {9, 2}}, 10);
  auto* other = new tInputLine(tRect{{1, 5}, {9, 6}}, 10);
  auto* frame = new tSimplFrame(tRect{{0, 0}, {10, 3}});
  root->Insert(frame);
  root->Insert(line);
  root->Insert(other);
  // Ties the frame to the line it surrounds; from then on the frame's colour shows whether that
  // line has the focus.
  frame->SetUnder(line);
  // Puts the focus elsewhere, so that the colour noted below is the one without focus.
  other->Select();
  EXPECT_EQ(root->Chars(0, 0, 10), "\xDA" + std::string(8, '\xC4') + "\xBF");
  EXPECT_EQ(root->Chars(0, 1, 1) + root->Chars(9, 1, 1), "\xB3\xB3");
  EXPECT_EQ(root->Chars(0, 2, 10), "\xC0" + std::string(8, '\xC4') + "\xD9");
  const uint8_t idle = root->Attr(0, 0);
  // The click hits the corner of the frame, not the line, and still focuses the line.
  root->Push(Mouse(evMouseDown, 0, 2));
  root->Pump();
  EXPECT_TRUE(line->GetState(sfFocused));
  EXPECT_NE(root->Attr(0, 0), idle);
}

// The dot moves the search up to the extension of the focused name: the three letters of "abc"
// count as matched although they were not typed, and the cursor stands on the dot, at 1 + 3.
TEST_F(ListsTest, SortedListBoxDotMovesTheCursorToTheExtension) {
  auto* list = new tSortedListBox(tRect{{0, 0}, {20, 5}}, 1, nullptr);
  root->Insert(list);
  list->Select();
  list->NewList(new NameCollection({"abc.def", "xyz"}));
  list->DrawView();
  TEvent dot = Key('.');
  list->HandleEvent(dot);
  EXPECT_EQ(list->FocusedItem, 0);
  EXPECT_EQ(list->SearchLength, 3);
  EXPECT_EQ(list->Cursor.X, 4);
  EXPECT_EQ(dot.What, evNothing);
}

// Sets up a line of at most 10 characters, the button to its right, and history list 5 with two
// entries. The newest entry comes first, so "second-long" is at 0 and "first" at 1 when a test
// starts.
class HistoryButtonTest : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    line = new tInputLine(tRect{{2, 2}, {22, 3}}, 10);
    button = new tHistory(tRect{{22, 2}, {25, 3}}, 5, line);
    root->Insert(line);
    root->Insert(button);
    line->fSetData("now");
    HistoryAdd(5, "first");
    HistoryAdd(5, "second-long");
  }
  tInputLine* line = nullptr;
  tHistory* button = nullptr;
};

// Opening the list first records the line's own text, giving "now", "second-long", "first", and
// the focus starts on the second entry. Enter takes its 11 characters, of which the line keeps 10.
TEST_F(HistoryButtonTest, OpensOnTheSecondEntryAndCutsTheChoiceToTheLine) {
  root->Push(Mouse(evMouseDown, 23, 2));
  // Queued before Pump because the list runs modally inside the click's handling and reads its
  // keys from the same queue. The empty queue at the end shows that nothing was left over.
  root->Push(Key(kEnter));
  root->Pump();
  EXPECT_EQ(line->Data, "second-lon");
  EXPECT_EQ(HistoryStr(5, 0), "now");
  EXPECT_EQ(root->queue.size(), 0u);
}

TEST_F(HistoryButtonTest, DelRemovesTheEntryForEveryLineAndEscKeepsTheLine) {
  // A second button with the same list number and the same line, to show that the entries belong
  // to the number and not to a button.
  auto* other = new tHistory(tRect{{22, 5}, {25, 6}}, 5, line);
  root->Insert(other);
  line->Select();
  root->Push(Key(0x5000));
  // Opening recorded "now", so there were three entries. Del removes the focused "second-long",
  // which leaves two and moves "first" to 1.
  root->Push(Key(kDel));
  root->Push(Key(kEsc));
  root->Pump();
  EXPECT_EQ(line->Data, "now");
  EXPECT_EQ(HistoryCount(5), 2);
  EXPECT_EQ(HistoryStr(5, 1), "first");
}

TEST_F(HistoryButtonTest, DrawsItsIconAndRecordsOnRequest) {
  EXPECT_EQ(root->Chars(22, 2, 3), "\xDE\x19\xDD");
  EXPECT_NE(root->Attr(22, 2), root->Attr(23, 2));
  line->fSetData("typed");
  // The broadcast goes to the root view and reaches the button, which stores the current text of
  // its line as the newest entry.
  Message(root, evBroadcast, cmRecordHistory, 0);
  EXPECT_EQ(HistoryStr(5, 0), "typed");
}

// The record is a 6-byte real with the exponent in the first byte, where 0x81 stands for 1, and
// the sign in the top bit of the last. 0x7D is four below, so 1/16: 6.25 percent shows as 6, and
// 20 / 16 = 1.25 cells as one block. Values outside 0..1 are cut to the nearer end.
TEST_F(ListsTest, ProcessViewDrawsABarOfBlocksAndShades) {
  tProcessView p(tRect{{0, 0}, {20, 1}}, "%3d%%|%s");
  EXPECT_EQ(p.DataSize(), 6);
  const struct {
    uint8_t ratio[6];
    const char* percent;
    int blocks;
  } cases[] = {
      {{0x80, 0, 0, 0, 0, 0}, " 50%|", 10},
      {{0x82, 0, 0, 0, 0, 0}, "100%|", 20},   // 2 counts as 1
      {{0x81, 0, 0, 0, 0, 0x80}, "  0%|", 0},  // -1 counts as 0
      {{0x7D, 0, 0, 0, 0, 0}, "  6%|", 1},    // 1/16
  };
  for (const auto& c : cases) {
    p.SetData(c.ratio);
    std::string text;
    p.GetText(text);
    EXPECT_EQ(text, c.percent + std::string(size_t(c.blocks), '\xDB') +
                        std::string(size_t(20 - c.blocks), '\xB0'));
  }
}

TEST_F(ListsTest, StoredFormsOfListsAndButtons) {
  tScroller sc(tRect{{0, 0}, {10, 2}}, nullptr, nullptr);
  sc.Delta = {1, 2};
  sc.Limit = {300, 0x10000};
  // Two bytes for each of the absent scroll bars, then Delta and Limit as 4-byte numbers, low byte
  // first: 0x2C, 1 is 300. The limit of 0x10000 proves that more than 16 bits are kept.
  const Bytes scroller = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x2C, 1, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(Tail(sc), scroller);
  Numbers lv(tRect{{0, 0}, {10, 2}}, 2, nullptr, nullptr);
  lv.SetRange(9);
  lv.TopItem = 3;
  lv.FocusedItem = 4;
  // After the two bar links come column count, top item, focus and range, 2 bytes each. The
  // offsets changed below rely on this order.
  const Bytes viewer = {0, 0, 0, 0, 2, 0, 3, 0, 4, 0, 9, 0};
  EXPECT_EQ(Tail(lv), viewer);
  tHistory h(tRect{{0, 0}, {3, 1}}, 0x123, nullptr);
  EXPECT_EQ(Tail(h), (Bytes{0, 0, 0x23, 0x01}));
  tProcessView pv(tRect{{0, 0}, {10, 1}}, "%d");
  tParamText pt(tRect{{0, 0}, {10, 1}}, "%d", 2);
  // The progress view is stored just like a text with two parameters, although its constructor is
  // not given a count.
  EXPECT_EQ(Tail(pv), Tail(pt));

  tScroller sc2;
  LoadTail(sc, scroller, sc2);
  EXPECT_EQ(sc2.Limit.Y, 0x10000);
  tListViewer lv2;
  LoadTail(lv, viewer, lv2);
  EXPECT_EQ(lv2.NumCols, 2);
  EXPECT_EQ(lv2.Range, 9);
  // A stored column count below one loads as one; damaged forms raise stream errors.
  Bytes zero_cols = viewer;
  zero_cols[4] = 0;
  LoadTail(lv, zero_cols, lv2);
  EXPECT_EQ(lv2.NumCols, 1);
  Bytes negative = viewer;
  // Byte 11 is the high byte of the range, so 9 becomes a negative number, which loading has to
  // refuse.
  negative[11] = 0x80;
  EXPECT_THROW(LoadTail(lv, negative, lv2), core::EStreamException);
  // Seven bytes end in the middle of the top item. For the scroller, twelve bytes end after Delta,
  // with the whole Limit gone.
  EXPECT_THROW(LoadTail(lv, Bytes(viewer.begin(), viewer.begin() + 7), lv2),
               core::EStreamException);
  EXPECT_THROW(LoadTail(sc, Bytes(scroller.begin(), scroller.begin() + 12), sc2),
               core::EStreamException);
}

TEST_F(ListsTest, ListBoxStoresItsCollectionAndLinksItsBarInAGroup) {
  tListBox empty(tRect{{0, 0}, {10, 2}}, 1, nullptr);
  Bytes tail = Tail(empty);
  // The same 12 bytes as for a list viewer come first, all zero but the single column; the
  // collection is stored behind them.
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 12), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

  auto* group = new tGroup(tRect{{0, 0}, {30, 10}});
  auto* bar = new tScrollBar(tRect{{20, 0}, {21, 10}});
  auto* list = new tSortedListBox(tRect{{0, 0}, {20, 10}}, 1, bar);
  group->Insert(bar);
  group->Insert(list);
  list->NewList(new NameCollection({"one", "two"}));
  core::tRamStream s(64, 1024);
  // Storing the whole group is what lets the list name its bar: the link is written as the number
  // of a sibling, which means nothing outside the group.
  s.Put(group);
  s.Seek(0);
  core::tSObject* loaded = s.Get();
  auto* g = dynamic_cast<tGroup*>(loaded);
  ASSERT_NE(g, nullptr);
  // First() gives the list, which was inserted last.
  auto* l = dynamic_cast<tSortedListBox*>(g->First());
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->VScrollBar, nullptr);
  // The link has to lead to the bar loaded with the group. Pointing at the original bar would tie
  // the copy to the group it was made from.
  EXPECT_EQ(l->VScrollBar->Owner, g);
  EXPECT_NE(l->VScrollBar, bar);
  EXPECT_EQ(l->GetText(1, 255), "two");
  DestroyView(g);
  DestroyView(group);
}

// A damaged stream may name any sibling as the scroll bar: one of another kind is not taken.
TEST_F(ListsTest, ASiblingOfTheWrongKindIsNotTakenAsTheScrollBar) {
  // Returns the bytes of a stored group with the list's scroll bar linked or not. Everything else
  // is built alike, so the two results differ only in the link.
  auto stored = [](bool linked) {
    auto* group = new tGroup(tRect{{0, 0}, {30, 10}});
    auto* bar = new tScrollBar(tRect{{20, 0}, {21, 10}});
    auto* list = new tSortedListBox(tRect{{0, 0}, {20, 10}}, 1, linked ? bar : nullptr);
    group->Insert(bar);
    group->Insert(list);
    list->NewList(new NameCollection({"one", "two"}));
    core::tRamStream s(64, 1024);
    s.Put(group);
    DestroyView(group);
    Bytes bytes(s.GetSize());
    s.Seek(0);
    s.Read(bytes.data(), bytes.size());
    return bytes;
  };
  Bytes bytes = stored(true);
  const Bytes unlinked = stored(false);
  // Equal sizes are required first because the search below uses one index for both arrays.
  ASSERT_EQ(bytes.size(), unlinked.size());
  // Finds the link by its value and not by a fixed offset, so the test does not depend on what is
  // stored before it.
  size_t at = 0;
  while (at < bytes.size() && bytes[at] == unlinked[at]) ++at;
  ASSERT_LT(at, bytes.size());
  EXPECT_EQ(bytes[at], 2);  // the bar is the second subview
  bytes[at] = 1;             // now the list box itself
  core::tRamStream s(64, 1024);
  s.Write(bytes.data(), bytes.size());
  s.Seek(0);
  auto* g = dynamic_cast<tGroup*>(s.Get());
  ASSERT_NE(g, nullptr);
  auto* l = dynamic_cast<tSortedListBox*>(g->First());
  ASSERT_NE(l, nullptr);
  // The damaged link drops only the scroll bar: the group and the list's items still load.
  EXPECT_EQ(l->VScrollBar, nullptr);
  EXPECT_EQ(l->GetText(1, 255), "two");
  DestroyView(g);
}

// Streams name classes by these numbers, so a changed number would make stored data load as
// another class or not at all.
TEST_F(ListsTest, StreamNumbersOfTheListClasses) {
  const struct {
    int16_t id;
    const core::TMetaClass* cls;
  } table[] = {
      {4, tScroller::StaticClass()},       {5, tListViewer::StaticClass()},
      {16, tListBox::StaticClass()},       {19, tHistory::StaticClass()},
      {53, tSortedListBox::StaticClass()}, {160, TCalcDisplay::StaticClass()},
      {161, TCalculator::StaticClass()},   {162, TCalcHistory::StaticClass()},
      {180, TCalendarView::StaticClass()}, {181, TCalendarWindow::StaticClass()},
      {248, tProcessView::StaticClass()},
  };
  for (const auto& row : table) EXPECT_EQ(core::FindStreamClass(row.id), row.cls) << row.id;
  tProcessView view(tRect{{0, 0}, {20, 1}}, "%d%% %s");
  core::tRamStream s(64, 1024);
  s.Put(&view);
  s.Seek(0);
  core::tSObject* loaded = s.Get();
  auto* p = dynamic_cast<tProcessView*>(loaded);
  ASSERT_NE(p, nullptr);
  // The format itself is stored, not the text made from it.
  EXPECT_EQ(p->Text, "%d%% %s");
  DestroyView(p);
}

}  // namespace
}  // namespace cellui
