/*
 * Checks how text turns into lines: a paragraph wraps, indents and aligns what WriteBuf gets, and
 * its lines go to a callback or, through a block, into a stream that GetStr reads back. A carriage
 * return ends a paragraph; Flush or the block's Reset brings out text that lacks one. Messages
 * build on a paragraph too, and their dialog tests answer the modal call from an event hook that
 * records what was about to be shown.
 */
#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::Bytes;
using testing_support::DialogsTest;

Bytes AllBytes(core::tStream& s) {
  Bytes b(size_t(s.GetSize()));
  s.Seek(0);
  if (!b.empty()) s.ReadRaw(b.data(), b.size());
  return b;
}

// The lines a paragraph hands out, without their CR LF.
std::vector<std::string> Format(const char* text, uint8_t mode, uint8_t align, int right_edge = 12,
                                bool collapse = false) {
  std::vector<std::string> out;
  tParagraph p([&](const std::string& line) {
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    out.push_back(line.substr(0, line.size() - 2));
  });
  p.RightEdge = uint8_t(right_edge);
  p.LeftIndent = 1;
  p.FirstIndent = 2;
  p.IndentMode = mode;
  p.Align = align;
  p.Collapse = collapse;
  p.WriteBuf(text);
  p.Flush();
  return out;
}

TEST(ParagraphTest, AlignmentsAndIndentModes) {
  struct Case {
    uint8_t mode;
    uint8_t align;
    std::vector<std::string> lines;
  };
  // One of the 12 columns is the left indent, and the two of FirstIndent go to the first line or,
  // when hanging, to the others. In the first row 9 columns remain: "aaa bbb" takes 7 and " cc"
  // would make 10. The 2 spare columns go in front when right-aligned, half of them when centred,
  // and into the gap when justified.
  const Case cases[] = {
      {imFirstLine, paLeft, {"   aaa bbb", " cc dddd eee", " ff gg"}},
      {imFirstLine, paRight, {"     aaa bbb", " cc dddd eee", "       ff gg"}},
      {imFirstLine, paCentre, {"    aaa bbb", " cc dddd eee", "    ff gg"}},
      {imFirstLine, paJustify, {"   aaa   bbb", " cc dddd eee", " ff gg"}},
      {imHanging, paLeft, {" aaa bbb cc", "   dddd eee", "   ff gg"}},
      {imHanging, paRight, {"  aaa bbb cc", "    dddd eee", "       ff gg"}},
      {imHanging, paCentre, {" aaa bbb cc", "   dddd eee", "     ff gg"}},
      {imHanging, paJustify, {" aaa  bbb cc", "   dddd  eee", "   ff gg"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format("aaa bbb cc dddd eee ff gg\r", c.mode, c.align), c.lines)
        << int(c.mode) << " " << int(c.align);
}

TEST(ParagraphTest, LongWordsCutAndEmptyLinesBetweenParagraphs) {
  // The word's 17 letters meet 8 free columns, so it is cut 8 + 8 + 1 and the last piece shares
  // its line with "x". Mode 0 ignores FirstIndent, and an empty paragraph still yields its indent.
  EXPECT_EQ(Format("ab abcdefghijklmnopq x\r\rnext", 0, paLeft, 9),
            (std::vector<std::string>{" ab", " abcdefgh", " ijklmnop", " q x", " ", " next"}));
  // The last line of a paragraph and a one-word line stay as they are when justified.
  EXPECT_EQ(Format("one\rtwo three\r", 0, paJustify, 20),
            (std::vector<std::string>{" one", " two three"}));
  // Collapsing squeezes the inner runs of blanks but keeps the two leading ones: 1 + 2 + 9
  // characters fill the 12 columns, so "f" wraps.
  EXPECT_EQ(Format("  a    b   c d e f\r", 0, paLeft, 12, true),
            (std::vector<std::string>{"   a b c d e", " f"}));
}

TEST(ParagraphTest, WordWrapAndJustifyStr) {
  struct Case {
    const char* text;
    int width;
    const char* head;
    const char* tail;
  };
  // Width 6 ends inside "defg", so the cut moves back to the blank; a text without blanks is cut
  // at the width. Blanks at the cut belong to neither part.
  const Case cases[] = {
      {"abc defg hij", 6, "abc", "defg hij"},
      {"abc defg hij", 8, "abc defg", "hij"},
      {"abcdefghij", 4, "abcd", "efghij"},
      {"ab  cd", 3, "ab", "cd"},
  };
  for (const Case& c : cases) {
    std::string head, tail;
    WordWrap(c.text, c.width, head, tail);
    EXPECT_EQ(head, c.head) << c.text << " " << c.width;
    EXPECT_EQ(tail, c.tail) << c.text << " " << c.width;
  }
  // Three letters leave 7 blanks for two gaps, 4 and 3, the larger on the left; the trailing blank
  // is dropped.
  EXPECT_EQ(JustifyStr("a  b c ", 10), "a    b   c");
  EXPECT_EQ(JustifyStr("word", 9), "word");
}

TEST(ParagraphTest, BlockKeepsLinesAndReadsThemBack) {
  auto* p = new tParagraph();
  p->RightEdge = 10;
  tBlock block(p);
  block.PadLines = 1;
  p->WriteBuf("first line here\rx");
  block.Reset();
  EXPECT_EQ(block.LineCount, 3u);
  Bytes stored = AllBytes(block.Stream());
  block.Stream().Seek(0);
  // Lines are stored unpadded, each closed by a zero byte; GetStr pads them to the right edge of
  // 10 on reading.
  EXPECT_EQ(stored, (Bytes{'f', 'i', 'r', 's', 't', ' ', 'l', 'i', 'n', 'e', 0, 'h', 'e', 'r', 'e',
                           0, 'x', 0}));
  std::string line;
  std::vector<std::string> lines;
  while (block.GetStr(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "here      ", "x         "}));
  // The read that fails at the end still leaves a full line of blanks behind.
  EXPECT_EQ(line, std::string(10, ' '));
  block.Clear();
  EXPECT_EQ(block.LineCount, 0u);
  EXPECT_FALSE(block.GetStr(line));
}

TEST(ParagraphTest, MessagesJoinWithADelimiterAndWriteToAStream) {
  tMessageText a, b, empty, other_empty;
  a.AddTextStr("Первое сообщение   \r");
  b.AddTextStr(std::string(70, 'x') + "\r");
  a.Attach(b, true);
  core::tRamStream s(4, 1024);
  const uint32_t info = Write2Stream(a, s);
  // The high half counts 4 lines, delimiter included; the low half is 64, where the 70 letters are
  // cut.
  EXPECT_EQ(info, 64u + (4u << 16));
  const std::string text = std::string("Первое сообщение\r\n-----\r\n") + std::string(64, 'x') +
                           "\r\n" + std::string(6, 'x') + "\r\n";
  Bytes stored = AllBytes(s);
  EXPECT_EQ(std::string(stored.begin(), stored.end()), text);
  // Nothing joined to nothing adds no delimiter.
  empty.Attach(other_empty, true);
  EXPECT_EQ(empty.GetBlockLength(), 0);
}

class MessageDlgTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    hook_ = std::make_unique<cellui::testing_support::Hook>([this](core::tEventCall& call) {
      auto* p = static_cast<cellui::tEvent_ExecView*>(call.Data);
      auto* d = dynamic_cast<tSchemaDialog*>(p->View);
      if (d == nullptr) return;
      shown.title = d->Title;
      shown.buttons.clear();
      shown.viewer = nullptr;
      for (tView* v = d->First(); v != nullptr; v = v->NextView()) {
        if (auto* b = dynamic_cast<cellui::tButton*>(v)) shown.buttons.push_back(b->Caption);
        if (auto* t = dynamic_cast<tDlgTextViewer*>(v)) {
          shown.viewer = t;
          shown.has_v = t->VScrollBar != nullptr;
          shown.has_h = t->HScrollBar != nullptr;
          shown.size = {t->Width, t->Height};
        }
      }
      // The walk from First() meets the buttons in the reverse of the order expected below.
      std::reverse(shown.buttons.begin(), shown.buttons.end());
      // Marking the call handled with a result answers the dialog without user input; MessageDlg
      // then returns this 12.
      p->Result = 12;
      call.Handled = true;
    });
    core::InstallEventHandler(cellui::Desktop(), cellui::kEvExecView, hook_->Handler());
  }
  void TearDown() override {
    core::RemoveEventHandler(cellui::Desktop(), cellui::kEvExecView, hook_->Handler());
    DialogsTest::TearDown();
  }
  struct Shown {
    std::string title;
    std::vector<std::string> buttons;
    // Tests only compare this with null after the call; the sizes and scroll bar flags are copied
    // while the dialog is still at hand.
    tDlgTextViewer* viewer = nullptr;
    bool has_v = false, has_h = false;
    cellui::tPoint size;
  } shown;

 private:
  std::unique_ptr<cellui::testing_support::Hook> hook_;
};

