// The line browser in a window of the in-memory root: keys moving the cursor through the
// window's scroll bars, the line cache, blocks, bookmarks, search, going to a line, record
// commands, the stored form and the position indicator.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browsers/browsers.h"
#include "core/app_hooks.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "platform/testing/fake_clock.h"
#include "tests/browsers/browsers_fixture.h"
#include "core/memory_stream.h"
#include "dialogs/editor.h"
#include "tests/cellui/view_fixture.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::ViewTest;
using Bytes = std::vector<uint8_t>;

// Drives a line browser through queued key and mouse events and checks its state, the painted
// cells and the bytes it stores. A list-backed subclass supplies the text and logs each painted
// line, record operation and unhandled command. The first fixture puts it in a window with scroll
// bars and an indicator and answers the browser's dialogs from fields that a test fills before
// pressing keys. A second fixture adds an export master with recording targets. The closing tests
// use the paged plain document and the search-text splitter on their own, without a window.
constexpr uint16_t kDown = 0x5000, kUp = 0x4800, kPgDn = 0x5100, kCtrlPgDn = 0x7600;
// kCtrlQ and kCtrlK are sent as the first key of two-key sequences, while kCtrlL stands alone and
// repeats the last search.
constexpr uint16_t kCtrlQ = 0x1011, kCtrlK = 0x250B, kCtrlL = 0x260C;

// Lines from a list; notes the lines it forms, the record operations and the commands that
// reach it unhandled.
class ListBrowser : public tBrowser {
 public:
  using tBrowser::tBrowser;
  void FormStr(int32_t line, std::string& text) override {
    formed.push_back(line);
    FormFullStr(line, text);
    text = Delta.X < int32_t(text.size()) ? text.substr(size_t(Delta.X), size_t(Width)) : "";
  }
  // Lines are numbered from 1, and a number outside the list gives an empty string. on_form runs
  // before the text is looked up, so a test can make each formed line cost time.
  void FormFullStr(int32_t line, std::string& text) override {
    if (on_form) on_form();
    text = line >= 1 && line <= int32_t(lines.size()) ? lines[size_t(line - 1)] : "";
  }
  // Logs the request and changes no data, so `lines` stays as the test set it.
  void EditRec(uint16_t operation, uint16_t flags) override {
    edits.emplace_back(operation, flags);
  }
  // The base class goes first; an event that still holds a command afterwards is one it did not
  // consume.
  void HandleEvent(TEvent& e) override {
    tBrowser::HandleEvent(e);
    if (e.What == cellui::evCommand) unhandled.push_back(e.Command);
  }
  // The list is replaced before SetLimit, so whatever is formed because of the new limit reads the
  // new text. The horizontal limit is the longest line, and an empty list sets both limits to 0.
  void SetLines(std::vector<std::string> l) {
    lines = std::move(l);
    int width = 0;
    for (const std::string& s : lines) width = std::max(width, int(s.size()));
    SetLimit(width, int32_t(lines.size()));
  }
  std::vector<std::string> lines;
  // In painting order and with repeats; a test clears it just before the step it measures.
  std::vector<int32_t> formed;
  // May be empty, hence the test before the call.
  std::function<void()> on_form;
  std::vector<std::pair<uint16_t, uint16_t>> edits;
  std::vector<uint16_t> unhandled;
};

