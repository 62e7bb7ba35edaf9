// The viewer's search through its dialog, go to line, and the windows opened on files.
#include "dialogs/viewer_search.h"

#include "dialogs_fixture.h"
#include "core/file_open.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"

namespace dialogs {
namespace {

using testing_support::CommandEv;
using testing_support::KeyEv;

//                          0            12                  30      36
constexpr const char* kText = "alpha beta\r\ngamma beta delta\r\nbeta\r\nomega\r\n";

// The tests drive a text viewer over an in-memory stream by sending it commands, then read its
// state back. FoundLine is the byte offset at which the matched line starts, and FoundColumn
// counts from 1: in kText the second "beta" is at 12 and 7.
class ViewerSearchTest : public testing_support::DialogsTest {
 protected:
  // Writing leaves the stream at its end, so it is wound back before the viewer gets it. The
  // desktop takes the view in, and a test that opens several in a loop must delete and destroy
  // each one itself.
  TTextBrowser* Open(std::string_view text, int w = 20, int h = 3) {
    auto* s = new core::tRamStream(64, 1024);
    s->WriteRaw(text.data(), text.size());
    s->Seek(0);
    auto* v = new TTextBrowser(tRect{{0, 0}, {int16_t(w), int16_t(h)}}, nullptr, nullptr, s);
    cellui::Desktop()->Insert(v);
    return v;
  }
  // Command 82 with the dialog accepted as filled in.
  void Find(TTextBrowser* v, std::string text, uint16_t options, uint16_t dir, uint16_t scope,
            uint16_t origin) {
    v->SearchText = std::move(text);
    v->SearchOptions = options;
    v->SearchDirection = dir;
    v->SearchScope = scope;
    v->SearchOrigin = origin;
    // The Enter is queued before the command goes out, because the search dialog runs inside
    // HandleEvent and takes its keys from this queue.
    app->PutEvent(*std::make_unique<TEvent>(KeyEv(testing_support::kEnter)));
    TEvent e = CommandEv(cmFind);
    v->HandleEvent(e);
    // A search may end without reading the Enter; a key left over would answer the next dialog.
    app->Pending.clear();
  }
  // Repeats the search with the text, options, direction and scope that Find left in the viewer.
  static void Again(TTextBrowser* v) {
    TEvent e = CommandEv(cmSearchAgain);
    v->HandleEvent(e);
  }
};

// Each row gives the shown top, the block and the match expected. The text sought is "BETA"
// without the case option, so these rows also show that case is ignored. For instance, backward
// from the end gives 30 and 1, the last "beta", while the same search within the block 12 to 30
// gives 12 and 7.
TEST_F(ViewerSearchTest, DirectionScopeAndOrigin) {
  struct Case {
    const char* what;
    uint16_t dir, scope, origin;
    int32_t top, block_lo, block_hi;
    int32_t line, col;  // -1: not found
  } cases[] = {
      {"forward from the start", sdForward, ssWholeText, soFromStart, 0, 0, 0, 0, 7},
      {"backward from the end", sdBackward, ssWholeText, soFromStart, 0, 0, 0, 30, 1},
      {"forward from the shown top", sdForward, ssWholeText, soFromCursor, 12, 0, 0, 12, 7},
      {"backward within the shown width", sdBackward, ssWholeText, soFromCursor, 12, 0, 0, 12, 7},
      {"forward in the block", sdForward, ssBlock, soFromStart, 0, 12, 30, 12, 7},
      {"backward in the block", sdBackward, ssBlock, soFromStart, 0, 12, 30, 12, 7},
      {"forward from the top inside the block", sdForward, ssBlock, soFromCursor, 30, 0, 36, 30, 1},
      {"backward from the top at the block's end", sdBackward, ssBlock, soFromCursor, 36, 30, 36, 30, 1},
      {"forward past the block", sdForward, ssBlock, soFromCursor, 36, 12, 30, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One row: every line can be the top.
    TTextBrowser* v = Open(kText, 20, 1);
    v->ScrollToTop(v->Delta.X, c.top);
    // A zero end stands for no block, and the viewer keeps its own defaults.
    if (c.block_hi > 0) {
      v->BlockStart = c.block_lo;
      v->BlockEnd = c.block_hi;
      v->Flags |= bfBlockShown;
    }
    // Messages add up across the cases, so the "not found" of one must not count against the next.
    messages.clear();
    Find(v, "BETA", 0, c.dir, c.scope, c.origin);
    if (c.line < 0) {
      EXPECT_EQ(messages, std::vector<std::string>{kMsgNotFound});
    } else {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(v->FoundLine, c.line);
      EXPECT_EQ(v->FoundColumn, c.col);
      // The matched line becomes the top one unless the text ends too soon after it; then the
      // lowest permitted top is used.
      EXPECT_EQ(v->Top(), std::min<int64_t>(c.line, v->LimitTop()));
    }
    cellui::Desktop()->Delete(v);
    cellui::DestroyView(v);
  }
}

// Walks through the three matches in order, 0, 12 and 30. The fourth search must fail, and as the
// list holds exactly one message, the earlier ones raised none.
TEST_F(ViewerSearchTest, SearchAgainWalksOnAndEndsWithNotFound) {
  TTextBrowser* v = Open(kText);
  Find(v, "beta", sfCaseSensitive, sdForward, ssWholeText, soFromStart);
  std::vector<std::pair<int32_t, int32_t>> seen{{v->FoundLine, v->FoundColumn}};
  Again(v);
  seen.emplace_back(v->FoundLine, v->FoundColumn);
  v->ScrollToTop(v->Delta.X, 0);  // the view went back up: the search goes on from the last match
  Again(v);
  seen.emplace_back(v->FoundLine, v->FoundColumn);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 7}, {12, 7}, {30, 1}}));
  Again(v);
  EXPECT_EQ(messages, std::vector<std::string>{kMsgNotFound});

  // Backward again never finds the same match twice.
  Find(v, "beta", 0, sdBackward, ssWholeText, soFromStart);
  // The search from the end has found 30; these two steps go to 12 and then to 0. If one of them
  // stayed on its match, the last line would not be 0.
  Again(v);
  Again(v);
  EXPECT_EQ(v->FoundLine, 0);
}

