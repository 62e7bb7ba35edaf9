#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/tool_process.h"

namespace print {
namespace {

// The whole standard output of one run, and its exit code.
std::string RunPrinttool(const std::vector<std::string>& args, int* code) {
  tools::testing::ToolOptions options;
  options.errors_apart = true;
  tools::testing::ToolProcess tool("printtool", args, options);
  std::string out = tool.Rest();
  *code = tool.Wait();
  return out;
}

TEST(PrinttoolTest, FitsAPictureIntoAFrame) {
  struct tCase {
    std::vector<std::string> args;
    const char* expected;
  };
  const std::vector<tCase> cases = {
      {{"--frame", "0,0,100,50", "--pic", "400,100"}, "0,12,100,37\n"},
      {{"--frame", "0,0,100,50", "--pic", "10,40"}, "43,0,56,50\n"},
      {{"--frame", "0,0,100,50", "--pic", "20,10", "--no-enlarge"}, "40,20,60,30\n"},
      {{"--frame", "10,10,10,10", "--pic", "0,0"}, "10,10,11,11\n"},
  };
  for (const tCase& c : cases) {
    std::vector<std::string> args = {"fit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    int code = -1;
    EXPECT_EQ(RunPrinttool(args, &code), c.expected) << c.args[3];
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace print
