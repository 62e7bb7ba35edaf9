// The shortcuts through key indexes give the answers of the general paths: sorting by one
// key, grouping by one key and aggregates of one key, over random tables and change logs.
#include <gtest/gtest.h>

#include "engine/filter_rec_ds.h"
#include "engine/group_by.h"
#include "engine/key_search.h"
#include "engine/result_logic.h"
#include "engine/result_ops.h"
#include "engine/table_join.h"
#include "tests/engine/search_fixture.h"

namespace engine {
namespace {

// Runs the same operation with the index paths forced off and on and expects identical bytes, so
// the order of rows counts as well as their content. A test must set h_ through Build before it
// calls Sources.
class IndexPathsTest : public testing::SearchTest {
 protected:
  // The forced path and route live outside the fixture, so they are put back here even when an
  // assertion ends a test early.
  void TearDown() override {
    TEST_SetIndexPaths(0);
    tFilterRecDS::TEST_ForceRoute(0);
    SearchTest::TearDown();
  }
  // The rows of `r` by each path: 1 the general one, 2 through the index.
  template <class Op>
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> BothPaths(Op op) {
    // Slot 0 is the general path and slot 1 the index. An operation that yields no result leaves
    // its slot empty, so two failures would compare equal; callers guard against that with a size
    // or emptiness check.
    std::vector<uint8_t> answer[2];
    for (int mode : {1, 2}) {
      TEST_SetIndexPaths(mode);
      std::unique_ptr<tReqResult> out = op();
      if (out) answer[mode - 1] = LoadRows(*out);
    }
    TEST_SetIndexPaths(0);
    return {answer[0], answer[1]};
  }
  // Sources: every live record, and the records of a non-negative quantity.
  std::vector<std::unique_ptr<tReqResult>> Sources() {
    std::vector<std::unique_ptr<tReqResult>> out(2);
    EXPECT_EQ(amCreateRecPhotoSAB(nullptr, out[0], **h_), 0);
    int32_t zero = 0;
    // This source can hold fewer rows than the table, so a path that walks the index has to leave
    // out records that are not in the source.
    EXPECT_EQ(znSearch(nullptr, out[1], h_, false, &zero, nullptr, testing::kQty, 4), 0);
    return out;
  }

