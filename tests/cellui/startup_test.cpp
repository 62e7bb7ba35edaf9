/*
 * Runs the application from start to end on an 80 x 25 memory screen, then checks the instance
 * lock file, the inactivity clock and the form parameters. A test picks a plan and registers
 * MakeApp, so that ApplicationExecute gets a TestApp whose Run acts on the plan; hooks count what
 * was shown and which end steps ran. Because ApplicationExecute returns only when the run is over,
 * the echo tests post their input from a second thread. The plan must be set before the run
 * starts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "cellui/cellui.h"
#include "core/clock.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/scoped_hook.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/testing/fake_clock.h"

namespace cellui {
namespace {

// Atomic, since the application's work and the test's checks may be on different threads. SetUp
// zeroes them for each test, but they add up over several runs within one test.
std::atomic<int> g_my_exit{0};
std::atomic<int> g_un_install{0};
std::atomic<int> g_shown{0};
// A plain string: the tests read it only after ApplicationExecute has returned.
std::string g_shown_text;

// What the test application does in its Run.
enum class Plan { kEcho, kShutDown, kRemovable, kForeign, kLastError };
std::atomic<uint32_t> g_last_error_at_run{0};
// MakeApp stays registered between runs, so a test can change the plan alone and run again.
Plan g_plan = Plan::kEcho;

class TestApp : public tAppObject {
 public:
  void Run() override {
    // The three throwing cases need no break: the exception takes control out of Run.
    switch (g_plan) {
      case Plan::kShutDown: core::Raise(core::EAppShutDown("end"));
      case Plan::kRemovable: core::Raise(core::EError("broken"));
      case Plan::kForeign: throw std::runtime_error("foreign");
      // Read before any console work, so the value is the one start-up left behind.
      case Plan::kLastError: g_last_error_at_run = platform::GetLastError(); return;
      case Plan::kEcho: break;
    }
    InitConsole();
    Console()->Activate();
    // Close requests come to the console's hook: the application agrees and queues the
    // request for itself, to end its loop.
    Console()->EventHook = core::tConsoleEventHook::FromProc([](void* data) {
      const tMsgRecord& r = *static_cast<tMsgRecord*>(data);
      if (r.Msg != WM_CLOSE) return;
      // Agreeing is not enough to end the run. The record is also queued, and the loop below then
      // gets it as cmQuit; a run closed this way sees no key at all.
      SendCloseAnswer(1);
      Console()->SetAppPending(r);
    });
    // Each key press takes the next row, so a test finds the second key it posted in row 1.
    for (int row = 0;;) {
      TEvent e;
      GetWindowsEvent(e, true);
      if (e.What == evCommand && e.Command == cmQuit) break;
      if (e.What != evKeyDown) continue;
      if (e.KeyCode == 0x2D00) break;  // Alt+X
      char text[16];
      // Four hex digits fill the four cells exactly: code 0x3B00 becomes "3B00", each cell holding
      // the attribute 0x1F in its high byte and the character in its low byte.
      std::snprintf(text, sizeof text, "%04X", e.KeyCode);
      uint16_t cells[4];
      MoveStr(cells, text, 0x1F);
      tDrawBatch batch;
      Console()->WriteLine(0, row++, cells, 4);
    }
    DoneConsole();
  }
};

// The event's data is the address of the caller's application pointer. The new object is handed
// over through it and is not deleted by the tests.
void MakeApp(core::tEventCall& call) { *static_cast<tAppObject**>(call.Data) = new TestApp; }

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    InitCellUi();
    g_my_exit = 0;
    g_un_install = 0;
    g_shown = 0;
    // The units are up before the hooks go in; TearDown takes everything down in the opposite
    // order.
    end_of_run_.emplace(tEndOfRunHooks{[] { ++g_my_exit; }, [] { ++g_un_install; }});
    show_.emplace([](const std::exception& e, const void*) {
      ++g_shown;
      g_shown_text = e.what();
    });
    // The caller of the factory owns the device. The bare pointer kept here lets the driver thread
    // read the screen, and is good only as long as that device lives.
    device_factory_.emplace([this] {
      auto d = std::make_unique<tHeadlessDevice>(80, 25);
      device_ = d.get();
      return d;
    });
  }
  void TearDown() override {
    core::RemoveAppEventHandler(kEvMakeApplication, core::tEventHandler::FromProc(MakeApp));
    device_factory_.reset();
    show_.reset();
    end_of_run_.reset();
    DoneCellUi();
    core::DoneNamedEvents();
  }
  void WithApp(Plan plan) {
    g_plan = plan;
    core::InstallAppEventHandler(kEvMakeApplication, core::tEventHandler::FromProc(MakeApp));
  }

  std::atomic<tHeadlessDevice*> device_{nullptr};
  // Optional, so that SetUp and TearDown decide when each hook goes in and out, not the fixture's
  // construction.
  std::optional<core::ScopedHook<&SetEndOfRunHooks>> end_of_run_;
  std::optional<core::ScopedHook<&core::SetShowExceptionHook>> show_;
  std::optional<core::ScopedHook<&SetDeviceFactory>> device_factory_;
};

// No handler answers kEvMakeApplication here, so Run is never reached, and yet both end hooks are
// called once.
TEST_F(StartupTest, WithoutAnApplicationObjectTheEndStepsStillRun) {
  EXPECT_EQ(ApplicationExecute(), 0);
  EXPECT_EQ(g_my_exit, 1);
  EXPECT_EQ(g_un_install, 1);
  EXPECT_EQ(MainWindow(), nullptr);
  EXPECT_EQ(Application(), nullptr);
}

// EAppShutDown is a way to end, not an error: the status stays 0 and the show hook is not called.
TEST_F(StartupTest, ShutDownEndsQuietly) {
  WithApp(Plan::kShutDown);
  EXPECT_EQ(ApplicationExecute(), 0);
  EXPECT_EQ(g_shown, 0);
  EXPECT_EQ(g_my_exit, 1);
  EXPECT_EQ(g_un_install, 1);
}

TEST_F(StartupTest, ExceptionsAreShownAndTheStatusSaysSo) {
  WithApp(Plan::kRemovable);
  EXPECT_EQ(ApplicationExecute(), 1);
  EXPECT_EQ(g_shown, 1);
  EXPECT_EQ(g_shown_text, "broken");
  // One outside the system's family leaves the thread and is shown on the main thread.
  g_plan = Plan::kForeign;
  // The second run adds to the counters of the first, hence the twos below.
  EXPECT_EQ(ApplicationExecute(), 1);
  EXPECT_EQ(g_shown, 2);
  EXPECT_EQ(g_shown_text, "foreign");
  EXPECT_EQ(g_my_exit, 2);
}

// Reading the priority settings of a project without an ini file fails quietly; the failure
// must not reach the first message as a "last OS error".
TEST_F(StartupTest, StartUpLeavesNoOsErrorBehind) {
  WithApp(Plan::kLastError);
  // Preset to a value other than zero, so that the zero below can only have been written by Run.
  g_last_error_at_run = 0xFFFF;
  EXPECT_EQ(ApplicationExecute(), 0);
  EXPECT_EQ(g_last_error_at_run, 0u);
}

TEST_F(StartupTest, HeadlessRunDrawsWhatItReads) {
  WithApp(Plan::kEcho);
  std::thread driver([this] {
    while (MainWindow() == nullptr || device_.load() == nullptr) std::this_thread::yield();
    tCellWindow* w = MainWindow();
    // F1 has scan code 0x3B and no character, which gives 3B00; 'q' is 0x71 with scan code 0x10,
    // which gives 1071.
    w->PostInput(KeyRecord(WM_KEYDOWN, 112, 0x3B, 0));
    w->PostInput(KeyRecord(WM_CHAR, 'q', 0x10, 0));
    // The posted keys are handled on another thread; reading the rows before the window is quiet
    // could find them still blank.
    ASSERT_TRUE(w->WaitQuiet());
    EXPECT_EQ(device_.load()->RowText(0).substr(0, 4), "3B00");
    EXPECT_EQ(device_.load()->RowText(1).substr(0, 4), "1071");
    EXPECT_EQ(device_.load()->CellAt(0, 1), 0x1F00 | '1');
    // Alt+X arrives as 0x2D00 and ends the loop. Without it ApplicationExecute would not return
    // and the join below would not be reached.
    w->PostInput(KeyRecord(WM_SYSKEYDOWN, 'X', 0x2D, kKeyAlt));
  });
  EXPECT_EQ(ApplicationExecute(), 0);
  driver.join();
  EXPECT_EQ(g_my_exit, 1);
}

TEST_F(StartupTest, CloseRecordEndsTheEchoRun) {
  WithApp(Plan::kEcho);
  std::thread driver([] {
    while (MainWindow() == nullptr) std::this_thread::yield();
    // No key follows: the hook's answer and the queued record must end the run by themselves.
    MainWindow()->PostInput(tMsgRecord{WM_CLOSE, 0, 0, 0});
  });
  EXPECT_EQ(ApplicationExecute(), 0);
  driver.join();
}

// ---- Lock file ------------------------------------------------------------------------------

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vt_cellui_XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array; each test gets
    // a directory of its own.
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/run.lck";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
  std::string path_;
};

TEST_F(LockTest, SecondHolderIsRefusedAndTheFileGoesAtTheEnd) {
  int first = -1;
  ASSERT_EQ(platform::GetEnv().AcquireInstanceLock(path_, &first), 0u);
  int second = -1;
  // Both holders are in one process, so the lock must tell apart two openings of the file, not
  // just two processes. The refused caller's descriptor stays -1.
  EXPECT_EQ(platform::GetEnv().AcquireInstanceLock(path_, &second), platform::kErrorLockViolation);
  EXPECT_EQ(second, -1);
  platform::GetEnv().ReleaseInstanceLock(path_, first);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  ASSERT_EQ(platform::GetEnv().AcquireInstanceLock(path_, &second), 0u);
  platform::GetEnv().ReleaseInstanceLock(path_, second);
}

TEST_F(LockTest, AKilledRunNeverBlocksAndItsFileIsNotTruncated) {
  // The child leaves by _exit, which skips the exit handlers and buffers inherited from the test
  // program. The system closes its descriptor and so drops the lock, but the file and its one byte
  // stay. Exit code 1 tells the parent that the child's own steps failed.
  pid_t child = fork();
  if (child == 0) {
    int fd = -1;
    if (platform::GetEnv().AcquireInstanceLock(path_, &fd) != 0) _exit(1);
    if (write(fd, "x", 1) != 1) _exit(1);
    _exit(0);  // no release: as if killed
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(access(path_.c_str(), F_OK), 0);
  int fd = -1;
  ASSERT_EQ(platform::GetEnv().AcquireInstanceLock(path_, &fd), 0u);
  std::ifstream in(path_);
  std::string content;
  std::getline(in, content);
  // The byte survives only if taking the lock opens the file without truncating it.
  EXPECT_EQ(content, "x");
  platform::GetEnv().ReleaseInstanceLock(path_, fd);
}

TEST_F(LockTest, LinksAndOtherKindsAreRefused) {
  std::string target = dir_ + "/target";
  // The target does not exist, so an open that followed the link would create it.
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  int fd = -1;
  uint32_t rc = platform::GetEnv().AcquireInstanceLock(path_, &fd);
  EXPECT_NE(rc, 0u);
  // The refusal must be about the kind of file; a lock violation would wrongly say that another
  // run is active.
  EXPECT_NE(rc, platform::kErrorLockViolation);
  EXPECT_NE(access(target.c_str(), F_OK), 0);  // nothing made through the link
  std::string fifo = dir_ + "/fifo.lck";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(platform::GetEnv().AcquireInstanceLock(fifo, &fd), 5u);
}

TEST_F(StartupTest, ExclusiveStartRefusesWhileAnotherRunHoldsTheLock) {
  ASSERT_TRUE(ExclusiveStart());
  // The first start serves to learn the lock's name. It is released again, so that the test can
  // take the same file as a rival run would.
  std::string name = ExclusiveLockName();
  ExclusiveFinish();
  int other = -1;
  ASSERT_EQ(platform::GetEnv().AcquireInstanceLock(name, &other), 0u);
  EXPECT_FALSE(ExclusiveStart());
  platform::GetEnv().ReleaseInstanceLock(name, other);
  EXPECT_TRUE(ExclusiveStart());
  // InitCellUi is called again after the check because TearDown ends the unit once more.
  DoneCellUi();  // the end of the unit removes the file
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  InitCellUi();
}

// ---- Inactivity -----------------------------------------------------------------------------

TEST_F(StartupTest, UserInputResetsTheInactivityClock) {
  core::CivilTime start;
  start.year = 2024;
  start.month = 5;
  start.day = 1;
  start.hour = 10;
  platform::FakeClock clock(start);
  platform::ScopedEnv scoped(&clock);
  core::tSObject* app = new core::tSObject;
  // A bare object can play the application: this event announces it, and the get-event calls below
  // are sent to it.
  core::SendEvent(core::GetAppEventList(), kEvBeforeApplicationRun, app);
  SetBackgroundSleepTime(1000);
  EXPECT_FALSE(IsComeBackgroundTime());
  clock.Advance(1001);
  EXPECT_TRUE(IsComeBackgroundTime());
  // The get-event chain: a key resets the clock, a command does not.
  static uint16_t next_kind;
  // Stands at the end of the chain and supplies the event kind. It is made from a plain function,
  // which cannot capture, hence the static next_kind.
  auto fetch = core::tEventHandler::FromProc(
      [](core::tEventCall& call) { static_cast<tEvent_GetEvent*>(call.Data)->Event->What = next_kind; });
  TEvent fetched;
  tEvent_GetEvent e{&fetched, 0};
  next_kind = evKeyDown;
  core::SendEventEx(app, kEvApplicationGetEvent, &e, fetch);
  EXPECT_FALSE(IsComeBackgroundTime());
  clock.Advance(1001);
  next_kind = evCommand;
  // The clock is 1001 past the key press and the limit is 1000, so background time holds unless
  // the command had reset it.
  core::SendEventEx(app, kEvApplicationGetEvent, &e, fetch);
  EXPECT_TRUE(IsComeBackgroundTime());
  next_kind = evMouseDown;
  core::SendEventEx(app, kEvApplicationGetEvent, &e, fetch);
  EXPECT_FALSE(IsComeBackgroundTime());
  // The clock has not moved since the click: both the background time and the large span come from
  // this call, not from waiting.
  SetComeBackgroundTime();
  EXPECT_TRUE(IsComeBackgroundTime());
  core::tDateTimeRec span;
  UserInactivityTime(span);
  EXPECT_GT(span.date, 40000);
  core::DisposeObject(app);
}

}  // namespace
}  // namespace cellui

namespace cellui {
namespace {

TEST(FormParams, SystemSectionKeysOverDefaults) {
  char pattern[] = "/tmp/vt_form_XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string ini = dir + "/sys.ini";
  {
    // Binary keeps the CR LF pairs as written. The block closes the file, so its content is on
    // disk before ReadFormParam opens it.
    std::ofstream out(ini, std::ios::binary);
    out << "[system]\r\nFontName=Terminus\r\nFontWeight=bold\r\n";
  }
  FormParams() = tFormParams{};
  ReadFormParam(ini);
  EXPECT_EQ(FormParams().FontName, "Terminus");
  EXPECT_EQ(FormParams().FontWeight, 400);  // garbled: the value stays
  EXPECT_EQ(FormParams().ScreenWidth, 80);
  EXPECT_EQ(FormParams().FontHeight, 18);
  // Stays false while the file names neither screen size.
  EXPECT_FALSE(FormParams().SizeConfigured);
  {
    std::ofstream out(ini, std::ios::binary);
    // The section name is now written with a capital and must still be found. The height of 0 is
    // not taken: 25 stays.
    out << "[System]\r\nScreenWidth=132\r\nScreenHeight=0\r\n";
  }
  ReadFormParam(ini);
  EXPECT_EQ(FormParams().ScreenWidth, 132);
  EXPECT_EQ(FormParams().ScreenHeight, 25);
  EXPECT_TRUE(FormParams().SizeConfigured);
  SetSafeFormParam();
  EXPECT_EQ(FormParams().FontName, "Courier New");
  EXPECT_EQ(FormParams().ScreenWidth, 80);
  // The parameters are global, so the defaults are put back for the tests that follow.
  FormParams() = tFormParams{};
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace cellui
