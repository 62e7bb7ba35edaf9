// Files and outside programs of report programs, driven by programs over the in-memory Env:
// lines and counted bytes written and read through variables, truncation, counts bounded by
// their variable, names checked before anything is opened, and every command line logged.
#include <gtest/gtest.h>

#include <string>

#include "core/log_hook.h"
#include "tests/forms/program_fixture.h"

namespace forms {
namespace {

using testing_support::ProgramTest;
using testing_support::tLinesRunner;

// The file "F.TXT" opened for reading and writing into cell 100.
const std::string kOpen = "pushs \"F.TXT\"\npushw 34\ncall 168\nstore 100 4\n";

class FileRoutinesTest : public ProgramTest {};

TEST_F(FileRoutinesTest, LinesAndBytesGoThroughTheProgramsVariables) {
  Put("F.TXT", "first line\r\nsecond\r\n");
  tLinesRunner p;
  EXPECT_EQ(Run(p, kOpen +
                       // count 0 into a string: a line
                       "load 100 4\npushw 0\npushw 300\npushb 10\ncall 173\n"
                       // 4 bytes into a long
                       "load 100 4\npushw 4\npushw 600\npushb 5\ncall 173\n"
                       "load 100 4\ncall 170\nstore 610 4\n"
                       // a line written at the end, then the file cut after the first line
                       "load 100 4\nload 100 4\ncall 169\ncall 171\n"
                       "pushs \"third\"\nstore 700 256\nload 100 4\npushw 0\npushw 700\npushb 10\ncall 172\n"
                       "load 100 4\npushs \"+\"\ncall 181\n"
                       "load 100 4\ncall 169\nstore 614 4\n"
                       "load 100 4\npushl 12\ncall 171\nload 100 4\npushw 0\npushw 600\npushb 5\ncall 172\nend\n"),
            "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.DataAt(301, 10)), 10), "first line");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.DataAt(600, 4)), 4), "seco");
  EXPECT_EQ(core::GetU32(p.DataAt(610, 4)), 16u);
  EXPECT_EQ(core::GetU32(p.DataAt(614, 4)), 20u + 7 + 1);
  EXPECT_EQ(File("F.TXT"), "first line\r\n");
}

TEST_F(FileRoutinesTest, CountsStayInsideTheirVariableAndNamesAreCheckedFirst) {
  Put("F.TXT", "0123456789");
  struct Row {
    const char* what;
    std::string listing;
    const char* message;
  } rows[] = {
      {"a read past a long", kOpen + "load 100 4\npushw 5\npushw 600\npushb 5\ncall 173\nend\n", "Ошибка 4 по адресу"},
      {"a write past a word", kOpen + "load 100 4\npushw 3\npushw 600\npushb 3\ncall 172\nend\n", "Ошибка 4 по адресу"},
      {"a read into an object", kOpen + "load 100 4\npushw 4\npushw 100\npushb 14\ncall 173\nend\n",
       "Ошибка 4 по адресу"},
      {"a name that is no file name", "pushs \"A|B.TXT\"\npushw 64\ncall 168\nend\n", "A|B.TXT"},
  };
  for (const Row& r : rows) {
    tLinesRunner p;
    const std::string message = Run(p, r.listing);
    EXPECT_NE(message.find(r.message), std::string::npos) << r.what << ": " << message;
  }
  EXPECT_EQ(File("F.TXT"), "0123456789");
  // An empty stream reference does nothing.
  tLinesRunner p;
  EXPECT_EQ(Run(p, "pushl 0\npushw 4\npushw 600\npushb 5\ncall 173\npushl 0\ncall 169\nstore 610 4\nend\n"), "");
  EXPECT_EQ(core::GetU32(p.DataAt(610, 4)), 0u);
}

std::string g_log;
void KeepLog(void*, std::string_view text) { g_log += text; }

TEST_F(FileRoutinesTest, EveryCommandLineIsLoggedAndOneThatCannotStartIsAnError) {
  g_log.clear();
  const core::LogHook before = core::SetLogHook({KeepLog, nullptr});
  tLinesRunner p;
  // The in-memory Env starts no processes.
  const std::string message = Run(p, "pushs \"prog a;rm -rf x\"\ncall 178\nend\n");
  core::SetLogHook(before);
  EXPECT_NE(message.find("Невозможно выполнить команду\r\n\"prog a;rm -rf x\"."), std::string::npos) << message;
  EXPECT_NE(g_log.find("\"prog a;rm -rf x\""), std::string::npos) << g_log;
}

}  // namespace
}  // namespace forms
