// The end of a headless script ends the program whatever modal view is up, the boxes of its
// start included, and says which one it closed.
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

}  // namespace
}  // namespace packer::testing
