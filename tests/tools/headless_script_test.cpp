// A script's wait for a text on the screen, against a program on the in-memory screen: the
// wait lasts while the program works, and gives up only after two minutes of its rest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cellui/cellui.h"
#include "core/named_events.h"
#include "core/scoped_hook.h"
#include "tools/headless_script/headless_script.h"
#include "platform/env.h"
#include "platform/testing/fake_clock.h"

namespace headless_script {
namespace {

using namespace cellui;

platform::FakeClock* g_clock = nullptr;
platform::Env* g_real = nullptr;  // the system's, for the work's real time
uint64_t g_busy_millis = 0;

void Show(int row, const char* text) {
  uint16_t cells[16];
  const int n = static_cast<int>(std::strlen(text));
  MoveStr(cells, text, 0x1F);
  tDrawBatch batch;  // asks for the repaint
  Console()->WriteLine(0, row, cells, n);
}

// Shows "ready"; the key b makes it work for g_busy_millis of the clock without coming back to
// its loop, then show "done".
class WorkingApp : public tAppObject {
 public:
  void Run() override {
    InitConsole();
    Console()->Activate();
    Console()->EventHook = core::tConsoleEventHook::FromProc([](void* data) {
      const tMsgRecord& r = *static_cast<tMsgRecord*>(data);
      if (r.Msg != WM_CLOSE) return;
      SendCloseAnswer(1);
      Console()->SetAppPending(r);
    });
    Show(0, "ready");
    for (;;) {
      TEvent e;
      GetWindowsEvent(e, true);
      if (e.What == evCommand && e.Command == cmQuit) break;
      if (e.What != evKeyDown || (e.KeyCode & 0xFF) != 'b') continue;
      Show(1, "busy");
      const uint64_t end = g_clock->MonotonicMillis() + g_busy_millis;
      // The work takes its time on the clock the script reads, and a little real time, so
      // that the script looks at the screen many times meanwhile.
      while (g_clock->MonotonicMillis() < end) {
        g_clock->Advance(1000);
        g_real->SleepMillis(1);
      }
      Show(2, "done");
    }
    DoneConsole();
  }
};

void MakeApp(core::tEventCall& call) { *static_cast<tAppObject**>(call.Data) = new WorkingApp; }

class ScriptWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    InitCellUi();
    end_of_run_.emplace(tEndOfRunHooks{[] {}, [] {}});
    core::InstallAppEventHandler(kEvMakeApplication, core::tEventHandler::FromProc(MakeApp));
    g_clock = &clock_;
    g_real = &platform::GetEnv();
    // The clock's sleeps take no time, but every tenth gives the other thread a real moment:
    // the program has to take the script's input and requests while the script waits.
    clock_.SetOnSleep([this] {
      if (++sleeps_ % 10 == 0) g_real->SleepMillis(1);
    });
    script_ = ::testing::TempDir() + "headless_script_test_" + std::to_string(::getpid()) + ".txt";
  }
  void TearDown() override {
    std::remove(script_.c_str());
    g_clock = nullptr;
    core::RemoveAppEventHandler(kEvMakeApplication, core::tEventHandler::FromProc(MakeApp));
    end_of_run_.reset();
    DoneCellUi();
    core::DoneNamedEvents();
  }

  // The script's status after a run of the program under it.
  int RunScriptText(const std::string& text) {
    FILE* f = std::fopen(script_.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    tProgramScreen screen;
    screen.headless = true;
    tScriptRun run;
    run.program = "test";
    run.script = script_;
    platform::ScopedEnv scoped(&clock_);
    ExecuteOnScreen(screen, run);
    return run.status;
  }

  platform::FakeClock clock_;
  std::atomic<uint64_t> sleeps_{0};
  std::string script_;
  std::optional<core::ScopedHook<&SetEndOfRunHooks>> end_of_run_;
};

TEST_F(ScriptWaitTest, AWaitLastsWhileTheProgramWorks) {
  // Five minutes of work on the clock, more than the two minutes a rest may last.
  g_busy_millis = 300000;
  EXPECT_EQ(RunScriptText("wait screen contains ready\ntext b\nwait screen contains done\n"), 0);
}

TEST_F(ScriptWaitTest, AWaitGivesUpAfterTwoMinutesOfRestWithoutTheText) {
  g_busy_millis = 0;
  const uint64_t start = clock_.MonotonicMillis();
  EXPECT_EQ(RunScriptText("wait screen contains ready\nwait screen contains never\n"), 1);
  EXPECT_GE(clock_.MonotonicMillis() - start, 120000u);
}

}  // namespace
}  // namespace headless_script
