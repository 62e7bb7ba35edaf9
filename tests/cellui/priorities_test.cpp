// Priorities: the Windows numbers as nice values, the start from the project ini, and the
// dialog that applies a choice and writes the ini.
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "core/ini_access.h"
#include "core/scoped_hook.h"
#include "core/system_info.h"
#include "platform/env.h"
#include "platform/thread_priority.h"
#include "tests/platform/test_support.h"

namespace cellui {
namespace {

using testing_support::AppTest;
using testing_support::KeyEv;

// Notes every nice value asked for; refuses a negative one as an unprivileged user is refused.
class FakeNice : public platform::NiceControl {
 public:
  uint32_t SetNice(uint32_t thread_id, int nice) override {
    // Noted before the answer is chosen, so refused requests show up in the list too.
    calls.emplace_back(thread_id, nice);
    return nice < 0 ? 5 : 0;
  }
  std::vector<std::pair<uint32_t, int>> calls;
};

class PrioritiesTest : public AppTest {
 protected:
  // Priorities are process-wide, so they are reset before and after each test. The move to the
  // temporary directory comes before InitSystemInfo, and TearDown closes that down before moving
  // back, so the ini stays out of the real working directory.
  void SetUp() override {
    AppTest::SetUp();
    platform::ResetPriorities();
    nice_control_.emplace(&nice);
    platform::GetEnv().GetCurrentDirectory(&saved_cwd_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
    core::InitSystemInfo();
  }
  void TearDown() override {
    core::DoneSystemInfo();
    platform::GetEnv().SetCurrentDirectory(saved_cwd_);
    nice_control_.reset();
    platform::ResetPriorities();
    SetWindowThreadId(0);
    AppTest::TearDown();
  }
  // Reads in binary so that the \r\n line ends can be compared exactly. A file that cannot be
  // opened gives an empty string.
  std::string IniBytes() {
    std::ifstream in(core::ProjectIniFileName(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void PutIni(const std::string& bytes) {
    std::ofstream out(core::ProjectIniFileName(), std::ios::binary);
    out << bytes;
  }

  // Declared before the hook that points to it, so it is destroyed after the hook.
  FakeNice nice;
  // Optional, so that the hook can be set in SetUp and taken off in TearDown, not bound to the
  // fixture's lifetime.
  std::optional<core::ScopedHook<&platform::SetNiceControl>> nice_control_;
  platform::testing::TempDir dir_;
  std::string saved_cwd_;
  const uint32_t self_ = platform::GetEnv().CurrentThreadId();
};

TEST(PriorityNumbers, ClassBasePlusThreadOffsetClamped) {
  // The class gives a base (64 is 10, 128 is -5) and the thread level adds an offset (-2 is 4, 1
  // is -2). The sum is held within -20 to 19, so 64 with -15 stops at 19. Unknown numbers count as
  // 0.
  struct {
    int32_t cls;
    int32_t thread;
    int nice;
  } cases[] = {{64, 0, 10},   {32, 0, 0},    {128, 0, -5}, {256, 0, -10}, {32, -15, 19},
               {32, -2, 4},   {32, -1, 2},   {32, 1, -2},  {32, 2, -4},   {32, 15, -10},
               {64, -15, 19}, {256, 15, -20}, {999, 3, 0}};
  for (const auto& c : cases) EXPECT_EQ(platform::NiceFor(c.cls, c.thread), c.nice) << c.cls << " " << c.thread;
}

TEST_F(PrioritiesTest, NoIniStartsNormal) {
  UseSystemParameter();
  EXPECT_EQ(platform::GetPriorityClass(), 32);
  EXPECT_EQ(platform::GetThreadPriority(self_), 0);
  // Normal priority is still asked for explicitly, once, for the calling thread.
  EXPECT_EQ(nice.calls, (std::vector<std::pair<uint32_t, int>>{{self_, 0}}));
}

TEST_F(PrioritiesTest, TheIniIsReadInItsCodePage) {
  PutIni("[\x91\xA8\xE1\xE2\xA5\xAC\xA0]\r\n"                                  // Система
         "\x8A\xAB\xA0\xE1\xE1 \xAF\xE0\xA8\xAE\xE0\xA8\xE2\xA5\xE2\xA0=64\r\n"  // Класс приоритета
         "\x8E\xE1\xAD\xAE\xA2\xAD\xA0\xEF \xAD\xA8\xE2\xEC=-2\r\n");           // Основная нить
  UseSystemParameter();
  EXPECT_EQ(platform::GetPriorityClass(), 64);
  EXPECT_EQ(platform::GetThreadPriority(self_), -2);
  // Class 64 gives 10 and level -2 adds 4.
  EXPECT_EQ(nice.calls.back(), (std::pair<uint32_t, int>{self_, 14}));
}

TEST_F(PrioritiesTest, ARefusedNiceValueIsLoggedAndKept) {
  // The names are plain source literals here, not code page bytes, and must be found as well.
  // Class 128 gives -5 and level 2 adds -4.
  PutIni("[Система]\r\nКласс приоритета=128\r\nОсновная нить=2\r\n");
  UseSystemParameter();  // nice -9: refused, the run goes on
  // The stored numbers stay as the ini asked, although the nice value behind them was turned down.
  EXPECT_EQ(platform::GetPriorityClass(), 128);
  EXPECT_EQ(platform::GetThreadPriority(self_), 2);
}

TEST_F(PrioritiesTest, AGarbledIniGivesTheDefaults) {
  // The explicit length is needed because the text starts with a zero byte, which would otherwise
  // end it at once.
  PutIni(std::string("\x00\xFF[\xC3\xA4\r\n=\n[Система\r\nКласс приоритета=abc\r\n", 39));
  UseSystemParameter();
  EXPECT_EQ(platform::GetPriorityClass(), 32);
  EXPECT_EQ(platform::GetThreadPriority(self_), 0);
}

TEST_F(PrioritiesTest, NumbersOffTheTablesShowAsNormal) {
  // 300 and 3 are in neither table, so both button groups fall back to their normal entry.
  tSystemPriorityDialog d(300, 3, 15);
  EXPECT_EQ(d.ClassButtons->Value, 1);
  EXPECT_EQ(d.ThreadButtons->Value, 3);  // "Обычный"
  d.ShowThread(7);                       // brought into the list
  EXPECT_EQ(d.ThreadShown, 1);
  // 15 is the last of the seven levels, hence index 6.
  EXPECT_EQ(d.ThreadButtons->Value, 6);
  d.ShowThread(0);
  // The odd number 3 survives being shown as normal, so merely switching between threads does not
  // alter it.
  EXPECT_EQ(d.ThreadPriorities[0], 3);  // looking is no choice
}

TEST_F(PrioritiesTest, AcceptedDialogAppliesAndWritesTheIni) {
  // A made-up id that differs from the test's own thread, so the two threads' levels can be told
  // apart.
  SetWindowThreadId(4242);
  // Class one down (Высокий), the second thread, its level one down (Выше обычного), accept.
  Script({KeyEv(0x5000), KeyEv(0x0F09), KeyEv(0x5000), KeyEv(0x0F09), KeyEv(0x5000),
          KeyEv(0x1C0D)});
  ShowSystemPriorityDialog();
  EXPECT_EQ(platform::GetPriorityClass(), 128);
  EXPECT_EQ(platform::GetThreadPriority(self_), 0);
  EXPECT_EQ(platform::GetThreadPriority(4242), 1);
  // Class 128 gives -5 and level 1 adds -2. The fake refuses -7, but the request is noted and the
  // chosen level stands.
  EXPECT_EQ(nice.calls.back(), (std::pair<uint32_t, int>{4242, -7}));
  EXPECT_EQ(IniBytes(),
            "[\x91\xA8\xE1\xE2\xA5\xAC\xA0]\r\n"
            "\x8A\xAB\xA0\xE1\xE1 \xAF\xE0\xA8\xAE\xE0\xA8\xE2\xA5\xE2\xA0=128\r\n"
            "\x8E\xE1\xAD\xAE\xA2\xAD\xA0\xEF \xAD\xA8\xE2\xEC=0\r\n"
            "\x8D\xA8\xE2\xEC \xA2\xA2\xAE\xA4\xA0-\xA2\xEB\xA2\xAE\xA4\xA0=1\r\n");
  // Only the first two are read at the next start.
  platform::ResetPriorities();
  // The reset has dropped what the dialog applied, so the 128 found below can only come from the
  // file.
  UseSystemParameter();
  EXPECT_EQ(platform::GetPriorityClass(), 128);
  EXPECT_EQ(platform::GetThreadPriority(4242), 0);
}

TEST_F(PrioritiesTest, CancelledDialogChangesNothing) {
  // Down changes the class button before Esc, so there is a pending choice for the cancel to drop.
  Script({KeyEv(0x5000), KeyEv(0x011B)});
  ShowSystemPriorityDialog();
  EXPECT_EQ(platform::GetPriorityClass(), 32);
  EXPECT_TRUE(nice.calls.empty());
  platform::FileInfo info;
  // A nonzero result means the lookup failed: cancelling did not even create the ini.
  EXPECT_NE(platform::GetEnv().GetFileInfo(core::ProjectIniFileName(), &info), 0u);
}

}  // namespace
}  // namespace cellui
