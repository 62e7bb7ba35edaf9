// The application group: the console's events through the view chain, the put-back queue,
// the idle event, screen modes, status texts and the exceptions shown on screen.
#include <algorithm>
#include <typeinfo>

#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/clock.h"
#include "core/stream_registry.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/system_hooks.h"

namespace cellui {

// Connects the view tree to the console: messages come in and become events, and the tree's cells
// and cursor go out. GetEvent pulls events, the put-back queue first and then the natural-event
// handlers, while WinHandleEvent is the console's hook and gets messages pushed to it. Both work
// on the state in g, which the free functions and idle handlers share. The order is fixed:
// tApplicationRun sets up the units, the constructor makes the application known, Init adds
// desktop and bars, and Done takes them away. Once g.unattended is set, GetEvent returns nothing
// but cmEndAllModal, so nested modal loops unwind.
VT_DEFINE_CLASS(TApplication, tGroup, 0)
VT_DEFINE_CLASS(TStatusMessageView, tStaticText, 0)
VT_DEFINE_CLASS(TClockView, tView, 0)

namespace {

// The view pointers may be null: Init sets them from functions that can return null, and Done
// clears them after the group is taken down. Code that uses them has to test them first.
struct AppState {
  TApplication* app = nullptr;
  TDeskTop* desktop = nullptr;
  TStatusLine* status_line = nullptr;
  TMenuView* menu_bar = nullptr;
  // The low byte selects the palette (2, 7 or anything else), and bit 0x100 selects the narrower
  // shadow; see ApplyScreenMode.
  uint16_t screen_mode = 3;
  int palette_choice = 0;
  bool clock_enabled = false;
  // The two busy flags keep an idle handler from being entered again while its own work causes
  // another idle tick.
  bool idle_win_busy = false;
  bool idle_cmd_busy = false;
  uint32_t idle_win_last = 0;
  uint32_t idle_win_ring = 0;  // the desktop's ring changes at the last scan
  bool idle_win_ran = false;
  bool unattended = false;  // the run ends with nobody to answer
  int end_signal = 0;       // the signal that ends the run, 0 when none
};
AppState g;

// The leading 94 is the length byte that lets the array be read as a core::PString, so 94 entries
// make 95 bytes. A changed number of entries needs both numbers changed: with too few, the rest
// would silently be zero.
#define PAL(...) {94, __VA_ARGS__}
constexpr uint8_t kColourPalette[95] = PAL(
    0x71, 0x70, 0x78, 0x74, 0x20, 0x28, 0x24, 0x17, 0x1F, 0x1A, 0x31, 0x31, 0x1E, 0x31, 0x00,
    0x37, 0x3F, 0x3A, 0x13, 0x13, 0x3E, 0x21, 0x00, 0x70, 0x7F, 0x7A, 0x13, 0x13, 0x70, 0x7F,
    0x00, 0x70, 0x7F, 0x7A, 0x13, 0x13, 0x70, 0x70, 0x7F, 0x7E, 0x20, 0x2B, 0x2F, 0x78, 0x2E,
    0x70, 0x30, 0x3F, 0x3E, 0x1F, 0x2F, 0x1A, 0x20, 0x72, 0x31, 0x31, 0x30, 0x2F, 0x3E, 0x31,
    0x13, 0x38, 0x00, 0x01, 0x37, 0x3F, 0x3A, 0x13, 0x13, 0x30, 0x3E, 0x1E, 0x71, 0x7B, 0x4F,
    0x13, 0x12, 0x13, 0x14, 0x14, 0x12, 0x13, 0x14, 0x14, 0x1B, 0x1B, 0x1B, 0x30, 0x17, 0x2F,
    0x1F, 0x4F, 0x3E, 0x3B);
constexpr uint8_t kBlackWhitePalette[95] = PAL(
    0x07, 0x70, 0x78, 0x7F, 0x07, 0x05, 0x0F, 0x67, 0x6F, 0x67, 0x67, 0x67, 0x67, 0x70, 0x00,
    0x78, 0x70, 0x7F, 0x70, 0x70, 0x70, 0x6F, 0x00, 0x70, 0x7F, 0x7F, 0x70, 0x07, 0x70, 0x07,
    0x00, 0x70, 0x70, 0x7F, 0x67, 0x67, 0x70, 0x70, 0x7F, 0x7F, 0x60, 0x67, 0x6F, 0x78, 0x6F,
    0x78, 0x67, 0x6F, 0x6F, 0x07, 0x6F, 0x0F, 0x07, 0x70, 0x67, 0x67, 0x67, 0x07, 0x6F, 0x67,
    0x70, 0x60, 0x00, 0x01, 0x67, 0x6F, 0x6F, 0x67, 0x67, 0x67, 0x6F, 0x70, 0x70, 0x7F, 0x7F,
    0x6F, 0x12, 0x13, 0x14, 0x15, 0x12, 0x13, 0x14, 0x15, 0x6F, 0x6F, 0x6F, 0x60, 0xE0, 0x07,
    0xEF, 0xF0, 0x6E, 0x6F);
constexpr uint8_t kMonochromePalette[95] = PAL(
    0x70, 0x07, 0x07, 0x0F, 0x70, 0x70, 0x70, 0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x70, 0x00,
    0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x70, 0x00, 0x70, 0x70, 0x70, 0x07, 0x07, 0x70, 0x07,
    0x00, 0x70, 0x70, 0x70, 0x07, 0x07, 0x70, 0x70, 0x70, 0x0F, 0x07, 0x07, 0x0F, 0x70, 0x0F,
    0x70, 0x07, 0x0F, 0x0F, 0x07, 0x70, 0x07, 0x07, 0x70, 0x07, 0x07, 0x07, 0x70, 0x0F, 0x07,
    0x07, 0x07, 0x00, 0x01, 0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x70, 0x0F, 0x0F, 0x70,
    0x0F, 0x12, 0x13, 0x14, 0x15, 0x12, 0x13, 0x14, 0x15, 0x0F, 0x01, 0x01, 0x07, 0x70, 0x0F,
    0x0F, 0x70, 0x0F, 0x0F);
#undef PAL

// Length byte first, as in the palettes above; six entries follow.
constexpr uint8_t kStatusMessagePalette[] = {6, 2, 3, 4, 5, 6, 7};

// Mode 0x103 has low byte 3, so palette 0, and bit 0x100 gives a 1 by 1 shadow. Mode 2 gives
// palette 1 with a 2 by 1 shadow, and mode 7 gives palette 2 with markers and no shadow. Nothing
// is drawn here; the caller redraws when views are already on screen.
void ApplyScreenMode() {
  tViewSettings& s = ViewSettings();
  if ((g.screen_mode & 0xFF) == 7) {
    s.ShadowExtent = {0, 0};
    g.palette_choice = 2;
    s.ShowMarkers = true;
  } else {
    s.ShadowExtent = (g.screen_mode & 0x100) ? tPoint{1, 1} : tPoint{2, 1};
    g.palette_choice = (g.screen_mode & 0xFF) == 2 ? 1 : 0;
    s.ShowMarkers = false;
  }
}

// Default handler for kEvNaturalEvent, given to SendEventEx by hnd_GetEvent. It fills the caller's
// event in place through the pointer in the record.
void NaturalEvent(core::tEventCall& call) {
  auto* p = static_cast<tEvent_GetEvent*>(call.Data);
  GetWindowsEvent(*p->Event, p->Wait != 0);
}

// An unchanged text returns early and costs no drawing. The lock spans the hiding of one view and
// the showing of the other, and has to be released on the exception path too, or the application
// would stay locked.
void hnd_SetStatusText(core::tEventCall& call) {
  TApplication* app = g.app;
  if (app == nullptr || app->StatusMessage == nullptr) return;
  const auto& text = *static_cast<const std::string*>(call.Data);
  TStatusMessageView* view = app->StatusMessage;
  if (text == view->Text) return;
  view->Text = text;
  app->Lock();
  try {
    // The status line and the message view lie on the same bottom row, so only one of them may be
    // visible.
    if (g.status_line != nullptr && (g.status_line->State & sfVisible)) g.status_line->Hide();
    if (view->State & sfVisible) view->DrawView();
    else view->Show();
  } catch (...) {
    app->Unlock();
    throw;
  }
  app->Unlock();
}

void hnd_HideStatusText(core::tEventCall&) {
  TApplication* app = g.app;
  if (app == nullptr || app->StatusMessage == nullptr) return;
  app->Lock();
  // Emptied so that the same text set again later differs from the stored one and is shown,
  // instead of being taken as unchanged.
  app->StatusMessage->Text.clear();
  app->StatusMessage->Hide();
  if (g.status_line != nullptr) g.status_line->Show();
  app->Unlock();
}

int AppMessageBoxHook(const std::string& text, uint16_t options) {
  return MessageBoxSt(text, options);
}

// The user reads what went wrong; the class, the address and the last OS error are for
// whoever reads the program log.
void default_ShowException(core::tEventCall& call) {
  auto* p = static_cast<tEvent_ShowException*>(call.Data);
  if (p->Error == nullptr) return;
  // Logged before the box opens, so the log has the error even if showing it throws.
  core::LogShownError(*p->Error, p->Address);
  MessageBoxSt(ShownErrorText(*p->Error), 0x2402);
}

// The hook that was in force before the application's own; the constructor sets it, and
// AppShowException falls back on it.
core::ShowExceptionHook g_saved_show = nullptr;

// User interrupts are dropped without a message. If showing the error throws a removable exception
// while the application still exists, the first error goes to the earlier hook; any other
// exception from the showing travels on to the caller.
void AppShowException(const std::exception& e, const void* address) {
  if (g.app == nullptr) return;
  if (dynamic_cast<const core::EUserInterrupt*>(&e) != nullptr) return;
  tEvent_ShowException rec{&e, address};
  try {
    core::SendEventEx(core::GetAppEventList(), kEvShowException, &rec,
                      core::Proc2EventHandler(&default_ShowException));
  } catch (const std::exception& shown) {
    if (!core::RemovableException(shown) || g.app == nullptr) throw;
    if (g_saved_show != nullptr) g_saved_show(e, address);
  }
}

// Tile, cascade and close-all follow what the desktop holds.
void hnd_IdleWinCommand(core::tEventCall& call) {
  if (g.idle_win_busy || g.app == nullptr || g.desktop == nullptr) return;
  // With the ring unchanged, a scan needs 200 ticks since the last: last 1000 and now 1150
  // returns, now 1200 scans. The difference is taken in 64 bits and made absolute, so a tick
  // counter that wraps to a small value looks like a long gap and scans at once.
  uint32_t now = core::GetTickCount();
  // A window that came or went is looked at on the next idle tick: a command chosen right
  // after opening a window must not find tiling still off.
  if (g.idle_win_ran && g.idle_win_ring == g.desktop->RingChanges &&
      std::llabs(int64_t(now) - int64_t(g.idle_win_last)) < 200)
    return;
  g.idle_win_busy = true;
  bool tileable = false, selected = false;
  // The walk ends early once both answers are yes; a no is known only after the whole ring.
  for (tView* v = g.desktop->First(); v != nullptr && !(tileable && selected);
       v = v->NextView()) {
    // The background is a subview of the desktop like the windows, but must not count as one.
    if (v == g.desktop->Background) continue;
    if ((v->Options & ofTileable) && (v->State & sfVisible)) tileable = true;
    if (v->State & sfSelected) selected = true;
  }
  tCommandSet tile = CommandSet({cmTile, cmCascade});
  if (tileable) {
    if (!CommandEnabled(cmTile) || !CommandEnabled(cmCascade)) EnableCommands(tile);
  } else {
    DisableCommands(tile);
  }
  // Close-all depends on selection alone, so a selected window that cannot be tiled still keeps it
  // on.
  if (selected) EnableCommands(CommandSet({cmCloseAll}));
  else DisableCommands(CommandSet({cmCloseAll}));
  g.idle_win_last = now;
  g.idle_win_ring = g.desktop->RingChanges;
  g.idle_win_ran = true;
  g.idle_win_busy = false;
  *static_cast<uint8_t*>(call.Data) = 1;
  // The byte set to 1 above is the result that Idle returns, by which WinHandleEvent knows that
  // work was done.
  call.Handled = true;
}

// Gathers all command changes since the last idle tick into one broadcast, however many there
// were.
void hnd_IdleCommandSet(core::tEventCall& call) {
  if (g.idle_cmd_busy || !CommandsChanged() || g.app == nullptr) return;
  g.idle_cmd_busy = true;
  try {
    Message(g.app, evBroadcast, cmCommandSetChanged, 0);
  } catch (...) {
    g.idle_cmd_busy = false;
    throw;
  }
  // Cleared only after the broadcast has returned: if it throws, the flag stays set and a later
  // idle tick sends it again.
  CommandsChanged() = false;
  g.idle_cmd_busy = false;
  *static_cast<uint8_t*>(call.Data) = 1;
  call.Handled = true;
}

}  // namespace

TApplication* TheApplication() { return g.app; }
bool RunUnattended() { return g.unattended; }
int EndSignal() { return g.end_signal; }
// Three separate signs of the end count: nobody left to answer, a signal, or an end state on the
// application itself. The first two hold even when there is no application.
bool ApplicationEnding() {
  return g.unattended || g.end_signal != 0 || (g.app != nullptr && g.app->EndState != 0);
}
TDeskTop* Desktop() { return g.desktop; }
TStatusLine* StatusLine() { return g.status_line; }
TMenuView* MenuBar() { return g.menu_bar; }
// Writing through this reference changes only the number; palette and shadow follow when
// SetScreenMode or a new application applies it.
uint16_t& ScreenMode() { return g.screen_mode; }
int AppPaletteChoice() { return g.palette_choice; }
// Any choice other than 1 or 2 gives the colour palette, the same rule as
// TApplication::GetPalette.
std::string DefaultAppPalette(int choice) {
  core::PString p = choice == 1 ? kBlackWhitePalette : choice == 2 ? kMonochromePalette
                                                                    : kColourPalette;
  return std::string(core::ShortStrView(p));
}
// Setting this shows or removes nothing by itself; the clock view follows at the next
// UpdateIndicators.
bool& ClockEnabled() { return g.clock_enabled; }

// ---- Status message and clock ---------------------------------------------------------------

TStatusMessageView::TStatusMessageView(const tRect& bounds) : tStaticText(bounds, "") {}

core::PString TStatusMessageView::GetPalette() const { return kStatusMessagePalette; }

void TStatusMessageView::Draw() {
  // A negative width counts as 0, and the extra kMaxCells keep the buffer from ever being empty.
  std::vector<uint16_t> b(size_t(std::max<int16_t>(Width, 0)) + kMaxCells);
  // The low byte colours the blanks; MoveCStr gets the whole pair, for its normal and its
  // highlighted characters.
  uint16_t color = GetColor(0x0301);
  MoveChar(b.data(), ' ', uint8_t(color), Width);
  std::string text = Text.substr(0, size_t(std::max<int16_t>(Width, 0)));
  MoveCStr(b.data(), text, color);
  WriteLine(0, 0, Width, 1, b.data());
}

namespace {
// The user pointer is the one the TClockView constructor registered, so the cast back is to the
// object's own type.
void ClockIdle(core::TObject* user) { static_cast<TClockView*>(user)->Tick(); }
}  // namespace

TClockView::TClockView(const tRect& bounds) : tView(bounds) {
  // Both horizontal grow flags together move the clock with the right edge and leave its width
  // alone.
  GrowMode = gfGrowLoX | gfGrowHiX;
  core::RegisterAppIdleProc(1000, &ClockIdle, this);
}

TClockView::~TClockView() = default;

void TClockView::Tick() {
  if (busy_) return;
  busy_ = true;
  platform::CivilTime t = core::Now();
  char buf[16];
  // The remainders bound each number, so the text fits the buffer: 9, 5 and 7 give "09:05:07",
  // eight characters.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  Time = std::string(buf).substr(0, 10);
  busy_ = false;
  DrawView();
}

void TClockView::Draw() {
  std::vector<uint16_t> b(size_t(std::max<int16_t>(Width, 0)) + kMaxCells);
  uint8_t color = uint8_t(GetColor(2));
  MoveChar(b.data(), ' ', color, Width);
  MoveStr(b.data(), Time.substr(0, size_t(std::max<int16_t>(Width, 0))), color);
  WriteLine(0, 0, Width, 1, b.data());
}

// ---- Application ----------------------------------------------------------------------------

namespace {

// A view draws at most kMaxCells cells a row: the application is no wider than that, so that the
// views growing with it (the desktop, the bars) keep their edges on its own when it narrows again.
int16_t ApplicationWidth(int screen_width) { return int16_t(std::min(screen_width, kMaxCells)); }

}  // namespace

// Leaves an application that can take console messages and show status texts but has no desktop or
// bars; Init has to follow. The console must exist before its size is read for the bounds.
TApplication::TApplication() {
  core::InstallEventHandler(this, kEvViewGetEvent,
                            core::tEventHandler::Of<&TApplication::hnd_GetEvent>(this));
  show_hook_.emplace(&AppShowException);
  g_saved_show = show_hook_->Earlier();
  // A console that already exists is used and left standing; made_console_ tells Done to take down
  // only one made here.
  if (Console() == nullptr) {
    InitConsole();
    made_console_ = true;
  }
  Console()->EventHook = core::tConsoleEventHook::Of<&TApplication::WinHandleEvent>(this);
  InitHistory();
  ApplyScreenMode();
  // A screen of 80 by 25 gives {0,0} to {80,25}, and the status message below then gets the last
  // row, {0,24} to {80,25}.
  tRect r{{0, 0}, {ApplicationWidth(Console()->ScreenWidth()), int16_t(Console()->ScreenHeight())}};
  SetBounds(r);
  GetExtent(Clip);
  Options = ofConsoleOutput;
  State = sfVisible | sfSelected | sfFocused | sfModal | sfExposed;
  g.app = this;
  // A new application starts with no end pending, even if an earlier one in the same process was
  // ended by a signal.
  g.unattended = false;
  g.end_signal = 0;
  StatusMessage = new TStatusMessageView(tRect{{0, int16_t(r.B.Y - 1)}, {r.B.X, r.B.Y}});
  // Hidden before it is inserted, so it does not appear until hnd_SetStatusText has a text for it.
  StatusMessage->State &= uint16_t(~sfVisible);
  StatusMessage->GrowMode = gfGrowLoY | gfGrowHiX | gfGrowHiY;
  Insert(StatusMessage);
  box_hook_.emplace(&AppMessageBoxHook);
  core::InstallAppEventHandler(kEvSetStatusText, core::Proc2EventHandler(&hnd_SetStatusText));
  core::InstallAppEventHandler(kEvHideStatusText, core::Proc2EventHandler(&hnd_HideStatusText));
  core::InstallAppEventHandler(core::kEvCreateProgress, core::Proc2EventHandler(&hnd_CreateProgress));
  Options |= ofBuffered;
  GetBuffer();
}

void TApplication::Init() {
  // Handed to PreInit and then to InitStatusLine, which casts it to a TStatusDef pointer; a 0
  // arrives there as null.
  uintptr_t param = 0;
  PreInit(param);
  g.desktop = InitDesktop();
  if (g.desktop != nullptr) Insert(g.desktop);
  g.status_line = InitStatusLine(param);
  if (g.status_line != nullptr) Insert(g.status_line);
  g.menu_bar = InitMenuBar();
  if (g.menu_bar != nullptr) Insert(g.menu_bar);
  UpdateIndicators();
  // Activating shows the console's cells; the drawing follows so that it lands on screen.
  Console()->Activate();
  Redraw();
}

TApplication::~TApplication() {
  // Cleared only if it still points here, so another application that has taken the place keeps
  // it.
  if (g.app == this) g.app = nullptr;
}

// The handlers go first, so no status text or progress request reaches views that are being taken
// down. The shared pointers are cleared right after the group is done.
void TApplication::Done() {
  core::RemoveAppEventHandler(kEvSetStatusText, core::Proc2EventHandler(&hnd_SetStatusText));
  core::RemoveAppEventHandler(kEvHideStatusText, core::Proc2EventHandler(&hnd_HideStatusText));
  core::RemoveAppEventHandler(core::kEvCreateProgress, core::Proc2EventHandler(&hnd_CreateProgress));
  Pending.clear();
  tGroup::Done();
  g.desktop = nullptr;
  g.status_line = nullptr;
  g.menu_bar = nullptr;
  StatusMessage = nullptr;
  Clock = nullptr;
  g.app = nullptr;
  // The hook is bound to this object and must be gone before the object is, since the console may
  // live on.
  if (Console() != nullptr) Console()->EventHook = core::tConsoleEventHook();
  DoneHistory();
  if (made_console_) DoneConsole();
  box_hook_.reset();
  show_hook_.reset();
}

// Leaves the first row to the menu bar and the last to the status line: 80 by 25 gives {0,1} to
// {80,24}.
TDeskTop* TApplication::InitDesktop() {
  tRect r;
  GetExtent(r);
  ++r.A.Y;
  --r.B.Y;
  auto* d = new TDeskTop(r);
  d->HelpCtx = 800;
  return d;
}

TStatusLine* TApplication::InitStatusLine(uintptr_t param) {
  tRect r;
  GetExtent(r);
  r.A.Y = int16_t(r.B.Y - 1);
  return new TStatusLine(r, reinterpret_cast<TStatusDef*>(param));
}

// Brings the clock view in line with g.clock_enabled and does nothing when they already agree. At
// width 80 the clock takes columns 71 to 79.
void TApplication::UpdateIndicators() {
  if (g.clock_enabled && Clock == nullptr) {
    Clock = new TClockView(tRect{{int16_t(Width - 9), 0}, {Width, 1}});
    Insert(Clock);
  } else if (!g.clock_enabled && Clock != nullptr) {
    TClockView* c = Clock;
    // Forgotten before it is destroyed, so code that runs during the destruction does not find a
    // dying view.
    Clock = nullptr;
    DestroyView(c);
  }
}

// In an unattended run the end command is made anew on each call, so every nested modal loop that
// asks for an event gets one.
void TApplication::GetEvent(TEvent& e, uint8_t wait) {
  if (GetEventChain == nullptr) core::ShutDownApp();
  if (g.unattended) {
    // Whatever runs modally ends, without its Valid asking anybody.
    if (tView* top = TopView()) top->EndModal(cmEndAllModal);
    e = TEvent();
    e.What = evCommand;
    e.Command = cmEndAllModal;
    return;
  }
  tGroup::GetEvent(e, wait);
}

void TApplication::EndUnattended() {
  EndWithoutQuestions("Терминал недоступен: работа программы завершается без вопросов пользователю.");
}

void TApplication::EndBySignal(const tMsgRecord& record) {
  const int number = static_cast<int>(record.LParam);
  const std::string said = core::Format(
      "Получен сигнал %s: работа программы завершается без вопросов пользователю.",
      platform::SignalName(number).c_str());
  // The first signal decides: number 15 gives exit code 143, and a later signal changes neither
  // the number nor the code.
  if (g.end_signal == 0 && number > 0) {
    g.end_signal = number;
    core::SetProgramExitCode(128 + number);
    // Said also when the run was ending already (the terminal's input ended before its
    // hang-up came).
    if (g.unattended) core::LogPrintLn(said);
  }
  EndWithoutQuestions(said);
  // The quit command as the session's end asks for it; it sees the signal and asks nothing,
  // and a question it would ask all the same is answered at once.
  TEvent e;
  // The record is turned into an event and handled right here rather than queued.
  Message2Event(record, e);
  try {
    if (e.What != evNothing) DoHandleEvent(e);
  } catch (const std::exception& x) {
    if (!core::RemovableException(x)) throw;
    core::LogShownError(x, nullptr);
  }
  // Reached also when a removable error cut the quit command short; any other exception leaves
  // before the answer is sent.
  SendCloseAnswer(1);
}

void TApplication::EndWithoutQuestions(const std::string& log_line) {
  if (g.unattended) return;
  // Set before anything else is called, so a second request that comes while the handlers below
  // run returns at once.
  g.unattended = true;
  core::LogPrintLn(log_line);
  try {
    // A removable failure here is only logged: the run has to end whether or not the work could be
    // kept.
    core::SendEvent(core::GetAppEventList(), kEvKeepUnsavedWork, nullptr);
  } catch (const std::exception& x) {
    if (!core::RemovableException(x)) throw;
    core::LogShownError(x, nullptr);
  }
  if (tView* top = TopView()) top->EndModal(cmEndAllModal);
  // Breaks off a console wait under way, so that the modal loop gets to see its end state.
  if (Console() != nullptr) Console()->SetStopWait();
}

void TApplication::hnd_GetEvent(core::tEventCall& call) {
  call.Handled = true;
  auto* p = static_cast<tEvent_GetEvent*>(call.Data);
  TEvent& e = *p->Event;
  e = TEvent();
  // Put-back events come before any input, also without a console to wake.
  if (!Pending.empty()) {
    GetPendingEvent(e);
  } else {
    tEvent_GetEvent rec{&e, p->Wait};
    core::SendEventEx(core::GetAppEventList(), kEvNaturalEvent, &rec,
                      core::Proc2EventHandler(&NaturalEvent));
    // The wake-up only says that PutEvent queued something during the wait, so the queued event
    // takes its place. If the queue is empty by then, the event becomes an empty one.
    if (e.What == evCommand && e.Command == cmWakeUp) GetPendingEvent(e);
  }
  TranslateEvent(e);
}

// Lets the status line see every key before the other views do, and change the event in place. A
// mouse press goes to it only if it is the first visible view under the pointer, so a view lying
// over it keeps its clicks.
void TApplication::TranslateEvent(TEvent& e) {
  TStatusLine* line = g.status_line;
  if (line == nullptr || line->Owner != this) return;
  bool to_line = e.What == evKeyDown;
  if (e.What == evMouseDown) {
    for (tView* v = First(); v != nullptr; v = v->NextView()) {
      if ((v->State & sfVisible) && v->MouseInView({int16_t(e.X), int16_t(e.Y)})) {
        to_line = v == line;
        break;
      }
    }
  }
  if (to_line) line->HandleEvent(e);
}

// At kPendingLimit the oldest event is dropped to make room, so the newest is always kept.
void TApplication::PutEvent(TEvent& e) {
  if (Pending.size() >= kPendingLimit) Pending.pop_front();
  Pending.push_back(e);
  if (Console() != nullptr) {
    // A wait already under way does not look at the queue; this message ends it, and hnd_GetEvent
    // then fetches the event.
    tMsgRecord wake;
    wake.Msg = kMsgWakeUp;
    Console()->SetAppPending(wake);
  }
}

// Last in, first out: after A and then B are put back, B comes first and then A.
void TApplication::GetPendingEvent(TEvent& e) {
  e = TEvent();
  if (Pending.empty()) return;
  e = Pending.back();
  Pending.pop_back();
}

void TApplication::WinHandleEvent(void* record) {
  auto* r = static_cast<tMsgRecord*>(record);
  const bool close = r->Msg == WM_CLOSE || r->Msg == WM_QUERYENDSESSION || r->Msg == WM_ENDSESSION;
  // Tested before the unattended flag, so a close that carries both still records the signal and
  // its exit code.
  if (close && (r->WParam & kCloseBySignal) != 0) {
    EndBySignal(*r);
    return;
  }
  if (close && (r->WParam & kCloseUnattended) != 0) {
    SendCloseAnswer(1);
    EndUnattended();
    return;
  }
  TEvent e;
  // Every tick looks at the screen's size, also one that repeats a held mouse button.
  if (r->Msg == WM_TIMER) FollowConsoleSize();
  Message2Event(*r, e);
  try {
    // Queued instead of dispatched, so it reaches whichever loop is reading events while the
    // button is held.
    if (e.What == evMouseAuto) PutEvent(e);
    else if (e.What == evIdle) {
      if (Idle()) r->Msg = 0;
      // A run ended from inside the console's wait (a close request) must not wait for input;
      // nor may any wait once nobody can answer: a wait begun before that would last for ever.
      auto* top = dynamic_cast<tGroup*>(TopView());
      if ((g.unattended || (top != nullptr && top->EndState != 0)) && Console() != nullptr)
        Console()->SetStopWait();
    } else if (e.What != evNothing) {
      DoHandleEvent(e);
    }
  } catch (const std::exception& x) {
    if (!core::RemovableException(x)) throw;
    core::ShowException(x, nullptr);
  }
}

void TApplication::FollowConsoleSize() {
  tDriversConsole* console = Console();
  if (console == nullptr) return;
  // Compared after the cut to kMaxCells; otherwise a wider screen would look like a change of size
  // on every tick.
  const int width = ApplicationWidth(console->ScreenWidth());
  const int height = console->ScreenHeight();
  if (width == Width && height == Height) return;
  // The desktop, the menu bar and the status lines follow by their grow modes; the whole
  // screen is drawn anew, nothing of the old size is left on it.
  Lock();
  try {
    ChangeBounds(tRect{{0, 0}, {int16_t(width), int16_t(height)}});
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
  DrawView();
}

// cmModalEnded only has to break the console's wait, and is cleared so that no subview gets it.
void TApplication::HandleEvent(TEvent& e) {
  if (e.What == evCommand && e.Command == cmModalEnded) {
    if (Console() != nullptr) Console()->SetStopWait();
    ClearEvent(e);
    return;
  }
  tGroup::HandleEvent(e);
}

// The address of result travels as the event's data; an idle handler that did some work writes 1
// through it.
bool TApplication::Idle() {
  uint8_t result = 0;
  core::SendEvent(core::GetAppEventList(), kEvAppIdle, &result);
  return result != 0;
}

uint16_t TApplication::Run() {
  core::SendEvent(core::GetAppEventList(), kEvBeforeApplicationRun, this);
  return Execute();
}

void TApplication::WriteConsoleLine(int x, int y, const uint16_t* cells, int count) {
  if (Console() != nullptr) Console()->WriteLine(x, y, cells, count);
}

void TApplication::RealSetCursor(int x, int y, int shape) {
  if (Console() != nullptr) Console()->SetCursor(x, y, shape);
}

core::PString TApplication::GetPalette() const {
  switch (g.palette_choice) {
    case 1: return kBlackWhitePalette;
    case 2: return kMonochromePalette;
    default: return kColourPalette;
  }
}

// The new palette has to be in force before the drawing, because the cells are coloured as they
// are drawn.
void TApplication::SetScreenMode(uint16_t mode) {
  core::SendEvent(core::GetAppEventList(), kEvFreeBuffers, nullptr);
  g.screen_mode = mode;
  ApplyScreenMode();
  // Drawn whole, not only the subviews: the application reaches the screen through its buffer,
  // which has just gone and is made anew only by its own drawing.
  DrawView();
}

// ---- Unit -----------------------------------------------------------------------------------

tApplicationRun::tApplicationRun(std::function<void()> after_app)
    : after_app_(std::move(after_app)) {
  // The views come up before the units built on them, and the destructor goes the other way round.
  InitViews();
  InitApplicationUnit();
  SetDrawNotifyHook(&RedrawNotify);
}

tApplicationRun::~tApplicationRun() {
  // The application goes first, while the units it uses still stand. The after_app_ callback then
  // runs with the application gone but the units not yet taken down.
  if (app_ != nullptr) DestroyView(app_);
  SetDrawNotifyHook(nullptr);
  if (after_app_) after_app_();
  DoneApplicationUnit();
  DoneViews();
}

void InitApplicationUnit() {
  // Starts from a clean state, so a second call does not install the idle handlers twice.
  DoneApplicationUnit();
  InitStatusLineUnit();
  InitDialogsUnit();
  InitListsUnit();
  InitExportUnit();
  core::RegisterTypes({TBackground::StaticClass()});
  core::InstallAppEventHandler(kEvAppIdle, core::Proc2EventHandler(&hnd_IdleCommandSet));
  core::InstallAppEventHandler(kEvAppIdle, core::Proc2EventHandler(&hnd_IdleWinCommand));
}

// Also runs at the start of InitApplicationUnit, so each step here has to cope with nothing being
// installed yet.
void DoneApplicationUnit() {
  core::RemoveAppEventHandler(kEvAppIdle, core::Proc2EventHandler(&hnd_IdleCommandSet));
  core::RemoveAppEventHandler(kEvAppIdle, core::Proc2EventHandler(&hnd_IdleWinCommand));
  DoneStatusLineUnit();
  DoneExportUnit();
  WindowNumberLimit() = 1;
  // Makes the first idle tick of the next run scan the desktop, whatever time and ring count the
  // last run left behind.
  g.idle_win_ran = false;
  g.unattended = false;
  g.end_signal = 0;
  g.screen_mode = 3;
  g.clock_enabled = false;
}

}  // namespace cellui
