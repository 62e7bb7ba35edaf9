// A report program that loops for ever is broken off by the user's Esc or Ctrl+Break waiting in
// the window system's key queue: the machine looks at it every few thousand jumps, and the run
// ends with the user's break (error 11) through the runner's error entry and message.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/system_hooks.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_env.h"
#include "tests/cellui/app_fixture.h"
#include "tests/forms/program_fixture.h"

namespace forms {
namespace {

using testing_support::RunListing;
using testing_support::tLinesRunner;

// Counts in the data segment for ever; the error entry writes a line.
constexpr const char* kForever =
    "data 16\n"
    "start main\n"
    "error onerror\n"
    "main:\n"
    "  flagson FLAGS\n"
    "top:\n"
    "  incl 4\n"
    "  jmp top\n"
    "  end\n"
    "onerror:\n"
    "  pushs \"error entry\"\n"
    "  pushb 10\n"
    "  pushb 1\n"
    "  call 1\n"
    "  end\n";

// The same count, ended after 20000 rounds.
constexpr const char* kCounted =
    "data 16\n"
    "start main\n"
    "main:\n"
    "top:\n"
    "  incl 4\n"
    "  load 4 4\n"
    "  pushl 20000\n"
    "  cmp 16 5\n"
    "  jt top\n"
    "  pushs \"done\"\n"
    "  pushb 10\n"
    "  pushb 1\n"
    "  call 1\n"
    "  end\n";

std::string Listing(const char* listing, uint16_t flags) {
  std::string text = listing;
  const size_t at = text.find("FLAGS");
  if (at != std::string::npos) text.replace(at, 5, std::to_string(flags));
  return text;
}

class UserBreakTest : public cellui::testing_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    dblayer::InitConverters();
  }
  // A key as the terminal's thread puts it into the console's input.
  void Press(uint32_t virtual_key, uint32_t shift) {
    cellui::MainWindow()->AddEvent(cellui::KeyRecord(cellui::WM_KEYDOWN, virtual_key, 0, shift));
  }

  platform::MemoryEnv memory_;
  // Frozen: the first look at the queue comes after the first few thousand jumps, never later.
  platform::FakeClock clock_{{}, &memory_};
  platform::ScopedEnv scoped_{&clock_};
};

TEST_F(UserBreakTest, EscOrCtrlBreakEndsAProgramThatLoopsForEver) {
  const struct {
    const char* name;
    uint32_t key;
    uint32_t shift;
    uint16_t flags;
  } cases[] = {
      {"Esc", 27, 0, 0},
      {"Ctrl+Break", 3, cellui::kKeyCtrl, 0},
      {"Esc, errors ignored (flag 0x80)", 27, 0, pfIgnoreErrors},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Press(c.key, c.shift);
    tLinesRunner p;
    // Only for a machine that never looks: the budget's stop leaves the key in the queue.
    p.SetInstructionBudget(200000000);
    const std::string message = RunListing(p, "P.KLM", Listing(kForever, c.flags));
    EXPECT_EQ(message.substr(0, message.find("по адресу")),
              "Ошибка выполнения ведомости \"P.KLM\"\r\rОшибка 11 ");
    EXPECT_NE(message.find("\"Ctrl-Break нажата\""), std::string::npos) << message;
    // The error entry ran, as for any failure of the program.
    EXPECT_EQ(p.written, "error entry\r\n");
    // The key was the machine's: none is left for the window system.
    EXPECT_EQ(cellui::DriversKeyPressed(), 0);
  }
}

TEST_F(UserBreakTest, AnotherKeyLeavesTheProgramRunning) {
  Press('A', 0);
  tLinesRunner p;
  EXPECT_EQ(RunListing(p, "P.KLM", kCounted), "");
  EXPECT_EQ(p.written, "done\r\n");
}

// Without a window system the core's key-pressed question answers Esc at once: that is no
// break.
class UserBreakWithoutWindowsTest : public testing_support::ProgramTest {};

TEST_F(UserBreakWithoutWindowsTest, NothingBreaksTheProgramOff) {
  ASSERT_EQ(cellui::ActiveConsole(), nullptr);
  ASSERT_EQ(core::KeyPressed(), 27);
  tLinesRunner p;
  EXPECT_EQ(Run(p, kCounted), "");
  EXPECT_EQ(p.written, "done\r\n");
}

TEST_F(UserBreakTest, ThePollIsAskedEveryFewThousandJumpsAtMostOncePerStepOfTheClock) {
  static int asked;
  asked = 0;
  ScopedBreakPoll poll([](TProcLang&) {
    ++asked;
    return false;
  });
  tLinesRunner p;
  ASSERT_EQ(RunListing(p, "P.KLM", kCounted), "");
  // 20000 jumps: the clock stands still, so only the first look asks.
  EXPECT_EQ(asked, 1);

  asked = 0;
  ScopedBreakPoll each([](TProcLang&) {
    ++asked;
    platform::GetEnv().SleepMillis(kBreakPollMillis);
    return false;
  });
  tLinesRunner q;
  ASSERT_EQ(RunListing(q, "P.KLM", kCounted), "");
  EXPECT_EQ(asked, 20000 / static_cast<int>(kBreakCheckJumps));
}

}  // namespace
}  // namespace forms
