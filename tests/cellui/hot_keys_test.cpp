// Hot keys on a view: single keys, the editor's sequences and the bookmark keys, routed
// through the view's own event chain as the group hands key presses to the focused view.
#include <vector>

#include "recorder_view.h"
#include "view_fixture.h"

namespace cellui {
namespace {

using testing_support::Key;
using testing_support::Recorder;
using testing_support::ViewTest;

// These codes carry the control character in the low byte: Ctrl+Q is 0x11, Ctrl+K is 0x0B.
constexpr uint16_t kCtrlQ = 0x1011, kCtrlK = 0x250B;

// Keeps one selected Recorder in the root view. Keys are queued with Push and delivered by Pump,
// and the tests then compare the commands sent with the keys that still reached the view.
class HotKeysTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    view = new Recorder(tRect{{0, 0}, {10, 5}});
    root->Insert(view);
    view->Select();
  }
  void Press(std::initializer_list<TEvent> keys) {
    for (const TEvent& k : keys) root->Push(k);
    root->Pump();
  }
  Recorder* view = nullptr;
};

TEST_F(HotKeysTest, EditorSequencesAndBookmarks) {
  struct Case {
    const char* name;
    std::vector<TEvent> keys;
    std::vector<std::pair<uint16_t, uintptr_t>> commands;
    std::vector<uint16_t> seen;  // what reached the view
  };
  // The first key of a sequence reaches the view and the second does not, even when it leads to no
  // command. The second may come as a letter (0x2166) or as a control character (0x2106). For
  // bookmarks the digit travels as the second member of the command pair.
  const std::vector<Case> cases = {
      {"Ctrl+Q F", {Key(kCtrlQ, kbCtrl), Key(0x2166)}, {{82, 0}}, {kCtrlQ}},
      {"Ctrl still held", {Key(kCtrlQ, kbCtrl), Key(0x2106, kbCtrl)}, {{82, 0}}, {kCtrlQ}},
      {"a new modifier ends it", {Key(kCtrlQ, kbCtrl), Key(0x2100, kbAlt)}, {}, {kCtrlQ}},
      {"Ctrl+K B", {Key(kCtrlK, kbCtrl), Key(0x3042)}, {{320, 0}}, {kCtrlK}},
      {"Ctrl+K 3 sets", {Key(kCtrlK, kbCtrl), Key(0x0433)}, {{cmSetMarker, 3}}, {kCtrlK}},
      {"Ctrl+Q 5 goes", {Key(kCtrlQ, kbCtrl), Key(0x0635)}, {{cmGoToMarker, 5}}, {kCtrlQ}},
      {"Ctrl+K 7 is swallowed", {Key(kCtrlK, kbCtrl), Key(0x0837)}, {}, {kCtrlK}},
      {"then keys go on", {Key(kCtrlK, kbCtrl), Key(0x0837), Key(0x1E61)}, {}, {kCtrlK, 0x1E61}},
      {"plain F", {Key(0x2166)}, {}, {0x2166}},
  };
  // Added once for the whole table, so each case has to leave no sequence half entered for the
  // next one.
  AddEditorHotKeys(view);
  for (const Case& c : cases) {
    view->keys.clear();
    view->commands.clear();
    for (const TEvent& k : c.keys) root->Push(k);
    root->Pump();
    EXPECT_EQ(view->commands, c.commands) << c.name;
    EXPECT_EQ(view->keys, c.seen) << c.name;
  }
}

TEST_F(HotKeysTest, AViewTakingCtrlKAbandonsTheSequence) {
  AddEditorHotKeys(view);
  // The view now handles Ctrl+K itself. That ends the sequence before it starts, and the digit
  // arrives as an ordinary key instead of setting bookmark 3.
  view->own = {kCtrlK};
  Press({Key(kCtrlK, kbCtrl), Key(0x0433)});
  EXPECT_TRUE(view->commands.empty());
  EXPECT_EQ(view->keys, (std::vector<uint16_t>{kCtrlK, 0x0433}));
}

// The second add makes no new entry but is counted: after one delete the key still sends its
// command, and after two it passes to the view, so the command count stays at 1.
TEST_F(HotKeysTest, AddingTwiceNeedsTwoDeletes) {
  AddHotKey(view, 0x3C00, 300);
  AddHotKey(view, 0x3C00, 300);
  ASSERT_EQ(FindHotKeys(view)->Keys.size(), 1u);
  DeleteHotKey(view, 0x3C00, 300);
  Press({Key(0x3C00)});
  EXPECT_EQ(view->commands.size(), 1u);
  EXPECT_TRUE(view->keys.empty());
  DeleteHotKey(view, 0x3C00, 300);
  Press({Key(0x3C00)});
  EXPECT_EQ(view->commands.size(), 1u);
  EXPECT_EQ(view->keys, (std::vector<uint16_t>{0x3C00}));
}

