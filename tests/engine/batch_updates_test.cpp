// Batch additions and modifications checked against a model of the table: numbering, the
// uniqueness check within the batch and against untouched records, rejects in "PROBLEM".
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/batch_updates.h"
#include "engine/log_snapshot.h"
#include "engine/record_access.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_verify.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;

// A record of the NAME/CODE table.
std::vector<uint8_t> Rec(const std::string& name, uint32_t code) {
  // The 17 bytes are a 3-byte number, a 10-byte name padded with spaces and a 4-byte code:
  // Rec("D", 4) has 'D' at byte 3 and the code from byte 13. A longer name is cut to ten bytes so
  // that it cannot run into the code.
  std::vector<uint8_t> r(17, ' ');
  PutU24(r.data(), 0);
  std::memcpy(&r[3], name.data(), std::min<size_t>(name.size(), 10));
  PutU32(&r[13], code);
  return r;
}

// Hands znAddRecords one row per call of Fill: 1 gives a record, 0 ends the batch. The position
// stays in next, so a second batch given the same object goes on where the first stopped.
struct Adds {
  std::vector<std::pair<std::string, uint32_t>> rows;
  size_t next = 0;
  static int16_t Fill(void* user, uint8_t* record) {
    auto* a = static_cast<Adds*>(user);
    if (a->next >= a->rows.size()) return 0;
    const auto& [name, code] = a->rows[a->next++];
    std::vector<uint8_t> r = Rec(name, code);
    // Just the 14 bytes after the number are filled; numbering is left to the batch.
    std::memcpy(record + 3, &r[3], 14);
    return 1;
  }
};

// Gives the records whose number is listed a new name (and code); the others stay.
struct Changes {
  // Keyed by record number. A renamed record also gets the code 500, so the models below expect
  // Body(name, 500).
  std::map<uint32_t, std::string> names;
  static int16_t Apply(void* user, uint8_t* record) {
    auto* c = static_cast<Changes*>(user);
    auto it = c->names.find(ReadRecNum(record));
    if (it == c->names.end()) return 0;
    std::vector<uint8_t> r = Rec(it->second, 500);
    std::memcpy(record, r.data(), 17);  // a number of 0 too: the batch keeps the record's
    return 1;
  }
};

// Keeps a table with a unique NAME and a CODE that may repeat beside model_, which maps the number
// of each live record to the 14 bytes after it. A test changes both and compares them through
// Live().
class BatchUpdatesTest : public testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path("T"), "PW", "", h,
                            {Field("NAME", 0, 10, kKeyUnique), Field("CODE", 8, 4)}, 0, "SECRET"),
              0);
    // These three go into the constant part, so State().added starts at 0 while the next number is
    // 4.
    ASSERT_EQ(LoadConstPart(**h, {Record(1, "A", 1), Record(2, "B", 2), Record(3, "C", 3)}), 0);
    amTableClose(h);
    ASSERT_EQ(znTableOpen(Path("T"), "", "", h_, kOmShared), 0);
    model_ = {{1, Body("A", 1)}, {2, Body("B", 2)}, {3, Body("C", 3)}};
  }
  void TearDown() override {
    znTableClose(h_);
    TableTest::TearDown();
  }
  static std::string Body(const std::string& name, uint32_t code) {
    std::vector<uint8_t> r = Record(0, name, code);
    return std::string(r.begin() + 3, r.end());
  }
  std::map<uint32_t, std::string> Live() {
    std::map<uint32_t, std::string> out;
    std::unique_ptr<tReqResult> live;
    EXPECT_EQ(amCreateRecPhotoSAB(nullptr, live, **h_), 0);
    EXPECT_EQ(amOpenWholeRecords(*live, **h_), 0);
    std::vector<uint8_t> rows(17 * 64);
    // The result is a count of bytes, not records, hence the step of 17; the buffer takes 64
    // records at a time.
    for (int32_t got;
         (got = amReadResults(*live, rows.data(), static_cast<int32_t>(rows.size()))) > 0;)
      for (int32_t at = 0; at < got; at += 17)
        out[ReadRecNum(&rows[at])] = std::string(rows.begin() + at + 3, rows.begin() + at + 17);
    return out;
  }
  tTableState State() {
    tTableState s;
    EXPECT_EQ(znTableState(h_, s), 0);
    return s;
  }
  std::unique_ptr<tReqResult> All() {
    std::unique_ptr<tReqResult> all;
    EXPECT_EQ(amCreateRecPhotoSAB(nullptr, all, **h_), 0);
    return all;
  }
  // The check works on the path, so the table is closed for it and h_ is a new handle afterwards.
  void ExpectVerifies() {
    znTableClose(h_);
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyUnique), 0);
    ASSERT_EQ(znTableOpen(Path("T"), "", "", h_, kOmShared), 0);
  }

  tTableHandle h_ = nullptr;
  std::map<uint32_t, std::string> model_;
};

