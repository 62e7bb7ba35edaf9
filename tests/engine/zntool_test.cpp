// zntool driven from several processes at once: one holds a file and a range, the others meet
// the share modes and the lock and report the engine's texts and codes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/engine/zntool_process.h"
#include "tests/platform/test_support.h"

namespace {

using engine::testing::RunZntool;
using engine::testing::ZntoolProcess;
using platform::testing::TempDir;
using platform::testing::U8;

TEST(Zntool, TwoProcessesMeetShareModesAndLocks) {
  TempDir dir;
  const std::string file = dir / "T.ZDT";
  std::ofstream(file) << std::string(100, 'x');

  ZntoolProcess holder(dir.path(), {"lock", file, "0", "10", "-"});
  ASSERT_EQ(holder.Line(), "locked");

  auto [lock_code, lock_text] = RunZntool(dir.path(), {"--instant-wait", "lock", file, "5", "1"});
  EXPECT_EQ(lock_code, 1u);
  EXPECT_NE(lock_text.find(U8(u8"Код ОС: 33. Операция СУБД: 11.\n")), std::string::npos)
      << lock_text;
  auto [open_code, open_text] =
      RunZntool(dir.path(), {"--instant-wait", "open", file, "exclusive"});
  EXPECT_EQ(open_code, 1u);
  EXPECT_NE(open_text.find(U8(u8"Код ОС: 32. Операция СУБД: 6.\n")), std::string::npos)
      << open_text;
  EXPECT_EQ(RunZntool(dir.path(), {"open", file, "shared"}),
            std::make_pair(0u, std::string("opened\n")));

  holder.EndInput();
  EXPECT_EQ(holder.Wait(), 0u);
  EXPECT_EQ(RunZntool(dir.path(), {"lock", file, "5", "1"}),
            std::make_pair(0u, std::string("locked\n")));
  EXPECT_EQ(RunZntool(dir.path(), {"open", file, "exclusive"}),
            std::make_pair(0u, std::string("opened\n")));
}

}  // namespace
