/*
 * Tests the view tree on a screen held in memory: what drawing leaves in the cells, which views an
 * event reaches, how a modal dialog runs, and what happens when a view fails, frees itself or
 * stays locked while the tree is walked. The tests put views under root, whose screen and event
 * queue replace a console, and read back cells, logs or flags. Insert places a view in front of
 * those already there and draws it if it is visible, so the order of insertion decides both
 * overlap and routing.
 */
#include <memory>

#include "core/exceptions.h"
#include "view_fixture.h"
#include "core/scoped_hook.h"

namespace cellui {
namespace {

using testing_support::Command;
using testing_support::Key;
using testing_support::Mouse;
using testing_support::ViewTest;

// Fills its extent with one character in attribute 0x17.
class Fill : public tView {
 public:
  Fill(const tRect& r, char c) : tView(r), c_(c) {}
  void Draw() override {
    // The inner cast keeps a character above 0x7F from widening with its sign and overwriting the
    // attribute byte.
    std::vector<uint16_t> row(size_t(Width), uint16_t(uint8_t(c_) | 0x1700));
    for (int y = 0; y < Height; ++y) WriteView(0, y, Width, row.data());
  }

 private:
  char c_;
};

// Notes every event it handles.
class Recorder : public tView {
 public:
  Recorder(const tRect& r, std::string name, std::vector<std::string>* log)
      : tView(r), name_(std::move(name)), log_(log) {
    // Takes events of every class, so a missing log entry comes from the routing and not from the
    // mask.
    EventMask = 0xFFFF;
  }
  void HandleEvent(TEvent& e) override {
    log_->push_back(name_ + ":" + std::to_string(e.What));
    // The log entry is made first, because the members are gone after DestroyView and nothing may
    // touch them.
    if (destroy_on == e.Command && e.What == evBroadcast) DestroyView(this);
  }
  uint16_t destroy_on = 0;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST_F(ViewTest, ShadowShadesRightStripAndRowBelowKeepingCharacters) {
  root->Insert(new Fill(tRect{{0, 0}, {80, 25}}, '.'));
  auto* w = new Fill(tRect{{5, 5}, {15, 9}}, '#');
  // Set before Insert, so the first drawing already includes the shadow.
  w->State |= sfShadow;
  root->Insert(w);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 20; ++x) {
      bool inside = x >= 5 && x < 15 && y >= 5 && y < 9;
      // The shadow is the view's area moved two columns right and one row down: columns 15 and 16
      // beside it in rows 6 to 8, and columns 7 to 16 in row 9.
      bool strip = (x == 15 || x == 16) && y >= 6 && y <= 8;
      bool below = y == 9 && x >= 7 && x <= 16;
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(root->Chars(x, y, 1), inside ? "#" : ".");
      EXPECT_EQ(root->Attr(x, y), (strip || below) ? 0x08 : 0x17);
    }
  }
}

TEST_F(ViewTest, WritesOutsideTheViewChangeNothing) {
  auto* v = new Fill(tRect{{2, 2}, {12, 4}}, '.');
  root->Insert(v);
  auto before = root->screen;
  uint16_t cells[4] = {'x', 'x', 'x', 'x'};
  v->WriteView(0, 2, 4, cells);    // Y = Height
  v->WriteView(-4, 0, 4, cells);   // X + Count <= 0
  v->WriteChar(0, 0, 'y', 1, 0);   // Count 0
  v->WriteChar(0, 0, 'y', 1, -5);  // negative
  EXPECT_EQ(root->screen, before);
  // A count of 300 is cut to the view's ten columns, 2 to 11, so column 12 keeps its initial 0.
  v->WriteChar(0, 0, 'z', 1, 300);
  EXPECT_EQ(root->Chars(2, 2, 10), "zzzzzzzzzz");
  EXPECT_EQ(root->Chars(12, 2, 1), std::string(1, '\0'));
}

// The flag and the method differ: sfExposed is set on insertion, while Exposed works out whether a
// cell can be seen, and a width of 0 has none.
TEST_F(ViewTest, ZeroSizedViewIsNeverExposed) {
  auto* v = new tView(tRect{{2, 2}, {2, 4}});
  root->Insert(v);
  EXPECT_TRUE(v->GetState(sfExposed));
  EXPECT_FALSE(v->Exposed());
}

// Nothing in the back view itself changes between the two checks, so Exposed has to take the views
// in front into account.
TEST_F(ViewTest, CoveredViewIsNotExposed) {
  auto* back = new Fill(tRect{{2, 2}, {6, 4}}, 'b');
  root->Insert(back);
  EXPECT_TRUE(back->Exposed());
  root->Insert(new Fill(tRect{{0, 0}, {10, 10}}, 'f'));
  EXPECT_FALSE(back->Exposed());
}

TEST_F(ViewTest, MapColorPastPaletteAndCommandsAtStart) {
  tWindow* w = new tWindow(tRect{{0, 0}, {20, 5}}, "", 0);
  root->Insert(w);
  EXPECT_EQ(w->MapColor(1), 0x08);
  // Index 14 lies past the window's palette and 0 before its first entry; both give the same 0xCF
  // instead of reading outside it.
  EXPECT_EQ(w->MapColor(14), 0xCF);
  EXPECT_EQ(w->MapColor(0), 0xCF);
  DestroyView(w);
  for (int c = 4; c <= 8; ++c) EXPECT_FALSE(CommandEnabled(uint16_t(c))) << c;
  EXPECT_TRUE(CommandEnabled(cmOK));
  // Cleared first, so that only the next call could raise it. Enabling command 300 must not count
  // as a change.
  CommandsChanged() = false;
  EnableCommands(CommandSet({300}));
  EXPECT_FALSE(CommandsChanged());
  EXPECT_TRUE(CommandEnabled(300));
}

TEST_F(ViewTest, RoutingGoesPreCurrentPostAndSkipsDisabled) {
  // Outlives the views, which still report while the root frees them.
  static std::vector<std::string> log;
  log.clear();
  auto* group = new tGroup(tRect{{10, 10}, {30, 20}});
  root->Insert(group);
  auto* post = new Recorder(tRect{{0, 0}, {2, 2}}, "post", &log);
  post->Options |= ofPostProcess;
  auto* cur = new Recorder(tRect{{2, 0}, {4, 2}}, "cur", &log);
  cur->Options |= ofSelectable;
  auto* pre = new Recorder(tRect{{4, 0}, {6, 2}}, "pre", &log);
  pre->Options |= ofPreProcess;
  auto* off = new Recorder(tRect{{6, 0}, {8, 2}}, "off", &log);
  off->State |= sfDisabled;
  off->Options |= ofPreProcess;
  // Each Insert goes to the front, so the order from the first view is off, pre, cur, post, which
  // is the order of the broadcast below. Keys follow the options instead and skip the disabled
  // view.
  group->Insert(post);
  group->Insert(cur);
  group->Insert(pre);
  group->Insert(off);
  group->SetCurrent(cur, 0);
  log.clear();
  TEvent e = Key('a');
  group->DoHandleEvent(e);
  // The numbers are the event classes: 16 for a key, 512 for a broadcast, 1024 for idle.
  EXPECT_EQ(log, (std::vector<std::string>{"pre:16", "cur:16", "post:16"}));
  log.clear();
  e = Command(999, 0, evBroadcast);
  group->DoHandleEvent(e);
  EXPECT_EQ(log, (std::vector<std::string>{"off:512", "pre:512", "cur:512", "post:512"}));
  log.clear();
  e = Mouse(evMouseDown, 5, 5);  // outside the group
  group->DoHandleEvent(e);
  // In root coordinates: the group starts at (10, 10) and the disabled view at column 6 inside it,
  // so column 16 hits that view. It swallows the click without handling it, and no other view gets
  // it.
  e = Mouse(evMouseDown, 16, 10);  // on the disabled view
  group->DoHandleEvent(e);
  EXPECT_TRUE(log.empty());
  off->EventMask |= evIdle;
  e = Command(0, 0, evIdle);
  group->DoHandleEvent(e);
  // From the view in front of the last towards the first, then the last.
  EXPECT_EQ(log, (std::vector<std::string>{"cur:1024", "pre:1024", "off:1024", "post:1024"}));
}

TEST_F(ViewTest, IdleStopsAtWindowsOutsideTheModalView) {
  // Outlives the views, which still report while the root frees them.
  static std::vector<std::string> log;
  log.clear();
  auto* other = new tGroup(tRect{{0, 0}, {10, 5}});
  auto* dialog = new tGroup(tRect{{20, 0}, {30, 5}});
  // Both groups are built alike, so the modal flag set below is the only thing that can keep other
  // out of the log.
  for (auto [g, name] : {std::pair{other, "other"}, std::pair{dialog, "dialog"}}) {
    g->EventMask |= evIdle;
    auto* r = new Recorder(tRect{{0, 0}, {1, 1}}, name, &log);
    r->EventMask |= evIdle;
    g->Insert(r);
    root->Insert(g);
  }
  dialog->SetState(sfModal, true);
  log.clear();
  TEvent e = Command(0, 0, evIdle);
  root->DoHandleEvent(e);
  EXPECT_EQ(log, (std::vector<std::string>{"dialog:1024"}));
  dialog->SetState(sfModal, false);
}

// Command 100 disables cmOK and asks to close with it, so a run leaves a changed command set for
// ExecView to undo.
class Dialog : public tGroup {
 public:
  Dialog() : tGroup(tRect{{10, 5}, {40, 15}}) {}
  void HandleEvent(TEvent& e) override {
    tGroup::HandleEvent(e);
    if (e.What == evCommand && e.Command == 100) {
      CommandsChanged() = false;
      DisableCommands(CommandSet({cmOK}));
      EndModal(cmOK);
      ClearEvent(e);
    }
  }
  bool Valid(uint16_t command) override {
    ++valid_calls;
    // Refuses cmOK on the first call only, which makes the modal loop go round once more.
    return valid_calls > 1 || command != cmOK;
  }
  int valid_calls = 0;
};

TEST_F(ViewTest, ExecViewRunsUntilValidAndRestoresEverything) {
  EXPECT_EQ(root->ExecView(nullptr), cmCancel);
  auto* current = new tView(tRect{{0, 0}, {1, 1}});
  current->Options |= ofSelectable;
  root->Insert(current);
  ASSERT_EQ(root->Current, current);
  auto dialog = new Dialog;
  dialog->Options |= 0x30000;
  uint32_t options = dialog->Options;
  // The first command is refused by Valid and the second accepted, hence two calls. If the loop
  // failed to stop there, the empty queue of root would end it with cmEndAllModal, so the test
  // cannot hang.
  root->Push(Command(100));
  root->Push(Command(100));
  EXPECT_EQ(root->ExecView(dialog), cmOK);
  EXPECT_EQ(dialog->valid_calls, 2);
  EXPECT_EQ(dialog->Options, options);
  EXPECT_TRUE(CommandEnabled(cmOK));
  EXPECT_EQ(root->Current, current);
  // The dialog is taken out of the root but not freed, so it can run a second time and has to be
  // destroyed here at the end.
  EXPECT_EQ(dialog->Owner, nullptr);
  EXPECT_TRUE(ModalViews().empty());
  root->Push(Command(cmEndAllModal));
  // Ending all modal views gives cmCancel without asking Valid, so the count stays at 2.
  EXPECT_EQ(root->ExecView(dialog), cmCancel);
  EXPECT_EQ(dialog->valid_calls, 2);
  DestroyView(dialog);
}

// Raises from Draw.
class Failing : public tView {
 public:
  explicit Failing(const tRect& r, int* draws) : tView(r), draws_(draws) {}
  void Draw() override {
    ++*draws_;
    // The text carries the running count, which shows later which failure was reported.
    core::Raise(core::EError("draw " + std::to_string(*draws_)));
  }

