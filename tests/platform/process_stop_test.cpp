// Outside programs looked at without waiting and stopped: a program that ends on the terminate
// request, one that ignores it and is killed after its grace, one that ended on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/platform/test_support.h"

namespace platform {
namespace {

// The script gets `marker` as $0.
ProcessId Start(Env& env, const std::string& script, const std::string& marker = "sh") {
  std::string sh;
  EXPECT_EQ(env.FindProgram("sh", &sh), 0u);
  ProcessStart start;
  start.argv = {sh, "-c", script, marker};
  start.null_input = true;
  ProcessId pid = 0;
  EXPECT_EQ(env.StartProcess(start, &pid), 0u);
  return pid;
}

TEST(ProcessStop, RunningProgramsAreStoppedAndTheirEndIsReported) {
  Env& env = GetEnv();
  const struct {
    const char* script;
    uint32_t grace;
    uint32_t code;
  } cases[] = {
      // Ends on the terminate request: 128 + SIGTERM.
      {"exec sleep 60", 5000, 143},
      // Ignores it: killed once the grace is over, 128 + SIGKILL.
      {"trap '' TERM; : > \"$0\"; while :; do sleep 1; done", 200, 137},
  };
  testing::TempDir dir;
  const std::string marker = dir.path() + "/ready";
  for (const auto& c : cases) {
    const ProcessId pid = Start(env, c.script, marker);
    // A script that ignores the request says when it does: a request before would end it.
    FileInfo info;
    if (std::string(c.script).find("trap") != std::string::npos)
      while (env.GetFileInfo(marker, &info) != 0) env.SleepMillis(10);
    bool ended = true;
    uint32_t code = 0;
    ASSERT_EQ(env.PollProcess(pid, &ended, &code), 0u) << c.script;
    EXPECT_FALSE(ended) << c.script;
    ASSERT_EQ(env.StopProcess(pid, c.grace, &code), 0u) << c.script;
    EXPECT_EQ(code, c.code) << c.script;
    // Reaped: nothing of it is left to wait for.
    EXPECT_NE(env.WaitProcess(pid, &code), 0u) << c.script;
  }
}

TEST(ProcessStop, AProgramThatEndedIsReportedByThePoll) {
  Env& env = GetEnv();
  const ProcessId pid = Start(env, "exit 7");
  bool ended = false;
  uint32_t code = 0;
  // It ends on its own; the poll sees it at some look.
  while (!ended) {
    ASSERT_EQ(env.PollProcess(pid, &ended, &code), 0u);
    if (!ended) env.SleepMillis(10);
  }
  EXPECT_EQ(code, 7u);
}

}  // namespace
}  // namespace platform
