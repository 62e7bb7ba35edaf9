// Transactions across real processes: zntool stations, each with its own name, share a table
// and the transaction log of one directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/engine/zntool_process.h"
#include "tests/platform/test_support.h"

namespace {

using engine::testing::Station;
using platform::testing::TempDir;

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

TEST(ZntoolStations, NumbersBeyond32BitsAreRefusedNotCut) {
  TempDir dir;
  Station a(dir.path(), "ALPHA");
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(a.Ask("add T first"), "ok record 1 image 1");
  // Cut to 32 bits, 4294967296 is 0 (a new record) and 4294967297 is record 1.
  for (const char* command : {"change T 4294967296 x", "change T 4294967297 x",
                              "delete T 4294967297", "exists T 4294967297"}) {
    EXPECT_EQ(a.Ask(command).substr(0, 10), "error -44 ") << command;
  }
  EXPECT_EQ(a.Ask("change T 99999999999999999999 x"), "error 0 bad command");
  EXPECT_EQ(a.Ask("open U 4294967297").substr(0, 9), "error -5 ");
  EXPECT_EQ(a.Ask("state T"),
            "ok total 1 added 1 deleted 0 changed 0 label 0 own 1 1 0 0 trans 0 cut 0");
}

}  // namespace
