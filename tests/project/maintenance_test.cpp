// The maintenance watcher on the engine of this process, with a clock that moves when told.
#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/exception_show.h"
#include "core/file_open.h"
#include "core/idle_manager.h"
#include "core/progress.h"
#include "core/system_info.h"
#include "core/files.h"
#include "dblayer/engine_start.h"
#include "engine/engine.h"
#include "platform/testing/fake_clock.h"
#include "tests/project/project_fixture.h"
#include "core/scoped_hook.h"

namespace project::testing {
namespace {

// Globals, because the beep hook and the event handlers below are plain functions with no access
// to the fixture; SetUp gives both their values for each test.
int g_beeps = 0;
std::string g_net_name;

void CountBeep(uint32_t, uint32_t) { ++g_beeps; }
void NetCnfName(core::tEventCall& call) {
  static_cast<dblayer::tEvent_GetNetCnfFilename*>(call.Data)->FileName = g_net_name;
  call.Handled = true;
}
// A Flag of 0 on each progress call means that an engine start that has to wait is not called off
// from here.
void NeverStop(core::tEventCall& call) {
  static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data)->Flag = 0;
  call.Handled = true;
}

// Drives one tMaintenance through idle events on a fake clock. A test calls Start, which creates
// the watcher, then Hold or Release to change who has the ZST file, and Poll to let the watcher
// look. SetUp leaves watcher_ null, so Poll must not come before the watcher exists.
class MaintenanceTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    clock_ = std::make_unique<platform::FakeClock>(platform::CivilTime{2026, 3, 9, 10, 0, 0});
    scoped_ = std::make_unique<platform::ScopedEnv>(clock_.get());
    g_beeps = 0;
    beep_hook_.emplace(CountBeep);
    dblayer::ResetNetValues();
    zst_ = dir_ / "SHOP.ZST";
    PutFile(zst_, "description");
    g_net_name = dir_ / "SHOP.NET";
    core::Owned<dblayer::tMemRecord> r = dblayer::CreateDBMSSetting();
    r->SetAsString("NetName", "ST1");
    r->SetAsInteger("HoldCount", 100);
    r->SetAsInteger("HoldDelay", 1000);
    dblayer::SaveNetConfigureTo(g_net_name, *r);
    core::InstallAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::InstallAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
    def_ = new dblayer::TSchemaDef();
    def_->PutDataBasePath(dir_.path());
    def_->PutDataBaseName("SHOP");
    owner_ = new core::tSObject();
  }
  // The order matters: the owner goes first, so that the watcher is not left polling a closed
  // engine; the main database is cleared before def_, which it refers to, is disposed; held_ is
  // closed while the environment that opened it is still installed; and scoped_ goes before the
  // clock it points to.
  void TearDown() override {
    core::DisposeObject(owner_);
    dblayer::SetMainDatabase(nullptr);
    core::DisposeObject(def_);
    dblayer::znUnInstall();
    if (held_ != platform::kInvalidHandle) platform::GetEnv().CloseFile(held_);
    // A test that reached the threshold may leave its warning among the locked status texts, where
    // Warned() would find it in a later test.
    core::UnLockStatusLine(std::string(" ") + kMaintenanceWarning);
    core::RemoveAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::RemoveAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
    // The countdown test ends with code 8, while others expect to begin with 0.
    core::SetProgramExitCode(0);
    beep_hook_.reset();
    dblayer::ResetNetValues();
    scoped_.reset();
    clock_.reset();
    ProjectTest::TearDown();
  }
  // The engine is installed first, then the main database is set, then the watcher is made. The
  // second argument of znInstallEx is 1 for a shared start and 0 for an exclusive one.
  void Start(bool shared = true) {
    dblayer::znInstallEx(zst_, shared ? 1 : 0, 1);
    dblayer::SetMainDatabase(def_);
    watcher_ = new tMaintenance(owner_);
  }
  // The watcher's next due poll.
  void Poll() {
    // The period is read afresh each time, so a poll moves the clock by 60000 ms after a success
    // and by 5000 ms after a failure.
    clock_->Advance(watcher_->Period());
    uint8_t worked = 0;
    core::SendEvent(core::GetAppEventList(), core::kEvIdle, &worked);
  }
  // Another station's exclusive phase: a handle with write access that denies others.
  void Hold(bool write = true) {
    platform::OpenMode mode;
    mode.write = write;
    ASSERT_EQ(platform::GetEnv().OpenFile(zst_, mode, &held_), 0u);
  }
  void Release() {
    platform::GetEnv().CloseFile(held_);
    // Marks the handle as closed, so that TearDown does not close it again.
    held_ = platform::kInvalidHandle;
  }
  // With no list of locked texts there is no warning. The search is for a part of the text, so
  // whatever surrounds the words does not matter.
  static bool Warned() {
    core::tMessageCollection* texts = core::LockedStatusTexts();
    if (texts == nullptr) return false;
    for (int i = 0; i < texts->Count(); ++i)
      if (core::ShortStrView(static_cast<core::PString>(texts->At(i))).find("регламентные работы") !=
          std::string_view::npos)
        return true;
    return false;
  }

  // Declared before scoped_, so that even without TearDown the scoped environment is destroyed
  // before its clock.
  std::unique_ptr<platform::FakeClock> clock_;
  std::unique_ptr<platform::ScopedEnv> scoped_;
  std::optional<core::ScopedHook<&SetBeepHook>> beep_hook_;
  std::string zst_;
  dblayer::TSchemaDef* def_ = nullptr;
  core::tSObject* owner_ = nullptr;
  tMaintenance* watcher_ = nullptr;
  platform::FileHandle held_ = platform::kInvalidHandle;
};

