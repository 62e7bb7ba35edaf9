// The loader of constant parts: what it writes into an empty table, and that a handle shared
// with other stations is refused before any file changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/data_io_manager.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/key_search.h"
#include "engine/record_access.h"
#include "engine/record_load.h"
#include "engine/result_ops.h"
#include "engine/table_api.h"
#include "engine/table_verify.h"
#include "platform/env.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::TableTest;

// Fills each record with the next name (CODE = its place) until the names run out.
struct Names {
  std::vector<std::string> names;
  size_t next = 0;
  static int16_t Fill(void* user, uint8_t* record) {
    auto* self = static_cast<Names*>(user);
    if (self->next == self->names.size()) return 0;
    const std::string& name = self->names[self->next++];
    std::memcpy(record + 3, name.data(), name.size());
    PutU32(record + 13, static_cast<uint32_t>(self->next));
    return 1;
  }
};

class RecordLoadTest : public TableTest {
 protected:
  // Every file of the table, as bytes (empty for a missing one).
  std::vector<std::vector<uint8_t>> Files(const std::string& name) {
    std::vector<std::vector<uint8_t>> out;
    for (int k = kTfHead; k <= kTfImages; ++k)
      out.push_back(FileSystem().FileSize(File(name, k)) >= 0 ? Read(File(name, k))
                                                              : std::vector<uint8_t>());
    return out;
  }
};

TEST_F(RecordLoadTest, AnEmptyTableGetsTheRecordsAsItsConstantPart) {
  tTableHandle h = Create("T", true, 0);
  ASSERT_NE(h, nullptr);
  Names source{{"ANN", "BOB", "ANN"}};
  ASSERT_EQ(znLoadRecords(h, 3, 0, Names::Fill, &source), 0);
  EXPECT_EQ((*h)->ConstRecords(), 3u);
  EXPECT_TRUE((*h)->LogState().Empty());
  std::vector<uint8_t> r(17);
  ASSERT_EQ(znReadRecord(nullptr, h, 3, r.data()), 0);
  EXPECT_EQ(r, Record(3, "ANN", 3));
  znTableClose(h);
  // The associator: its header, then the offset of each record and the end of the last one.
  const std::vector<uint8_t> asso = Read(File("T", kTfAssoc));
  ASSERT_GE(asso.size(), kAssocHeaderSize + 16u);
  const uint32_t step = GetU32(&asso[kAssocHeaderSize + 4]);
  EXPECT_EQ(GetU32(&asso[kAssocHeaderSize]), 0u);
  // Each record: its number, "ANN" or "BOB" with the end mark, CODE.
  EXPECT_EQ(step, 11u);
  EXPECT_EQ(GetU32(&asso[kAssocHeaderSize + 8]), 2 * step);
  EXPECT_EQ(GetU32(&asso[kAssocHeaderSize + 12]), 3 * step);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexCrc), 0);
}

// Flushes, writes and resizes of the table's files, by the last part of their names.
class FileOpsEnv : public platform::EnvWrapper {
 public:
  explicit FileOpsEnv(platform::Env* target) : EnvWrapper(target) {}
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* handle) override {
    const uint32_t rc = EnvWrapper::OpenFile(name, mode, handle);
    if (rc == 0) names_[*handle] = std::string(name.substr(name.find_last_of('/') + 1));
    return rc;
  }
  uint32_t WriteFile(platform::FileHandle handle, const void* buffer, size_t count,
                     size_t* done) override {
    Note("write", handle);
    return EnvWrapper::WriteFile(handle, buffer, count, done);
  }
  uint32_t SetEndOfFile(platform::FileHandle handle) override {
    Note("resize", handle);
    return EnvWrapper::SetEndOfFile(handle);
  }
  uint32_t FlushFile(platform::FileHandle handle) override {
    Note("flush", handle);
    return EnvWrapper::FlushFile(handle);
  }
  // The place of the first operation named so, or -1.
  int First(const std::string& op) const {
    const auto it = std::find(ops.begin(), ops.end(), op);
    return it == ops.end() ? -1 : static_cast<int>(it - ops.begin());
  }
  std::vector<std::string> ops;

 private:
  void Note(const char* what, platform::FileHandle handle) {
    const auto it = names_.find(handle);
    if (it != names_.end()) ops.push_back(std::string(what) + " " + it->second);
  }
  std::map<platform::FileHandle, std::string> names_;
};

