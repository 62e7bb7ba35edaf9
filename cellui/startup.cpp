// The start and end of a run: the window on the main thread, everything else on the
// application thread, the single-instance lock and the user-inactivity clock.
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/clock.h"
#include "core/code_pages.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/ini_access.h"
#include "core/program_log.h"
#include "core/project_info.h"
#include "core/system_hooks.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/terminal.h"

namespace cellui {

// Runs the program on two threads and turns its outcome into an exit status. ApplicationExecute
// sends an event whose default handler opens the window and starts the application thread; that
// thread makes the application object, runs it, takes it down and tells the window to quit. The
// handler then joins the thread and rethrows the first failure, which ApplicationExecute shows.
// Beside this stand the instance lock, the input clock fed by the application's events, and
// InitCellUi and DoneCellUi, which install and restore the hooks.
VT_DEFINE_CLASS(tAppObject, core::tSObject, 0)

namespace {

// Atomic because the application thread sets and clears it while other threads may ask through
// Application(). It is null before the object is made and again once the end steps begin.
std::atomic<tAppObject*> g_app{nullptr};
std::atomic<bool> g_running{false};
// An exception was shown during the run: the program's exit status says so.
std::atomic<bool> g_shown{false};
tEndOfRunHooks g_end_of_run;
tDeviceFactory g_factory;

// The lock's name and handle are kept together because releasing needs both; an invalid handle
// means no lock is held.
std::string g_lock_name;
platform::FileHandle g_lock_fd = platform::kInvalidHandle;

// The hook and clipboard device found by InitCellUi, kept so that DoneCellUi can put them back.
core::KeyPressedHook g_old_key_hook = nullptr;
core::tClipboardDevice g_old_clipboard;
bool g_inited = false;

// Inactivity: the tick of the last input, or "long ago" after SetComeBackgroundTime.
uint32_t g_last_input_tick = 0;
bool g_forced_inactive = false;
uint32_t g_background_sleep = 1000;

class tAppRunThread {
 public:
  void Start() { thread_ = std::thread([this] { Execute(); }); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Hands over the stored exception and clears it. Call it after Join: fatal_ has no lock of its
  // own, and the join is what makes the thread's last write visible.
  std::exception_ptr TakeFatal() {
    std::exception_ptr e = fatal_;
    fatal_ = nullptr;
    return e;
  }

 private:
  void Execute();
  void RunApplication();
  std::thread thread_;
  std::exception_ptr fatal_;
};

tAppRunThread* g_thread = nullptr;

void tAppRunThread::RunApplication() {
  UseSystemParameter();
  tAppObject* app = nullptr;
  core::SendEvent(core::GetAppEventList(), kEvMakeApplication, &app);
  g_app = app;
  // When no handler supplies an application the run ends quietly, and Execute still goes through
  // its end steps.
  if (app == nullptr) return;
  g_running = true;
  try {
    app->Run();
  } catch (const core::Exception& e) {
    // A removable exception is shown here and ends the run normally. Others go on to Execute,
    // which keeps them for the main thread.
    if (!core::RemovableException(e)) throw;
    g_shown = true;
    core::ShowException(e, nullptr);
  }
}

void tAppRunThread::Execute() {
  try {
    // Nothing may leave this function, since an exception escaping a std::thread body terminates
    // the process.
    RunApplication();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  // The end steps run whatever failed before; the window is told to quit last of all.
  auto step = [this](auto&& fn) {
    try {
      fn();
    } catch (...) {
      // The first failure wins; a later one from an end step is dropped so that it does not hide
      // the cause.
      if (!fatal_) fatal_ = std::current_exception();
    }
  };
  step([] {
    g_running = false;
    // The pointer is emptied before the object is disposed, so code running during its destruction
    // gets null from Application() and not a half-destroyed object.
    tAppObject* app = g_app.exchange(nullptr);
    if (app != nullptr) core::DisposeObject(app);
  });
  step([] {
    if (g_end_of_run.my_exit != nullptr) g_end_of_run.my_exit();
  });
  step([] {
    if (g_end_of_run.un_install != nullptr) g_end_of_run.un_install();
  });
  if (tCellWindow* w = MainWindow()) w->PostQuit();
}

std::unique_ptr<tScreenDevice> MakeDevice() {
  if (g_factory) return g_factory();
  return std::make_unique<tHeadlessDevice>();
}

void AppViewRun() {
  SetWindowThreadId(platform::GetEnv().CurrentThreadId());
  // The object is stored before the thread starts. If starting throws, default_ApplicationExecute
  // still finds it, Join does nothing on a thread that never began, and the object is deleted.
  g_thread = new tAppRunThread;
  g_thread->Start();
}

void AppRun(void (*start_proc)()) {
  std::unique_ptr<tCellWindow> window = std::make_unique<tCellWindow>(MakeDevice());
  // A guard rather than plain calls at the end, so the window is served and destroyed also when
  // start_proc or Run throws.
  struct Destroy {
    std::unique_ptr<tCellWindow>& w;
    ~Destroy() {
      // Whatever the application thread asked for last is still served, then the window goes.
      w->ProcessPending();
      w.reset();
    }
  } destroy{window};
  if (start_proc != nullptr) start_proc();
  window->Run();
}

void default_ApplicationExecute(core::tEventCall&) {
  std::exception_ptr fatal;
  try {
    AppRun(AppViewRun);
  } catch (...) {
    fatal = std::current_exception();
  }
  // The thread is joined even after a window failure, because its object must not be deleted while
  // it runs. The window's own exception takes precedence over the thread's.
  if (g_thread != nullptr) {
    g_thread->Join();
    std::exception_ptr kept = g_thread->TakeFatal();
    delete g_thread;
    g_thread = nullptr;
    if (!fatal) fatal = kept;
  }
  if (!fatal) return;
  try {
    // Rethrown to reach the object itself: the catch changes its log flag and passes the same
    // object on. Exceptions of other types go through unchanged.
    std::rethrow_exception(fatal);
  } catch (core::Exception& e) {
    // Logged where it was raised.
    e.SetWriteToLog(false);
    throw;
  }
}

void NoteInput() {
  g_last_input_tick = core::GetTickCount();
  g_forced_inactive = false;
}

void ShowText(const std::string& cp866) {
  platform::WriteStdErr(core::OemToUtf8(cp866) + "\n");
  core::LogWriteLine(cp866);
}

}  // namespace

// Swapping returns the previous hooks, so a caller can restore them later. The application thread
// reads them without a lock, so set them before the run.
tEndOfRunHooks SetEndOfRunHooks(tEndOfRunHooks hooks) {
  std::swap(g_end_of_run, hooks);
  return hooks;
}

tDeviceFactory SetDeviceFactory(tDeviceFactory factory) {
  std::swap(g_factory, factory);
  return factory;
}

tAppObject* Application() { return g_app.load(); }
bool ApplicationRunning() { return g_running.load(); }

int ApplicationExecute() {
  g_shown = false;
  try {
    core::SendEventEx(core::GetAppEventList(), kEvApplicationExecute, nullptr,
                      core::tEventHandler::FromProc(default_ApplicationExecute));
  } catch (const std::exception& e) {
    // An exception that is not removable is neither shown nor counted, so by itself it leaves the
    // result at 0.
    if (core::RemovableException(e)) {
      g_shown = true;
      core::ShowException(e, nullptr);
    }
  } catch (...) {
    g_shown = true;
    core::ShowException(std::runtime_error("?"), nullptr);
  }
  return g_shown ? 1 : 0;
}

// ---- Window parameters ----------------------------------------------------------------------

void ReadFormParam(const std::string& ini) {
  tFormParams& p = FormParams();
  auto number = [&](const char* key, int32_t& field, int32_t low, int32_t high) {
    // The field's current value serves as the default, and a number outside low..high leaves it as
    // it was: a ScreenWidth of 0 or 5000 changes nothing.
    int32_t v = core::IniReadInteger(ini, "System", key, field);
    if (v >= low && v <= high) field = v;
  };
  std::string probe;
  // The mere presence of either key counts as configured, even if its number is then rejected.
  if (core::GetIniAccess().ReadKey(ini, "System", "ScreenWidth", &probe) ||
      core::GetIniAccess().ReadKey(ini, "System", "ScreenHeight", &probe)) {
    p.SizeConfigured = true;
  }
  number("ScreenWidth", p.ScreenWidth, 1, 1000);
  number("ScreenHeight", p.ScreenHeight, 1, 1000);
  number("FontWidth", p.FontWidth, 1, 1000);
  number("FontHeight", p.FontHeight, 1, 1000);
  number("ScreenLeft", p.ScreenLeft, -100000, 100000);
  number("ScreenTop", p.ScreenTop, -100000, 100000);
  p.FontName = core::IniReadString(ini, "System", "FontName", p.FontName);
  number("FontWeight", p.FontWeight, 0, 1000);
}

bool CheckFontSize(const std::string&, int width, int height) {
  tCellWindow* w = MainWindow();
  if (w == nullptr) return true;
  int dw = 0;
  int dh = 0;
  w->Device().DeviceSize(&dw, &dh);
  return dw >= width && dh >= height;
}

// ---- Single-instance lock -------------------------------------------------------------------

std::string ExclusiveLockName() {
  std::string dir = core::GetTempDir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + core::ProjectName() + ".lck";
}

bool ExclusiveStart() {
  // A lock held from an earlier call is released first, so the handle is not overwritten and lost.
  ExclusiveFinish();
  std::string name = ExclusiveLockName();
  std::string os_name = core::OsFileName(name);
  platform::FileHandle fd = platform::kInvalidHandle;
  uint32_t rc = platform::GetEnv().AcquireInstanceLock(os_name, &fd);
  if (rc == 0) {
    g_lock_name = os_name;
    g_lock_fd = fd;
    return true;
  }
  if (rc == platform::kErrorLockViolation) {
    ShowText("Две копии программы не могут быть одновременно запущены из одного рабочего каталога.");
  } else {
    ShowText(name + ": " + platform::SysErrorMessage(rc));
  }
  return false;
}

void ExclusiveFinish() {
  if (g_lock_fd == platform::kInvalidHandle) return;
  platform::GetEnv().ReleaseInstanceLock(g_lock_name, g_lock_fd);
  g_lock_fd = platform::kInvalidHandle;
  g_lock_name.clear();
}

// ---- Key-pressed hook -----------------------------------------------------------------------

int DriversKeyPressed() {
  // An idle handler of the console may ask again while this one waits for its record.
  static thread_local bool inside = false;
  tDriversConsole* console = ActiveConsole();
  // A nested call on the same thread reports no key instead of entering GetEvent again. The flag
  // is thread-local, so threads do not block one another.
  if (console == nullptr || inside) return 0;
  inside = true;
  tMsgRecord r;
  try {
    console->GetEvent(false, r);
  } catch (...) {
    inside = false;
    throw;
  }
  inside = false;
  if (r.Msg == WM_KEYDOWN || r.Msg == WM_SYSKEYDOWN) return static_cast<int>(r.WParam & 0xFF);
  return 0;
}

// ---- Inactivity clock -----------------------------------------------------------------------

void UserInactivityTime(core::tDateTimeRec& span) {
  if (g_forced_inactive) {
    core::tDateTimeRec now;
    core::CurrentDateTimeMs(now);
    core::DateTimeDiff(core::tDateTimeRec{}, now, span);
    return;
  }
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 gives
  // 512 ms. The result is split into whole days and the rest, so 90000000 ms becomes 1 day and
  // 3600000 ms.
  uint32_t elapsed = core::GetTickCount() - g_last_input_tick;
  span.date = static_cast<uint16_t>(elapsed / 86400000u);
  span.time = static_cast<int32_t>(elapsed % 86400000u);
}

bool IsComeBackgroundTime() {
  core::tDateTimeRec span;
  UserInactivityTime(span);
  // The time part holds less than a day, so whole days are tested apart. An elapsed time equal to
  // the limit does not count yet.
  return span.date != 0 || static_cast<uint32_t>(span.time) > g_background_sleep;
}

void SetBackgroundSleepTime(uint32_t milliseconds) { g_background_sleep = milliseconds; }

void SetComeBackgroundTime() { g_forced_inactive = true; }

void hnd_ApplicationGetEvent(core::tEventCall& call) {
  // The event is passed on first, since the record is filled by the handlers that come after this
  // one.
  core::PassEvent(call);
  const auto* p = static_cast<const tEvent_GetEvent*>(call.Data);
  const TEvent* e = p != nullptr ? p->Event : nullptr;
  if (e != nullptr && (e->What & (evMouse | evKeyDown)) != 0) NoteInput();
}

void hnd_BeforeApplicationRun(core::tEventCall& call) {
  core::TObject* app = Application();
  if (app == nullptr) app = static_cast<core::TObject*>(call.Data);
  core::InstallEventHandler(app, kEvApplicationGetEvent,
                            core::tEventHandler::FromProc(hnd_ApplicationGetEvent));
  // Starts the clock at the run's beginning; otherwise the time would count from tick 0.
  NoteInput();
  core::PassEvent(call);
}

// ---- The unit -------------------------------------------------------------------------------

void InitCellUi() {
  if (g_inited) return;
  g_inited = true;
  g_old_key_hook = core::SetKeyPressedHook(DriversKeyPressed);
  g_old_clipboard = core::SetClipboardDevice(ScreenClipboard());
  core::InstallAppEventHandler(kEvBeforeApplicationRun,
                               core::tEventHandler::FromProc(hnd_BeforeApplicationRun));
}

void DoneCellUi() {
  // Does nothing without a matching InitCellUi, so a second call cannot reinstall old hooks or
  // release things twice.
  if (!g_inited) return;
  g_inited = false;
  core::RemoveAppEventHandler(kEvBeforeApplicationRun,
                              core::tEventHandler::FromProc(hnd_BeforeApplicationRun));
  core::SetClipboardDevice(g_old_clipboard);
  g_old_clipboard = {};
  core::SetKeyPressedHook(g_old_key_hook);
  DoneConsole();
  ExclusiveFinish();
}

}  // namespace cellui
