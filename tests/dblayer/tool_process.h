// A tool (dbltool by default, or zntool) run as another program with pipes on its standard
// input and output, for the tests that need a second station or a second program over the same
// tables.
#ifndef TESTS_DBLAYER_TOOL_PROCESS_H_
#define TESTS_DBLAYER_TOOL_PROCESS_H_

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace dblayer::testing {

class ToolProcess {
 public:
#ifdef VT_DBLTOOL
  explicit ToolProcess(std::vector<std::string> args) : ToolProcess(VT_DBLTOOL, std::move(args)) {}
#endif
  ToolProcess(const char* program, std::vector<std::string> args) {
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
      std::vector<char*> argv{const_cast<char*>(program)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ToolProcess() {
    Finish();
    // A tool that stopped answering would hold the test for ever.
    if (timed_out_) Kill();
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
  // The next line of its output; empty at its end, or when nothing came for a deadline far
  // beyond any answer's time (the test then fails on what it got, instead of waiting).
  static constexpr int kDeadlineMillis = 120000;
  std::string Line() {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd ready{from_, POLLIN, 0};
      int got = 0;
      do {
        got = eof_ ? 0 : poll(&ready, 1, kDeadlineMillis);
      } while (got < 0 && errno == EINTR);
      if (got != 1) {
        if (!eof_) timed_out_ = true;
        eof_ = true;
        break;
      }
      if (read(from_, &c, 1) != 1) {
        eof_ = true;
        break;
      }
      if (c == '\n') break;
      line += c;
    }
    return line;
  }
  // Reads lines until one starts with the text; false when the output ends first.
  bool Expect(const std::string& start, std::string* line = nullptr) {
    while (!eof_) {
      const std::string l = Line();
      seen_ += l + "\n";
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
  void Kill() { kill(pid_, SIGKILL); }
  int Wait() {
    if (pid_ <= 0) return code_;
    int status = 0;
    waitpid(pid_, &status, 0);
    Ended(status);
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
  void Ended(int status) {
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int code_ = -1;
  bool eof_ = false;
  bool timed_out_ = false;

 public:
  // Everything Expect read, for the failure message.
  std::string seen_;
};

}  // namespace dblayer::testing

#endif  // TESTS_DBLAYER_TOOL_PROCESS_H_
