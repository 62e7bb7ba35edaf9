// Share modes between handles of one process and between processes, and byte-range locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>
#include <thread>

#include "platform/env.h"
#include "platform/last_error.h"
#include "tests/platform/test_support.h"

namespace platform {
namespace {

using testing::Child;
using testing::TempDir;

constexpr OpenMode kReadExclusive{.read = true};
constexpr OpenMode kReadWriteExclusive{.read = true, .write = true};
constexpr OpenMode kReadShareRead{.read = true, .share_read = true};
constexpr OpenMode kReadShareWrite{.read = true, .share_write = true};
constexpr OpenMode kReadShareAll{.read = true, .share_read = true, .share_write = true};
constexpr OpenMode kWriteShareAll{
    .read = false, .write = true, .share_read = true, .share_write = true};
constexpr OpenMode kReadWriteShareRead{.read = true, .write = true, .share_read = true};
constexpr OpenMode kReadWriteShareAll{
    .read = true, .write = true, .share_read = true, .share_write = true};

struct ShareCase {
  const char* label;
  OpenMode first;
  OpenMode second;
  uint32_t expected;
};

const ShareCase kShareCases[] = {
    {"read excl / read+share all", kReadExclusive, kReadShareAll, kErrorSharingViolation},
    {"read+share all / read excl", kReadShareAll, kReadExclusive, kErrorSharingViolation},
    {"rw excl / read+share all", kReadWriteExclusive, kReadShareAll, kErrorSharingViolation},
    {"read+share read / read+share read", kReadShareRead, kReadShareRead, kErrorSuccess},
    {"read+share read / read+share all", kReadShareRead, kReadShareAll, kErrorSuccess},
    {"read+share read / rw+share all", kReadShareRead, kReadWriteShareAll, kErrorSharingViolation},
    {"read+share all / read+share read", kReadShareAll, kReadShareRead, kErrorSuccess},
    {"rw+share all / read+share read", kReadWriteShareAll, kReadShareRead, kErrorSharingViolation},
    {"rw+share all / read+share all", kReadWriteShareAll, kReadShareAll, kErrorSuccess},
    {"rw+share all / rw+share all", kReadWriteShareAll, kReadWriteShareAll, kErrorSuccess},
    {"rw+share read / read+share all", kReadWriteShareRead, kReadShareAll, kErrorSuccess},
    {"rw+share read / rw+share all", kReadWriteShareRead, kReadWriteShareAll,
     kErrorSharingViolation},
    {"read+share write / write+share all", kReadShareWrite, kWriteShareAll, kErrorSuccess},
    {"read+share write / read+share all", kReadShareWrite, kReadShareAll, kErrorSharingViolation},
};

class ShareModes : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = dir_ / "share.dat";
    FileHandle h;
    ASSERT_EQ(env_.OpenFile(name_, {.write = true, .creation = Creation::kCreateNew}, &h), 0u);
    size_t done;
    ASSERT_EQ(env_.WriteFile(h, "0123456789", 10, &done), 0u);
    env_.CloseFile(h);
  }

  Env& env_ = PosixEnvInstance();
  TempDir dir_;
  std::string name_;
};

TEST_F(ShareModes, TwoHandlesOfOneProcess) {
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(c.label);
    FileHandle first, second;
    ASSERT_EQ(env_.OpenFile(name_, c.first, &first), 0u);
    EXPECT_EQ(env_.OpenFile(name_, c.second, &second), c.expected);
    if (c.expected == kErrorSuccess) {
      env_.CloseFile(second);
    } else {
      EXPECT_EQ(second, kInvalidHandle);
      EXPECT_EQ(GetLastError(), c.expected);
    }
    env_.CloseFile(first);
  }
}

TEST_F(ShareModes, TwoProcesses) {
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(c.label);
    FileHandle first;
    ASSERT_EQ(env_.OpenFile(name_, c.first, &first), 0u);
    Child child([&](Child::Channel&) {
      FileHandle h;
      return static_cast<int>(PosixEnvInstance().OpenFile(name_, c.second, &h));
    });
    EXPECT_EQ(static_cast<uint32_t>(child.Wait()), c.expected);
    env_.CloseFile(first);
  }
}

TEST_F(ShareModes, ClosingLetsTheNextOpenIn) {
  FileHandle first, second;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteExclusive, &first), 0u);
  EXPECT_EQ(env_.OpenFile(name_, kReadShareAll, &second), kErrorSharingViolation);
  env_.CloseFile(first);
  ASSERT_EQ(env_.OpenFile(name_, kReadShareAll, &second), 0u);
  env_.CloseFile(second);
}

