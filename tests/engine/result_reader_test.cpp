// Result readers: rows of bit-set results read through the snapshot's difference lists,
// value-array rows with empty and bad references, seeking, and the batching of references.
#include "engine/result_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/byte_order.h"
#include "engine/key_search.h"
#include "engine/log_snapshot.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_log_internal.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;
using testing::TableTest;

class ResultReaderTest : public TableTest {
 protected:
  // Records 1..n ("N<i>", code i) in the constant part.
  tTab& Make(uint32_t n) {
    handle_ = nullptr;
    EXPECT_EQ(znTableCreate(Path("T"), "", "", handle_,
                            {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4)}, 0, ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= n; ++i) records.push_back(Record(i, "N" + std::to_string(i), i));
    EXPECT_EQ(LoadConstPart(**handle_, records), 0);
    return **handle_;
  }
  void TearDown() override {
    result_.reset();
    if (handle_ != nullptr) znTableClose(handle_);
    TableTest::TearDown();
  }
  // Every existing record of the table's present state.
  tReqResult& AllRecords() {
    EXPECT_EQ(amCreateRecPhotoSAB(nullptr, result_, **handle_), 0);
    return *result_;
  }
  // Rows of (record number 3 bytes, NAME, CODE).
  struct Row {
    uint32_t number;
    std::string name;
    uint32_t code;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> ReadAll(tReqResult& r) {
    const uint32_t columns[] = {ColNum(0, 0), ColNum(1, 0), ColNum(2, 0)};
    EXPECT_EQ(amOpenResults(r, columns, 3, 1), 0);
    std::vector<uint8_t> buffer(17 * 7);
    std::vector<Row> rows;
    for (int32_t n;
         (n = amReadResults(r, buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) {
      for (int32_t at = 0; at < n; at += 17) {
        std::string name(reinterpret_cast<const char*>(&buffer[at + 3]), 10);
        name.erase(name.find_last_not_of(' ') + 1);
        rows.push_back({GetU24(&buffer[at]), name, GetU32(&buffer[at + 13])});
      }
    }
    return rows;
  }

  tTableHandle handle_ = nullptr;
  std::unique_ptr<tReqResult> result_;
};

TEST_F(ResultReaderTest, BitSetRowsReadChangedAndAddedRecordsFromTheLog) {
  tTab& t = Make(20);
  std::vector<uint8_t> r = Record(0, "CHANGED", 77);
  ASSERT_EQ(amLogAppend(t, 7, r.data()), 1);
  r = Record(0, "ADDED", 88);
  ASSERT_EQ(amLogAppend(t, 0, r.data()), 2);
  ASSERT_EQ(amLogAppend(t, 3, nullptr), 0);  // deleted
  std::vector<Row> rows = ReadAll(AllRecords());
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0], (Row{1, "N1", 1}));
  EXPECT_EQ(rows[2], (Row{4, "N4", 4}));
  EXPECT_EQ(rows[5], (Row{7, "CHANGED", 77}));
  EXPECT_EQ(rows.back(), (Row{21, "ADDED", 88}));
}

TEST_F(ResultReaderTest, SeekingABitSetCountsSetBits) {
  Make(30);
  tReqResult& r = AllRecords();
  tRReader reader(r);
  const uint32_t columns[] = {ColNum(0, 0)};
  reader.OpenColumns(columns, 1, 0);
  uint8_t row[4];
  reader.Seek(5, 0);
  ASSERT_EQ(reader.ReadResults(row, 1), 1);
  EXPECT_EQ(GetU32(row), 6u);
  reader.Seek(2, 0);  // backwards: counted again from the first bit
  ASSERT_EQ(reader.ReadResults(row, 1), 1);
  EXPECT_EQ(GetU32(row), 3u);
  reader.Seek(1, 2);  // one before the end
  ASSERT_EQ(reader.ReadResults(row, 1), 1);
  EXPECT_EQ(GetU32(row), 30u);
  EXPECT_EQ(reader.ReadResults(row, 1), 0);
  bool found = false;
  const uint32_t r10 = 10;
  reader.LSeek(&r10, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(reader.RowNumber(), 9u);
}

// A few records scattered over a large table: the empty stretches between them are passed
// over in whole words, in memory and from a temporary file alike.
TEST_F(ResultReaderTest, SparseBitSetRowsReadOutEveryNumberOnly) {
  constexpr uint32_t kRecords = 40000;  // row bits above 4 KB
  const std::vector<uint32_t> kept = {1, 7, 8, 63, 64, 65, 71, 72, 128, 199, 200, 32769, 40000};
  ASSERT_EQ(znTableCreate(Path("S"), "", "", handle_,
                          {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4)}, 0, ""),
            0);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t i = 1; i <= kRecords; ++i)
    records.push_back(Record(i, std::binary_search(kept.begin(), kept.end(), i) ? "A" : "B", i));
  ASSERT_EQ(LoadConstPart(**handle_, records), 0);
  for (const bool in_file : {false, true}) {
    const uint32_t saved = context_->memory_budget;
    if (in_file) context_->memory_budget = 6 * 4096;  // arrays above 4 KB go to files
    ASSERT_EQ(znSearch(nullptr, result_, handle_, false, "A", nullptr, 1, 2), 0);
    context_->memory_budget = saved;
    ASSERT_EQ((result_->flags & kResInFile) != 0, in_file);
    const uint32_t columns[] = {ColNum(0, 0)};
    ASSERT_EQ(amOpenResults(*result_, columns, 1, 1), 0);
    std::vector<uint32_t> read;
    uint8_t rows[5][3];
    for (int32_t n; (n = amReadResults(*result_, rows, sizeof rows)) > 0;)
      for (int32_t at = 0; at < n / 3; ++at) read.push_back(GetU24(rows[at]));
    EXPECT_EQ(read, kept) << in_file;
    result_.reset();
  }
}

