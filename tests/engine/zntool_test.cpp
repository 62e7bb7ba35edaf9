// zntool driven from several processes at once: one holds a file and a range, the others meet
// the share modes and the lock and report the engine's texts and codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/platform/test_support.h"

namespace {

using platform::testing::TempDir;
using platform::testing::U8;

// A zntool process with its standard input and output on pipes.
class Zntool {
 public:
  explicit Zntool(std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    platform::ProcessStart start;
    start.argv.push_back(VT_ZNTOOL);
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.input = in[0];
    start.output = out[1];
    EXPECT_EQ(platform::GetEnv().StartProcess(start, &pid_), 0u);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Zntool() {
    if (input_ >= 0) close(input_);
    close(output_);
    if (pid_ > 0) Wait();
  }
  // One line of output, without its end.
  std::string Line() {
    std::string line;
    char c;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  std::string Rest() {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }
  void EndInput() {
    close(input_);
    input_ = -1;
  }
  uint32_t Wait() {
    uint32_t code = 255;
    platform::GetEnv().WaitProcess(pid_, &code);
    pid_ = -1;
    return code;
  }

 private:
  platform::ProcessId pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Runs zntool to its end; its exit code and output.
std::pair<uint32_t, std::string> RunTool(std::vector<std::string> args) {
  Zntool tool(std::move(args));
  tool.EndInput();
  std::string text = tool.Rest();
  return {tool.Wait(), text};
}

TEST(Zntool, TwoProcessesMeetShareModesAndLocks) {
  TempDir dir;
  const std::string file = dir / "T.ZDT";
  std::ofstream(file) << std::string(100, 'x');

  Zntool holder({"lock", file, "0", "10", "-"});
  ASSERT_EQ(holder.Line(), "locked");

  auto [lock_code, lock_text] = RunTool({"--instant-wait", "lock", file, "5", "1"});
  EXPECT_EQ(lock_code, 1u);
  EXPECT_NE(lock_text.find(U8(u8"Код ОС: 33. Операция СУБД: 11.\n")), std::string::npos)
      << lock_text;
  auto [open_code, open_text] = RunTool({"--instant-wait", "open", file, "exclusive"});
  EXPECT_EQ(open_code, 1u);
  EXPECT_NE(open_text.find(U8(u8"Код ОС: 32. Операция СУБД: 6.\n")), std::string::npos)
      << open_text;
  EXPECT_EQ(RunTool({"open", file, "shared"}), std::make_pair(0u, std::string("opened\n")));

  holder.EndInput();
  EXPECT_EQ(holder.Wait(), 0u);
  EXPECT_EQ(RunTool({"lock", file, "5", "1"}), std::make_pair(0u, std::string("locked\n")));
  EXPECT_EQ(RunTool({"open", file, "exclusive"}), std::make_pair(0u, std::string("opened\n")));
}

}  // namespace
