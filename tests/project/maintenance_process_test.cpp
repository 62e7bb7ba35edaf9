// Two real processes: this one holds the database's description file the way an exclusive
// phase does; the other, a framework program in its idle loop, warns and ends with code 8.
// The program starts first: one that starts while the file is held waits instead.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/env.h"
#include "platform/whole_files.h"
#include "project/maintenance.h"
#include "tests/platform/test_support.h"

namespace project::testing {
namespace {

TEST(MaintenanceProcess, AnotherProgramWarnsBeepsAndEndsWithCodeEight) {
  platform::testing::TempDir dir;
  platform::Env& env = platform::GetEnv();
  ASSERT_EQ(platform::WriteWholeFile(env, dir / "SHOP.ZST", "description"), 0u);
  platform::OpenMode out_mode;
  out_mode.read = false;
  out_mode.write = true;
  out_mode.share_read = true;
  out_mode.creation = platform::Creation::kCreateAlways;
  platform::FileHandle out = platform::kInvalidHandle;
  ASSERT_EQ(env.OpenFile(dir / "out.txt", out_mode, &out), 0u);
  platform::ProcessStart start;
  start.argv = {VT_PROJTOOL, "watch", dir.path(), "0.01"};
  start.null_input = true;
  start.output = out;
  start.error = out;
  platform::ProcessId child = 0;
  ASSERT_EQ(env.StartProcess(start, &child), 0u);
  std::string output;
  // It runs once its engine is up; only a failing test waits the minute.
  for (int i = 0; i < 3000 && output.find("started") == std::string::npos; ++i) {
    env.SleepMillis(20);
    platform::ReadWholeFile(env, dir / "out.txt", &output);
  }
  uint32_t code = 0;
  if (output.find("started") == std::string::npos) {
    kill(child, SIGKILL);
    env.WaitProcess(child, &code);
    FAIL() << output;
  }
  platform::OpenMode exclusive;
  exclusive.write = true;
  platform::FileHandle held = platform::kInvalidHandle;
  // Its watcher's probe may have the file open for a moment.
  for (int i = 0; i < 100 && env.OpenFile(dir / "SHOP.ZST", exclusive, &held) != 0; ++i)
    env.SleepMillis(10);
  EXPECT_NE(held, platform::kInvalidHandle);
  ASSERT_EQ(env.WaitProcess(child, &code), 0u);
  env.CloseFile(out);
  env.CloseFile(held);

  ASSERT_EQ(platform::ReadWholeFile(env, dir / "out.txt", &output), 0u);
  EXPECT_EQ(code, 8u) << output;
  // One beep with the warning, ten while counting down, the last with the exit code.
  size_t beeps = 0;
  for (size_t at = 0; (at = output.find("beep ", at)) != std::string::npos; ++at) ++beeps;
  EXPECT_EQ(beeps, 12u) << output;
  EXPECT_NE(output.find(std::string("beep  ") + kMaintenanceWarning), std::string::npos) << output;
  EXPECT_NE(output.find("exit 8"), std::string::npos) << output;
  // It ended in order: its configuration file was written.
  platform::FileInfo info;
  EXPECT_EQ(env.GetFileInfo(dir / "PROJTOOL.CNF", &info), 0u);
}

}  // namespace
}  // namespace project::testing
