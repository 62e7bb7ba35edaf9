// A change survives a power cut once acknowledged, and is whole or absent before. The cut is
// modelled at the platform seam: the writes, resizes and flushes of the table's files are
// recorded in order; a cut after any step keeps what each file had flushed and any part of
// the rest (none, all, one write alone, all but one write).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/record_access.h"
#include "platform/env.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

class PowerCutEnv : public platform::EnvWrapper {
 public:
  enum Kind { kWrite, kResize, kFlush };
  struct Op {
    std::string file;
    Kind kind;
    int64_t at;
    std::vector<uint8_t> bytes;
  };
  PowerCutEnv(platform::Env* target, std::vector<std::string> files)
      : EnvWrapper(target), files_(std::move(files)) {}

  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* handle) override {
    const uint32_t rc = EnvWrapper::OpenFile(name, mode, handle);
    // The engine names its files in capitals and finds them in any case.
    const auto same = [](char a, char b) { return std::toupper(a) == std::toupper(b); };
    for (const std::string& f : files_)
      if (rc == 0 && std::equal(f.begin(), f.end(), name.begin(), name.end(), same))
        names_[*handle] = f;
    return rc;
  }
  uint32_t CloseFile(platform::FileHandle handle) override {
    names_.erase(handle);
    return EnvWrapper::CloseFile(handle);
  }
  uint32_t WriteFile(platform::FileHandle handle, const void* buffer, size_t count,
                     size_t* done) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    Record(handle, kWrite, std::vector<uint8_t>(p, p + count));
    return EnvWrapper::WriteFile(handle, buffer, count, done);
  }
  uint32_t SetEndOfFile(platform::FileHandle handle) override {
    Record(handle, kResize, {});
    return EnvWrapper::SetEndOfFile(handle);
  }
  uint32_t FlushFile(platform::FileHandle handle) override {
    Record(handle, kFlush, {});
    return EnvWrapper::FlushFile(handle);
  }

  std::vector<Op> ops;

 private:
  void Record(platform::FileHandle handle, Kind kind, std::vector<uint8_t> bytes) {
    const auto it = names_.find(handle);
    if (it == names_.end()) return;
    int64_t at = 0;
    EnvWrapper::SeekFile(handle, 0, 1, &at);
    ops.push_back({it->second, kind, at, std::move(bytes)});
  }
  std::vector<std::string> files_;
  std::map<platform::FileHandle, std::string> names_;
};

void Apply(std::vector<uint8_t>& file, const PowerCutEnv::Op& op) {
  if (op.kind == PowerCutEnv::kResize) file.resize(static_cast<size_t>(op.at));
  if (op.kind != PowerCutEnv::kWrite) return;
  const auto at = static_cast<size_t>(op.at);
  if (file.size() < at + op.bytes.size()) file.resize(at + op.bytes.size());
  std::copy(op.bytes.begin(), op.bytes.end(), file.begin() + static_cast<ptrdiff_t>(at));
}

class PowerCutTest : public testing::TableTest {
 protected:
  static constexpr uint32_t kOld = 7, kNew = 8;

  void SetUp() override {
    TableTest::SetUp();
    tTableHandle h = Create("T");
    ASSERT_EQ(Change(h, 0, kOld), 1);
    amTableClose(h);
    for (int kind : {kTfHead, kTfLog, kTfImages}) base_[File("T", kind)] = Read(File("T", kind));
  }
  int32_t Change(tTableHandle h, uint32_t number, uint32_t code) {
    std::vector<uint8_t> r = Record(number, "N", code);
    const std::vector<int> fields = {2};
    const int32_t got = znRecordUpdate(h, r.data(), &fields);
    return got < 0 ? got : static_cast<int32_t>(GetU24(r.data()));
  }
  // Puts the bytes in place without flushing: the walk models the device itself.
  void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    tDBFile* f = nullptr;
    ASSERT_EQ(amCreate(path, f), 0);
    ASSERT_EQ(amWriteFile(f, 0, bytes.data(), false, static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    amClose(f);
  }
  tTableHandle Open() {
    tTableHandle h = nullptr;
    EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), 0) << ErrorName();
    return h;
  }
  // Runs `commit` on the open table under the recording seam; the ops it made.
  template <class F>
  std::vector<PowerCutEnv::Op> Recorded(F commit) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : base_) names.push_back(name);
    PowerCutEnv env(&platform::GetEnv(), names);
    {
      platform::ScopedEnv scoped(&env);
      tTableHandle h = Open();
      commit(h);
      amTableClose(h);
    }
    return env.ops;
  }
  // Puts the table's files as a cut after `steps` ops leaves them, keeping an unflushed op
  // when `keep` says so; then checks the record and that the table takes a new change.
  template <class Keep>
  void CheckCut(const std::vector<PowerCutEnv::Op>& ops, size_t steps, Keep keep) {
    std::map<std::string, std::vector<uint8_t>> disk = base_;
    std::map<std::string, size_t> flushed;  // ops before this index are on the device
    for (size_t i = 0; i < steps; ++i)
      if (ops[i].kind == PowerCutEnv::kFlush) flushed[ops[i].file] = i;
    size_t unflushed = 0;
    for (size_t i = 0; i < steps; ++i) {
      const auto f = flushed.find(ops[i].file);
      if (f != flushed.end() && i < f->second)
        Apply(disk[ops[i].file], ops[i]);
      else if (ops[i].kind != PowerCutEnv::kFlush && keep(unflushed++))
        Apply(disk[ops[i].file], ops[i]);
    }
    for (const auto& [name, bytes] : disk) Put(name, bytes);
    tTableHandle h = Open();
    std::vector<uint8_t> r(17);
    ASSERT_EQ(znReadRecord(nullptr, h, 1, r.data()), 0) << ErrorName();
    const uint32_t code = GetU32(&r[13]);
    if (steps == ops.size())
      EXPECT_EQ(code, kNew);
    else
      EXPECT_TRUE(code == kOld || code == kNew) << code;
    EXPECT_EQ(znReadRecord(nullptr, h, 2, r.data()), -kZnBadRecordNumber);
    EXPECT_EQ(Change(h, 1, 9), 1) << ErrorName();
    amTableClose(h);
  }
  void Walk(const std::vector<PowerCutEnv::Op>& ops) {
    ASSERT_FALSE(ops.empty());
    for (size_t steps = 0; steps <= ops.size(); ++steps) {
      SCOPED_TRACE("cut after " + std::to_string(steps) + " of " + std::to_string(ops.size()));
      CheckCut(ops, steps, [](size_t) { return false; });
      CheckCut(ops, steps, [](size_t) { return true; });
      for (size_t k = 0; k < ops.size(); ++k) {
        SCOPED_TRACE("unflushed op " + std::to_string(k));
        CheckCut(ops, steps, [k](size_t n) { return n == k; });
        CheckCut(ops, steps, [k](size_t n) { return n != k; });
      }
    }
  }
  std::map<std::string, std::vector<uint8_t>> base_;
};

