// Searches against brute force over random tables and change logs: every condition code on
// a text key, a unique key, a plain field and the record number, over the whole table and over
// a source result, by the key path and the filter path; unique lookups; the row filter.
#include "engine/key_search.h"

#include <gtest/gtest.h>

#include "core/case_tables.h"
#include "engine/context.h"
#include "engine/record_access.h"
#include "engine/result_logic.h"
#include "engine/table_log_internal.h"
#include "tests/engine/search_fixture.h"

namespace engine {
namespace {

using testing::Rec;

// Brings a name to the ten bytes of the stored field, cutting a longer one. std::string compares
// bytes as unsigned, so padded Cyrillic names sort after Latin ones.
std::string SearchTestPad(std::string s) {
  s.resize(10, ' ');
  return s;
}

// The model's answer to one condition.
bool Holds(int element, int code, uint32_t number, const Rec& r, const std::string& xs,
           const std::string& ys, uint32_t x, uint32_t y) {
  // Each holds the sign of the record's value against one operand, -1, 0 or 1, so that the switch
  // below needs no knowledge of the field's type.
  int cx = 0, cy = 0;
  if (element == 0) {
    cx = number < x ? -1 : number > x;
    cy = number < y ? -1 : number > y;
  } else if (element == testing::kName) {
    const std::string v = SearchTestPad(r.name);
    cx = v.compare(SearchTestPad(xs)) < 0 ? -1 : v.compare(SearchTestPad(xs)) > 0;
    cy = v.compare(SearchTestPad(ys)) < 0 ? -1 : v.compare(SearchTestPad(ys)) > 0;
  } else if (element == testing::kCode) {
    cx = r.code < x ? -1 : r.code > x;
    cy = r.code < y ? -1 : r.code > y;
  } else {
    // Quantities are signed but travel as uint32_t, so -12 arrives as 0xFFFFFFF4 and has to be
    // cast back before comparing, or it would count as a huge number.
    cx = r.qty < static_cast<int32_t>(x) ? -1 : r.qty > static_cast<int32_t>(x);
    cy = r.qty < static_cast<int32_t>(y) ? -1 : r.qty > static_cast<int32_t>(y);
  }
  // With x = 3 and y = 7, code 1 keeps 4 to 6 and code 5 keeps 3 to 7; code 8 keeps up to 3 and
  // from 7, code 11 up to 2 and from 8. When x lies above y, codes 1 and 5 keep nothing and their
  // opposites 8 and 11 keep everything.
  switch (code) {
    case 1:
      return cx > 0 && cy < 0;
    case 2:
      return cx == 0;
    case 3:
      return cx > 0;
    case 4:
    case 12:
      return cx >= 0;
    case 5:
      return cx >= 0 && cy <= 0;
    case 6:
      return cx < 0;
    case 7:
    case 10:
      return cx <= 0;
    case 8:
      return !(cx > 0 && cy < 0);
    case 9:
      return cx != 0;
    case 11:
      return !(cx >= 0 && cy <= 0);
    default: {
      // Codes 13 and 14 ask the engine's own mask matcher, differing only in the last argument.
      // The tests thus check which rows a mask search returns, not the mask language itself.
      std::unique_ptr<tMaskTest> m = CreateTestMask(xs);
      m->SetCond(xs, 9, code == 14 ? 1 : 0);
      const std::string v = SearchTestPad(r.name);
      return m->whole_test(v.data()) == 1;
    }
  }
}

// Keeps a table and its model side by side: Expected answers a condition from model_, Run answers
// it through the engine, and the two sets must agree. Both read the members, so a test has to fill
// h_ and model_ with Build before calling either.
class KeySearchTest : public testing::SearchTest {
 protected:
  // A null within stands for the whole table; otherwise only the record numbers in it can be in
  // the answer, as with a source result.
  std::set<uint32_t> Expected(int element, int code, const std::string& xs, const std::string& ys,
                              uint32_t x, uint32_t y, const std::set<uint32_t>* within) {
    std::set<uint32_t> out;
    for (const auto& [n, r] : model_)
      if ((within == nullptr || within->count(n)) && Holds(element, code, n, r, xs, ys, x, y))
        out.insert(n);
    return out;
  }
  std::set<uint32_t> Run(tReqResult* source, int element, int code, const void* x, const void* y,
                         tSearchMethod method) {
    // The forced method stays in effect beyond the call, so it is set back to kNone straight after
    // the search, before any early return. Otherwise later searches would not choose their own
    // method.
    TEST_ForceSearchMethod(method);
    std::unique_ptr<tReqResult> out;
    const tZnResult rc = znSearch(source, out, h_, false, x, y, element, code);
    TEST_ForceSearchMethod(tSearchMethod::kNone);
    EXPECT_EQ(rc, 0) << "element " << element << " code " << code;
    if (rc != 0 || !out) return {};
    const std::set<uint32_t> got = Numbers(*out);
    // The result carries its row count separately from the rows themselves, so the two are checked
    // against each other on every search.
    EXPECT_EQ(out->row_count, got.size());
    return got;
  }

