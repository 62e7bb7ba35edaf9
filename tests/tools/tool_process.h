// A program of this build (dbltool, zntool, vetlan, ...) run as another process with pipes on
// its standard input and output, for the tests that need a second station or a second program
// over the same files. Every read and every wait has a deadline: a program that hangs fails
// the test with what it said, it never holds the test for ever.
#ifndef TESTS_TOOLS_TOOL_PROCESS_H_
#define TESTS_TOOLS_TOOL_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/terminal.h"

namespace tools::testing {

// How long a program may keep silent before the test gives up on the line it waits for, how
// long it may take to end once its input has ended, and how long its whole output may take.
inline constexpr int kLineDeadlineMillis = 10000;
inline constexpr int kEndDeadlineMillis = 10000;
inline constexpr int kRestDeadlineMillis = 120000;

// A program of the build this test program belongs to: the one beside it, never one named by
// a path fixed when it was compiled.
inline std::string BuildProgram(const std::string& name) {
  std::string self = platform::PosixEnvInstance().ProgramFilePath();
  const size_t slash = self.find_last_of('/');
  self = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
  platform::FileInfo info;
  if (platform::PosixEnvInstance().GetFileInfo(self, &info) != 0)
    ADD_FAILURE() << "no " << name << " beside the test program: " << self;
  return self;
}

struct ToolOptions {
  std::string directory;       // its working directory; empty: this program's
  bool errors_apart = false;   // its standard error stays this program's, out of its output
};

class ToolProcess {
 public:
  // `program` is a program of this build by its name, or a path.
  ToolProcess(const std::string& program, std::vector<std::string> args, const ToolOptions& options = {})
      : program_(program.find('/') == std::string::npos ? BuildProgram(program) : program) {
    // A program that ended must not end the test when it is sent a command.
    signal(SIGPIPE, SIG_IGN);
    // Close-on-exec: another program started meanwhile must not hold these pipes open, or
    // this one would never see the end of its input.
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    platform::ProcessStart start;
    start.argv = {program_};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.directory = options.directory;
    start.input = in[0];
    start.output = out[1];
    if (!options.errors_apart) start.error = out[1];
    platform::ProcessId pid = -1;
    EXPECT_EQ(platform::GetEnv().StartProcess(start, &pid), 0u) << program_;
    pid_ = pid;
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ToolProcess() {
    EndInput();
    // A program still writing gets a broken pipe rather than a full one.
    CloseOutput();
    Wait();
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // The writing end of its standard input.
  int Input() const { return to_; }
  // Its standard input ends.
  void EndInput() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  // The next line of its output, without its end; empty at its end. A program silent for
  // `deadline_ms` fails the test with what it said so far, and counts as ended.
  std::string Line(int deadline_ms = kLineDeadlineMillis) {
    const uint64_t until = Now() + static_cast<uint64_t>(deadline_ms);
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos || eof_) {
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end == std::string::npos ? buffer_.size() : end + 1);
        seen_ += line + (end == std::string::npos ? "" : "\n");
        return line;
      }
      const uint64_t now = Now();
      bool ready = false;
      if (now < until)
        platform::PollReadable(&from_, &ready, 1, static_cast<int>(std::min<uint64_t>(until - now, 1000)));
      if (!ready) {
        if (Now() < until) continue;
        ADD_FAILURE() << program_ << " said nothing more within " << deadline_ms << " ms; it said:\n"
                      << seen_ << buffer_;
        eof_ = true;
        buffer_.clear();
        CloseOutput();
        return std::string();
      }
      char chunk[4096];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0)
        eof_ = true;
      else
        buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Whether its output has ended (or counts as ended after a deadline).
  bool OutputEnded() const { return eof_ && buffer_.empty(); }
  // Its output up to its end, read within `deadline_ms` in all.
  std::string Rest(int deadline_ms = kRestDeadlineMillis) {
    const uint64_t until = Now() + static_cast<uint64_t>(deadline_ms);
    std::string text;
    while (!OutputEnded()) {
      const uint64_t now = Now();
      const std::string line = Line(static_cast<int>(until > now ? until - now : 0));
      if (!eof_ || !line.empty()) text += line + "\n";
    }
    return text;
  }
  // Reads lines until one starts with the text; false when the output ends first.
  bool Expect(const std::string& start, std::string* line = nullptr) {
    while (!OutputEnded()) {
      const std::string l = Line();
      if (l.rfind(start, 0) == 0) {
        if (line != nullptr) *line = l;
        return true;
      }
    }
    return false;
  }
  void Send(const std::string& command) {
    const std::string text = command + "\n";
    (void)!write(to_, text.data(), text.size());
  }
  // Sends the command and answers the next line of output.
  std::string Ask(const std::string& command) {
    Send(command);
    return Line();
  }
  // Sends the command and answers the lines up to "end".
  std::vector<std::string> List(const std::string& command) {
    Send(command);
    std::vector<std::string> lines;
    for (std::string l = Line(); !l.empty() && l != "end"; l = Line()) lines.push_back(l);
    return lines;
  }
  // The station slot a dbltool station answers "slot" with; -1 when it says none.
  int Slot() {
    Send("slot");
    std::string line;
    return Expect("slot ", &line) ? std::stoi(line.substr(5)) : -1;
  }
  // It dies without a word, as a station whose machine fails.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Wait();
  }
  // Its exit code (128 + the signal that ended it), once it has ended; one that has not ended
  // within `deadline_ms` fails the test and is killed.
  int Wait(int deadline_ms = kEndDeadlineMillis) {
    if (pid_ <= 0) return code_;
    const uint64_t until = Now() + static_cast<uint64_t>(deadline_ms);
    while (!Ended()) {
      if (Now() >= until) {
        ADD_FAILURE() << program_ << " did not end within " << deadline_ms << " ms; it said:\n" << seen_;
        kill(pid_, SIGKILL);
        uint32_t code = 0;
        platform::GetEnv().WaitProcess(pid_, &code);
        Ended(static_cast<int>(code));
        break;
      }
      platform::PosixEnvInstance().SleepMillis(10);
    }
    return code_;
  }
  // Whether it has ended, without waiting; its code is kept for Wait.
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    Ended(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return true;
  }

 private:
  static uint64_t Now() { return platform::PosixEnvInstance().MonotonicMillis(); }
  void Ended(int code) {
    pid_ = -1;
    code_ = code;
  }
  void CloseOutput() {
    if (from_ >= 0) close(from_);
    from_ = -1;
    eof_ = true;
  }

  std::string program_;
  platform::ProcessId pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int code_ = -1;
  bool eof_ = false;
  std::string buffer_;

 public:
  // Everything read from it so far, for the failure message.
  std::string seen_;
};

}  // namespace tools::testing

#endif  // TESTS_TOOLS_TOOL_PROCESS_H_