// The new data file and associator are on the device before the log is cut, so that a cut
// after a crash never stands for records that were not there.
TEST_F(RecordLoadTest, TheNewFilesAreOnTheDeviceBeforeTheLogIsCut) {
  tTableHandle h = Create("T", true, 0);
  ASSERT_NE(h, nullptr);
  znTableClose(h);
  Names source{{"ANN", "BOB", "CID"}};
  FileOpsEnv env(&platform::GetEnv());
  {
    platform::ScopedEnv scoped(&env);
    ASSERT_EQ(znLoadRecords(Path("T"), "", "", 0, Names::Fill, &source, 3), 0);
  }
  const int cut = env.First("resize T.ZDN");
  ASSERT_GE(cut, 0);
  const std::vector<std::string> before(env.ops.begin(), env.ops.begin() + cut);
  for (const std::string file : {"T.ZDT", "T.ZAS"}) {
    SCOPED_TRACE(file);
    const auto changed = std::find_if(before.rbegin(), before.rend(), [&](const std::string& op) {
      return op == "write " + file || op == "resize " + file;
    });
    const auto flushed = std::find(before.rbegin(), before.rend(), "flush " + file);
    ASSERT_NE(changed, before.rend());
    EXPECT_LT(flushed, changed);  // a flush after the last change, counted from the cut back
  }
}

// The rejected duplicate is deleted through the log and keeps its value in the constant part.
// A search made before the load must not hand its view of the table to one made after: the
// log did not move, yet the table holds the loaded records now.
TEST_F(RecordLoadTest, ASearchAfterTheLoadSeesTheLoadedRecords) {
  tTableHandle h = Create("T", true, 0);
  ASSERT_NE(h, nullptr);
  const uint32_t zero = 0;
  std::unique_ptr<tReqResult> before;
  ASSERT_GE(znSearch(nullptr, before, h, true, &zero, nullptr, 0, 3), 0);
  EXPECT_EQ(znResultsRecCount(before.get()), 0);
  Names source{{"ANN", "BOB"}};
  ASSERT_EQ(znLoadRecords(h, 2, 0, Names::Fill, &source), 0);
  std::unique_ptr<tReqResult> after;
  ASSERT_GE(znSearch(nullptr, after, h, true, &zero, nullptr, 0, 3), 0);
  EXPECT_EQ(znResultsRecCount(after.get()), 2);
  before.reset();
  after.reset();
  znTableClose(h);
}

TEST_F(RecordLoadTest, ATableWithARejectedDuplicateVerifiesWithEveryFlag) {
  tTableHandle h = nullptr;
  ASSERT_EQ(amTableCreate(Path("T"), "", "", h,
                          {testing::Field("NAME", 0, 10, kKeyUnique), testing::Field("CODE", 8, 4)},
                          0, ""),
            0);
  Names source{{"ANN", "BOB", "ANN"}};
  ASSERT_EQ(znLoadRecords(h, 3, 0, Names::Fill, &source), 1);
  std::vector<uint8_t> r(17);
  EXPECT_EQ(znReadRecord(nullptr, h, 3, r.data()), -kZnRecordDeleted);
  znTableClose(h);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyUnique | kVerifyIndexCrc),
            0);
}