// Holds a 42 by 12 window whose frame leaves the browser 40 columns and 10 rows, which the
// expected top lines rely on.
class BrowserTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    InitBrowsers();
    said.clear();
    // The dialogs are replaced by functions that copy `find` and `go_to` when the browser asks, so
    // a test must set these fields before it presses the key. Returning true stands for an
    // accepted dialog.
    dialogs = std::make_unique<ScopedBrowserDialogs>(tBrowserDialogs{
        [this](tBrwSearchRec& rec) {
          rec = find;
          return true;
        },
        [this](int32_t& line) {
          line = go_to;
          return true;
        },
        [this](const std::string& text) { said.push_back(text); }});
    win = new cellui::tWindow(tRect{{0, 0}, {42, 12}}, "T", 0);
    // The bars are made first because the indicator and the browser take pointers to them.
    h_bar = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    v_bar = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    ind = new tBrNumInd(tRect{{2, 11}, {13, 12}}, 0, v_bar);
    win->Insert(ind);
    brw = new ListBrowser(tRect{{1, 1}, {41, 11}}, h_bar, v_bar);  // 40 x 10
    brw->AfterConstruction();
    win->Insert(brw);
    root->Insert(win);
    // Selecting the window and then the browser puts the focus there, so keys pushed at the root
    // reach it.
    win->Select();
    brw->Select();
  }
  // Undoes SetUp in reverse: the replaced dialogs go first, while the browsers are still
  // initialised.
  void TearDown() override {
    dialogs.reset();
    DoneBrowsers();
    ViewTest::TearDown();
  }
  // Queues every event before pumping, so the second key of a sequence, or the moves of a held
  // mouse button, are already waiting when the first event is handled.
  void Press(std::initializer_list<TEvent> keys) {
    for (const TEvent& k : keys) root->Push(k);
    root->Pump();
  }
  static std::vector<std::string> Numbered(int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back("line " + std::to_string(i));
    return v;
  }
  // The row of the window showing the browser's row `row`.
  std::string Row(int row, int n = 40) { return root->Chars(1, 1 + row, n); }

  tBrwSearchRec find;
  int32_t go_to = 1;
  std::vector<std::string> said;
  std::unique_ptr<ScopedBrowserDialogs> dialogs;
  cellui::tWindow* win = nullptr;
  cellui::tScrollBar* h_bar = nullptr;
  cellui::tScrollBar* v_bar = nullptr;
  tBrNumInd* ind = nullptr;
  ListBrowser* brw = nullptr;
};

TEST_F(BrowserTest, KeysMoveTheCursorAndTheWindowFollows) {
  brw->SetLines(Numbered(100));
  EXPECT_EQ(Row(0, 6), "line 1");
  Press({Key(kDown), Key(kDown)});
  EXPECT_EQ(brw->CurrentLine(), 3);
  EXPECT_EQ(brw->TopLine, 1);
  Press({Key(kPgDn)});
  EXPECT_EQ(brw->CurrentLine(), 13);
  EXPECT_EQ(brw->TopLine, 4);
  Press({Key(kCtrlPgDn)});
  EXPECT_EQ(brw->CurrentLine(), 100);
  EXPECT_EQ(brw->TopLine, 91);
  EXPECT_EQ(Row(9, 8), "line 100");
  EXPECT_EQ(ind->CurValue, 99);
  EXPECT_EQ(ind->LastValue, 99);
}

TEST_F(BrowserTest, ScrollingFormsOnlyTheNewLines) {
  brw->SetLines(Numbered(100));
  brw->DrawView();
  // The draw before this filled the line cache; clearing the log leaves only what later steps
  // form.
  brw->formed.clear();
  Press({Key(kDown), Key(kDown), Key(kDown)});
  EXPECT_TRUE(brw->formed.empty()) << "the cursor moved inside the window";
  brw->GoToLine(11);
  EXPECT_EQ(brw->formed, std::vector<int32_t>{11}) << "one line scrolled in";
  brw->formed.clear();
  cellui::tRect r;
  brw->GetBounds(r);
  // One column less is enough: cached text was cut to the old width, so all 10 rows must be formed
  // anew.
  r.B.X = int16_t(r.B.X - 1);
  brw->ChangeBounds(r);
  brw->DrawView();
  EXPECT_EQ(brw->formed.size(), 10u) << "a new width forms every line";
}

TEST_F(BrowserTest, EscReachesCancelThroughTheParentCards) {
  brw->SetLines(Numbered(3));
  Press({Key(cellui::kbEsc)});
  EXPECT_EQ(brw->unhandled, std::vector<uint16_t>{cellui::cmCancel});
  // Cleared so that the next check sees the second key alone, which produces no command.
  brw->unhandled.clear();
  Press({Key(0x1E61)});
  EXPECT_TRUE(brw->unhandled.empty());
}

TEST_F(BrowserTest, RecordCommandsAndDisabledOnes) {
  brw->SetLines(Numbered(3));
  // One key for each record operation; the log must show them in the same order, with efFullForm
  // for the two that add.
  Press({Key(cellui::kbIns), Key(0x1C0A), Key(0x2000), Key(cellui::kbCtrlDel)});
  EXPECT_EQ(brw->edits, (std::vector<std::pair<uint16_t, uint16_t>>{
                            {eoAdd, efFullForm}, {eoChange, 0}, {eoAddCopy, efFullForm},
                            {eoDelete, 0}}));
  brw->edits.clear();
  const uint16_t off[] = {cmBrwChange};
  // The second argument is the index of the last entry in the array, not the count: 0 here for one
  // command, 1 where two are passed.
  brw->TurnCommands(off, 0, false);
  Press({Key(0x1C0A)});
  EXPECT_TRUE(brw->edits.empty());
  EXPECT_EQ(brw->unhandled, std::vector<uint16_t>{cmBrwChange}) << "left unhandled";
  brw->TurnCommands(off, 0, true);
  Press({Key(0x1C0A)});
  EXPECT_EQ(brw->edits.size(), 1u);
}