TEST_F(MaintenanceTest, FourFailedPollsThenASuccessResetTheCount) {
  Start();
  // The loop of four below rests on this value: it stops one failure short of the warning.
  ASSERT_EQ(tMaintenance::Threshold(), 5);
  EXPECT_EQ(watcher_->Period(), 60000u);
  Hold();
  for (int i = 1; i <= 4; ++i) {
    Poll();
    EXPECT_EQ(watcher_->Failures(), i);
    EXPECT_EQ(watcher_->Period(), 5000u);
  }
  Release();
  Poll();
  EXPECT_EQ(watcher_->Failures(), 0);
  EXPECT_EQ(watcher_->Period(), 60000u);
  EXPECT_EQ(watcher_->State(), 0);
  EXPECT_EQ(g_beeps, 0);
  EXPECT_FALSE(Warned());
}

// The fifth failed poll warns and is tick 1 of the countdown; ten more polls bring it to 11, each
// with a beep. The twelfth beep comes with state 2 and exit code 8, and the poll after that throws
// out of the idle event.
TEST_F(MaintenanceTest, ThresholdWarnsCountsElevenTicksAndEndsWithCodeEight) {
  Start();
  Hold();
  for (int i = 0; i < 4; ++i) Poll();
  EXPECT_EQ(watcher_->State(), 0);
  // Poll itself accounts for only 5000 ms, since the period is already the short one after four
  // failures. The rest has to pass inside the watcher's handler.
  const uint64_t before = clock_->MonotonicMillis();
  Poll();
  EXPECT_EQ(watcher_->State(), 1);
  EXPECT_EQ(watcher_->Countdown(), 1);
  EXPECT_EQ(g_beeps, 1);
  EXPECT_TRUE(Warned());
  EXPECT_GE(clock_->MonotonicMillis() - before, 5000u + 5000u);  // the poll and the wait
  Release();  // once warned, the countdown runs to its end
  for (int tick = 2; tick <= 11; ++tick) {
    Poll();
    EXPECT_EQ(watcher_->Countdown(), tick);
    EXPECT_EQ(core::ProgramExitCode(), 0);
  }
  EXPECT_EQ(g_beeps, 11);
  Poll();
  EXPECT_EQ(watcher_->State(), 2);
  EXPECT_EQ(core::ProgramExitCode(), 8);
  EXPECT_EQ(g_beeps, 12);
  EXPECT_THROW(Poll(), core::EAppShutDown);
}

