// The console of the character-cell window system: the event record and the translation of
// input records into events, the console that the window system draws into and reads from, the
// screen devices behind the cell window that shows it (a terminal through its codec, or an
// in-memory screen) and the start and end of a run with its two threads.
#ifndef CELLUI_SCREEN_H_
#define CELLUI_SCREEN_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clipboard.h"
#include "core/console_base.h"
#include "core/dates.h"
#include "core/named_events.h"
#include "core/sobject.h"
#include "platform/terminal.h"

namespace cellui {

// ---- Event record ---------------------------------------------------------------------------

enum : uint16_t {
  evNothing = 0,
  evMouseDown = 1,
  evMouseUp = 2,
  evMouseMove = 4,
  evMouseAuto = 8,
  evKeyDown = 16,
  evCommand = 256,
  evBroadcast = 512,
  evIdle = 1024,
  evMouse = 15,
  evKeyboard = 16,
};

// Shift state of a key event.
enum : uint16_t { kbShift = 3, kbCtrl = 4, kbAlt = 8 };

// Key codes of key events, as the PC BIOS gives them: the scan code in the high byte, the
// character (0 for keys without one) in the low byte.
inline constexpr uint16_t
  kbCtrlIns = 0x0400,   kbShiftIns = 0x0500,  kbEsc = 0x011B,       kbBack = 0x0E08,
  kbTab = 0x0F09,       kbShiftTab = 0x0F00,  kbCtrlQ = 0x1011,     kbEnter = 0x1C0D,
  kbCtrlEnter = 0x1C0A, kbCtrlK = 0x250B,     kbAltX = 0x2D00,      kbCtrlC = 0x2E03,
  kbCtrlV = 0x2F16,     kbSpace = 0x3920,
  kbF1 = 0x3B00,        kbF2 = 0x3C00,        kbF3 = 0x3D00,        kbF4 = 0x3E00,
  kbF5 = 0x3F00,        kbF6 = 0x4000,        kbF7 = 0x4100,        kbF8 = 0x4200,
  kbF9 = 0x4300,        kbF10 = 0x4400,       kbShiftF10 = 0x5D00,  kbCtrlF10 = 0x6700,
  kbAltF10 = 0x7100,    kbShiftF6 = 0x5900,   kbCtrlF3 = 0x6000,    kbAlt0 = 0x8100,
  kbShiftDel = 0x0700,  kbCtrlDel = 0x0600,   kbCtrlE = 0x1205,     kbCtrlR = 0x1312,
  kbCtrlT = 0x1414,     kbCtrlY = 0x1519,     kbCtrlX = 0x2D18,
  kbHome = 0x4700,      kbUp = 0x4800,        kbPgUp = 0x4900,      kbLeft = 0x4B00,
  kbRight = 0x4D00,     kbEnd = 0x4F00,       kbDown = 0x5000,      kbPgDn = 0x5100,
  kbIns = 0x5200,       kbDel = 0x5300,       kbShiftF1 = 0x5400,   kbCtrlF5 = 0x6200,
  kbAltF1 = 0x6800,     kbAltF3 = 0x6A00,     kbCtrlLeft = 0x7300,  kbCtrlRight = 0x7400,
  kbCtrlEnd = 0x7500,   kbCtrlPgDn = 0x7600,  kbCtrlHome = 0x7700,  kbCtrlPgUp = 0x8400;

inline constexpr uint16_t cmQuit = 1;
inline constexpr uint16_t cmWakeUp = 0x4807;

struct TEvent {
  uint16_t What = evNothing;
  // Key down: character in the low byte, scan code in the high byte.
  uint16_t KeyCode = 0;
  uint16_t ShiftState = 0;
  // Mouse: buttons 1 left, 2 right, 4 middle; cell coordinates.
  uint8_t Buttons = 0;
  uint8_t Double = 0;
  uint16_t X = 0;
  uint16_t Y = 0;
  // Command and broadcast.
  uint16_t Command = 0;
  uintptr_t Info = 0;
};

// ---- Message records ------------------------------------------------------------------------

// The 16-byte record in which the cell window hands input to the application thread:
// message number, two parameters and, in the fourth field, the shift state.
using tMsgRecord = core::tPendingMessage;

enum : uint32_t {
  WM_CLOSE = 16,
  WM_QUERYENDSESSION = 17,
  WM_ENDSESSION = 22,
  WM_KEYDOWN = 256,
  WM_KEYUP = 257,
  WM_CHAR = 258,
  WM_SYSKEYDOWN = 260,
  WM_SYSKEYUP = 261,
  WM_SYSCHAR = 262,
  WM_TIMER = 275,
  WM_MOUSEMOVE = 512,
  WM_LBUTTONDOWN = 513,
  WM_LBUTTONUP = 514,
  WM_LBUTTONDBLCLK = 515,
  WM_RBUTTONDOWN = 516,
  WM_RBUTTONUP = 517,
  WM_RBUTTONDBLCLK = 518,
  WM_MBUTTONDOWN = 519,
  WM_MBUTTONUP = 520,
  WM_MBUTTONDBLCLK = 521,
  WM_MOUSEWHEEL = 522,
  kMsgActivated = 533,
  kMsgRedraw = 0xB200,
  kMsgCaret = 0xB201,
  kMsgFit = 0xB202,
  kMsgWakeUp = 0xB203,
  kMsgCloseAnswer = 0xB204,
  // A command posted from outside as a menu item would post it: the command in the first
  // parameter, its information in the second.
  kMsgCommand = 0xB205,
};

// First parameter of a close request (WM_CLOSE, WM_QUERYENDSESSION, WM_ENDSESSION) that nobody
// can answer: the terminal hung up or its input ended. The application then ends without a
// question (TApplication::EndUnattended).
inline constexpr uint32_t kCloseUnattended = 1;
// First parameter of a close request that a signal made (SIGTERM, SIGHUP: a service manager, a
// closed terminal): the run ends in order without any question, and the program's exit status
// is 128 + the signal, whose number the second parameter carries (TApplication::EndBySignal).
inline constexpr uint32_t kCloseBySignal = 2;

// The close request of a signal: SIGINT asks as the window's close does (WM_CLOSE), SIGTERM and
// SIGHUP end the session (WM_QUERYENDSESSION, WM_ENDSESSION) by signal. `unattended` when
// nobody can answer any more. Message 0 for a request that closes nothing.
tMsgRecord SignalCloseRecord(platform::SignalRequest request, bool unattended);

// Shift state of a key record.
inline constexpr uint32_t kKeyShift = 1, kKeyAlt = 2, kKeyCtrl = 4;
// First parameter of a mouse record (as the platform's mouse key flags).
inline constexpr uint32_t MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8,
                          MK_MBUTTON = 16;

// A key record as the platform sends it: repeat count 1 and the scan code in bits 16-23.
tMsgRecord KeyRecord(uint32_t message, uint32_t virtual_key, uint8_t scan, uint32_t shift);
// A mouse record: the first parameter's MK_ flags, the cell in the second.
tMsgRecord MouseRecord(uint32_t message, uint32_t flags, uint16_t column, uint16_t row);
// The scan code of a virtual key on a US keyboard, 0 when it has none.
uint8_t ScanCodeOf(uint32_t virtual_key);

// ---- Input translation ----------------------------------------------------------------------

void Message2Event(const tMsgRecord& record, TEvent& event);
// Without a console: nothing.
void GetWindowsEvent(TEvent& event, bool wait);
void GetKeyEvent(TEvent& event);

char C_Lat(char c);
char L_Rus(char c);
char GetAltChar(uint16_t key_code);
uint16_t GetAltCode(char c);
char GetCtrlChar(uint16_t key_code);
uint16_t GetCtrlCode(char c);
// The character after the first '~', upper-cased; 0 without one.
char HotKey(std::string_view text);

void SetVideoMode(uint16_t mode);
uint16_t GetVideoMode();

// ---- Cell buffers ---------------------------------------------------------------------------

// A cell: character in the low byte, attribute in the high byte. Each routine handles at most
// kMaxCells cells.
inline constexpr int kMaxCells = 132;
void MoveBuf(uint16_t* dest, const char* chars, uint8_t attr, int count);
void MoveBufAttr(uint16_t* dest, const uint16_t* source, uint8_t attr, int count);
void MoveChar(uint16_t* dest, char c, uint8_t attr, int count);
void MoveStr(uint16_t* dest, std::string_view text, uint8_t attr);
// '~' switches between the low byte (normal) and the high byte (highlight) of `attrs`.
void MoveCStr(uint16_t* dest, std::string_view text, uint16_t attrs);
int CStrLen(std::string_view text);
std::string ConvertCStr(std::string_view text);

// ---- The console ----------------------------------------------------------------------------

// The largest screen, in cells either way: the console never grows past it, and a stored
// view larger than that is brought down to it when loaded.
inline constexpr int kMaxScreenSize = 1000;

// Window parameters: read before the window exists, written back after it is gone.
struct tFormParams {
  int32_t ScreenWidth = 80;
  int32_t ScreenHeight = 25;
  int32_t FontWidth = 10;
  int32_t FontHeight = 18;
  int32_t ScreenLeft = 20;
  int32_t ScreenTop = 20;
  std::string FontName = "OEM FONT";
  int32_t FontWeight = 400;
  // Set when "ScreenWidth" or "ScreenHeight" was read; else the screen follows the device.
  bool SizeConfigured = false;
};
tFormParams& FormParams();
// The screen size the parameters give on the present device: without a configured size the
// device's, never below 80 x 25; a configured size made on a larger screen is brought down to
// that, so the screen never reaches past the device.
void FormScreenSize(int* width, int* height);
// Keys of section "System" of the ini file; a key missing or not a number keeps its value.
void ReadFormParam(const std::string& ini_file_name);
void SetSafeFormParam();
// Whether the screen the program shows on holds width x height cells.
bool CheckFontSize(const std::string& face, int width, int height);

class tCellWindow;

class tDriversConsole : public core::tConsole {
  VT_CLASS(tDriversConsole)
 public:
  tDriversConsole();
  ~tDriversConsole() override;

