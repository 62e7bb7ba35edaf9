// What one writer's transaction asks of the system, call by call: each call the stored protocol
// needs and nothing else (no size that is known, no re-read of bytes this station wrote and
// holds, no unlock and lock around nothing).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/record_access.h"
#include "engine/table_api.h"
#include "engine/table_manager.h"
#include "engine/trans_log.h"
#include "engine/trans_log_format.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;
using testing::TableTest;

// Names every file call by what it does and to which of the named files: "lock TRT 0+18". The
// calls go straight to the system Env, one call each, as the engine makes them.
class CallListEnv : public platform::EnvWrapper {
 public:
  CallListEnv(platform::Env* target, std::map<std::string, std::string> names)
      : EnvWrapper(target), names_(std::move(names)) {}
  std::vector<std::string> calls;

  uint32_t ReadFile(platform::FileHandle h, void* b, size_t n, size_t* done) override {
    Note("read", h);
    return EnvWrapper::ReadFile(h, b, n, done);
  }
  uint32_t WriteFile(platform::FileHandle h, const void* b, size_t n, size_t* done) override {
    Note("write", h);
    return EnvWrapper::WriteFile(h, b, n, done);
  }
  uint32_t SeekFile(platform::FileHandle h, int64_t at, int origin, int64_t* to) override {
    Note("seek", h);
    return EnvWrapper::SeekFile(h, at, origin, to);
  }
  uint32_t ReadFileAt(platform::FileHandle h, int64_t at, void* b, size_t n,
                      size_t* done) override {
    Note("read", h, at, static_cast<int64_t>(n));
    return target()->ReadFileAt(h, at, b, n, done);
  }
  uint32_t ReadFileAtOnce(platform::FileHandle h, int64_t at, void* b, size_t n,
                          size_t* done) override {
    Note("read", h, at);
    return target()->ReadFileAtOnce(h, at, b, n, done);
  }
  uint32_t WriteFileAt(platform::FileHandle h, int64_t at, const void* b, size_t n,
                       size_t* done) override {
    Note("write", h, at, static_cast<int64_t>(n));
    return target()->WriteFileAt(h, at, b, n, done);
  }
  uint32_t GetFileSize(platform::FileHandle h, int64_t* size) override {
    Note("size", h);
    return EnvWrapper::GetFileSize(h, size);
  }
  uint32_t SetEndOfFile(platform::FileHandle h) override {
    Note("cut", h);
    return EnvWrapper::SetEndOfFile(h);
  }
  uint32_t SetFileSize(platform::FileHandle h, int64_t size) override {
    Note("cut", h, size);
    return target()->SetFileSize(h, size);
  }
  uint32_t FlushFile(platform::FileHandle h) override {
    Note("flush", h);
    return EnvWrapper::FlushFile(h);
  }
  uint32_t FlushFiles(const platform::FileHandle* hs, size_t count, size_t* failed) override {
    std::string text = "flush";
    for (size_t i = 0; i < count; ++i) text += " " + Name(hs[i]);
    calls.push_back(text);
    return target()->FlushFiles(hs, count, failed);
  }
  uint32_t LockRange(platform::FileHandle h, uint64_t at, uint64_t n) override {
    Note("lock", h, static_cast<int64_t>(at), static_cast<int64_t>(n));
    return EnvWrapper::LockRange(h, at, n);
  }
  uint32_t LockRangeWait(platform::FileHandle h, uint64_t at, uint64_t n,
                         uint32_t millis) override {
    Note("lock", h, static_cast<int64_t>(at), static_cast<int64_t>(n));
    return EnvWrapper::LockRangeWait(h, at, n, millis);
  }
  uint32_t UnlockRange(platform::FileHandle h, uint64_t at, uint64_t n) override {
    Note("unlock", h, static_cast<int64_t>(at), static_cast<int64_t>(n));
    return EnvWrapper::UnlockRange(h, at, n);
  }
  uint32_t UnlockRanges(platform::FileHandle h, const LockedRange* ranges,
                        size_t count) override {
    std::string text = "unlock " + Name(h);
    for (size_t i = 0; i < count; ++i)
      text += " " + std::to_string(ranges[i].offset) + "+" + std::to_string(ranges[i].length);
    calls.push_back(text);
    return target()->UnlockRanges(h, ranges, count);
  }
  uint32_t MapView(platform::FileHandle h, int64_t at, size_t n, bool w, void** a) override {
    Note("map", h);
    return EnvWrapper::MapView(h, at, n, w, a);
  }

