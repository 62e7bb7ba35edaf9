// zntool run as a station process by the engine tests: commands go to its standard input,
// one answer line comes back for each.
#ifndef TESTS_ENGINE_ZNTOOL_PROCESS_H_
#define TESTS_ENGINE_ZNTOOL_PROCESS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/env.h"

namespace engine::testing {

class Station {
 public:
  Station(const std::string& dir, const std::string& name, std::vector<std::string> options = {}) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    platform::ProcessStart start;
    start.argv = {VT_ZNTOOL, "--temp", dir, "--trans", dir};
    start.argv.insert(start.argv.end(), options.begin(), options.end());
    start.argv.push_back("station");
    start.argv.push_back(name);
    start.directory = dir;
    start.input = in[0];
    start.output = out[1];
    EXPECT_EQ(platform::GetEnv().StartProcess(start, &pid_), 0u);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    EXPECT_EQ(Line(), "ready");
  }
  ~Station() {
    if (input_ >= 0) close(input_);
    close(output_);
    if (pid_ > 0) {
      uint32_t code;
      platform::GetEnv().WaitProcess(pid_, &code);
    }
  }
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    EXPECT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return Line();
  }
  int Input() const { return input_; }
  std::string Line() {
    std::string line;
    char c;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Dies without a word, as a station whose machine fails.
  void Kill() {
    kill(pid_, SIGKILL);
    uint32_t code;
    platform::GetEnv().WaitProcess(pid_, &code);
    pid_ = -1;
  }

 private:
  platform::ProcessId pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace engine::testing

#endif  // TESTS_ENGINE_ZNTOOL_PROCESS_H_