  // Whether a key record goes back to the application as a pending record: never here.
  virtual bool STranslateMessage(const tMsgRecord& record);
  // The next record: a pending one first, else input; idle ticks and close requests go to
  // EventHook. Message 0 when nothing came (at once without `wait`).
  virtual void GetEvent(bool wait, tMsgRecord& record);
  // Copies cells into row y from column x, clipped to the screen; an active console marks the
  // cells that changed. Takes the screen lock.
  virtual void WriteLine(int x, int y, const uint16_t* cells, int count);
  virtual void Activate();
  // Shape 0 block, other values underline; bit 0x2000 hides the caret.
  virtual void SetCursor(int x, int y, int shape);
  virtual uint32_t ShiftState(const tMsgRecord& record);
  virtual void Resize(int width, int height);

  int32_t ScreenWidth() const { return width_; }
  int32_t ScreenHeight() const { return height_; }
  const std::string& FontName() const { return font_name_; }
  int32_t FontWeight() const { return font_weight_; }
  bool Active() const { return active_; }
  void SetStopWait() { stop_wait_ = true; }
  // The cell at (x, y); 0 outside.
  uint16_t CellAt(int x, int y) const;
  int32_t CloseAnswer() const { return close_answer_; }
  void SetCloseAnswer(int32_t answer) { close_answer_ = answer; }

