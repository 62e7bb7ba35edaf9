// Tables and indexes in the shared page cache: the constant part of a read-only lock-free table
// cached whole, the record images paged, index segment arrays cached, and everything given back
// when the table closes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cache_dictionary.h"
#include "engine/page_cache_format.h"
#include "engine/table_images.h"
#include "engine/table_index.h"
#include "engine/table_log_internal.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;
using testing::TableTest;

// Runs tables over real files and checks, by the notices the engine sends, which reads the shared
// cache answered. Build makes a table and closes it, Open takes it up again in the mode under
// test, and Find searches it by key. Collect appends the kind of each cache read to g_kinds, and
// the tests count them: 1 for the constant part, 2 for index segment arrays, 3 for pages of record
// images. The limits must stand in init_ before TableTest::SetUp starts the engine, so a test that
// changes them shuts it down and starts it again.
std::vector<int32_t> g_kinds;  // kinds of the cache-read notices, in order
void Collect(void*, const tEventNotify& n) {
  if (n.event_id == kCacheReadEventId)
    g_kinds.push_back(static_cast<const tInfo_CacheRead*>(n.payload)->kind);
}

int Count(int32_t kind) {
  return static_cast<int>(std::count(g_kinds.begin(), g_kinds.end(), kind));
}

// The page cache maps its files between processes: real files.
class TableCacheTest : public TableTest {
 protected:
  TableCacheTest() : TableTest(true) {}
  void SetUp() override {
    // The list outlives a test, so the notices of an earlier one are dropped before the engine
    // starts.
    g_kinds.clear();
    init_.image_limit = 256;
    init_.pool_limit = 2048;
    init_.cache_kb = 256;
    init_.event_handler = {Collect, nullptr};
    TableTest::SetUp();
  }

  // Table "T" keyed on NAME with `n` records in its constant part, indexed, then closed.
  void Build(uint32_t n) {
    tTableHandle h = nullptr;
    // Mode 0 opens the table without sharing, which LoadConstPart needs because it creates the
    // associator and data file anew.
    ASSERT_EQ(amTableCreate(Path("T"), "", "", h,
                            {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4)}, 0, ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= n; ++i) records.push_back(Record(i, "K" + std::to_string(i), i));
    ASSERT_EQ(LoadConstPart(**h, records), 0) << ErrorName();
    amTableClose(h);
  }
  tTab& Open(uint32_t mode) {
    EXPECT_EQ(amTableOpen(Path("T"), "", "", handle_, mode), 0) << ErrorName();
    return **handle_;
  }
  tCRDictionary& Dictionary() { return *dynamic_cast<tCRDictionary*>(context_->io.Dictionary()); }
  // The 32-bit value at byte 12 of the dictionary's used bytes; the tests expect 0 there once the
  // table is closed.
  uint32_t Resources() { return GetU32(Dictionary().UsedBytes().data() + 12); }
  // Finds `key` through the index of NAME: the record numbers.
  std::vector<uint32_t> Find(tTab& t, const std::string& key) {
    tIndexDS ds;
    ds.SetTIndex(t.Index(1));
    ds.SetMode(kSeekEqual);
    std::string k = key;
    // Record fills a name out with blanks to ten bytes, so the search key must be filled the same
    // way to compare equal.
    k.resize(10, ' ');
    std::vector<uint32_t> found;
    // An item is the 10 key bytes followed by the record number in 3 bytes, hence the read at item
    // + 10.
    if (ds.LabelSeek(k.data()))
      while (const uint8_t* item = ds.GetNext()) found.push_back(GetU24(item + 10));
    ds.SetTIndex(nullptr);
    return found;
  }

  tTableHandle handle_ = nullptr;
};