 private:
  int* draws_;
};

TEST_F(ViewTest, FirstErrorOfAWalkIsRaisedOnceAfterAllViewsDrew) {
  int draws = 0;
  auto* g = new tGroup(tRect{{0, 0}, {20, 5}});
  root->Insert(g);
  // Put in place without drawing, then drawn by one walk.
  for (int x : {0, 4}) {
    auto* f = new Failing(tRect{{int16_t(x), 0}, {int16_t(x + 2), 2}}, &draws);
    f->State = 0;
    g->Insert(f);
    f->State = sfVisible | sfExposed;
  }
  std::vector<const void*> brackets;
  // The hook is a lambda without captures and reaches the local vector through this static
  // pointer, set anew on each run.
  static std::vector<const void*>* seen;
  seen = &brackets;
  {
    core::ScopedHook<&SetDrawNotifyHook> notify([](const void* v) { seen->push_back(v); });
    try {
      g->Redraw();
      FAIL() << "no error";
    } catch (const core::EError& e) {
      EXPECT_STREQ(e.what(), "draw 1");
      // The error that comes out of the walk is marked as not to be written to the log.
      EXPECT_FALSE(e.GetWriteToLog());
    }
  }
  // The second view was drawn although the first had already raised.
  EXPECT_EQ(draws, 2);
  int open = 0;
  // A view pointer opens a bracket and null closes it, so a sum of 0 means that the failing draws
  // closed theirs too.
  for (const void* v : brackets) open += v == nullptr ? 1 : -1;
  EXPECT_EQ(open, 0);
}

TEST_F(ViewTest, ViewFreeingItselfDuringABroadcast) {
  // Outlives the views, which still report while the root frees them.
  static std::vector<std::string> log;
  log.clear();
  auto* a = new Recorder(tRect{{0, 0}, {1, 1}}, "a", &log);
  auto* b = new Recorder(tRect{{1, 0}, {2, 1}}, "b", &log);
  auto* c = new Recorder(tRect{{2, 0}, {3, 1}}, "c", &log);
  root->Insert(c);
  root->Insert(b);
  root->Insert(a);
  b->destroy_on = 700;
  TEvent e = Command(700, 0, evBroadcast);
  root->DoHandleEvent(e);
  // The broadcast has to reach c although b, the view before it, was freed during its own call.
  // Afterwards c moves up from index 3 to 2.
  EXPECT_EQ(log, (std::vector<std::string>{"a:512", "b:512", "c:512"}));
  EXPECT_EQ(root->IndexOf(c), 2);
}

// Leaves itself locked while drawing.
class LocksItself : public tView {
 public:
  using tView::tView;
  void Draw() override { Lock(); }
};

TEST_F(ViewTest, DrawBracketEndsEvenWhenDrawLeavesTheViewLocked) {
  static int open;
  // A static keeps its value when the test is repeated in one process, so it is reset here.
  open = 0;
  auto* v = new LocksItself(tRect{{0, 0}, {4, 1}});
  {
    core::ScopedHook<&SetDrawNotifyHook> notify([](const void* v) { open += v == nullptr ? 1 : -1; });
    root->Insert(v);
  }
  EXPECT_EQ(open, 0);
  // Proves that Draw ran and its lock is still held; without this, a sum of 0 could also mean that
  // nothing was drawn.
  EXPECT_GT(v->LockCount, 0);
}

}  // namespace
}  // namespace cellui