 private:
  std::string Name(platform::FileHandle h) {
    for (const auto& [path, name] : names_) {
      bool same = false;
      if (target()->SameFile(h, path, &same) == 0 && same) return name;
    }
    return "?";
  }
  void Note(const char* what, platform::FileHandle h, int64_t at = -1, int64_t n = -1) {
    std::string text = std::string(what) + " " + Name(h);
    if (at >= 0) text += " " + std::to_string(at);
    if (n >= 0) text += "+" + std::to_string(n);
    calls.push_back(text);
  }
  std::map<std::string, std::string> names_;
};

// The sequence and commit bytes of transaction 0, as "lock" and "unlock" name them.
const std::string kLiveByte = std::to_string(kTransLiveLock) + "+1";
const std::string kCommitByte = std::to_string(kTransCommitLock) + "+1";

// Real files: the views of the heads are the system's.
class CommitCallsTest : public TableTest {
 protected:
  CommitCallsTest() : TableTest(true) {}
};

TEST_F(CommitCallsTest, OneWritersCommitMakesTheProtocolsCallsOnly) {
  tTableHandle h = nullptr;
  ASSERT_EQ(amTableCreate(Path("T"), "", "", h, {Field("NAME", 0, 10), Field("CODE", 8, 4)}, 0, ""),
            0);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t i = 1; i <= 50; ++i) records.push_back(Record(i, "K" + std::to_string(i), i));
  ASSERT_EQ(LoadConstPart(**h, records, false), 0) << ErrorName();
  amTableClose(h);
  ASSERT_EQ(znTableOpen(Path("T"), "", "", h, kOmShared), 0) << ErrorName();
  // Changes record `n` in a transaction of its own, as a station commits one change.
  auto commit = [&](uint32_t n) {
    tTrans* trans = nullptr;
    ASSERT_EQ(znStartTransaction(&h, 1, trans), 0);
    std::vector<uint8_t> record = Record(n, "C" + std::to_string(n), n);
    std::vector<int> fields = {1};
    ASSERT_EQ(znRecordUpdate(h, record.data(), &fields), int32_t(0x1000000) + int32_t(n));
    ASSERT_EQ(znFinishTransaction(trans, 1), 0);
  };
  // The first ones make the views and learn the log's length.
  commit(1);
  commit(2);
  CallListEnv env(&platform::GetEnv(), {{Manager().TransLog().Path(), "TRT"},
                                        {File("T", kTfLog), "ZDN"},
                                        {File("T", kTfImages), "ZDR"}});
  {
    platform::ScopedEnv scoped(&env);
    commit(3);
  }
  const std::vector<std::string> expected = {
      // Start: the transaction log is changed under its head lock.
      "lock TRT 0+18",         // the head of the log: every station's changes of it wait
                               // (its view shows it as this station wrote it: no read)
      "lock TRT " + kLiveByte,  // the sequence byte: held while the transaction lives
      "write TRT 0+62",        // the log with this transaction (it grows: no cut)
      "lock ZDN 0+32",         // the table's head: the label goes in under its lock
      "write ZDN 0+32",        // the head with the transaction's label
      "unlock ZDN 0+32",       //
      "unlock TRT 0+18",       //
      // The change: the image and its entry, beyond what the head counts.
      "lock ZDN 0+32",         // checks the label in the head's view: no read
      "write ZDR 66+17",       // the record's new version
      "write ZDN 44+6",        // its entry (the ones before it are known: none is read)
      "unlock ZDN 0+32",       //
      // The commit.
      "lock TRT " + kCommitByte,  // others leave the transaction alone while it is published
      "flush ZDR ZDN",         // images and entries on the device before a head counts them
      "lock TRT 0+18",         // the transaction is still in the log (its view tells)
      "lock ZDN 0+32",         // the label is still ours (the view tells)
      "write ZDN 0+32",        // the head with the new counts, no label: published
      "unlock ZDN 0+32",       //
      "write TRT 0+18",        // the log without the transaction
      "cut TRT 18",            // it is exactly as long as its content
      // The head, the commit byte and the sequence byte go together: a station waiting for
      // the transaction goes on.
      "unlock TRT 0+18 " + kLiveByte + " " + kCommitByte,
      "flush ZDN",             // the answer waits for the head on the device
  };
  EXPECT_EQ(env.calls, expected);
  // What was committed is there for everyone.
  tLogState disk;
  ASSERT_EQ((*h)->ReadLogHead(disk), 0);
  EXPECT_EQ(disk.changed, 3u);
  EXPECT_TRUE(IsEmptyTransId(disk.trans_id));
  amTableClose(h);
}

}  // namespace
}  // namespace engine
