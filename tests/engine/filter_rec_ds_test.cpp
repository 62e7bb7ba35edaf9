// The filtering record stream against the model: every order, both routes (through the
// indexes and direct reading), whole tables and sparse sources, seeks, handles and presence.
#include "engine/filter_rec_ds.h"

#include <gtest/gtest.h>

#include "engine/key_search.h"
#include "tests/engine/search_fixture.h"

namespace engine {
namespace {

// One stream item taken apart by Run, with the value copied out of the stream's buffer.
struct Got {
  std::vector<uint8_t> value;
  uint32_t number, handle;
  uint8_t presence;
};

class FilterRecDSTest : public testing::SearchTest {
 protected:
  void TearDown() override {
    // The forced route is static and would otherwise carry over into later tests; 0 leaves the
    // choice to the stream.
    tFilterRecDS::TEST_ForceRoute(0);
    SearchTest::TearDown();
  }
  std::vector<Got> Run(tReqResult& r, int element, uint32_t order, const void* key, int route,
                       bool* direct = nullptr) {
    tFilterRecDS::TEST_ForceRoute(route);
    tFilterRecDS ds(r, {{element, order | kFrValue | kFrNumber | kFrHandle | kFrPresence}});
    // A null key places the stream at its start, so the same call serves full scans and seeks.
    ds.LabelSeek(key);
    if (direct != nullptr) *direct = ds.ReadsDirectly();
    const uint32_t len = (**h_).Detail(element).length;
    // After the value come a 3-byte number, a 4-byte handle and a presence byte, 8 bytes in all.
    // For the 4-byte code an item has 12 bytes, with the number at 4, the handle at 7 and the
    // presence at 11.
    EXPECT_EQ(ds.ItemLength(), len + 8);
    std::vector<Got> out;
    while (const uint8_t* p = ds.GetNext())
      out.push_back({{p, p + len}, GetU24(p + len), GetU32(p + len + 3), p[len + 7]});
    return out;
  }
  // The model's rows of `within` as (value, number), in key order then number order.
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> Sorted(int element,
                                                                const std::set<uint32_t>& within) {
    const tElemDetail& d = (**h_).Detail(element);
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> v;
    for (uint32_t n : within) {
      const std::vector<uint8_t> b = testing::RecordBytes(n, model_.at(n));
      v.push_back({{b.begin() + d.offset, b.begin() + d.offset + d.length}, n});
    }
    // `within` is walked in rising number order and the sort is stable, so rows with equal values
    // stay in number order.
    std::stable_sort(v.begin(), v.end(), [&](const auto& a, const auto& b) {
      return d.key_compare(a.first.data(), b.first.data()) < 0;
    });
    return v;
  }

