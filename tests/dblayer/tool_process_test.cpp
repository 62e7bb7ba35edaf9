// The tool processes the tests talk to: a tool that keeps silent or does not end fails the test
// with what it said, within a deadline; it never holds the test for ever.
#include <gtest/gtest-spi.h>

#include "tests/dblayer/tool_db_fixture.h"

namespace dblayer::testing {
namespace {

class ToolProcessTest : public ToolDbTest {
 protected:
  void SetUp() override {
    ToolDbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeDescription("BASE.ZST", "database\n"
                                                        "field NAME 1 size=20\n"
                                                        "table GOODS mode=7\n"
                                                        "use NAME flags=0x5000\n"));
  }
};

TEST_F(ToolProcessTest, ASilentToolFailsTheTestWithWhatItSaid) {
  auto tool = Open("SILENT");
  ASSERT_EQ(Ask(*tool, "create GOODS"), "created GOODS");
  // It waits for its next command: no line comes.
  std::string line = "?";
  EXPECT_NONFATAL_FAILURE(line = tool->Line(300), "said nothing more within 300 ms; it said:");
  EXPECT_EQ(line, "");
  // What it said is what the failure shows.
  EXPECT_TRUE(tool->seen_.ends_with("opened\ncreated GOODS\n")) << tool->seen_;
  // Counted as ended: no further wait.
  EXPECT_FALSE(tool->Expect("anything"));
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 0);
}

TEST_F(ToolProcessTest, AToolThatDoesNotEndIsKilledAfterItsDeadline) {
  auto tool = Open("STAYS");
  // Its input stays open, so it goes on waiting for commands.
  int code = 0;
  EXPECT_NONFATAL_FAILURE(code = tool->Wait(300), "did not end within 300 ms");
  EXPECT_EQ(code, 128 + 9);
}

TEST_F(ToolProcessTest, TheRestOfTheOutputComesToItsEnd) {
  auto tool = Open("TALKS");
  tool->Send("create GOODS");
  tool->Send("add GOODS NAME=a");
  tool->Send("quit");
  EXPECT_EQ(tool->Rest(kLineDeadlineMillis), "created GOODS\nadded 1\n");
  EXPECT_EQ(tool->Wait(), 0);
}

}  // namespace
}  // namespace dblayer::testing