TEST_F(ShareModes, RefusedTruncatingOpenLeavesTheFile) {
  FileHandle first, second;
  ASSERT_EQ(env_.OpenFile(name_, kReadShareRead, &first), 0u);
  OpenMode truncate{.read = true,
                    .write = true,
                    .share_read = true,
                    .share_write = true,
                    .creation = Creation::kCreateAlways};
  EXPECT_EQ(env_.OpenFile(name_, truncate, &second), kErrorSharingViolation);
  int64_t size = 0;
  env_.GetFileSize(first, &size);
  EXPECT_EQ(size, 10);
  env_.CloseFile(first);
  ASSERT_EQ(env_.OpenFile(name_, truncate, &second), 0u);
  env_.GetFileSize(second, &size);
  EXPECT_EQ(size, 0);
  env_.CloseFile(second);
}

TEST_F(ShareModes, AccessIsCheckedPerHandle) {
  FileHandle h;
  ASSERT_EQ(env_.OpenFile(name_, kReadShareAll, &h), 0u);
  size_t done = 99;
  EXPECT_EQ(env_.WriteFile(h, "x", 1, &done), kErrorAccessDenied);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(env_.SetEndOfFile(h), kErrorAccessDenied);
  char buffer[4];
  EXPECT_EQ(env_.ReadFile(h, buffer, 4, &done), 0u);
  EXPECT_EQ(done, 4u);
  env_.CloseFile(h);
}

TEST_F(ShareModes, ReadOnlyFileOpensForReading) {
  ASSERT_EQ(chmod(name_.c_str(), 0444), 0);
  FileHandle h, other;
  ASSERT_EQ(env_.OpenFile(name_, kReadShareRead, &h), 0u);
  EXPECT_EQ(env_.OpenFile(name_, kReadShareRead, &other), 0u);
  env_.CloseFile(other);
  EXPECT_EQ(env_.OpenFile(name_, kReadExclusive, &other), kErrorSharingViolation);
  env_.CloseFile(h);
}

TEST_F(ShareModes, DeleteAndRenameRefuseAnOpenFile) {
  FileHandle h;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &h), 0u);
  EXPECT_EQ(env_.DeleteFile(name_), kErrorSharingViolation);
  EXPECT_EQ(env_.RenameFile(name_, dir_ / "moved.dat"), kErrorSharingViolation);
  env_.CloseFile(h);
  EXPECT_EQ(env_.RenameFile(name_, dir_ / "moved.dat"), 0u);
  EXPECT_EQ(env_.DeleteFile(dir_ / "moved.dat"), 0u);
}

// Whether a holder has write access is seen from another process, whatever its sharing.
// Stations starting at once each delete a file nobody holds and open it anew: whoever opens
// last must share the file with the others, never hold one a delete has taken from the name.
TEST_F(ShareModes, ADeleteNeverTakesTheFileOfAnOpenerStartingAtTheSameTime) {
  constexpr int kStations = 8;
  constexpr OpenMode kStationMode{.read = true,
                                  .write = true,
                                  .share_read = true,
                                  .share_write = true,
                                  .creation = Creation::kOpenAlways};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    env_.DeleteFile(name_);
    std::vector<std::unique_ptr<Child>> stations;
    for (int id = 0; id < kStations; ++id) {
      stations.emplace_back(new Child([&, id](Child::Channel& channel) {
        Env& env = PosixEnvInstance();
        if (channel.Receive() != 'g') return 10;
        FileHandle h = kInvalidHandle;
        for (int attempt = 0; attempt < 3 && h == kInvalidHandle; ++attempt) {
          env.DeleteFile(name_);
          if (env.OpenFile(name_, kStationMode, &h) != 0) h = kInvalidHandle;
        }
        if (h == kInvalidHandle) return 11;
        const uint8_t mark = static_cast<uint8_t>(id + 1);
        size_t done = 0;
        if (env.WriteFileAt(h, id, &mark, 1, &done) != 0) return 12;
        channel.Send('o');
        if (channel.Receive() != 'c') return 13;
        uint8_t marks[kStations] = {};
        if (env.ReadFileAt(h, 0, marks, kStations, &done) != 0) return 14;
        for (int k = 0; k < kStations; ++k)
          if (marks[k] != k + 1) return 20 + k;  // this station's file lacks station k's mark
        return 0;
      }));
    }
    for (auto& s : stations) s->Send('g');
    for (auto& s : stations) EXPECT_EQ(s->Receive(), 'o');
    for (auto& s : stations) s->Send('c');
    for (auto& s : stations) EXPECT_EQ(s->Wait(), 0);
    if (HasFailure()) break;
  }
}

