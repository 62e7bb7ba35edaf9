// Lookups keep what they read of a key's index in the process. What another process changes
// is seen by the next lookup all the same: changes through the change log at once, and a new
// constant part (which no process can bring while the table is open) when it is opened again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/key_search.h"
#include "engine/record_access.h"
#include "engine/result_logic.h"
#include "engine/result_ops.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "platform/env.h"
#include "tests/engine/table_fixture.h"
#include "tests/engine/zntool_process.h"

namespace engine {
namespace {

using testing::Field;
using testing::RunZntool;
using testing::Station;
using testing::TableTest;

// Other stations run as real processes: real files.
class LookupCacheTest : public TableTest {
 protected:
  LookupCacheTest() : TableTest(true) {}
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

// Counts the file operations the engine asks of the system.
class CountingEnv : public platform::EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(&platform::GetEnv()) {}
  int calls = 0;
  uint32_t ReadFile(platform::FileHandle h, void* b, size_t n, size_t* done) override {
    ++calls;
    return EnvWrapper::ReadFile(h, b, n, done);
  }
  uint32_t ReadFileAt(platform::FileHandle h, int64_t at, void* b, size_t n,
                      size_t* done) override {
    ++calls;
    return EnvWrapper::ReadFileAt(h, at, b, n, done);
  }
  uint32_t SeekFile(platform::FileHandle h, int64_t at, int origin, int64_t* to) override {
    ++calls;
    return EnvWrapper::SeekFile(h, at, origin, to);
  }
  uint32_t GetFileSize(platform::FileHandle h, int64_t* size) override {
    ++calls;
    return EnvWrapper::GetFileSize(h, size);
  }
  uint32_t LockRange(platform::FileHandle h, uint64_t at, uint64_t n) override {
    ++calls;
    return EnvWrapper::LockRange(h, at, n);
  }
  uint32_t UnlockRange(platform::FileHandle h, uint64_t at, uint64_t n) override {
    ++calls;
    return EnvWrapper::UnlockRange(h, at, n);
  }
  uint32_t MapView(platform::FileHandle h, int64_t at, size_t n, bool w, void** a) override {
    ++calls;
    return EnvWrapper::MapView(h, at, n, w, a);
  }
};

// NAME of the record whose CODE is `code`, found and read out as the database layer does;
// "none" when there is none, "error N" when the read fails.
std::string NameByCode(tTableHandle h, uint32_t code) {
  uint32_t reference = 0;
  const int32_t n = znRecordByUniq(nullptr, h, 2, reference, &code);
  if (n <= 0) return n == 0 ? "none" : "error " + std::to_string(n);
  std::vector<uint8_t> record((**h).RecordLength());
  if (int32_t rc = znReadRecord(nullptr, h, static_cast<uint32_t>(n), record.data()); rc < 0)
    return "error " + std::to_string(rc);
  std::string name(reinterpret_cast<const char*>(&record[3]), 10);
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

// Reads ask the system nothing while no station writes; whatever another station (another
// process) publishes is read at the next read, and what its open transaction wrote is not.
TEST_F(LookupCacheTest, RecordReadsAskTheSystemNothingUntilAnotherStationWrites) {
  tTableHandle h = Build(3000);
  Station other(dir_.path(), "OTHER");
  ASSERT_EQ(other.Ask("open T"), "ok");
  auto quiet_reads = [&](const std::vector<std::pair<uint32_t, std::string>>& expected) {
    for (const auto& [code, name] : expected) ASSERT_EQ(NameByCode(h, code), name);  // a look
    CountingEnv counting;
    platform::ScopedEnv scoped(&counting);
    for (const auto& [code, name] : expected) EXPECT_EQ(NameByCode(h, code), name) << code;
    EXPECT_EQ(counting.calls, 0);
  };
  quiet_reads({{5, "K5"}, {77, "K77"}, {2999, "K2999"}});

  ASSERT_EQ(other.Ask("change T 77 CHANGED"), "ok record 77 image 1");
  EXPECT_EQ(NameByCode(h, 77), "CHANGED");
  ASSERT_EQ(other.Ask("delete T 5"), "ok");
  EXPECT_EQ(NameByCode(h, 5), "none");
  std::vector<uint8_t> record((**h).RecordLength());
  EXPECT_EQ(znReadRecord(nullptr, h, 5, record.data()), -kZnRecordDeleted);
  ASSERT_EQ(other.Ask("add T ADDED"), "ok record 3001 image 2");
  ASSERT_EQ(znReadRecord(nullptr, h, 3001, record.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[3]), 5), "ADDED");
  quiet_reads({{77, "CHANGED"}, {5, "none"}, {2999, "K2999"}});

  // A transaction's change is seen once committed, not before.
  ASSERT_EQ(other.Ask("begin T"), "ok sequence 0");
  ASSERT_EQ(other.Ask("change T 2999 INTRANS"), "ok record 2999 image 3");
  EXPECT_EQ(NameByCode(h, 2999), "K2999");
  EXPECT_EQ(NameByCode(h, 2999), "K2999");
  ASSERT_EQ(other.Ask("commit"), "ok");
  EXPECT_EQ(NameByCode(h, 2999), "INTRANS");
  quiet_reads({{2999, "INTRANS"}, {77, "CHANGED"}});
  znTableClose(h);
}

// The views serve every way the constant part is stored, enciphered or not.
TEST_F(LookupCacheTest, RecordsOfEveryStorageReadTheSameWithoutAskingTheSystem) {
  struct Case {
    const char* password;
    uint32_t storage;
  };
  int table = 0;
  for (const Case c : {Case{"", kStoreTrim}, Case{"SECRET", kStoreTrim},
                       Case{"SECRET", kStoreTrimCiphered}, Case{"", kStoreTrimCiphered}}) {
    SCOPED_TRACE(::testing::Message() << c.password << " " << c.storage);
    const std::string name = Path("S" + std::to_string(++table));
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(name, c.password, "", h,
                            {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4, kKeyUnique)},
                            0, ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= 300; ++i) records.push_back(Record(i, "K" + std::to_string(i), i));
    ASSERT_EQ(LoadConstPart(**h, records, true, nullptr, c.storage), 0) << ErrorName();
    amTableClose(h);
    ASSERT_EQ(znTableOpen(name, "", "", h, kOmShared), 0) << ErrorName();
    ASSERT_EQ((**h).Storage(), c.storage);
    std::vector<uint8_t> record(17);
    ASSERT_EQ(znReadRecord(nullptr, h, 1, record.data()), 0);
    ASSERT_EQ(NameByCode(h, 299), "K299");  // the index blocks it needs are kept from here on
    CountingEnv counting;
    platform::ScopedEnv scoped(&counting);
    for (uint32_t n = 1; n <= 300; n += 7) {
      ASSERT_EQ(znReadRecord(nullptr, h, n, record.data()), 0);
      EXPECT_EQ(record, records[n - 1]) << n;
    }
    EXPECT_EQ(NameByCode(h, 299), "K299");
    EXPECT_EQ(counting.calls, 0);
    znTableClose(h);
  }
}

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

// A key search that finds a few rows of a large table keeps them as their record numbers; every
// way of reading or combining such a result sees the same rows as the bits would give.
TEST_F(LookupCacheTest, AFewRowsOfALargeTableReadTheSameEveryWay) {
  tTableHandle h = nullptr;
  ASSERT_EQ(amTableCreate(Path("T"), "", "", h,
                          {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4)}, 0, ""),
            0);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t i = 1; i <= 20000; ++i)
    records.push_back(Record(i, "K" + std::to_string(i % 1000), i));
  ASSERT_EQ(LoadConstPart(**h, records), 0) << ErrorName();
  // The log: one record changed into the name, one changed out of it, one deleted.
  std::vector<uint8_t> record = Record(12, "K7", 12);
  ASSERT_GE(znRecordUpdate(h, record.data(), nullptr), 0);
  record = Record(1007, "X", 1007);
  ASSERT_GE(znRecordUpdate(h, record.data(), nullptr), 0);
  ASSERT_EQ(znRecordDelete(h, 2007), 0);
  std::vector<uint32_t> sevens = {12};
  for (uint32_t n = 7; n <= 20000; n += 1000)
    if (n != 1007 && n != 2007) sevens.push_back(n);
  std::sort(sevens.begin(), sevens.end());
  const std::vector<uint32_t> eights = [] {
    std::vector<uint32_t> v;
    for (uint32_t n = 8; n <= 20000; n += 1000) v.push_back(n);
    return v;
  }();
  EXPECT_EQ(ByName(h, "K7"), sevens);

  auto search = [&](const char* name) {
    std::string key = name;
    key.resize(10, ' ');
    std::unique_ptr<tReqResult> r;
    EXPECT_EQ(znSearch(nullptr, r, h, false, key.data(), nullptr, 1, kCondEqual), 0);
    return r;
  };
  auto numbers = [](tReqResult* r) {
    std::vector<uint32_t> out(static_cast<size_t>(r->row_count) + 1);
    const uint32_t column = ColNum(0, 0);
    EXPECT_EQ(znOpenResults(r, &column, 0), 0);
    out.resize(static_cast<size_t>(std::max(0, znLReadResults(r, out.data(), 4 * 64)) / 4));
    znCloseResults(r);
    return out;
  };
  std::unique_ptr<tReqResult> r7 = search("K7"), r8 = search("K8");
  ASSERT_TRUE(r7->sparse);  // held as its numbers
  EXPECT_EQ(r7->row_count, sevens.size());
  EXPECT_EQ(numbers(r7.get()), sevens);

  // Positioned reads.
  const uint32_t column = ColNum(0, 0);
  ASSERT_EQ(znOpenResults(r7.get(), &column, 0), 0);
  ASSERT_EQ(znSeekResults(r7.get(), 3, 0), 0);
  uint8_t row[4];
  ASSERT_EQ(znReadResults(r7.get(), row, 1), 1);
  EXPECT_EQ(GetU24(row), sevens[3]);
  bool found = false;
  uint32_t wanted = sevens[5];
  ASSERT_EQ(znLSeekResults(r7.get(), &wanted, found), 0);
  EXPECT_TRUE(found);
  ASSERT_EQ(znReadResults(r7.get(), row, 1), 1);
  EXPECT_EQ(GetU24(row), sevens[5]);
  wanted = 8;
  ASSERT_EQ(znLSeekResults(r7.get(), &wanted, found), 0);
  EXPECT_FALSE(found);
  znCloseResults(r7.get());

  // Combined with another result, as a search's source, and turned over.
  std::unique_ptr<tReqResult> both;
  ASSERT_EQ(znLogicResults(both, r7.get(), r8.get(), kLogicOr), 0);
  std::vector<uint32_t> union_of = sevens;
  union_of.insert(union_of.end(), eights.begin(), eights.end());
  std::sort(union_of.begin(), union_of.end());
  EXPECT_EQ(numbers(both.get()), union_of);
  std::unique_ptr<tReqResult> narrowed;
  const uint32_t from = 5000;
  ASSERT_EQ(znSearch(r7.get(), narrowed, h, false, &from, nullptr, 0, kCondGreat), 0);
  std::vector<uint32_t> above(std::upper_bound(sevens.begin(), sevens.end(), from), sevens.end());
  EXPECT_EQ(numbers(narrowed.get()), above);
  std::unique_ptr<tReqResult> rest;
  ASSERT_EQ(znNotResults(rest, r7.get()), 0);
  EXPECT_EQ(rest->row_count, 20000u - 1 - sevens.size());
  znTableClose(h);
}

}  // namespace
}  // namespace engine