  std::map<uint32_t, Rec> model_;
  tTableHandle h_ = nullptr;
};

// The short "b" is padded to ten bytes and sorts after "apple" and before "berry", which gives
// range conditions a bound that is only a prefix of another value.
const char* const kValues[] = {"apple", "berry", "ёжик", "mango", "zebra", "", "b", "Кот"};
const char* const kMasks[] = {"apple", "a*", "*e*",     "ё*",    "кот|apple", "m?ngo",
                              "*",     "??", "/^[ab]/", "/^ap/", "/^ЁЖ/",     "/о/"};

TEST_F(KeySearchTest, EveryConditionEqualsBruteForceByEveryMethod) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    h_ = Build("T" + std::to_string(seed), 40 + seed * 10, 50, seed, model_);
    std::mt19937 g(seed * 977);
    const uint32_t total = (**h_).LogState().total;
    // A source: the records with a non-negative quantity.
    int32_t zero = 0;
    std::unique_ptr<tReqResult> source;
    ASSERT_EQ(znSearch(nullptr, source, h_, false, &zero, nullptr, testing::kQty, 4), 0);
    const std::set<uint32_t> within = Numbers(*source);
    for (int element : {0, testing::kName, testing::kCode, testing::kQty}) {
      for (int code = 1; code <= 14; ++code) {
        // Masks apply to text only; on the other elements these codes are refused with an error,
        // as ErrorsOfConditions and RecordNumberEdges show.
        if (element != testing::kName && code >= 13) continue;
        for (int round = 0; round < 3; ++round) {
          std::string xs, ys;
          uint32_t x = 0, y = 0;
          if (element == testing::kName) {
            xs = code >= 13 ? kMasks[g() % std::size(kMasks)] : kValues[g() % std::size(kValues)];
            ys = kValues[g() % std::size(kValues)];
          } else if (element == testing::kQty) {
            // Gives -12 to 12, so that bounds fall on both sides of zero and a mix-up of signed
            // and unsigned order would show.
            x = static_cast<uint32_t>(static_cast<int32_t>(g() % 25) - 12);
            y = static_cast<uint32_t>(static_cast<int32_t>(g() % 25) - 12);
          } else {
            // For record numbers the operand runs from 0 to total + 1, one past each end of the
            // numbers in use, so conditions that match nothing or everything also come up.
            const uint32_t top = element == 0 ? total + 2 : next_code_ * 3 + 3;
            x = g() % top;
            y = g() % top;
          }
          // A text operand is passed as a zero-terminated string, any other as the address of a
          // four-byte number. The cast gives both arms of the conditional one pointer type.
          const void* px = element == testing::kName ? static_cast<const void*>(xs.c_str()) : &x;
          const void* py = element == testing::kName ? static_cast<const void*>(ys.c_str()) : &y;
          SCOPED_TRACE(::testing::Message() << "element " << element << " code " << code << " x "
                                            << xs << x << " y " << ys << y);
          const std::set<uint32_t> all = Expected(element, code, xs, ys, x, y, nullptr);
          const std::set<uint32_t> some = Expected(element, code, xs, ys, x, y, &within);
          for (tSearchMethod m : {tSearchMethod::kKey, tSearchMethod::kFilter}) {
            EXPECT_EQ(Run(nullptr, element, code, px, py, m), all);
            EXPECT_EQ(Run(source.get(), element, code, px, py, m), some);
          }
        }
      }
    }
  }
}

