// Result-set entries against brute force: transfer by every walk, least and greatest values
// by both routes, synchronisation and obsolescence, logic between states, reading access,
// value arrays, projection, the change log read from a position and the cache limits.
#include "engine/result_ops.h"

#include <gtest/gtest.h>

#include "engine/filter_rec_ds.h"
#include "engine/key_compare.h"
#include "engine/key_search.h"
#include "engine/result_logic.h"
#include "tests/engine/search_fixture.h"

namespace engine {
namespace {

using testing::kCode;
using testing::kName;
using testing::kQty;

// Each test builds its tables together with a plain map of what they should hold, works out the
// expected answer from the map with simple loops, and compares it with what the engine returns.
class ResultEntriesTest : public testing::SearchTest {
 protected:
  // The forced walk and route are set through a free function and a static one, so a value left
  // behind would carry over into the next test. Both go back to 0 before the base fixture tears
  // down.
  void TearDown() override {
    TEST_ForceTransferWalk(0);
    tFilterRecDS::TEST_ForceRoute(0);
    SearchTest::TearDown();
  }
  // The search value is passed by address, so x must point to data that fits the column: an
  // int32_t for QTY, text for NAME. A failed search is recorded but does not stop the test, and
  // the caller still gets whatever out holds.
  std::unique_ptr<tReqResult> Where(tTableHandle h, int element, int code, const void* x) {
    std::unique_ptr<tReqResult> out;
    EXPECT_EQ(znSearch(nullptr, out, h, false, x, nullptr, element, code), 0);
    return out;
  }
  std::unique_ptr<tReqResult> All(tTableHandle h) {
    std::unique_ptr<tReqResult> out;
    EXPECT_EQ(amCreateRecPhotoSAB(nullptr, out, **h), 0);
    return out;
  }
  // Equality follows the NAME column's own compare function on padded values, not the equality of
  // the strings. The function is taken from a_, so a_ must be built before this is called.
  int CmpName(const std::string& a, const std::string& b) {
    return (**a_).Detail(kName).key_compare(Padded(a).data(), Padded(b).data());
  }