// "eta" occurs here only inside longer words, which gives "not found". No block is marked, so the
// block search reports that, and repeating it reports the same again instead of falling back to
// the whole text.
TEST_F(ViewerSearchTest, WholeWordsAndMissingBlocks) {
  TTextBrowser* v = Open(kText);
  Find(v, "eta", sfWholeWord, sdForward, ssWholeText, soFromStart);
  Find(v, "beta", 0, sdForward, ssBlock, soFromStart);
  Again(v);
  EXPECT_EQ(messages, (std::vector<std::string>{kMsgNotFound, kMsgNoBlock, kMsgNoBlock}));
  messages.clear();
  Find(v, "beta", sfWholeWord, sdBackward, ssWholeText, soFromStart);
  EXPECT_EQ(v->FoundLine, 30);
}

TEST_F(ViewerSearchTest, ASecondMatchPastColumn255OfOneLine) {
  // The second "key" has 9 + 3 + 290 = 302 characters before it, so its column is 303, a number
  // that does not fit in one byte.
  std::string line = std::string(9, '.') + "key" + std::string(290, '.') + "key\r\nend\r\n";
  TTextBrowser* v = Open(line, 40);
  Find(v, "key", 0, sdForward, ssWholeText, soFromStart);
  EXPECT_EQ(v->FoundColumn, 10);
  Again(v);
  EXPECT_EQ(v->FoundLine, 0);
  EXPECT_EQ(v->FoundColumn, 303);
  // The whole match is in sight.
  EXPECT_LE(v->Delta.X, 302);
  // Delta.X counts from 0, so the match covers columns 302 to 304: the left edge may be at most
  // 302 and the right edge must reach 305.
  EXPECT_GE(v->Delta.X + v->Width, 305);
}