TEST_F(KeySearchTest, MethodsAreChosenAsTheTableAllows) {
  h_ = Build("T", 30, 10, 7, model_);
  std::unique_ptr<tReqResult> out;
  uint32_t x = 5;
  ASSERT_EQ(znSearch(nullptr, out, h_, false, &x, nullptr, 0, 3), 0);
  EXPECT_EQ(LastSearchMethod(), tSearchMethod::kRecordNumber);
  ASSERT_EQ(znSearch(nullptr, out, h_, false, "apple", nullptr, testing::kName, 2), 0);
  EXPECT_EQ(LastSearchMethod(), tSearchMethod::kKey);
  // The quantity is a plain field without an index, so even an equality condition has to be
  // answered by testing rows.
  int32_t q = 0;
  ASSERT_EQ(znSearch(nullptr, out, h_, false, &q, nullptr, testing::kQty, 2), 0);
  EXPECT_EQ(LastSearchMethod(), tSearchMethod::kFilter);
  // Code 0 selects every record and takes no operands, so two null pointers are accepted here,
  // while code 2 with a null operand gives -50.
  ASSERT_EQ(znSearch(nullptr, out, h_, false, nullptr, nullptr, testing::kQty, 0), 0);
  EXPECT_EQ(LastSearchMethod(), tSearchMethod::kAll);
  EXPECT_EQ(out->row_count, model_.size());
  // An empty range of a positive condition needs no search at all.
  ASSERT_EQ(znSearch(nullptr, out, h_, false, "b", "a", testing::kName, 1), 0);
  EXPECT_EQ(LastSearchMethod(), tSearchMethod::kEmpty);
  EXPECT_EQ(out->row_count, 0u);
}

TEST_F(KeySearchTest, RecordNumberEdges) {
  h_ = Build("T", 20, 0, 3, model_);
  std::unique_ptr<tReqResult> out;
  // With 20 records, "above 20" is empty and "other than 20" leaves 19, which tests the range on
  // the far side of the last record.
  uint32_t last = 20;
  ASSERT_EQ(znSearch(nullptr, out, h_, false, &last, nullptr, 0, 3), 0);
  EXPECT_EQ(out->row_count, 0u);
  ASSERT_EQ(znSearch(nullptr, out, h_, false, &last, nullptr, 0, 9), 0);
  EXPECT_EQ(out->row_count, 19u);
  EXPECT_EQ(Numbers(*out).count(20), 0u);
  EXPECT_EQ(znSearch(nullptr, out, h_, false, "a", nullptr, 0, 13), -kZnBadOperand);
}

TEST_F(KeySearchTest, ErrorsOfConditions) {
  h_ = Build("T", 5, 0, 3, model_);
  std::unique_ptr<tReqResult> out;
  uint32_t x = 1;
  EXPECT_EQ(znSearch(nullptr, out, h_, false, &x, nullptr, testing::kCode, 16), -49);
  EXPECT_EQ(znSearch(nullptr, out, h_, false, nullptr, nullptr, testing::kCode, 2), -50);
  // Code 5 is a range and needs both operands, so one valid operand with a null second is refused
  // just like a missing first.
  EXPECT_EQ(znSearch(nullptr, out, h_, false, &x, nullptr, testing::kCode, 5), -50);
  EXPECT_EQ(znSearch(nullptr, out, h_, false, &x, nullptr, 9, 2), -20);
  EXPECT_EQ(znSearch(nullptr, out, h_, false, "a*", nullptr, testing::kCode, 13), -38);
  EXPECT_EQ(znSearch(nullptr, out, nullptr, false, &x, nullptr, testing::kCode, 2), -7);
  (**h_).SetState(kTsRestricted);
  // The arguments are valid, so -43 can only come from the state set on the table just before.
  EXPECT_EQ(znSearch(nullptr, out, h_, false, &x, nullptr, testing::kCode, 2), -43);
  (**h_).ClearState(kTsRestricted);
}

TEST_F(KeySearchTest, ChangedRecordsAnswerByTheirCurrentImage) {
  h_ = Build("T", 3, 0, 5, model_);
  tTab& t = **h_;
  Rec moved = model_[2];
  moved.name = "zzz";
  std::vector<uint8_t> b = testing::RecordBytes(2, moved);
  // Appending under an existing number gives record 2 a new image, whereas number 0 further down
  // adds a record, which becomes number 4 after the three that exist.
  ASSERT_GT(amLogAppend(t, 2, b.data()), 0);
  Rec fresh{"zzz", 999, 1};
  b = testing::RecordBytes(0, fresh);
  ASSERT_GT(amLogAppend(t, 0, b.data()), 0);
  std::unique_ptr<tReqResult> out;
  ASSERT_EQ(znSearch(nullptr, out, h_, false, model_[2].name.c_str(), nullptr, testing::kName, 2),
            0);
  // Names are random and other records may share the old one, so only the absence of record 2 is
  // certain.
  EXPECT_EQ(Numbers(*out).count(2), 0u);
  ASSERT_EQ(znSearch(nullptr, out, h_, false, "zzz", nullptr, testing::kName, 2), 0);
  EXPECT_EQ(Numbers(*out), (std::set<uint32_t>{2, 4}));
}

