// The process's terminal is put back on every way out of a run: a child process on a
// pseudo-terminal enters raw mode with mouse reporting and the alternate screen, then ends in
// one of the ways a run can end; the terminal must have every mode switched off again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "platform/terminal.h"

namespace platform {
namespace {

enum class End { kExitProcess, kExit, kAbort };

struct PtyRun {
  std::string output;  // what the child wrote to its terminal
  bool canonical = false;  // the terminal's line mode after the child ended
};

PtyRun RunOnPty(End end) {
  PtyRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  // Kept open here so that the terminal's modes can be read after the child is gone.
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int fd = open(slave_name.c_str(), O_RDWR);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    std::unique_ptr<Terminal> t = OpenProcessTerminal();
    if (!t || t->Enter() != 0) _exit(90);
    switch (end) {
      case End::kExitProcess: GetEnv().ExitProcess(0); break;
      case End::kExit: std::exit(0);
      case End::kAbort: std::abort();
    }
    _exit(91);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Everything the child wrote is waiting in the master: read it without blocking.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(n));
  termios modes{};
  EXPECT_EQ(tcgetattr(slave, &modes), 0);
  run.canonical = (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
  close(slave);
  close(master);
  return run;
}

TEST(ProcessTerminal, EveryEndPutsTheTerminalBack) {
  struct Case {
    End end;
    const char* name;
  };
  const Case cases[] = {{End::kExitProcess, "ExitProcess"}, {End::kExit, "exit"}, {End::kAbort, "abort"}};
  for (const Case& c : cases) {
    const PtyRun run = RunOnPty(c.end);
    const size_t on = run.output.find("\x1b[?1000h");
    ASSERT_NE(on, std::string::npos) << c.name;
    // Mouse reporting, focus reports, bracketed paste and the alternate screen: each switched
    // off after it was switched on.
    for (const char* off : {"\x1b[?1000l", "\x1b[?1002l", "\x1b[?1006l", "\x1b[?1004l", "\x1b[?2004l",
                            "\x1b[?1049l"}) {
      EXPECT_NE(run.output.find(off, on), std::string::npos) << c.name << ": " << off + 1;
    }
    EXPECT_TRUE(run.canonical) << c.name;
  }
}

}  // namespace
}  // namespace platform