TEST_F(ShareModes, OpenForWritingTellsWhetherAWriterHoldsTheFile) {
  auto writer_seen = [&] {
    Child child([&](Child::Channel&) {
      bool writer = false;
      if (PosixEnvInstance().OpenForWriting(name_, &writer) != 0) return 2;
      return writer ? 1 : 0;
    });
    return child.Wait();
  };
  EXPECT_EQ(writer_seen(), 0);
  FileHandle h;
  ASSERT_EQ(env_.OpenFile(name_, kReadExclusive, &h), 0u);
  EXPECT_EQ(writer_seen(), 0);
  env_.CloseFile(h);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteExclusive, &h), 0u);
  EXPECT_EQ(writer_seen(), 1);
  env_.CloseFile(h);
  EXPECT_EQ(writer_seen(), 0);
}

class ByteLocks : public ShareModes {};

TEST_F(ByteLocks, ConflictBetweenHandlesAndProcesses) {
  FileHandle a, b;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &b), 0u);
  ASSERT_EQ(env_.LockRange(a, 100, 10), 0u);
  EXPECT_EQ(env_.LockRange(b, 105, 10), kErrorLockViolation);
  EXPECT_EQ(env_.LockRange(b, 110, 10), 0u);  // adjacent, not overlapping
  Child child([&](Child::Channel&) {
    Env& env = PosixEnvInstance();
    FileHandle h;
    if (env.OpenFile(name_, kReadWriteShareAll, &h) != 0) return 1;
    if (env.LockRange(h, 95, 6) != kErrorLockViolation) return 2;
    if (env.LockRange(h, 120, 5) != 0) return 3;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
  env_.CloseFile(a);
  env_.CloseFile(b);
}

TEST_F(ByteLocks, SameHandleLockingAgainIsRefused) {
  FileHandle a;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
  ASSERT_EQ(env_.LockRange(a, 0, 10), 0u);
  EXPECT_EQ(env_.LockRange(a, 0, 10), kErrorLockViolation);
  EXPECT_EQ(env_.LockRange(a, 9, 1), kErrorLockViolation);
  env_.CloseFile(a);
}

TEST_F(ByteLocks, UnlockMustMatchTheRangeExactly) {
  FileHandle a, b;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &b), 0u);
  ASSERT_EQ(env_.LockRange(a, 0, 10), 0u);
  ASSERT_EQ(env_.LockRange(a, 10, 10), 0u);
  EXPECT_EQ(env_.UnlockRange(a, 0, 5), kErrorNotLocked);
  EXPECT_EQ(env_.UnlockRange(a, 0, 20), kErrorNotLocked);
  EXPECT_EQ(env_.UnlockRange(b, 0, 10), kErrorNotLocked);
  ASSERT_EQ(env_.UnlockRange(a, 0, 10), 0u);
  // The neighbour locked by the same handle stays locked.
  EXPECT_EQ(env_.LockRange(b, 0, 10), 0u);
  EXPECT_EQ(env_.LockRange(b, 15, 1), kErrorLockViolation);
  env_.CloseFile(a);
  env_.CloseFile(b);
}

// Several ranges let go of together: exactly the named ones go, whether the system is asked
// once (nothing else of the handle's between them) or range by range; one not held stops the
// call there with 158, leaving it and those after it as they were.
TEST_F(ByteLocks, SeveralRangesGoTogetherAndOnlyThoseNamed) {
  struct Case {
    const char* label;
    bool other_between;  // the handle holds a range between the named ones
    bool one_missing;    // the second named range is not held
  };
  const Case cases[] = {
      {"alone in their span", false, false},
      {"another range between", true, false},
      {"one not held", false, true},
  };
  const Env::LockedRange named[] = {{0, 18}, {0x7FFE0000, 1}, {0x7FFF0000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileHandle a, b;
    ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
    ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &b), 0u);
    for (size_t i = 0; i < 3; ++i) {
      if (!(c.one_missing && i == 1)) {
        ASSERT_EQ(env_.LockRange(a, named[i].offset, named[i].length), 0u);
      }
    }
    if (c.other_between) {
      ASSERT_EQ(env_.LockRange(a, 1000, 1), 0u);
    }
    EXPECT_EQ(env_.UnlockRanges(a, named, 3), c.one_missing ? kErrorNotLocked : 0u);
    // Free now: the first always, the last unless the call stopped before it.
    EXPECT_EQ(env_.LockRange(b, 0, 18), 0u);
    EXPECT_EQ(env_.LockRange(b, 0x7FFF0000, 1), c.one_missing ? kErrorLockViolation : 0u);
    EXPECT_EQ(env_.LockRange(b, 1000, 1), c.other_between ? kErrorLockViolation : 0u);
    // What is still held here is still named exactly.
    if (c.one_missing) {
      EXPECT_EQ(env_.UnlockRange(a, 0x7FFF0000, 1), 0u);
    }
    if (c.other_between) {
      EXPECT_EQ(env_.UnlockRange(a, 1000, 1), 0u);
    }
    EXPECT_EQ(env_.UnlockRange(a, 0, 18), kErrorNotLocked);
    env_.CloseFile(a);
    env_.CloseFile(b);
  }
}

