// The end of a headless script ends the program whatever modal view is up, the boxes of its
// start included, and says which one it closed; a line of a known command with the wrong
// number of words names the command's forms; --help names every line a script may have.
#include "core/code_pages.h"
#include "platform/whole_files.h"
#include "tests/packer/packer_fixture.h"
#include "tests/packer/zntool_process.h"

namespace packer::testing {
namespace {

class VetlanScriptEndTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    platform::GetEnv().GetCurrentDirectory(&old_directory_);
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
  }
  void TearDown() override {
    platform::GetEnv().SetCurrentDirectory(old_directory_);
    PackerTest::TearDown();
  }
  std::string old_directory_;
};

// A configuration file that cannot be read shows its error box at the start; a script that
// ends there ends the program, and the run tells which box it closed.
TEST_F(VetlanScriptEndTest, AStartUpErrorBoxLeftOpenIsClosed) {
  struct Case {
    const char* what;
    std::string cnf;
  };
  const Case cases[] = {{"empty", ""}, {"damaged", std::string("\x01\xFF garbage\r\n", 12)}};
  for (const Case& c : cases) {
    platform::Env& env = platform::GetEnv();
    ASSERT_EQ(platform::WriteWholeFile(env, dir_ / "VETLAN.CNF", c.cnf), 0u);
    ASSERT_EQ(platform::WriteWholeFile(env, dir_ / "end.txt", "wait idle\n"), 0u);
    // The deadline is only a safety net against the hang this test is about: a run takes a
    // fraction of it.
    tools::testing::ToolProcess vetlan_process("vetlan", std::vector<std::string>{"/SCRIPT:" + (dir_ / "end.txt")});
    const std::string output = vetlan_process.Rest(180000);
    EXPECT_EQ(vetlan_process.Wait(), 0) << c.what << "\n" << output;
    EXPECT_NE(output.find("closed \"" + core::OemToUtf8("Ошибка") + "\""), std::string::npos)
        << c.what << "\n" << output;
  }
}

// The first bad line ends the run as a bad script (status 2), named with its number: a known
// command with too few or too many words is told the forms it has.
TEST_F(VetlanScriptEndTest, ALineWithTheWrongNumberOfWordsNamesTheFormsOfItsCommand) {
  struct Case {
    const char* line;
    const char* said;
  };
  const Case cases[] = {
      {"key", "expected: key KEY"},
      {"key Alt F", "expected: key KEY"},
      {"mouse click 7", "expected: mouse down|up|click|double X Y [left|right|middle]"},
      {"mouse click 7 0 left now", "expected: mouse down|up|click|double X Y [left|right|middle]"},
      {"wait idle now", "expected: wait idle, or wait file PATH, or wait screen contains TEXT"},
      {"wait screen", "expected: wait idle, or wait file PATH, or wait screen contains TEXT"},
      {"expect row 3", "expected: expect row N contains TEXT, or expect screen contains TEXT"},
      {"dump now", "expected: dump"},
      {"mark", "expected: mark PATH"},
      {"command", "expected: command N [INFO]"},
      {"command 209 1 2", "expected: command N [INFO]"},
      {"command abc", "expected: command N [INFO]"},
      {"command 65536", "expected: command N [INFO]"},
      {"command 213 -1", "expected: command N [INFO]"},
      {"press Enter", "unknown command"},
  };
  platform::Env& env = platform::GetEnv();
  ASSERT_EQ(platform::WriteWholeFile(env, dir_ / "VETLAN.CNF", ""), 0u);
  for (const Case& c : cases) {
    ASSERT_EQ(platform::WriteWholeFile(env, dir_ / "bad.txt", std::string("wait idle\n") + c.line + "\n"), 0u);
    tools::testing::ToolProcess vetlan_process("vetlan", std::vector<std::string>{"/SCRIPT:" + (dir_ / "bad.txt")});
    const std::string output = vetlan_process.Rest(180000);
    EXPECT_EQ(vetlan_process.Wait(), 2) << c.line << "\n" << output;
    EXPECT_NE(output.find("bad.txt:2: " + std::string(c.said) + ": " + c.line + "\n"), std::string::npos)
        << c.line << "\n" << output;
  }
}

TEST_F(VetlanScriptEndTest, HelpNamesEveryLineOfAScript) {
  tools::testing::ToolProcess help("vetlan", std::vector<std::string>{"--help"});
  const std::string output = help.Rest();
  EXPECT_EQ(help.Wait(), 0);
  const std::string head = "The lines of a script (# begins a comment):\n";
  const size_t at = output.find(head);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.substr(at + head.size()),
            "  key KEY                     types a key: a letter, a digit, Enter, Esc, Tab,\n"
            "                              Space, Backspace, Ins, Del, Home, End, PgUp,\n"
            "                              PgDn, Up, Down, Left, Right, F1...F12; Alt+,\n"
            "                              Ctrl+ or Shift+ before it; Ctrl+Break\n"
            "  text TEXT                   types the text as it stands\n"
            "  mouse down|up|click|double X Y [left|right|middle]\n"
            "                              a mouse action at column X, row Y (from 0);\n"
            "                              the left button unless another is named\n"
            "  wait idle                   waits until the program comes to rest\n"
            "  wait file PATH              waits up to two minutes for the file to be made\n"
            "  wait screen contains TEXT   waits up to two minutes for the text to show\n"
            "  expect row N contains TEXT  fails the run unless row N (from 0) holds TEXT\n"
            "  expect screen contains TEXT fails the run unless the screen holds TEXT\n"
            "  dump                        writes the screen's text and attributes to\n"
            "                              the dump folder\n"
            "  command N [INFO]            posts command N as a menu item would, with\n"
            "                              INFO as its information (0 unless given); fails\n"
            "                              when the program has switched it off\n"
            "  mark PATH                   makes the empty file at once, busy program or\n"
            "                              not (a test outside waits for it)\n");
}

}  // namespace
}  // namespace packer::testing
