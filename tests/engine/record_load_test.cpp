// The loader of constant parts: what it writes into an empty table, and that a handle shared
// with other stations is refused before any file changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/data_io_manager.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/key_compare.h"
#include "engine/key_search.h"
#include "engine/record_access.h"
#include "engine/record_load.h"
#include "engine/result_ops.h"
#include "engine/table_api.h"
#include "engine/table_pack_swap.h"
#include "engine/table_verify.h"
#include "platform/env.h"
#include "platform/last_error.h"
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
  // "FULL" with two records or "EMPTY" without a constant part, its files kept in `before`,
  // opened again without sharing for a load that is to fail.
  tTableHandle FullOrEmpty(bool with_records, std::vector<std::vector<uint8_t>>& before) {
    const std::string name = with_records ? "FULL" : "EMPTY";
    tTableHandle h = Create(name, true, 0);
    if (with_records) {
      Names first{{"ONE", "TWO"}};
      EXPECT_EQ(znLoadRecords(h, 2, 0, Names::Fill, &first), 0);
    }
    znTableClose(h);
    before = Files(name);
    EXPECT_EQ(znTableOpen(Path(name), "", "", h, 0), 0);
    return h;
  }
  // After the failed load on `h`: the table as FullOrEmpty left it, and nothing beside it.
  void ExpectAsItWas(tTableHandle h, bool with_records,
                     const std::vector<std::vector<uint8_t>>& before) {
    const std::string name = with_records ? "FULL" : "EMPTY";
    EXPECT_EQ((*h)->ConstRecords(), with_records ? 2u : 0u);
    znTableClose(h);
    EXPECT_TRUE(Files(name) == before);
    EXPECT_FALSE(FileSystem().DirectoryExists(Path("$TECHTAB")));
    EXPECT_EQ(znTableVerify(Path(name), "", "", kVerifyIndexCrc), 0);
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
    std::vector<std::vector<uint8_t>> before;
    tTableHandle h = FullOrEmpty(with_records, before);
    ASSERT_NE(h, nullptr);
    Breaking source;
    EXPECT_EQ(znLoadRecords(h, 5, 0, Breaking::Fill, &source), -1);
    ExpectAsItWas(h, with_records, before);
  }
}