TEST_F(ByteLocks, ClosingAnotherDescriptorKeepsTheLock) {
  FileHandle a, b;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
  ASSERT_EQ(env_.LockRange(a, 0, 4), 0u);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &b), 0u);
  env_.CloseFile(b);
  int raw = open(name_.c_str(), O_RDONLY);  // a descriptor outside the Env as well
  close(raw);
  Child child([&](Child::Channel&) {
    FileHandle h;
    PosixEnvInstance().OpenFile(name_, kReadWriteShareAll, &h);
    return static_cast<int>(PosixEnvInstance().LockRange(h, 0, 4));
  });
  EXPECT_EQ(static_cast<uint32_t>(child.Wait()), kErrorLockViolation);
  env_.CloseFile(a);
}

TEST_F(ByteLocks, ALockIsHeldUntilTheOtherProcessLetsGo) {
  Child child([&](Child::Channel& ch) {
    FileHandle h;
    PosixEnvInstance().OpenFile(name_, kReadWriteShareAll, &h);
    PosixEnvInstance().LockRange(h, 0, 0xFFFFFFFFull);
    ch.Send('L');
    ch.Receive();
    PosixEnvInstance().UnlockRange(h, 0, 0xFFFFFFFFull);
    ch.Send('U');
    ch.Receive();
    return 0;
  });
  FileHandle a;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
  ASSERT_EQ(child.Receive(), 'L');
  EXPECT_EQ(env_.LockRange(a, 1000, 1), kErrorLockViolation);
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'U');
  EXPECT_EQ(env_.LockRange(a, 1000, 1), 0u);
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  env_.CloseFile(a);
}

TEST_F(ByteLocks, AWaitingLockIsServedWhenTheHolderLetsGoOrEnds) {
  for (const char how : {'u', 'x'}) {
    SCOPED_TRACE(how);
    Child child([&](Child::Channel& ch) {
      FileHandle h;
      PosixEnvInstance().OpenFile(name_, kReadWriteShareAll, &h);
      PosixEnvInstance().LockRange(h, 0, 4);
      ch.Send('L');
      if (ch.Receive() == 'u') {
        PosixEnvInstance().UnlockRange(h, 0, 4);
        ch.Receive();
      }
      return 0;  // ending the process drops its locks
    });
    FileHandle a;
    ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
    ASSERT_EQ(child.Receive(), 'L');
    // A wait far longer than the test: it must end because the lock went, not by time.
    uint32_t result = 1;
    std::thread waiter([&] { result = env_.LockRangeWait(a, 2, 4, 600000); });
    child.Send(how);
    waiter.join();
    EXPECT_EQ(result, 0u);
    if (how == 'u') child.Send('x');
    EXPECT_EQ(child.Wait(), 0);
    env_.CloseFile(a);
  }
}

TEST_F(ByteLocks, AWaitingLockGivesUpAfterItsTime) {
  FileHandle a, b;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &b), 0u);
  ASSERT_EQ(env_.LockRange(a, 0, 4), 0u);
  // Twice: the second wait is timed by the thread's timer that the first one made.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(env_.LockRangeWait(b, 2, 4, 50), kErrorLockViolation);
  EXPECT_EQ(env_.LockRangeWait(a, 3, 1, 50), kErrorLockViolation);  // its own range
  EXPECT_EQ(env_.LockRangeWait(b, 4, 4, 50), 0u);
  EXPECT_EQ(env_.UnlockRange(b, 4, 4), 0u);
  env_.CloseFile(a);
  env_.CloseFile(b);
}