// Far and backward seeks jump through the rank of the row bits: each lands on the row a walk
// over the bits would, across empty stretches and block edges, in memory and in a file.
TEST_F(ResultReaderTest, FarSeeksLandWhereTheWalkOverTheBitsLands) {
  constexpr uint32_t kRecords = 40000;
  std::vector<uint32_t> kept;
  for (uint32_t i = 1; i <= kRecords; ++i)
    if (i % 3 != 0 && (i < 9000 || i > 21000)) kept.push_back(i);
  ASSERT_EQ(znTableCreate(Path("R"), "", "", handle_,
                          {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4)}, 0, ""),
            0);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t i = 1; i <= kRecords; ++i)
    records.push_back(
        Record(i, std::binary_search(kept.begin(), kept.end(), i) ? "A" : "B", i));
  ASSERT_EQ(LoadConstPart(**handle_, records), 0);
  const int64_t count = static_cast<int64_t>(kept.size());
  // Rows in the order asked: far forward, backward, short steps, block edges, the ends.
  const int64_t targets[] = {count - 1, 0,    5999, 6000, 5990, 6001, 1,     2729, 2730,
                             2731,      4095, 4096, 4097, 300,  count, count + 5, 12};
  for (const bool in_file : {false, true}) {
    const uint32_t saved = context_->memory_budget;
    if (in_file) context_->memory_budget = 6 * 4096;
    ASSERT_EQ(znSearch(nullptr, result_, handle_, false, "A", nullptr, 1, 2), 0);
    context_->memory_budget = saved;
    ASSERT_EQ(result_->row_count, kept.size());
    tRReader reader(*result_);
    const uint32_t columns[] = {ColNum(0, 0)};
    reader.OpenColumns(columns, 1, 0);
    uint8_t row[4];
    for (const int64_t target : targets) {
      reader.Seek(target, 0);
      if (target >= count) {
        EXPECT_EQ(reader.ReadResults(row, 1), 0) << target << " " << in_file;
        continue;
      }
      EXPECT_EQ(reader.RowNumber(), uint32_t(target)) << target << " " << in_file;
      ASSERT_EQ(reader.ReadResults(row, 1), 1) << target << " " << in_file;
      EXPECT_EQ(GetU32(row), kept[size_t(target)]) << target << " " << in_file;
    }
    reader.Seek(3, 2);  // from the end
    ASSERT_EQ(reader.ReadResults(row, 1), 1);
    EXPECT_EQ(GetU32(row), kept[kept.size() - 3]);
    // Seeking a record: its row is the count of the kept ones before it.
    for (const uint32_t r : {1u, 2u, 3u, 8999u, 15000u, 21001u, 21002u, 39999u, kRecords}) {
      bool found = false;
      reader.LSeek(&r, found);
      EXPECT_EQ(found, std::binary_search(kept.begin(), kept.end(), r)) << r;
      EXPECT_EQ(reader.RowNumber(),
                uint32_t(std::lower_bound(kept.begin(), kept.end(), r) - kept.begin()))
          << r;
    }
    result_.reset();
  }
}