TEST_F(BatchUpdatesTest, AdditionsTakeTheNextNumbersAndStopAtTheCount) {
  Adds a{{{"D", 4}, {"E", 5}, {"F", 6}}};
  EXPECT_EQ(znAddRecords(h_, 2, 0, Adds::Fill, &a), 0);
  // The count of 2 stops the batch before Fill is asked again; a third call would have moved next
  // to 3.
  EXPECT_EQ(a.next, 2u);
  // A count of 0 sets no limit: the batch runs until Fill returns 0, which leaves F as record 6.
  EXPECT_EQ(znAddRecords(h_, 0, 0, Adds::Fill, &a), 0);
  model_[4] = Body("D", 4), model_[5] = Body("E", 5), model_[6] = Body("F", 6);
  EXPECT_EQ(Live(), model_);
  EXPECT_EQ(State().added, 3u);
  ExpectVerifies();
  EXPECT_EQ(znAddRecords(h_, 0, 0, nullptr, nullptr), -kZnBadOperand);
}

TEST_F(BatchUpdatesTest, DuplicatesFailTheBatchOrAreRejectedUnderTheFlags) {
  struct Case {
    uint32_t flags;
    int32_t result;
    size_t in_problem;  // 0: no "PROBLEM"
  };
  // Without flags one duplicate fails the whole batch; with bit 1 the result is the number of
  // rejected rows, here 2.
  for (const Case c : {Case{0, -kZnDuplicateKey, 0}, Case{1, 2, 0}, Case{3, 2, 0},
                       Case{1 | kBatchCopyRejects, 2, 2}}) {
    SCOPED_TRACE(c.flags);
    // A table left by an earlier case would make has_problem true for this one.
    amUnlinkIfExists(CurrentIO()->WorkDirectory() + "PROBLEM.ZDN");
    const tTableState before = State();
    // "X" twice in the batch, "B" held by an untouched record.
    Adds a{{{"X", 1}, {"X", 2}, {"B", 3}, {"Y", 4}}};
    EXPECT_EQ(znAddRecords(h_, 0, c.flags, Adds::Fill, &a), c.result);
    const tTableState after = State();
    if (c.result < 0) {
      EXPECT_EQ(after.added, before.added);
      EXPECT_EQ(Live(), model_);
      continue;
    }
    // Rejected rows use up numbers too: the second "X" and "B" take first + 1 and first + 2 and
    // count as deleted, so "Y" gets first + 3. The first accepted case starts at 3 + 0 + 1 = 4 and
    // the next at 3 + 4 + 1 = 8, as deletions do not lower added.
    const uint32_t first = before.const_records + before.added + 1;
    model_[first] = Body("X", 1);
    model_[first + 3] = Body("Y", 4);
    EXPECT_EQ(after.added, before.added + 4);
    EXPECT_EQ(after.deleted, before.deleted + 2);
    EXPECT_EQ(Live(), model_);
    ExpectVerifies();
    tTableHandle p = nullptr;
    const bool has_problem =
        znTableOpen(CurrentIO()->WorkDirectory() + "PROBLEM", "", "", p, 0) == 0;
    EXPECT_EQ(has_problem, c.in_problem != 0);
    if (has_problem) {
      tTableState ps;
      ASSERT_EQ(znTableState(p, ps), 0);
      EXPECT_EQ(ps.added, c.in_problem);
      std::vector<uint8_t> r(17);
      ASSERT_EQ(znReadRecord(nullptr, p, 1, r.data()), 0);
      EXPECT_EQ(std::string(r.begin() + 3, r.end()), Body("X", 2));
      ASSERT_EQ(znReadRecord(nullptr, p, 2, r.data()), 0);
      EXPECT_EQ(std::string(r.begin() + 3, r.end()), Body("B", 3));
      znTableClose(p);
    }
    // The names are free again for the next case.
    std::vector<uint32_t> mine;
    // The numbers are gathered first because erasing from model_ while looping over it would
    // invalidate the loop's iterator.
    for (const auto& [n, body] : model_)
      if (n > 3) mine.push_back(n);
    for (uint32_t n : mine) {
      ASSERT_EQ(znRecordDelete(h_, n), 0);
      model_.erase(n);
    }
  }
}

TEST_F(BatchUpdatesTest, ABreakOffWritesNothing) {
  const tTableState before = State();
  auto breaks = [](void*, uint8_t*) -> int16_t { return -1; };
  // The callback's own negative value comes back as the result of the batch.
  EXPECT_EQ(znAddRecords(h_, 0, 0, breaks, nullptr), -1);
  auto all = All();
  EXPECT_EQ(znModifyRecords(all.get(), 0, breaks, nullptr), -1);
  EXPECT_EQ(State().added, before.added);
  EXPECT_EQ(State().changed, before.changed);
  EXPECT_EQ(Live(), model_);
}