TEST_F(ByteLocks, ReadOnlyHandleCanLock) {
  FileHandle r, w;
  ASSERT_EQ(env_.OpenFile(name_, kReadShareAll, &r), 0u);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &w), 0u);
  ASSERT_EQ(env_.LockRange(r, 0, 8), 0u);
  EXPECT_EQ(env_.LockRange(w, 4, 8), kErrorLockViolation);
  env_.CloseFile(r);
  env_.CloseFile(w);
}

TEST_F(ByteLocks, SharedLocksLiveTogetherAndKeepExclusiveOnesOut) {
  FileHandle a, b, c;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &b), 0u);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &c), 0u);
  ASSERT_EQ(env_.LockRangeShared(a, 0, 1, false), 0u);
  ASSERT_EQ(env_.LockRangeShared(b, 0, 1, false), 0u);
  EXPECT_EQ(env_.LockRange(c, 0, 1), kErrorLockViolation);
  ASSERT_EQ(env_.UnlockRange(a, 0, 1), 0u);
  EXPECT_EQ(env_.LockRange(c, 0, 1), kErrorLockViolation);  // b still shares it
  ASSERT_EQ(env_.UnlockRange(b, 0, 1), 0u);
  ASSERT_EQ(env_.LockRange(c, 0, 1), 0u);
  EXPECT_EQ(env_.LockRangeShared(a, 0, 1, false), kErrorLockViolation);
  EXPECT_EQ(env_.LockRangeShared(c, 0, 2, false),
            kErrorLockViolation);  // not exactly its own range
  for (FileHandle h : {a, b, c}) env_.CloseFile(h);
}

TEST_F(ByteLocks, ExclusiveTurningSharedLetsAWaiterIn) {
  FileHandle a;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
  ASSERT_EQ(env_.LockRange(a, 0, 1), 0u);
  Child child([&](Child::Channel& ch) {
    Env& env = PosixEnvInstance();
    FileHandle h;
    if (env.OpenFile(name_, kReadWriteShareAll, &h) != 0) return 1;
    if (env.LockRangeShared(h, 0, 1, false) != kErrorLockViolation) return 2;
    ch.Send('w');
    if (env.LockRangeShared(h, 0, 1, true) != 0) return 3;
    ch.Send('s');
    ch.Receive();
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'w');
  ASSERT_EQ(env_.LockRangeShared(a, 0, 1, false), 0u);
  EXPECT_EQ(child.Receive(), 's');
  FileHandle b;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &b), 0u);
  EXPECT_EQ(env_.LockRange(b, 0, 1), kErrorLockViolation);
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_EQ(env_.UnlockRange(a, 0, 1), 0u);
  EXPECT_EQ(env_.LockRange(b, 0, 1), 0u);
  env_.CloseFile(a);
  env_.CloseFile(b);
}

TEST_F(ShareModes, DeletingTheFileOfAnOpenHandle) {
  FileHandle a, b;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &a), 0u);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteShareAll, &b), 0u);
  const std::string link = dir_ / "link.dat";
  ASSERT_EQ(symlink(name_.c_str(), link.c_str()), 0);
  bool same = false;
  ASSERT_EQ(env_.SameFile(a, name_, &same), 0u);
  EXPECT_TRUE(same);
  ASSERT_EQ(env_.SameFile(a, link, &same), 0u);
  EXPECT_FALSE(same);
  EXPECT_EQ(env_.DeleteOpenFile(a, link), kErrorFileNotFound);
  EXPECT_EQ(env_.DeleteOpenFile(a, name_), kErrorSharingViolation);  // b holds it too
  env_.CloseFile(b);
  ASSERT_EQ(env_.DeleteOpenFile(a, name_), 0u);
  ASSERT_EQ(env_.SameFile(a, name_, &same), 0u);
  EXPECT_FALSE(same);
  // A newer file of that name is not the handle's.
  ASSERT_EQ(env_.OpenFile(name_, {.write = true, .creation = Creation::kCreateNew}, &b), 0u);
  env_.CloseFile(b);
  ASSERT_EQ(env_.SameFile(a, name_, &same), 0u);
  EXPECT_FALSE(same);
  EXPECT_EQ(env_.DeleteOpenFile(a, name_), kErrorFileNotFound);
  FileInfo info;
  EXPECT_EQ(env_.GetFileInfo(name_, &info), 0u);
  env_.CloseFile(a);
}