 private:
  friend class tCellWindow;
  int32_t width_;
  int32_t height_;
  std::string font_name_;
  int32_t font_weight_;
  bool active_ = false;
  volatile bool stop_wait_ = false;
  int32_t close_answer_ = 0;
  std::vector<uint16_t> cells_;
  std::vector<uint8_t> dirty_;
};

// The console the application draws into; null when none is active.
tDriversConsole* ActiveConsole();
// The console of the window system, made by InitConsole and freed by DoneConsole.
tDriversConsole* Console();
void InitConsole();
void DoneConsole();
// Called on the application's thread at each round the application waits at rest with no
// input queued; null for none. A test whose scripted events ran out in a modal loop throws
// from it instead of waiting for ever.
void SetAppRestHook(std::function<void()> hook);
// Stores the answer of a close request in the active console.
void SendCloseAnswer(int32_t answer);
// Drops the keys typed and not read yet. A box opened after a wait or long work is answered
// by what is typed while it shows, never by keys pressed during the wait.
void FlushTypeAhead();

// The view system's draw bracket: a start (view null) enters the screen lock at the outer
// level, the matching end (view given) leaves it and asks for one repaint at most.
void RedrawNotify(const void* view);
// Holds the screen lock for the scope, as a draw batch does.
class tDrawBatch {
 public:
  tDrawBatch() { RedrawNotify(nullptr); }
  ~tDrawBatch() { RedrawNotify(this); }
  tDrawBatch(const tDrawBatch&) = delete;
  tDrawBatch& operator=(const tDrawBatch&) = delete;
};

// ---- The screen device behind the cell window -----------------------------------------------

struct tPaintCell {
  uint16_t X;
  uint16_t Y;
  uint16_t Cell;
};

// What the cell window shows and reads through. Its calls come from the main thread.
class tScreenDevice {
 public:
  virtual ~tScreenDevice() = default;
  // Before the loop and after it.
  virtual void Open(tCellWindow& window) = 0;
  virtual void Close() = 0;
  // The cells changed since the last paint (all of them after a full repaint), outside the
  // screen lock; `full` when the screen was cleared or resized.
  virtual void Paint(const std::vector<tPaintCell>& cells, int width, int height, bool full) = 0;
  // Caret at a cell; hidden when `visible` is false. Shape 0 block, else underline.
  virtual void SetCaret(int x, int y, bool visible, int shape) = 0;
  // Blocks until input came (handed to the window) or the window's wake-up fired.
  virtual void Wait(tCellWindow& window, int wake_fd) = 0;
  // The size the device offers, in cells.
  virtual void DeviceSize(int* width, int* height) = 0;
  // A copy to the clipboard of the device, in UTF-8; the core's store has it already.
  virtual void CopyText(const std::string& /*utf8*/) {}
  // Text of the device's clipboard in UTF-8; false when it has none.
  virtual bool PasteText(std::string* /*utf8*/) { return false; }
  // Whether a person may be looking: pauses meant for the eye are kept only then.
  virtual bool Watched() const { return true; }
};

// The headless device: an in-memory screen that scripts and tests read.
class tHeadlessDevice : public tScreenDevice {
 public:
  // `signals`, when given, brings the process's signals to the window as a terminal's do:
  // a run without a screen (a script from cron, a service) ends in order on SIGTERM.
  tHeadlessDevice(int width = 80, int height = 25,
                  std::unique_ptr<platform::SignalChannel> signals = nullptr);
  void Open(tCellWindow& window) override;
  void Close() override {}
  void Paint(const std::vector<tPaintCell>& cells, int width, int height, bool full) override;
  void SetCaret(int x, int y, bool visible, int shape) override;
  void Wait(tCellWindow& window, int wake_fd) override;
  void DeviceSize(int* width, int* height) override;
  // Read by scripts and tests, which need no pause to see a state.
  bool Watched() const override { return false; }