TEST_F(MaintenanceTest, AHolderWithoutWriteAccessMarksNothing) {
  Start();
  Hold(/*write=*/false);
  // Six polls are one more than the threshold, so counted failures would have changed the state by
  // now.
  for (int i = 0; i < 6; ++i) Poll();
  EXPECT_EQ(watcher_->Failures(), 0);
  EXPECT_EQ(watcher_->State(), 0);
}

TEST_F(MaintenanceTest, AProgramHoldingTheEngineExclusivelyNeverProbes) {
  Start(/*shared=*/false);
  ASSERT_TRUE(engine::IsZnExclusiveInstalled());
  // The same hold makes a shared program count failures, so a count of 0 here shows that the file
  // was not tried.
  Hold();
  for (int i = 0; i < 6; ++i) Poll();
  EXPECT_EQ(watcher_->Failures(), 0);
  EXPECT_EQ(watcher_->State(), 0);
}

TEST_F(MaintenanceTest, WithoutAMainDatabaseNothingIsProbed) {
  // The steps of Start without SetMainDatabase.
  dblayer::znInstallEx(zst_, 1, 1);
  watcher_ = new tMaintenance(owner_);
  Hold();
  for (int i = 0; i < 6; ++i) Poll();
  EXPECT_EQ(watcher_->Failures(), 0);
}

int g_shown = 0;
void ShowAndPollAgain(core::tEventCall& call);
tMaintenance* g_watcher = nullptr;
platform::FakeClock* g_clock = nullptr;
// Runs as the handler that shows the message and polls from inside it. If the watcher let the
// nested error through, this handler would be entered again and g_shown would pass 1.
void ShowAndPollAgain(core::tEventCall& call) {
  ++g_shown;
  // While the first message is up, the box's own idle time polls again.
  g_clock->Advance(g_watcher->Period());
  uint8_t worked = 0;
  core::SendEvent(core::GetAppEventList(), core::kEvIdle, &worked);
  call.Handled = true;
}

TEST_F(MaintenanceTest, OtherOpenErrorsAreLoggedAndShownOneAtATime) {
  Start();
  // With the file gone the open fails for a reason other than another program's hold, which takes
  // the error path instead of the failure count.
  platform::GetEnv().DeleteFile(zst_);
  log_.clear();
  EXPECT_THROW(watcher_->TryLockZstFile(), EMaintenanceException);
  bool logged = false;
  for (const std::string& l : log_)
    logged = logged || l.find("Ошибка попытки захвата файла ZST") != std::string::npos;
  EXPECT_TRUE(logged);
  // Shown through the application's show event; a second error while one is shown is not.
  g_shown = 0;
  g_watcher = watcher_;
  g_clock = clock_.get();
  core::InstallAppEventHandler(cellui::kEvShowException, core::Proc2EventHandler(ShowAndPollAgain));
  // The watcher's handler must run before the one that shows.
  core::DisposeObject(owner_);
  owner_ = new core::tSObject();
  watcher_ = g_watcher = new tMaintenance(owner_);
  // Turns the core's call to show an exception into the application's event, where the watcher's
  // handler and then ShowAndPollAgain receive it.
  core::ScopedHook<&core::SetShowExceptionHook> shown([](const std::exception& e, const void* a) {
    cellui::tEvent_ShowException rec{&e, a};
    core::SendEvent(core::GetAppEventList(), cellui::kEvShowException, &rec);
  });
  Poll();
  EXPECT_EQ(g_shown, 1);
  EXPECT_EQ(watcher_->State(), 0);
  // The suppression lasts only while a message is up: the next separate poll shows its error
  // again.
  Poll();
  EXPECT_EQ(g_shown, 2);
  core::RemoveAppEventHandler(cellui::kEvShowException, core::Proc2EventHandler(ShowAndPollAgain));
}

}  // namespace
}  // namespace project::testing