TEST_F(TableCacheTest, AReadOnlyLockFreeTableReadsItsConstantPartFromTheCache) {
  Build(200);
  // Taken before Open, straight from the file, as the yardstick for the bytes the cache gives
  // back.
  const std::vector<uint8_t> data_file = Read(File("T", kTfData));
  tTab& t = Open(kOmConstOnly);
  ASSERT_NE(t.ConstImage(), nullptr);
  EXPECT_FALSE(t.File(kTfData)->IsOpened());
  EXPECT_FALSE(t.File(kTfAssoc)->IsOpened());
  EXPECT_EQ(t.busy, 1);
  // The length is still known through the tDBFile although the file behind it is closed.
  EXPECT_EQ(amFileLength(t.File(kTfData)), static_cast<int32_t>(data_file.size()));

  std::vector<uint8_t> bytes(data_file.size());
  ASSERT_EQ(amReadFile(t.File(kTfData), 0, bytes.data(), static_cast<int32_t>(bytes.size())),
            static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(bytes, data_file);
  EXPECT_EQ(Find(t, "K77"), std::vector<uint32_t>{77});
  EXPECT_GT(Count(1), 0);
  EXPECT_EQ(Count(2), 0);  // the associator is cached whole already
  // Still closed after a full read and a search, so neither fell back on the file.
  EXPECT_FALSE(t.File(kTfData)->IsOpened());

  amTableClose(handle_);
  EXPECT_EQ(Resources(), 0u);
}

TEST_F(TableCacheTest, ATableTooLargeForTheLimitReadsItsFiles) {
  init_.image_limit = 1;
  znShut(context_);
  // The base SetUp is called by name, since this class's own would put the limit of 256 back.
  TableTest::SetUp();
  Build(200);  // about 7 KB
  tTab& t = Open(kOmConstOnly);
  EXPECT_EQ(t.ConstImage(), nullptr);
  EXPECT_EQ(t.busy, 0);
  EXPECT_EQ(Find(t, "K5"), std::vector<uint32_t>{5});
  EXPECT_EQ(Count(1), 0);
  amTableClose(handle_);
}

TEST_F(TableCacheTest, AnIndexSegmentArrayIsCachedForASharedTable) {
  Build(400);
  tTab& t = Open(kOmShared);
  EXPECT_EQ(t.ConstImage(), nullptr);
  EXPECT_EQ(Find(t, "K123"), std::vector<uint32_t>{123});
  EXPECT_EQ(Find(t, "K9"), std::vector<uint32_t>{9});
  EXPECT_EQ(Find(t, "X"), std::vector<uint32_t>{});
  EXPECT_EQ(Count(2), 1);  // the later searches use the copy this process keeps
  amTableClose(handle_);
  EXPECT_EQ(Resources(), 0u);
}

TEST_F(TableCacheTest, RecordImagesAreReadThroughThePagedCacheAndAgainAfterGivingUpTheFiles) {
  Build(10);
  tTab& t = Open(kOmShared);
  ASSERT_NE(t.RecordImagesImage(), nullptr);
  std::vector<uint8_t> record = Record(0, "NEW", 5);
  ASSERT_GT(amLogAppend(t, 0, record.data()), 0);
  uint8_t image[17];
  // The first pass brings the page into the cache without a notice of kind 3; the second finds it
  // there and sends one.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(amReadFile(t.File(kTfImages), kLogHeaderSize, image, 17), 17);
    EXPECT_EQ(std::memcmp(image + 3, "NEW", 3), 0);
  }
  EXPECT_EQ(Count(3), 1);  // the second read came from the cache

  // Giving up the files must not lose the page: the read after Activate raises the count from 1 to
  // 2, so the cache answered it too.
  t.Deactivate();
  ASSERT_EQ(t.Activate(), 0);
  ASSERT_EQ(amReadFile(t.File(kTfImages), kLogHeaderSize, image, 17), 17);
  EXPECT_EQ(std::memcmp(image + 3, "NEW", 3), 0);
  EXPECT_EQ(Count(3), 2);
  amTableClose(handle_);
  EXPECT_EQ(Resources(), 0u);
}

TEST_F(TableCacheTest, ACutLogIsNotServedFromPagesCachedBeforeTheCut) {
  Build(10);
  tTab& t = Open(0);
  ASSERT_NE(t.RecordImagesImage(), nullptr);
  std::vector<uint8_t> record = Record(0, "OLD", 5);
  ASSERT_GT(amLogAppend(t, 0, record.data()), 0);
  uint8_t image[17];
  // This read puts the page holding OLD into the cache, which is the state the cut has to cope
  // with.
  ASSERT_EQ(amReadFile(t.File(kTfImages), kLogHeaderSize, image, 17), 17);
  ASSERT_EQ(t.TruncateLog(), 0);
  record = Record(0, "NEW", 5);
  // After the cut the new image lands at the same offset, right behind the log header, so a page
  // kept from before would show OLD.
  ASSERT_GT(amLogAppend(t, 0, record.data()), 0);
  ASSERT_EQ(amReadFile(t.File(kTfImages), kLogHeaderSize, image, 17), 17);
  EXPECT_EQ(std::memcmp(image + 3, "NEW", 3), 0);
  amTableClose(handle_);
}

TEST_F(TableCacheTest, WithoutTheCacheParameterTheRecordImagesAreNotPaged) {
  init_.cache_kb = 0;
  znShut(context_);
  TableTest::SetUp();
  Build(10);
  tTab& t = Open(kOmShared);
  EXPECT_EQ(t.RecordImagesImage(), nullptr);
  amTableClose(handle_);
}

}  // namespace
}  // namespace engine