// Whatever the table held before, a record that repeats a unique name is rejected: counted and
// gone from the table (copied into "PROBLEM" when asked), the name still held by the record kept.
TEST_F(RecordLoadTest, ADuplicateOfAUniqueKeyIsRejectedWhateverTheTableHeld) {
  enum Before { kNothing, kEmptyConstPart, kRecords };
  for (Before before : {kNothing, kEmptyConstPart, kRecords})
    for (uint32_t flags : {0u, uint32_t{kLoadCopyRejects}}) {
      SCOPED_TRACE(::testing::Message() << before << " " << flags);
      const std::string name = "T" + std::to_string(before) + std::to_string(flags);
      const std::string problem = CurrentIO()->WorkDirectory() + "PROBLEM";
      amUnlinkIfExists(problem + ".ZDN");
      tTableHandle h = nullptr;
      ASSERT_EQ(
          amTableCreate(Path(name), "", "", h,
                        {testing::Field("NAME", 0, 10, kKeyUnique), testing::Field("CODE", 8, 4)},
                        0, ""),
          0);
      if (before != kNothing) {
        Names first{before == kRecords ? std::vector<std::string>{"OLD"}
                                       : std::vector<std::string>{}};
        ASSERT_EQ(znLoadRecords(h, 1, 0, Names::Fill, &first), 0);
      }
      const uint32_t held = (*h)->ConstRecords();
      // A view of the table taken before the load must not decide what the load deletes.
      const uint32_t zero = 0;
      std::unique_ptr<tReqResult> earlier;
      ASSERT_GE(znSearch(nullptr, earlier, h, true, &zero, nullptr, 0, 3), 0);
      Names source{{"X", "Y", "X", "OLD"}};
      const int32_t rejected = before == kRecords ? 2 : 1;
      EXPECT_EQ(znLoadRecords(h, 4, flags, Names::Fill, &source), rejected);
      earlier.reset();
      std::unique_ptr<tReqResult> all;
      ASSERT_GE(znSearch(nullptr, all, h, true, &zero, nullptr, 0, 3), 0);
      EXPECT_EQ(znResultsRecCount(all.get()), 3);
      all.reset();
      std::vector<uint8_t> r(17);
      EXPECT_EQ(znReadRecord(nullptr, h, held + 3, r.data()), -kZnRecordDeleted);
      ASSERT_EQ(znReadRecord(nullptr, h, held + 1, r.data()), 0);
      EXPECT_EQ(r, Record(held + 1, "X", 1));
      // The name stays taken by the record kept.
      std::vector<uint8_t> again = Record(0, "X", 9);
      EXPECT_LT(znRecordUpdate(h, again.data(), nullptr), 0);
      znTableClose(h);
      EXPECT_EQ(
          znTableVerify(Path(name), "", "", kVerifyIndexBuild | kVerifyUnique | kVerifyIndexCrc),
          0);
      tTableHandle p = nullptr;
      ASSERT_EQ(znTableOpen(problem, "", "", p, 0) == 0, flags != 0);
      if (p == nullptr) continue;
      tTableState ps;
      ASSERT_EQ(znTableState(p, ps), 0);
      EXPECT_EQ(ps.added, static_cast<uint32_t>(rejected));
      ASSERT_EQ(znReadRecord(nullptr, p, 1, r.data()), 0);
      const std::vector<uint8_t> copied = Record(0, "X", 3);
      EXPECT_TRUE(std::equal(r.begin() + 3, r.end(), copied.begin() + 3));
      znTableClose(p);
    }
}

TEST_F(RecordLoadTest, ASharedHandleIsRefusedAndTheTableStaysAsItWas) {
  for (bool with_records : {false, true}) {
    SCOPED_TRACE(with_records);
    const std::string name = with_records ? "FULL" : "EMPTY";
    if (with_records) {
      tTableHandle h = Create(name, true, 0);
      Names first{{"ONE", "TWO"}};
      ASSERT_EQ(znLoadRecords(h, 2, 0, Names::Fill, &first), 0);
      znTableClose(h);
    } else {
      tTableHandle h = Create(name, true);
      znTableClose(h);
    }
    const auto before = Files(name);
    tTableHandle h = nullptr;
    ASSERT_EQ(znTableOpen(Path(name), "", "", h, kOmShared), 0);
    Names source{{"NEW"}};
    EXPECT_EQ(znLoadRecords(h, 1, 0, Names::Fill, &source), -kZnForbidden);
    EXPECT_EQ(source.next, 0u);
    znTableClose(h);
    EXPECT_EQ(Files(name), before);
    ASSERT_EQ(znTableOpen(Path(name), "", "", h, kOmShared), 0);
    EXPECT_EQ((*h)->ConstRecords(), with_records ? 2u : 0u);
    znTableClose(h);
    EXPECT_EQ(znTableVerify(Path(name), "", "", kVerifyIndexCrc), 0);
  }
}

