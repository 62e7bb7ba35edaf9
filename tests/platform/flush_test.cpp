// Flushing several files in one call, side by side; write-back started ahead of a flush;
// work run beside the caller; a read in one call that tells the file's end.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/testing/memory_env.h"
#include "tests/platform/test_support.h"

namespace platform {
namespace {

using testing::Child;
using testing::TempDir;

class FlushFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const OpenMode mode{.read = true, .write = true, .creation = Creation::kCreateNew};
      ASSERT_EQ(env_.OpenFile(dir_ / ("f" + std::to_string(i)), mode, &handles_[i]), 0u);
      size_t done = 0;
      ASSERT_EQ(env_.WriteFile(handles_[i], "data", 4, &done), 0u);
    }
  }
  void TearDown() override {
    for (FileHandle h : handles_)
      if (h != kInvalidHandle) env_.CloseFile(h);
  }
  Env& env_ = PosixEnvInstance();
  TempDir dir_;
  FileHandle handles_[3] = {kInvalidHandle, kInvalidHandle, kInvalidHandle};
};

TEST_F(FlushFiles, AllAreFlushedAndTheFirstFailureIsNamedByItsPlace) {
  size_t failed = 99;
  EXPECT_EQ(env_.FlushFiles(handles_, 3, &failed), kErrorSuccess);
  EXPECT_EQ(failed, 99u);
  // Again at once: the flushing thread serves every call.
  EXPECT_EQ(env_.FlushFiles(handles_, 3, &failed), kErrorSuccess);
  env_.CloseFile(handles_[1]);
  const FileHandle closed = handles_[1];
  handles_[1] = kInvalidHandle;
  const FileHandle with_closed[] = {handles_[0], closed, handles_[2]};
  EXPECT_EQ(env_.FlushFiles(with_closed, 3, &failed), kErrorInvalidHandle);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

// A flush begun beside the caller answers at its Wait what FlushFiles answers, the place of
// a failure and the waiting thread's last error with it; a wrapping Env flushes at once,
// through its own FlushFiles, so that what it sees keeps its order.
TEST_F(FlushFiles, AFlushBegunBesideAnswersAtItsWait) {
  class Counting : public EnvWrapper {
   public:
    Counting() : EnvWrapper(&PosixEnvInstance()) {}
    uint32_t FlushFiles(const FileHandle* handles, size_t count, size_t* failed) override {
      ++flushes;
      return EnvWrapper::FlushFiles(handles, count, failed);
    }
    int flushes = 0;
  } counting;
  env_.CloseFile(handles_[1]);
  const FileHandle closed = handles_[1];
  handles_[1] = kInvalidHandle;
  const FileHandle with_closed[] = {handles_[0], handles_[2], closed};
  for (Env* env : {&env_, static_cast<Env*>(&counting)}) {
    size_t failed = 99;
    std::unique_ptr<Env::PendingFlush> good = env->StartFlushFiles(with_closed, 2);
    EXPECT_EQ(good->Wait(&failed), kErrorSuccess);
    std::unique_ptr<Env::PendingFlush> bad = env->StartFlushFiles(with_closed, 3);
    SetLastError(kErrorSuccess);
    EXPECT_EQ(bad->Wait(&failed), kErrorInvalidHandle);
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    // One that is never waited for is waited for when it goes.
    env->StartFlushFiles(with_closed, 2).reset();
  }
  EXPECT_EQ(counting.flushes, 3);
}

// A forked child gets a flushing thread of its own; the parent's is not copied.
TEST_F(FlushFiles, AForkedChildFlushesToo) {
  size_t failed = 0;
  ASSERT_EQ(env_.FlushFiles(handles_, 3, &failed), kErrorSuccess);
  Child child([&](Child::Channel&) {
    size_t f = 0;
    return static_cast<int>(env_.FlushFiles(handles_, 3, &f));
  });
  EXPECT_EQ(child.Wait(), 0);
}

// A started write-back is a hint: any range of a real file is taken, the bytes stay as
// written, and only a wrong request is refused.
TEST_F(FlushFiles, WriteBackStartsOnAnyRangeAndLeavesTheBytes) {
  std::string data(3 * 4096 + 100, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  size_t done = 0;
  ASSERT_EQ(env_.WriteFileAt(handles_[0], 0, data.data(), data.size(), &done), 0u);
  const struct {
    int64_t offset, length;
    uint32_t rc;
  } cases[] = {{0, 0, kErrorSuccess},
               {4096, 8192, kErrorSuccess},
               {100, 50, kErrorSuccess},
               {1 << 30, 4096, kErrorSuccess},
               {-1, 4096, kErrorInvalidParameter},
               {0, -1, kErrorInvalidParameter}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(env_.StartWriteBack(handles_[0], c.offset, c.length), c.rc);
  }
  // Not a flush, and not a write: a flush still follows, and the file reads as written.
  size_t failed = 0;
  EXPECT_EQ(env_.FlushFiles(handles_, 1, &failed), kErrorSuccess);
  std::string back(data.size() + 10, '\0');
  ASSERT_EQ(env_.ReadFileAt(handles_[0], 0, back.data(), back.size(), &done), 0u);
  EXPECT_EQ(back.substr(0, done), data);
  const FileHandle closed = handles_[1];
  env_.CloseFile(closed);
  handles_[1] = kInvalidHandle;
  EXPECT_EQ(env_.StartWriteBack(closed, 0, 0), kErrorInvalidHandle);
  // The in-memory files have nothing to start.
  MemoryEnv memory;
  FileHandle h = kInvalidHandle;
  const OpenMode mode{.read = true, .write = true, .creation = Creation::kCreateNew};
  ASSERT_EQ(memory.OpenFile("/m", mode, &h), 0u);
  ASSERT_EQ(memory.WriteFile(h, "data", 4, &done), 0u);
  EXPECT_EQ(memory.StartWriteBack(h, 0, 0), kErrorSuccess);
  memory.CloseFile(h);
}

// A file handed over while written is flushed or closed all the same, and what the file
// holds is what was written.
TEST_F(FlushFiles, AWriteBackStillRunningEndsWithItsFileFlushedOrClosed) {
  const std::string block(1 << 20, 'w');
  constexpr int kBlocks = 8;
  for (const bool close_first : {false, true}) {
    SCOPED_TRACE(close_first ? "closed" : "flushed");
    for (int i = 0; i < kBlocks; ++i) {
      size_t done = 0;
      ASSERT_EQ(env_.WriteFileAt(handles_[0], int64_t{i} << 20, block.data(), block.size(), &done),
                0u);
      ASSERT_EQ(env_.StartWriteBack(handles_[0], int64_t{i} << 20, 1 << 20), kErrorSuccess);
    }
    if (close_first) {
      EXPECT_EQ(env_.CloseFile(handles_[0]), kErrorSuccess);
      const OpenMode mode{.read = true, .write = true, .creation = Creation::kOpenExisting};
      ASSERT_EQ(env_.OpenFile(dir_ / "f0", mode, &handles_[0]), 0u);
    }
    size_t failed = 99;
    EXPECT_EQ(env_.FlushFiles(handles_, 3, &failed), kErrorSuccess);
    int64_t size = 0;
    ASSERT_EQ(env_.GetFileSize(handles_[0], &size), 0u);
    EXPECT_EQ(size, int64_t{kBlocks} << 20);
    std::string back(block.size(), '\0');
    size_t done = 0;
    ASSERT_EQ(env_.ReadFileAt(handles_[0], size - (1 << 20), back.data(), back.size(), &done), 0u);
    EXPECT_EQ(back, block);
  }
}

// A read asking for more than the file holds answers, in one call, what is there up to its end.
TEST_F(FlushFiles, AReadInOneCallStopsAtTheEnd) {
  struct Case {
    int64_t at;
    size_t count;
    std::string expected;
  } cases[] = {{0, 100, "data"}, {1, 2, "at"}, {2, 100, "ta"}, {4, 10, ""}, {50, 10, ""}};
  for (const Case& c : cases) {
    std::string back(c.count, '\0');
    size_t done = 99;
    ASSERT_EQ(env_.ReadFileAtOnce(handles_[0], c.at, back.data(), back.size(), &done), 0u);
    EXPECT_EQ(back.substr(0, done), c.expected) << c.at;
  }
  size_t done = 0;
  char byte = 0;
  EXPECT_EQ(env_.ReadFileAtOnce(handles_[0], -1, &byte, 1, &done), kErrorNegativeSeek);
}

// Handing written bytes to the device is no flush of its own, on no thread of its own: a large
// file written with its write-back started every megabyte is flushed once, by its caller.
TEST_F(FlushFiles, AWriteBackStartsNoFlushingBesideTheCaller) {
  // A forked child starts with this thread alone.
  Child child([&](Child::Channel&) {
    const auto threads = [] {
      int n = 0;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
      return n;
    };
    const int before = threads();
    const std::string block(1 << 20, 'w');
    for (int i = 0; i < 4; ++i) {
      size_t done = 0;
      if (env_.WriteFileAt(handles_[0], int64_t{i} << 20, block.data(), block.size(), &done) != 0 ||
          env_.StartWriteBack(handles_[0], int64_t{i} << 20, 1 << 20) != kErrorSuccess)
        return 2;
    }
    return threads() == before ? 0 : 1;
  });
  EXPECT_EQ(child.Wait(), 0);
}

// Both parts are through when the call returns, and a failure of either is raised only then.
TEST(RunBeside, BothPartsEndBeforeTheCallAndAFailureComesBack) {
  struct Case {
    bool beside_fails, here_fails;
    const char* raised;  // nullptr: none
  } cases[] = {{false, false, nullptr},
               {true, false, "beside"},
               {false, true, "here"},
               {true, true, "here"}};
  Env& env = PosixEnvInstance();
  for (const Case& c : cases) {
    std::atomic<int> beside_done{0}, here_done{0};
    std::string raised;
    try {
      env.RunBeside(
          [&] {
            beside_done = 1;
            if (c.beside_fails) throw std::runtime_error("beside");
          },
          [&] {
            here_done = 1;
            if (c.here_fails) throw std::runtime_error("here");
          });
    } catch (const std::runtime_error& e) {
      raised = e.what();
    }
    EXPECT_EQ(beside_done, 1);
    EXPECT_EQ(here_done, 1);
    EXPECT_EQ(raised, c.raised != nullptr ? c.raised : "");
  }
}

}  // namespace
}  // namespace platform