TEST_F(BrowserTest, ShiftArrowsMarkABlockThatTurnsAtItsStart) {
  brw->SetLines(Numbered(20));
  brw->GoToLine(5);
  Press({Key(kDown, cellui::kbShift)});
  EXPECT_TRUE(brw->BlockShown);
  EXPECT_EQ(std::make_pair(brw->BlockStartLine, brw->BlockEndLine), std::make_pair(5, 6));
  Press({Key(kUp, cellui::kbShift), Key(kUp, cellui::kbShift)});
  EXPECT_EQ(std::make_pair(brw->BlockStartLine, brw->BlockEndLine), std::make_pair(4, 5));
  Press({Key(kUp, cellui::kbShift)});
  EXPECT_EQ(std::make_pair(brw->BlockStartLine, brw->BlockEndLine), std::make_pair(3, 5));
  Press({Key(kDown)});  // a plain move ends the extension, the block stays
  // The plain move left the cursor on 4. Since it also dropped the old fixed line, the new block
  // runs from 4 to 5 and not from 5.
  Press({Key(kDown, cellui::kbShift)});
  EXPECT_EQ(std::make_pair(brw->BlockStartLine, brw->BlockEndLine), std::make_pair(4, 5))
      << "a new block from the cursor";
}

TEST_F(BrowserTest, BlockKeysAndBookmarks) {
  brw->SetLines(Numbered(20));
  brw->GoToLine(3);
  Press({Key(kCtrlK, cellui::kbCtrl), Key(0x3062)});  // Ctrl+K B
  brw->GoToLine(6);
  Press({Key(kCtrlK, cellui::kbCtrl), Key(0x256B)});  // Ctrl+K K
  EXPECT_EQ(std::make_pair(brw->BlockStartLine, brw->BlockEndLine), std::make_pair(3, 6));
  EXPECT_EQ(root->Attr(1, 1 + 3), uint8_t(brw->GetColor(2))) << "a block row";
  Press({Key(kCtrlK, cellui::kbCtrl), Key(0x2368)});  // Ctrl+K H
  EXPECT_FALSE(brw->BlockShown);
  // Hiding keeps the block's coordinates, which is why the same keys can bring it back.
  Press({Key(kCtrlK, cellui::kbCtrl), Key(0x2368)});
  EXPECT_TRUE(brw->BlockShown) << "shown again";
  Press({Key(kCtrlK, cellui::kbCtrl), Key(0x0332)});  // Ctrl+K 2 at line 6
  brw->GoToLine(15);
  Press({Key(kCtrlQ, cellui::kbCtrl), Key(0x0332)});  // Ctrl+Q 2
  EXPECT_EQ(brw->CurrentLine(), 6);
}

TEST_F(BrowserTest, TheMouseMovesTheCursorAndRunsTheRecord) {
  using cellui::testing_support::Mouse;
  brw->SetLines(Numbered(30));
  // The browser's first row is the screen's row 1.
  Press({Mouse(cellui::evMouseDown, 5, 5), Mouse(cellui::evMouseUp, 5, 5)});
  EXPECT_EQ(brw->CurrentLine(), 5);
  Press({Mouse(cellui::evMouseDown, 5, 2), Mouse(cellui::evMouseMove, 5, 8),
         Mouse(cellui::evMouseUp, 5, 8)});
  EXPECT_EQ(brw->CurrentLine(), 8) << "followed while held";
  EXPECT_TRUE(brw->edits.empty());
  // The last argument marks a double click. It asks for eoChange with efFullForm, while the key
  // for the same operation passes 0.
  Press({Mouse(cellui::evMouseDown, 5, 8, true)});
  EXPECT_EQ(brw->edits, (std::vector<std::pair<uint16_t, uint16_t>>{{eoChange, efFullForm}}))
      << "a double click on the cursor's row";
  TEvent middle = Mouse(cellui::evMouseDown, 5, 3);
  // The mouse helper is called without a button here, so the middle button is set by hand.
  middle.Buttons = 4;
  brw->BlockShown = 1;
  brw->BlockStartLine = brw->BlockEndLine = 1;
  Press({middle});
  EXPECT_FALSE(brw->BlockShown) << "the middle button hides the block";
}

