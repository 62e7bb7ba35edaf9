// The text editor: its text against a plain string under random edits, line ends, undo, room,
// wrap, search, the key map and two-key keys, replace, go to line and the stored form.
#include <deque>
#include <random>

#include "core/clipboard.h"
#include "core/embedded_resources.h"
#include "dialogs_fixture.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"

namespace dialogs {
namespace {

using testing_support::Bytes;
using testing_support::Char;
using testing_support::CommandEv;
using testing_support::KeyEv;

// Key codes hold the scan code in the high byte and the character in the low byte: 0x1011 is scan
// code 0x10 with control character 0x11, Q being letter 17. Both keys start a two-key command, so
// the tests send them with kbCtrl and follow them with a letter key.
constexpr uint16_t kCtrlQ = 0x1011, kCtrlK = 0x250B;

// A target that keeps what it was sent; it can refuse to start or cancel after some lines.
class FakeTarget : public cellui::tExport {
 public:
  explicit FakeTarget(std::string name) : name_(std::move(name)) {}
  // Counts the attempt even when it is refused. With refuse set the base class is not called, so
  // the export ends before a line is sent.
  bool DoPrepareForImport(core::tSObject* source, void* arg) override {
    ++prepared;
    return !refuse && tExport::DoPrepareForImport(source, arg);
  }
  // The line is kept before the answer is worked out, and false asks the exporter to stop. With
  // cancel_after = 1 the first line is recorded and 1 < 1 gives false; a negative value sets no
  // limit.
  bool ImportChar(std::string_view text) override {
    lines.emplace_back(text);
    return cancel_after < 0 || int(lines.size()) < cancel_after;
  }
  void CloseImport(intptr_t, intptr_t) override { ++closed; }
  std::string GetInName() override { return "fake"; }
  std::string Name() override { return name_; }
  // Answers the request for clipboard text by filling in the record behind m.Extra. Other messages
  // are dropped here and do not reach the base class.
  void DispatchById(core::tMessage& m) override {
    if (m.MessageId == cellui::kMsgGetClipboardText)
      static_cast<cellui::tClipboardText*>(m.Extra)->Text = paste;
  }
  // The progress window stays a flag here.
  void Visualize() override { shown = true; }
  std::vector<std::string> lines;
  std::string paste;
  bool shown = false;
  int prepared = 0, closed = 0, cancel_after = -1;
  bool refuse = false;

 private:
  std::string name_;
};

// Puts a stream editor on the desktop and swaps the editor's dialog hook for one that records each
// code and answers from the fields below. Tests drive the editor through Keys, TypeText and Cmd,
// then compare its text, cursor, block and the recorded codes.
class EditorTest : public testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    // The view is 40 columns by 10 rows. The mouse test counts on the height, where row 12 must
    // lie below the view. The fixture inserts the editor into the desktop and does not delete it
    // itself.
    ed = new tStreamEditor(tRect{{0, 0}, {40, 10}}, nullptr, nullptr, nullptr);
    cellui::Desktop()->Insert(ed);
    // The code is recorded before anything is answered, so codes holds the dialogs in the order
    // asked. The lambda captures the fixture, which is why TearDown has to put the standard hook
    // back.
    EditorDialogHook() = [this](int code, void* data) -> uint16_t {
      codes.push_back(code);
      if (code == edFind || code == edReplace) {
        if (code == edFind) {
          auto* r = static_cast<tFindDialogRec*>(data);
          // The record holds length-prefixed strings: "ab" is stored as 2, 'a', 'b'. The length is
          // one byte, so a test's find and replace strings must stay within 255 characters.
          r->Find[0] = uint8_t(find.size());
          std::copy(find.begin(), find.end(), r->Find + 1);
          r->Options = options;
        } else {
          auto* r = static_cast<tReplaceDialogRec*>(data);
          r->Find[0] = uint8_t(find.size());
          std::copy(find.begin(), find.end(), r->Find + 1);
          r->Replace[0] = uint8_t(replace.size());
          std::copy(replace.begin(), replace.end(), r->Replace + 1);
          r->Options = options;
        }
        return cellui::cmOK;
      }
      // Codes other than find and replace, such as the replace prompt, take the next queued
      // answer, or OK once the queue is empty.
      if (answers.empty()) return cellui::cmOK;
      uint16_t a = answers.front();
      answers.pop_front();
      return a;
    };
  }
  // The hooks, search strings and flags live outside the fixture, so what one test leaves would
  // reach the next. They are reset while the fixture that the hooks captured still exists, and the
  // base class is taken down last.
  void TearDown() override {
    EditorDialogHook() = DefEditorDialog;
    GoToLineDialog() = nullptr;
    EditorFindStr().clear();
    EditorReplaceStr().clear();
    EditorFlags() = 0x0104;
    DialogsTest::TearDown();
  }
  // Hands the keys to the editor as its owner would, then what its hot keys put.
  void Keys(std::vector<TEvent> keys) {
    // Each event is copied because handling changes it. Handling a hot key may put a command into
    // the application's queue, and that command may put another, so the queue is drained before
    // the next key goes in.
    for (TEvent e : keys) {
      ed->DoHandleEvent(e);
      while (app->PendingAvailable()) {
        TEvent put;
        app->GetPendingEvent(put);
        ed->DoHandleEvent(put);
      }
    }
  }
  // Sends characters straight to the editor and, unlike Keys, leaves the application's queue
  // alone. It suits plain typing, not keys that turn into queued commands.
  void TypeText(std::string_view s) {
    for (char c : s) {
      TEvent e = Char(c);
      ed->DoHandleEvent(e);
    }
  }
  void Cmd(uint16_t command) {
    TEvent e = CommandEv(command);
    ed->DoHandleEvent(e);
  }
  std::string Selected() const {
    // Relies on SelStart not being past SelEnd; when they are equal the result is an empty string.
    return ed->Text().substr(ed->SelStart, size_t(ed->SelEnd - ed->SelStart));
  }

  // Loads the text as a stream editor loads any stream.
  void Load(std::string_view text) {
    core::tRamStream s(16, 4096);
    if (!text.empty()) s.WriteRaw(text.data(), text.size());
    // The name "X" is what the size error quotes, so tests of refused loads expect it inside the
    // message.
    ed->LoadFromStream(s, "X");
  }

  tStreamEditor* ed = nullptr;
  std::vector<int> codes;
  // Hides the base fixture's vector of the same name. Answers queued here go to the editor's
  // dialog hook, while message boxes still read the base one, which stays empty in these tests,
  // and so answer OK.
  std::deque<uint16_t> answers;
  std::string find, replace;
  uint16_t options = 0;
};