TEST_F(KeySearchTest, FewRowsOfALargeTableFilterAsTheSameRowsInFew) {
  // A key range keeps a few rows of a large table as their record numbers; a pattern within
  // them keeps what the same pattern keeps within the same rows held as bits, and stays few.
  h_ = Build("T", 6000, 40, 21, model_);
  std::vector<uint32_t> codes;
  for (const auto& [n, r] : model_) codes.push_back(r.code);
  // Sorted order turns a pair of positions into a key range: {2000, 2004} takes the codes at 2000
  // and 2003 as bounds, and code 5 includes both, which makes four rows as codes are unique.
  std::sort(codes.begin(), codes.end());
  struct Case {
    size_t from, to;  // positions in the sorted codes
    const char* mask;
  } cases[] = {{0, 1, "*"}, {100, 101, "*e*"}, {2000, 2004, "?????*"}, {5900, 5905, "*a*"},
               {3000, 3003, "zzz"}, {0, 3, "/^[ab]/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    const uint32_t low = codes[c.from], high = codes[c.to - 1];
    std::unique_ptr<tReqResult> few;
    ASSERT_EQ(znSearch(nullptr, few, h_, false, &low, &high, testing::kCode, 5), 0);
    ASSERT_TRUE(few->sparse);
    // Copying into a result created as a bit set changes the representation but not the rows, so
    // the two searches that follow differ only in how their source is held.
    auto bits = std::make_unique<tReqResult>(kResBitSet);
    bits->Copy(*few);
    ASSERT_FALSE(bits->sparse);
    std::unique_ptr<tReqResult> from_few, from_bits;
    ASSERT_EQ(znSearch(few.get(), from_few, h_, false, c.mask, nullptr, testing::kName, 14), 0);
    ASSERT_EQ(znSearch(bits.get(), from_bits, h_, false, c.mask, nullptr, testing::kName, 14), 0);
    std::set<uint32_t> expected;
    for (uint32_t n : Numbers(*few))
      if (Holds(testing::kName, 14, n, model_[n], c.mask, "", 0, 0)) expected.insert(n);
    EXPECT_EQ(Numbers(*from_few), expected);
    EXPECT_EQ(Numbers(*from_bits), expected);
    EXPECT_EQ(from_few->row_count, expected.size());
    // The outcome keeps the compact form of its source, even when the mask lets no row through.
    EXPECT_TRUE(from_few->sparse);
  }
}

TEST_F(KeySearchTest, OneRowOfALargeTableReadsOneRowsBytes) {
  // Reading one record, by a filter over one row or by its number, reads the record and its
  // offsets, not a block of the table.
  h_ = Build("T", 60000, 0, 23, model_);
  const uint32_t number = 30000, code = model_[number].code;
  std::unique_ptr<tReqResult> one;
  ASSERT_EQ(znSearch(nullptr, one, h_, false, &code, nullptr, testing::kCode, 2), 0);
  ASSERT_EQ(Numbers(*one), std::set<uint32_t>{number});
  int64_t read = 0;
  // The lambda captures nothing, so it can reach the counter only through the pointer registered
  // with it. The payload's type depends on the event, which is why the id is checked before the
  // cast.
  context_->user_info.SetParam({[](void* d, const tEventNotify& n) {
                                  if (n.event_id != kTableIoEventId) return;
                                  const auto* info = static_cast<const tInfo_TableIO*>(n.payload);
                                  if (info->data != nullptr && info->data->operation == 2)
                                    *static_cast<int64_t*>(d) += info->data->length;
                                },
                                &read});
  std::unique_ptr<tReqResult> kept;
  ASSERT_EQ(znSearch(one.get(), kept, h_, false, "*e*", nullptr, testing::kName, 14), 0);
  const bool holds = Holds(testing::kName, 14, number, model_[number], "*e*", "", 0, 0);
  EXPECT_EQ(Numbers(*kept), holds ? std::set<uint32_t>{number} : std::set<uint32_t>{});
  // The bound is far below the size of a table of 60000 records, so a search that went through
  // more than a few records' bytes would exceed it.
  EXPECT_LT(read, 256);
  read = 0;
  std::vector<uint8_t> record((**h_).RecordLength());
  ASSERT_GE(znReadRecord(nullptr, h_, number, record.data()), 0);
  EXPECT_EQ(GetU32(record.data() + 13), code);
  EXPECT_LT(read, 256);
  // The handler holds the address of the local counter, so it has to be removed before the test
  // returns.
  context_->user_info.SetParam({});
}

TEST_F(KeySearchTest, UniqueLookupFindsConstantAndLogRecords) {
  h_ = Build("T", 10, 0, 11, model_);
  tTab& t = **h_;
  uint32_t ref = 0;
  const uint32_t code3 = model_[3].code;
  // The lookup returns the record number and sets ref to where the image lies: the number itself
  // for a constant record, or the log position combined with kImageAddress once the record has
  // been changed.
  EXPECT_EQ(znRecordByUniq(nullptr, h_, testing::kCode, ref, &code3), 3);
  EXPECT_EQ(ref, 3u);
  Rec r = model_[3];
  r.qty = 77;
  std::vector<uint8_t> b = testing::RecordBytes(3, r);
  const int32_t pos = amLogAppend(t, 3, b.data());
  ASSERT_GT(pos, 0);
  EXPECT_EQ(znRecordByUniq(nullptr, h_, testing::kCode, ref, &code3), 3);
  EXPECT_EQ(ref, static_cast<uint32_t>(pos) | kImageAddress);
  uint32_t missing = 0xFFFFFF;
  EXPECT_EQ(znRecordByUniq(nullptr, h_, testing::kCode, ref, &missing), 0);
  // A shorter text finds the field holding it followed by blanks; without an index too.
  const std::string name = model_[5].name;
  const int32_t found = znRecordByUniq(nullptr, h_, testing::kName, ref, name.c_str());
  ASSERT_GT(found, 0);
  EXPECT_EQ(model_[static_cast<uint32_t>(found)].name, name);
  const int32_t qty = model_[6].qty;
  const int32_t by_qty = znRecordByUniq(nullptr, h_, testing::kQty, ref, &qty);
  // Neither names nor quantities are unique, so the test accepts any record that holds the value
  // instead of insisting on number 6.
  ASSERT_GT(by_qty, 0);
  EXPECT_EQ(model_[static_cast<uint32_t>(by_qty)].qty, qty);
  // Record numbers through the snapshot.
  uint32_t seven = 7;
  EXPECT_EQ(znRecordByUniq(nullptr, h_, 0, ref, &seven), 7);
  // A null image deletes the record, and the call then returns 0 instead of a position, so later
  // lookups by that number find nothing.
  ASSERT_EQ(amLogAppend(t, 7, nullptr), 0);
  EXPECT_EQ(znRecordByUniq(nullptr, h_, 0, ref, &seven), 0);
  EXPECT_EQ(znRecordByUniq(nullptr, h_, 4, ref, &seven), -kZnBadOperand);
}

// A row filter answers 1 to keep the row and 0 to drop it; columns points at the values of the
// requested columns, here a single four-byte code.
int KeepEven(intptr_t, const uint8_t* columns) {
  return (GetU32(columns) & 1) == 0 ? 1 : 0;
}
// A negative answer ends the pass: rows kept so far stay in the result, and the row that caused
// the stop is not among them.
int StopAtNegative(intptr_t, const uint8_t* columns) {
  return static_cast<int32_t>(GetU32(columns)) < 0 ? -1 : 1;
}

TEST_F(KeySearchTest, RowFilterKeepsDropsAndStops) {
  h_ = Build("T", 40, 20, 13, model_);
  std::unique_ptr<tReqResult> all;
  ASSERT_EQ(znSearch(nullptr, all, h_, false, nullptr, nullptr, testing::kQty, 0), 0);
  std::unique_ptr<tReqResult> out;
  const uint32_t column = ResultColumn(0, testing::kCode);
  ASSERT_EQ(znFilterRecords(out, all.get(), &column, KeepEven, 0, 0), 0);
  std::set<uint32_t> even;
  for (const auto& [n, r] : model_)
    if (r.code % 2 == 0) even.insert(n);
  EXPECT_EQ(Numbers(*out), even);
  const uint32_t qty = ResultColumn(0, testing::kQty);
  ASSERT_EQ(znFilterRecords(out, all.get(), &qty, StopAtNegative, 0, 0), 0);
  // The map iterates in ascending record number, so this loop stops at the first negative quantity
  // exactly where a filter walking the rows in that order does.
  std::set<uint32_t> head;
  for (const auto& [n, r] : model_) {
    if (r.qty < 0) break;
    head.insert(n);
  }
  EXPECT_EQ(Numbers(*out), head);
}

TEST_F(KeySearchTest, SearchSendsItsEvent) {
  h_ = Build("T", 5, 0, 3, model_);
  // The handler copies the fields out while it runs, since the payload is not used once the search
  // has returned.
  struct Seen {
    std::string id;
    int operation = 0, element = 0;
  } seen;
  context_->user_info.SetParam({[](void* d, const tEventNotify& n) {
                                  auto* s = static_cast<Seen*>(d);
                                  if (n.event_id != "QFCR9J5M8") return;
                                  s->id = n.event_id;
                                  const auto* info = static_cast<const tInfo_Search*>(n.payload);
                                  s->operation = info->operation;
                                  s->element = info->element;
                                },
                                &seen});
  std::unique_ptr<tReqResult> out;
  uint32_t x = 2;
  ASSERT_EQ(znSearch(nullptr, out, h_, false, &x, nullptr, testing::kCode, 3), 0);
  EXPECT_EQ(seen.id, "QFCR9J5M8");
  EXPECT_EQ(seen.operation, 3);
  EXPECT_EQ(seen.element, testing::kCode);
  context_->user_info.SetParam({});
}

TEST_F(KeySearchTest, EmptyResultsOfEveryKind) {
  h_ = Build("T", 10, 3, 9, model_);
  tTableHandle other = Build("U", 5, 0, 10, model_);
  std::unique_ptr<tReqResult> out;
  // Items of the empty result are as long as the fields together, 6 + 4 = 10 bytes.
  tElemDesc cols[2] = {testing::Field("A", 0, 6), testing::Field("B", 8, 4)};
  // The count arguments are last indexes, not sizes: 1 stands for two columns and -1 for none.
  // Tables follow the same rule further down, with 0 for one handle and 1 for two.
  ASSERT_EQ(znCreateEmptySAB(out, cols, 1, 0, false, nullptr, -1, nullptr), 0);
  EXPECT_EQ(out->Type(), 4u);
  EXPECT_EQ(out->SrcItemLen(), 10u);
  EXPECT_EQ(out->row_count, 0u);
  EXPECT_FALSE(out->snapshot);
  const tTableHandle one[] = {h_};
  ASSERT_EQ(znCreateEmptySAB(out, nullptr, -1, 0, true, nullptr, 0, one), 0);
  EXPECT_TRUE(out->IsBitSet());
  EXPECT_TRUE(Numbers(*out).empty());
  ASSERT_NE(PhotoOf(*out), nullptr);
  EXPECT_EQ(PhotoOf(*out)->state.total, (**h_).LogState().total);
  // The result is moved aside because the next call writes to out, and the new result must share
  // this one's snapshot, not take a fresh one.
  std::unique_ptr<tReqResult> source = std::move(out);
  ASSERT_EQ(znCreateEmptySAB(out, nullptr, -1, 1, true, source.get(), 0, one), 0);
  EXPECT_EQ(out->Type(), 3u);
  EXPECT_EQ(out->snapshot, source->snapshot);
  const tTableHandle two[] = {h_, other};
  ASSERT_EQ(znCreateEmptySAB(out, nullptr, -1, 0, false, nullptr, 1, two), 0);
  EXPECT_EQ(znResultsType(out.get()), 2);
  EXPECT_EQ(out->tables.size(), 2u);
  const tTableHandle none[] = {nullptr};
  EXPECT_EQ(znCreateEmptySAB(out, nullptr, -1, 0, false, nullptr, 0, none), -kZnBadTableHandle);
  EXPECT_EQ(znCreateEmptySAB(out, nullptr, -1, 0, false, nullptr, -1, nullptr), -kZnBadOperand);
}

TEST_F(KeySearchTest, PreparedConditionsOverAFewRowsEqualBruteForce) {
  // A few rows of a large table are held as their numbers; some of them were changed or
  // deleted in the log after the constant part.
  h_ = Build("P", 6000, 400, 7, model_);
  std::mt19937 g(41);
  int unchanged = 0;
  for (int round = 0; round < 16; ++round) {
    // The range spans 21 code values and codes are unique, so at most 21 of the rows qualify, few
    // enough to be held as record numbers.
    const uint32_t low = (g() % 5900 + 1) * 3, high = low + 20;
    std::unique_ptr<tReqResult> source;
    ASSERT_EQ(znSearch(nullptr, source, h_, false, &low, &high, testing::kCode, 5), 0);
    ASSERT_TRUE(source->sparse);
    const std::set<uint32_t> within = Numbers(*source);
    for (int code : {2, 13, 14}) {
      const std::string xs = code == 2 ? "" : kMasks[g() % std::size(kMasks)];
      int32_t qty = static_cast<int32_t>(g() % 21) - 10;
      const int element = code == 2 ? testing::kQty : testing::kName;
      const void* x = code == 2 ? static_cast<const void*>(&qty) : xs.c_str();
      SCOPED_TRACE(::testing::Message() << "code " << code << " " << xs << " " << qty << " from " << low);
      const std::set<uint32_t> expected =
          Expected(element, code, xs, "", static_cast<uint32_t>(qty), 0, &within);
      std::unique_ptr<tPreparedSearch> prepared;
      ASSERT_EQ(znPrepareSearch(prepared, h_, x, nullptr, element, code), 0);
      std::unique_ptr<tReqResult> out;
      const tZnResult rc = znSearchPrepared(source.get(), out, h_, false, *prepared);
      // When no row is dropped, the call returns 1 and produces no result, so a caller must go on
      // using its source. An empty source takes this branch too.
      if (expected == within) {
        // Every row passed: the source stands as the outcome.
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out, nullptr);
        ++unchanged;
      } else {
        ASSERT_EQ(rc, 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Numbers(*out), expected);
        EXPECT_EQ(out->row_count, expected.size());
      }
      // The plain search reads the few rows the same way and answers the same rows.
      EXPECT_EQ(Run(source.get(), element, code, x, nullptr, tSearchMethod::kNone), expected);
      // Only rounds 0 and 1 go on to the whole table; there the same prepared object is used a
      // second time, so it must carry nothing over from the first search.
      if (round > 1) continue;
      // Over the whole table the prepared condition is the plain one.
      ASSERT_EQ(znSearchPrepared(nullptr, out, h_, true, *prepared), 0);
      EXPECT_EQ(Numbers(*out), Expected(element, code, xs, "", static_cast<uint32_t>(qty), 0, nullptr));
    }
  }
  // Makes sure the branch where the source stands was really taken, since random masks and
  // quantities alone do not promise it.
  EXPECT_GT(unchanged, 0);
}