  // The maps are keyed by record number, so iterating one visits records in ascending number
  // order, and at() throws if the engine names a record that the map does not have.
  tTableHandle a_ = nullptr, b_ = nullptr;
  std::map<uint32_t, testing::Rec> ma_, mb_;
};

TEST_F(ResultEntriesTest, TransferByEveryWalkEqualsBruteForce) {
  for (uint32_t seed : {51u, 52u}) {
    SCOPED_TRACE(seed);
    a_ = Build("A" + std::to_string(seed), 50, 30, seed, ma_);
    b_ = Build("B" + std::to_string(seed), 40, 30, seed + 100, mb_);
    int32_t zero = 0, three = 3;
    std::vector<std::unique_ptr<tReqResult>> sources, targets;
    sources.push_back(All(a_));
    sources.push_back(Where(a_, kQty, 4, &zero));
    targets.push_back(All(b_));
    targets.push_back(Where(b_, kQty, 6, &three));
    {
      // A one-column value array of names.
      const uint32_t column = ResultColumn(0, kName);
      // Unlike the two targets before it, this one holds no record numbers, only packed 10-byte
      // names, so the transfer has to match against the values themselves.
      std::unique_ptr<tReqResult> names;
      ASSERT_EQ(znTransformResult(targets[1].get(), &column, 0, names), 0);
      ASSERT_EQ(names->Type(), 4u);
      targets.push_back(std::move(names));
    }
    for (auto& source : sources) {
      const std::set<uint32_t> srows = Numbers(*source);
      for (auto& target : targets) {
        std::vector<std::string> values;
        // A bit set gives record numbers, whose names are looked up in mb_. The value array gives
        // the names directly, ten bytes to a row.
        if (target->IsBitSet()) {
          for (uint32_t n : Numbers(*target)) values.push_back(mb_.at(n).name);
        } else {
          const std::vector<uint8_t> rows = LoadRows(*target);
          for (size_t at = 0; at + 10 <= rows.size(); at += 10)
            values.emplace_back(rows.begin() + at, rows.begin() + at + 10);
        }
        // A source record is wanted as soon as one target name compares equal. The set keeps it
        // once however many target rows match, so the row_count check below also catches a record
        // counted twice.
        std::set<uint32_t> want;
        for (uint32_t n : srows)
          for (const std::string& v : values)
            if (CmpName(ma_.at(n).name, v) == 0) want.insert(n);
        // 0 is the setting TearDown restores, and 1 to 3 each force one walk. The way of walking
        // and the use of the log may change the cost but not the rows.
        for (int walk : {0, 1, 2, 3}) {
          for (bool use_log : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "walk " << walk << " log " << use_log);
            TEST_ForceTransferWalk(walk);
            std::unique_ptr<tReqResult> out;
            ASSERT_EQ(znTransferRSet(out, use_log, source.get(), kName, target.get(), kName), 0);
            EXPECT_EQ(Numbers(*out), want);
            EXPECT_EQ(out->row_count, want.size());
          }
        }
      }
    }
  }
}

TEST_F(ResultEntriesTest, TransferEdges) {
  a_ = Build("A", 10, 0, 1, ma_);
  b_ = Build("B", 10, 0, 2, mb_);
  std::unique_ptr<tReqResult> all = All(a_), empty, out;
  ASSERT_EQ(amCreateEmptySAB(empty, **b_, nullptr), 0);
  // An empty target is not an error: the call succeeds with no rows, and the result still has the
  // structure of the source, not that of the target.
  ASSERT_EQ(znTransferRSet(out, false, all.get(), kName, empty.get(), kName), 0);
  EXPECT_EQ(out->row_count, 0u);
  EXPECT_TRUE(out->SameStruct(*all));
  EXPECT_EQ(znTransferRSet(out, false, nullptr, kName, all.get(), kName), -kZnBadOperand);
  EXPECT_EQ(znTransferRSet(out, false, all.get(), 9, all.get(), kName), -kZnBadKeyNumber);
  // A name and a code cannot be compared.
  EXPECT_EQ(znTransferRSet(out, false, all.get(), kCode, all.get(), kName), -14);
}

TEST_F(ResultEntriesTest, LeastAndGreatestEqualBruteForceByBothRoutes) {
  a_ = Build("M", 90, 60, 61, ma_);
  int32_t zero = 0;
  std::vector<std::unique_ptr<tReqResult>> sources;
  sources.push_back(All(a_));
  sources.push_back(Where(a_, kQty, 4, &zero));
  const tCmpMethod& cmp = (**a_).Detail(kName).key_compare;
  for (auto& source : sources) {
    const std::set<uint32_t> rows = Numbers(*source);
    // The null bound asks for the extreme of the whole result. The others limit the search, and
    // the last one tries letters outside ASCII.
    for (const char* bound : {static_cast<const char*>(nullptr), "berry", "mango", "a", "Кот"}) {
      for (int direction : {0, 1}) {
        std::string best;
        bool any = false;
        for (uint32_t n : rows) {
          const std::string v = Padded(ma_.at(n).name);
          // Direction 0 looks for the greatest value not above the bound, direction 1 for the
          // least value not below it. With apple, berry and mango in alphabetical order and the
          // bound cat, direction 0 gives berry and direction 1 gives mango.
          if (bound != nullptr) {
            const int c = cmp(v.data(), Padded(bound).data());
            if (direction == 0 ? c > 0 : c < 0) continue;
          }
          const int c = any ? cmp(v.data(), best.data()) : 0;
          if (!any || (direction == 0 ? c > 0 : c < 0)) best = v, any = true;
        }
        for (int route : {1, 2}) {
          SCOPED_TRACE(::testing::Message()
                       << (bound ? bound : "-") << " dir " << direction << " route " << route);
          tFilterRecDS::TEST_ForceRoute(route);
          std::vector<uint8_t> value;
          // The padded bound is kept in a local because the call receives only a pointer into it.
          // Without a bound a null pointer is passed instead.
          const std::string b = bound ? Padded(bound) : "";
          const int32_t n =
              znMinMaxSubSearch(source.get(), kName, direction, value, bound ? b.data() : nullptr);
          // A negative return is an error, 0 means that no row qualifies, and a positive one is
          // the number of a record holding the value.
          ASSERT_GE(n, 0);
          EXPECT_EQ(n != 0, any);
          if (any) {
            EXPECT_EQ(std::string(value.begin(), value.end()), best);
            // Several records may share the best name, so the test checks the name of the returned
            // record and does not insist on one particular number.
            EXPECT_EQ(Padded(ma_.at(static_cast<uint32_t>(n)).name), best);
          }
        }
      }
    }
  }
  std::unique_ptr<tReqResult> empty;
  ASSERT_EQ(amCreateEmptySAB(empty, **a_, nullptr), 0);
  std::vector<uint8_t> value;
  // An empty result is answered with 0, and the value is still sized to the column: four zero
  // bytes for CODE.
  EXPECT_EQ(znMinMaxSubSearch(empty.get(), kCode, 0, value, nullptr), 0);
  EXPECT_EQ(value, std::vector<uint8_t>(4, 0));
  // A column that exists but is not accepted here gives a different code from a column number the
  // table does not have.
  EXPECT_EQ(znMinMaxSubSearch(sources[0].get(), kQty, 0, value, nullptr), -36);
  EXPECT_EQ(znMinMaxSubSearch(sources[0].get(), 9, 0, value, nullptr), -kZnBadKeyNumber);
}

TEST_F(ResultEntriesTest, SyncObsoleteAndLogicBetweenStates) {
  a_ = Build("S", 30, 10, 71, ma_);
  int32_t zero = 0;
  std::unique_ptr<tReqResult> before = Where(a_, kQty, 4, &zero);
  EXPECT_EQ(znIsResultObsolete(before.get()), 0);
  const int32_t end_before = znGetDiffLength(before.get());
  // The position is a byte offset: 32 bytes come before the first entry and each entry takes 6, so
  // a log of 10 entries ends at 92.
  EXPECT_EQ(end_before, 32 + 6 * static_cast<int32_t>((**a_).LogState().Entries()));
  // The fixed seed repeats the same changes on every run, and Change is given ma_ so that the map
  // stays in step with the table.
  std::mt19937 g(5);
  for (int i = 0; i < 15; ++i) Change(**a_, g, ma_);
  EXPECT_EQ(znIsResultObsolete(before.get()), 1);
  std::unique_ptr<tReqResult> synced;
  // Synchronising writes a new result and leaves before at its old state, which the checks below
  // rely on when they read it again.
  ASSERT_EQ(znSyncResults(synced, nullptr, before.get()), 0);
  EXPECT_EQ(znIsResultObsolete(synced.get()), 0);
  // The search is not run again. A record stays if it was in the old result and is still alive,
  // even if its QTY has changed since; records added later do not enter.
  std::set<uint32_t> alive;
  for (uint32_t n : Numbers(*before))
    if (ma_.count(n)) alive.insert(n);
  EXPECT_EQ(Numbers(*synced), alive);
  EXPECT_GT(znGetDiffLength(synced.get()), end_before);
  // An old result and a new one combine once both stand at one state.
  std::unique_ptr<tReqResult> now = Where(a_, kQty, 6, &zero), both;
  // Plain logic refuses operands that stand at different states, while the synchronising form
  // below accepts the same pair.
  EXPECT_EQ(znLogicResults(both, before.get(), now.get(), 1), -42);
  ASSERT_EQ(znLogicSyncResults(both, before.get(), now.get(), 1), 0);
  std::set<uint32_t> want;
  for (uint32_t n : Numbers(*now))
    if (alive.count(n)) want.insert(n);
  EXPECT_EQ(Numbers(*both), want);
  EXPECT_EQ(znGetDiffLength(nullptr), -kZnBadOperand);
}

TEST_F(ResultEntriesTest, ReadingAccessValueArraysAndProjection) {
  a_ = Build("R", 20, 8, 81, ma_);
  std::unique_ptr<tReqResult> all = All(a_);
  uint8_t buffer[256];
  EXPECT_EQ(znReadResults(all.get(), buffer, 4), -kZnResultNotOpen);
  EXPECT_EQ(znIsResultOpen(nullptr), -kZnBadOperand);
  const uint32_t columns[] = {ResultColumn(0, kCode), ResultColumn(0, kName)};
  // The argument after the columns is the index of the last one, not their count: 1 here for two
  // columns, and 0 below for a single one.
  ASSERT_EQ(znOpenResults(all.get(), columns, 1), 0);
  EXPECT_EQ(znIsResultOpen(all.get()), 1);
  EXPECT_EQ(znResultsItemLen(all.get()), 14);
  std::set<uint32_t> codes;
  // Ten rows of 14 bytes take 140 of the buffer's 256. The loop ends on 0 or on an error, and an
  // early end would show up as missing codes.
  for (int32_t n; (n = znReadResults(all.get(), buffer, 10)) > 0;)
    for (int32_t i = 0; i < n; ++i) codes.insert(GetU32(buffer + 14 * i));
  std::set<uint32_t> want;
  for (const auto& [n, r] : ma_) want.insert(r.code);
  EXPECT_EQ(codes, want);
  // The reader stands at the end after the loop, so the next read returns a row only because the
  // seek took it back to the start.
  ASSERT_EQ(znSeekResults(all.get(), 0, 0), 0);
  EXPECT_EQ(znReadResults(all.get(), buffer, 1), 1);
  EXPECT_EQ(znCloseResults(all.get()), 0);
  EXPECT_EQ(znIsResultOpen(all.get()), 0);
  std::vector<tTableHandle> tables;
  ASSERT_EQ(znResultsTables(all.get(), tables), 0);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(*tables[0], *a_);

  // Projection onto record numbers, and onto a value column.
  const uint32_t number = ResultColumn(0, 0);
  std::unique_ptr<tReqResult> numbers, values;
  ASSERT_EQ(znTransformResult(all.get(), &number, 0, numbers), 0);
  EXPECT_TRUE(numbers->IsBitSet());
  EXPECT_EQ(Numbers(*numbers), Numbers(*all));
  ASSERT_EQ(znTransformResult(all.get(), columns, 1, values), 0);
  EXPECT_EQ(values->Type(), 4u);
  EXPECT_EQ(values->row_count, all->row_count);
  std::vector<tResItemParm> parms;
  ASSERT_EQ(znLResultsItemParm(values.get(), parms), 0);
  ASSERT_EQ(parms.size(), 2u);
  // The name starts right after the 4-byte code, which makes rows of 4 + 10 = 14 bytes.
  EXPECT_EQ(parms[1].offset, 4u);
  EXPECT_EQ(parms[1].name, "NAME");
  EXPECT_EQ(znLResultsItemLen(values.get()), 14);

  // Value arrays made into results.
  std::unique_ptr<tZnVArray> array;
  ASSERT_EQ(znCreateVArray(context_, array, 4, 0), 0);
  // The 3 is repeated across the two writes, so four written items must end up as three rows.
  const uint32_t picked[] = {3, 5, 3, 11};
  ASSERT_EQ(znWriteVArray(array.get(), picked, 2), 0);
  ASSERT_EQ(znWriteVArray(array.get(), picked + 2, 2), 0);
  std::unique_ptr<tReqResult> bits;
  ASSERT_EQ(amCreateEmptySAB(bits, **a_, nullptr), 0);
  // The call takes the array over and leaves the pointer null, which is why the same variable can
  // be filled again below.
  ASSERT_EQ(znVArrayToResults(array, bits.get()), 0);
  EXPECT_FALSE(array);
  EXPECT_EQ(Numbers(*bits), (std::set<uint32_t>{3, 5, 11}));
  EXPECT_EQ(bits->row_count, 3u);
  ASSERT_EQ(znCreateVArray(context_, array, 14, 2), 0);
  // The temporary vector from LoadRows lives until the end of the whole statement, so its pointer
  // stays valid during the write.
  ASSERT_EQ(znWriteVArray(array.get(), LoadRows(*values).data(), 2), 0);
  ASSERT_EQ(znVArrayToResults(array, values.get()), 0);
  EXPECT_EQ(values->row_count, 2u);
}

TEST_F(ResultEntriesTest, TableChangesFromAPosition) {
  a_ = Build("C", 10, 0, 91, ma_);
  std::mt19937 g(3);
  for (int i = 0; i < 6; ++i) Change(**a_, g, ma_);
  int64_t position = 32;
  uint8_t buffer[64];
  // Items are 8 bytes and only whole ones are returned, so a 15-byte buffer receives one. The
  // return value counts bytes, while the position moves by the 6 bytes of a log entry, from 32 to
  // 38.
  ASSERT_EQ(znReadTableChanges(a_, position, buffer, 15), 8);
  EXPECT_EQ(position, 38);
  const uint32_t first = GetU32(buffer);
  std::vector<std::pair<uint32_t, uint32_t>> items{{first, GetU32(buffer + 4)}};
  // The buffer has room for eight items, and five are left. Each read moves position on, and 0
  // marks the end of the log.
  for (int32_t n; (n = znReadTableChanges(a_, position, buffer, sizeof buffer)) > 0;)
    for (int32_t at = 0; at < n; at += 8)
      items.push_back({GetU32(buffer + at), GetU32(buffer + at + 4)});
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(position, 32 + 6 * 6);
  for (const auto& [number, handle] : items) {
    EXPECT_GE(number, 1u);
    // A deletion has no image; a change's image lies in the log.
    if (handle != 0) {
      EXPECT_TRUE(handle & kImageAddress);
    }
  }
  // The last change of a record decides where it now stands.
  const auto last = items.back();
  uint32_t address = 0;
  std::unique_ptr<tReqResult> now = All(a_);
  if (last.second == 0) {
    EXPECT_EQ(amBuildDiffViles(*PhotoOf(*now), last.first, &address), -kZnRecordDeleted);
  } else {
    EXPECT_EQ(amBuildDiffViles(*PhotoOf(*now), last.first, &address), 0);
    EXPECT_EQ(address, last.second);
  }
  EXPECT_EQ(znReadTableChanges(nullptr, position, buffer, 8), -kZnBadTableHandle);
}

TEST_F(ResultEntriesTest, LogicOfValueListsAndInPlaceBitSets) {
  // Callers fill the list from a std::set, so its rows are ascending and without repeats, which
  // the std::set_ algorithms used for the expected values need as well.
  auto list = [](const std::vector<uint32_t>& values) {
    auto r = std::make_unique<tReqResult>(4);
    tSrcElement& e = r->AddSrcElement(kFtLongWord, 4, "V");
    amBuildKeyRank(kFtLongWord, 4, e.key_compare);
    std::vector<uint8_t> rows(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) PutU32(&rows[i * 4], values[i]);
    StoreRows(*r, rows);
    return r;
  };
  auto values = [](tReqResult& r) {
    std::vector<uint32_t> out;
    const std::vector<uint8_t> rows = LoadRows(r);
    for (size_t at = 0; at + 4 <= rows.size(); at += 4) out.push_back(GetU32(&rows[at]));
    return out;
  };
  std::mt19937 g(17);
  for (int round = 0; round < 20; ++round) {
    std::set<uint32_t> x, y;
    // Thirty draws below 50 for each side make the two sets overlap in part, so every operation
    // has both shared and unshared values to deal with.
    for (int i = 0; i < 30; ++i) x.insert(g() % 50), y.insert(g() % 50);
    if (round == 0) y.clear();
    if (round == 1) y = {100, 101};  // nothing in common
    auto a = list({x.begin(), x.end()}), b = list({y.begin(), y.end()});
    for (int op = 1; op <= 4; ++op) {
      std::vector<uint32_t> want;
      // With x = {1, 2} and y = {2, 3}, operation 1 gives {2}, 2 gives {1, 2, 3}, 3 gives {1, 3}
      // and 4 gives {1}.
      if (op == 1)
        std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(want));
      if (op == 2) std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(want));
      if (op == 3)
        std::set_symmetric_difference(x.begin(), x.end(), y.begin(), y.end(),
                                      std::back_inserter(want));
      if (op == 4)
        std::set_difference(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(want));
      std::unique_ptr<tReqResult> out;
      ASSERT_EQ(znLogicResults(out, a.get(), b.get(), op), 0);
      // Comparing vectors, not sets, also checks that the rows come out in ascending order and
      // without repeats.
      EXPECT_EQ(values(*out), want) << "op " << op;
      EXPECT_EQ(out->row_count, want.size());
    }
    // A list without itself is empty.
    auto copy = list({x.begin(), x.end()});
    std::unique_ptr<tReqResult> out;
    ASSERT_EQ(znLogicResults(out, a.get(), copy.get(), 4), 0);
    EXPECT_EQ(out->row_count, 0u);
  }
  // Bit sets combined into the first operand itself.
  a_ = Build("L", 40, 20, 3, ma_);
  int32_t zero = 0;
  std::unique_ptr<tReqResult> left = Where(a_, kQty, 4, &zero);
  std::unique_ptr<tReqResult> right = Where(a_, kName, 13, "*e*");
  std::set<uint32_t> want;
  // The numbers of both operands are copied first, because the call below overwrites left.
  const std::set<uint32_t> sl = Numbers(*left), sr = Numbers(*right);
  for (uint32_t n : sl)
    if (!sr.count(n)) want.insert(n);
  // The output and the first operand are one object here, so the address shows that the result was
  // changed in place and not replaced.
  tReqResult* before = left.get();
  ASSERT_EQ(znLogicResults(left, left.get(), right.get(), 4), 0);
  EXPECT_EQ(left.get(), before);
  EXPECT_EQ(Numbers(*left), want);
  EXPECT_EQ(left->row_count, want.size());
}

TEST_F(ResultEntriesTest, CacheLimitsOfTheContext) {
  // The limits start at 1 so that the zeros expected for a null context can only come from the
  // call.
  uint32_t limits[3] = {1, 1, 1};
  znGetCacheLimits(nullptr, limits);
  EXPECT_EQ(limits[0] + limits[1] + limits[2], 0u);
  znGetCacheLimits(context_, limits);
  EXPECT_EQ(limits[2], context_->io.CacheSizeKB());
  EXPECT_EQ(limits[0], context_->table_manager->Settings().image_limit);
}

}  // namespace
}  // namespace engine
