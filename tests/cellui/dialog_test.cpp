/*
 * Runs dialogs, item clusters and a text formatter on scripted input and checks what they return,
 * hold or draw. The dialog tests mostly queue events in the application and let ExecView read them
 * until a command closes the dialog; that command is the result. The cluster tests skip the modal
 * loop and hand each key straight to a dialog already inserted in the application. ExecView does
 * not free its dialog, so one dialog can be run several times, and the test that built it destroys
 * it at the end.
 */
#include "app_fixture.h"
#include "platform/testing/fake_clock.h"

namespace cellui {
namespace {

using testing_support::AppTest;
using testing_support::CommandEv;
using testing_support::KeyEv;
using testing_support::MouseEv;

// The scan code is in the high byte and the character in the low one: Enter is scan 0x1C with
// character 0x0D.
constexpr uint16_t kEsc = 0x011B, kEnter = 0x1C0D, kTab = 0x0F09;

class DialogTest : public AppTest {
 protected:
  // The second corner is exclusive, so the dialog is 50 by 10 cells. Its origin at (10, 5) is what
  // turns the screen positions of mouse events into dialog positions.
  tDialog* Dialog() {
    auto* d = new tDialog(tRect{{10, 5}, {60, 15}}, "Test");
    return d;
  }
  // Places a button 12 cells wide and 2 rows high on dialog row 6. With x = 2 it takes columns
  // 2..13 and with x = 16 columns 16..27, so the two used in these tests never overlap.
  tButton* Add(tDialog* d, int x, std::string_view caption, uint16_t command, uint8_t flags) {
    auto* b = new tButton(tRect{{int16_t(x), 6}, {int16_t(x + 12), 8}}, caption, command, flags);
    d->tInsert(b);
    return b;
  }
  // Runs the dialog over the script; a dialog left open ends with No.
  uint16_t Run(tDialog* d, std::initializer_list<TEvent> events) {
    // Events go in last to first because the queue gives back the latest one put: for {Enter} the
    // order of putting is No, Enter, and the dialog reads Enter, then No.
    std::vector<TEvent> v(events);
    v.push_back(CommandEv(cmNo));
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
    uint16_t r = app->ExecView(d);
    // A dialog closed by its own script leaves the closing No unread; kept, it would be the first
    // event of the next run.
    app->Pending.clear();
    return r;
  }
};

// A script that forgot the key closing its dialog fails the test instead of hanging it.
TEST_F(DialogTest, AModalLoopWhoseScriptRanOutFails) {
  tDialog* d = Dialog();
  Add(d, 2, "~O~K", cmOK, bfDefault);
  // Put directly and not through Run, whose added No would close the dialog. Tab only moves the
  // focus, so the loop asks for an event that is not there.
  TEvent tab = KeyEv(kTab);
  app->PutEvent(tab);
  EXPECT_THROW(app->ExecView(d), std::runtime_error);
  DestroyView(d);
}

// The only button here gives cmOK, so cmCancel can come only from the dialog's own handling of
// Esc.
TEST_F(DialogTest, EscCancelsWithoutACancelButton) {
  tDialog* d = Dialog();
  Add(d, 2, "~O~K", cmOK, bfDefault);
  EXPECT_EQ(Run(d, {KeyEv(kEsc)}), cmCancel);
  EXPECT_EQ(d->HelpCtx, 900);
  EXPECT_EQ(d->Flags, wfMove | wfClose);
  DestroyView(d);
}

// Enter goes to whichever button has IsDefault. A normal button takes that role while it is
// focused and the bfDefault one gives it up, so there is one target at a time; selecting OK again
// brings the role back.
TEST_F(DialogTest, EnterPressesTheDefaultAndAFocusedButtonTakesTheRole) {
  tDialog* d = Dialog();
  tButton* ok = Add(d, 2, "~O~K", cmOK, bfDefault);
  tButton* yes = Add(d, 16, "~Y~es", cmYes, bfNormal);
  ok->Select();
  EXPECT_EQ(Run(d, {KeyEv(kEnter)}), cmOK);
  yes->Select();
  EXPECT_FALSE(ok->IsDefault);
  EXPECT_TRUE(yes->IsDefault);
  EXPECT_EQ(Run(d, {KeyEv(kEnter)}), cmYes);
  ok->Select();
  EXPECT_TRUE(ok->IsDefault);
  EXPECT_FALSE(yes->IsDefault);
  DestroyView(d);
}

// Neither button is a default and the focus stays on OK, so a cmYes result proves that the letter
// found its button without the focus.
TEST_F(DialogTest, HotLettersPressButtons) {
  tDialog* d = Dialog();
  tButton* ok = Add(d, 2, "~O~K", cmOK, bfNormal);
  Add(d, 16, "~Y~es", cmYes, bfNormal);
  ok->Select();
  EXPECT_EQ(Run(d, {KeyEv(0x1500)}), cmYes);       // Alt+Y
  EXPECT_EQ(Run(d, {KeyEv(0x1579)}), cmYes);       // 'y', post-process phase
  EXPECT_EQ(Run(d, {KeyEv(0x3920)}), cmOK);        // Space on the focused button
  DestroyView(d);
}

// A screen someone may be looking at, as a terminal is, kept in memory.
class LookedAtDevice : public tHeadlessDevice {
 public:
  // Changes only the answer that decides about the pause; drawing still goes to memory.
  bool Watched() const override { return true; }
};

// A button pressed by a key shows itself down for 75 ms before it acts, but only where
// someone may see it: a headless run (a script, cron) does not wait for nobody.
TEST_F(DialogTest, AKeyShowsTheButtonDownOnlyOnAWatchedScreen) {
  // The pause is measured on the fake clock, which makes the 75 ms exact: a real clock would add
  // the time of the run itself.
  platform::FakeClock clock;
  platform::ScopedEnv env(&clock);
  tDialog* d = Dialog();
  tButton* ok = Add(d, 2, "~O~K", cmOK, bfDefault);
  Add(d, 16, "~Y~es", cmYes, bfNormal);
  ok->Select();
  const struct {
    bool watched;
    TEvent key;
    uint16_t result;
    uint64_t paused_ms;
  } cases[] = {
      {false, KeyEv(kEnter), cmOK, 0},  {false, KeyEv(0x1500), cmYes, 0},
      {true, KeyEv(kEnter), cmOK, 75},  {true, KeyEv(0x1500), cmYes, 75},
      {true, KeyEv(0x3920), cmOK, 75},
  };
  for (const auto& c : cases) {
    // Drops the old window before the next is built. Assignment alone would construct the new one
    // while the old still exists.
    window_.reset();
    if (c.watched) window_ = std::make_unique<tCellWindow>(std::make_unique<LookedAtDevice>());
    else window_ = std::make_unique<tCellWindow>(std::make_unique<tHeadlessDevice>(80, 25));
    EXPECT_EQ(ScreenWatched(), c.watched);
    // Taken anew for each case, since the clock runs on through the whole table.
    const uint64_t before = clock.MonotonicMillis();
    EXPECT_EQ(Run(d, {c.key}), c.result);
    EXPECT_EQ(clock.MonotonicMillis() - before, c.paused_ms) << "watched " << c.watched << " key " << c.key.KeyCode;
  }
  DestroyView(d);
}

TEST_F(DialogTest, HiddenButtonIgnoresKeysAndShadowClicksDoNothing) {
  tDialog* d = Dialog();
  tButton* ok = Add(d, 2, "~O~K", cmOK, bfNormal);
  tButton* yes = Add(d, 16, "~Y~es", cmYes, bfNormal);
  ok->Select();
  // With the button hidden, Alt+Y closes nothing and the run falls through to the added No.
  yes->Hide();
  EXPECT_EQ(Run(d, {KeyEv(0x1500)}), cmNo);
  // OK covers dialog columns 2..13, rows 6..7 (screen 12..23, 11..12): column 13 and row 7
  // are its shadow.
  EXPECT_EQ(Run(d, {MouseEv(evMouseDown, 23, 11), MouseEv(evMouseUp, 23, 11)}), cmNo);
  // Screen (15, 12) is dialog (5, 7), the shadow row. One row higher, (5, 6) is the button's face,
  // and the same press and release give cmOK.
  EXPECT_EQ(Run(d, {MouseEv(evMouseDown, 15, 12), MouseEv(evMouseUp, 15, 12)}), cmNo);
  EXPECT_EQ(Run(d, {MouseEv(evMouseDown, 15, 11), MouseEv(evMouseUp, 15, 11)}), cmOK);
  DestroyView(d);
}

// The record is the controls' data in the order of insertion: 1 length byte and 10 characters for
// the line, then 2 bytes for the radio buttons, 13 in all.
TEST_F(DialogTest, ControlsExchangeARecord) {
  tDialog* d = Dialog();
  auto* line = new tInputLine(tRect{{2, 2}, {20, 3}}, 10);
  auto* radio = new tRadioButtons(tRect{{2, 3}, {20, 5}},
                                  NewSItem("~A~", NewSItem("~B~", NewSItem("~C~", nullptr))));
  d->Insert(line);
  d->Insert(radio);
  ASSERT_EQ(d->DataSize(), 13);
  uint8_t in[13] = {3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 2, 0};
  d->SetData(in);
  EXPECT_EQ(line->Data, "abc");
  EXPECT_EQ(radio->Value, 2);
  // Left unset on purpose of the comparison below: GetData has to write all 13 bytes, the unused
  // characters after "abc" as zeros too.
  uint8_t out[13];
  d->GetData(out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 13), std::vector<uint8_t>(in, in + 13));
  DestroyView(d);
}

TEST_F(DialogTest, LabelFocusesItsLinkAndFollowsItsLife) {
  tDialog* d = Dialog();
  auto* line = new tInputLine(tRect{{10, 2}, {20, 3}}, 10);
  auto* label = new tLabel(tRect{{2, 2}, {9, 3}}, "~N~ame", line);
  auto* other = new tInputLine(tRect{{10, 4}, {20, 5}}, 10);
  d->tInsert(label);
  d->tInsert(line);
  d->tInsert(other);
  app->Insert(d);
  // Moves the focus away first, so that the label's hot letter has something to change.
  other->Select();
  TEvent e = KeyEv(0x3100);  // Alt+N
  d->DoHandleEvent(e);
  EXPECT_EQ(d->Current, line);
  EXPECT_TRUE(label->Highlighted);
  line->SetState(sfDisabled, true);
  EXPECT_TRUE(label->State & sfDisabled);
  // The label holds a plain pointer to the line. It must be cleared when the line goes first, or
  // it would point at freed memory.
  DestroyView(line);
  EXPECT_EQ(label->Link, nullptr);
  DestroyView(d);
}

// ---- Clusters ---------------------------------------------------------------------------

class ClusterTest : public AppTest {
 protected:
  // Builds items "I0", "I1" and so on; one digit is appended, so `items` may be 10 at most.
  // `height` is the number of rows, after which items continue in the next column.
  template <class C>
  C* Make(int items, int height) {
    TSItem* list = nullptr;
    // Counts down because NewSItem puts its item before the list it is given.
    for (int i = items - 1; i >= 0; --i) list = NewSItem(std::string("I") + char('0' + i), list);
    auto* c = new C(tRect{{0, 0}, {40, int16_t(height)}}, list);
    dialog = new tDialog(tRect{{0, 1}, {60, 12}}, "C");
    dialog->tInsert(c);
    app->Insert(dialog);
    c->Select();
    return c;
  }
  void Press(uint16_t key) {
    TEvent e = KeyEv(key);
    dialog->DoHandleEvent(e);
  }
  tDialog* dialog = nullptr;
};

// Seven items in three rows make columns 0..2, 3..5 and 6 alone.
TEST_F(ClusterTest, ArrowsWrapAcrossColumns) {
  auto* c = Make<tRadioButtons>(7, 3);
  EXPECT_EQ(c->Column(3), 8);  // "I0" is 2 wide: the next column starts 6 + 2 on
  c->CursorItem = 6;
  Press(0x4D00);  // Right from 6: row 0 of column 2 does not exist, so row 1 of column 0
  EXPECT_EQ(c->CursorItem, 1);
  c->CursorItem = 0;
  Press(0x4B00);  // Left from 0: the last item
  EXPECT_EQ(c->CursorItem, 6);
  EXPECT_EQ(c->Value, 6);  // radio buttons follow the cursor
}

// Mask 0b101 leaves item 1 out, so Down lands on 2. Check boxes keep one bit per item, hence 0b100
// after Space, where radio buttons would hold the number 2.
TEST_F(ClusterTest, CheckBoxesSkipDisabledAndToggle) {
  auto* c = Make<tCheckBoxes>(3, 3);
  c->SetEnableMask(0b101);
  Press(0x5000);
  EXPECT_EQ(c->CursorItem, 2);
  Press(0x3920);
  EXPECT_EQ(c->Value, 0b100);
}

// Bit 8 belongs to no item of the three, so there is nowhere to move the cursor; the mask is still
// not zero and the cluster stays selectable. Only the zero mask takes ofSelectable away.
TEST_F(ClusterTest, MaskWithNoExistingItemLeavesTheCursor) {
  auto* c = Make<tCheckBoxes>(3, 3);
  c->CursorItem = 1;
  c->SetEnableMask(0x100);
  EXPECT_EQ(c->CursorItem, 1);
  EXPECT_TRUE(c->Options & ofSelectable);
  c->SetEnableMask(0);
  EXPECT_FALSE(c->Options & ofSelectable);
}

TEST_F(ClusterTest, ValueEventFiresOnEveryMove) {
  auto* c = Make<tRadioButtons>(3, 3);
  // The handler captures nothing, so its counter has to be static, and it is set to 0 for the case
  // of the test being repeated in one process.
  static int moves;
  moves = 0;
  core::InstallEventHandler(c, kEvClusterValue, core::Proc2EventHandler([](core::tEventCall& call) {
    ++moves;
    core::PassEvent(call);
  }));
  Press(0x5000);
  Press(0x5000);
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(c->Value, 2);
}

TEST_F(ClusterTest, DrawsIconsMarksAndText) {
  auto* c = Make<tCheckBoxes>(2, 2);
  // Value 2 is bit 1, the second item. The rows read are screen rows 1 and 2 because the dialog
  // starts at row 1.
  c->Value = 2;
  c->DrawView();
  EXPECT_EQ(Row(0, 1, 7), " [ ] I0");
  EXPECT_EQ(Row(0, 2, 7), " [X] I1");
}

// ---- Texts ------------------------------------------------------------------------------

TEST(ParamTextFormat, OwnFormatter) {
  const tParam p[] = {int64_t(42), std::string("abc"), int64_t(255), int64_t('Z')};
  EXPECT_EQ(FormatParams("%d%%", p, 1), "42%");
  EXPECT_EQ(FormatParams("[%5d|%-5s|%x|%c]", p, 4), "[   42|abc  |ff|Z]");
  // The first parameter is a number, which %s shows as an empty field while still using it up; the
  // precision then cuts "abc" to "ab".
  EXPECT_EQ(FormatParams("%s|%.2s", p, 2), "|ab");
  EXPECT_EQ(FormatParams("%d %d %d", p, 1), "42  ");  // past ParamCount: empty fields
  // A lone % at the end and an unknown letter after % are copied as they stand.
  EXPECT_EQ(FormatParams("tail %", p, 0), "tail %");
  EXPECT_EQ(FormatParams("%q", p, 1), "%q");
}

}  // namespace
}  // namespace cellui
