// The terminal the program shows on: raw mode and the alternate screen while it runs, the
// exact earlier state restored on every way out (a crash included), its size, wake-ups and
// the signals that a run turns into close requests.
#ifndef PLATFORM_TERMINAL_H_
#define PLATFORM_TERMINAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A counter that one thread signals and another waits on, usable in a poll (an eventfd).
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Signal();
  // Takes every signal so far; whether there was one.
  bool Drain();
  // Waits up to `millis` (negative: without limit) for a signal and takes it.
  bool Wait(int millis);
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until one of the descriptors can be read or `millis` passed (negative: no limit);
// `ready[i]` tells which. Answers the count ready.
int PollReadable(const int* fds, bool* ready, int count, int millis);

enum class ColourDepth { k16, k256, kTrueColour };

// A terminal, seen through its two byte streams.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Raw mode, alternate screen, mouse, focus and bracketed paste on. Answers 0 or an error.
  virtual uint32_t Enter() = 0;
  // Everything back as it was before Enter; safe to call twice.
  virtual void Leave() = 0;
  // False once the terminal is gone (its writes are then dropped).
  virtual bool Write(std::string_view bytes) = 0;
  // Reads what is there now; 0 at the end of input, -1 when nothing is there.
  virtual int Read(char* buffer, int size) = 0;
  virtual int InputFd() const = 0;
  // Columns and rows; false when unknown.
  virtual bool Size(int* columns, int* rows) = 0;
  virtual ColourDepth Colours() const = 0;
  // Whether a graphical display is there for the clipboard programs.
  virtual bool HasDisplay() const = 0;
};

// Puts a terminal that a run has in raw mode back as it was before, at once: for a process
// that ends without its normal way out (no destructors, no exit handlers). Safe from a signal
// handler; does nothing when no run has the terminal.
void RestoreTerminalNow();

// The process's terminal on standard input and output; null when they are not a terminal.
std::unique_ptr<Terminal> OpenProcessTerminal();
// Whether standard input and output are one terminal.
bool StdIsTerminal();

// Signals a run takes as requests: SIGINT, SIGTERM, SIGHUP and SIGWINCH, blocked in every
// thread made afterwards and read from one descriptor (a signalfd).
// What a signal asks of the run.
enum class SignalRequest { kNone, kInterrupt, kTerminate, kHangUp, kResize };

class SignalChannel {
 public:
  SignalChannel();
  ~SignalChannel();
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;
  int Fd() const { return fd_; }
  // What the next signal asks, kNone when none is waiting.
  SignalRequest Take();

 private:
  int fd_;
  uint64_t old_mask_[16];
};

// Blocks the channel's signals in the calling thread and every thread made afterwards for the
// rest of the process: one that comes once the run's channel is gone (a second SIGTERM while
// the program saves its configuration) waits unread instead of ending the program there.
void KeepRunSignalsBlocked();

// The number of the signal that makes the request (an exit status of 128 + it tells a killed
// run), 0 for kNone and kResize; and a signal's name as a process manager shows it ("SIGTERM").
int SignalNumber(SignalRequest request);
std::string SignalName(int number);

// Writes to standard error, unbuffered; false when it cannot.
bool WriteStdErr(std::string_view bytes);
// Sends standard error to the file (appending, 0600) until RestoreStdErr; false when the file
// cannot be opened.
bool RedirectStdErr(const std::string& path);
void RestoreStdErr();

// Runs a program with `input` on its standard input; its exit code or -1.
int RunWithInput(const std::string& program, const char* const* argv, std::string_view input);
// Runs a program and collects its standard output (at most `limit` bytes); its exit code or -1.
int RunForOutput(const std::string& program, const char* const* argv, std::string* output,
                 size_t limit);

}  // namespace platform

#endif  // PLATFORM_TERMINAL_H_