TEST_F(KeySearchTest, PreparedConditionsRefuseWhatTheSearchRefuses) {
  h_ = Build("Q", 20, 0, 3, model_);
  // The second table gets a model of its own, so building it leaves model_ matching h_.
  std::map<uint32_t, Rec> other_model;
  tTableHandle other = Build("R", 20, 0, 4, other_model);
  std::unique_ptr<tPreparedSearch> prepared;
  const uint32_t one = 1;
  // The record number and "every record" have nothing to prepare; a mask needs a text field.
  EXPECT_EQ(znPrepareSearch(prepared, h_, &one, nullptr, 0, 2), -kZnBadOperand);
  EXPECT_EQ(znPrepareSearch(prepared, h_, &one, nullptr, testing::kCode, 0), -kZnBadOperand);
  EXPECT_EQ(znPrepareSearch(prepared, h_, "a*", nullptr, testing::kCode, 13), -38);
  EXPECT_EQ(znPrepareSearch(prepared, h_, "a", nullptr, testing::kName, 16), -49);
  EXPECT_EQ(znPrepareSearch(prepared, h_, nullptr, nullptr, testing::kName, 13), -50);
  // One check after five refusals is enough: if any of them had stored an object, it would still
  // be here.
  EXPECT_EQ(prepared, nullptr);
  // A condition belongs to the table it was prepared for.
  ASSERT_EQ(znPrepareSearch(prepared, h_, "a*", nullptr, testing::kName, 14), 0);
  std::unique_ptr<tReqResult> out;
  EXPECT_EQ(znSearchPrepared(nullptr, out, other, true, *prepared), -kZnBadOperand);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace engine
