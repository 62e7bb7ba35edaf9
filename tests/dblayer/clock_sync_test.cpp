// The station clock against the server's, with a fake server time and a fake station clock.
#include "core/app_hooks.h"
#include "core/clock.h"
#include "core/idle_manager.h"
#include "core/system_hooks.h"
#include "dblayer/clock_sync.h"
#include "dblayer/net_config.h"
#include "platform/testing/fake_clock.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

constexpr int64_t kNow = 177000000000;  // hundredths since 1970
// A path that names a server, unlike dir_.path(), so the server is asked for its time. Unescaped
// it reads as in the error message expected below.
const char kRemote[] = "\\\\SRV\\DB\\";

// The server's time is the station's plus delta, alternately `spread` more and less.
class FakeServer : public tTimeSource {
 public:
  bool ServerTime(std::string_view, int64_t& hundredths) override {
    // Failed requests are counted too, so the tests can check the number of attempts. Counting
    // first makes the first answer odd: with delta 1000 and spread 50 the answers are 1050, 950,
    // 1050 and so on past kNow.
    ++calls;
    if (fail) return false;
    hundredths = kNow + delta + ((calls % 2) != 0 ? spread : -spread);
    return true;
  }
  int64_t delta = 0;
  int64_t spread = 0;
  bool fail = false;
  int calls = 0;
};

class FakeClock : public tStationClock {
 public:
  // The time stays at kNow even after SetSysTime, so a set clock does not change the next
  // deviation.
  int64_t GetSysTime() override { return kNow; }
  uint32_t SetSysTime(int64_t hundredths) override {
    set.push_back(hundredths);
    return 0;
  }
  std::vector<int64_t> set;
};

std::vector<std::string>* g_status = nullptr;
// The hook is a plain function and cannot capture the fixture, so it reaches the list through
// g_status. SetUp therefore sets the pointer before it installs the hook.
void* RecordStatus(void*, const std::string& text, int) {
  g_status->push_back(text);
  return nullptr;
}

class ClockSyncTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    // std::optional lets the hooks be installed here and taken off in TearDown, while the fakes
    // they point to are still alive.
    source_.emplace(&server_);
    station_clock_.emplace(&clock_);
    g_status = &status_;
    status_hook_.emplace(RecordStatus);
  }
  void TearDown() override {
    status_hook_.reset();
    source_.reset();
    station_clock_.reset();
    // The settings are shared by the whole process. Without the return to defaults, a test that
    // turned set_clock on would change the following ones.
    SetClockSyncSettings({});
    DbLayerTest::TearDown();
  }
  // Searches all lines logged so far in the test, so a match may come from an earlier step.
  bool Logged(const std::string& part) {
    for (const std::string& line : log_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  FakeServer server_;
  FakeClock clock_;
  std::optional<core::ScopedHook<&SetTimeSource>> source_;
  std::optional<core::ScopedHook<&SetStationClock>> station_clock_;
  std::optional<core::ScopedHook<&core::SetStatusMessageHook>> status_hook_;
  std::vector<std::string> status_;
};

TEST_F(ClockSyncTest, LocalDatabaseIsLeftAlone) {
  // The server is set to fail, but since it is never asked, the step still returns the regular 120
  // minutes in milliseconds.
  server_.fail = true;
  SetServerTime(dir_.path());
  tTimeSynchronizer sync(dir_.path());
  EXPECT_EQ(sync.Step(), 120u * 60000u);
  EXPECT_EQ(server_.calls, 0);
}

TEST_F(ClockSyncTest, DeviationOf50IsPreciseAnd51IsNot) {
  server_.delta = 1000;
  struct Case {
    int64_t spread;
    bool precise;
  } cases[] = {{0, true}, {50, true}, {51, false}};
  // The answers swing evenly around the delta, so their mean is exactly 1000 in each case. The
  // delta is delivered even when the result is false.
  for (const Case& c : cases) {
    server_.spread = c.spread;
    int64_t delta = 0;
    EXPECT_EQ(GetRemoteDelta(kRemote, delta), c.precise) << c.spread;
    EXPECT_EQ(delta, 1000);
  }
  // Five imprecise measures: the start fails.
  server_.calls = 0;
  // The spread is still 51 from the last case, so each measure is imprecise. Five measures of 200
  // requests give the 1000 calls expected below.
  EXPECT_EQ(ErrorOf([] { SetServerTime(kRemote); }),
            "Ошибка. Не удалось синхронизировать время с сервером \\\\SRV\\DB\\.");
  EXPECT_EQ(server_.calls, 5 * 200);
}

TEST_F(ClockSyncTest, ClockIsSetOnlyWhenEnabledAndWithinTheBound) {
  server_.delta = 1000;
  SetServerTime(kRemote);
  // With the default settings the deviation is logged and the clock is left as it is.
  EXPECT_TRUE(clock_.set.empty());
  EXPECT_TRUE(Logged("расходятся с часами сервера на 1000"));
  ClockSyncSettings on;
  on.set_clock = true;
  SetClockSyncSettings(on);
  SetServerTime(kRemote);
  EXPECT_EQ(clock_.set, (std::vector<int64_t>{kNow + 1000}));
  EXPECT_TRUE(Logged("переведены на 1000"));
  // One past the bound is the smallest deviation refused. The list of set times keeps its single
  // entry from the call before.
  server_.delta = on.max_step + 1;
  SetServerTime(kRemote);
  EXPECT_EQ(clock_.set.size(), 1u);
  EXPECT_TRUE(Logged("больше допустимого"));
}

TEST_F(ClockSyncTest, TwoFailuresRetryEachMinuteTheThirdWarnsAndEnds) {
  ClockSyncSettings on;
  on.set_clock = true;
  SetClockSyncSettings(on);
  server_.fail = true;
  tTimeSynchronizer sync(kRemote);
  EXPECT_EQ(sync.Step(), 60000u);
  EXPECT_EQ(sync.Step(), 60000u);
  EXPECT_TRUE(status_.empty());
  // The third failure in a row returns five minutes in place of one and moves the state to 1. The
  // exit code stays 0 until the step after that.
  EXPECT_EQ(sync.Step(), 300000u);
  EXPECT_EQ(sync.State(), 1);
  ASSERT_EQ(status_.size(), 1u);
  // rfind with position 0 matches at the start only. The time that follows in the message is not
  // compared.
  EXPECT_EQ(status_[0].rfind("Не удалось установить время, программа будет прервана в ", 0), 0u);
  EXPECT_TRUE(Logged("Выход из программы из-за ошибки установки времени."));
  EXPECT_EQ(sync.ExitCode(), 0);
  sync.Step();
  EXPECT_EQ(sync.State(), 2);
  EXPECT_EQ(sync.ExitCode(), 8);
}

TEST_F(ClockSyncTest, WithoutSettingTheClockFailuresOnlyWarn) {
  server_.fail = true;
  tTimeSynchronizer sync(kRemote);
  sync.Step();
  sync.Step();
  // The third failure goes back to the regular period here and leaves the state at 0, because the
  // program ends only when it was meant to set the clock.
  EXPECT_EQ(sync.Step(), 120u * 60000u);
  EXPECT_EQ(sync.State(), 0);
  EXPECT_EQ(sync.ExitCode(), 0);
  EXPECT_TRUE(status_.empty());
  server_.fail = false;
  EXPECT_EQ(sync.Step(), 120u * 60000u);
  // One success clears the count, so only failures in a row add up.
  EXPECT_EQ(sync.Failures(), 0);
}

}  // namespace
}  // namespace dblayer::testing

