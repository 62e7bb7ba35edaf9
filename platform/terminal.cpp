// The POSIX terminal: termios raw mode, the xterm private modes, signalfd and eventfd.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/last_error.h"

// Puts the process's terminal into raw mode and back, and holds the descriptor, signal and
// child-process helpers a run needs. Enter saves the line modes, copies them into g_restore and
// arms it; Leave disarms it and undoes the modes, while a fatal signal, exit() or
// RestoreTerminalNow reaches the same end through RestoreFromSignal. WakeEvent and SignalChannel
// each give a descriptor that PollReadable can wait on next to the terminal's input. RunWithInput
// and RunForOutput both go through Spawn and then Reap, with a pipe between parent and child.
extern char** environ;

namespace platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::Signal() {
  uint64_t one = 1;
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Reading an eventfd hands over the whole count and sets it to zero, so three Signal calls give
// one true and then false. At zero the non-blocking read fails at once, which also answers false.
bool WakeEvent::Drain() {
  uint64_t count = 0;
  ssize_t n;
  do {
    n = read(fd_, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  return n == sizeof count && count != 0;
}

bool WakeEvent::Wait(int millis) {
  bool ready = false;
  if (PollReadable(&fd_, &ready, 1, millis) <= 0) return false;
  return Drain();
}

int PollReadable(const int* fds, bool* ready, int count, int millis) {
  std::vector<pollfd> p(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    p[i].fd = fds[i];
    p[i].events = POLLIN;
    ready[i] = false;
  }
  int n;
  do {
    n = poll(p.data(), p.size(), millis);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  int found = 0;
  for (int i = 0; i < count; ++i) {
    // A hang-up or error counts as ready too, so that the caller reads the descriptor and learns
    // of it there instead of waiting on.
    ready[i] = (p[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (ready[i]) ++found;
  }
  return found;
}

namespace {

constexpr char kEnterModes[] =
    "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?1004h\x1b[?2004h\x1b[?25l\x1b[2J";
// The alternate screen is left last, so that the resets before it act there and the user's earlier
// screen comes back after them.
constexpr char kLeaveModes[] =
    "\x1b[?2004l\x1b[?1004l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?25h\x1b[?1049l";

// What a fatal signal's handler needs to put the terminal back, kept where it can read it
// without locks or allocation.
struct CrashRestore {
  // Set only once the fields below are filled in; whoever exchanges it to false does the
  // restoring, so a crash followed by an exit handler restores once.
  std::atomic<bool> armed{false};
  int fd = -1;      // whose line modes were changed
  int out_fd = -1;  // where the modes were switched on
  termios saved{};
};
CrashRestore g_restore;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
// Indexed by signal number, not by place in kFatalSignals.
struct sigaction g_previous[65];
std::atomic<bool> g_handlers_installed{false};

void RestoreFromSignal() {
  if (!g_restore.armed.exchange(false)) return;
  ssize_t ignored = write(g_restore.out_fd, kLeaveModes, sizeof kLeaveModes - 1);
  (void)ignored;
  tcsetattr(g_restore.fd, TCSAFLUSH, &g_restore.saved);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  const struct sigaction& prev = g_previous[sig];
  // A handler before ours may recover (a fault in a mapped file); it runs first.
  if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN &&
             prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
  }
  RestoreFromSignal();
  // Default action: a fault repeats on return, a sent signal is delivered again on return.
  signal(sig, SIG_DFL);
  // The signal is blocked while its own handler runs, so this one stays pending and takes the
  // default action when the handler returns.
  raise(sig);
}

void RestoreAtExit() { RestoreFromSignal(); }

void InstallFatalHandlers() {
  // A second installation would save OnFatalSignal itself in g_previous, and the handler would
  // then call itself without end.
  if (g_handlers_installed.exchange(true)) return;
  // exit() from anywhere while the screen is raw puts it back too.
  atexit(RestoreAtExit);
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    // SA_ONSTACK runs the handler on the thread's alternate stack where one is set, which a fault
    // from an exhausted stack needs.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_previous[sig]);
  }
}

class PosixTerminal : public Terminal {
 public:
  PosixTerminal() = default;
  ~PosixTerminal() override { Leave(); }

  uint32_t Enter() override {
    if (entered_) return 0;
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return SetLastErrorFromErrno();
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Without ISIG, Ctrl-C arrives as a byte to read and raises no SIGINT; without ICANON, bytes
    // come at once and not line by line.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_restore.fd = STDIN_FILENO;
    g_restore.out_fd = STDOUT_FILENO;
    g_restore.saved = saved_;
    InstallFatalHandlers();
    // Armed before the modes change, so that a crash between the two still restores them; a failed
    // tcsetattr disarms it again.
    g_restore.armed = true;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
      g_restore.armed = false;
      return SetLastErrorFromErrno();
    }
    entered_ = true;
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0) {
      saved_flags_ = flags;
      // Lets Read answer -1 instead of waiting. The flag belongs to the open file description,
      // which standard output often shares on a terminal; that is why Write must handle EAGAIN.
      fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    }
    Write(kEnterModes);
    return 0;
  }

  void Leave() override {
    if (!entered_) return;
    // Cleared first, so that a second Leave, such as the destructor's after an explicit one, does
    // nothing.
    entered_ = false;
    g_restore.armed = false;
    if (!gone_) {
      Write(kLeaveModes);
    } else {
      // Once more after a failed write, without waiting: a terminal that is still there must
      // not keep reporting the mouse to whatever runs next.
      ssize_t ignored = write(STDOUT_FILENO, kLeaveModes, sizeof kLeaveModes - 1);
      (void)ignored;
    }
    if (saved_flags_ >= 0) fcntl(STDIN_FILENO, F_SETFL, saved_flags_);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }

  bool Write(std::string_view bytes) override {
    while (!gone_ && !bytes.empty()) {
      ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          // The terminal is only slow, not gone: wait without limit until it takes more, then go
          // on with the bytes still left.
          pollfd p{STDOUT_FILENO, POLLOUT, 0};
          poll(&p, 1, -1);
          continue;
        }
        gone_ = true;
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return !gone_;
  }

  int Read(char* buffer, int size) override {
    for (;;) {
      ssize_t n = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return -1;
      return 0;
    }
  }

  int InputFd() const override { return STDIN_FILENO; }

  bool Size(int* columns, int* rows) override {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
      return false;
    }
    *columns = ws.ws_col;
    *rows = ws.ws_row;
    return true;
  }

  ColourDepth Colours() const override {
    const char* ct = getenv("COLORTERM");
    // COLORTERM must match exactly and wins over TERM, where a part is enough: "xterm-256color"
    // alone gives k256.
    if (ct != nullptr && (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0)) {
      return ColourDepth::kTrueColour;
    }
    const char* term = getenv("TERM");
    if (term != nullptr && std::strstr(term, "256color") != nullptr) return ColourDepth::k256;
    return ColourDepth::k16;
  }

  bool HasDisplay() const override {
    const char* x = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != 0) || (w != nullptr && *w != 0);
  }

 private:
  termios saved_{};
  int saved_flags_ = -1;
  bool entered_ = false;
  bool gone_ = false;
};

// The program's path on an absolute PATH entry; empty when missing.
std::string FindProgram(const std::string& program) {
  // A name with a slash is used as it stands and not checked here; a wrong one shows up when
  // posix_spawn fails.
  if (program.find('/') != std::string::npos) return program;
  const char* path = getenv("PATH");
  if (path == nullptr) return {};
  std::string all(path);
  size_t start = 0;
  // For "/usr/bin:/bin" (13 characters) the entries are 0 to 8 and 9 to 13, then start is 14 and
  // the loop ends. Empty and relative entries are passed over.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string full = dir + "/" + program;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return {};
}

// A negative in_fd or out_fd leaves the child that stream of the parent's. The duplicates made by
// dup2 do not carry close-on-exec, so they survive into the program while the pipe's original ends
// close.
int Spawn(const std::string& program, const char* const* argv, int in_fd, int out_fd, pid_t* pid) {
  std::string full = FindProgram(program);
  if (full.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(pid, full.c_str(), &actions, nullptr, const_cast<char* const*>(argv),
                       environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? 0 : -1;
}

// A child ended by a signal has no exit code and gives -1, the same as a failed wait.
int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void RestoreTerminalNow() { RestoreFromSignal(); }

std::unique_ptr<Terminal> OpenProcessTerminal() {
  if (!StdIsTerminal()) return nullptr;
  return std::make_unique<PosixTerminal>();
}

bool StdIsTerminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

namespace {
sigset_t RunSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGWINCH);
  return set;
}
}  // namespace

// Call it before a SignalChannel is made in the same thread: the channel's destructor puts back
// the mask it found, which would undo a later call.
void KeepRunSignalsBlocked() {
  const sigset_t set = RunSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalChannel::SignalChannel() {
  const sigset_t set = RunSignals();
  static_assert(sizeof old_mask_ >= sizeof(sigset_t));
  sigset_t old;
  // Blocked before the signalfd exists, so that a signal arriving in between stays pending and is
  // not acted on by default.
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::memcpy(old_mask_, &old, sizeof old);
  fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

SignalChannel::~SignalChannel() {
  if (fd_ >= 0) close(fd_);
  sigset_t old;
  std::memcpy(&old, old_mask_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

SignalRequest SignalChannel::Take() {
  signalfd_siginfo info{};
  ssize_t n;
  do {
    n = read(fd_, &info, sizeof info);
  } while (n < 0 && errno == EINTR);
  if (n != sizeof info) return SignalRequest::kNone;
  switch (info.ssi_signo) {
    case SIGINT:
      return SignalRequest::kInterrupt;
    case SIGTERM:
      return SignalRequest::kTerminate;
    case SIGHUP:
      return SignalRequest::kHangUp;
    default:
      return SignalRequest::kResize;  // the only other one the channel takes
  }
}

int SignalNumber(SignalRequest request) {
  switch (request) {
    case SignalRequest::kInterrupt:
      return SIGINT;
    case SignalRequest::kTerminate:
      return SIGTERM;
    case SignalRequest::kHangUp:
      return SIGHUP;
    default:
      return 0;
  }
}

std::string SignalName(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(number);
  }
}

bool WriteStdErr(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {
int g_saved_stderr = -1;
}  // namespace

bool RedirectStdErr(const std::string& path) {
  // While a redirection is in force, a further call keeps the first file and the first saved
  // descriptor.
  if (g_saved_stderr >= 0) return true;
  int f = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f < 0) return false;
  // The copy gets the lowest free number from 3 up, clear of the three standard streams, and is
  // closed in child programs.
  g_saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(f, STDERR_FILENO);
  close(f);
  return true;
}

void RestoreStdErr() {
  if (g_saved_stderr < 0) return;
  dup2(g_saved_stderr, STDERR_FILENO);
  close(g_saved_stderr);
  g_saved_stderr = -1;
}

int RunWithInput(const std::string& program, const char* const* argv, std::string_view input) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid;
  if (Spawn(program, argv, p[0], -1, &pid) != 0) {
    close(p[0]);
    close(p[1]);
    return -1;
  }
  // The parent gives up its reading end, so that a child that has gone makes the write fail
  // instead of filling a pipe nobody reads.
  close(p[0]);
  while (!input.empty()) {
    ssize_t n = write(p[1], input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    input.remove_prefix(static_cast<size_t>(n));
  }
  // Closing the writing end is the child's end of input; Reap before it could wait for a child
  // that is still reading.
  close(p[1]);
  return Reap(pid);
}

int RunForOutput(const std::string& program, const char* const* argv, std::string* output,
                 size_t limit) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid;
  int rc = Spawn(program, argv, null_in, p[1], &pid);
  if (null_in >= 0) close(null_in);
  // While the parent held a writing end, the read loop below would never see the end of the
  // output.
  close(p[1]);
  if (rc != 0) {
    close(p[0]);
    return -1;
  }
  output->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(p[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the limit is read and dropped, so that the child does not block on a full pipe.
    // With a limit of 5000, two full reads append 4096 and then 904 bytes.
    if (output->size() < limit) output->append(buffer, std::min(static_cast<size_t>(n), limit - output->size()));
  }
  close(p[0]);
  return Reap(pid);
}

}  // namespace platform
