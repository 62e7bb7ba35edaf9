// What a failure at any step of a log append, a pack or a rename leaves behind: the platform
// fails the Nth write, sync or rename (or fills the disk), for every N the operation reaches.
// After each, the table opens, verifies and holds every change that was reported done, or is
// a broken maintenance that the mending routine completes; the failing call answers an error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/file_system.h"
#include "engine/table_api.h"
#include "engine/table_log_internal.h"
#include "engine/table_pack.h"
#include "engine/table_repair.h"
#include "engine/table_verify.h"
#include "platform/last_error.h"
#include "platform/testing/fault_env.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using Op = platform::FaultEnv::Op;

struct Fault {
  const char* name;
  Op op;
  uint32_t error;
};

const Fault kFaults[] = {
    {"write", Op::kWrite, platform::kErrorWriteFault},
    {"full", Op::kWrite, platform::kErrorDiskFull},
    {"sync", Op::kSync, platform::kErrorWriteFault},
    {"rename", Op::kRename, platform::kErrorAccessDenied},
};

class FaultInjectionTest : public testing::TableTest {
 protected:
  // A table of three constant records and (`with_log`) one change in its log; closed.
  void MakeTable(const std::string& name, bool with_log = true) {
    tTableHandle h = Create(name, true, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(LoadConstPart(**h, {Record(1, "ONE", 1), Record(2, "TWO", 2), Record(3, "SIX", 3)}),
              0);
    if (with_log) {
      std::vector<uint8_t> r = Record(0, "FOUR", 4);
      ASSERT_EQ(amLogAppend(**h, 0, r.data()), 1);
    }
    ASSERT_EQ(amTableClose(h), 0);
  }
  // The records the table holds, as its log head counts them, after it verifies.
  uint32_t Records(const std::string& name) {
    EXPECT_EQ(znTableVerify(Path(name), "", "", kVerifyIndexBuild), 0);
    tTableHandle h = nullptr;
    EXPECT_EQ(amTableOpen(Path(name), "", "", h, kOmShared), 0);
    if (h == nullptr) return 0;
    tLogState s;
    EXPECT_EQ((*h)->ReadLogHead(s), 0);
    amTableClose(h);
    return s.total;
  }
};

TEST_F(FaultInjectionTest, AFailedLogAppendKeepsEveryCommittedRecord) {
  for (const Fault& f : kFaults) {
    if (f.op == Op::kRename) continue;  // an append renames nothing
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(n));
      const std::string name = std::string("A") + f.name + std::to_string(n);
      MakeTable(name);
      tTableHandle h = nullptr;
      ASSERT_EQ(amTableOpen(Path(name), "", "", h, kOmShared), 0);
      platform::FaultEnv env;
      int32_t rc = 0;
      {
        platform::ScopedEnv scoped(&env);
        env.FailNth(f.op, n, f.error);
        std::vector<uint8_t> r = Record(0, "FIVE", 5);
        rc = amLogAppend(**h, 0, r.data());
      }
      amTableClose(h);
      const bool failed = env.Failed(f.op);
      EXPECT_EQ(rc, failed ? rc : 2);
      // A failed sync after the log head was written may leave the new record in place:
      // what the call reported done is there, what it did not may be.
      const uint32_t records = Records(name);
      if (rc > 0) {
        EXPECT_EQ(records, 5u);
      } else {
        EXPECT_LT(rc, 0);
        EXPECT_TRUE(records == 4u || (f.op == Op::kSync && records == 5u)) << records;
      }
      if (!failed) break;  // every step of the append has failed once
    }
  }
}

TEST_F(FaultInjectionTest, AFailedPackLeavesATableThatVerifiesWithItsRecords) {
  for (const Fault& f : kFaults) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(n));
      const std::string name = std::string("P") + f.name + std::to_string(n);
      MakeTable(name);
      platform::FaultEnv env;
      tZnResult rc = 0;
      {
        platform::ScopedEnv scoped(&env);
        env.FailNth(f.op, n, f.error);
        rc = znUpdateTable(Path(name), "", "", 0);
      }
      const bool failed = env.Failed(f.op);
      EXPECT_EQ(rc, failed ? rc : 0);
      // A failure after the commit leaves a broken maintenance, which is mended forward.
      if (znIsTableMaintenanceBreaked(Path(name))) {
        EXPECT_LT(rc, 0);
        EXPECT_EQ(znRepairBreakedMaintenance(Path(name), 1), 0);
      }
      EXPECT_EQ(Records(name), 4u);
      if (!failed) break;
    }
  }
}

TEST_F(FaultInjectionTest, AFailedRenamePutsEveryMovedFileBack) {
  // The files move in this order, the head last; the Nth rename is the one to fail.
  const struct {
    int nth;
    int kind;
  } kSteps[] = {{1, kTfAssoc}, {2, kTfData}, {3, kTfLog}, {4, kTfImages}, {5, kTfHead}};
  const auto bytes = [&](const std::string& name) {
    std::vector<std::vector<uint8_t>> files;
    for (int k = kTfHead; k <= kTfImages; ++k) files.push_back(Read(File(name, k)));
    return files;
  };
  const auto absent = [&](const std::string& name) {
    for (int k = kTfHead; k <= kTfImages; ++k)
      EXPECT_LT(FileSystem().FileSize(File(name, k)), 0) << name << " " << k;
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.nth);
    const std::string name = "R" + std::to_string(step.nth), target = name + "NEW";
    MakeTable(name);
    const std::vector<std::vector<uint8_t>> before = bytes(name);
    platform::FaultEnv env;
    tZnResult rc = 0;
    {
      platform::ScopedEnv scoped(&env);
      env.FailNth(Op::kRename, step.nth, platform::kErrorAccessDenied);
      rc = znTableRename(Path(name), "", "", Path(target));
    }
    ASSERT_TRUE(env.Failed(Op::kRename));
    EXPECT_EQ(rc, -1);
    tErrorInfo e;
    znExtError(e);
    EXPECT_EQ(e.file_name, File(name, step.kind));
    EXPECT_EQ(e.os_code, platform::kErrorAccessDenied);
    absent(target);
    EXPECT_EQ(bytes(name), before);
    EXPECT_EQ(Records(name), 4u);
  }
  // Without a failure every file moves whole.
  MakeTable("R");
  const std::vector<std::vector<uint8_t>> before = bytes("R");
  ASSERT_EQ(znTableRename(Path("R"), "", "", Path("RNEW")), 0);
  absent("R");
  EXPECT_EQ(bytes("RNEW"), before);
  EXPECT_EQ(Records("RNEW"), 4u);
}

