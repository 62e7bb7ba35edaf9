/*
 * Builds query results from rows written to a virtual array and checks how they are laid out,
 * owned, copied and read back. A test describes the columns, fills an array, lets amCloseSAB or
 * Assign hand it to the result, then reads the rows through a cursor or an opened reader.
 * Everything runs in an in-memory environment with one scratch directory. That directory must be
 * empty after each test, so a temporary file that outlives its result fails the test that made it.
 */
#include "engine/result_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/error_info.h"
#include "engine/key_compare.h"
#include "engine/runtime.h"
#include "engine/temp_file.h"
#include "platform/env.h"
#include "tests/engine/memory_engine.h"

namespace engine {
namespace {

struct Snapshot : tResultSnapshot {
  explicit Snapshot(uint32_t n) : n(n) {}
  uint32_t TotalRecords() const override { return n; }
  uint32_t n;
};

// Gives a distinct, 16-byte aligned, non-null pointer for each n from 1 up. No table stands behind
// it, so it may be stored and compared but not dereferenced.
tTab* Table(uintptr_t n) {
  return reinterpret_cast<tTab*>(n * 16);
}

class ResultSet : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineWorkDirectory(dir_.path()); }
  void TearDown() override {
    // Results local to a test body are destroyed before TearDown runs, so a file still listed here
    // was left behind by its owner.
    EXPECT_EQ(Files(), 0u);
    SetEngineWorkDirectory("");
  }
  size_t Files() {
    std::vector<platform::DirEntry> entries;
    platform::GetEnv().ListDirectory(dir_.path(), &entries);
    return entries.size();
  }
  // A two-table result of `rows` rows (a 4-byte value, then two record references).
  static void Fill(tReqResult& r, uint32_t rows, uint32_t vile_flags) {
    r.AddSrcElement(kFtLongInt, 0, "SUM");
    r.AddTable(Table(1), false, "A");
    r.AddTable(Table(2), false, "B");
    tVile d;
    // The columns must be added first, because SrcItemLen sets the array's item size: 4 + 4 + 4 =
    // 12 bytes, the stride used below.
    ASSERT_EQ(amCreateVile(d, rows, r.SrcItemLen(), vile_flags, 0), 0);
    for (uint32_t i = 0; i < rows; ++i) {
      uint32_t row[3] = {i, i + 1, i + 2};
      amWritePosVile(d, int64_t{i} * 12, row, 12);
    }
    amCloseSAB(r, d);
  }
  testing::MemoryEngine memory_;
  // Declared after memory_ and before dir_, so the scratch directory is destroyed while the
  // in-memory environment is still installed.
  platform::ScopedEnv scoped_{&memory_.memory};
  testing::Scratch dir_{"/mem/TEMP"};
};

TEST_F(ResultSet, ElementsAndColumns) {
  tReqResult r;
  tSrcElement& v = r.AddSrcElement(kFtText, 10, "NAME_TOO_LONG");
  // Names are cut to 10 characters.
  EXPECT_EQ(v.name, "NAME_TOO_L");
  r.AddSrcElement(kFtDouble, 3, "D");  // fixed types ignore the given length
  tSrcElement& t = r.AddTable(Table(1), false, "T");
  EXPECT_EQ(t.type, kFtLongInt);
  // 10 bytes of text plus 8 for the double put the reference at 18; its own 4 bytes make the row
  // 22.
  EXPECT_EQ(t.offset, 18u);
  EXPECT_EQ(r.SrcItemLen(), 22u);
  EXPECT_EQ(r.main_table, Table(1));
  EXPECT_EQ(r.ColDetail(ColNum(0xFFFF, 0)).element, &r.elements[0]);
  EXPECT_EQ(r.ColDetail(ColNum(3, 0)).kind, tColDetail::kField);

  tReqResult bits(kResBitSet);
  EXPECT_EQ(bits.AddTable(Table(1), true, "T").length, 3u);
  tReqResult none;
  // The same column number picked element 0 above; with no elements it means the record address.
  EXPECT_EQ(none.ColDetail(ColNum(0xFFFF, 0)).kind, tColDetail::kRecordAddress);
  EXPECT_EQ(none.ColDetail(ColNum(0xFFFE, 0)).kind, tColDetail::kPosition);
  for (int i = 0; i < 63; ++i) none.AddTable(Table(i + 1), false, "T");
  // The 64th table is still accepted; the 65th raises.
  none.AddTable(Table(99), false, "T");
  EXPECT_THROW(none.AddTable(Table(100), false, "T"), EZNCException);
}

TEST_F(ResultSet, SameStructNeedsTheSameTableOrder) {
  tReqResult a, b, c;
  for (tReqResult* r : {&a, &b}) {
    r->AddTable(Table(1), false, "A");
    r->AddTable(Table(2), false, "B");
  }
  c.AddTable(Table(2), false, "B");
  c.AddTable(Table(1), false, "A");
  // Rows hold references by position, so the same two tables swapped would give the same bytes
  // another meaning.
  EXPECT_TRUE(a.SameStruct(b));
  EXPECT_FALSE(a.SameStruct(c));
}