TEST_F(ViewerSearchTest, FoldedViewsHighlightTheMatchOnTheRowsItFallsOn) {
  struct Case {
    const char* text;
    const char* find;
  } cases[] = {
      {"alpha beta gamma delta\r\nend\r\n", "alpha"},
      {"alpha beta gamma delta\r\nend\r\n", "delta"},
      {"xx\r\nalpha beta gamma delta\r\nend\r\n", "gamma"},
      // Divided between two rows.
      {"abcdefghijklmnopqrstuvwxyz\r\nend\r\n", "ghijk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.find);
    TTextBrowser* v = Open(c.text, 8, 5);
    TEvent fold = CommandEv(cmBrowserFold);
    v->HandleEvent(fold);
    // Without this check an ignored fold command would let the cases run on an unfolded view and
    // prove nothing.
    ASSERT_TRUE(v->Folded);
    Find(v, c.find, 0, sdForward, ssWholeText, soFromStart);
    ASSERT_TRUE(messages.empty());
    v->DrawView();
    cellui::tPoint o;
    // AttrAt and Row read the screen, so the view's corner is needed in screen coordinates.
    v->MakeGlobal({0, 0}, o);
    const uint8_t found = uint8_t(v->GetColor(5));
    // If the match had the colour of plain text, the scan below would collect ordinary cells as
    // well.
    ASSERT_NE(found, uint8_t(v->GetColor(1)));
    // What the highlight covers, row after row.
    std::string lit;
    // Collecting the cells row by row joins a match split between rows, so the result must equal
    // the sought text with nothing missing or added.
    for (int y = 0; y < v->Height; ++y)
      for (int x = 0; x < v->Width; ++x)
        if (AttrAt(o.X + x, o.Y + y) == found) lit += Row(o.X + x, o.Y + y, 1);
    EXPECT_EQ(lit, c.find);
    cellui::Desktop()->Delete(v);
    cellui::DestroyView(v);
  }
}

TEST_F(ViewerSearchTest, GoToLineMovesFromTheLastResult) {
  std::string text;
  std::vector<int32_t> starts;
  for (int i = 1; i <= 2000; ++i) {
    starts.push_back(int32_t(text.size()));
    text += "line " + std::to_string(i) + "\r\n";
  }
  TTextBrowser* v = Open(text, 20, 5);
  const tGoToLineDialog saved = GoToLineDialog();
  int32_t asked = 0;
  // Stands in for the dialog: it checks that 1 is offered each time, even after earlier jumps, and
  // answers with the wanted number.
  GoToLineDialog() = [&asked](int32_t& n) {
    EXPECT_EQ(n, 1);
    n = asked;
    return uint16_t(cellui::cmOK);
  };
  for (int32_t n : {1000, 10, 1000, 900, 1999}) {
    asked = n;
    TEvent e = CommandEv(cmGoToLine);
    v->HandleEvent(e);
    EXPECT_EQ(v->LastGotoLine, n);
    EXPECT_EQ(v->LastGotoPos, starts[size_t(n) - 1]) << n;
    EXPECT_EQ(v->Top(), std::min<int64_t>(starts[size_t(n) - 1], v->LimitTop())) << n;
  }
  asked = 5000;  // past the end: the last screen
  TEvent e = CommandEv(cmGoToLine);
  v->HandleEvent(e);
  EXPECT_EQ(v->Top(), v->LimitTop());
  // The replacement refers to a local variable, so it must not outlive this test.
  GoToLineDialog() = saved;
}

class ViewerWindowsTest : public testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    ASSERT_EQ(env.CreateDirectory("/v"), 0u);
    std::string text;
    for (int i = 0; i < 100; ++i) text += "row " + std::to_string(i) + "\r\n";
    ASSERT_EQ(platform::WriteWholeFile(env, "/v/R.TXT", text), 0u);
  }
  static TTextBrowser* Browser(cellui::tWindow* w) {
    return dynamic_cast<TTextBrowser*>(w->Current);
  }
  platform::MemoryEnv env;
  // Declared after env, so it is destroyed first and the memory file system outlasts its use as
  // the current one.
  platform::ScopedEnv scoped{&env};
};