TEST_F(BrowserTest, GoingToALineStaysInsideTheLines) {
  brw->SetLines(Numbered(50));
  struct Case {
    int32_t asked;
    int32_t line;
  } const cases[] = {{10, 10}, {500, 50}, {0, 1}, {-7, 1}, {50, 50}};
  // The cases share one browser, so each starts from the line where the one before it ended.
  for (const Case& c : cases) {
    go_to = c.asked;
    Press({Key(kCtrlQ, cellui::kbCtrl), Key(0x2267)});  // Ctrl+Q G
    EXPECT_EQ(brw->CurrentLine(), c.line) << c.asked;
  }
}

TEST_F(BrowserTest, Search) {
  // The fields of rec, in order, are the text, the option flags, the direction (1 is backwards),
  // the scope (1 is the block) and the origin (1 is the first line instead of the cursor).
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    tBrwSearchRec rec;
    int32_t from_line;
    // Columns count from 1 and include both ends. In "..xyz..abc.." a forward search for "abc|xyz"
    // finds xyz at 3 to 5, because position decides and not the order of the alternatives;
    // backwards, abc at 8 to 10 comes first.
    int32_t line, start, end;  // 0: not found
  } const cases[] = {
      {"leftmost forwards", {"x", "..xyz..abc.."}, {"abc|xyz", 0, 0, 0, 0}, 1, 2, 3, 5},
      {"rightmost backwards", {"..xyz..abc..", "x"}, {"abc|xyz", 0, 1, 0, 0}, 2, 1, 8, 10},
      {"case-blind", {"ABC"}, {"abc", 0, 0, 0, 0}, 1, 1, 1, 3},
      {"case kept", {"ABC", "abc"}, {"abc", soCaseSensitive, 0, 0, 0}, 1, 2, 1, 3},
      {"whole word misses inside", {"cab", "ab cab"}, {"ab", soWholeWords, 0, 0, 0}, 1, 2, 1, 2},
      {"Cyrillic, case-blind", {"Иванов"}, {"ИВАН", 0, 0, 0, 0}, 1, 1, 1, 4},
      {"from the first line", {"abc", "abc"}, {"abc", 0, 0, 0, 1}, 2, 1, 1, 3},
      {"not found", {"abc"}, {"xyz", 0, 0, 0, 0}, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    said.clear();
    // Drops the hit of the case before, which could otherwise pass for a hit of this one.
    brw->FoundShown = 0;
    brw->SetLines(c.lines);
    brw->GoToLine(c.from_line);
    find = c.rec;
    Press({Key(kCtrlQ, cellui::kbCtrl), Key(0x2166)});  // Ctrl+Q F
    if (c.line == 0) {
      EXPECT_FALSE(brw->FoundShown) << c.name;
      EXPECT_EQ(said, std::vector<std::string>{kMsgRecordNotFound}) << c.name;
      continue;
    }
    EXPECT_TRUE(said.empty()) << c.name;
    EXPECT_TRUE(brw->FoundShown) << c.name;
    EXPECT_EQ(brw->CurrentLine(), c.line) << c.name;
    EXPECT_EQ(std::make_pair(brw->FoundStartCol, brw->FoundEndCol), std::make_pair(c.start, c.end))
        << c.name;
  }
}

TEST_F(BrowserTest, SearchAgainGoesOnPastTheHit) {
  brw->SetLines({"ab ab", "x", "ab"});
  find = {"ab", 0, 0, 0, 0};
  Press({Key(kCtrlQ, cellui::kbCtrl), Key(0x2166)});
  EXPECT_EQ(std::make_tuple(brw->CurrentLine(), brw->FoundStartCol), std::make_tuple(1, 1));
  Press({Key(kCtrlL, cellui::kbCtrl)});
  EXPECT_EQ(std::make_tuple(brw->CurrentLine(), brw->FoundStartCol), std::make_tuple(1, 4));
  Press({Key(kCtrlL, cellui::kbCtrl)});
  EXPECT_EQ(std::make_tuple(brw->CurrentLine(), brw->FoundStartCol), std::make_tuple(3, 1));
  EXPECT_EQ(root->Attr(1, 1 + 2), uint8_t(brw->GetColor(5))) << "the found text";
  Press({Key(kCtrlL, cellui::kbCtrl)});
  EXPECT_EQ(said, std::vector<std::string>{kMsgRecordNotFound});
}