TEST_F(ShareModes, ReadingAtAnOffset) {
  struct Case {
    int64_t offset;
    size_t count;
    uint32_t rc;
    const char* bytes;
  };
  const Case cases[] = {
      {0, 4, 0, "0123"}, {8, 5, 0, "89"}, {10, 3, 0, ""}, {20, 3, 0, ""},
      {-1, 3, kErrorNegativeSeek, ""},
  };
  FileHandle h, w;
  ASSERT_EQ(env_.OpenFile(name_, kReadShareAll, &h), 0u);
  for (const Case& c : cases) {
    char buffer[8] = {};
    size_t done = 99;
    EXPECT_EQ(env_.ReadFileAt(h, c.offset, buffer, c.count, &done), c.rc) << c.offset;
    EXPECT_EQ(std::string(buffer, done), c.bytes) << c.offset;
  }
  ASSERT_EQ(env_.OpenFile(name_, kWriteShareAll, &w), 0u);
  char byte = 0;
  size_t done = 0;
  EXPECT_EQ(env_.ReadFileAt(w, 0, &byte, 1, &done), kErrorAccessDenied);
  env_.CloseFile(w);
  env_.CloseFile(h);
}

// A write at an offset, beyond the end too (the gap reads as zeros), and the file's size set
// in one call; a read-only handle and a negative place are refused.
TEST_F(ShareModes, WritingAtAnOffsetAndSettingTheSize) {
  struct Case {
    int64_t offset;
    const char* bytes;
    int64_t size;  // SetFileSize afterwards; -1 none
    uint32_t rc;
    std::string after;
  };
  const Case cases[] = {
      {2, "ab", -1, 0, "01ab456789"},
      {12, "xy", -1, 0, std::string("0123456789\0\0xy", 14)},
      {0, "Z", 4, 0, "Z123"},
      {3, "", 12, 0, std::string("0123456789\0\0", 12)},
      {-1, "q", -1, kErrorNegativeSeek, "0123456789"},
  };
  for (const Case& c : cases) {
    FileHandle w;
    ASSERT_EQ(env_.OpenFile(name_, {.write = true, .creation = Creation::kCreateAlways}, &w), 0u);
    size_t done = 0;
    ASSERT_EQ(env_.WriteFile(w, "0123456789", 10, &done), 0u);
    EXPECT_EQ(env_.WriteFileAt(w, c.offset, c.bytes, std::strlen(c.bytes), &done), c.rc)
        << c.offset;
    if (c.rc == 0) {
      EXPECT_EQ(done, std::strlen(c.bytes));
    }
    if (c.size >= 0) {
      EXPECT_EQ(env_.SetFileSize(w, c.size), 0u);
    }
    env_.CloseFile(w);
    FileHandle r;
    ASSERT_EQ(env_.OpenFile(name_, kReadShareAll, &r), 0u);
    char buffer[32] = {};
    ASSERT_EQ(env_.ReadFileAt(r, 0, buffer, sizeof buffer, &done), 0u);
    EXPECT_EQ(std::string(buffer, done), c.after) << c.offset;
    size_t none = 0;
    EXPECT_EQ(env_.WriteFileAt(r, 0, "x", 1, &none), kErrorAccessDenied);
    EXPECT_EQ(env_.SetFileSize(r, 1), kErrorAccessDenied);
    env_.CloseFile(r);
  }
}

// A range copied inside the system and the same through a wrapper, which copies block by
// block through its own reads and writes: the same bytes, fewer only at the source's end.
TEST_F(ShareModes, CopyingARangeBetweenFiles) {
  struct Case {
    int64_t from, to;
    size_t count, done;
    std::string after;
  };
  const Case cases[] = {
      {0, 0, 10, 10, "0123456789"},
      {4, 2, 3, 3, "ab456fgh"},
      {6, 0, 10, 4, "6789efgh"},        // the source ends first
      {10, 0, 5, 0, "abcdefgh"},        // nothing left to copy
      {0, 10, 2, 2, std::string("abcdefgh\0\0" "01", 12)},  // beyond the end: a gap of zeros
  };
  EnvWrapper wrapper(&env_);
  for (Env* env : {&env_, static_cast<Env*>(&wrapper)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.to));
      const std::string target = dir_ / "target.dat";
      FileHandle from, to;
      ASSERT_EQ(env->OpenFile(name_, kReadShareAll, &from), 0u);
      ASSERT_EQ(env->OpenFile(target, {.write = true, .creation = Creation::kCreateAlways}, &to),
                0u);
      size_t done = 0;
      ASSERT_EQ(env->WriteFile(to, "abcdefgh", 8, &done), 0u);
      EXPECT_EQ(env->CopyFileRange(from, c.from, to, c.to, c.count, &done), 0u);
      EXPECT_EQ(done, c.done);
      env->CloseFile(to);
      char buffer[32] = {};
      ASSERT_EQ(env->OpenFile(target, kReadShareAll, &to), 0u);
      ASSERT_EQ(env->ReadFileAt(to, 0, buffer, sizeof buffer, &done), 0u);
      EXPECT_EQ(std::string(buffer, done), c.after);
      // A handle not open for writing takes nothing.
      EXPECT_EQ(env->CopyFileRange(from, 0, to, 0, 4, &done), kErrorAccessDenied);
      EXPECT_EQ(done, 0u);
      env->CloseFile(to);
      env->CloseFile(from);
    }
  }
}