// Line ends before `to`: an LF, or a CR not followed by LF.
int LineEnds(const std::string& s, size_t to = std::string::npos) {
  // A CR LF pair is counted at its LF. The look-ahead reads past `to`, so a position between the
  // two has not yet ended the line: in "a\r\nb", to = 2 gives 0 and to = 3 gives 1. A lone CR at
  // the end of the text counts.
  int n = 0;
  for (size_t i = 0; i < std::min(to, s.size()); ++i)
    if (s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n'))) ++n;
  return n;
}

TEST_F(EditorTest, RandomEditsMatchAPlainString) {
  // The fixed seed makes a failing step repeat on every run. The step number printed by the
  // assertions then leads back to the same edit.
  std::mt19937 rng(1234);
  std::string model;
  const char alphabet[] = "ab \r\n\t";
  for (int step = 0; step < 3000; ++step) {
    const int op = int(rng() % 4);
    if (op < 2) {
      std::string piece;
      // Takes 1 to 4 characters. The array also holds the terminating zero, so the index is
      // limited to the six real characters. At most 3000 * 4 = 12,000 bytes can build up, which
      // keeps the 16-bit casts below exact.
      for (int k = int(rng() % 4) + 1; k > 0; --k) piece += alphabet[rng() % 6];
      // The cursor is read before the insertion because inserting moves it, and the model needs
      // the old place.
      const uint16_t at = ed->CurPtr;
      ASSERT_TRUE(ed->InsertText(piece.data(), uint16_t(piece.size()), false));
      model.insert(at, piece);
    } else if (op == 2) {
      ed->SetCurPtr(uint16_t(rng() % (model.size() + 1)), 0);
    } else if (!model.empty()) {
      const uint16_t a = uint16_t(rng() % model.size());
      // The block is at most 7 bytes and stays inside the text: with 10 bytes and a = 9 the
      // remainder is taken by min(8, 2), so b is 9 or 10. It may be empty, and then neither side
      // may change.
      const uint16_t b = uint16_t(a + rng() % std::min<size_t>(8, model.size() - a + 1));
      ed->SetSelect(a, b, rng() % 2 == 0);
      ed->DeleteSelect();
      model.erase(a, b - a);
    }
    ASSERT_EQ(ed->Text(), model) << step;
    ASSERT_EQ(ed->BufLen, model.size());
    // The buffer is made up of the text and the gap and nothing else, so the two lengths must add
    // up to BufSize after any edit.
    ASSERT_EQ(ed->GapLen, ed->BufSize - ed->BufLen);
    ASSERT_LE(ed->CurPtr, ed->BufLen);
    // Limit.Y is the number of lines, one more than the line ends; an empty text has one line.
    // CurPos.Y counts from zero, so it equals the line ends before the cursor, even when a random
    // jump puts the cursor between CR and LF.
    ASSERT_EQ(ed->Limit.Y, LineEnds(model) + 1) << step;
    ASSERT_EQ(ed->CurPos.Y, LineEnds(model, ed->CurPtr)) << step;
  }
}

TEST_F(EditorTest, CrLfIsOneStepAndLoneLfTextsKeepLf) {
  Load(("ab\r\ncd"));
  // Position 4 is the "c" after the line end. Left must jump to 2, over both bytes, and Backspace
  // from 4 must remove both, which joins the lines with the cursor at 2.
  ed->SetCurPtr(4, 0);
  Keys({KeyEv(0x4B00)});
  EXPECT_EQ(ed->CurPtr, 2);
  Keys({KeyEv(0x4D00)});
  EXPECT_EQ(ed->CurPtr, 4);
  Keys({KeyEv(0x0E08)});
  EXPECT_EQ(ed->Text(), "abcd");
  Keys({KeyEv(0x1C0D)});
  EXPECT_EQ(ed->Text(), "ab\r\ncd");
  ed->SetCurPtr(1, 0);
  Keys({KeyEv(0x0E08)});
  EXPECT_EQ(ed->Text(), "b\r\ncd");

  // Both line ends are a lone LF, and the final one opens an empty third line. Down and End go to
  // 7, just before the second LF. Enter must then write a single LF, and two Backspaces take back
  // the "x" and that LF.
  Load(("one\ntwo\n"));
  EXPECT_EQ(ed->Limit.Y, 3);
  Keys({KeyEv(0x5000), KeyEv(0x4F00)});
  EXPECT_EQ(ed->CurPtr, 7);
  EXPECT_EQ(ed->CurPos.Y, 1);
  Keys({KeyEv(0x1C0D)});
  TypeText("x");
  EXPECT_EQ(ed->Text(), "one\ntwo\nx\n");
  Keys({KeyEv(0x0E08), KeyEv(0x0E08)});
  EXPECT_EQ(ed->Text(), "one\ntwo\n");
}

TEST_F(EditorTest, UndoRestoresTheLastDeletionOnce) {
  TypeText("abc");
  Keys({KeyEv(0x0E08)});
  TypeText("x");
  EXPECT_EQ(ed->Text(), "abx");
  // Undo takes out the "x" typed since the deletion and puts the deleted "c" back as the selected
  // block. The record is used up by this, so the second undo changes nothing.
  Keys({KeyEv(0x0015)});
  EXPECT_EQ(ed->Text(), "abc");
  EXPECT_EQ(Selected(), "c");
  Cmd(cmUndo);
  EXPECT_EQ(ed->Text(), "abc");
  // Typing replaces the block; moving the cursor ends the record.
  TypeText("d");
  EXPECT_EQ(ed->Text(), "abd");
  // Typing "d" over the block left a record that could bring "c" back. Left drops it, so the undo
  // after it must leave "abd".
  Keys({KeyEv(0x4B00)});
  Cmd(cmUndo);
  EXPECT_EQ(ed->Text(), "abd");
}

TEST_F(EditorTest, AFullTextTakesNoMoreAndAsksWithCodeZero) {
  Load((std::string(65520, 'a')));
  EXPECT_EQ(ed->BufSize, 65520);
  // The refused letter is aimed at the middle of the text, so a partial change would show in the
  // length or in Modified. The hook is asked exactly once for the one letter.
  ed->SetCurPtr(100, 0);
  TypeText("b");
  EXPECT_EQ(codes, std::vector<int>{edOutOfMemory});
  EXPECT_EQ(ed->BufLen, 65520);
  EXPECT_FALSE(ed->Modified);
  try {
    Load(std::string(65520 + 1, 'a'));
    ADD_FAILURE();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Слишком большой размер X. Редактирование невозможно.");
  }
}

// Line numbers are 16-bit: a text of more lines than that is refused whole, as a text of too
// many bytes is, and the editor keeps what it had; one of as many lines as fit shows to its
// last line.
TEST_F(EditorTest, TextsOfMoreLinesThanItNumbersAreRefused) {
  // Builds n two-byte line ends that count as n lines, not 2n, so the mixed cases tell a count of
  // line ends from a count of CR and LF bytes.
  auto crlf = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\r\n";
    return s;
  };
  const struct {
    const char* what;
    std::string text;
    // A text has one line more than it has line ends: kMaxEditorLines - 1 ends make exactly
    // kMaxEditorLines lines and fit, while one more end is refused.
    bool fits;
  } cases[] = {
      {"LF lines at the limit", std::string(kMaxEditorLines - 1, '\n') + "last", true},
      {"mixed at the limit", crlf(16000) + std::string(kMaxEditorLines - 1 - 16000, '\n'), true},
      {"one LF line more", std::string(kMaxEditorLines, '\n'), false},
      {"one CR line more", std::string(kMaxEditorLines, '\r'), false},
      {"mixed, one more", crlf(16000) + std::string(kMaxEditorLines - 16000, '\n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded anew for each case so that a refused load can be seen to leave the earlier text and
    // its line count in place.
    Load("kept");
    if (c.fits) {
      Load(c.text);
      EXPECT_EQ(ed->Limit.Y, kMaxEditorLines);
      Cmd(cmTextEnd);
      EXPECT_EQ(ed->CurPos.Y, kMaxEditorLines - 1);
      // At the end of the text the view shows its last full height, so the top line is the line
      // count less the view's height. This would fail if a line number wrapped in 16 bits.
      EXPECT_EQ(ed->Delta.Y, kMaxEditorLines - ed->Height);
      continue;
    }
    try {
      Load(c.text);
      ADD_FAILURE() << "loaded";
    } catch (const core::EError& e) {
      EXPECT_STREQ(e.what(), "Слишком большой размер X. Редактирование невозможно.");
    }
    EXPECT_EQ(ed->Text(), "kept");
    EXPECT_EQ(ed->Limit.Y, 1);
  }
}

// A text at the line limit takes no new line, from a key or a paste, and asks as a full text
// does; once a line goes, a line comes back.
TEST_F(EditorTest, ATextAtTheLineLimitTakesNoMoreLines) {
  const std::string text = std::string(kMaxEditorLines - 1, '\n') + "last";
  Load(text);
  Cmd(cmTextEnd);
  Keys({KeyEv(cellui::kbEnter)});
  EXPECT_EQ(codes, std::vector<int>{edOutOfMemory});
  EXPECT_EQ(ed->Text(), text);
  EXPECT_FALSE(ed->Modified);
  const std::string two = "\r\r";
  // Two lone CRs are two line ends. The insertion must be refused as a whole, without keeping the
  // part that might fit, and it asks through the hook a second time.
  EXPECT_FALSE(ed->InsertText(two.data(), 2, false));
  EXPECT_EQ(ed->Text(), text);
  // Letters still go in.
  TypeText("!");
  EXPECT_EQ(ed->Text(), text + "!");
  Cmd(cmTextStart);
  // The first line is empty, so deleting it removes just its LF and frees one line, which the
  // Enter below uses up again.
  Cmd(cmDelLine);
  EXPECT_EQ(ed->Limit.Y, kMaxEditorLines - 1);
  Cmd(cmTextEnd);
  Keys({KeyEv(cellui::kbEnter)});
  EXPECT_EQ(ed->Limit.Y, kMaxEditorLines);
  // One question came from the first Enter and one from the two CRs. The letter and the last Enter
  // added none.
  EXPECT_EQ(codes.size(), 2u);
}

TEST_F(EditorTest, TheBufferGrowsAndShrinksInPages) {
  Load((std::string(4096, 'a')));
  EXPECT_EQ(ed->BufSize, 4096);
  // Goes to the end of a text that fills its page exactly, so the next letter is the first byte to
  // need a second page.
  Keys({KeyEv(0x7600)});
  TypeText("b");
  EXPECT_EQ(ed->BufSize, 8192);
  Keys({KeyEv(0x4B00), KeyEv(0x5300)});
  EXPECT_EQ(ed->BufSize, 8192);  // the deleted text is kept for undo
  // Home moves the cursor, which ends the undo record. The deleted byte no longer takes room, and
  // the buffer can go back to one page.
  Keys({KeyEv(0x4700)});
  EXPECT_EQ(ed->BufSize, 4096);
  EXPECT_TRUE(ed->Text() == std::string(4096, 'a'));
}

// Requests up to 61,440 bytes round up to 4,096-byte pages; above that the buffer is 65,520.
TEST_F(EditorTest, BufferSizesForRequests) {
  // 57,345 is one byte over 14 pages and so takes 15, which is 61,440. A sixteenth page would make
  // 65,536, more than the 16-bit size can hold, so larger requests stop at 65,520.
  const struct {
    uint32_t asked;
    uint16_t size;
  } cases[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {57345, 61440},
               {61440, 61440}, {61441, 65520}, {65520, 65520}};
  for (const auto& c : cases) {
    Load("");
    EXPECT_TRUE(ed->SetBufSize(c.asked)) << c.asked;
    EXPECT_EQ(ed->BufSize, c.size) << c.asked;
  }
}

TEST_F(EditorTest, WrapMovesTheWordToAnIndentedLine) {
  ed->WordWrap = true;
  ed->AutoIndent = true;
  // The line is 2 + 70 + 1 + 3 = 76 characters and must stay whole, although the view is only 40
  // columns wide: the wrap does not follow the view's width. The two letters typed next would make
  // it 78, and by then the last word has moved.
  const std::string line = "  " + std::string(70, 'a') + " bbb";
  TypeText(line);
  EXPECT_EQ(ed->Text(), line);
  TypeText("cc");
  // The space before the word stays at the end of the first line, and the new line repeats the
  // two-space indent because AutoIndent is on. The cursor moves along with the word.
  EXPECT_EQ(ed->Text(), "  " + std::string(70, 'a') + " \r\n  bbbcc");
  EXPECT_EQ(ed->CurPtr, ed->BufLen);
  EXPECT_EQ(ed->CurPos.Y, 1);
}

TEST_F(EditorTest, SearchFindsForwardByOptions) {
  // In the whole-word case the "ab" at 0 is passed over because a "c" follows it, and the match is
  // the one at 4.
  struct Case {
    const char* text;
    const char* find;
    uint16_t opts;
    int start;  // -1: not found
  } cases[] = {
      {"abc ab", "ab", efWholeWordsOnly, 4},
      {"abc ab", "ab", 0, 0},
      {"xAB", "ab", 0, 1},
      {"xAB", "ab", efCaseSensitive, -1},
      {"\xA0\xA1 x", "\x80\x81", 0, 0},  // Cyrillic folds in code page 866
  };
  for (const Case& c : cases) {
    Load((c.text));
    const bool found = ed->Search(c.find, c.opts);
    EXPECT_EQ(found, c.start >= 0) << c.text << " " << c.find;
    if (found) {
      EXPECT_EQ(ed->SelStart, c.start);
      // The cursor ends behind the match, so a repeated search goes on from there and does not
      // find the same place again.
      EXPECT_EQ(ed->CurPtr, ed->SelEnd);
    }
  }
  Load(("ab x"));
  ed->SetCurPtr(1, 0);
  EXPECT_FALSE(ed->Search("ab", 0));  // never behind the cursor
}

TEST_F(EditorTest, KeyMapAndTwoKeyKeys) {
  // The lines start at 0, 9 and 21 and the text ends at 25. Down from 2 therefore gives 9 + 2 =
  // 11, and PgDn from 1 gives 21 + 1 = 22, on the last line because the whole text fits in the
  // view.
  const std::string text = "one two\r\nthree four\r\nfive";
  struct Case {
    const char* name;
    std::vector<TEvent> keys;
    uint16_t start;
    // Since an empty string means unchanged, a case here cannot expect a text that ends up empty.
    std::string text;  // expected text; empty: unchanged
    uint16_t cur;
  } cases[] = {
      {"Right", {KeyEv(0x4D00)}, 0, "", 1},
      {"Left", {KeyEv(0x4B00)}, 2, "", 1},
      {"Ctrl+Right", {KeyEv(0x7400)}, 0, "", 4},
      {"Ctrl+Left", {KeyEv(0x7300)}, 6, "", 4},
      {"End", {KeyEv(0x4F00)}, 0, "", 7},
      {"Home", {KeyEv(0x4700)}, 12, "", 9},
      {"Down", {KeyEv(0x5000)}, 2, "", 11},
      {"Up", {KeyEv(0x4800)}, 11, "", 2},
      {"Ctrl+PgDn", {KeyEv(0x7600)}, 0, "", 25},
      {"Ctrl+PgUp", {KeyEv(0x8400)}, 20, "", 0},
      {"PgDn", {KeyEv(0x5100)}, 1, "", 22},
      {"Del", {KeyEv(0x5300)}, 0, "ne two\r\nthree four\r\nfive", 0},
      {"Ctrl+T", {KeyEv(0x0014)}, 0, "two\r\nthree four\r\nfive", 0},
      {"Ctrl+Y", {KeyEv(0x0019)}, 10, "one two\r\nfive", 9},
      {"Enter", {KeyEv(0x1C0D)}, 3, "one\r\n two\r\nthree four\r\nfive", 5},
      {"Ctrl+Q C", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x2E63)}, 0, "", 25},
      {"Ctrl+Q R", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x1372)}, 12, "", 0},
      {"Ctrl+Q D", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x2064)}, 10, "", 19},
      {"Ctrl+Q S", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x1F73)}, 12, "", 9},
      {"Ctrl+Q Y", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x1579)}, 12, "one two\r\nthr\r\nfive", 12},
      {"Ctrl+Q H", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x2368)}, 12, "one two\r\nee four\r\nfive", 9},
      {"Ctrl+K B, Right", {KeyEv(kCtrlK, cellui::kbCtrl), KeyEv(0x3062), KeyEv(0x4D00)}, 0, "", 1},
  };
  for (const Case& c : cases) {
    Load((text));
    ed->SetCurPtr(c.start, 0);
    Keys(c.keys);
    EXPECT_EQ(ed->Text(), c.text.empty() ? text : c.text) << c.name;
    EXPECT_EQ(ed->CurPtr, c.cur) << c.name;
  }
  // Block marking from Ctrl+K B extends; Ctrl+K H ends it.
  EXPECT_EQ(Selected(), "o");
  Keys({KeyEv(kCtrlK, cellui::kbCtrl), KeyEv(0x2368)});
  EXPECT_FALSE(ed->HasSelection());
  // Shift extends too.
  Keys({KeyEv(0x4D00, cellui::kbShift), KeyEv(0x4D00, cellui::kbShift)});
  EXPECT_EQ(Selected(), "ne");
  Keys({KeyEv(0x0600)});
  EXPECT_EQ(ed->Text(), "o two\r\nthree four\r\nfive");
}