  // The rows as UTF-8 text through the glyph table, one line each, trailing blanks kept.
  std::string DumpText() const;
  // The attributes, two hex digits a cell, one line a row.
  std::string DumpAttributes() const;
  // Row y as UTF-8; empty outside.
  std::string RowText(int y) const;
  uint16_t CellAt(int x, int y) const;
  int CaretX() const { return caret_x_; }
  int CaretY() const { return caret_y_; }
  bool CaretVisible() const { return caret_visible_; }
  // Paint calls that changed at least one cell.
  int PaintCount() const { return paints_; }
  // The device takes a new size, as a terminal does when its window changes, and tells the
  // window; on the window's thread.
  void Resize(tCellWindow& window, int width, int height);

 private:
  int width_;
  int height_;
  std::vector<uint16_t> screen_;
  int caret_x_ = 0;
  int caret_y_ = 0;
  bool caret_visible_ = false;
  int paints_ = 0;
  std::unique_ptr<platform::SignalChannel> signals_;
};

// ---- The terminal back end ------------------------------------------------------------------

enum : uint32_t { WM_SETFOCUS = 7, WM_KILLFOCUS = 8 };

// Terminal input (xterm and Linux-console keys, UTF-8 text, SGR mouse, focus, bracketed
// paste) turned into the records the window would get from the platform.
class tInputDecoder {
 public:
  // The largest paste taken; the rest is dropped.
  static constexpr size_t kPasteLimit = 1 << 20;
  // Appends the records of the bytes; an unfinished sequence waits for the next bytes.
  void Feed(std::string_view bytes, std::vector<tMsgRecord>& out);
  // Nothing more came: a lone Esc, or an unfinished sequence, is taken as it stands.
  void Flush(std::vector<tMsgRecord>& out);
  bool Pending() const { return !buffer_.empty() && !in_paste_; }

 private:
  // Bytes used from the front of buffer_, 0 when more are needed.
  size_t DecodeOne(bool final, std::vector<tMsgRecord>& out);
  size_t DecodeEscape(bool final, std::vector<tMsgRecord>& out);
  size_t DecodeCsi(bool final, std::vector<tMsgRecord>& out);
  void Mouse(int b, int x, int y, bool release, std::vector<tMsgRecord>& out);
  void EndPaste(std::vector<tMsgRecord>& out);

