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

using engine::testing::RunZntool;
using engine::testing::Station;
using platform::testing::TempDir;

TEST(ZntoolStations, ATransactionOfAKilledStationIsRolledBackLongBeforeItsExpiry) {
  TempDir dir;
  {
    Station a(dir.path(), "ALPHA", {"--trans-timeout", "600"});
    ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
    ASSERT_EQ(a.Ask("add T first"), "ok record 1 image 1");
    ASSERT_EQ(a.Ask("begin T"), "ok sequence 0");
    ASSERT_EQ(a.Ask("add T inside"), "ok record 2 image 2");
    a.Kill();
  }
  // Its station is gone, so the next station that meets the label rolls it back at once.
  Station b(dir.path(), "BETA", {"--instant-wait", "--timeout", "1"});
  ASSERT_EQ(b.Ask("open T"), "ok");
  EXPECT_EQ(b.Ask("state T"),
            "ok total 1 added 1 deleted 0 changed 0 label 1 own 1 1 0 0 trans 0 cut 0");
  EXPECT_EQ(b.Ask("add T later"), "ok record 2 image 2");
  EXPECT_EQ(b.Ask("translog"), "ok 0");
  EXPECT_EQ(b.Ask("state T"),
            "ok total 2 added 2 deleted 0 changed 0 label 0 own 2 2 0 0 trans 0 cut 0");
  EXPECT_EQ(b.Ask("exists T 2"), "ok image 2");
}

