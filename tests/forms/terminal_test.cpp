// The program output window: the file it writes, the window over it on the desktop, and the
// window's place kept across closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "forms/forms.h"
#include "forms/terminal.h"
#include "core/file_streams.h"
#include "platform/testing/memory_env.h"
#include "tests/cellui/app_fixture.h"
#include "tools/formtool/assembler.h"

namespace forms {
namespace {

using cellui::tRect;

class TerminalTest : public cellui::testing_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The memory files are put in place after the application is up and taken away before it goes
    // down, so scoped_ is optional and not a plain member.
    scoped_.emplace(&env_);
  }
  void TearDown() override {
    scoped_.reset();
    AppTest::TearDown();
  }
  std::string FileText(const char* name) {
    const std::vector<uint8_t>* data = env_.FileData(name);
    // "(none)" tells a missing file from an empty one, which gives "".
    return data == nullptr ? "(none)" : std::string(data->begin(), data->end());
  }
  // A program file assembled from `listing`.
  void Put(const char* name, const char* listing) {
    const formtool::tAsmResult r = formtool::Assemble(listing, false, false);
    // A failed assertion leaves only this helper; the test that called it goes on without the
    // file.
    ASSERT_TRUE(r.ok) << r.error;
    core::tDosStream s(name, core::kStreamCreateMode);
    s.WriteRaw(r.file.data(), r.file.size());
  }
  void PutFile(const char* name, std::string_view text) {
    core::tDosStream s(name, core::kStreamCreateMode);
    s.Write(text.data(), static_cast<uint16_t>(text.size()));
  }
  // Whether a row of the screen holds the text.
  bool Shown(std::string_view text) {
    // Draws first, so the cells searched are the current ones. The text must lie within one row.
    app->Redraw();
    for (int y = 0; y < 25; ++y) {
      if (Row(0, y, 80).find(text) != std::string::npos) return true;
    }
    return false;
  }

  platform::MemoryEnv env_;
  std::optional<platform::ScopedEnv> scoped_;
};

std::string LineName(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "line %02d", n);
  return buf;
}

TEST_F(TerminalTest, LinesWrittenWhileHiddenAllShowScrolledToTheLast) {
  // Eight rows high with its frame, so the window can't hold twenty lines, and the first must have
  // scrolled away.
  TTerminal t(tRect{{0, 1}, {40, 9}}, "Экран пользователя");
  ASSERT_TRUE(t.SetFile("OUTPUT.$$$", true));
  for (int i = 1; i <= 20; ++i) t.WriteLine(LineName(i));
  std::string expected;
  for (int i = 1; i <= 20; ++i) expected += LineName(i) + "\r\n";
  EXPECT_EQ(FileText("OUTPUT.$$$"), expected);

  t.OnVisible();
  ASSERT_NE(t.Window(), nullptr);
  EXPECT_TRUE(Shown("Экран пользователя"));
  EXPECT_TRUE(Shown("line 20"));
  EXPECT_FALSE(Shown("line 01"));
  // Writing goes on while shown, and the window follows.
  t.WriteLine("line 21");
  EXPECT_TRUE(Shown("line 21"));
  t.OffVisible();
  EXPECT_EQ(t.Window(), nullptr);
  EXPECT_FALSE(Shown("line 21"));
  // Hiding drops the window but not the stream, so the line still reaches the file.
  t.WriteLine("line 22");
  EXPECT_EQ(FileText("OUTPUT.$$$"), expected + "line 21\r\nline 22\r\n");
}

TEST_F(TerminalTest, SetFileEmptiesOrAppendsAndAnEmptyNameKeepsTheStream) {
  PutFile("OUT.TXT", "old\r\n");
  TTerminal t(tRect{{0, 0}, {40, 8}}, "t");
  // With an empty name SetFile answers false and changes nothing: no stream here, and further down
  // the open one goes on taking lines.
  EXPECT_FALSE(t.SetFile("", false));
  EXPECT_EQ(t.Stream(), nullptr);
  t.WriteLine("lost");  // no stream: nowhere

  ASSERT_TRUE(t.SetFile("OUT.TXT", true));
  // Appending starts after the five bytes of "old\r\n".
  EXPECT_EQ(t.WritePos(), 5);
  t.WriteLine("new");
  EXPECT_EQ(FileText("OUT.TXT"), "old\r\nnew\r\n");

  EXPECT_FALSE(t.SetFile("", false));
  t.WriteLine("more");
  EXPECT_EQ(FileText("OUT.TXT"), "old\r\nnew\r\nmore\r\n");

  // With false the file is emptied as soon as it is set, before anything is written.
  ASSERT_TRUE(t.SetFile("OUT.TXT", false));
  EXPECT_EQ(FileText("OUT.TXT"), "");
  t.WriteString("x");
  EXPECT_EQ(FileText("OUT.TXT"), "x");

  // A missing file is created; the file in use can be named again.
  ASSERT_TRUE(t.SetFile("NEW.TXT", true));
  t.WriteLine(std::string(300, 'a'));
  // A line and its end together are cut to 255 bytes: 253 characters and "\r\n".
  EXPECT_EQ(FileText("NEW.TXT"), std::string(253, 'a') + "\r\n");
  // Naming the open file again to append must keep what was written so far; WriteString then adds
  // its text without a line end.
  ASSERT_TRUE(t.SetFile("NEW.TXT", true));
  t.WriteString("b");
  EXPECT_EQ(FileText("NEW.TXT"), std::string(253, 'a') + "\r\nb");
}