TEST_F(ShareModes, ClosingADeletedFileGivesUpTheHandleAtOnce) {
  // A file that still has its name closes at once: its share bytes go with the call.
  FileHandle a, b;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteExclusive, &a), 0u);
  ASSERT_EQ(env_.CloseDeletedFile(a), 0u);
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteExclusive, &b), 0u);
  env_.CloseFile(b);

  ASSERT_EQ(env_.OpenFile(name_, kReadWriteExclusive, &a), 0u);
  ASSERT_EQ(env_.DeleteOpenFile(a, name_), 0u);
  ASSERT_EQ(env_.CloseDeletedFile(a), 0u);
  size_t done = 0;
  char byte = 0;
  EXPECT_EQ(env_.ReadFile(a, &byte, 1, &done), kErrorInvalidHandle);
  EXPECT_EQ(env_.CloseFile(a), kErrorInvalidHandle);
  env_.FinishDeletedCloses();
  // The descriptor is free again: a new open takes the lowest free one, which it was.
  ASSERT_EQ(env_.OpenFile(name_, {.write = true, .creation = Creation::kCreateNew}, &b), 0u);
  EXPECT_EQ(b, a);
  env_.CloseFile(b);
}

// Held closes of deleted files keep their descriptors (and the files' space) until the last
// release, while the callers' handles are gone at once.
TEST_F(ShareModes, HeldClosesOfDeletedFilesWaitForTheLastRelease) {
  env_.FinishDeletedCloses();
  FileHandle a;
  ASSERT_EQ(env_.OpenFile(name_, kReadWriteExclusive, &a), 0u);
  ASSERT_EQ(env_.DeleteOpenFile(a, name_), 0u);
  struct stat held {};
  ASSERT_EQ(fstat(a, &held), 0);
  env_.HoldDeletedCloses(true);
  env_.HoldDeletedCloses(true);
  ASSERT_EQ(env_.CloseDeletedFile(a), 0u);
  size_t done = 0;
  char byte = 0;
  EXPECT_EQ(env_.ReadFile(a, &byte, 1, &done), kErrorInvalidHandle);
  EXPECT_NE(fcntl(a, F_GETFD), -1);
  env_.HoldDeletedCloses(false);
  EXPECT_NE(fcntl(a, F_GETFD), -1);
  env_.HoldDeletedCloses(false);
  env_.FinishDeletedCloses();
  // Closed: the number is free, or already another file's (a thread beside may have opened one).
  struct stat now {};
  EXPECT_FALSE(fstat(a, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino &&
               now.st_nlink == 0);
}

// A wait for the closes, or a free-space query that would count the space of held ones, does
// not wait for a release: those closes go at once.
TEST_F(ShareModes, HeldClosesGoWhenWaitedForOrWhenTheirSpaceIsAsked) {
  const std::string big = dir_ / "big.dat";
  const std::string block(1 << 20, 'x');
  for (const bool by_space : {false, true}) {
    SCOPED_TRACE(by_space ? "free space asked" : "closes waited for");
    env_.FinishDeletedCloses();
    FileHandle h;
    ASSERT_EQ(env_.OpenFile(big, {.write = true, .creation = Creation::kCreateNew}, &h), 0u);
    size_t done = 0;
    ASSERT_EQ(env_.WriteFile(h, block.data(), block.size(), &done), 0u);
    ASSERT_EQ(env_.FlushFile(h), 0u);
    ASSERT_EQ(env_.DeleteOpenFile(h, big), 0u);
    env_.HoldDeletedCloses(true);
    ASSERT_EQ(env_.CloseDeletedFile(h), 0u);
    EXPECT_NE(fcntl(h, F_GETFD), -1);
    if (by_space) {
      DiskSpace space{};
      ASSERT_EQ(env_.GetDiskSpace(dir_.path(), &space), 0u);
    } else {
      env_.FinishDeletedCloses();
    }
    EXPECT_EQ(fcntl(h, F_GETFD), -1);
    env_.HoldDeletedCloses(false);
  }
}

// A file system layered over others (as containers have) gives a file the device of the layer
// beneath and a folder its own: a free-space query on the folder still lets a held close go and
// counts what it frees. Needs the right to mount, in a mount space of the child's own.
TEST_F(ShareModes, HeldClosesGoWhenTheSpaceOfALayeredFileSystemIsAsked) {
  enum : int { kShown = 0, kNoMount = 77 };
  Child child([&](Child::Channel&) -> int {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      return kNoMount;
    const std::string lower = dir_ / "lower", layer = dir_ / "layer", merged = dir_ / "merged";
    for (const std::string& d : {lower, layer, merged}) mkdir(d.c_str(), 0700);
    // Two file systems of their own under the layers: their devices differ.
    if (mount("tmpfs", lower.c_str(), "tmpfs", 0, nullptr) != 0 ||
        mount("tmpfs", layer.c_str(), "tmpfs", 0, "size=64m") != 0)
      return kNoMount;
    mkdir((layer + "/upper").c_str(), 0700);
    mkdir((layer + "/work").c_str(), 0700);
    const std::string options =
        "lowerdir=" + lower + ",upperdir=" + layer + "/upper,workdir=" + layer + "/work";
    if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) return kNoMount;
    const std::string folder = merged + "/d", big = folder + "/big.dat";
    mkdir(folder.c_str(), 0700);
    struct stat of_folder {}, of_file {};
    Env& env = PosixEnvInstance();
    FileHandle h;
    if (env.OpenFile(big, {.write = true, .creation = Creation::kCreateNew}, &h) != 0) return 1;
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 32; ++i) {
      size_t done = 0;
      if (env.WriteFile(h, block.data(), block.size(), &done) != 0) return 2;
    }
    if (stat(folder.c_str(), &of_folder) != 0 || fstat(h, &of_file) != 0) return 3;
    if (of_folder.st_dev == of_file.st_dev) return kNoMount;  // not layered that way here
    DiskSpace held{}, asked{};
    if (env.DeleteOpenFile(h, big) != 0 || env.GetDiskSpace(folder, &held) != 0) return 4;
    env.HoldDeletedCloses(true);
    if (env.CloseDeletedFile(h) != 0) return 5;
    if (env.GetDiskSpace(folder, &asked) != 0) return 6;
    const bool gone = fcntl(h, F_GETFD) == -1;
    env.HoldDeletedCloses(false);
    env.FinishDeletedCloses();
    if (!gone) return 7;
    return asked.free_bytes >= held.free_bytes + (16u << 20) ? kShown : 8;
  });
  const int code = child.Wait();
  if (code == kNoMount) GTEST_SKIP() << "no layered file system can be mounted here";
  EXPECT_EQ(code, kShown);
}

