/*
 * Edits a one-line input field by key presses sent through the root view and checks its text,
 * cursor, selection and drawing. The field holds at most 8 characters, and typing, pasting and
 * loading a record are each checked against that limit. Copy and paste go either to a program
 * clipboard found among the export targets or, when a global permission is on, to the system
 * clipboard.
 */
#include "core/clipboard.h"
#include "view_fixture.h"

namespace cellui {
namespace {

using testing_support::Key;
using testing_support::ViewTest;

constexpr uint16_t kHome = 0x4700, kEnd = 0x4F00, kLeft = 0x4B00, kDel = 0x5300;

// A program clipboard target that keeps what it was given and answers with its text.
class FakeClipboard : public tExport {
 public:
  // Appends, so text copied in several calls or several times adds up in `kept`.
  bool ImportChar(std::string_view text) override {
    kept += text;
    return true;
  }
  void CloseImport(intptr_t, intptr_t) override {}
  std::string GetInName() override { return "clip"; }
  std::string Name() override { return kClipboardTargetName; }
  void DispatchById(core::tMessage& m) override {
    // The text goes into the structure the sender passed in Extra; that type is certain only for
    // this message id, hence the check before the cast.
    if (m.MessageId == kMsgGetClipboardText) static_cast<tClipboardText*>(m.Extra)->Text = kept;
  }
  std::string kept;
};

class InputLineTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    InitExportUnit();
    line = new tInputLine(tRect{{0, 0}, {12, 1}}, 8);
    line->Options |= ofSelectable;
    root->Insert(line);
    line->Select();
  }
  // The permission is global and would stay on for the next test, so it is reset here. The rest is
  // undone in the reverse order of SetUp.
  void TearDown() override {
    WinClipboardAllowed() = false;
    DoneExportUnit();
    ViewTest::TearDown();
  }
  void Type(std::string_view text) {
    // Without the cast a negative char would be sign-extended: 0xE0 would become key 0xFFE0, with
    // a false scan code.
    for (char c : text) Press(uint8_t(c));
  }
  void Press(uint16_t key, uint16_t shift = 0) {
    TEvent e = Key(key, shift);
    root->DoHandleEvent(e);
  }
  // The selection is half open, so equal ends mean that nothing is selected.
  std::string Selected() const {
    return line->Data.substr(line->SelectionStart, line->SelectionEnd - line->SelectionStart);
  }
  tInputLine* line = nullptr;
};

// The ninth character changes nothing, yet its event is used up and does not travel on to other
// views.
TEST_F(InputLineTest, FullLineTakesNothing) {
  Type("abcdefgh");
  EXPECT_EQ(line->Data, "abcdefgh");
  TEvent e = Key('z');
  root->DoHandleEvent(e);
  EXPECT_EQ(line->Data, "abcdefgh");
  EXPECT_EQ(e.What, evNothing);
}

// The cursor stands at 3 when Shift goes down, and 3 stays the anchor: End selects 3..6, Home then
// turns the selection to 0..3 and does not extend it to the whole text.
TEST_F(InputLineTest, ShiftEndThenShiftHomeSelectsEachSide) {
  Type("abcdef");
  for (int i = 0; i < 3; ++i) Press(kLeft);
  Press(kEnd, kbShift);
  EXPECT_EQ(Selected(), "def");
  Press(kHome, kbShift);
  EXPECT_EQ(Selected(), "abc");
  Press(kLeft);
  EXPECT_EQ(line->SelectionStart, line->SelectionEnd);
}

TEST_F(InputLineTest, EditingKeys) {
  Type("abc");
  Press(kDel);  // at the end: nothing
  EXPECT_EQ(line->Data, "abc");
  Press(kHome);
  Press(kDel);
  EXPECT_EQ(line->Data, "bc");
  Press(0x0E08);  // Backspace at 0
  EXPECT_EQ(line->Data, "bc");
  Press(25);  // Ctrl+Y
  EXPECT_EQ(line->Data, "");
  EXPECT_EQ(line->CursorPos, 0);
  // Focus selects all, and typing replaces it.
  line->fSetData("old");
  line->SelectAll(true);
  Type("n");
  EXPECT_EQ(line->Data, "n");
}

