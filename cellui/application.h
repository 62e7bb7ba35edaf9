// The root of the window system: the application group with its desktop, menu bar, status
// line, clock and status message line; the pending-event queue and the idle event; message
// boxes and the input box on the character screen; tiling, cascading and window numbers.
// Included by cellui/cellui.h; use that header.
#ifndef CELLUI_APPLICATION_H_
#define CELLUI_APPLICATION_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cellui/dialog_views.h"
#include "cellui/input_line.h"
#include "cellui/menus.h"
#include "cellui/status_line.h"
#include "cellui/views.h"
#include "core/exception_show.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"

namespace cellui {

// Commands of the application and the desktop.
enum : uint16_t {
  cmYes = 12,
  cmNo = 13,
  cmTile = 25,
  cmCascade = 26,
  cmCloseAll = 27,
};

// Application events.
inline constexpr const char* kEvNaturalEvent = "1AGAI7J5";
inline constexpr const char* kEvShowException = "G5EJA1EXW";
inline constexpr const char* kEvSetStatusText = "3Q0NDO4Z";
inline constexpr const char* kEvHideStatusText = "GHETK6ER";
// Sent on the application event list when the run ends with nobody to ask (the terminal hung
// up): whoever holds unsaved work keeps it where the user finds it, without a question, and
// says where in the program log. No data.
inline constexpr const char* kEvKeepUnsavedWork = "7HQ2XN0LD";

// Payload of "G5EJA1EXW".
struct tEvent_ShowException {
  const std::exception* Error = nullptr;
  const void* Address = nullptr;
};

// Message-box flags: the kind in the low four bits, then the buttons.
enum : uint16_t {
  mfWarning = 0x0000,
  mfError = 0x0002,
  mfInformation = 0x0003,
  mfConfirmation = 0x0004,
  mfYesButton = 0x0100,
  mfNoButton = 0x0200,
  mfOKButton = 0x0400,
  mfCancelButton = 0x0800,
};

// The background of the desktop: every cell the pattern character.
class TBackground : public tView {
  VT_CLASS(TBackground)
 public:
  TBackground();
  TBackground(const tRect& bounds, char pattern);
  int16_t StoreID() const override { return 30; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;

  char Pattern = char(0xB0);
};

// A bounded stack of fixed-size items; a push on a full stack drops the oldest item.
class TStackForHelp : public core::tSObject {
  VT_CLASS(TStackForHelp)
 public:
  TStackForHelp(uint16_t capacity = 7, uint16_t item_size = 4);
  void Push(const void* item);
  // False and nothing copied when empty.
  bool Pop(void* item);
  int GetCount() const { return Top + 1; }

  uint16_t Capacity;
  uint16_t ItemSize;
  int16_t Top = -1;
  std::vector<uint8_t> Buffer;
};

class TDeskTop : public tGroup {
  VT_CLASS(TDeskTop)
 public:
  TDeskTop();
  explicit TDeskTop(const tRect& bounds);
  ~TDeskTop() override;
  void Done() override;
  void HandleEvent(TEvent& e) override;
  virtual TBackground* InitBackground();
  // Inserts a window, numbered with the first free number when asked.
  void InsertDesktop(tView* view, bool numbered);
  int16_t FirstWindowNumber();
  void Tile(const tRect& r);
  void Cascade(const tRect& r);

  TBackground* Background = nullptr;
  TStackForHelp* StackTopics = nullptr;
};

// The window-number limit: numbers below it are looked for first.
uint16_t& WindowNumberLimit();

// Closing every window before the session changes under them (another user logs in, the
// database is backed up, restored or another one opened): the services doing that call
// CloseAllWindows; the application shell installs what it does. Without one nothing happens.
using CloseAllWindowsProc = void (*)();
CloseAllWindowsProc& CloseAllWindowsHook();
void CloseAllWindows();

class TClockView : public tView {
  VT_CLASS(TClockView)
 public:
  explicit TClockView(const tRect& bounds);
  ~TClockView() override;
  void Draw() override;
  // Takes the time from the core's clock as "hh:mm:ss" and redraws.
  void Tick();

  std::string Time;

 private:
  bool busy_ = false;
};

// The status message line: a text over the status line's row while one is set.
class TStatusMessageView : public tStaticText {
  VT_CLASS(TStatusMessageView)
 public:
  explicit TStatusMessageView(const tRect& bounds);
  void Draw() override;
  core::PString GetPalette() const override;
};

class TApplication : public tGroup {
  VT_CLASS(TApplication)
 public:
  // The console must exist (InitConsole) or be made here; the screen is its size.
  TApplication();
  ~TApplication() override;
  // Builds the desktop, status line and menu bar through the Init operations. A derived
  // class calls it from its constructor once it can answer them.
  void Init();
  void Done() override;