TEST_F(EditorTest, EveryKeyMapEntryGivesItsCommand) {
  const uint16_t* map = EditorKeyMap();
  ASSERT_EQ(map[0], 30);
  // Commands are written as plain numbers, so a changed command constant fails here instead of
  // changing the expected value along with it.
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {0x000C, 84},  {0x000F, 322}, {0x0014, 315}, {0x0015, 23},  {0x0019, 318}, {0x0E08, 313},
      {0x1C0D, 312}, {0x3C00, 80},  {0x4B00, 300}, {0x4D00, 301}, {0x7300, 302}, {0x0500, 22},
      {0x0700, 20},  {0x0400, 1513}, {0x0600, 24}, {0x7400, 303}, {0x4700, 304}, {0x4F00, 305},
      {0x4800, 306}, {0x5000, 307}, {0x4900, 308}, {0x5100, 309}, {0x8400, 310}, {0x7600, 311},
      {0x5200, 319}, {0x5300, 314}, {0x2E03, 30},  {0x2D18, 29},  {0x2F16, 31},  {0x7100, 1512},
      {0x4300, 361}};
  for (auto [key, command] : expected) {
    TEvent e = KeyEv(key);
    ed->ConvertEvent(e);
    EXPECT_EQ(e.What, cellui::evCommand) << std::hex << key;
    EXPECT_EQ(e.Command, command) << std::hex << key;
  }
  // A character-only entry matches any scan code; a plain letter types.
  TEvent ctrl_l = KeyEv(0x260C);
  ed->ConvertEvent(ctrl_l);
  EXPECT_EQ(ctrl_l.Command, cmSearchAgain);
  TEvent letter = KeyEv(0x1E61);
  ed->ConvertEvent(letter);
  EXPECT_EQ(letter.What, cellui::evKeyDown);
}

