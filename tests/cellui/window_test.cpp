/*
 * Draws and drives windows, scroll bars and an indicator inside a root view, and checks the
 * characters and attributes they leave on its screen and the commands they leave in its queue. An
 * input that starts a drag or an icon press runs its own loop until that ends, so the follow-up
 * moves, releases and keys are pushed first and the starting event is handled last. Commands
 * posted along the way wait in the queue until Pump runs.
 */
#include "view_fixture.h"

namespace cellui {
namespace {

using testing_support::Command;
using testing_support::Key;
using testing_support::Mouse;
using testing_support::ViewTest;

// Takes the codes as ints because those above 0x7F would be a narrowing error in a list of signed
// chars.
std::string Cp(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

class WindowTest : public ViewTest {
 protected:
  // Turns a size into exclusive right and bottom edges: 10, 5, 30, 10 gives (10, 5)-(40, 15). The
  // newest window takes the selection.
  tWindow* Open(int x, int y, int w, int h, std::string_view title, int16_t number) {
    auto* win = new tWindow(tRect{{int16_t(x), int16_t(y)}, {int16_t(x + w), int16_t(y + h)}},
                            title, number);
    root->Insert(win);
    return win;
  }
  // Keys for the keyboard drag, then the resize command that starts it.
  void KeyDrag(tWindow* w, std::initializer_list<TEvent> keys) {
    // Handling the command runs the drag to its end, so the keys must already be queued and the
    // last of them must finish it.
    for (const TEvent& k : keys) root->Push(k);
    TEvent e = Command(cmResize);
    w->DoHandleEvent(e);
  }
};

TEST_F(WindowTest, ActiveFrameShowsIconsNumberAndTitle) {
  Open(0, 0, 20, 5, "Hi", 3);
  // With a width of 20 the title and its two spaces start at column 8, the number stands 7 from
  // the right edge and the zoom icon begins 5 from it.
  EXPECT_EQ(root->Chars(0, 0, 20),
            Cp({0xC9, 0xCD, '[', 0xFE, ']', 0xCD, 0xCD, 0xCD, ' ', 'H', 'i', ' ', 0xCD, '3',
                   0xCD, '[', 0x18, ']', 0xCD, 0xBB}));
  EXPECT_EQ(root->Chars(0, 1, 20), Cp({0xBA}) + std::string(18, ' ') + Cp({0xBA}));
  EXPECT_EQ(root->Chars(0, 4, 20),
            Cp({0xC8}) + std::string(17, char(0xCD)) + Cp({0xC4, 0xD9}));
  // Window palette 0 through the frame's: active frame and title 0x09, icons 0x0A.
  EXPECT_EQ(root->Attr(0, 0), 0x09);
  EXPECT_EQ(root->Attr(3, 0), 0x0A);
  EXPECT_EQ(root->Attr(9, 0), 0x09);
}

TEST_F(WindowTest, PassiveFrameHasSingleLinesAndNoIcons) {
  Open(0, 0, 20, 5, "Hi", 3);
  Open(30, 0, 20, 5, "", 0);  // takes the selection
  EXPECT_EQ(root->Chars(0, 0, 20),
            Cp({0xDA, 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, ' ', 'H', 'i', ' ', 0xC4, '3',
                   0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xBF}));
  EXPECT_EQ(root->Attr(0, 0), 0x08);
}

TEST_F(WindowTest, NumberAndTitleLimits) {
  tWindow* w = Open(0, 0, 20, 5, "ABCDEFGHIJKLMNOP", 10);
  w->Flags = wfMove | wfGrow;
  w->Redraw();
  // No number from 10; the title is cut to Width - 10 and centred.
  EXPECT_EQ(root->Chars(0, 0, 20), Cp({0xC9, 0xCD, 0xCD, 0xCD, ' '}) + "ABCDEFGHIJ" +
                                       Cp({' ', 0xCD, 0xCD, 0xCD, 0xBB}));
  w->Number = 3;
  w->Title.clear();
  w->Redraw();
  // Without a zoom icon the number stands 3 from the right edge.
  EXPECT_EQ(root->Chars(17, 0, 1), "3");
}

TEST_F(WindowTest, FramedSubviewsJoinTheFrame) {
  tWindow* w = Open(0, 0, 20, 6, "", 0);
  // The frame runs one cell outside the view: columns 7 and 13, row 3 below, and row 0 above,
  // where it meets the window's own line and makes the 0xD1 joints.
  auto* inner = new tView(tRect{{8, 1}, {13, 3}});
  inner->Options |= ofFramed;
  w->Insert(inner);
  w->Redraw();
  EXPECT_EQ(root->Chars(7, 0, 7), Cp({0xD1, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xD1}));
  EXPECT_EQ(root->Chars(0, 1, 1), Cp({0xBA}));
  EXPECT_EQ(root->Chars(7, 1, 1), Cp({0xB3}));
  EXPECT_EQ(root->Chars(13, 2, 1), Cp({0xB3}));
  EXPECT_EQ(root->Chars(7, 3, 7), Cp({0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xD9}));
}

TEST_F(WindowTest, KeyboardDragEscRestoresEnterKeepsAndSizeHasAFloor) {
  tWindow* w = Open(10, 5, 30, 10, "", 0);
  tRect before;
  w->GetBounds(before);
  KeyDrag(w, {Key(0x7400), Key(0x5000), Key(0x011B)});
  tRect now;
  w->GetBounds(now);
  EXPECT_EQ(now, before);
  KeyDrag(w, {Key(0x7400), Key(0x1C0D)});
  EXPECT_EQ(w->Left, 18);
  EXPECT_EQ(w->Top, 5);
  // Thirty presses of each shifted key ask for more than the 30 by 10 window can give, so the size
  // stops at the minimum.
  std::vector<TEvent> keys(30, Key(0x4B00, kbShift));
  for (auto& k : keys) root->Push(k);
  for (int i = 0; i < 30; ++i) root->Push(Key(0x4800, kbShift));
  KeyDrag(w, {Key(0x1C0D)});
  EXPECT_EQ(w->Width, kMinWinWidth);
  EXPECT_EQ(w->Height, kMinWinHeight);
}

TEST_F(WindowTest, CloseIconActsOnlyWhenReleasedOnIt) {
  tWindow* w = Open(10, 5, 30, 10, "", 0);
  // Released away from the icon at (13, 5), the press must post nothing and set the frame's mode
  // back to 0.
  root->Push(Mouse(evMouseMove, 20, 9));
  root->Push(Mouse(evMouseUp, 20, 9));
  TEvent e = Mouse(evMouseDown, 13, 5);
  root->DoHandleEvent(e);
  EXPECT_TRUE(root->queue.empty());
  EXPECT_EQ(w->Frame->FrameMode, 0);
  root->Push(Mouse(evMouseUp, 13, 5));
  e = Mouse(evMouseDown, 13, 5);
  root->DoHandleEvent(e);
  ASSERT_EQ(root->queue.size(), 1u);
  EXPECT_EQ(root->queue.front().Command, cmClose);
  root->Pump();
  EXPECT_EQ(root->IndexOf(w), 0);
}

TEST_F(WindowTest, DoubleClickOnTopRowZoomsAndTwiceRestores) {
  tWindow* w = Open(10, 5, 30, 10, "", 0);
  TEvent e = Mouse(evMouseDown, 25, 5, true);
  root->DoHandleEvent(e);
  root->Pump();
  EXPECT_EQ(w->Width, 80);
  EXPECT_EQ(w->Height, 25);
  EXPECT_EQ(root->Chars(75, 0, 3), Cp({'[', 0x12, ']'}));
  e = Mouse(evMouseDown, 40, 0, true);
  root->DoHandleEvent(e);
  root->Pump();
  tRect r;
  w->GetBounds(r);
  EXPECT_EQ(r, (tRect{{10, 5}, {40, 15}}));
}

TEST_F(WindowTest, MouseMovesByTheTopRowAndResizesByTheCorner) {
  tWindow* w = Open(10, 5, 30, 10, "", 0);
  root->Push(Mouse(evMouseMove, 25, 7));
  root->Push(Mouse(evMouseUp, 25, 7));
  // Grabbed at (20, 5) and dropped at (25, 7), the window moves by 5 and 2, from (10, 5) to (15,
  // 7).
  TEvent e = Mouse(evMouseDown, 20, 5);
  root->DoHandleEvent(e);
  EXPECT_EQ(w->Left, 15);
  EXPECT_EQ(w->Top, 7);
  EXPECT_FALSE(w->GetState(sfDragging));
  // Dragging the corner from (44, 16) to (16, 8) asks for 2 by 2 cells, below the minimum.
  root->Push(Mouse(evMouseMove, 16, 8));
  root->Push(Mouse(evMouseUp, 16, 8));
  e = Mouse(evMouseDown, 44, 16);  // the bottom-right corner
  root->DoHandleEvent(e);
  EXPECT_EQ(w->Width, kMinWinWidth);
  EXPECT_EQ(w->Height, kMinWinHeight);
  EXPECT_EQ(CaptureView(), nullptr);
}

TEST_F(WindowTest, ModalWindowTurnsCloseIntoCancel) {
  tWindow* w = Open(10, 5, 30, 10, "", 0);
  w->SetState(sfModal, true);
  TEvent e = Command(cmClose);
  w->DoHandleEvent(e);
  EXPECT_EQ(e.What, evNothing);
  ASSERT_EQ(root->queue.size(), 1u);
  EXPECT_EQ(root->queue.front().Command, cmCancel);
  w->SetState(sfModal, false);
}

TEST_F(WindowTest, SelectionEnablesWindowCommands) {
  tWindow* w = Open(10, 5, 30, 10, "", 0);
  for (int c : {cmClose, cmZoom, cmResize, cmNext, cmPrev}) EXPECT_TRUE(CommandEnabled(uint16_t(c)));
  // Losing and regaining the selection applies the new Flags; with neither wfMove nor wfGrow there
  // is nothing left to resize.
  w->Flags = wfClose;
  Open(40, 5, 20, 5, "", 0);  // deselects w
  w->Select();
  EXPECT_FALSE(CommandEnabled(cmResize));
  EXPECT_TRUE(CommandEnabled(cmClose));
}

TEST_F(WindowTest, WindowNumbersStayInsideTheArray) {
  Open(0, 0, 20, 5, "", 3);
  // Number 9 lies past the five entries and must be dropped, not moved to the last one.
  Open(0, 0, 20, 5, "", 9);
  uint8_t numbers[5] = {};
  tWindowNumbers info{numbers, sizeof numbers};
  Message(root, evBroadcast, cmGetWindowNumbers, reinterpret_cast<uintptr_t>(&info));
  EXPECT_EQ(numbers[3], 1);
  EXPECT_EQ(numbers[4], 0);
}

// ---- Scroll bar and indicator ---------------------------------------------------------------

// A group that notes the broadcasts of its bars.
class BarOwner : public tGroup {
 public:
  BarOwner() : tGroup(tRect{{0, 0}, {40, 25}}) {}
  void HandleEvent(TEvent& e) override {
    if (e.What == evBroadcast) heard.push_back(e.Command);
    tGroup::HandleEvent(e);
  }
  std::vector<uint16_t> heard;
};

TEST_F(ViewTest, ScrollBarParamsAndThumb) {
  auto* owner = new BarOwner;
  root->Insert(owner);
  auto* bar = new tScrollBar(tRect{{0, 0}, {1, 12}});
  owner->Insert(bar);
  // A maximum below the minimum is raised to it, and the value follows: all three become 20.
  // Without a range no thumb is drawn.
  bar->SetParams(10, 20, 5, 1, 1);
  EXPECT_EQ(bar->Value, 20);
  EXPECT_EQ(bar->Min, 20);
  EXPECT_EQ(bar->Max, 20);
  EXPECT_EQ(root->Chars(0, 5, 1), Cp({0xB2}));
  bar->SetParams(200000000, 0, 200000000, 1, 1);
  EXPECT_EQ(bar->GetPos(), 12 - 2);
  EXPECT_EQ(root->Chars(0, 10, 1), Cp({0xFE}));
  // Rows 1 to 10 hold the thumb, nine steps: 50000000 * 9 / 99999999 is just over 4.5, rounds to
  // 5, and 1 for the arrow makes 6.
  bar->SetParams(50000000, 0, 99999999, 1, 1);
  EXPECT_EQ(bar->GetPos(), 6);
  // A tall bar whose product would pass 32 bits.
  auto* tall = new tScrollBar(tRect{{2, 0}, {3, 4000}});
  tall->SetParams(99999999, 0, 99999999, 1, 1);
  EXPECT_EQ(tall->GetPos(), 4000 - 2);
  DestroyView(tall);
}

TEST_F(ViewTest, ScrollBarKeysAndThumbDrag) {
  auto* owner = new BarOwner;
  root->Insert(owner);
  auto* bar = new tScrollBar(tRect{{0, 0}, {1, 12}});
  owner->Insert(bar);
  bar->SetParams(0, 0, 90, 10, 1);
  owner->heard.clear();
  TEvent e = Key(0x7600);
  bar->DoHandleEvent(e);
  EXPECT_EQ(bar->Value, 90);
  EXPECT_EQ(owner->heard, (std::vector<uint16_t>{cmScrollBarClicked, cmScrollBarChanged}));
  owner->heard.clear();
  // Each row is worth 10: row 8 means (8 - 1) * 90 / 9 = 70. The rows passed on the way bring no
  // change broadcasts of their own.
  for (int y : {5, 6, 7, 8}) root->Push(Mouse(evMouseMove, 0, y));
  root->Push(Mouse(evMouseUp, 0, 8));
  e = Mouse(evMouseDown, 0, 10);
  root->DoHandleEvent(e);
  EXPECT_EQ(bar->Value, 70);
  EXPECT_EQ(owner->heard, (std::vector<uint16_t>{cmScrollBarClicked, cmScrollBarChanged}));
}

TEST_F(ViewTest, IndicatorPutsTheColonAtColumnSeven) {
  auto* ind = new tIndicator(tRect{{0, 3}, {20, 4}});
  root->Insert(ind);
  // The position is zero-based, column first: {4, 11} reads as 12:5. The true flag shows as the
  // mark 0x0F at column 0.
  ind->SetValue({4, 11}, true);
  EXPECT_EQ(root->Chars(0, 3, 10), Cp({0x0F, 0xCD, 0xCD, 0xCD, ' ', '1', '2', ':', '5', ' '}));
}

}  // namespace
}  // namespace cellui