TEST_F(PowerCutTest, ASingleChange) {
  Walk(Recorded([&](tTableHandle h) { ASSERT_EQ(Change(h, 1, kNew), 1); }));
}

TEST_F(PowerCutTest, AChangeInATransaction) {
  Walk(Recorded([&](tTableHandle h) {
    tTrans* trans = nullptr;
    ASSERT_EQ(znStartTransaction(&h, 1, trans), 0);
    ASSERT_EQ(Change(h, 1, kNew), 1);
    ASSERT_EQ(znFinishTransaction(trans, 1), 0);
  }));
}

// The flushes a commit costs: the images and the entries once, then the head.
TEST_F(PowerCutTest, ACommitFlushesEachFileOnceBeforeTheHead) {
  const std::vector<PowerCutEnv::Op> ops = Recorded([&](tTableHandle h) {
    tTrans* trans = nullptr;
    ASSERT_EQ(znStartTransaction(&h, 1, trans), 0);
    ASSERT_EQ(Change(h, 1, kNew), 1);
    ASSERT_EQ(znFinishTransaction(trans, 1), 0);
  });
  std::vector<std::string> flushes;
  for (const PowerCutEnv::Op& op : ops)
    if (op.kind == PowerCutEnv::kFlush) flushes.push_back(op.file);
  EXPECT_EQ(flushes, (std::vector<std::string>{File("T", kTfImages), File("T", kTfLog),
                                               File("T", kTfLog)}));
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back().kind, PowerCutEnv::kFlush);
  EXPECT_EQ(ops[ops.size() - 2].at, 0);  // the head goes last
}

// Tells at every flush of the log part whether another station could take the head's lock.
class HeadProbeEnv : public PowerCutEnv {
 public:
  HeadProbeEnv(platform::Env* target, std::vector<std::string> files, std::string log)
      : PowerCutEnv(target, std::move(files)), log_(std::move(log)) {}
  uint32_t FlushFile(platform::FileHandle handle) override {
    const uint32_t rc = PowerCutEnv::FlushFile(handle);
    if (ops.back().file != log_) return rc;
    platform::OpenMode mode;
    mode.write = mode.share_read = mode.share_write = true;
    platform::FileHandle other{};
    EXPECT_EQ(target()->OpenFile(log_, mode, &other), 0u);
    const bool free = target()->LockRange(other, 0, kLogHeaderSize) == 0;
    if (free) target()->UnlockRange(other, 0, kLogHeaderSize);
    target()->CloseFile(other);
    head_free.push_back(free);
    return rc;
  }
  std::vector<bool> head_free;

 private:
  std::string log_;
};

// A change's lock of the head spans the entries' flush and the head's write, not the head's
// own flush: another station goes on meanwhile, and the change answers once the head is on
// the device. A commit flushes the entries before it takes the head at all: the
// transaction's label keeps the other stations off them until the head is written.
TEST_F(PowerCutTest, OthersTakeTheHeadWhileAChangeFlushesIt) {
  struct Case {
    std::string what;
    std::function<void(tTableHandle)> change;
    std::vector<bool> head_free;  // at the entries' flush, at the head's
  };
  const std::vector<Case> cases = {
      {"commit",
       [&](tTableHandle h) {
         tTrans* trans = nullptr;
         ASSERT_EQ(znStartTransaction(&h, 1, trans), 0);
         ASSERT_EQ(Change(h, 1, kNew), 1);
         ASSERT_EQ(znFinishTransaction(trans, 1), 0);
       },
       {true, true}},
      {"change", [&](tTableHandle h) { ASSERT_EQ(Change(h, 1, kNew), 1); }, {false, true}},
      {"deletion", [&](tTableHandle h) { ASSERT_EQ(znRecordDelete(h, 1), 0); }, {false, true}},
  };
  std::vector<std::string> names;
  for (const auto& [name, bytes] : base_) names.push_back(name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadProbeEnv env(&platform::GetEnv(), names, File("T", kTfLog));
    {
      platform::ScopedEnv scoped(&env);
      tTableHandle h = Open();
      c.change(h);
      amTableClose(h);
    }
    EXPECT_EQ(env.head_free, c.head_free);
    ASSERT_FALSE(env.ops.empty());
    EXPECT_EQ(env.ops.back().kind, PowerCutEnv::kFlush);
    for (const auto& [name, bytes] : base_) Put(name, bytes);
  }
}

}  // namespace
}  // namespace engine