  std::string buffer_;
  bool in_paste_ = false;
  std::string paste_;
  uint32_t held_ = 0;
  uint32_t last_down_tick_ = 0;
  uint32_t last_down_msg_ = 0;
  uint32_t last_down_pos_ = 0;
  bool have_down_ = false;
};

// Colour depth of the terminal's SGR.
using tColourDepth = platform::ColourDepth;

// Cells to terminal bytes: cursor moves only where a run breaks, SGR only where the attribute
// changes, every byte through the glyph table.
class tScreenEncoder {
 public:
  explicit tScreenEncoder(tColourDepth depth) : depth_(depth) {}
  // `columns` x `rows` is the terminal; cells outside are left out.
  std::string Paint(const std::vector<tPaintCell>& cells, bool full, int columns, int rows);
  std::string Caret(int x, int y, bool visible, int shape);
  // Forgets the cursor and the attribute, after bytes written around the encoder.
  void Reset();
  // The SGR of an attribute.
  std::string Sgr(uint8_t attr) const;

 private:
  tColourDepth depth_;
  int attr_ = -1;
  int x_ = -1;
  int y_ = -1;
};

// What WaitRunQuiet found.
enum class tRunQuiet { kQuiet, kBusy, kEnded };

// The main thread's window: paints the active console and turns device input into records.
class tCellWindow {
 public:
  explicit tCellWindow(std::unique_ptr<tScreenDevice> device);
  ~tCellWindow();

  // Any thread: queues a window message; quit ends Run.
  void PostMessage(uint32_t message, uint32_t wparam = 0, uint32_t lparam = 0);
  void PostQuit();
  // Any thread: a record for the input list, handled in order on the window's thread.
  void PostInput(const tMsgRecord& record);
  // The window's thread: appends to the input list, waking the application thread when the
  // list was empty. Close requests wait for the application's answer.
  void AddEvent(const tMsgRecord& record);
  // The message loop; returns after PostQuit.
  void Run();
  // Runs the loop's work for whatever is queued now, without waiting.
  void ProcessPending();
  // Any thread: waits until input is used up, the application thread waits idle with its
  // screen drawn and every paint is done; false after `limit_ms` of the Env's sleeps.
  bool WaitQuiet(uint32_t limit_ms = 60000);

  tScreenDevice& Device() { return *device_; }
  // Main thread: the device changed its size (the terminal was resized).
  void DeviceResized();
  // Main thread: repaints every cell.
  void RepaintAll();
  bool Running() const { return running_; }
  // Any thread: the window was told to quit; its run is over or ending.
  bool Ended() const { return quit_; }

 private:
  struct Posted {
    uint32_t message;
    uint32_t wparam;
    uint32_t lparam;
    bool input;
    tMsgRecord record;
  };
  bool HandlePosted();
  // A screen shown, nothing queued, nothing being handled, the application idle after a round
  // that drew nothing and no paint waiting.
  bool QuietNow();
  friend tRunQuiet WaitRunQuiet(uint32_t limit_ms);
  void DoReDrawPos(bool full);
  void HandleClose(const tMsgRecord& record);

  std::unique_ptr<tScreenDevice> device_;
  int wake_fd_ = -1;
  std::atomic<bool> quit_{false};
  bool running_ = false;
  int busy_ = 0;
  int close_guard_ = 0;
  int32_t close_answer_ = 0;
  void* queue_;
};

// The window of the run; null outside it.
tCellWindow* MainWindow();
// Any thread: runs `fn` with the run's window while it lives and is not ending, under the
// screen lock, so the window cannot go meanwhile (`fn` must not wait for either thread);
// false when it did not run.
bool WithMainWindow(const std::function<void(tCellWindow&)>& fn);
// Any thread: whether the run's screen may have a person looking at it (its device is not
// headless); false without a window.
bool ScreenWatched();
// Any thread: waits like tCellWindow::WaitQuiet, looking the window up on every round, and
// tells apart a run that ended meanwhile (or had no window).
tRunQuiet WaitRunQuiet(uint32_t limit_ms = 60000);

// The terminal device: raw mode and the alternate screen for the run, put back on every
// way out; signals become close records (SIGINT 16, SIGTERM 17, SIGHUP 22) and repaints.
class tTerminalDevice : public tScreenDevice {
 public:
  // `terminal` from platform::OpenProcessTerminal or a test's; `signals` takes the process's
  // SIGINT, SIGTERM, SIGHUP and SIGWINCH (made on this thread, before others start).
  tTerminalDevice(std::unique_ptr<platform::Terminal> terminal, bool signals);
  // With the channel a program made first thing, before any thread (so no thread of it takes
  // a signal's default action); null takes no signals.
  tTerminalDevice(std::unique_ptr<platform::Terminal> terminal,
                  std::unique_ptr<platform::SignalChannel> signals);
  ~tTerminalDevice() override;
  void Open(tCellWindow& window) override;
  void Close() override;
  void Paint(const std::vector<tPaintCell>& cells, int width, int height, bool full) override;
  void SetCaret(int x, int y, bool visible, int shape) override;
  void Wait(tCellWindow& window, int wake_fd) override;
  void DeviceSize(int* width, int* height) override;
  void CopyText(const std::string& utf8) override;
  bool PasteText(std::string* utf8) override;