TEST_F(BrowserTest, ALongSearchShowsItsProgressAndCanBeCancelled) {
  platform::FakeClock clock;
  platform::ScopedEnv env(&clock);
  std::vector<std::string> lines(30, "x");
  lines.back() = "abc";
  // Set before on_form is installed, so forming lines at this point does not move the clock.
  brw->SetLines(lines);
  // Each formed line costs 100 fake milliseconds, so 30 lines take about 3 seconds and pass the
  // one second after which the progress appears.
  brw->on_form = [&clock] { clock.Advance(100); };
  std::vector<std::string> windows;
  std::string shown;
  bool cancel = false;
  // A handler points at its Hook, so the hooks must keep their address and outlive the callback
  // that creates them. Holding them by pointer lets the vector grow without moving them.
  std::vector<std::unique_ptr<testing_support::Hook>> answers;
  // Plays the part of the application: it creates the progress object on request, notes the title
  // and hooks that object's own updates.
  testing_support::Hook maker([&](core::tEventCall& call) {
    auto* rec = static_cast<core::tEvent_CreateProgress*>(call.Data);
    rec->Progress = new core::tProgress;
    windows.push_back(rec->Params != nullptr ? rec->Params->Title : "");
    // Notes the progress text at every update and answers through the event's data byte, where 1
    // cancels the search.
    answers.push_back(std::make_unique<testing_support::Hook>([&](core::tEventCall& c) {
      if (auto* p = dynamic_cast<core::tProgress*>(core::EventObject(c))) shown = p->Text();
      *static_cast<uint8_t*>(c.Data) = cancel ? 1 : 0;
    }));
    core::InstallEventHandler(rec->Progress, core::kEvProgressUpdate, answers.back()->Handler());
  });
  core::InstallAppEventHandler(core::kEvCreateProgress, maker.Handler());
  find = {"abc", 0, 0, 0, 0};
  Press({Key(kCtrlQ, cellui::kbCtrl), Key(0x2166)});
  EXPECT_EQ(windows, std::vector<std::string>{kSearchProgressTitle}) << "after a second";
  EXPECT_EQ(shown, std::string(kSearchProgressText) + "\"abc\"");
  EXPECT_EQ(brw->CurrentLine(), 30);
  brw->GoToLine(1);
  brw->FoundShown = 0;
  cancel = true;
  Press({Key(kCtrlQ, cellui::kbCtrl), Key(0x2166)});
  EXPECT_EQ(windows.size(), 2u);
  EXPECT_EQ(brw->CurrentLine(), 1) << "cancelled: nothing found";
  EXPECT_EQ(said, std::vector<std::string>{kMsgRecordNotFound});
  // The handler is registered for the whole application but `maker` is local, so it must be
  // removed before the test returns. The checks above are EXPECTs, which do not leave the test
  // early.
  core::RemoveAppEventHandler(core::kEvCreateProgress, maker.Handler());
}

TEST_F(BrowserTest, SearchInTheBlockOnly) {
  brw->SetLines({"abc", "x", "x", "abc", "x", "abc"});
  find = {"abc", 0, 0, 1, 1};  // the block, from its first line
  Press({Key(cellui::kbCtrlQ, cellui::kbCtrl), Key(0x2166)});
  EXPECT_EQ(said, std::vector<std::string>{kMsgRecordNotFound}) << "no block, no search";
  said.clear();
  brw->GoToLine(2);
  Press({Key(kCtrlK, cellui::kbCtrl), Key(0x3062)});
  brw->GoToLine(5);
  Press({Key(kCtrlK, cellui::kbCtrl), Key(0x256B)});
  brw->GoToLine(1);
  Press({Key(kCtrlQ, cellui::kbCtrl), Key(0x2166)});
  EXPECT_EQ(brw->CurrentLine(), 4);
  Press({Key(kCtrlL, cellui::kbCtrl)});
  EXPECT_EQ(said, std::vector<std::string>{kMsgRecordNotFound}) << "line 6 is outside";
}