TEST(ZntoolStations, TheWorkDirectoryOfAKilledCommandIsRemovedByTheNextProcess) {
  TempDir dir;
  platform::Env& env = platform::GetEnv();
  platform::FileInfo info;
  ASSERT_EQ(env.CreateDirectory(dir / "Z779"), 0u);  // unmarked: nobody's work directory
  {
    Station killed(dir.path(), "Z777");
    killed.Kill();
  }
  ASSERT_EQ(env.GetFileInfo(dir / "Z777", &info), 0u);
  Station live(dir.path(), "Z778");
  EXPECT_NE(env.GetFileInfo(dir / "Z777", &info), 0u);
  // A process that finds a work directory in use leaves it.
  ASSERT_EQ(live.Ask("create T NAME:0:10"), "ok");
  auto [code, text] = RunZntool(dir.path(), {"dump", "T"});
  EXPECT_EQ(code, 0u) << text;
  EXPECT_EQ(env.GetFileInfo(dir / "Z778", &info), 0u);
  EXPECT_EQ(env.GetFileInfo(dir / "Z779", &info), 0u);
  EXPECT_EQ(live.Ask("add T x"), "ok record 1 image 1");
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

TEST(ZntoolStations, RecordRoutinesOfTwoStationsKeepKeysUniqueAndDeletionsSingle) {
  TempDir dir;
  Station a(dir.path(), "ALPHA");
  Station b(dir.path(), "BETA", {"--instant-wait", "--timeout", "1"});
  ASSERT_EQ(a.Ask("create T NAME:0:10:2"), "ok");
  ASSERT_EQ(b.Ask("open T"), "ok");
  // Batches of both stations check the unique key against each other's records.
  EXPECT_EQ(a.Ask("batch T 30"), "ok added 30 rejected 0");
  EXPECT_EQ(b.Ask("batch T 40"), "ok added 40 rejected 30");
  EXPECT_EQ(b.Ask("add T R7").substr(0, 9), "error -25");
  EXPECT_EQ(a.Ask("change T 2 R40").substr(0, 9), "error -25");
  EXPECT_EQ(a.Ask("change T 2 OTHER"), "ok record 2 image 71");
  // A record that one station deleted is gone for the other.
  EXPECT_EQ(a.Ask("delete T 3"), "ok");
  EXPECT_EQ(b.Ask("delete T 3").substr(0, 9), "error -45");
  EXPECT_EQ(b.Ask("change T 3 AGAIN").substr(0, 9), "error -45");
  EXPECT_EQ(b.Ask("scan T"), "ok records 39");
  EXPECT_EQ(b.Ask("change-all T SAME").substr(0, 9), "error -25");
  // A batch deletion inside a transaction holds the other station off until it ends.
  ASSERT_EQ(a.Ask("begin T"), "ok sequence 0");
  EXPECT_EQ(a.Ask("delete-all T"), "ok deleted 39");
  EXPECT_EQ(b.Ask("add T LATE").substr(0, 9), "error -72");
  EXPECT_EQ(a.Ask("rollback"), "ok");
  EXPECT_EQ(b.Ask("add T LATE"), "ok record 71 image 72");
  EXPECT_EQ(b.Ask("scan T"), "ok records 40");
  // Without a unique key a batch change of one station goes over the other's records.
  ASSERT_EQ(a.Ask("create U NAME:0:10"), "ok");
  EXPECT_EQ(a.Ask("batch U 3"), "ok added 3 rejected 0");
  ASSERT_EQ(b.Ask("open U"), "ok");
  EXPECT_EQ(b.Ask("change-all U SAME"), "ok changed 3");
  EXPECT_EQ(a.Ask("state U"),
            "ok total 3 added 3 deleted 0 changed 3 label 0 own 3 3 0 0 trans 0 cut 0");
  a.Ask("quit");
  b.Ask("quit");
  for (const char* table : {"T", "U"}) {
    auto [code, text] = RunZntool(dir.path(), {"verify", table});
    EXPECT_EQ(code, 0u) << text;
  }
}

// Inside its transaction a station reads back and changes again the records it added or
// changed in it; another station sees none of it until the commit.
TEST(ZntoolStations, RecordsChangedInATransactionAreReadAndChangedAgainInIt) {
  TempDir dir;
  Station a(dir.path(), "ALPHA");
  Station b(dir.path(), "BETA", {"--instant-wait", "--timeout", "1"});
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(a.Ask("append T 10"), "ok appended 10");
  ASSERT_EQ(b.Ask("open T"), "ok");
  ASSERT_EQ(a.Ask("begin T"), "ok sequence 0");
  ASSERT_EQ(a.Ask("change T 7 A7"), "ok record 7 image 11");
  EXPECT_EQ(a.Ask("get T 7"), "ok 7 A7");
  EXPECT_EQ(a.Ask("change T 7 B7"), "ok record 7 image 12");
  ASSERT_EQ(a.Ask("add T NEW"), "ok record 11 image 13");
  EXPECT_EQ(a.Ask("get T 11"), "ok 11 NEW");
  EXPECT_EQ(a.Ask("change T 11 NEW2"), "ok record 11 image 14");
  EXPECT_EQ(b.Ask("get T 7"), "ok 7 R7");
  EXPECT_EQ(b.Ask("get T 11").substr(0, 10), "error -44 ");
  ASSERT_EQ(a.Ask("commit"), "ok");
  EXPECT_EQ(b.Ask("get T 7"), "ok 7 B7");
  EXPECT_EQ(b.Ask("get T 11"), "ok 11 NEW2");
  EXPECT_EQ(b.Ask("scan T"), "ok records 11");
}

// The verbs of a station are one table: a verb given too few or too many words, or naming a
// table not open here, is a bad command that changes nothing; --help names every verb.
TEST(ZntoolStations, AVerbWithTheWrongWordsIsABadCommandAndChangesNothing) {
  TempDir dir;
  Station a(dir.path(), "ALPHA");
  ASSERT_EQ(a.Ask("create T NAME:0:10"), "ok");
  ASSERT_EQ(a.Ask("add T first"), "ok record 1 image 1");
  for (const char* command : {"frobnicate T", "open", "open T 1 2", "create T", "close", "cache now",
                              "add T", "add T a b", "add U a", "delete T", "change T 1",
                              "get T 0", "delete-all", "drop", "begin", "commit"})
    EXPECT_EQ(a.Ask(command), "error 0 bad command") << command;
  EXPECT_EQ(a.Ask("state T"),
            "ok total 1 added 1 deleted 0 changed 0 label 0 own 1 1 0 0 trans 0 cut 0");
  EXPECT_EQ(a.Ask("find T first"), "ok found 1 1");
  a.Ask("quit");

  auto [code, text] = RunZntool(dir.path(), {"--help"});
  EXPECT_EQ(code, 0u);
  for (const char* verb : {"create TABLE FIELD...", "open TABLE [MODE]", "exists TABLE N", "translog",
                           "rollback", "quit"})
    EXPECT_NE(text.find(std::string("\n      ") + verb), std::string::npos) << verb;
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
  EXPECT_EQ(a.Ask("batch T 4294967297").substr(0, 9), "error -5 ");
  EXPECT_EQ(a.Ask("state T"),
            "ok total 1 added 1 deleted 0 changed 0 label 0 own 1 1 0 0 trans 0 cut 0");
}

}  // namespace