// The new constant part is flushed while its indexes are built: a flush that fails there
// fails the load with the file's error, and the table stays as it was, with or without a
// constant part.
TEST_F(RecordLoadTest, ALoadWhoseNewFilesCannotBeFlushedLeavesTheTableAsItWas) {
  class FailFlushEnv : public platform::EnvWrapper {
   public:
    using EnvWrapper::EnvWrapper;
    uint32_t FlushFile(platform::FileHandle handle) override {
      bool same = false;
      if (!armed || SameFile(handle, path, &same) != 0 || !same)
        return EnvWrapper::FlushFile(handle);
      armed = false;
      platform::SetLastError(platform::kErrorWriteFault);
      return platform::kErrorWriteFault;
    }
    bool armed = false;
    std::string path;
  };
  for (bool with_records : {false, true}) {
    SCOPED_TRACE(with_records);
    std::vector<std::vector<uint8_t>> before;
    tTableHandle h = FullOrEmpty(with_records, before);
    ASSERT_NE(h, nullptr);
    // The data file the load writes: the table's own, or its twin beside it.
    FailFlushEnv env(&platform::GetEnv());
    env.path = with_records ? amSysFileName(TechTableName((*h)->FullTabName()), kFkData)
                            : File("EMPTY", kTfData);
    env.armed = true;
    Names more{{"ANN", "BOB", "CID"}};
    {
      platform::ScopedEnv scoped(&env);
      EXPECT_EQ(znLoadRecords(h, 3, 0, Names::Fill, &more), -1);
    }
    EXPECT_FALSE(env.armed);
    EXPECT_EQ(znErrorInfo(), kIoKindOther);
    ExpectAsItWas(h, with_records, before);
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

// A record is refused for the value of any field its type or flags refuse, after its texts
// and NULLs are put in their canonical form, and a NULL is taken where the field allows one.
TEST_F(RecordLoadTest, EveryRefusedFieldValueFailsTheLoadWithItsCode) {
  auto field = [](const char* name, uint8_t type, uint16_t size, uint8_t flags = 0) {
    tElemDesc e = testing::Field(name, type, size);
    e.flags = flags;
    return e;
  };
  constexpr uint8_t kNullable = 0x40 | kKeyUnique;
  const std::vector<tElemDesc> fields = {
      field("T", kFtText, 6),
      field("BI", kFtBinary, 4),
      field("BY", kFtByte, 1),
      field("SI", kFtSmallInt, 2),
      field("W", kFtWord, 2),
      field("W2", kFtWord2, 2),
      field("RN", kFtRecNum, 3),
      field("LI", kFtLongInt, 4),
      field("LW", kFtLongWord, 4),
      field("SG", kFtSingle, 4),
      field("DB", kFtDouble, 8),
      field("D2", kFtDouble2, 8),
      field("UBY", kFtByte, 1, kNullable),
      field("UW", kFtWord, 2, kNullable),
      field("ULI", kFtLongInt, 4, kNullable),
      field("UT", kFtText, 5, kNullable),
      field("NI", kFtLongInt, 4, 0x40),
      field("BIG", kFtText, 400),
  };
  std::vector<size_t> at{3};
  for (const tElemDesc& f : fields) at.push_back(at.back() + f.size);
  // A record every field takes.
  std::vector<uint8_t> good(at.back(), 0);
  auto put = [&](std::vector<uint8_t>& r, size_t i, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<long>(at[i]));
  };
  auto u32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  auto f32 = [](float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto f64 = [](double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  const float nan32 = std::numeric_limits<float>::quiet_NaN();
  const double nan64 = std::numeric_limits<double>::quiet_NaN();
  const double inf64 = std::numeric_limits<double>::infinity();
  put(good, 0, {'A', 'B', 'C', ' ', ' ', ' '});
  put(good, 1, {1, 2, 3, 4});
  put(good, 2, {5});
  for (size_t i : {3, 4, 5}) put(good, i, {7, 0});
  put(good, 6, {7, 0, 0});
  for (size_t i : {7, 8, 16}) put(good, i, u32(7));
  put(good, 9, f32(1.5f));
  put(good, 10, f64(2.5));
  put(good, 11, f64(2.5));
  put(good, 12, {7});
  put(good, 13, {7, 0});
  put(good, 14, u32(7));
  put(good, 15, {'K', 'E', 'Y', ' ', ' '});
  put(good, 17, std::vector<uint8_t>(400, 'x'));
  struct Case {
    const char* what;
    size_t field;
    std::vector<uint8_t> value;
    tZnResult result;
  };
  const std::vector<Case> cases = {
      {"nothing refused", 0, {'A', 'B', 'C', ' ', ' ', ' '}, 0},
      {"a text's NULL", 0, {kTableNullByte, 'q', 0, 'r', ' ', ' '}, -kZnBadKeyValue},
      {"a text ended by a zero", 0, {'A', 0, 'q', 'q', 'q', 'q'}, 0},
      {"a binary field's NULL", 1, {9, 9, 9, kTableNullByte}, -kZnBadKeyValue},
      {"a binary field with the null byte first", 1, {kTableNullByte, 9, 9, 9}, 0},
      {"a byte's NULL", 2, {kTableNullByte}, -kZnBadKeyValue},
      {"small integer 0x8000", 3, {0x00, 0x80}, -kZnBadKeyValue},
      {"small integer -1", 3, {0xFF, 0xFF}, 0},
      {"word 0xFFFF", 4, {0xFF, 0xFF}, -kZnBadKeyValue},
      {"word 0x8000", 4, {0x00, 0x80}, 0},
      {"second word 0xFFFF", 5, {0xFF, 0xFF}, -kZnBadKeyValue},
      {"record number 0xFFFFFF", 6, {0xFF, 0xFF, 0xFF}, -kZnBadKeyValue},
      {"record number 0xFFFFFE", 6, {0xFE, 0xFF, 0xFF}, 0},
      {"long integer 0x80000000", 7, u32(0x80000000u), -kZnBadKeyValue},
      {"long integer -1", 7, u32(0xFFFFFFFFu), 0},
      {"long word 0xFFFFFFFF", 8, u32(0xFFFFFFFFu), -kZnBadKeyValue},
      {"a NaN single", 9, f32(nan32), -kZnBadKeyValue},
      {"single -0", 9, u32(0x80000000u), -kZnBadKeyValue},
      {"an infinite single", 9, f32(std::numeric_limits<float>::infinity()), 0},
      {"a NaN double", 10, f64(nan64), -kZnBadKeyValue},
      {"double -0", 10, f64(-0.0), -kZnBadKeyValue},
      {"an infinite double", 10, f64(inf64), 0},
      {"a NaN second double", 11, f64(nan64), -kZnBadKeyValue},
      {"a byte's NULL where NULL is allowed", 12, {kTableNullByte}, 0},
      {"word 0xFFFF where NULL is allowed", 13, {0xFF, 0xFF}, 0},
      {"long integer 0x80000000 where NULL is allowed", 14, u32(0x80000000u), 0},
      // Only a unique key of an integer type allows NULL.
      {"a text's NULL in a unique key", 15, {kTableNullByte, 'q', 0, 'r', 's'}, -kZnBadKeyValue},
      {"long integer 0x80000000 without a unique key", 16, u32(0x80000000u), -kZnBadKeyValue},
      {"a text too long to be a key", 17, {kTableNullByte, 'q'}, 0},
  };
  struct Source {
    std::vector<uint8_t> record;
    static int16_t Fill(void* user, uint8_t* record) {
      auto* self = static_cast<Source*>(user);
      if (self->record.empty()) return 0;
      std::copy(self->record.begin() + 3, self->record.end(), record + 3);
      self->record.clear();
      return 1;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tTableHandle h = nullptr;
    ASSERT_EQ(znTableCreate(Path("V"), "", "", h, fields, 0, ""), 0);
    Source source{good};
    put(source.record, c.field, c.value);
    context_->error_info.Clear();
    EXPECT_EQ(znLoadRecords(h, 1, kLoadIndexes, Source::Fill, &source), c.result);
    EXPECT_EQ((*h)->ConstRecords(), c.result < 0 ? 0u : 1u);
    if (c.result < 0) {
      const std::string head = File("V", kTfHead);
      EXPECT_EQ(ErrorName(), head.substr(0, head.size() - 4));
    }
    znTableClose(h);
    if (c.result == 0) {
      EXPECT_EQ(znTableVerify(Path("V"), "", "", kVerifyIndexCrc), 0);
    }
    for (int k = kTfHead; k <= kTfImages; ++k) FileSystem().Delete(File("V", k));
  }
}

}  // namespace
}  // namespace engine
