// A tool (dbltool by default, or zntool, or vetlan) of this build run as another program with
// pipes on its standard input and output, for the tests that need a second station or a second
// program over the same tables. Every read has a deadline: a tool that hangs fails the test
// with what it said, it never holds the test for ever.
#ifndef TESTS_DBLAYER_TOOL_PROCESS_H_
#define TESTS_DBLAYER_TOOL_PROCESS_H_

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

namespace dblayer::testing {

// How long a tool may keep silent before the test gives up on the line it waits for, and how
// long it may take to end once its input has ended.
inline constexpr int kLineDeadlineMillis = 10000;
inline constexpr int kEndDeadlineMillis = 10000;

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

class ToolProcess {
 public:
  explicit ToolProcess(std::vector<std::string> args) : ToolProcess("dbltool", std::move(args)) {}
  // `program` is a program of this build by its name (dbltool, zntool, vetlan).
  ToolProcess(const std::string& program, std::vector<std::string> args)
      : program_(program.find('/') == std::string::npos ? BuildProgram(program) : program) {
    // A station that ended must not end the test when it is sent a command.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    (void)!pipe(in);
    (void)!pipe(out);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      std::vector<char*> argv{program_.data()};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program_.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ToolProcess() {
    Finish();
    Wait();
    close(from_);
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Its standard input ends.
  void Finish() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  // The next line of its output; empty at its end. A tool silent for `deadline_ms` fails the
  // test with what it said so far, and counts as ended.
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
  // Its output up to its end, read within `deadline_ms` in all.
  std::string Rest(int deadline_ms) {
    const uint64_t until = Now() + static_cast<uint64_t>(deadline_ms);
    std::string text;
    while (!eof_) {
      const uint64_t now = Now();
      const std::string line = Line(static_cast<int>(until > now ? until - now : 0));
      if (!eof_ || !line.empty()) text += line + "\n";
    }
    return text;
  }
  // Reads lines until one starts with the text; false when the output ends first.
  bool Expect(const std::string& start, std::string* line = nullptr) {
    while (!eof_) {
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
  int Slot() {
    Send("slot");
    std::string line;
    return Expect("slot ", &line) ? std::stoi(line.substr(5)) : -1;
  }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  // Its exit code, once it has ended; one that has not ended within `deadline_ms` fails the
  // test and is killed.
  int Wait(int deadline_ms = kEndDeadlineMillis) {
    if (pid_ <= 0) return code_;
    const uint64_t until = Now() + static_cast<uint64_t>(deadline_ms);
    while (!Ended()) {
      if (Now() >= until) {
        ADD_FAILURE() << program_ << " did not end within " << deadline_ms << " ms; it said:\n" << seen_;
        Kill();
        int status = 0;
        waitpid(pid_, &status, 0);
        Ended(status);
        break;
      }
      platform::PosixEnvInstance().SleepMillis(10);
    }
    return code_;
  }
  // Whether it has ended, without waiting; its status is kept for Wait.
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    Ended(status);
    return true;
  }

 private:
  static uint64_t Now() { return platform::PosixEnvInstance().MonotonicMillis(); }
  void Ended(int status) {
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string program_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int code_ = -1;
  bool eof_ = false;
  std::string buffer_;

 public:
  // Everything read from it so far, for the failure message.
  std::string seen_;
};

}  // namespace dblayer::testing

#endif  // TESTS_DBLAYER_TOOL_PROCESS_H_