TEST_F(EditorTest, ReplaceWithPromptNoSkipsCancelStops) {
  Load(("a1 a2 a3 a4"));
  find = "a";
  replace = "XY";
  options = efPromptOnReplace | efReplaceAll;
  // Each match takes one answer: 12 replaces it, 13 leaves it and goes on, and Cancel ends the
  // loop. Thus the first and third "a" change, the second is skipped and the fourth stays.
  answers = {12, 13, 12, cellui::cmCancel};
  Cmd(cmReplace);
  EXPECT_EQ(ed->Text(), "XY1 a2 XY3 a4");
  EXPECT_EQ(codes, (std::vector<int>{edReplace, edReplacePrompt, edReplacePrompt, edReplacePrompt,
                                     edReplacePrompt}));
  // A replace leaves this bit set in the shared flags, and a find clears it even when the dialog
  // hands it back in the options, as the last part of the test does.
  EXPECT_EQ(EditorFlags() & efDoReplace, efDoReplace);

  // Replace-all without prompt is silent after the last one.
  Load(("a1 a2 a3"));
  codes.clear();
  options = efReplaceAll;
  Cmd(cmReplace);
  EXPECT_EQ(ed->Text(), "XY1 XY2 XY3");
  EXPECT_EQ(codes, std::vector<int>{edReplace});

  // Find clears the replace bit; a miss says so.
  codes.clear();
  options = efReplaceAll | efDoReplace;
  find = "zz";
  Cmd(cmFind);
  EXPECT_EQ(codes, (std::vector<int>{edFind, edSearchFailed}));
  EXPECT_EQ(EditorFlags() & efDoReplace, 0);
}