TEST_F(BatchUpdatesTest, ModificationsKeepNumbersAndCheckOnlyChangedKeys) {
  // Nothing changed: no version, the head still written.
  Changes none;
  auto all = All();
  EXPECT_EQ(znModifyRecords(all.get(), 0, Changes::Apply, &none), 0);
  EXPECT_EQ(State().changed, 0u);
  // A and B swap their names: both touched, so no duplicate.
  Changes swap{{{1, "B"}, {2, "A"}}};
  // The set taken before the first call is used again: that call changed nothing, so the set must
  // not count as obsolete.
  EXPECT_EQ(znModifyRecords(all.get(), 0, Changes::Apply, &swap), 0);
  model_[1] = Body("B", 500), model_[2] = Body("A", 500);
  EXPECT_EQ(Live(), model_);
  EXPECT_EQ(State().changed, 2u);
  ExpectVerifies();
}

TEST_F(BatchUpdatesTest, AModifiedDuplicateFailsTheBatch) {
  // Against an untouched record, and between two touched ones.
  for (const Changes& c : {Changes{{{1, "C"}}}, Changes{{{1, "Z"}, {2, "Z"}}}}) {
    auto all = All();
    Changes copy = c;
    EXPECT_EQ(znModifyRecords(all.get(), 0, Changes::Apply, &copy), -kZnDuplicateKey);
    EXPECT_EQ(State().changed, 0u);
    EXPECT_EQ(Live(), model_);
  }
  // Without the check it goes through.
  auto all = All();
  Changes c{{{1, "C"}}};
  // Two live records are now named "C", so ExpectVerifies, which asks for the uniqueness check, is
  // not called here.
  EXPECT_EQ(znModifyRecords(all.get(), kBatchNoUniqueCheck, Changes::Apply, &c), 0);
  EXPECT_EQ(State().changed, 1u);
}

TEST_F(BatchUpdatesTest, AResultSetOlderThanTheLogIsObsolete) {
  auto all = All();
  std::vector<uint8_t> r = Record(0, "D", 4);
  // This write comes after the set was taken and puts the log ahead of it.
  ASSERT_GT(znRecordUpdate(h_, r.data(), nullptr), 0);
  Changes c{{{1, "Q"}}};
  EXPECT_EQ(znModifyRecords(all.get(), 0, Changes::Apply, &c), -kZnOperandObsolete);
  EXPECT_EQ(znModifyRecords(nullptr, 0, Changes::Apply, &c), -kZnBadOperand);
}

// Random rounds of additions (rejecting duplicates), modifications and deletions against a
// map of the live records.
TEST_F(BatchUpdatesTest, RandomBatchesFollowTheModel) {
  // The fixed seed repeats the same rounds on every run. Names come from just twelve letters, so
  // duplicates are frequent, and one letter is enough to compare them.
  std::mt19937 random(12);
  auto name = [&] { return std::string(1, static_cast<char>('A' + random() % 12)); };
  auto taken = [&](const std::string& n, uint32_t except) {
    for (const auto& [k, body] : model_)
      if (k != except && body.substr(0, 1) == n) return true;
    return false;
  };
  // The last number given out, not the number of live records: rejected and deleted records keep
  // theirs.
  uint32_t total = 3;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const int what = static_cast<int>(random() % 3);
    if (what == 0) {
      Adds a;
      const size_t k = 1 + random() % 4;
      for (size_t i = 0; i < k; ++i) a.rows.push_back({name(), static_cast<uint32_t>(i)});
      int32_t rejected = 0;
      for (const auto& [n, code] : a.rows) {
        ++total;
        // Accepted rows enter model_ at once, so this also finds duplicates within the batch. No
        // record has the number 0, so nothing is excepted. With "D", "D", "E" on the loaded table,
        // 4 and 6 live and 5 is rejected.
        if (taken(n, 0))
          ++rejected;
        else
          model_[total] = Body(n, code);
      }
      EXPECT_EQ(znAddRecords(h_, 0, 1, Adds::Fill, &a), rejected);
    } else if (what == 1 && !model_.empty()) {
      auto it = model_.begin();
      std::advance(it, random() % model_.size());
      const std::string n = name();
      Changes c{{{it->first, n}}};
      auto all = All();
      // The record's own name is excepted: renaming it to the name it has is no duplicate, though
      // its code still becomes 500.
      const bool dup = taken(n, it->first);
      EXPECT_EQ(znModifyRecords(all.get(), 0, Changes::Apply, &c), dup ? -kZnDuplicateKey : 0);
      if (!dup) it->second = Body(n, 500);
    } else if (!model_.empty()) {
      auto it = model_.begin();
      std::advance(it, random() % model_.size());
      ASSERT_EQ(znRecordDelete(h_, it->first), 0);
      model_.erase(it);
    }
    // Stops at the first difference, since later rounds build on model_.
    ASSERT_EQ(Live(), model_);
  }
  ExpectVerifies();
}

}  // namespace
}  // namespace engine