// A two-table value array over the same table: a reference per row and table.
std::unique_ptr<tReqResult> Pairs(tTab& t, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                  uint32_t flags = 0) {
  auto r = std::make_unique<tReqResult>(kResMultiTable);
  r->flags |= flags;
  r->AddTable(&t, false, "A");
  r->AddTable(&t, false, "B");
  tVile rows;
  EXPECT_EQ(amCreateVile(rows, static_cast<uint32_t>(pairs.size()), 8, 1, 0), 0);
  for (size_t i = 0; i < pairs.size(); ++i) {
    uint8_t row[8];
    PutU32(row, pairs[i].first);
    PutU32(row + 4, pairs[i].second);
    amWritePosVile(rows, static_cast<int64_t>(i) * 8, row, 8);
  }
  amCloseSAB(*r, rows);
  return r;
}

TEST_F(ResultReaderTest, ValueArrayRowsReadBothTablesAndZeroAnEmptyReference) {
  tTab& t = Make(5);
  std::vector<uint8_t> r = Record(0, "LOG", 9);
  ASSERT_EQ(amLogAppend(t, 2, r.data()), 1);
  auto result = Pairs(t, {{4, 0}, {1, kImageAddress | 1}}, kResKeepOrder);
  const uint32_t columns[] = {ColNum(2, 0), ColNum(1, 1), ColNum(2, 1), ColNum(0xFFFF, 1)};
  ASSERT_EQ(amOpenResults(*result, columns, 4, 0), 0);
  uint8_t rows[2][22];
  ASSERT_EQ(amReadResults(*result, rows, sizeof rows), static_cast<int32_t>(sizeof rows));
  EXPECT_EQ(GetU32(rows[0]), 4u);
  EXPECT_EQ(std::vector<uint8_t>(rows[0] + 4, rows[0] + 18), std::vector<uint8_t>(14, 0));
  EXPECT_EQ(GetU32(rows[1]), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rows[1] + 4), 3), "LOG");
  EXPECT_EQ(GetU32(rows[1] + 14), 9u);
  EXPECT_EQ(GetU32(rows[1] + 18), kImageAddress | 1);
}

TEST_F(ResultReaderTest, ManyTableRowsAreOrderedByTheLargestTables) {
  tTab& t = Make(5);
  auto result = Pairs(t, {{3, 1}, {1, 2}, {2, 2}, {1, 1}});
  result->order_table = 1;  // not yet ordered by the largest table (the first of two equal)
  const uint32_t columns[] = {ColNum(0xFFFF, 0), ColNum(0xFFFF, 1)};
  ASSERT_EQ(amOpenResults(*result, columns, 2, 0), 0);
  uint8_t rows[4][8];
  ASSERT_EQ(amReadResults(*result, rows, sizeof rows), 32);
  const uint32_t expected[4][2] = {{1, 1}, {1, 2}, {2, 2}, {3, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(GetU32(rows[i]), expected[i][0]) << i;
    EXPECT_EQ(GetU32(rows[i] + 4), expected[i][1]) << i;
  }
  EXPECT_EQ(result->order_table, 0);
}

TEST_F(ResultReaderTest, AReferenceBeyondTheDataIsAReadError) {
  tTab& t = Make(3);
  auto result = Pairs(t, {{99, 1}}, kResKeepOrder);
  const uint32_t columns[] = {ColNum(1, 0)};
  ASSERT_EQ(amOpenResults(*result, columns, 1, 0), 0);
  uint8_t row[10];
  EXPECT_EQ(amReadResults(*result, row, sizeof row), -1);
  EXPECT_NE(context_->error_info.Info().exception_message.find("392"), std::string::npos)
      << context_->error_info.Info().exception_message;
}

TEST_F(ResultReaderTest, ReferencesFarApartAreReadInSeparateBatches) {
  tTab& t = Make(3);
  tAsyncRefRead reader(t.File(kTfData), t.HeaderSize(kTfData), 16, 1);
  reader.SetDataLimit(1 << 20);
  EXPECT_TRUE(reader.AsyncReadLen(0, 4));
  EXPECT_TRUE(reader.AsyncReadLen(10, 4));   // within the gap
  EXPECT_FALSE(reader.AsyncReadLen(40, 4));  // too far: the batch is read instead
  EXPECT_TRUE(reader.IsRead());
  EXPECT_EQ(reader.Count(), 2u);
  EXPECT_EQ(GetU24(reader.GetReadedData(0)), 1u);  // record 1 starts the data area
  reader.Clear();
  EXPECT_TRUE(reader.AsyncReadLen(40, 4));
}

}  // namespace
}  // namespace engine