TEST_F(EditorTest, ReplaceAllStopsWhenOutOfRoomAndEmptySearchIsRefused) {
  // Leaves two bytes of room. Each replacement lengthens the text by one byte, but it needs more
  // room than that while it is being made.
  Load((std::string(65520 - 2, 'a')));
  find = "a";
  replace = "bb";
  options = efReplaceAll;
  Cmd(cmReplace);
  // The first fits with its undo copy; the second would not: asked once, then the loop ends.
  EXPECT_EQ(ed->BufLen, 65520 - 1);
  EXPECT_EQ(ed->Text().substr(0, 3), "bba");
  EXPECT_EQ(codes, (std::vector<int>{edReplace, edOutOfMemory}));
  codes.clear();
  // An empty search string ends the command without a search: edSearchFailed does not follow
  // edFind.
  find = "";
  Cmd(cmFind);
  EXPECT_EQ(codes, std::vector<int>{edFind});
}

TEST_F(EditorTest, GoToLineClampsToTheText) {
  Load(("l1\r\nl2\r\nl3"));
  int32_t wanted = 0;
  GoToLineDialog() = [&](int32_t& line) {
    EXPECT_EQ(line, 1);
    line = wanted;
    return uint16_t(cellui::cmOK);
  };
  struct Case {
    // Line numbers typed here count from one, and the lines start at 0, 4 and 8. Zero and negative
    // numbers go to the start of the text; a number past the last line goes to the end of the
    // text, 10, not to the start of the last line.
    int32_t line;
    uint16_t cur;
  } cases[] = {{2, 4}, {0, 0}, {-5, 0}, {3, 8}, {99, 10}};
  for (const Case& c : cases) {
    ed->SetCurPtr(5, 0);
    wanted = c.line;
    Keys({KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x2267)});
    EXPECT_EQ(ed->CurPtr, c.cur) << c.line;
  }
}

TEST_F(EditorTest, VetoedAndReadOnlyChangesReportDoneButChangeNothing) {
  Load(("abc"));
  ed->ReadOnly = true;
  TypeText("x");
  EXPECT_EQ(ed->Text(), "abc");
  ed->ReadOnly = false;
  cellui::testing_support::Hook veto([](core::tEventCall& call) {
    static_cast<tEditorChange*>(call.Data)->Cancel = 1;
  });
  core::InstallEventHandler(ed, kEvEditorChange, veto.Handler());
  // A vetoed insertion still returns true, so callers cannot take that result as proof that the
  // text changed. InsertStream below does return false for the same veto.
  EXPECT_TRUE(ed->InsertText("x", 1, false));
  EXPECT_EQ(ed->Text(), "abc");
  core::tRamStream s(16, 16);
  s.WriteRaw("zz", 2);
  EXPECT_FALSE(ed->InsertStream(s, 0, 2, true, true));
  // The handler belongs to a local object while the editor lives on until TearDown, so it has to
  // come off before the test ends. Removing it also lets the same stream go in on the second try.
  core::RemoveEventHandler(ed, kEvEditorChange, veto.Handler());
  EXPECT_TRUE(ed->InsertStream(s, 0, 2, true, true));
  EXPECT_EQ(ed->Text(), "zzabc");
  EXPECT_EQ(Selected(), "zz");
}

TEST_F(EditorTest, DrawShowsTabsAndTheBlock) {
  Load(("a\tb\r\nsel"));
  // Positions 5 and 6 are the "se" of the second line. The tab in the first line fills up to
  // column 8, so "b" is drawn there.
  ed->SetSelect(5, 7, false);
  ed->DrawView();
  // The desktop starts below the menu bar.
  EXPECT_EQ(Row(0, 1, 11), "a       b  ");
  EXPECT_EQ(Row(0, 2, 4), "sel ");
  EXPECT_EQ(AttrAt(0, 2), AttrAt(1, 2));
  EXPECT_NE(AttrAt(1, 2), AttrAt(2, 2));
  EXPECT_EQ(AttrAt(2, 2), AttrAt(0, 1));
}

TEST_F(EditorTest, StoredFormIsFixedAndDamageIsAStreamError) {
  // Undo is switched off so that the flag read back differs from the value a new editor starts
  // with; otherwise a load that ignored it would pass.
  ed->CanUndo = false;
  // The editor's block (three nil peers, undo allowed), then the buffer size's block.
  const Bytes tail = {0xFA, 0x01, 0x0C, 0x00, 0xFB, 0, 0, 0, 0, 0, 0, 0x00,
                      0xFA, 0x01, 0x07, 0x00, 0xFB, 0x00, 0x10};
  // The third byte of each block is its whole length, header included: 0x0C is 12 and 0x07 is 7.
  // Taking these 19 bytes off the stored size leaves the part written by the view classes, whose
  // length the test need not know.
  const size_t view_size = StoredSize(*ed) - tail.size();
  EXPECT_EQ(StoredTail(*ed, view_size), tail);
  core::tRamStream whole(64, 1024);
  ed->Store(whole);
  Bytes stored = StreamBytes(whole);
  {
    tAdvEditor back;
    back.Load(*StreamOf(stored));
    EXPECT_EQ(back.BufSize, 4096);
    EXPECT_FALSE(back.CanUndo);
  }

  // The older layout without a block, with the buffer size.
  Bytes old(stored.begin(), stored.begin() + std::ptrdiff_t(view_size));
  // Six bytes of nil peers, one for undo and two for the size, low byte first, so 0x00, 0x20 is
  // 0x2000. The plain editor reads the same bytes but takes no size from them, and its BufSize
  // stays 0.
  for (uint8_t b : {0, 0, 0, 0, 0, 0, 1, 0x00, 0x20}) old.push_back(b);
  tAdvEditor loaded;
  loaded.Load(*StreamOf(old));
  EXPECT_TRUE(loaded.CanUndo);
  EXPECT_EQ(loaded.BufSize, 0x2000);
  TEditor plain;
  plain.Load(*StreamOf(old));
  EXPECT_EQ(plain.BufSize, 0);

  // An unknown version is passed over.
  Bytes v2(stored.begin(), stored.begin() + std::ptrdiff_t(view_size + 12));
  v2[view_size + 1] = 2;
  auto s2 = StreamOf(v2);
  TEditor skipped;
  skipped.Load(*s2);
  EXPECT_TRUE(skipped.CanUndo);
  EXPECT_EQ(s2->GetPos(), int32_t(v2.size()));

  // Cuts the stored form at each length short of the whole, from no block at all up to one byte
  // missing. Past the first block, just the cuts holding five or six of the second block's seven
  // bytes must throw.
  for (size_t n = view_size; n < stored.size(); ++n) {
    // Fewer than five bytes after the first block read as an older form without a size.
    if (n >= view_size + 12 && n < view_size + 17) continue;
    tAdvEditor cut;
    EXPECT_THROW(cut.Load(*StreamOf(Bytes(stored.begin(), stored.begin() + std::ptrdiff_t(n)))),
                 core::EStreamException)
        << n;
  }
}