  virtual TDeskTop* InitDesktop();
  virtual TMenuView* InitMenuBar() { return nullptr; }
  virtual TStatusLine* InitStatusLine(uintptr_t param);
  virtual void PreInit(uintptr_t& param) { param = 0; }
  virtual void UpdateIndicators();
  virtual uint16_t Run();
  virtual bool Idle();
  // Takes the console's size when it changed (the terminal was resized): the application,
  // its desktop, menu bar and status lines follow, and the whole screen is drawn.
  void FollowConsoleSize();
  virtual void TranslateEvent(TEvent& e);

  void GetEvent(TEvent& e, uint8_t wait) override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  void PutEvent(TEvent& e) override;
  void WriteConsoleLine(int x, int y, const uint16_t* cells, int count) override;
  void RealSetCursor(int x, int y, int shape) override;

  // The newest put-back event, taken off the queue; What 0 when none.
  void GetPendingEvent(TEvent& e);
  bool PendingAvailable() const { return !Pending.empty(); }
  void SetScreenMode(uint16_t mode);

  // The console's handler of idle ticks and close requests; `record` is a tMsgRecord.
  void WinHandleEvent(void* record);
  // The run ends with nobody to answer a question: unsaved work is kept ("7HQ2XN0LD"), every
  // modal view and the application end without asking whether they may, and from then on
  // every event is the end of all modal runs and every message box is answered at once
  // (Cancel) into the program log.
  void EndUnattended();
  // A signal ends the run (a close request with kCloseBySignal, the signal's number in its
  // second parameter): the number is kept (EndSignal) and the program's exit status becomes
  // 128 + it; the run ends as EndUnattended ends it, and the quit command is carried out as
  // the session's end asks for it, without its question.
  void EndBySignal(const tMsgRecord& record);

  static constexpr size_t kPendingLimit = 1000;
  std::deque<TEvent> Pending;
  TStatusMessageView* StatusMessage = nullptr;
  TClockView* Clock = nullptr;

 private:
  void hnd_GetEvent(core::tEventCall& call);
  void EndWithoutQuestions(const std::string& log_line);
  // The application's show-exception form and message box, from its construction to its Done.
  std::optional<core::ScopedHook<&core::SetShowExceptionHook>> show_hook_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_hook_;
  bool made_console_ = false;
};

// The application object of the window system and the views it made; null outside it.
TApplication* TheApplication();
TDeskTop* Desktop();
TStatusLine* StatusLine();
TMenuView* MenuBar();

// Screen modes: the palette in use (0 colour, 1 black-and-white, 2 monochrome).
uint16_t& ScreenMode();
int AppPaletteChoice();
// The application's built-in palette of a screen mode's choice (0 colour, 1 black-and-white,
// 2 monochrome), as a text of attribute bytes.
std::string DefaultAppPalette(int choice);
// The clock switch of the project configuration.
bool& ClockEnabled();

// Whether the run is ending with nobody to answer (TApplication::EndUnattended).
bool RunUnattended();
// The signal whose request ends the run (TApplication::EndBySignal); 0 when none did.
int EndSignal();
// Whether the run is ending: the application's main loop ends once the work under way returns
// (the quit accepted, a signal, nobody left to answer). Long work stops at its next safe point
// and asks nothing more.
bool ApplicationEnding();
// Message boxes; the answer is the command of the button pressed (11 for Esc), 15 without an
// application; 11 at once when nobody can answer, the text going to the program log.
uint16_t MessageBoxSt(const std::string& text, uint16_t flags);
uint16_t MessageBoxStRect(const tRect& r, const std::string& text, uint16_t flags);
// What an error box says about an exception: its message (its class name when it has none),
// without the service information, which goes to the program log.
std::string ShownErrorText(const std::exception& e);
// The dialog of a message box, not yet run: its kind's title, the text and the buttons.
tDialog* MakeMessageBox(const std::string& text, uint16_t flags);
// The one-line input box; the text is copied back unless the answer is 11.
uint16_t InputBox(const std::string& title, const std::string& label, std::string& text,
                  uint16_t help_ctx, uint8_t max_len);
uint16_t InputBoxRect(const tRect& r, const std::string& title, const std::string& label,
                      uint16_t help_ctx, uint8_t max_len, std::string& text);
// Bounds of the input box on the desktop.
tRect InputBoxBounds(const std::string& label, uint8_t max_len);
// The local popup menu over a view; the command chosen is put back through the view.
void ExecLocalMenu(tView* view, TMenuItem* items);

// The unit's start: stream types, the idle handlers of command enabling.
void InitApplicationUnit();
void DoneApplicationUnit();

// What an application object's Run holds around its application, on the application's thread:
// the views and the application unit started and the redraw hook set; at its end, a throw
// included, the application kept is freed, `after_app` runs, and the rest is undone in reverse.
class tApplicationRun {
 public:
  explicit tApplicationRun(std::function<void()> after_app = {});
  ~tApplicationRun();
  tApplicationRun(const tApplicationRun&) = delete;
  tApplicationRun& operator=(const tApplicationRun&) = delete;
  // The application the end frees.
  void Keep(tView* app) { app_ = app; }

 private:
  tView* app_ = nullptr;
  std::function<void()> after_app_;
};

}  // namespace cellui

#endif  // CELLUI_APPLICATION_H_