// A disabled command does not give its key back: nothing is sent, and the view does not see the
// key either.
TEST_F(HotKeysTest, ADisabledCommandSwallowsItsKey) {
  DisableCommands(CommandSet({100}));
  AddHotKey(view, 0x3C00, 100);
  Press({Key(0x3C00)});
  EXPECT_TRUE(view->commands.empty());
  EXPECT_TRUE(view->keys.empty());
  // The set of disabled commands does not belong to the view, so it is put back before the test
  // ends.
  EnableCommands(CommandSet({100}));
}

// A long key is a shift state byte followed by letters. "qf" and "QF" are one key, and unlike the
// short keys a second add leaves AddCount at 1, so a single delete would match.
TEST_F(HotKeysTest, LongKeysAreKeptUpperCasedAndCountedOnce) {
  AddLongHotKey(view, std::string(1, char(kbCtrl)) + "qf", 82);
  AddLongHotKey(view, std::string(1, char(kbCtrl)) + "QF", 82);
  tvhHotKeys* h = FindHotKeys(view);
  ASSERT_EQ(h->Keys.size(), 1u);
  auto* k = dynamic_cast<tLongHotKey*>(h->Keys[0]);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->AddCount, 1);
  std::string spec;
  k->GetKey(spec);
  EXPECT_EQ(spec, std::string(1, char(kbCtrl)) + "QF");
  // Either Shift key counts as the Shift state alone.
  EXPECT_EQ(PrepareShifts(kbCtrl | 0x01), 0x01);
  EXPECT_EQ(PrepareShifts(kbCtrl | kbAlt), kbCtrl | kbAlt);
}

TEST_F(HotKeysTest, ClosingTheViewFreesItsHandlerObject) {
  AddEditorHotKeys(view);
  ASSERT_NE(FindHotKeys(view), nullptr);
  // The handler object hangs on the view and has to go with it; the pointer is cleared because it
  // no longer refers to a live view.
  DestroyView(view);
  view = nullptr;
  // Nothing is left to leak; a new view starts without one.
  auto* other = new Recorder(tRect{{0, 0}, {5, 5}});
  root->Insert(other);
  EXPECT_EQ(FindHotKeys(other), nullptr);
}

TEST(ScanKeyMap, CharacterKeysMatchEveryScanCode) {
  // The first word is the number of key and command pairs. A key with a zero high byte matches its
  // character under any scan code, and the first match wins: 0x1519 gives 1 from the first pair,
  // not 2 from the exact one.
  const uint16_t map[] = {3, 0x0019, 1, 0x1519, 2, 0x3C00, 3};
  struct {
    uint16_t key;
    uint16_t command;
  } cases[] = {{0x0019, 1}, {0x1519, 1}, {0x2519, 1}, {0x3C00, 3}, {0x3D00, 0}};
  for (const auto& c : cases) EXPECT_EQ(ScanKeyMap(map, c.key), c.command) << c.key;
  // An entry that has a scan code matches only the whole key. No match and no map both give 0.
  const uint16_t exact[] = {1, 0x1519, 2};
  EXPECT_EQ(ScanKeyMap(exact, 0x1519), 2);
  EXPECT_EQ(ScanKeyMap(exact, 0x0019), 0);
  EXPECT_EQ(ScanKeyMap(nullptr, 0x0019), 0);
}

TEST(WindowsClipboardItems, CutCopyPasteInOrder) {
  TMenuItem* items = NewItem_WindowsClipboard(nullptr);
  std::vector<std::tuple<uint16_t, uint16_t, std::string>> seen;
  for (TMenuItem* i = items; i != nullptr; i = i->Next) seen.emplace_back(i->Command, i->KeyCode, i->KeyText);
  EXPECT_EQ(seen, (std::vector<std::tuple<uint16_t, uint16_t, std::string>>{
                      {29, 0x2D18, "Ctrl+X"}, {30, 0x2E03, "Ctrl+C"}, {31, 0x2F16, "Ctrl+V"}}));
  // Put into a menu so that disposing of the menu frees the items.
  TMenu* m = NewMenu(items);
  DisposeMenu(m);
}

}  // namespace
}  // namespace cellui