TEST_F(EditorTest, StandardHookTextsAsBytes) {
  // The standard hook shows its texts in message boxes, which the base fixture records in
  // messages, so codes stays empty here.
  EditorDialogHook() = DoEditDialog;
  Load(std::string(65520, 'a'));
  TypeText("b");  // no room
  Load("abc");
  // Setting the search string directly lets the repeated search run without its dialog, which
  // would otherwise need scripted keys.
  EditorFindStr() = "zz";
  EditorFlags() = 0;
  Cmd(cmSearchAgain);
  ASSERT_EQ(messages.size(), 2u);
  // The Latin p in both texts.
  EXPECT_EQ(messages[0], "\x8D\xA5\xE2 \xAF\xA0\xAC\xEF\xE2\xA8 \xA4\xAB\xEF \xAE\xAF\xA5p\xA0\xE6\xA8\xA8.");
  EXPECT_EQ(messages[1], "\x91\xE2p\xAE\xAA\xA0 \xAD\xA5 \xAD\xA0\xA9\xA4\xA5\xAD\xA0.");
}

TEST_F(EditorTest, LocalMenuPutsTheEditorItemsFirst) {
  // The print item appears because a chooser is set, although this one returns no target. The
  // second menu is built after the chooser is cleared and must not have the item.
  ExportTargetChooser() = [] { return static_cast<cellui::tExport*>(nullptr); };
  cellui::TMenuItem* tail = cellui::NewItem("Other", "", 0, 999, 0, nullptr);
  cellui::TMenuItem* menu = ed->BuildMenuStep(tail);
  ExportTargetChooser() = nullptr;
  std::vector<std::pair<std::string, uint16_t>> items;
  for (cellui::TMenuItem* i = menu; i != nullptr; i = i->Next) items.emplace_back(i->Name, i->Command);
  const std::vector<std::pair<std::string, uint16_t>> expected = {
      {"Вставить текст из файла ...", 361}, {"О~Т~кат", 23}, {"~С~охранить", 80}, {"", 0}, {"~П~оиск", 0},
      {"Работа с ~б~локами", 0}, {"", 0}, {"Печать", 1513}, {"Предварительный просмотр", 33},
      {"", 0}, {"Перенос", 1801}, {"Other", 999}};
  EXPECT_EQ(items, expected);
  cellui::TMenuItem* wrap = menu;
  while (wrap->Command != cmToggleWrap) wrap = wrap->Next;
  EXPECT_EQ(wrap->KeyText, " нет");
  std::vector<uint16_t> search;
  // Four steps from the head lead to the search submenu, so a new item placed before it breaks
  // this walk as well as the list above.
  for (cellui::TMenuItem* i = menu->Next->Next->Next->Next->SubMenu->Items; i; i = i->Next) search.push_back(i->Command);
  EXPECT_EQ(search, (std::vector<uint16_t>{82, 84, 83, 1503}));
  // Wrapping the items in a menu lets DisposeMenu free the whole chain, the "Other" item included.
  // No item pointer from the first menu may be used after that.
  cellui::TMenu* whole = cellui::NewMenu(menu);
  cellui::DisposeMenu(whole);
  Cmd(cmToggleWrap);
  cellui::TMenuItem* again = ed->BuildMenuStep(nullptr);
  for (wrap = again; wrap->Command != cmToggleWrap;) wrap = wrap->Next;
  EXPECT_EQ(wrap->KeyText, "есть");
  for (cellui::TMenuItem* i = again; i != nullptr; i = i->Next) EXPECT_NE(i->Name, "Печать");
  whole = cellui::NewMenu(again);
  cellui::DisposeMenu(whole);
}

TEST_F(EditorTest, DialogResourcesCarryTheirTextsAndRunOverTheRecords) {
  InitEditor();
  EditorDialogHook() = DoEditDialog;
  // Loads a dialog resource and lists its title first, then its texts, captions and cluster items
  // sorted, so the order of the views does not matter. It returns an empty list when the resource
  // is missing or is no dialog.
  auto texts = [](const char* name) {
    core::tSObject* o = core::Get(core::kMainInstance, name, true);
    auto* d = dynamic_cast<cellui::tDialog*>(o);
    std::vector<std::string> out;
    if (d == nullptr) return out;
    out.push_back(d->Title);
    for (cellui::tView* v = d->First(); v != nullptr; v = v->NextView()) {
      if (auto* l = dynamic_cast<cellui::tStaticText*>(v)) out.push_back(l->Text);
      if (auto* b = dynamic_cast<cellui::tButton*>(v)) out.push_back(b->Caption);
      if (auto* c = dynamic_cast<cellui::tCluster*>(v)) out.insert(out.end(), c->Items.begin(), c->Items.end());
    }
    cellui::DestroyView(d);
    std::sort(out.begin() + 1, out.end());
    return out;
  };
  EXPECT_EQ(texts("EditFindDialog"),
            (std::vector<std::string>{"Поиск", "~П~ринять", "~Т~екст для поиска", "~У~читывать регистр",
                                      "~Ц~елое слово", "Отказ"}));
  std::vector<std::string> replace = texts("EditReplaceDialog");
  // The literal is split after \xE2 because "e" is also a hexadecimal digit and would otherwise be
  // read as part of the escape.
  EXPECT_NE(std::find(replace.begin(), replace.end(), "~\x8D~\xAE\xA2\xEB\xA9 \xE2" "e\xAA\xE1\xE2"), replace.end());
  EXPECT_NE(std::find(replace.begin(), replace.end(), "~\x8F~p\xA8\xAD\xEF\xE2\xEC"), replace.end());
  EXPECT_NE(std::find(replace.begin(), replace.end(), "~\x8F~p\xA8\xA3\xAB\xA0\xE8\xA5\xAD\xA8\xA5 \xAA \xA7\xA0\xAC\xA5\xAD\xA5"),
            replace.end());
  EXPECT_EQ(texts("GoToNumDialog").front(), "Перейти на строку номер");

  // The find dialog run for real: typing replaces the offered string, Enter accepts.
  Load("ab cd xy");
  EditorFindStr() = "ab";
  Script({Char('x'), Char('y'), KeyEv(0x1C0D)});
  Cmd(cmFind);
  EXPECT_EQ(EditorFindStr(), "xy");
  EXPECT_EQ(Selected(), "xy");
  // Go to line through its dialog.
  Load("l1\r\nl2\r\nl3");
  Script({Char('3'), KeyEv(0x1C0D)});
  Cmd(cmGoToLine);
  EXPECT_EQ(ed->CurPtr, 8);
  app->Pending.clear();
}