  std::map<uint32_t, testing::Rec> model_;
  tTableHandle h_ = nullptr;
};

TEST_F(FilterRecDSTest, EveryOrderAndRouteDeliversTheRowsOfTheModel) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    h_ = Build("F" + std::to_string(seed), 60 + seed, 40, seed, model_);
    tTab& t = **h_;
    std::unique_ptr<tReqResult> all, some;
    ASSERT_EQ(amCreateRecPhotoSAB(nullptr, all, t), 0);
    int32_t zero = 0;
    ASSERT_EQ(znSearch(nullptr, some, h_, false, &zero, nullptr, testing::kQty, 4), 0);
    for (tReqResult* r : {all.get(), some.get()}) {
      const std::set<uint32_t> rows = Numbers(*r);
      for (int element : {testing::kName, testing::kCode}) {
        const auto sorted = Sorted(element, rows);
        const tCmpMethod& cmp = t.Detail(element).key_compare;
        // Orders 1 and 2 fix the whole sequence, ascending and descending. Orders 3 and 4 are
        // checked only for rows that come through the index, and order 0 only for delivering the
        // right rows.
        for (uint32_t order : {0u, 1u, 2u, 3u, 4u}) {
          // Route 1 forces direct reading and route 2 the indexes, as the check of `direct`
          // confirms.
          for (int route : {1, 2}) {
            SCOPED_TRACE(::testing::Message()
                         << "element " << element << " order " << order << " route " << route);
            bool direct = false;
            const std::vector<Got> got = Run(*r, element, order, nullptr, route, &direct);
            EXPECT_EQ(direct, route == 1);
            std::set<uint32_t> numbers;
            for (const Got& g : got) {
              numbers.insert(g.number);
              const std::vector<uint8_t> b = testing::RecordBytes(g.number, model_.at(g.number));
              const tElemDetail& d = t.Detail(element);
              EXPECT_EQ(g.value, std::vector<uint8_t>(b.begin() + d.offset,
                                                      b.begin() + d.offset + d.length));
              // The handle must equal the address that the result's own snapshot gives for this
              // number. The kImageAddress bit in it then tells which presence value to expect.
              uint32_t address = 0;
              ASSERT_EQ(amBuildDiffViles(*PhotoOf(*r), g.number, &address), 0);
              EXPECT_EQ(g.handle, address);
              // Rows of the constant part come through the index, unless read directly.
              EXPECT_EQ(g.presence, direct || (address & kImageAddress) ? 1 : 0);
            }
            EXPECT_EQ(numbers, rows);
            // A set hides repeats, so the count is compared too; a row delivered twice would pass
            // the line above.
            EXPECT_EQ(got.size(), rows.size());
            if (order == 1 || order == 2) {
              std::vector<uint32_t> want, have;
              for (const auto& s : sorted) want.push_back(s.second);
              if (order == 2) {
                // Descending with equal values backwards too, as the index cursor goes.
                std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
                  // `want` carries only record numbers, so each comparison looks its values up
                  // again in `sorted`.
                  const auto& x = *std::find_if(sorted.begin(), sorted.end(),
                                                [&](const auto& s) { return s.second == a; });
                  const auto& y = *std::find_if(sorted.begin(), sorted.end(),
                                                [&](const auto& s) { return s.second == b; });
                  const int c = cmp(x.first.data(), y.first.data());
                  // On equal values the higher number comes first: if rows 3 and 8 share a value,
                  // ascending gives 3, 8 and descending 8, 3.
                  return c != 0 ? c > 0 : a > b;
                });
              }
              for (const Got& g : got) have.push_back(g.number);
              EXPECT_EQ(have, want);
            }
            if ((order == 3 || order == 4) && !direct) {
              // The index's rows, after the log's, in the index's order.
              for (size_t i = 1; i < got.size(); ++i) {
                // Presence 0 marks a row from the index. Once one has come, the next must be one
                // as well, since true followed by false fails as 1 <= 0.
                EXPECT_LE(got[i - 1].presence == 0, got[i].presence == 0);
                if (got[i - 1].presence == 0) {
                  const int c = cmp(got[i - 1].value.data(), got[i].value.data());
                  EXPECT_TRUE(order == 3 ? c <= 0 : c >= 0);
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST_F(FilterRecDSTest, SeekStartsAtTheFirstValueNotBeforeTheKey) {
  h_ = Build("S", 80, 50, 21, model_);
  tTab& t = **h_;
  std::unique_ptr<tReqResult> all;
  ASSERT_EQ(amCreateRecPhotoSAB(nullptr, all, t), 0);
  const std::set<uint32_t> rows = Numbers(*all);
  const tCmpMethod& cmp = t.Detail(testing::kName).key_compare;
  // The keys need not occur in the table; the short "a", the late "zz" and a Cyrillic word try
  // positions near and past the ends of the values.
  for (const char* k : {"apple", "berry", "mango", "zebra", "a", "ёжик", "zz"}) {
    // The comparison receives two pointers and no lengths, so the key must be filled out to the
    // full field like a stored value.
    const std::string key = Padded(k);
    for (uint32_t order : {1u, 2u}) {
      std::set<uint32_t> want;
      for (const auto& [value, n] : Sorted(testing::kName, rows)) {
        const int c = cmp(value.data(), key.data());
        // The key itself is included both ways. With the values apple, berry and mango, seeking
        // "berry" gives berry and mango ascending, but berry and apple descending.
        if (order == 1 ? c >= 0 : c <= 0) want.insert(n);
      }
      for (int route : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << k << " order " << order << " route " << route);
        std::set<uint32_t> have;
        // Only the set of rows is compared here; their sequence is covered by the test of every
        // order.
        for (const Got& g : Run(*all, testing::kName, order, key.data(), route))
          have.insert(g.number);
        EXPECT_EQ(have, want);
      }
    }
  }
}

TEST_F(FilterRecDSTest, SeparatedStreamsDeliverEachFieldInItsOwnOrder) {
  h_ = Build("P", 50, 30, 23, model_);
  tTab& t = **h_;
  std::unique_ptr<tReqResult> all;
  ASSERT_EQ(amCreateRecPhotoSAB(nullptr, all, t), 0);
  const std::set<uint32_t> rows = Numbers(*all);
  tFilterRecDS ds(*all, {{testing::kName, kFrAscending | kFrNumber},
                         {testing::kCode, kFrDescending | kFrValue | kFrNumber}});
  std::vector<std::unique_ptr<tADS>> parts = ds.SeparateDS();
  ASSERT_EQ(parts.size(), 2u);
  // After the split the parts deliver the rows and the original stream has nothing left to give.
  EXPECT_EQ(ds.GetNext(), nullptr);
  std::vector<uint32_t> names, codes;
  // Each part needs its own StartScan before it is read. This one was asked for numbers only, so
  // an item is just the 3-byte number at offset 0.
  parts[0]->StartScan();
  while (const uint8_t* p = parts[0]->GetNext()) names.push_back(GetU24(p));
  parts[1]->StartScan();
  // Starts at the largest value so that the first code always passes the descending check.
  uint32_t last_code = UINT32_MAX;
  while (const uint8_t* p = parts[1]->GetNext()) {
    EXPECT_LE(GetU32(p), last_code);
    last_code = GetU32(p);
    // The 4-byte code comes first and the number follows at offset 4. Matching both against the
    // model shows that value and number belong to the same row.
    EXPECT_EQ(model_.at(GetU24(p + 4)).code, GetU32(p));
    codes.push_back(GetU24(p + 4));
  }
  std::vector<uint32_t> want;
  for (const auto& s : Sorted(testing::kName, rows)) want.push_back(s.second);
  EXPECT_EQ(names, want);
  // Equal codes may come in either order as far as this test goes, so only the set of numbers is
  // compared.
  EXPECT_EQ(std::set<uint32_t>(codes.begin(), codes.end()), rows);
}

TEST_F(FilterRecDSTest, SparseResultsAreReadDirectly) {
  h_ = Build("D", 1200, 0, 5, model_);
  uint32_t x = 7;
  std::unique_ptr<tReqResult> one;
  ASSERT_EQ(znSearch(nullptr, one, h_, false, &x, nullptr, 0, 2), 0);
  bool direct = false;
  // Route 0 lets the stream decide: one row out of 1200 is read directly, while the whole table,
  // further down, goes through the index.
  const std::vector<Got> got = Run(*one, testing::kCode, 1, nullptr, 0, &direct);
  EXPECT_TRUE(direct);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].number, 7u);
  std::unique_ptr<tReqResult> all;
  ASSERT_EQ(amCreateRecPhotoSAB(nullptr, all, **h_), 0);
  Run(*all, testing::kCode, 1, nullptr, 0, &direct);
  EXPECT_FALSE(direct);
  // A field without an index is always read directly.
  tFilterRecDS ds(*all, {{testing::kQty, kFrValue}});
  // Run has left route 0 in force, so direct reading here is the stream's own choice, even though
  // the source holds every row.
  ds.StartScan();
  EXPECT_TRUE(ds.ReadsDirectly());
}

}  // namespace
}  // namespace engine