TEST_F(InputLineTest, ProgramClipboardCopiesAndPastesCutToMaxLength) {
  auto* master = new tAbsExpMaster;
  auto* clip = new FakeClipboard;
  master->Insert(clip);
  SetExportMaster(master);
  Type("abcdef");
  Press(kHome, kbShift);
  Press(0x0400);  // Ctrl+Ins
  EXPECT_EQ(clip->kept, "abcdef");
  // Drops the selection and goes to the end, so that the paste adds to the text instead of
  // replacing it. Six characters of eight are taken, which leaves room for "ab", and the pasted
  // part ends up selected.
  Press(kEnd);
  Press(0x0500);  // Shift+Ins: only two fit
  EXPECT_EQ(line->Data, "abcdefab");
  EXPECT_EQ(Selected(), "ab");
}

TEST_F(InputLineTest, SystemClipboardOnlyWithThePermission) {
  core::WinClip_SetString("xyz");
  Press(0x2F16);  // Ctrl+V
  EXPECT_EQ(line->Data, "");
  WinClipboardAllowed() = true;
  Press(0x2F16);
  EXPECT_EQ(line->Data, "xyz");
  Press(kHome, 0);
  Press(kEnd, kbShift);
  // Emptied first, so that "xyz" read back can only come from Ctrl+C.
  core::WinClip_SetString("");
  Press(0x2E03);  // Ctrl+C
  std::string text;
  core::WinClip_GetString(true, text);
  EXPECT_EQ(text, "xyz");
}

TEST_F(InputLineTest, SetDataAndSetStringCutToMaxLength) {
  // The length byte says 11, more than the line takes; the first 8 characters are kept.
  uint8_t rec[12] = {11, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'};
  line->SetData(rec);
  EXPECT_EQ(line->Data, "abcdefgh");
  InputSetString(line, "0123456789");
  EXPECT_EQ(line->Data, "01234567");
  // One length byte and 8 characters, the record size of this line.
  uint8_t out[9];
  line->GetData(out);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[8], '7');
}

TEST_F(InputLineTest, DrawsScrollArrowsAndSelection) {
  Type("abcdefgh");
  // 12 wide: 10 text cells; everything fits, nothing to scroll.
  EXPECT_EQ(root->Chars(0, 0, 12), " abcdefgh   ");
  // Six cells leave four for text. From position 2 they show "cdef", with "ab" hidden on the left
  // and "gh" on the right, hence both arrows. The selected "de" lies in cells 2 and 3.
  line->Width = 6;
  line->FirstVisible = 2;
  line->SelectionStart = 3;
  line->SelectionEnd = 5;
  line->DrawView();
  EXPECT_EQ(root->Chars(0, 0, 6), std::string("\x11" "cdef\x10"));
  EXPECT_EQ(root->Attr(1, 0), root->Attr(4, 0));
  EXPECT_NE(root->Attr(2, 0), root->Attr(1, 0));
}


TEST_F(InputLineTest, MessageAsksForTheTextItself) {
  Type("abc");
  // The handler clears MessageId to mark the message as answered and leaves a pointer in Extra; an
  // id it does not know keeps both fields as they were.
  core::tMessage m;
  line->SetMessage(m, 0, kMsgInputLineData);
  line->Dispatch(m);
  EXPECT_EQ(m.MessageId, 0);  // answered
  ASSERT_EQ(m.Extra, &line->Data);
  // The answer is the live text: writing through it edits the line.
  static_cast<std::string*>(m.Extra)->append("d");
  EXPECT_EQ(line->fGetData(), "abcd");
  // Other messages go by.
  core::tMessage other;
  line->SetMessage(other, 0, kMsgInputLineData + 1);
  line->Dispatch(other);
  EXPECT_EQ(other.MessageId, kMsgInputLineData + 1);
  EXPECT_EQ(other.Extra, nullptr);
}

}  // namespace
}  // namespace cellui