TEST_F(EditorTest, MouseDragExtendsTheBlockAndScrollsOutside) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line" + std::to_string(i) + "\r\n";  // 7 bytes a line to 9
  Load(text);
  cellui::tPoint o;
  ed->MakeGlobal({0, 0}, o);
  // Takes view coordinates and adds the view's place on the screen, since mouse events carry
  // screen positions.
  auto mouse = [&](uint16_t what, int x, int y, bool twice = false) {
    TEvent e = cellui::testing_support::MouseEv(what, o.X + x, o.Y + y);
    e.Double = twice;
    return e;
  };
  // Pressed in line 0 at column 2, dragged to line 1 column 3.
  Script({mouse(cellui::evMouseMove, 3, 1), mouse(cellui::evMouseUp, 3, 1)});
  TEvent down = mouse(cellui::evMouseDown, 2, 0);
  ed->HandleEvent(down);
  EXPECT_EQ(down.What, cellui::evNothing);
  EXPECT_EQ(Selected(), "ne0\r\nlin");
  // Held below the view: every tick scrolls a line and the block follows to the pointer's line.
  Script({mouse(cellui::evMouseAuto, 0, 12), mouse(cellui::evMouseAuto, 0, 12), mouse(cellui::evMouseUp, 0, 12)});
  down = mouse(cellui::evMouseDown, 0, 0);
  ed->HandleEvent(down);
  EXPECT_EQ(ed->Delta.Y, 2);
  EXPECT_EQ(ed->SelStart, 0);
  EXPECT_EQ(ed->SelEnd, 7 * 10 + 8 * 4) << "the start of the line under the pointer";
  // A double click takes whole lines, dragging adds the next ones.
  Script({mouse(cellui::evMouseMove, 0, 1), mouse(cellui::evMouseUp, 0, 1)});
  // The view is still scrolled by two lines, so row 0 shows line2 and the drag to row 1 adds
  // line3.
  down = mouse(cellui::evMouseDown, 4, 0, true);
  ed->HandleEvent(down);
  EXPECT_EQ(Selected(), "line2\r\nline3\r\n");
}

// Adds an export master with two fake targets, one for printing and one found under the
// clipboard's name. The chooser returns whatever chosen points to, so a test can also have no
// target picked.
class EditorExportTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    cellui::InitExportUnit();
    auto* master = new cellui::tAbsExpMaster;
    target = new FakeTarget("Печать");
    clip = new FakeTarget(cellui::kClipboardTargetName);
    master->Insert(target);
    master->Insert(clip);
    cellui::SetExportMaster(master);
    ExportTargetChooser() = [this]() -> cellui::tExport* { return chosen; };
    chosen = target;
  }
  // The choosers capture fixtures or test locals, and the clipboard permission is shared, so they
  // are reset before the export unit and then the editor go down.
  void TearDown() override {
    ExportTargetChooser() = nullptr;
    InsertFileChooser() = nullptr;
    cellui::WinClipboardAllowed() = false;
    cellui::DoneExportUnit();
    EditorTest::TearDown();
  }
  FakeTarget* target = nullptr;
  FakeTarget* clip = nullptr;
  cellui::tExport* chosen = nullptr;
};

TEST_F(EditorExportTest, ExportSendsLinesOfTheBlockOrTheText) {
  Load("one\r\ntwo\nthree");
  Keys({KeyEv(0x0400)});  // Ctrl+Ins, no block: the whole text
  // Lines go out ending in CR LF even where the text has a lone LF. The last line has no end in
  // the text and gets none.
  EXPECT_EQ(target->lines, (std::vector<std::string>{"one\r\n", "two\r\n", "three"}));
  EXPECT_EQ(target->closed, 1);
  target->lines.clear();
  ed->SetSelect(1, 7, false);
  Cmd(cmExportText);
  EXPECT_EQ(target->lines, (std::vector<std::string>{"ne\r\n", "tw"}));
  // An empty text only opens and closes the target.
  target->lines.clear();
  Load("");
  Cmd(cmExportText);
  EXPECT_TRUE(target->lines.empty());
  // Two exports came before, so the third close belongs to the empty text.
  EXPECT_EQ(target->closed, 3);
}

TEST_F(EditorExportTest, ProgressShownOverAKilobyteAndItsCancelStopsTheCut) {
  std::vector<float> steps;
  // The step count is at least 1 when it is compared, so zero means no cancel.
  uint8_t cancel_at = 0;
  testing_support::Hook step([&](core::tEventCall& call) {
    auto* rec = static_cast<cellui::tEvent_ExportStep*>(call.Data);
    steps.push_back(rec->Ratio);
    if (steps.size() == cancel_at) rec->Cancelled = 1;
    call.Handled = true;
  });
  core::InstallEventHandler(target, cellui::kEvExportStep, step.Handler());
  // Lines of 98 letters and CR LF: ten and a half make 1,024 bytes (still silent), one more
  // byte shows the progress.
  const std::string line = std::string(98, 'x') + "\r\n";
  std::string kilobyte;
  for (int i = 0; i < 10; ++i) kilobyte += line;
  kilobyte += std::string(24, 'y');
  ASSERT_EQ(kilobyte.size(), 1024u);
  struct Case {
    std::string text;
    bool shown;
  } cases[] = {{kilobyte, false}, {kilobyte + "z", true}};
  for (const Case& c : cases) {
    Load(c.text);
    target->shown = false;
    steps.clear();
    Cmd(cmExportText);
    EXPECT_EQ(target->shown, c.shown) << c.text.size();
    // Ten full lines and the rest make eleven steps, reported whether or not the progress window
    // is shown.
    ASSERT_EQ(steps.size(), 11u);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_FLOAT_EQ(steps.back(), 1.0f);
  }
  // Cancelled from the progress: the block stays.
  Load(kilobyte + "z");
  ed->SetSelect(0, uint16_t(kilobyte.size() + 1), false);
  steps.clear();
  // The cancel comes at the third step of eleven. The export must stop there, and the cut must
  // then leave the whole block in place.
  cancel_at = 3;
  Keys({KeyEv(0x0700)});  // Shift+Del
  EXPECT_EQ(steps.size(), 3u);
  EXPECT_EQ(ed->Text(), kilobyte + "z");
  core::RemoveEventHandler(target, cellui::kEvExportStep, step.Handler());
}

TEST_F(EditorExportTest, CutDeletesOnlyAfterAFinishedExport) {
  struct Case {
    const char* name;
    bool choose, refuse;
    int cancel_after;
    std::string text;
  } cases[] = {
      {"done", true, false, -1, "ad"},
      {"no target", false, false, -1, "ab\r\ncd"},
      {"refused", true, true, -1, "ab\r\ncd"},
      {"cancelled", true, false, 1, "ab\r\ncd"},
  };
  for (const Case& c : cases) {
    Load("ab\r\ncd");
    chosen = c.choose ? target : nullptr;
    target->refuse = c.refuse;
    target->cancel_after = c.cancel_after;
    target->lines.clear();
    // The block "b\r\nc" spans a line end, so it goes out as two lines. The cancelled case stops
    // after the first, with part of the block already sent, and the text must still be whole.
    ed->SetSelect(1, 5, false);
    Keys({KeyEv(0x0700)});  // Shift+Del
    EXPECT_EQ(ed->Text(), c.text) << c.name;
  }
}