namespace project::testing {
namespace {

// The eraser with the engine running from this directory: the engine's own temporary
// directory inside the program's is kept, and so is the program's around it.
TEST_F(MaintenanceTest, EraserKeepsTheEnginesTemporaryDirectory) {
  // Moves the process into the test's directory and reads the system information again, so that
  // the program's temporary directory becomes dir_/TEMP. The destructor also runs when an ASSERT
  // leaves the test early, and stops the engine before the old directory is restored.
  struct Here {
    std::string old;
    explicit Here(const std::string& dir) {
      platform::GetEnv().GetCurrentDirectory(&old);
      platform::GetEnv().SetCurrentDirectory(dir);
      core::InitSystemInfo();
    }
    ~Here() {
      dblayer::znUnInstall();
      platform::GetEnv().SetCurrentDirectory(old);
      core::InitSystemInfo();
    }
  } here(dir_.path());
  Start();
  std::string engine_temp;
  engine::znTempPath(dblayer::ZnContext(), engine_temp);
  ASSERT_FALSE(engine_temp.empty());
  const std::string temp = core::GetTempDirName();
  ASSERT_EQ(temp, dir_ / "TEMP");
  // rfind from position 0 is a prefix test: the engine's directory must lie inside the program's,
  // or the erasure below would prove nothing.
  ASSERT_EQ(engine_temp.rfind(temp + "/", 0), 0u) << engine_temp;
  PutFile(temp + "/stray.tmp", "x");
  PutFile(engine_temp + "/engine.tmp", "e");
  tTempFileEraser* eraser = new tTempFileEraser();
  eraser->ClearDirectory(temp);
  core::DisposeObject(eraser);
  EXPECT_FALSE(Exists(temp + "/stray.tmp"));
  EXPECT_TRUE(Exists(engine_temp + "/engine.tmp"));
  EXPECT_TRUE(Exists(temp));
}

}  // namespace
}  // namespace project::testing

namespace project::testing {
namespace {

// A fatal error takes the watcher to state 2 in a single poll, with one beep and no countdown. The
// next poll throws as after a countdown, but the exit code stays 0 instead of 8.
TEST_F(MaintenanceTest, AFatalEngineErrorEndsTheProgramInOrder) {
  Start();
  ASSERT_EQ(engine::amStartZarnex(), 0);
  dblayer::ZnContext()->io.MarkFatalError();
  engine::amStopZarnex();
  log_.clear();
  Poll();
  EXPECT_EQ(watcher_->State(), 2);
  EXPECT_EQ(g_beeps, 1);
  ASSERT_EQ(Boxes().size(), 1u);
  // A hex escape takes in every hex digit that follows it; the Cyrillic letter ends this one,
  // where a Latin A to F would become part of it.
  EXPECT_EQ(Boxes()[0],
            "\x03Внимание!\rИз-за ошибок операционной системы при работе с файлами работа "
            "программы будет прекращена.");
  std::vector<std::string> notice;
  // Keeps only the lines that begin with the asterisks, so other log output does not disturb the
  // comparison.
  for (const std::string& l : log_)
    if (l.rfind("***", 0) == 0) notice.push_back(l);
  // The poll came a minute after the start.
  EXPECT_EQ(notice, (std::vector<std::string>{"***\r\n", "*** 10:01:00 Внимание!\r\n",
                                              "*** Из-за ошибок операционной системы при работе\r\n",
                                              "*** с файлами работа программы прекращена.\r\n",
                                              "***\r\n"}));
  EXPECT_THROW(Poll(), core::EAppShutDown);
  EXPECT_EQ(core::ProgramExitCode(), 0);
}

}  // namespace
}  // namespace project::testing