 private:
  void Deliver(tCellWindow& window, std::vector<tMsgRecord>& records);
  std::string Notice(int width, int height) const;
  // Writes unless the terminal is gone; the clipboard copy may come from another thread.
  bool Out(const std::string& bytes);
  std::mutex write_lock_;
  std::unique_ptr<platform::Terminal> terminal_;
  std::unique_ptr<platform::SignalChannel> signals_;
  std::unique_ptr<tScreenEncoder> encoder_;
  tInputDecoder decoder_;
  bool open_ = false;
  bool title_set_ = false;
  bool hung_up_ = false;
  bool input_done_ = false;
  int columns_ = 80;
  int rows_ = 25;
  int caret_x_ = 0;
  int caret_y_ = 0;
  bool caret_visible_ = false;
  int caret_shape_ = 0;
};

// Puts a CP866 text on the clipboard: the core's store and the device's (OSC 52, and the
// display's clipboard program when there is a display) through the core's clipboard device.
void CopyToClipboard(const std::string& cp866);
// The device's clipboard text when it has one, else the core's store.
std::string PasteFromClipboard();
// The core's clipboard device over the run's window: InitCellUi installs it, so every commit
// to the clipboard reaches the terminal.
core::tClipboardDevice ScreenClipboard();

// ---- Start and end of a run -----------------------------------------------------------------

// The application object of the window system; its Run holds the main loop.
class tAppObject : public core::tSObject {
  VT_CLASS(tAppObject)
 public:
  virtual void Run() = 0;
};

// Application events.
inline constexpr const char* kEvApplicationExecute = "EKHV7D0J7";
// Data: tAppObject** that a handler fills.
inline constexpr const char* kEvMakeApplication = "KNGXF0PNM";
inline constexpr const char* kEvBeforeApplicationRun = "KQ57V87TC";
inline constexpr const char* kEvApplicationGetEvent = "GCOH6H8ZL";

// End-of-run hooks of the database layer: the final report (MyExit) and the engine's stop.
using tEndHook = void (*)();
struct tEndOfRunHooks {
  tEndHook my_exit = nullptr;
  tEndHook un_install = nullptr;
};
// Answers the hooks installed before.
tEndOfRunHooks SetEndOfRunHooks(tEndOfRunHooks hooks);

// Which device the next run shows on; by default the terminal when standard input and output
// are one, else headless. Answers the factory installed before.
using tDeviceFactory = std::function<std::unique_ptr<tScreenDevice>()>;
tDeviceFactory SetDeviceFactory(tDeviceFactory factory);

// Runs the program: "EKHV7D0J7" with the default that runs the window and the application
// thread. Answers the exit status: 0, or 1 when an exception was shown.
int ApplicationExecute();
// The application object of the run; null outside it.
tAppObject* Application();
bool ApplicationRunning();

// The single-instance lock: <temp dir><project>.lck. False (message written) when another
// run holds it or the file cannot be made.
bool ExclusiveStart();
void ExclusiveFinish();
std::string ExclusiveLockName();

// The key-pressed hook: takes one record; the virtual key of a key-down, else 0.
int DriversKeyPressed();

// User-inactivity clock.
void UserInactivityTime(core::tDateTimeRec& span);
bool IsComeBackgroundTime();
void SetBackgroundSleepTime(uint32_t milliseconds);
void SetComeBackgroundTime();
// The handler of "KQ57V87TC": hooks the application's "GCOH6H8ZL" and notes now.
void hnd_BeforeApplicationRun(core::tEventCall& call);
// Data of "GCOH6H8ZL": the tEvent_GetEvent of the event being fetched.
void hnd_ApplicationGetEvent(core::tEventCall& call);

// The unit's start and end: screen lock and input list, the key-pressed hook, the handler of
// "KQ57V87TC".
void InitCellUi();
void DoneCellUi();

}  // namespace cellui

#endif  // CELLUI_SCREEN_H_
