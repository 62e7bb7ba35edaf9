// Two real processes: this one holds the database's description file the way an exclusive
// phase does; the other, a framework program in its idle loop, warns and ends with code 8.
// The program starts first: one that starts while the file is held waits instead.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "core/code_pages.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "project/maintenance.h"
#include "tests/platform/test_support.h"

namespace project::testing {
namespace {

// "projtool watch" on the folder DIR (a relative name read from FROM when FROM is not empty),
// its standard output and error into OUT_FILE; the child's id in CHILD.
void StartWatch(const std::string& dir, const std::string& from, const std::string& out_file,
                platform::ProcessId* child, platform::FileHandle* out) {
  platform::Env& env = platform::GetEnv();
  platform::OpenMode out_mode;
  out_mode.read = false;
  out_mode.write = true;
  out_mode.share_read = true;
  out_mode.creation = platform::Creation::kCreateAlways;
  ASSERT_EQ(env.OpenFile(out_file, out_mode, out), 0u);
  platform::ProcessStart start;
  start.argv = {VT_PROJTOOL, "watch", dir, "0.01"};
  start.directory = from;
  start.null_input = true;
  start.output = *out;
  start.error = *out;
  ASSERT_EQ(env.StartProcess(start, child), 0u);
}

// How the program is told its folder: by its full name, or relative to the folder it starts in.
struct tFolderNaming {
  const char* name;
  bool relative;
};

class MaintenanceProcess : public ::testing::TestWithParam<tFolderNaming> {};

INSTANTIATE_TEST_SUITE_P(Naming, MaintenanceProcess,
                         ::testing::Values(tFolderNaming{"Full", false}, tFolderNaming{"Relative", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MaintenanceProcess, AnotherProgramWarnsBeepsAndEndsWithCodeEight) {
  platform::testing::TempDir root;
  platform::Env& env = platform::GetEnv();
  ASSERT_EQ(env.CreateDirectory(root / "shop"), 0u);
  const std::string dir = root / "shop";
  ASSERT_EQ(platform::WriteWholeFile(env, dir + "/SHOP.ZST", "description"), 0u);
  platform::FileHandle out = platform::kInvalidHandle;
  platform::ProcessId child = 0;
  if (GetParam().relative)
    StartWatch("shop", root.path(), dir + "/out.txt", &child, &out);
  else
    StartWatch(dir, "", dir + "/out.txt", &child, &out);
  if (HasFatalFailure()) return;
  std::string output;
  // It runs once its engine is up; only a failing test waits the minute.
  for (int i = 0; i < 3000 && output.find("started") == std::string::npos; ++i) {
    env.SleepMillis(20);
    platform::ReadWholeFile(env, dir + "/out.txt", &output);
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
  for (int i = 0; i < 100 && env.OpenFile(dir + "/SHOP.ZST", exclusive, &held) != 0; ++i)
    env.SleepMillis(10);
  EXPECT_NE(held, platform::kInvalidHandle);
  ASSERT_EQ(env.WaitProcess(child, &code), 0u);
  env.CloseFile(out);
  env.CloseFile(held);

  ASSERT_EQ(platform::ReadWholeFile(env, dir + "/out.txt", &output), 0u);
  EXPECT_EQ(code, 8u) << output;
  // One beep with the warning, ten while counting down, the last with the exit code.
  size_t beeps = 0;
  for (size_t at = 0; (at = output.find("beep ", at)) != std::string::npos; ++at) ++beeps;
  EXPECT_EQ(beeps, 12u) << output;
  // The status row as the program writes it out: UTF-8.
  EXPECT_NE(output.find(core::OemToUtf8(std::string("beep  ") + kMaintenanceWarning)), std::string::npos)
      << output;
  EXPECT_NE(output.find("exit 8"), std::string::npos) << output;
  // It ended in order: its configuration file was written.
  platform::FileInfo info;
  EXPECT_EQ(env.GetFileInfo(dir + "/PROJTOOL.CNF", &info), 0u);
}

// A folder without the database's description: the start's error, in the system's words as
// the terminal reads them (UTF-8), names the description under the folder it was given.
TEST_P(MaintenanceProcess, AMissingDescriptionIsToldInUtf8) {
  platform::testing::TempDir root;
  platform::Env& env = platform::GetEnv();
  ASSERT_EQ(env.CreateDirectory(root / "empty"), 0u);
  platform::FileHandle out = platform::kInvalidHandle;
  platform::ProcessId child = 0;
  const std::string out_file = root / "out.txt";
  if (GetParam().relative)
    StartWatch("empty", root.path(), out_file, &child, &out);
  else
    StartWatch(root / "empty", "", out_file, &child, &out);
  if (HasFatalFailure()) return;
  uint32_t code = 0;
  ASSERT_EQ(env.WaitProcess(child, &code), 0u);
  env.CloseFile(out);
  std::string output;
  ASSERT_EQ(platform::ReadWholeFile(env, out_file, &output), 0u);
  EXPECT_EQ(code, 1u) << output;
  EXPECT_EQ(output, core::OemToUtf8("error Файла ") + (root / "empty") + "/SHOP.ZST" +
                        core::OemToUtf8(" не существует.") + "\nexit 1\n");
}

}  // namespace
}  // namespace project::testing