TEST_F(MessageDlgTest, ShowsTheTextWithTheButtonsAskedFor) {
  tMessageText m;
  m.AddTextStr("Короткий текст\r");
  EXPECT_EQ(m.MessageDlg(0x0B03), 12);
  EXPECT_EQ(shown.title, "Информация");
  EXPECT_EQ(shown.buttons, (std::vector<std::string>{"~Д~а", "~Н~ет", "Отказ"}));
  ASSERT_NE(shown.viewer, nullptr);
  EXPECT_FALSE(shown.has_v);
  EXPECT_FALSE(shown.has_h);
  EXPECT_EQ(shown.size, (cellui::tPoint{14, 1}));
}

TEST_F(MessageDlgTest, LongMessagesScroll) {
  struct Case {
    int lines;
    int columns;
    bool v;
    bool h;
    cellui::tPoint size;
  };
  const Case cases[] = {
      {14, 10, false, false, {10, 14}},
      {15, 10, true, false, {10, 14}},
      {3, 70, false, false, {70, 3}},
      {3, 71, false, true, {70, 3}},
  };
  for (const Case& c : cases) {
    tMessageText m;
    auto* p = m.GetParagraph();
    // Wide enough for 71 letters to stay on one line; otherwise wrapping would hide the need for a
    // horizontal scroll bar.
    p->RightEdge = 100;
    for (int i = 0; i < c.lines; ++i) m.AddTextStr(std::string(size_t(c.columns), 'a') + "\r");
    m.MessageDlg(0x0401);
    EXPECT_EQ(shown.title, "Внимание");
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Принять"}));
    ASSERT_NE(shown.viewer, nullptr);
    EXPECT_EQ(shown.has_v, c.v) << c.lines << "x" << c.columns;
    EXPECT_EQ(shown.has_h, c.h) << c.lines << "x" << c.columns;
    EXPECT_EQ(shown.size, c.size) << c.lines << "x" << c.columns;
  }
}

}  // namespace
}  // namespace dialogs