TEST_F(TerminalTest, ReopeningAWindowClosedByHandPutsItWhereItWas) {
  TTerminal t(tRect{{0, 1}, {40, 9}}, "t");
  ASSERT_TRUE(t.SetFile("OUTPUT.$$$", false));
  t.WriteLine("hello");
  t.OnVisible();
  ASSERT_NE(t.Window(), nullptr);
  t.Window()->MoveTo(20, 10);
  // Closed through the window itself, not by OffVisible. The terminal must still learn of it,
  // forget the window and take over its last bounds.
  EXPECT_TRUE(t.Window()->Close());
  EXPECT_EQ(t.Window(), nullptr);
  // Moved to (20, 10) with its size of 40 by 8 kept, so the far corner is (60, 18).
  EXPECT_EQ(t.Bounds(), (tRect{{20, 10}, {60, 18}}));
  t.WriteLine("after");  // the stream stayed with the terminal

  t.OnVisible();
  ASSERT_NE(t.Window(), nullptr);
  tRect r;
  t.Window()->GetBounds(r);
  EXPECT_EQ(r, (tRect{{20, 10}, {60, 18}}));
  EXPECT_TRUE(Shown("after"));
}

TEST_F(TerminalTest, ATerminalGoingWithItsWindowShownTakesTheWindowAlong) {
  {
    TTerminal t(tRect{{0, 1}, {40, 9}}, "Закрывается");
    ASSERT_TRUE(t.SetFile("OUTPUT.$$$", false));
    t.WriteLine("bye");
    t.OnVisible();
    EXPECT_TRUE(Shown("Закрывается"));
  }
  EXPECT_FALSE(Shown("Закрывается"));
  // The text outlives the terminal.
  EXPECT_EQ(FileText("OUTPUT.$$$"), "bye\r\n");
}

}  // namespace
}  // namespace forms

namespace forms {
namespace {

class RunnerWindowTest : public TerminalTest {};

// The rows of the screen from `top`, `count` of them, as text.
std::vector<std::string> Rows(int top, int count, int width) {
  std::vector<std::string> rows;
  for (int y = top; y < top + count; ++y) {
    std::string row;
    // The low byte of a cell is its character; the rest is masked off.
    for (int x = 0; x < width; ++x) row += char(cellui::Console()->CellAt(x, y) & 0xFF);
    rows.push_back(row);
  }
  return rows;
}

TEST_F(RunnerWindowTest, AProgramsLinesShowInItsWindowOverTheDesktop) {
  // Each call 1 writes a line from value and type pairs with their number on top: "Итог" and 42
  // with the number 2, then the boolean 1 with the number 1.
  Put("W.KLM", "pushs \"Итог\"\npushb 10\npushl 42\npushb 5\npushb 2\ncall 1\n"
               "pushb 1\npushb 11\npushb 1\ncall 1\nend\n");
  // The flag gives the runner the terminal that is checked after the run.
  TAppProc p(pfOwnTerminal);
  p.LoadProgram("W.KLM");
  p.ExecProgram(0);
  ASSERT_NE(p.Terminal(), nullptr);
  p.Terminal()->OnVisible();
  app->Redraw();
  const std::vector<std::string> golden = {
      "╔═[■]═════════════════════════",
      "║!!! Запуск процессора        ",
      "║Итог42                       ",
      "║TRUE                         ",
      "║                             ",
  };
  EXPECT_EQ(Rows(1, 5, 30), golden);
  // The title starts to the right of the 30 columns compared above, so it is looked for in the
  // full row.
  EXPECT_NE(Rows(1, 1, 80)[0].find(" Экран пользователя "), std::string::npos);
  // The runner's own start line goes into the file before the program's lines.
  EXPECT_EQ(FileText("OUTPUT.$$$"), "!!! Запуск процессора\r\nИтог42\r\nTRUE\r\n");
}

}  // namespace
}  // namespace forms