TEST_F(EditorExportTest, PasteIsOneUndoRecord) {
  Load("xy");
  ed->SetCurPtr(1, 0);
  // At 303 bytes the text is longer than a length-prefixed string can hold, so it shows that a
  // long paste goes in whole and that a single undo takes it all out.
  clip->paste = std::string(300, 'p') + "\r\nq";
  Keys({KeyEv(0x0500)});  // Shift+Ins
  EXPECT_EQ(ed->BufLen, 2 + 303);
  EXPECT_EQ(Selected(), clip->paste);
  Cmd(cmUndo);
  EXPECT_EQ(ed->Text(), "xy");
}

TEST_F(EditorExportTest, WindowsClipboardOnlyWithThePermission) {
  Load("abc");
  ed->SetSelect(0, 2, false);
  // Puts known text on the clipboard first. After the permitted cut, reading "ab" shows that the
  // cut replaced it.
  core::WinClip_SetString("zz");
  Keys({KeyEv(0x2D18)});  // Ctrl+X
  EXPECT_EQ(ed->Text(), "abc");
  cellui::WinClipboardAllowed() = true;
  Keys({KeyEv(0x2D18)});
  EXPECT_EQ(ed->Text(), "c");
  std::string text;
  core::WinClip_GetString(true, text);
  EXPECT_EQ(text, "ab");
  Keys({KeyEv(0x2F16)});  // Ctrl+V
  EXPECT_EQ(ed->Text(), "abc");
  EXPECT_EQ(Selected(), "ab");
}

TEST_F(EditorExportTest, FileInsertTakesWhatFitsAndSaysWhatWasLeft) {
  platform::MemoryEnv env;
  platform::ScopedEnv use(&env);
  ASSERT_EQ(platform::WriteWholeFile(env, "/in.txt", "12345"), 0u);
  Load("ab");
  ed->SetCurPtr(1, 0);
  std::string name = "/in.txt";
  InsertFileChooser() = [&](std::string& chosen_name) {
    chosen_name = name;
    return true;
  };
  Keys({KeyEv(0x4300)});  // F9
  EXPECT_EQ(ed->Text(), "a12345b");
  EXPECT_EQ(Selected(), "12345");
  EXPECT_TRUE(messages.empty());

  // Three bytes of room for a five-byte file: "123" goes in, and the message must name the 2 bytes
  // left out.
  Load(std::string(65520 - 3, 'x'));
  Keys({KeyEv(0x4300)});
  EXPECT_EQ(ed->BufLen, 65520);
  EXPECT_EQ(Selected(), "123");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("2"), std::string::npos);

  name = "/missing.txt";
  Keys({KeyEv(0x4300)});
  // A missing file adds a message but leaves the length alone, so the block selected by the
  // insertion before it is not lost either.
  EXPECT_EQ(ed->BufLen, 65520);
  EXPECT_EQ(messages.size(), 2u);
}

// F9 with a file of more lines than the text can still take inserts nothing and says the text
// is full.
TEST_F(EditorExportTest, FileInsertOfTooManyLinesInsertsNothing) {
  platform::MemoryEnv env;
  platform::ScopedEnv use(&env);
  // The file holds kMaxEditorLines - 1 line ends. "a\nb" already has one, which would make
  // kMaxEditorLines + 1 lines; "ab" has none and ends exactly at the limit.
  ASSERT_EQ(platform::WriteWholeFile(env, "/lines.txt", std::string(kMaxEditorLines - 1, '\n')), 0u);
  InsertFileChooser() = [](std::string& chosen_name) {
    chosen_name = "/lines.txt";
    return true;
  };
  Load("a\nb");
  ed->SetCurPtr(1, 0);
  Keys({KeyEv(0x4300)});  // F9
  EXPECT_EQ(ed->Text(), "a\nb");
  EXPECT_EQ(codes, std::vector<int>{edOutOfMemory});
  EXPECT_TRUE(messages.empty());
  // Into a text of one line less it fits, to the limit.
  Load("ab");
  ed->SetCurPtr(1, 0);
  Keys({KeyEv(0x4300)});
  EXPECT_EQ(ed->BufLen, kMaxEditorLines + 1);
  EXPECT_EQ(ed->Limit.Y, kMaxEditorLines);
}

// F9 on a FIFO or a device says the file cannot be read and inserts nothing; the FIFO's open
// never waits for a writer.
TEST_F(EditorExportTest, FileInsertRefusesAFifoOrADevice) {
  platform::MemoryEnv memory;
  // The directory has to exist first, because the constructor of the next object writes its two
  // empty files into it.
  memory.MakeDirectories("/d");
  testing_support::SpecialFilesEnv env(&memory);
  platform::ScopedEnv use(&env);
  for (const char* name : {testing_support::SpecialFilesEnv::kFifo, testing_support::SpecialFilesEnv::kDevice}) {
    SCOPED_TRACE(name);
    InsertFileChooser() = [name](std::string& chosen_name) {
      chosen_name = name;
      return true;
    };
    Load("ab");
    messages.clear();
    Keys({KeyEv(0x4300)});  // F9
    EXPECT_EQ(ed->Text(), "ab");
    EXPECT_EQ(messages, std::vector<std::string>{std::string("Не удалось прочитать файл ") + name + "."});
  }
  // Zero waits and zero device bytes show that the refusal came at the open, from asking for a
  // regular file, and not from reading and then giving up.
  EXPECT_EQ(env.waits, 0);
  EXPECT_EQ(env.device_read, 0u);
}

// A file larger than any text: only what the buffer can take is read, never the whole file.
TEST_F(EditorExportTest, FileInsertReadsOnlyWhatFits) {
  // Passes reads through and adds up the bytes delivered, so the test can tell how much of the
  // file was fetched and not just how much was inserted.
  struct CountingEnv : platform::EnvWrapper {
    using EnvWrapper::EnvWrapper;
    uint32_t ReadFile(platform::FileHandle h, void* buffer, size_t count, size_t* done) override {
      const uint32_t rc = EnvWrapper::ReadFile(h, buffer, count, done);
      read += *done;
      return rc;
    }
    size_t read = 0;
  };
  platform::MemoryEnv memory;
  CountingEnv env(&memory);
  platform::ScopedEnv use(&env);
  ASSERT_EQ(platform::WriteWholeFile(memory, "/big.txt", std::string(1 << 20, 'z')), 0u);
  InsertFileChooser() = [](std::string& chosen_name) {
    chosen_name = "/big.txt";
    return true;
  };
  Load("ab");
  Keys({KeyEv(0x4300)});  // F9
  EXPECT_EQ(ed->BufLen, 65520);
  // The two letters already there leave 65,520 - 2 = 65,518 bytes for the file.
  EXPECT_EQ(Selected(), std::string(65518, 'z'));
  // The bound allows a little more than was inserted but is far below the file's 1,048,576 bytes,
  // so reading the whole file and cutting it afterwards would fail.
  EXPECT_LE(env.read, 65535u);
}

}  // namespace
}  // namespace dialogs
