// Operations on whole results against brute force: set logic and the complement, sorting,
// grouping with the eight aggregates, distinct keys, joins with each kind bit and the swap
// rule, and links with their outer modes.
#include <gtest/gtest.h>

#include <tuple>

#include "engine/group_by.h"
#include "engine/key_search.h"
#include "engine/result_logic.h"
#include "engine/result_ops.h"
#include "engine/table_api.h"
#include "engine/table_join.h"
#include "engine/table_log_internal.h"
#include "tests/engine/search_fixture.h"

namespace engine {
namespace {

using testing::kCode;
using testing::kName;
using testing::kQty;
using testing::Rec;

// The maps hold the expected records of up to three tables by record number. The helpers turn
// results into ordinary containers that can be compared with loops over those maps.
class ResultOpsTest : public testing::SearchTest {
 protected:
  std::unique_ptr<tReqResult> Where(tTableHandle h, int element, int code, const void* x) {
    std::unique_ptr<tReqResult> out;
    EXPECT_EQ(znSearch(nullptr, out, h, false, x, nullptr, element, code), 0);
    return out;
  }
  // Search code 0 needs no value to compare with, so the pointer is null; QTY only names a column.
  std::unique_ptr<tReqResult> All(tTableHandle h) { return Where(h, kQty, 0, nullptr); }
  // Every row's columns through the reader.
  std::vector<std::vector<uint8_t>> Rows(tReqResult& r, const std::vector<uint32_t>& cols) {
    // ReadColumns reports the width of one row in w, and the bytes are cut by it. The test for w >
    // 0 keeps the loop from running forever on a width of zero.
    uint32_t w = 0;
    const std::vector<uint8_t> bytes = ReadColumns(r, cols, 1, w);
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; w > 0 && at + w <= bytes.size(); at += w)
      out.emplace_back(bytes.begin() + at, bytes.begin() + at + w);
    return out;
  }
  // A row is two 4-byte record numbers in the order of the result's own tables, which a join may
  // have swapped. The set hides repeated rows, so tests that care compare row_count too.
  std::set<std::pair<uint32_t, uint32_t>> Pairs(tReqResult& r) {
    std::set<std::pair<uint32_t, uint32_t>> out;
    const std::vector<uint8_t> rows = LoadRows(r);
    for (size_t at = 0; at + 8 <= rows.size(); at += 8)
      out.insert({GetU32(&rows[at]), GetU32(&rows[at + 4])});
    return out;
  }
  std::map<uint32_t, Rec> m1_, m2_, m3_;
};

TEST_F(ResultOpsTest, LogicAndComplementEqualSetAlgebra) {
  tTableHandle h = Build("T", 60, 40, 21, m1_);
  int32_t zero = 0;
  std::unique_ptr<tReqResult> a = Where(h, kQty, 4, &zero);
  std::unique_ptr<tReqResult> b = Where(h, kName, 13, "*e*");
  const std::set<uint32_t> sa = Numbers(*a), sb = Numbers(*b);
  for (int op = 1; op <= 4; ++op) {
    std::unique_ptr<tReqResult> out;
    ASSERT_EQ(znLogicResults(out, a.get(), b.get(), op), 0);
    std::set<uint32_t> want;
    for (const auto& [n, r] : m1_) {
      const bool x = sa.count(n) > 0, y = sb.count(n) > 0;
      // Operation 1 keeps records in both, 2 in either, 3 in exactly one, and 4 those in a but not
      // in b. Going through m1_ visits every live record once.
      if (op == 1 ? x && y : op == 2 ? x || y : op == 3 ? x != y : x && !y) want.insert(n);
    }
    EXPECT_EQ(Numbers(*out), want) << op;
    EXPECT_EQ(out->row_count, want.size());
  }
  std::unique_ptr<tReqResult> same;
  // One object given as both operands is refused, even though the answer would be easy to work
  // out.
  EXPECT_EQ(znLogicResults(same, a.get(), a.get(), 1), -kZnBadOperand);
  // Complement: in place and new, and of an empty result every live record.
  std::unique_ptr<tReqResult> not_a;
  ASSERT_EQ(znNotResults(not_a, a.get()), 0);
  // The complement is taken within the live records, so deleted numbers must not appear in it.
  std::set<uint32_t> rest;
  for (const auto& [n, r] : m1_)
    if (!sa.count(n)) rest.insert(n);
  EXPECT_EQ(Numbers(*not_a), rest);
  int32_t big = 1000;
  std::unique_ptr<tReqResult> none = Where(h, kQty, 3, &big);
  ASSERT_EQ(none->row_count, 0u);
  // The same pointer is operand and output here, and an empty operand turns into the full table.
  ASSERT_EQ(znNotResults(none, none.get()), 0);
  EXPECT_EQ(none->row_count, m1_.size());
  // Operands of different states are refused.
  Rec r{"new", 99999, 1};
  std::vector<uint8_t> bytes = testing::RecordBytes(0, r);
  // The append moves the table to a new state, while a keeps the state it was made at. That
  // difference alone makes the logic call below fail.
  ASSERT_GT(amLogAppend(**h, 0, bytes.data()), 0);
  std::unique_ptr<tReqResult> later = All(h);
  std::unique_ptr<tReqResult> out;
  EXPECT_EQ(znLogicResults(out, a.get(), later.get(), 1), -kZnObsoleteOperand);
  // A null result has type 0 and is not reported as a negative error.
  EXPECT_EQ(znResultsType(a.get()), 1);
  EXPECT_EQ(znResultsType(nullptr), 0);
}

TEST_F(ResultOpsTest, SortOrdersByColumnsAndStopsAtAUniqueKey) {
  tTableHandle h = Build("T", 50, 30, 22, m1_);
  std::unique_ptr<tReqResult> all = All(h), out;
  // A negative column number sorts downwards. Rows (5, b), (7, c), (5, a) of QTY and NAME come out
  // as (7, c), (5, a), (5, b).
  ASSERT_EQ(znSortResults(out, all.get(), {{-kQty, 0}, {kName, 0}}), 0);
  EXPECT_EQ(znResultsType(out.get()), 3);
  ASSERT_EQ(out->row_count, m1_.size());
  const auto rows = Rows(*out, {ResultColumn(0, kQty), ResultColumn(0, kName)});
  ASSERT_EQ(rows.size(), m1_.size());
  for (size_t i = 1; i < rows.size(); ++i) {
    const int32_t q0 = static_cast<int32_t>(GetU32(rows[i - 1].data()));
    const int32_t q1 = static_cast<int32_t>(GetU32(rows[i].data()));
    ASSERT_GE(q0, q1);
    // NAME decides only between rows of equal QTY. It follows the 4-byte quantity in the row,
    // hence offset 4.
    if (q0 == q1) {
      ASSERT_LE(std::memcmp(&rows[i - 1][4], &rows[i][4], 10), 0);
    }
  }
  // After the unique key the next column is not used: equal to sorting by the key alone.
  std::unique_ptr<tReqResult> by_code, by_code_name;
  ASSERT_EQ(znSortResults(by_code, all.get(), {{kCode, 0}}), 0);
  ASSERT_EQ(znSortResults(by_code_name, all.get(), {{kCode, 0}, {-kName, 0}}), 0);
  EXPECT_EQ(LoadRows(*by_code), LoadRows(*by_code_name));
  // Value-array logic over two sorted lists of the same rows.
  std::unique_ptr<tReqResult> x, y, diff;
  tTableHandle plain = Build("P", 20, 0, 5, m2_);
  std::unique_ptr<tReqResult> p = All(plain);
  // Two separate sorts give two objects with the same rows, since a single object could not serve
  // as both operands. The difference must then be empty and the intersection must keep all 20.
  ASSERT_EQ(znSortResults(x, p.get(), {{0, 0}}), 0);
  ASSERT_EQ(znSortResults(y, p.get(), {{0, 0}}), 0);
  ASSERT_EQ(znLogicResults(diff, x.get(), y.get(), 4), 0);
  EXPECT_EQ(diff->row_count, 0u);
  ASSERT_EQ(znLogicResults(diff, x.get(), y.get(), 1), 0);
  EXPECT_EQ(diff->row_count, 20u);
}

TEST_F(ResultOpsTest, GroupingWithTheEightAggregates) {
  tTableHandle h = Build("T", 80, 40, 23, m1_);
  std::unique_ptr<tReqResult> all = All(h), groups, selected;
  const uint32_t q = ResultColumn(0, kQty);
  // The functions run from 1 to 8 in the order count, sum, average, greatest, least, distinct
  // count, first and last, all over QTY.
  const std::vector<tAggregate> fns = {{1, q}, {2, q}, {3, q}, {4, q},
                                       {5, q}, {6, q}, {7, q}, {8, q}};
  ASSERT_EQ(
      znGroupBy(all.get(), {ResultColumn(0, kName)}, &groups, &selected, nullptr, 0, nullptr, 0, fns), 0);
  struct Agg {
    int32_t count = 0, sum = 0, max = INT32_MIN, min = INT32_MAX, first = 0, last = 0;
    std::set<int32_t> distinct;
  };
  // Groups are keyed by the padded name, because the key in a result row is the full ten bytes.
  std::map<std::string, Agg> want;
  for (const auto& [n, r] : m1_) {
    Agg& a = want[testing::SearchTest::Padded(r.name)];
    // m1_ is walked in record order, so first and last come from the lowest and the highest record
    // number in the group.
    if (a.count++ == 0) a.first = r.qty;
    a.sum += r.qty, a.last = r.qty, a.max = std::max(a.max, r.qty), a.min = std::min(a.min, r.qty);
    a.distinct.insert(r.qty);
  }
  ASSERT_EQ(groups->row_count, want.size());
  // The sum of whole numbers is an 8-byte real like the average.
  ASSERT_EQ(groups->SrcItemLen(), 10u + 4 + 8 + 8 + 4 + 4 + 4 + 4 + 4);
  const std::vector<uint8_t> rows = LoadRows(*groups);
  for (size_t at = 0; at < rows.size(); at += groups->SrcItemLen()) {
    const uint8_t* g = &rows[at];
    const std::string key(reinterpret_cast<const char*>(g), 10);
    ASSERT_TRUE(want.count(key)) << key;
    const Agg& a = want[key];
    double sum, avg;
    // The reals start at offsets that are not multiples of 8, so they are copied out and not read
    // through a cast pointer.
    std::memcpy(&sum, g + 14, 8);
    std::memcpy(&avg, g + 22, 8);
    EXPECT_EQ(GetU32(g + 10), static_cast<uint32_t>(a.count)) << key;
    EXPECT_EQ(sum, static_cast<double>(a.sum)) << key;
    EXPECT_DOUBLE_EQ(avg, static_cast<double>(a.sum) / a.count) << key;
    EXPECT_EQ(static_cast<int32_t>(GetU32(g + 30)), a.max) << key;
    EXPECT_EQ(static_cast<int32_t>(GetU32(g + 34)), a.min) << key;
    EXPECT_EQ(GetU32(g + 38), a.distinct.size()) << key;
    // A distinct count sorts each group by its column, so first and last follow that order.
    EXPECT_EQ(static_cast<int32_t>(GetU32(g + 42)), a.min) << key;
    EXPECT_EQ(static_cast<int32_t>(GetU32(g + 46)), a.max) << key;
  }
  // With no distinct count in the list, first and last follow record order again. A row is 10 + 4
  // + 4 = 18 bytes.
  ASSERT_EQ(znGroupBy(all.get(), {ResultColumn(0, kName)}, &groups, nullptr, nullptr, 0, nullptr, 0,
                      {{kAggFirst, q}, {kAggLast, q}}),
            0);
  const std::vector<uint8_t> fl = LoadRows(*groups);
  ASSERT_EQ(fl.size(), want.size() * 18);
  for (size_t at = 0; at < fl.size(); at += 18) {
    const Agg& a = want[std::string(reinterpret_cast<const char*>(&fl[at]), 10)];
    EXPECT_EQ(static_cast<int32_t>(GetU32(&fl[at + 10])), a.first);
    EXPECT_EQ(static_cast<int32_t>(GetU32(&fl[at + 14])), a.last);
  }
  // The call just above passed no place for selected, so this still looks at the rows chosen by
  // the first grouping, which dropped nothing.
  EXPECT_EQ(selected->row_count, m1_.size());
  // A group filter that drops every group leaves both outs empty.
  ASSERT_EQ(znGroupBy(
                all.get(), {ResultColumn(0, kName)}, &groups, &selected,
                [](intptr_t, const uint8_t*) { return 0; }, 0, nullptr, 0, fns),
            0);
  EXPECT_EQ(groups->row_count, 0u);
  EXPECT_EQ(selected->row_count, 0u);
  // Single aggregates over the whole result.
  std::vector<uint8_t> v;
  // Codes are unique, so counting the distinct ones must give the number of records.
  ASSERT_EQ(znCalcKeyValues(all.get(), ResultColumn(0, kCode), kAggDistinct, v), 0);
  EXPECT_EQ(GetU32(v.data()), m1_.size());
  ASSERT_EQ(znCalcKeyValues(all.get(), q, kAggMax, v), 0);
  int32_t top = INT32_MIN;
  for (const auto& [n, r] : m1_) top = std::max(top, r.qty);
  EXPECT_EQ(static_cast<int32_t>(GetU32(v.data())), top);
  // The functions end at 8, so 9 is refused.
  EXPECT_EQ(znCalcKeyValues(all.get(), q, 9, v), -kZnBadOperand);
}

TEST_F(ResultOpsTest, SumsOfWholeNumbersPassThirtyTwoBits) {
  struct Case {
    std::vector<int32_t> qty;
    int64_t sum;
  };
  // The first sum is 2 * 2147483647 + 2 = 4294967296, which is 2^32 and would wrap to 0 in 32
  // bits. The second is its negative, and the third mixes signs and fits. All three are exact in
  // an 8-byte real, so they can be compared for equality.
  const Case cases[] = {
      {{INT32_MAX, INT32_MAX, 2}, int64_t{4294967296}},
      {{-INT32_MAX, -INT32_MAX, -2}, int64_t{-4294967296}},
      {{2000000000, -1000000000, 5}, int64_t{1000000005}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "S" + std::to_string(++n);
    SCOPED_TRACE(name);
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path(name), "", "", h,
                            {testing::Field("NAME", 0, 10, 1), testing::Field("CODE", 8, 4, 2),
                             testing::Field("QTY", 7, 4)},
                            0, ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    // Every record has the same name, so they form one group, while codes and record numbers count
    // up from 1.
    for (size_t i = 0; i < c.qty.size(); ++i)
      records.push_back(testing::RecordBytes(static_cast<uint32_t>(i + 1), {"a", static_cast<uint32_t>(i + 1), c.qty[i]}));
    ASSERT_EQ(LoadConstPart(**h, records), 0) << ErrorName();
    // The rows go into the constant part while the table is still open from its creation, and the
    // table is then opened afresh before anything is read.
    amTableClose(h);
    ASSERT_EQ(amTableOpen(Path(name), "", "", h, kOmShared), 0) << ErrorName();
    handles_.push_back(h);
    std::unique_ptr<tReqResult> all = All(h), groups;
    const uint32_t q = ResultColumn(0, kQty);
    std::vector<uint8_t> v;
    ASSERT_EQ(znCalcKeyValues(all.get(), q, kAggSum, v), 0);
    ASSERT_EQ(v.size(), 8u);
    double sum = 0;
    std::memcpy(&sum, v.data(), 8);
    EXPECT_EQ(sum, static_cast<double>(c.sum));
    // The same in a group row, beside the average.
    ASSERT_EQ(znGroupBy(all.get(), {ResultColumn(0, kName)}, &groups, nullptr, nullptr, 0, nullptr, 0,
                        {{kAggSum, q}, {kAggAverage, q}}),
              0);
    const std::vector<uint8_t> row = LoadRows(*groups);
    // The length shows that there is exactly one group: ten bytes of name and two 8-byte reals.
    ASSERT_EQ(row.size(), 10u + 8 + 8);
    double grouped = 0, average = 0;
    std::memcpy(&grouped, &row[10], 8);
    std::memcpy(&average, &row[18], 8);
    EXPECT_EQ(grouped, static_cast<double>(c.sum));
    EXPECT_DOUBLE_EQ(average, static_cast<double>(c.sum) / 3);
  }
}

TEST_F(ResultOpsTest, DistinctKeys) {
  tTableHandle h = Build("T", 60, 20, 24, m1_);
  std::unique_ptr<tReqResult> all = All(h), out;
  ASSERT_EQ(znDistinctResults(out, all.get(), {ResultColumn(0, kName)}), 0);
  std::map<std::string, std::vector<uint32_t>> by_name;
  // Record numbers are added in ascending order, so the front of each list is the lowest, the one
  // the distinct result is expected to keep.
  for (const auto& [n, r] : m1_) by_name[testing::SearchTest::Padded(r.name)].push_back(n);
  std::set<uint32_t> firsts, twice;
  for (const auto& [k, ns] : by_name) {
    firsts.insert(ns.front());
    // The limits 2 and 2 keep every row of the groups with exactly two. If a stands in records 1
    // and 4, b in 2 and c in 3, 5 and 6, the first call gives {1, 2, 3} and the second {1, 4}.
    if (ns.size() == 2) twice.insert(ns.begin(), ns.end());
  }
  EXPECT_EQ(Numbers(*out), firsts);
  ASSERT_EQ(znDistinctResultsByCount(out, all.get(), {ResultColumn(0, kName)}, 2, 2), 0);
  EXPECT_EQ(Numbers(*out), twice);
}

TEST_F(ResultOpsTest, JoinsWithEachKindAndTheSwapRule) {
  tTableHandle h1 = Build("A", 30, 0, 25, m1_);
  tTableHandle h2 = Build("B", 20, 0, 26, m2_);
  std::unique_ptr<tReqResult> a = All(h1), b = All(h2);
  for (int kind = 0; kind <= 3; ++kind) {
    for (bool unique_first : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " unique " << unique_first);
      const int f1 = unique_first ? kCode : kQty;
      std::unique_ptr<tReqResult> joined, left, right;
      // The second table and its column come before the first: rows of A are the left side
      // although a is the last argument.
      ASSERT_EQ(znTablesJoin(&joined, &left, &right, kind, kQty, b.get(), f1, a.get()), 0);
      const bool swapped = (joined->flags & kResSwapped) != 0;
      // The tables change places only if the first column is not unique and the second result has
      // fewer rows. With 30 rows against 20, QTY swaps and the unique CODE does not.
      EXPECT_EQ(swapped, !unique_first && b->row_count < a->row_count);
      std::set<std::pair<uint32_t, uint32_t>> want;
      std::set<uint32_t> used1, used2;
      for (const auto& [n1, r1] : m1_)
        for (const auto& [n2, r2] : m2_) {
          // CODE is unsigned and QTY signed, so the code is converted before the two are compared.
          const int32_t v1 = unique_first ? static_cast<int32_t>(r1.code) : r1.qty;
          if (v1 == r2.qty) want.insert({n1, n2}), used1.insert(n1), used2.insert(n2);
        }
      // Bit 1 keeps unmatched rows of the first table and bit 2 those of the second, with 0 in
      // place of the partner's record number. Kind 3 does both.
      if (kind & 1)
        for (const auto& [n1, r] : m1_)
          if (!used1.count(n1)) want.insert({n1, 0});
      if (kind & 2)
        for (const auto& [n2, r] : m2_)
          if (!used2.count(n2)) want.insert({0, n2});
      std::set<std::pair<uint32_t, uint32_t>> got;
      // Swapped pairs are turned back so that the record of A comes first, as in want.
      for (auto [x, y] : Pairs(*joined)) got.insert(swapped ? std::pair{y, x} : std::pair{x, y});
      EXPECT_EQ(got, want);
      EXPECT_EQ(joined->row_count, want.size());
      // Keeping the unmatched rows means that every row of A takes part, so left is complete.
      // Without the bit it holds only the matched ones.
      if (kind & 1) {
        EXPECT_EQ(left->row_count, m1_.size());
      }
      if (!(kind & 1)) {
        EXPECT_EQ(Numbers(*left), used1);
      }
    }
  }
  std::unique_ptr<tReqResult> joined;
  // Text cannot be joined with a number, and one result cannot stand on both sides.
  EXPECT_EQ(znTablesJoin(&joined, nullptr, nullptr, 0, kName, b.get(), kQty, a.get()), -14);
  EXPECT_EQ(znTablesJoin(&joined, nullptr, nullptr, 0, kQty, a.get(), kQty, a.get()),
            -kZnBadOperand);
}

TEST_F(ResultOpsTest, LinksExtendJoinedRowsByOneTable) {
  tTableHandle h1 = Build("A", 12, 0, 27, m1_);
  tTableHandle h2 = Build("B", 10, 0, 28, m2_);
  tTableHandle h3 = Build("C", 14, 0, 29, m3_);
  std::unique_ptr<tReqResult> a = All(h1), b = All(h2), c = All(h3);
  std::unique_ptr<tReqResult> left, link;
  ASSERT_EQ(znTablesJoin(&left, nullptr, nullptr, 0, kQty, b.get(), kCode, a.get()), 0);
  ASSERT_EQ(znTablesJoin(&link, nullptr, nullptr, 0, kQty, c.get(), kCode, b.get()), 0);
  // Make the join pairs hit: A.CODE = B.QTY rarely matches, so link over A.QTY = B.QTY.
  ASSERT_EQ(znTablesJoin(&left, nullptr, nullptr, 1, kQty, b.get(), kQty, a.get()), 0);
  ASSERT_EQ(znTablesJoin(&link, nullptr, nullptr, 0, kQty, c.get(), kQty, b.get()), 0);
  const bool lswap = (left->flags & kResSwapped) != 0;
  const auto lp = Pairs(*left), kp = Pairs(*link);
  const bool kswap = (link->flags & kResSwapped) != 0;
  for (int mode : {0, 1}) {
    std::unique_ptr<tReqResult> out;
    ASSERT_EQ(znTablesLink(out, left.get(), link.get(), mode, false), 0);
    ASSERT_EQ(out->tables.size(), 3u);
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> want, got;
    for (auto [x, y] : lp) {
      // Either join may have swapped its tables, and independently of the other, so each pair is
      // put back in order through its own flag.
      const uint32_t na = lswap ? y : x, nb = lswap ? x : y;
      bool partner = false;
      for (auto [p, q] : kp) {
        const uint32_t kb = kswap ? q : p, kc = kswap ? p : q;
        // A 0 means no record, so it never counts as a match, not even with another 0.
        if (kb == nb && nb != 0) want.insert({na, nb, kc}), partner = true;
      }
      // Mode 0 drops a left row that finds no partner, and mode 1 keeps it with 0 for C.
      if (!partner && mode == 1) want.insert({na, nb, 0});
    }
    const std::vector<uint8_t> rows = LoadRows(*out);
    // The first two columns may come in either order, so their places are found from the table
    // list. The table that the link adds is last.
    const size_t ia = out->tables[0] == &**h1 ? 0 : 1, ib = 1 - ia;
    for (size_t at = 0; at + 12 <= rows.size(); at += 12)
      got.insert({GetU32(&rows[at + 4 * ia]), GetU32(&rows[at + 4 * ib]), GetU32(&rows[at + 8])});
    EXPECT_EQ(got, want) << mode;
  }
  // Three left rows and four link rows sharing one record give twelve rows.
  std::unique_ptr<tReqResult> l3 = std::make_unique<tReqResult>(kResMultiTable);
  l3->AddTable(&**h1, false, "A");
  l3->AddTable(&**h2, false, "B");
  std::vector<uint8_t> rows;
  // Each pass adds one row of two numbers: (1, 5), (2, 5) and (3, 5). The values fit in the low
  // byte, which comes first, so the other three are 0.
  for (uint32_t i = 1; i <= 3; ++i)
    for (uint32_t v : {i, 5u}) rows.insert(rows.end(), {uint8_t(v), 0, 0, 0});
  StoreRows(*l3, rows);
  std::unique_ptr<tReqResult> k4 = std::make_unique<tReqResult>(kResMultiTable);
  k4->AddTable(&**h2, false, "B");
  k4->AddTable(&**h3, false, "C");
  rows.clear();
  // The shared record of B now comes first: (5, 1) to (5, 4). All three left rows meet all four of
  // these, and 3 * 4 = 12.
  for (uint32_t i = 1; i <= 4; ++i)
    for (uint32_t v : {5u, i}) rows.insert(rows.end(), {uint8_t(v), 0, 0, 0});
  StoreRows(*k4, rows);
  std::unique_ptr<tReqResult> out;
  ASSERT_EQ(znTablesLink(out, l3.get(), k4.get(), 0, false), 0);
  EXPECT_EQ(out->row_count, 12u);
  // With the last argument true the linked rows name two tables and not three.
  ASSERT_EQ(znTablesLink(out, l3.get(), k4.get(), 0, true), 0);
  EXPECT_EQ(out->tables.size(), 2u);
  // A link whose tables are both outside the left result.
  std::unique_ptr<tReqResult> k5 = std::make_unique<tReqResult>(kResMultiTable);
  // m3_ is reused for D, which does no harm because the model of C is not read after this point.
  tTableHandle h4 = Build("D", 2, 0, 30, m3_);
  k5->AddTable(&**h3, false, "C");
  k5->AddTable(&**h4, false, "D");
  StoreRows(*k5, {});
  // Having no table in common with the left result and adding no table to it are told apart by
  // their error codes.
  EXPECT_EQ(znTablesLink(out, l3.get(), k5.get(), 0, false), -35);
  EXPECT_EQ(znTablesLink(out, l3.get(), l3.get(), 0, false), -6);
}

// A table joined again through a second handle is a table of its own in the linked rows; through
// the handle already there it only narrows the rows to those naming the same record.
TEST_F(ResultOpsTest, ALinkThroughASecondHandleAddsTheTableAgain) {
  tTableHandle h1 = Build("A", 12, 0, 31, m1_);
  tTableHandle h2 = Build("B", 10, 0, 32, m2_);
  tTableHandle again = nullptr;
  // The second handle leads to the same table, so m1_ describes the records seen through either
  // one.
  ASSERT_EQ(znDupTableHandle(h1, again), 0);
  std::unique_ptr<tReqResult> a = All(h1), b = All(h2), a2 = All(again);
  std::unique_ptr<tReqResult> left;
  ASSERT_EQ(znTablesJoin(&left, nullptr, nullptr, 0, kQty, b.get(), kQty, a.get()), 0);
  for (bool second_handle : {false, true}) {
    SCOPED_TRACE(second_handle);
    std::unique_ptr<tReqResult> link, out;
    ASSERT_EQ(znTablesJoin(&link, nullptr, nullptr, 0, kQty, second_handle ? a2.get() : a.get(),
                           kQty, b.get()),
              0);
    ASSERT_EQ(znTablesLink(out, left.get(), link.get(), 0, false), 0);
    std::vector<tTableHandle> tables;
    ASSERT_EQ(znResultsTables(out.get(), tables), 0);
    const bool swapped = (left->flags & kResSwapped) != 0;
    // B has fewer rows and QTY is not unique, so the join may put B first; the expected handles
    // follow the flag.
    const tTableHandle first = swapped ? h2 : h1, second = swapped ? h1 : h2;
    std::vector<tTableHandle> named{first, second};
    if (second_handle) named.push_back(again);
    // The handles themselves are compared, not the tables behind them, so again must appear as its
    // own entry.
    EXPECT_EQ(tables, named);
    std::set<std::vector<uint32_t>> want, got;
    for (const auto& [na, ra] : m1_)
      for (const auto& [nb, rb] : m2_)
        for (const auto& [nc, rc] : m1_)
          if (ra.qty == rb.qty && rb.qty == rc.qty && (second_handle || na == nc))
            want.insert(second_handle ? std::vector<uint32_t>{na, nb, nc}
                                      : std::vector<uint32_t>{na, nb});
    const std::vector<uint8_t> rows = LoadRows(*out);
    const size_t width = 4 * tables.size();
    for (size_t at = 0; at + width <= rows.size(); at += width) {
      std::vector<uint32_t> row;
      for (size_t k = 0; k < tables.size(); ++k) row.push_back(GetU32(&rows[at + 4 * k]));
      // Only the first two numbers can be swapped; the one added by the link stays third.
      if (swapped) std::swap(row[0], row[1]);
      got.insert(row);
    }
    // Two empty sets would compare equal and prove nothing, so the data must produce at least one
    // match.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
  }
  // a2 was made through the second handle, so it is released before that handle is closed.
  a2.reset();
  znTableClose(again);
}

}  // namespace
}  // namespace engine