TEST_F(BrowserTest, NoLinesShowZeroInTheIndicator) {
  brw->SetLines({});
  // The last value is the number of lines less one, so no lines give -1, which the indicator shows
  // as 0.
  EXPECT_EQ(ind->LastValue, -1);
  EXPECT_EQ(root->Chars(4, 11, 5), " 0:0 ");
  brw->SetLines(Numbered(3));
  EXPECT_EQ(ind->LastValue, 2);
}

TEST_F(BrowserTest, StoredFormTail) {
  brw->SetLines(Numbered(40));
  brw->TopLine = 3;
  brw->CursorRect = tRect{{0, 2}, {40, 3}};
  brw->Bookmarks[0] = 5;
  brw->Bookmarks[4] = 9;
  brw->BlockStartCol = 1;
  brw->BlockStartLine = 2;
  brw->BlockEndCol = 30;
  brw->BlockEndLine = 4;
  brw->BlockShown = 1;
  core::tRamStream s(64, 1024);
  brw->Store(s);
  // The tail is little-endian and adds up as 4 bytes of top line, 8 of cursor rectangle, 20 for
  // five bookmarks, 16 of block corners and 1 flag: 49.
  const Bytes all = StreamBytes(s);
  const Bytes tail = {0x03, 0x00, 0x00, 0x00,                          // top line
                      0x00, 0x00, 0x02, 0x00, 0x28, 0x00, 0x03, 0x00,  // cursor rectangle
                      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,  // bookmarks
                      0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // block start
                      0x1E, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // block end
                      0x01};
  // Must hold before going on, as the offsets below count back from the end of these 49 bytes.
  ASSERT_EQ(tail.size(), 49u);
  EXPECT_EQ(Bytes(all.end() - 49, all.end()), tail);
  ListBrowser loaded;
  {
    auto in = StreamOf(all);
    loaded.Load(*in);
  }
  EXPECT_EQ(loaded.TopLine, 3);
  EXPECT_EQ(loaded.Bookmarks[4], 9);
  EXPECT_EQ(loaded.BlockEndCol, 30);
  EXPECT_TRUE(loaded.Loading);
  // Each case overwrites one byte, counted from the end. Offset 45 is the low byte of the cursor's
  // left edge, and 0x50 makes it 80, past the right edge of 40. Offset 34 is the top byte of the
  // first bookmark, where 0x80 sets the sign.
  struct Damage {
    const char* what;
    size_t from_end;
    uint8_t byte;
  } const damages[] = {{"top line 0", 49, 0x00},
                       {"cursor left past its right", 45, 0x50},
                       {"negative bookmark", 34, 0x80},
                       {"block flag 2", 1, 0x02}};
  for (const Damage& d : damages) {
    Bytes bad = all;
    bad[all.size() - d.from_end] = d.byte;
    ListBrowser broken;
    auto in = StreamOf(bad);
    EXPECT_THROW(broken.Load(*in), core::EStreamException) << d.what;
  }
  ListBrowser cut;
  // Dropping 5 bytes removes the block flag and the whole of the block's end line, so Load runs
  // out of data.
  auto in = StreamOf(Bytes(all.begin(), all.end() - 5));
  EXPECT_THROW(cut.Load(*in), core::EStreamException);
}

TEST_F(BrowserTest, TheLocalMenusItemsWithoutTheDisabledOnes) {
  // Flattens the chain and one level of submenus into text, indenting submenu items and leaving
  // out the number of a top item without a command.
  auto names = [](cellui::TMenuItem* chain) {
    std::vector<std::string> out;
    for (cellui::TMenuItem* i = chain; i != nullptr; i = i->Next) {
      out.push_back(i->Name + (i->Command ? "=" + std::to_string(i->Command) : ""));
      if (i->SubMenu != nullptr)
        for (cellui::TMenuItem* j = i->SubMenu->Items; j != nullptr; j = j->Next)
          out.push_back("  " + j->Name + "=" + std::to_string(j->Command));
    }
    return out;
  };
  cellui::TMenuItem* chain = nullptr;
  // The browser builds its items into `chain`, which starts as null.
  core::SendEvent(brw, cellui::kEvBuildLocalMenu, &chain);
  EXPECT_EQ(names(chain), (std::vector<std::string>{
                              "Поиск", "  Начать поиск...=1001", "  Продолжить поиск=1002",
                              "  Перейти на строку номер ...=1503", "Работа с блоками",
                              "  Начать выделение=320", "  Закончить выделение=1511",
                              "  Погасить блок=321", "  Копирование блока=1513",
                              "  Копировать в буфер обмена Windows=30"}));
  const uint16_t off[] = {cmBrwSearch, cmBrwCopy};
  brw->TurnCommands(off, 1, false);
  brw->RemoveDisabledItems(chain);
  const std::vector<std::string> left = names(chain);
  // Ten entries less the two disabled ones; the headings stay because their submenus still have
  // items.
  EXPECT_EQ(left.size(), 8u);
  EXPECT_EQ(left[1], "  Продолжить поиск=1002");
  EXPECT_EQ(left.back(), "  Копирование блока=1513");
  // The bare chain is wrapped in a menu so that DisposeMenu can free the items with it.
  cellui::TMenu* menu = cellui::NewMenu(chain);
  cellui::DisposeMenu(menu);
}