TEST_F(FaultInjectionTest, ARenameCutOffIsNotFinishedByDeletingWhatItMoved) {
  // A process killed after moving the first `moved` files leaves them under the new name and
  // the head, with the rest, under the old one; a repeated rename must not take them as stale.
  const int kinds[] = {kTfAssoc, kTfData, kTfLog, kTfImages};
  const auto bytes = [&](const std::string& name) {
    std::vector<std::vector<uint8_t>> files;
    for (int k = kTfHead; k <= kTfImages; ++k)
      files.push_back(FileSystem().FileSize(File(name, k)) >= 0 ? Read(File(name, k))
                                                                : std::vector<uint8_t>());
    return files;
  };
  for (int moved = 1; moved <= 4; ++moved) {
    SCOPED_TRACE(moved);
    const std::string name = "C" + std::to_string(moved), target = name + "NEW";
    MakeTable(name);
    for (int i = 0; i < moved; ++i)
      ASSERT_TRUE(FileSystem().Rename(File(name, kinds[i]), File(target, kinds[i])));
    const auto before = std::make_pair(bytes(name), bytes(target));
    EXPECT_EQ(znTableRename(Path(name), "", "", Path(target)), -55);
    tErrorInfo e;
    znExtError(e);
    EXPECT_EQ(e.error_name, File(target, kinds[0]));
    EXPECT_EQ(std::make_pair(bytes(name), bytes(target)), before);
    // Put back by hand, the table renames whole with every record.
    for (int i = 0; i < moved; ++i)
      ASSERT_TRUE(FileSystem().Rename(File(target, kinds[i]), File(name, kinds[i])));
    ASSERT_EQ(znTableRename(Path(name), "", "", Path(target)), 0);
    EXPECT_EQ(Records(target), 4u);
  }
}

TEST_F(FaultInjectionTest, ShortReadsAndWritesAreCarriedThrough) {
  platform::FaultEnv env;
  platform::ScopedEnv scoped(&env);
  env.ShortTransfers(7);
  MakeTable("S");
  tTableHandle h = nullptr;
  ASSERT_EQ(amTableOpen(Path("S"), "", "", h, kOmShared), 0);
  std::vector<uint8_t> r = Record(0, "FIVE", 5);
  EXPECT_EQ(amLogAppend(**h, 0, r.data()), 2);
  amTableClose(h);
  ASSERT_EQ(znUpdateTable(Path("S"), "", "", 0), 0);
  EXPECT_EQ(Records("S"), 5u);
}

// Each failure of a pack, a repack in place and a repair answers the result it always has:
// the Nth write, sync or rename failing, for every N the routine reaches.
TEST_F(FaultInjectionTest, EachFailureAnswersItsResultCode) {
  struct Routine {
    const char* name;
    bool with_log;  // the table has a change in its log
    std::function<tZnResult(const std::string&)> run;
    const char* answers;  // per fault, the result of each N until one does not fail
  };
  const Routine routines[] = {
      {"pack", true, [](const std::string& path) { return znUpdateTable(path, "", "", 0); },
       "write: -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0;"
       "full: -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0;"
       "sync: -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0;rename: -1 -1 -1 -1 -1 0;"},
      {"repack", false,
       [](const std::string& path) {
         return znUpdateTable(path, "", "", kPackRepack | kPackRebuildIndexes);
       },
       "write: -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0;"
       "full: -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0;"
       "sync: -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0;rename: -1 -1 0;"},
      {"repair", true,
       [](const std::string& path) { return znRepairTable(path, "", "", true, false); },
       "write: -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0;"
       "full: -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0;"
       "sync: -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 0;rename: -1 -1 0;"},
  };
  for (const Routine& r : routines) {
    SCOPED_TRACE(r.name);
    std::string answers;
    for (const Fault& f : kFaults) {
      answers += std::string(f.name) + ":";
      for (int n = 1; n < 200; ++n) {
        const std::string name = std::string("R") + f.name + std::to_string(n);
        MakeTable(name, r.with_log);
        platform::FaultEnv env;
        tZnResult rc = 0;
        {
          platform::ScopedEnv scoped(&env);
          env.FailNth(f.op, n, f.error);
          rc = r.run(Path(name));
        }
        answers += " " + std::to_string(rc);
        if (znIsTableMaintenanceBreaked(Path(name))) {
          EXPECT_EQ(znRepairBreakedMaintenance(Path(name), 1), 0);
        }
        for (int k = kFkHead; k <= kFkNumberTable; ++k) FileSystem().Delete(File(name, k));
        if (!env.Failed(f.op)) break;
      }
      answers += ";";
    }
    EXPECT_EQ(answers, r.answers);
  }
}

}  // namespace
}  // namespace engine