TEST_F(ViewerWindowsTest, FileBrowseToTheEndGoesUpOneScreen) {
  cellui::tWindow* w = FileBrowse("/v/R.TXT", true);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Owner, cellui::Desktop());
  TTextBrowser* b = Browser(w);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->FileName, "/v/R.TXT");
  EXPECT_EQ(w->Title, "/v/R.TXT");
  const int32_t end = b->GetAbsCoord(b->StreamSize(), -b->Height, false);
  EXPECT_EQ(b->Top(), b->SeekOnly(end, -(b->Height - 1)));
  // A missing file gives no window and no message here, unlike CreateTextWindow, which names the
  // file.
  EXPECT_EQ(FileBrowse("/v/NONE.TXT", true), nullptr);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ViewerWindowsTest, MissingFilesAndReportTitles) {
  EXPECT_EQ(CreateTextWindow("/v/NONE.TXT"), nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{std::string(kMsgNoSuchFile) + "/v/NONE.TXT"});
  EXPECT_EQ(CreateTextWindow(""), nullptr);

  std::string seen;
  // The window is looked at inside the callback and only strings are kept. The title carries the
  // bare file name, while the callback gets the full path.
  ViewReportEx("/v/R.TXT",
               [&seen](const std::string& name, cellui::tWindow* w, void*) {
                 seen = name + "|" + w->Title;
               },
               nullptr);
  EXPECT_EQ(seen, "/v/R.TXT|Просмотр отчета \"R.TXT\"");
  EXPECT_FALSE(IsModalWindow());
}

// A report is found under the name the program writes it by, Cyrillic letters included.
TEST_F(ViewerWindowsTest, ReportNamedInCyrillicIsShown) {
  // The file is stored under the converted name but asked for by the program's own, so the viewer
  // has to convert it as well.
  ASSERT_EQ(platform::WriteWholeFile(env, core::OsFileName("/v/ОТЧЁТ.TXT"), "итог\r\n"), 0u);
  std::string seen;
  ViewReportEx("/v/ОТЧЁТ.TXT",
               [&seen](const std::string&, cellui::tWindow* w, void*) { seen = w->Title; },
               nullptr);
  EXPECT_EQ(seen, "Просмотр отчета \"ОТЧЁТ.TXT\"");
  EXPECT_TRUE(messages.empty());
}

TEST_F(ViewerWindowsTest, ModalWindowsRunAndAreFreed) {
  // Inside a modal dialog the viewer runs modally and is gone afterwards.
  auto* d = new cellui::tDialog(tRect{{0, 0}, {30, 8}}, "");
  bool inside = false;
  // A non-null start value shows that the null checked at the end really came from FileBrowse.
  cellui::tWindow* got = reinterpret_cast<cellui::tWindow*>(1);
  auto* button = new cellui::tButton(tRect{{1, 1}, {10, 3}}, "x", 900, cellui::bfNormal);
  d->Insert(button);
  testing_support::Hook hook([&](core::tEventCall& call) {
    auto* e = static_cast<TEvent*>(call.Data);
    if (e->What == cellui::evCommand && e->Command == 900) {
      inside = IsModalWindow();
      // Queued beforehand, since the modal viewer returns only once it is closed.
      app->PutEvent(*std::make_unique<TEvent>(CommandEv(cellui::cmClose)));
      got = FileBrowse("/v/R.TXT", false);
      call.Handled = true;
    }
  });
  core::InstallEventHandler(d, cellui::kEvViewHandleEvent, hook.Handler());
  Run(d, {CommandEv(900)});
  // The handler refers to locals of this test and is tied to the dialog, so it is removed before
  // the dialog is destroyed.
  core::RemoveEventHandler(d, cellui::kEvViewHandleEvent, hook.Handler());
  cellui::DestroyView(d);
  EXPECT_TRUE(inside);
  EXPECT_EQ(got, nullptr);
}

}  // namespace
}  // namespace dialogs
