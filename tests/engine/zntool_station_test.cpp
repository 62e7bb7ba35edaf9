// Transactions across real processes: zntool stations, each with its own name, share a table
// and the transaction log of one directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/platform/test_support.h"

namespace {

using platform::testing::TempDir;

// A zntool station: commands go to its standard input, one answer line comes back each.
class Station {
 public:
  Station(const std::string& dir, const std::string& name, std::vector<std::string> options = {}) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    platform::ProcessStart start;
    start.argv = {VT_ZNTOOL, "--temp", dir, "--trans", dir};
    start.argv.insert(start.argv.end(), options.begin(), options.end());
    start.argv.push_back("station");
    start.argv.push_back(name);
    start.directory = dir;
    start.input = in[0];
    start.output = out[1];
    EXPECT_EQ(platform::GetEnv().StartProcess(start, &pid_), 0u);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    EXPECT_EQ(Line(), "ready");
  }
  ~Station() {
    if (input_ >= 0) close(input_);
    close(output_);
    if (pid_ > 0) {
      uint32_t code;
      platform::GetEnv().WaitProcess(pid_, &code);
    }
  }
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    EXPECT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return Line();
  }
  std::string Line() {
    std::string line;
    char c;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Dies without a word, as a station whose machine fails.
  void Kill() {
    kill(pid_, SIGKILL);
    uint32_t code;
    platform::GetEnv().WaitProcess(pid_, &code);
    pid_ = -1;
  }

 private:
  platform::ProcessId pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

TEST(ZntoolStations, ATransactionOfADeadStationIsRolledBackAfterItsExpiry) {
  TempDir dir;
  {
    Station a(dir.path(), "ALPHA", {"--trans-timeout", "60"});
    ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
    ASSERT_EQ(a.Ask("add T first"), "ok record 1 image 1");
    ASSERT_EQ(a.Ask("begin T"), "ok sequence 0");
    ASSERT_EQ(a.Ask("add T inside"), "ok record 2 image 2");
    a.Kill();
  }
  // Before the expiry another station waits for the table and gives up with -72.
  Station b(dir.path(), "BETA", {"--instant-wait", "--timeout", "2"});
  ASSERT_EQ(b.Ask("open T"), "ok");
  EXPECT_EQ(b.Ask("state T"),
            "ok total 1 added 1 deleted 0 changed 0 label 1 own 1 1 0 0 trans 0 cut 0");
  EXPECT_EQ(b.Ask("add T late").substr(0, 9), "error -72");
  EXPECT_EQ(b.Ask("translog"), "ok 1");
  EXPECT_EQ(b.Line(), "ALPHA 0 T");
  // After it a station rolls the dead transaction back and works on the table.
  Station c(dir.path(), "GAMMA", {"--clock-ahead", "120"});
  ASSERT_EQ(c.Ask("open T"), "ok");
  EXPECT_EQ(c.Ask("add T later"), "ok record 2 image 2");
  EXPECT_EQ(c.Ask("translog"), "ok 0");
  EXPECT_EQ(c.Ask("state T"),
            "ok total 2 added 2 deleted 0 changed 0 label 0 own 2 2 0 0 trans 0 cut 0");
  EXPECT_EQ(c.Ask("exists T 2"), "ok image 2");
}

TEST(ZntoolStations, CommitAfterTheLabelWasClearedGivesMinus71AndRollsBack) {
  TempDir dir;
  Station a(dir.path(), "ALPHA", {"--trans-timeout", "30"});
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(a.Ask("create U NAME:0:10"), "ok");
  ASSERT_EQ(a.Ask("begin T U"), "ok sequence 0");
  ASSERT_EQ(a.Ask("add T one"), "ok record 1 image 1");
  ASSERT_EQ(a.Ask("add U one"), "ok record 1 image 1");
  {
    // A station whose clock is past the expiry takes ALPHA's transaction for dead.
    Station b(dir.path(), "BETA", {"--clock-ahead", "60"});
    ASSERT_EQ(b.Ask("open T"), "ok");
    EXPECT_EQ(b.Ask("add T two"), "ok record 1 image 1");
    EXPECT_EQ(b.Ask("translog"), "ok 0");
  }
  EXPECT_EQ(a.Ask("commit").substr(0, 9), "error -71");
  EXPECT_EQ(a.Ask("state T"),
            "ok total 1 added 1 deleted 0 changed 0 label 0 own 0 0 0 0 trans 0 cut 0");
  EXPECT_EQ(a.Ask("state U"),
            "ok total 0 added 0 deleted 0 changed 0 label 0 own 0 0 0 0 trans 0 cut 0");
  EXPECT_EQ(a.Ask("exists T 1"), "ok image 1");
}

TEST(ZntoolStations, AStationClearsItsOwnLeftTransactionsWhenItStarts) {
  TempDir dir;
  {
    Station a(dir.path(), "ALPHA", {"--trans-timeout", "600"});
    ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
    ASSERT_EQ(a.Ask("begin T"), "ok sequence 0");
    a.Kill();
  }
  Station again(dir.path(), "alpha");
  EXPECT_EQ(again.Ask("translog"), "ok 0");
  ASSERT_EQ(again.Ask("open T"), "ok");
  EXPECT_EQ(again.Ask("add T x"), "ok record 1 image 1");
}

}  // namespace