namespace dblayer::testing {
namespace {

core::tSObject* g_owner = nullptr;

// The check on the application's idle time: every step sets the time of the next, and the
// third failure in a row ends the run with exit code 8 about five minutes later.
TEST_F(ClockSyncTest, OnIdleTimeTheCheckRetriesWarnsAndEndsTheProgram) {
  platform::FakeClock ticks{core::CivilTime{2026, 12, 14, 10, 0, 0, 0, 0}};
  platform::ScopedEnv scoped{&ticks};
  // The ticks are set before the check is created, because its first period is counted from then.
  ticks.SetTicks(1000);
  ClockSyncSettings on;
  on.set_clock = true;
  SetClockSyncSettings(on);
  // The exit code belongs to the process, so it is cleared here and again at the end of the test.
  core::SetProgramExitCode(0);
  server_.fail = true;
  g_owner = new core::tSObject;
  // The check goes with g_owner and is not deleted here. The pointer must not be used after
  // DisposeObject.
  auto* idle = new tTimeSyncIdle(g_owner, kRemote);
  // Sends one idle event and tells whether a handler did any work. False means that the check was
  // not due yet.
  const auto idle_event = [] {
    uint8_t worked = 0;
    core::SendEvent(core::GetAppEventList(), core::kEvIdle, &worked);
    return worked != 0;
  };
  // Minutes turned into ticks of a millisecond: a period of 120 gives 7200000.
  const uint32_t period = uint32_t{CurrentNetValues().sync_period} * 60000u;
  ticks.SetTicks(1000 + period - 1);
  EXPECT_FALSE(idle_event());
  EXPECT_EQ(server_.calls, 0);
  ticks.SetTicks(1000 + period);
  EXPECT_TRUE(idle_event());  // first failure: again in a minute
  ticks.SetTicks(1000 + period + 59999);
  EXPECT_FALSE(idle_event());
  ticks.SetTicks(1000 + period + 60000);
  EXPECT_TRUE(idle_event());  // second
  ticks.SetTicks(1000 + period + 120000);
  EXPECT_TRUE(idle_event());  // third: warned, five minutes left
  EXPECT_EQ(idle->Synchronizer().State(), 1);
  ASSERT_EQ(status_.size(), 1u);
  // The third failure came at 120000 past the period, and 300000 more make 420000. This step sets
  // the exit code, and the idle event five seconds later throws EAppShutDown.
  ticks.SetTicks(1000 + period + 420000);
  EXPECT_TRUE(idle_event());
  EXPECT_EQ(core::ProgramExitCode(), 8);
  ticks.SetTicks(1000 + period + 425000);
  EXPECT_THROW(idle_event(), core::EAppShutDown);
  // The check closes with its owner: nothing is left on idle time.
  core::DisposeObject(g_owner);
  ticks.SetTicks(1000 + period + 900000);
  // The count is taken after the owner is gone. An idle event long past any due time must not add
  // to it.
  const int calls = server_.calls;
  EXPECT_FALSE(idle_event());
  EXPECT_EQ(server_.calls, calls);
  core::SetProgramExitCode(0);
}

}  // namespace
}  // namespace dblayer::testing
