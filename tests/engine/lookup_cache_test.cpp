// Lookups keep what they read of a key's index in the process. What another process changes
// is seen by the next lookup all the same: changes through the change log at once, and a new
// constant part (which no process can bring while the table is open) when it is opened again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/key_search.h"
#include "engine/result_ops.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "tests/engine/table_fixture.h"
#include "tests/engine/zntool_process.h"

namespace engine {
namespace {

using testing::Field;
using testing::RunZntool;
using testing::Station;
using testing::TableTest;

class LookupCacheTest : public TableTest {
 protected:
  // Table "T": NAME "K<n>" (key with duplicates) and CODE n (unique key) for n = 1..count,
  // its constant part indexed; left open shared.
  tTableHandle Build(uint32_t count) {
    tTableHandle h = nullptr;
    EXPECT_EQ(amTableCreate(Path("T"), "", "", h,
                            {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4, kKeyUnique)}, 0,
                            ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= count; ++i) records.push_back(Record(i, "K" + std::to_string(i), i));
    EXPECT_EQ(LoadConstPart(**h, records), 0) << ErrorName();
    amTableClose(h);
    EXPECT_EQ(znTableOpen(Path("T"), "", "", h, kOmShared), 0) << ErrorName();
    return h;
  }
  // The record numbers of NAME = `name` through znSearch.
  static std::vector<uint32_t> ByName(tTableHandle h, std::string name) {
    name.resize(10, ' ');
    std::unique_ptr<tReqResult> r;
    EXPECT_EQ(znSearch(nullptr, r, h, false, name.data(), nullptr, 1, kCondEqual), 0);
    std::vector<uint32_t> numbers;
    if (!r) return numbers;
    const uint32_t column = ColNum(0, 0);
    EXPECT_EQ(znOpenResults(r.get(), &column, 0), 0);
    const int32_t item = znResultsItemLen(r.get());
    std::vector<uint8_t> rows(static_cast<size_t>(item) * 64);
    for (int32_t got; (got = znReadResults(r.get(), rows.data(), 64)) > 0;)
      for (int32_t k = 0; k < got; ++k) numbers.push_back(GetU24(&rows[static_cast<size_t>(item * k)]));
    znCloseResults(r.get());
    return numbers;
  }
  // The record number of CODE = `code` through znRecordByUniq; 0 when none.
  static int32_t ByCode(tTableHandle h, uint32_t code) {
    uint32_t reference = 0;
    return znRecordByUniq(nullptr, h, 2, reference, &code);
  }
};

TEST_F(LookupCacheTest, ChangesAnotherStationLogsAreSeenByTheNextLookup) {
  tTableHandle h = Build(3000);
  // Every block the lookups below touch is read once here.
  for (uint32_t n : {5u, 77u, 2999u}) {
    ASSERT_EQ(ByName(h, "K" + std::to_string(n)), std::vector<uint32_t>{n});
    ASSERT_EQ(ByCode(h, n), static_cast<int32_t>(n));
  }
  Station other(dir_.path(), "OTHER");
  ASSERT_EQ(other.Ask("open T"), "ok");
  ASSERT_EQ(other.Ask("change T 77 K5"), "ok record 77 image 1");
  ASSERT_EQ(other.Ask("delete T 2999"), "ok");

  EXPECT_EQ(ByName(h, "K5"), (std::vector<uint32_t>{5, 77}));
  EXPECT_EQ(ByName(h, "K77"), std::vector<uint32_t>{});
  EXPECT_EQ(ByName(h, "K2999"), std::vector<uint32_t>{});
  EXPECT_EQ(ByCode(h, 77), 77);
  EXPECT_EQ(ByCode(h, 2999), 0);
  znTableClose(h);
}

TEST_F(LookupCacheTest, ATablePackedByAnotherProcessIsLookedUpAfreshWhenOpenedAgain) {
  tTableHandle h = Build(3000);
  for (uint32_t n : {4u, 100u, 2000u}) {
    ASSERT_EQ(ByName(h, "K" + std::to_string(n)), std::vector<uint32_t>{n});
    ASSERT_EQ(ByCode(h, n), static_cast<int32_t>(n));
  }
  ASSERT_EQ(znRecordDelete(h, 3), 0);
  znTableClose(h);
  // The pack renumbers every record after the deleted one.
  auto [code, text] = RunZntool(dir_.path(), {"pack", "T"});
  ASSERT_EQ(code, 0u) << text;
  ASSERT_EQ(znTableOpen(Path("T"), "", "", h, kOmShared), 0) << ErrorName();

  EXPECT_EQ(ByName(h, "K100"), std::vector<uint32_t>{99});
  EXPECT_EQ(ByName(h, "K2000"), std::vector<uint32_t>{1999});
  EXPECT_EQ(ByName(h, "K4"), std::vector<uint32_t>{3});
  EXPECT_EQ(ByCode(h, 100), 99);
  EXPECT_EQ(ByCode(h, 2000), 1999);
  EXPECT_EQ(ByCode(h, 3), 0);
  znTableClose(h);
}

}  // namespace
}  // namespace engine