TEST_F(ResultSet, EmptyBitSetOverNoRecordsHasOneByte) {
  for (uint32_t total : {0u, 20u}) {
    tReqResult r(kResBitSet);
    r.snapshot = std::make_shared<Snapshot>(total);
    r.MakeEmpty();
    // Record n owns bit n, so 20 records need bits 0 to 20: 20 / 8 + 1 = 3 bytes. With no records
    // one byte remains.
    EXPECT_EQ(r.data_size, total / 8 + 1);
    EXPECT_TRUE(r.flags & kResInMemory);
    EXPECT_EQ(r.block, std::vector<uint8_t>(total / 8 + 1, 0));
  }
}

TEST_F(ResultSet, AssignTakesOverAFileAndTheArrayNoLongerOwnsIt) {
  tVile d;
  // 1200 bytes are little, so the flag asks for a file explicitly.
  ASSERT_EQ(amCreateVile(d, 100, 12, kVileWantFile | 1, 0), 0);
  const std::string name = d.temp_name;
  {
    tReqResult r;
    r.Assign(d);
    EXPECT_EQ(r.temp_name, name);
    EXPECT_EQ(r.row_count, 100u / 1);  // no elements yet: counted by the array's item size
    amDeleteVile(d);                   // the array's deletion leaves the file alone
    EXPECT_EQ(Files(), 1u);
  }
  EXPECT_EQ(Files(), 0u);  // the result deletes it
}

// A cursor whose rows cannot be read raises the failure: it never reads as a result of no rows.
TEST_F(ResultSet, ACursorOverRowsThatCannotBeReadRaises) {
  tReqResult r;
  Fill(r, 10000, kVileWantFile | 1);
  ASSERT_TRUE(r.flags & kResInFile);
  tTempFile::Delete(r.temp_name);
  tReqResultDS ds(r);
  int code = 0;
  try {
    // Both calls sit inside the try, so the test accepts the failure from either one; if neither
    // raises, code stays 0 and the check fails.
    ds.StartScan();
    ds.GetNext();
  } catch (const EZNCException& e) {
    code = e.Code();
  }
  EXPECT_EQ(code, 1);
}

TEST_F(ResultSet, CopyAndCursorOverFileRows) {
  tReqResult src;
  Fill(src, 10000, kVileWantFile | 1);
  ASSERT_TRUE(src.flags & kResInFile);
  EXPECT_EQ(src.row_count, 10000u);
  tReqResult copy;
  copy.Copy(src);
  EXPECT_TRUE(copy.SameStruct(src));
  EXPECT_EQ(copy.row_count, 10000u);
  // Each result deletes its own file, so a shared name would let one destructor take away the
  // other's rows.
  EXPECT_NE(copy.temp_name, src.temp_name);
  tReqResultDS ds(copy);
  ds.StartScan();
  uint32_t n = 0;
  while (const uint8_t* row = ds.GetNext()) {
    uint32_t v[3];
    std::memcpy(v, row, 12);
    ASSERT_EQ(v[0], n);
    // The last column is checked too, so a row read at a wrong offset shows up even if its first
    // value happens to fit.
    ASSERT_EQ(v[2], n + 2);
    ++n;
  }
  EXPECT_EQ(n, 10000u);
}

TEST_F(ResultSet, OpenAndReadThroughTheReader) {
  tReqResult r;
  Fill(r, 3, 1);
  char buf[64];
  EXPECT_EQ(amReadResults(r, buf, sizeof buf), -3);
  EXPECT_EQ(amOpenResults(r, nullptr, 0, 0), -kZnBadOperand);  // no engine started, no reader
  // Stub reader that fills nothing and reports the largest number of whole 12-byte rows that fit
  // the buffer.
  struct Reader : tResultReader {
    void OpenColumns(const uint32_t*, int, int) override {}
    int32_t Read(void*, int32_t length) override { return length / 12 * 12; }
  };
  tSeams seams = Seams();
  seams.result_reader = [](tReqResult&) -> std::unique_ptr<tResultReader> {
    return std::make_unique<Reader>();
  };
  {
    const tScopedSeams scoped(seams);
    // Succeeds only if the failed open above left the result unopened; the next open then finds it
    // open and gets -8.
    EXPECT_EQ(amOpenResults(r, nullptr, 0, 0), 0);
    EXPECT_EQ(amOpenResults(r, nullptr, 0, 0), -8);
    // 64 / 12 * 12 = 60, more than the 36 bytes of the three real rows, so the answer must come
    // from the stub.
    EXPECT_EQ(amReadResults(r, buf, sizeof buf), 60);
  }
  EXPECT_EQ(Seams().result_reader, nullptr);  // the engine's own again
}

}  // namespace
}  // namespace engine
