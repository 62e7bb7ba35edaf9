// zntool run as another process by the engine tests: a station that answers a line for each
// command, or a run to its end.
#ifndef TESTS_ENGINE_ZNTOOL_PROCESS_H_
#define TESTS_ENGINE_ZNTOOL_PROCESS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/terminal.h"

namespace engine::testing {

// Starts zntool in `dir` (also its work and transaction directory) with `args`; `input` gets
// the writing end of its standard input (null: it reads nothing), `output` the reading end of
// its standard output.
inline platform::ProcessId StartZntool(const std::string& dir, const std::vector<std::string>& args,
                                       int* input, int& output) {
  int in[2] = {-1, -1}, out[2];
  if (input != nullptr) {
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  }
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  platform::ProcessStart start;
  start.argv = {VT_ZNTOOL, "--temp", dir, "--trans", dir};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.directory = dir;
  if (input != nullptr)
    start.input = in[0];
  else
    start.null_input = true;
  start.output = out[1];
  platform::ProcessId pid = -1;
  EXPECT_EQ(platform::GetEnv().StartProcess(start, &pid), 0u);
  if (input != nullptr) {
    close(in[0]);
    *input = in[1];
  }
  close(out[1]);
  output = out[0];
  return pid;
}

// A zntool process on pipes: commands go to its standard input, its answers are read back.
class ZntoolProcess {
 public:
  ZntoolProcess(const std::string& dir, const std::vector<std::string>& args) {
    pid_ = StartZntool(dir, args, &input_, output_);
  }
  ~ZntoolProcess() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) Wait();
  }
  ZntoolProcess(const ZntoolProcess&) = delete;
  ZntoolProcess& operator=(const ZntoolProcess&) = delete;

  int Input() const { return input_; }
  // One line of output, without its end; empty at its end. A zntool silent for `deadline_ms`
  // fails the test with what it said, and counts as ended.
  std::string Line(int deadline_ms = kLineMillis) {
    std::string line;
    char c;
    while (Readable(deadline_ms, line) && read(output_, &c, 1) == 1 && c != '\n') line += c;
    said_ += line + "\n";
    return line;
  }
  // The output up to its end, read within `deadline_ms` in all.
  std::string Rest(int deadline_ms = kRestMillis) {
    const uint64_t until = Now() + static_cast<uint64_t>(deadline_ms);
    std::string text;
    char buffer[4096];
    for (ssize_t n = 1; n > 0;) {
      const uint64_t now = Now();
      if (!Readable(static_cast<int>(until > now ? until - now : 0), text)) break;
      if ((n = read(output_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    EXPECT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return Line();
  }
  void EndInput() {
    close(input_);
    input_ = -1;
  }
  // Its exit code.
  uint32_t Wait() {
    uint32_t code = 255;
    platform::GetEnv().WaitProcess(pid_, &code);
    pid_ = -1;
    return code;
  }
  // Dies without a word, as a station whose machine fails.
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  static constexpr int kLineMillis = 10000;
  static constexpr int kRestMillis = 120000;
  static uint64_t Now() { return platform::PosixEnvInstance().MonotonicMillis(); }
  // Waits up to `deadline_ms` for output; false, with a failure showing what came, when none
  // came: the output counts as ended.
  bool Readable(int deadline_ms, const std::string& partial) {
    if (output_ < 0) return false;
    bool ready = false;
    const uint64_t until = Now() + static_cast<uint64_t>(deadline_ms);
    for (uint64_t now = Now(); !ready && now <= until; now = Now())
      platform::PollReadable(&output_, &ready, 1, static_cast<int>(std::min<uint64_t>(until - now, 1000)) + 1);
    if (ready) return true;
    ADD_FAILURE() << "zntool said nothing more within " << deadline_ms << " ms; it said:\n" << said_ << partial;
    close(output_);
    output_ = -1;
    return false;
  }

  platform::ProcessId pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string said_;
};

// zntool serving as station `name` until its input ends.
class Station : public ZntoolProcess {
 public:
  Station(const std::string& dir, const std::string& name, std::vector<std::string> options = {})
      : ZntoolProcess(dir, WithStation(std::move(options), name)) {
    EXPECT_EQ(Line(), "ready");
  }

 private:
  static std::vector<std::string> WithStation(std::vector<std::string> options,
                                              const std::string& name) {
    options.push_back("station");
    options.push_back(name);
    return options;
  }
};

// Runs zntool in `dir` to its end; its exit code and standard output.
inline std::pair<uint32_t, std::string> RunZntool(const std::string& dir,
                                                  std::vector<std::string> args) {
  ZntoolProcess tool(dir, args);
  tool.EndInput();
  std::string text = tool.Rest();
  return {tool.Wait(), text};
}

}  // namespace engine::testing

#endif  // TESTS_ENGINE_ZNTOOL_PROCESS_H_