  // Build fills this with the expected live records by record number, the reference for what the
  // engine returns.
  std::map<uint32_t, testing::Rec> model_;
  tTableHandle h_ = nullptr;
};

TEST_F(IndexPathsTest, SortingByOneKeyEqualsTheGeneralSort) {
  for (uint32_t seed : {31u, 32u, 33u}) {
    SCOPED_TRACE(seed);
    h_ = Build("S" + std::to_string(seed), 70, 60, seed, model_);
    for (auto& source : Sources()) {
      for (int element : {testing::kName, -testing::kName, testing::kCode, -testing::kCode}) {
        SCOPED_TRACE(element);
        const auto [general, indexed] = BothPaths([&] {
          std::unique_ptr<tReqResult> out;
          EXPECT_EQ(znSortResults(out, source.get(), {{static_cast<int16_t>(element), 0}}), 0);
          return out;
        });
        // A row of a result over one table takes 4 bytes, so this catches lost or repeated rows
        // even if both paths agree on them.
        EXPECT_EQ(general.size(), size_t{source->row_count} * 4);
        // Rows with equal keys must also come out in the same order on both paths.
        EXPECT_EQ(indexed, general);
      }
    }
  }
}

// Record numbers alone are answered without reading the records of the constant part: they
// must still be those of the rows, for rows the log changed or added too.
TEST_F(IndexPathsTest, SortedRowsReadOutTheirRecordNumbersAloneAsWithTheirFields) {
  // Reads a result in batches of up to 16 rows until a call returns zero or less; 70 rows would
  // take five calls, the last giving 6. It closes the result at the end, so the same one can be
  // opened again with other columns.
  auto read = [](tReqResult& r, std::vector<uint32_t> columns) {
    EXPECT_EQ(znOpenResults(&r, columns.data(), static_cast<int>(columns.size()) - 1), 0);
    const int32_t item = znResultsItemLen(&r);
    std::vector<uint8_t> rows(static_cast<size_t>(item) * 16);
    std::vector<std::pair<uint32_t, std::string>> out;
    for (int32_t got; (got = znReadResults(&r, rows.data(), 16)) > 0;)
      for (int32_t k = 0; k < got; ++k) {
        const uint8_t* row = &rows[static_cast<size_t>(k * item)];
        // The record number is in the first 4 bytes of the row; anything beyond them is the name
        // field, kept at its full padded width.
        out.emplace_back(GetU24(row), item > 4 ? std::string(row + 4, row + item) : "");
      }
    znCloseResults(&r);
    return out;
  };
  // Without changes the rows come from the constant part alone; with 60, the log has replaced or
  // added some.
  for (const int changes : {0, 60}) {
    h_ = Build("N" + std::to_string(changes), 70, changes, 41, model_);
    for (auto& source : Sources()) {
      for (int mode : {1, 2}) {
        for (int element : {testing::kName, -testing::kCode}) {
          SCOPED_TRACE(::testing::Message() << changes << " " << mode << " " << element);
          // The mode stays forced during both reads, not just the sort, since the way the rows
          // were sorted may matter when they are read out.
          TEST_SetIndexPaths(mode);
          std::unique_ptr<tReqResult> sorted;
          ASSERT_EQ(znSortResults(sorted, source.get(), {{static_cast<int16_t>(element), 0}}), 0);
          const auto alone = read(*sorted, {ColNum(0, 0)});
          const auto with_name = read(*sorted, {ColNum(0, 0), ColNum(testing::kName, 0)});
          ASSERT_EQ(alone.size(), with_name.size());
          ASSERT_EQ(alone.size(), size_t{source->row_count});
          for (size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(alone[i].first, with_name[i].first) << i;
            // Checked before the lookup below, because indexing the map with an unknown number
            // would quietly add an empty record.
            ASSERT_EQ(model_.count(alone[i].first), 1u) << alone[i].first;
            EXPECT_EQ(with_name[i].second, Padded(model_[alone[i].first].name)) << i;
          }
        }
      }
    }
  }
  TEST_SetIndexPaths(0);
}

TEST_F(IndexPathsTest, GroupingByOneKeyEqualsTheGeneralGrouping) {
  // First and last can expose a different order of rows within a group, which a count or a sum
  // would hide. The two aggregates of the name work on the grouping key itself.
  const std::vector<tAggregate> fns = {{kAggCount, ResultColumn(0, 0)},
                                       {kAggMax, ResultColumn(0, 0)},
                                       {kAggMin, ResultColumn(0, -1)},
                                       {kAggFirst, ResultColumn(0, 0)},
                                       {kAggLast, ResultColumn(0, -1)},
                                       {kAggDistinct, ResultColumn(0, 0)},
                                       {kAggSum, ResultColumn(0, 0)},
                                       {kAggAverage, ResultColumn(0, 0)},
                                       {kAggMax, ResultColumn(0, testing::kName)},
                                       {kAggDistinct, ResultColumn(0, testing::kName)}};
  for (uint32_t seed : {41u, 42u}) {
    SCOPED_TRACE(seed);
    h_ = Build("G" + std::to_string(seed), 80, 60, seed, model_);
    for (auto& source : Sources()) {
      const auto groups = BothPaths([&] {
        std::unique_ptr<tReqResult> g, s;
        EXPECT_EQ(znGroupBy(source.get(), {ResultColumn(0, testing::kName)}, &g, &s, nullptr, 0, nullptr,
                            0, fns),
                  0);
        return g;
      });
      // Two empty answers would be equal, so the general path has to produce groups before the
      // comparison means anything.
      EXPECT_FALSE(groups.first.empty());
      EXPECT_EQ(groups.second, groups.first);
      const auto distinct = BothPaths([&] {
        std::unique_ptr<tReqResult> out;
        EXPECT_EQ(znDistinctResults(out, source.get(), {ResultColumn(0, testing::kName)}), 0);
        return out;
      });
      EXPECT_EQ(distinct.second, distinct.first);
      // One group over every row: each aggregate of the key on its own.
      for (uint32_t kind : {kAggMax, kAggMin, kAggDistinct, kAggCount}) {
        for (int element : {testing::kName, testing::kCode}) {
          SCOPED_TRACE(::testing::Message() << "kind " << kind << " element " << element);
          std::vector<uint8_t> value[2];
          for (int mode : {1, 2}) {
            TEST_SetIndexPaths(mode);
            EXPECT_EQ(znCalcKeyValues(source.get(), ResultColumn(0, element), kind, value[mode - 1]), 0);
          }
          EXPECT_EQ(value[1], value[0]);
        }
      }
    }
  }
}

TEST_F(IndexPathsTest, RowsBeyondTheMemoryLimitGiveTheSameAnswersFromFiles) {
  h_ = Build("L", 400, 100, 61, model_);
  auto run = [&] {
    std::vector<std::vector<uint8_t>> answers;
    // The sources are built anew in each run, so in the second run they too are made under the
    // small budget.
    for (auto& source : Sources()) {
      for (int mode : {1, 2}) {
        TEST_SetIndexPaths(mode);
        std::unique_ptr<tReqResult> sorted, groups, selected;
        // The quantity decides the order among equal names, so the index of the first key alone
        // cannot settle this sort.
        EXPECT_EQ(znSortResults(sorted, source.get(), {{-testing::kName, 0}, {testing::kQty, 0}}),
                  0);
        EXPECT_EQ(znGroupBy(source.get(), {ResultColumn(0, testing::kName)}, &groups, &selected, nullptr,
                            0, nullptr, 0, {{kAggCount, ResultColumn(0, 0)}, {kAggLast, ResultColumn(0, -1)}}),
                  0);
        // A missing result still takes a place in the list, which keeps the answers of the two
        // runs aligned.
        for (tReqResult* r : {sorted.get(), groups.get(), selected.get()})
          answers.push_back(r != nullptr ? LoadRows(*r) : std::vector<uint8_t>{});
      }
    }
    TEST_SetIndexPaths(0);
    return answers;
  };
  const auto in_memory = run();
  const uint32_t budget = context_->memory_budget;
  context_->memory_budget = 6 * 4096;  // arrays above 4 KB go to temporary files
  const auto from_files = run();
  // Restored before the comparison, so the small budget covers the second run and nothing after
  // it.
  context_->memory_budget = budget;
  EXPECT_EQ(from_files, in_memory);
  // Two sources, two modes and three results each make 12.
  EXPECT_EQ(in_memory.size(), 12u);
}

TEST_F(IndexPathsTest, JoinsThroughTheIndexesEqualJoinsOfDirectReading) {
  std::map<uint32_t, testing::Rec> other;
  h_ = Build("J1", 60, 40, 51, model_);
  tTableHandle h2 = Build("J2", 50, 40, 52, other);
  std::unique_ptr<tReqResult> b;
  ASSERT_EQ(amCreateRecPhotoSAB(nullptr, b, **h2), 0);
  // The expected matches are counted with the table's own comparison of the key, so names it
  // treats as equal count as equal here too.
  const tCmpMethod& cmp = (**h_).Detail(testing::kName).key_compare;
  for (auto& a : Sources()) {
    size_t matches = 0, unmatched = 0;
    for (uint32_t n1 : Numbers(*a)) {
      size_t m = 0;
      for (const auto& [n2, r2] : other)
        if (cmp(Padded(model_.at(n1).name).data(), Padded(r2.name).data()) == 0) ++m;
      // For rows of the source with 2, 0 and 1 partners, matches ends at 3 and unmatched at 1.
      // Kind 0 must then give 3 pairs and kind 1 must give 4, one of them for the row without a
      // partner.
      matches += m;
      unmatched += m == 0;
    }
    for (int kind : {0, 1, 3}) {
      std::vector<uint8_t> pairs[2];
      for (int route : {1, 2}) {
        tFilterRecDS::TEST_ForceRoute(route);
        std::unique_ptr<tReqResult> joined, left, right;
        ASSERT_EQ(znTablesJoin(&joined, &left, &right, kind, testing::kName, b.get(),
                               testing::kName, a.get()),
                  0);
        pairs[route - 1] = LoadRows(*joined);
      }
      SCOPED_TRACE(kind);
      EXPECT_EQ(pairs[1], pairs[0]);
      // Kind 3 has no independent count: its expected number comes from the first route's own
      // answer, so the size check below shows just that the rows are whole. What tests that kind
      // is the comparison of the two routes.
      const size_t want = kind == 0   ? matches
                          : kind == 1 ? matches + unmatched
                                      : pairs[0].size() / 8;
      // A joined row takes 8 bytes, 4 for each of the two tables.
      EXPECT_EQ(pairs[0].size(), 8 * want);
    }
  }
}

}  // namespace
}  // namespace engine