// An export target that keeps the lines and refuses the one it is told to.
class KeepingTarget : public cellui::tExport {
 public:
  explicit KeepingTarget(std::string name) : name_(std::move(name)) {}
  // `refuse` counts from 1, so the default 0 never matches. A refused line is not stored, so the
  // count stands still and later lines would be refused too.
  bool ImportChar(std::string_view text) override {
    if (int(lines.size()) + 1 == refuse) return false;
    lines.emplace_back(text);
    return true;
  }
  void CloseImport(intptr_t, intptr_t) override { ++closed; }
  void Visualize() override {}
  std::string GetInName() override { return name_; }
  std::string Name() override { return name_; }
  std::vector<std::string> lines;
  int refuse = 0;
  int closed = 0;

 private:
  std::string name_;
};

class BrowserExportTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    // One target answers to a plain file name and the other to the clipboard's name, so a test can
    // tell which way an export went.
    auto* master = new cellui::tAbsExpMaster;
    target = new KeepingTarget("Файл");
    clipboard = new KeepingTarget(dialogs::kWinClipboardTargetName);
    master->Insert(target);
    master->Insert(clipboard);
    cellui::SetExportMaster(master);
    // The chooser is a global setting, so the old one is kept for TearDown; the replacement
    // captures this fixture and must not outlive it.
    saved_chooser = dialogs::ExportTargetChooser();
    dialogs::ExportTargetChooser() = [this] { return static_cast<cellui::tExport*>(target); };
    brw->SetLines({"abcdef", "ghijkl", "mnopqr"});
  }
  void TearDown() override {
    dialogs::ExportTargetChooser() = saved_chooser;
    cellui::SetExportMaster(nullptr);
    BrowserTest::TearDown();
  }
  KeepingTarget* target = nullptr;
  KeepingTarget* clipboard = nullptr;
  dialogs::tExportChooser saved_chooser;
};

TEST_F(BrowserExportTest, CtrlInsExportsEveryLineToThePickedTarget) {
  Press({Key(cellui::kbCtrlIns)});
  EXPECT_EQ(target->lines,
            (std::vector<std::string>{"abcdef\r\n", "ghijkl\r\n", "mnopqr\r\n"}));
  EXPECT_EQ(target->closed, 1);
}

TEST_F(BrowserExportTest, ABlockKeepsItsColumnsAndTheSeparatorGoesInFront) {
  brw->BlockStartLine = 2;
  brw->BlockEndLine = 3;
  // Block columns count from 0 and the end is exclusive: 1 to 4 takes "hij" out of "ghijkl". The
  // columns of a search hit, by contrast, count from 1.
  brw->BlockStartCol = 1;
  brw->BlockEndCol = 4;
  brw->BlockShown = 1;
  brw->DisplayFlags = dfSeparated;
  brw->DoExport("Файл");
  const std::string bar = std::string(" ") + kColumnSeparator;
  EXPECT_EQ(target->lines, (std::vector<std::string>{bar + "hij\r\n", bar + "nop\r\n"}));
}

TEST_F(BrowserExportTest, ARefusedLineStopsTheExportQuietly) {
  target->refuse = 2;
  EXPECT_NO_THROW(brw->DoExport("Файл"));
  EXPECT_EQ(target->lines, std::vector<std::string>{"abcdef\r\n"});
  // The target is closed exactly once even though the export stopped early.
  EXPECT_EQ(target->closed, 1);
  EXPECT_NO_THROW(brw->DoExport("Нет такого")) << "no target, nothing to do";
}