// A free-space query does not wait for the background close of a deleted file, yet counts its
// space as free: never less than what was free while the file was still held. Programs writing
// beside the test take space meanwhile, so a few rounds are allowed; one must show it.
TEST_F(ShareModes, SpaceOfADeletedFileBeingClosedCountsAsFree) {
  const std::string big = dir_ / "big.dat";
  // Bytes no file system compresses away.
  std::string block(1 << 20, '\0');
  uint32_t seed = 12345;
  for (char& c : block) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  bool shown = false;
  for (int round = 0; round < 5 && !shown; ++round) {
    FileHandle h;
    ASSERT_EQ(env_.OpenFile(big, {.write = true, .creation = Creation::kCreateNew}, &h), 0u);
    for (int i = 0; i < 32; ++i) {
      size_t done = 0;
      ASSERT_EQ(env_.WriteFile(h, block.data(), block.size(), &done), 0u);
    }
    ASSERT_EQ(env_.FlushFile(h), 0u);
    ASSERT_EQ(env_.DeleteOpenFile(h, big), 0u);
    DiskSpace held{}, closing{};
    ASSERT_EQ(env_.GetDiskSpace(dir_.path(), &held), 0u);
    ASSERT_EQ(env_.CloseDeletedFile(h), 0u);
    ASSERT_EQ(env_.GetDiskSpace(dir_.path(), &closing), 0u);
    // Half of it leaves room for what other programs write meanwhile.
    shown = closing.free_bytes >= held.free_bytes + (16u << 20);
    env_.FinishDeletedCloses();
  }
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace platform