TEST_F(RecordLoadTest, ATableWithChangesInItsLogIsRefusedWithoutCallingTheSource) {
  tTableHandle h = Create("T");
  std::vector<uint8_t> r = Record(0, "LOGGED", 1);
  ASSERT_GT(znRecordUpdate(h, r.data(), nullptr), 0);
  znTableClose(h);
  Names source{{"NEW"}};
  EXPECT_EQ(znLoadRecords(Path("T"), "", "", 0, Names::Fill, &source, 1), -kZnLogNotEmpty);
  EXPECT_EQ(source.next, 0u);
}

TEST_F(RecordLoadTest, ALoadThatBreaksOffLeavesTheTableAsItWas) {
  // The source breaks off after two records, into a table without and with a constant part.
  struct Breaking {
    int left = 2;
    static int16_t Fill(void* user, uint8_t* record) {
      if (static_cast<Breaking*>(user)->left-- == 0) return -1;
      std::memcpy(record + 3, "X", 1);
      return 1;
    }
  };
  for (bool with_records : {false, true}) {
    SCOPED_TRACE(with_records);
    const std::string name = with_records ? "FULL" : "EMPTY";
    tTableHandle h = Create(name, true, 0);
    if (with_records) {
      Names first{{"ONE", "TWO"}};
      ASSERT_EQ(znLoadRecords(h, 2, 0, Names::Fill, &first), 0);
    }
    znTableClose(h);
    const auto before = Files(name);
    ASSERT_EQ(znTableOpen(Path(name), "", "", h, 0), 0);
    Breaking source;
    EXPECT_EQ(znLoadRecords(h, 5, 0, Breaking::Fill, &source), -1);
    EXPECT_EQ((*h)->ConstRecords(), with_records ? 2u : 0u);
    znTableClose(h);
    EXPECT_TRUE(Files(name) == before);
    EXPECT_FALSE(FileSystem().DirectoryExists(Path("$TECHTAB")));
    EXPECT_EQ(znTableVerify(Path(name), "", "", kVerifyIndexCrc), 0);
  }
}

// A load of many records is read, checked and packed a part at a time; a record that fails
// its check or a source that breaks off ends it at that record wherever it lies, with the
// same answer, and the source is asked for nothing after it.
TEST_F(RecordLoadTest, AFailureEndsTheLoadAtItsRecordWhereverItLies) {
  struct Failing {
    uint32_t at;   // the record that fails, from 1
    bool invalid;  // a CODE no record may hold, else the source breaks off
    uint32_t asked = 0;
    static int16_t Fill(void* user, uint8_t* record) {
      auto* self = static_cast<Failing*>(user);
      if (++self->asked == self->at && !self->invalid) return -1;
      const std::string name = "N" + std::to_string(self->asked % 977);
      std::memcpy(record + 3, name.data(), name.size());
      PutU32(record + 13, self->asked == self->at ? 0xFFFFFFFFu : self->asked);
      return 1;
    }
  };
  struct Case {
    uint32_t at;
    bool invalid;
    tZnResult result;
    uint16_t kind;  // of the error information
  } cases[] = {
      {1, true, -kZnBadKeyValue, kIoKindNone},     {1, false, -1, kIoKindUserBreak},
      {30001, true, -kZnBadKeyValue, kIoKindNone}, {30001, false, -1, kIoKindUserBreak},
      {60000, true, -kZnBadKeyValue, kIoKindNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at << (c.invalid ? " invalid" : " break"));
    tTableHandle h = Create("T", true, 0);
    znTableClose(h);
    const auto before = Files("T");
    context_->error_info.Clear();
    Failing source{c.at, c.invalid};
    EXPECT_EQ(znLoadRecords(Path("T"), "", "", 0, Failing::Fill, &source, 60000), c.result);
    EXPECT_EQ(source.asked, c.at);
    EXPECT_EQ(znErrorInfo(), c.kind);
    if (c.invalid) {
      const std::string head = File("T", kTfHead);
      EXPECT_EQ(ErrorName(), head.substr(0, head.size() - 4));
    }
    EXPECT_TRUE(Files("T") == before);
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexCrc), 0);
    for (int k = kTfHead; k <= kTfImages; ++k) FileSystem().Delete(File("T", k));
  }
}

}  // namespace
}  // namespace engine