TEST_F(BrowserExportTest, CtrlCCopiesToTheWindowsClipboardWhenAllowed) {
  // The accessor returns a reference to shared state, so the test puts the old value back at the
  // end.
  const bool saved = cellui::WinClipboardAllowed();
  cellui::WinClipboardAllowed() = false;
  Press({Key(0x2E03, cellui::kbCtrl)});
  EXPECT_TRUE(clipboard->lines.empty());
  cellui::WinClipboardAllowed() = true;
  Press({Key(0x2E03, cellui::kbCtrl)});
  // With no block shown, all three lines are copied.
  EXPECT_EQ(clipboard->lines.size(), 3u);
  cellui::WinClipboardAllowed() = saved;
}

// A browser whose document fails with an error of its own.
class FailingBrowser : public ListBrowser {
 public:
  using ListBrowser::ListBrowser;
  // Puts an error code into the document while its body is being written. Unlike a refused line,
  // which ends the export quietly, this one must surface as an exception.
  bool InSideImport(uint16_t part, grTAbsDoc& doc, cellui::tExport*,
                    cellui::tAbsExportProtocoler*) override {
    if (part == kDocBody) doc.ErrorCode = 5;
    return false;
  }
};

TEST_F(BrowserExportTest, ADocumentErrorIsAnExportError) {
  // Stands alone, without scroll bars or a window; exporting needs neither.
  FailingBrowser failing(tRect{{0, 0}, {10, 3}}, nullptr, nullptr);
  try {
    failing.DoExport("Файл");
    // Reached only when DoExport returns normally, which would otherwise let the test pass.
    ADD_FAILURE() << "no error";
  } catch (const core::EError& e) {
    EXPECT_EQ(std::string(e.what()), kMsgExportError);
  }
  EXPECT_EQ(target->closed, 1);
}

TEST_F(BrowserExportTest, TheExportNameOfABrowser) {
  // Asked as every export log asks it.
  std::string name;
  core::GetImportName(brw, name);
  EXPECT_EQ(name, kBrowserImportName);
}

TEST(PlainDoc, PagesHeadsFeetAndUnbreakableBlocks) {
  std::vector<std::string> out;
  grTPlainDoc doc(
      [](uint16_t part, grTAbsDoc& d) {
        // The head and foot are written through the same PutLine as the body, yet the expected
        // pages show that they do not count towards PageLength.
        d.PutLine(part == kDocPageHead ? "H" : "F");
        return true;
      },
      [&out](std::string_view line) {
        out.emplace_back(line);
        return true;
      });
  doc.PageLength = 3;
  doc.Activate();
  for (const char* l : {"1", "2", "3", "4", "5"}) doc.PutLine(l);
  // Page two already holds 4 and 5, so one of its three lines is left. The block needs two, so the
  // page is closed early with its foot and 6 and 7 go together onto page three.
  doc.BeginUnbreakable();
  doc.PutLine("6");
  doc.PutLine("7");
  doc.EndUnbreakable();
  doc.Deactivate();
  EXPECT_EQ(out, (std::vector<std::string>{"H", "1", "2", "3", "F", "H", "4", "5", "F", "H",
                                           "6", "7", "F"}));
  std::vector<std::string> kept;
  // No part callback and no page length, so only body lines reach the sink. It would accept "3",
  // so its absence from `kept` shows that the document stops calling the sink after a refusal.
  grTPlainDoc refusing(nullptr, [&kept](std::string_view line) {
    if (line == "2") return false;
    kept.emplace_back(line);
    return true;
  });
  refusing.Activate();
  for (const char* l : {"1", "2", "3"}) refusing.PutLine(l);
  refusing.Deactivate();
  EXPECT_EQ(kept, std::vector<std::string>{"1"});
  EXPECT_EQ(refusing.ErrorCode, kDocLineRefused);
}

TEST(SearchAlternatives, SplitAtBarsOnly) {
  // The empty piece between the two bars is dropped, as an empty alternative has nothing to search
  // for.
  EXPECT_EQ(SearchAlternativesOf("a|bc||d"), (std::vector<std::string>{"a", "bc", "d"}));
  EXPECT_EQ(SearchAlternativesOf("a.*b"), (std::vector<std::string>{"a.*b"}));
  // Text of 90 characters is cut to kMaxSearchText.
  EXPECT_EQ(SearchAlternativesOf(std::string(90, 'x')).front().size(), kMaxSearchText);
}

}  // namespace
}  // namespace browsers
