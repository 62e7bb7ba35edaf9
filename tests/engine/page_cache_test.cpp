// The shared page cache: the dictionary's bytes, reads through the paged pool, growth and
// eviction, the hit-ratio rule, clock rebasing, and real processes sharing one work directory.
#include "engine/page_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "engine/byte_order.h"
#include "engine/cache_dictionary.h"
#include "engine/page_cache_format.h"
#include "engine/paged_pool.h"
#include "platform/env.h"
#include "platform/testing/fake_clock.h"
#include "tests/platform/test_support.h"

namespace engine {
namespace {

using platform::testing::Child;
using platform::testing::TempDir;

// An object of `bytes` read through the paged pool; counts what reached the "file".
class MemoryPagedImage : public tPagedObjectImage {
 public:
  MemoryPagedImage(tCRDictionary& d, const std::string& name, const std::vector<uint8_t>& bytes)
      : tPagedObjectImage(d, 3, name,
                          [this](uint32_t, uint32_t pos, uint32_t n, void* out) {
                            ++hard_reads;
                            if (fail) return -1;
                            if (pos >= bytes_.size()) return 0;
                            const auto k =
                                static_cast<uint32_t>(std::min<size_t>(n, bytes_.size() - pos));
                            std::memcpy(out, bytes_.data() + pos, k);
                            return static_cast<int32_t>(k);
                          }),
        bytes_(bytes) {
    Open();
  }
  uint32_t GetObjectSize() override { return static_cast<uint32_t>(bytes_.size()); }
  uint32_t IsPageDirty(uint32_t) override { return cache_format::kPageSize; }
  void NotifyCacheRead(uint32_t n) override { from_cache += n; }

  int hard_reads = 0;
  uint32_t from_cache = 0;
  bool fail = false;

 private:
  std::vector<uint8_t> bytes_;
};

// An object cached whole in "CRP".
class MemorySmallImage : public tSmallObjectImage {
 public:
  MemorySmallImage(tCRDictionary& d, std::string name, std::vector<uint8_t> bytes)
      : tSmallObjectImage(d, [](uint32_t, uint32_t, uint32_t, void*) { return -1; }),
        name_(std::move(name)),
        bytes_(std::move(bytes)) {
    InitializeCRes("CRP", cache_format::kSmallPool);
  }
  bool IsRemoteData() override { return false; }
  uint32_t TotalDataSize() override { return static_cast<uint32_t>(bytes_.size()); }
  void SetAData(uint8_t*) override {}
  bool FillCache(uint8_t* data) override {
    std::memcpy(data, bytes_.data(), bytes_.size());
    return true;
  }
  void CreateId(std::string& name, std::string& key) override {
    name = name_;
    key = std::string("\1\0\0\0", 4);
  }

 private:
  std::string name_;
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + i / 4096);
  return v;
}

class PageCacheTest : public ::testing::Test {
 protected:
  PageCacheTest() : clock_(core::CivilTime{2024, 1, 15, 10, 0, 0, 0, 1}), scoped_(&clock_) {}

  std::unique_ptr<tCRDictionary> Dictionary(uint32_t cache_kb = 32) {
    auto d = std::make_unique<tCRDictionary>(dir_.path() + "/", context_);
    d->SetCacheSize(cache_kb);
    return d;
  }
  // Runs `f` on the paged pool's state under its lock.
  template <typename F>
  void WithPool(tObjectImage& image, F f) {
    tPoolLock lock(*image.Pool());
    tPagedPool pp(*image.Pool(), image.Dictionary().CacheSizeKB());
    f(pp);
  }

  platform::FakeClock clock_;
  platform::ScopedEnv scoped_;
  TempDir dir_;
  tContext context_;
};

TEST_F(PageCacheTest, DictionaryBytesAfterInitialisationAndTwoResources) {
  auto d = Dictionary();
  EXPECT_EQ(d->UsedBytes(),
            (std::vector<uint8_t>{0, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const uint8_t log_key[4] = {3, 0, 0, 0};
  const uint8_t index_key[8] = {2, 0, 0, 0, 1, 0, 0, 0};
  // 10:00:00.000 is 36,000,000 ms: 0x02255100; the second id is one more.
  EXPECT_EQ(d->AddResource("/base/tab.zdr", log_key, 4), 0x02255100u);
  EXPECT_EQ(d->AddResource("/base/tab", index_key, 8), 0x02255101u);
  const std::vector<uint8_t> expected = {
      0,   0,   1,   0,   87,   0,    0,    0,    1,   0,   0,   0,   2,   0,   0, 0,  // header
      15,  0,   0,   0,   0,    0,    0,    0,    '/', 'B', 'A', 'S', 'E', '/', 0,     // group
      28,  0,   0,   0,   0x00, 0x51, 0x25, 0x02, 16,  0,   0,   0,   1,   0,   0, 0,  // resource
      'T', 'A', 'B', '.', 'Z',  'D',  'R',  0,    3,   0,   0,   0,                    //
      28,  0,   0,   0,   0x01, 0x51, 0x25, 0x02, 16,  0,   0,   0,   1,   0,   0, 0,  // resource
      'T', 'A', 'B', 0,   2,    0,    0,    0,    1,   0,   0,   0};
  EXPECT_EQ(d->UsedBytes(), expected);

  // The same file and key: the same id, two users. A new directory's group goes before the
  // resources, which keep pointing at their group.
  EXPECT_EQ(d->AddResource("/base/TAB.ZDR", log_key, 4), 0x02255100u);
  EXPECT_EQ(d->UserCount(0x02255100u), 2);
  EXPECT_EQ(d->AddResource("/other/t", log_key, 4), 0x02255102u);
  const std::vector<uint8_t> after = d->UsedBytes();
  EXPECT_EQ(GetU32(&after[8]), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[31 + 8])), "/OTHER/");
  EXPECT_EQ(GetU32(&after[31 + 16 + 8]), 16u);
  EXPECT_EQ(GetU32(after.data() + after.size() - 22 + 8), 31u);

  EXPECT_FALSE(d->FreeResource(0x02255100u));
  EXPECT_TRUE(d->FreeResource(0x02255100u));
  EXPECT_EQ(d->UserCount(0x02255100u), -1);
  EXPECT_EQ(d->UserCount(0x02255101u), 1);
}

TEST_F(PageCacheTest, DictionaryGrowsPastItsFirstPage) {
  auto d = Dictionary();
  auto other = Dictionary();  // maps the same file, and sees it grow
  const uint8_t key[4] = {1, 0, 0, 0};
  std::vector<uint32_t> ids;
  for (int i = 0; i < 200; ++i)
    ids.push_back(d->AddResource("/base/table_number_" + std::to_string(i), key, 4));
  EXPECT_GT(d->UsedBytes().size(), 4096u);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(other->AddResource("/base/table_number_" + std::to_string(i), key, 4), ids[i]);
  EXPECT_EQ(d->UserCount(ids[199]), 2);
}

// Damage written into the dictionary by a live process (a used size past the file, a record
// of length 0 that a walk would never leave): the next lock starts the dictionary over.
TEST_F(PageCacheTest, ADamagedDictionaryIsInitialisedAgainWhenLocked) {
  const uint8_t key[4] = {1, 0, 0, 0};
  struct Damage {
    uint32_t offset, value;
  };
  for (const Damage& damage : {Damage{4, 0xFFFFFFF0}, Damage{16, 0}}) {
    auto d = Dictionary();
    d->AddResource("/base/a", key, 4);
    platform::OpenMode mode{.read = true, .write = true, .share_read = true, .share_write = true};
    platform::FileHandle h = platform::kInvalidHandle;
    ASSERT_EQ(platform::GetEnv().OpenFile(dir_.path() + "/DBCDict", mode, &h), 0u);
    uint8_t bytes[4];
    PutU32(bytes, damage.value);
    size_t done = 0;
    platform::GetEnv().SeekFile(h, damage.offset, 0, nullptr);
    platform::GetEnv().WriteFile(h, bytes, 4, &done);
    platform::GetEnv().CloseFile(h);
    const uint32_t id = d->AddResource("/base/b", key, 4);
    EXPECT_EQ(d->UserCount(id), 1) << damage.offset;
    EXPECT_EQ(GetU32(&d->UsedBytes()[12]), 1u) << damage.offset;  // only the new resource
  }
}

TEST_F(PageCacheTest, AReadStraddlingAPageFetchesAndStoresBothPages) {
  auto d = Dictionary();
  const std::vector<uint8_t> bytes = Pattern(3 * 4096 + 100, 1);
  MemoryPagedImage image(*d, "/base/t.zdr", bytes);
  uint8_t out[10];
  ASSERT_EQ(image.Read(0, 4091, 10, out), 10);
  EXPECT_EQ(std::memcmp(out, &bytes[4091], 10), 0);
  EXPECT_EQ(image.hard_reads, 2);
  WithPool(image, [&](tPagedPool& pp) {
    EXPECT_EQ(pp.UsedSlots(), 2u);
    EXPECT_GE(pp.FindPage(image.Id(), 0), 0);
    EXPECT_GE(pp.FindPage(image.Id(), 4096), 0);
    EXPECT_EQ(pp.Misses(), 2u);
  });
  std::memset(out, 0, sizeof out);
  ASSERT_EQ(image.Read(0, 4091, 10, out), 10);
  EXPECT_EQ(std::memcmp(out, &bytes[4091], 10), 0);
  EXPECT_EQ(image.hard_reads, 2);
  EXPECT_EQ(image.from_cache, 10u);
  WithPool(image, [&](tPagedPool& pp) { EXPECT_EQ(pp.Hits(), 2u); });

  // Whole pages, the short last page and bytes past the object's end.
  std::vector<uint8_t> all(bytes.size() + 50);
  ASSERT_EQ(image.Read(0, 0, static_cast<uint32_t>(all.size()), all.data()),
            static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin()));
  image.fail = true;
  EXPECT_EQ(image.Read(0, 0, static_cast<uint32_t>(bytes.size()), all.data()),
            static_cast<int32_t>(bytes.size()));  // every page is cached now
}

TEST_F(PageCacheTest, AFailedFileReadEndsTheReadWithANegativeResult) {
  auto d = Dictionary();
  MemoryPagedImage image(*d, "/base/t.zdr", Pattern(8192, 2));
  image.fail = true;
  uint8_t out[100];
  EXPECT_LT(image.Read(0, 0, sizeof out, out), 0);
}

// Reads `pages` distinct pages of a big object, one by one.
void ReadPages(MemoryPagedImage& image, uint32_t first, uint32_t pages) {
  uint8_t b[1];
  for (uint32_t p = first; p < first + pages; ++p) image.Read(0, p * 4096, 1, b);
}

TEST_F(PageCacheTest, SlotCountAndEvictionShare) {
  // An object keeps at most the cache size of its tail in the cache, so the small cache is
  // filled by several objects of 8 pages.
  struct Case {
    uint32_t cache_kb;
    uint32_t objects, object_pages;
    uint32_t most_slots;      // where growth stops
    uint32_t used_after_one;  // used slots after one more page once full
  } cases[] = {
      {32, 5, 8, 32, 32},        // never grows; each new page evicts one
      {1024, 1, 256, 224, 214},  // grows by 32 while 256 - used > 32; then evicts 5 % (11)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache_kb);
    auto d = Dictionary(c.cache_kb);
    std::vector<std::unique_ptr<MemoryPagedImage>> images;
    for (uint32_t i = 0; i < c.objects; ++i)
      images.push_back(std::make_unique<MemoryPagedImage>(*d, "/base/o" + std::to_string(i),
                                                          Pattern(c.object_pages * 4096, 3)));
    for (uint32_t n = 0; n < c.most_slots; ++n)
      ReadPages(*images[n / c.object_pages], n % c.object_pages, 1);
    MemoryPagedImage& last = *images.back();
    WithPool(last, [&](tPagedPool& pp) {
      EXPECT_EQ(pp.Slots(), c.most_slots);
      EXPECT_EQ(pp.UsedSlots(), c.most_slots);
      EXPECT_EQ(pp.FreeSlots(), 0u);
    });
    ReadPages(last, c.object_pages - 1, 1);
    WithPool(last, [&](tPagedPool& pp) {
      EXPECT_EQ(pp.Slots(), c.most_slots);
      EXPECT_EQ(pp.UsedSlots(), c.used_after_one);
      EXPECT_GE(pp.FindPage(last.Id(), (c.object_pages - 1) * 4096), 0);
    });
  }
}

TEST_F(PageCacheTest, EvictionTakesTheLeastPopularPages) {
  auto d = Dictionary(256);  // at most 32 slots, 64 pages of an object
  MemoryPagedImage image(*d, "/base/big.zdr", Pattern(40 * 4096, 4));
  ReadPages(image, 0, 32);
  ReadPages(image, 1, 31);  // every page but the first is read twice
  ReadPages(image, 32, 1);
  WithPool(image, [&](tPagedPool& pp) {
    EXPECT_LT(pp.FindPage(image.Id(), 0), 0);
    EXPECT_GE(pp.FindPage(image.Id(), 4096), 0);
  });
}

TEST_F(PageCacheTest, UncachedSizesAreRecomputedOnlyWhenTheHitRatioIsAtMostSevenTenths) {
  struct Case {
    uint32_t hits, misses;
    uint32_t uncached;
  } cases[] = {{7, 3, (100 - 32) * 4096}, {8, 2, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hits);
    TempDir dir;
    tCRDictionary d(dir.path() + "/", context_);
    d.SetCacheSize(128);  // 32 slots at most, 128 KB per object
    MemoryPagedImage image(d, "/base/grown.zdr", Pattern(10 * 4096, 5));
    WithPool(image, [&](tPagedPool& pp) {
      pp.TouchObject(image.Id(), 100 * 4096);  // the object has grown since it was entered
      for (uint32_t s = 0; s < 32; ++s) {
        uint8_t page[1] = {0};
        pp.StorePage(image.Id(), s * 4096, page, 1);
      }
      pp.TEST_SetCounts(c.hits, c.misses);
      pp.DropPages(1);
      EXPECT_EQ(GetU32(pp.FindObject(image.Id()) + 8), c.uncached);
      EXPECT_EQ(pp.UsedSlots(), 31u);
    });
  }
}

TEST_F(PageCacheTest, ClockRebasingKeepsRecentAgesAndRenewsOldEntries) {
  auto d = Dictionary();
  MemoryPagedImage image(*d, "/base/t.zdr", Pattern(3 * 4096, 6));
  ReadPages(image, 0, 1);
  WithPool(image, [&](tPagedPool& pp) {
    pp.TEST_SetClock(0x10000000);
    uint8_t page[1] = {0};
    pp.StorePage(image.Id(), 4096, page, 1);  // old: touched long before the rebase
    pp.TEST_SetClock(0x7FFFFF00);
    pp.StorePage(image.Id(), 8192, page, 1);  // recent
    pp.IncTime(0x200);
    EXPECT_EQ(pp.Clock(), 0x40000100u);
    const uint8_t* recent = pp.Descriptor(static_cast<uint32_t>(pp.FindPage(image.Id(), 8192)));
    EXPECT_EQ(GetU32(recent + 8), 0x3FFFFF00u);  // still 0x200 before the clock
    EXPECT_EQ(GetU32(recent + 12), 1000u);
    const uint8_t* old = pp.Descriptor(static_cast<uint32_t>(pp.FindPage(image.Id(), 4096)));
    EXPECT_EQ(GetU32(old + 8), 0u);
    EXPECT_EQ(GetU32(old + 12), 1000u);  // 1000 decayed over 0x30000000 units is 0
  });
  EXPECT_NEAR(DecayPopularity(1000, 100000), 500, 0.01);
}

TEST_F(PageCacheTest, ObjectsCachedWholeAreSharedAndRemovedWithTheirLastUser) {
  auto d = Dictionary();
  const std::vector<uint8_t> a = Pattern(5000, 7), b = Pattern(300, 8);
  auto first = std::make_unique<MemorySmallImage>(*d, "/base/a", a);
  auto second = std::make_unique<MemorySmallImage>(*d, "/base/b", b);
  ASSERT_TRUE(first->CanUpLoad());
  ASSERT_TRUE(first->AddToCache());
  ASSERT_TRUE(second->AddToCache());
  auto again = std::make_unique<MemorySmallImage>(*d, "/base/a", a);
  ASSERT_TRUE(again->AddToCache());
  EXPECT_EQ(again->Id(), first->Id());
  EXPECT_EQ(d->UserCount(first->Id()), 2);
  EXPECT_EQ(d->PoolsSize(cache_format::kSmallPool), 4u + 2 * 12 + 5300);
  first.reset();
  uint8_t out[20];
  ASSERT_EQ(again->Read(0, 4990, 20, out), 10);
  EXPECT_EQ(std::memcmp(out, &a[4990], 10), 0);
  again.reset();
  // The later object's data moved down.
  EXPECT_EQ(d->PoolsSize(cache_format::kSmallPool), 4u + 12 + 300);
  const uint8_t* addr = second->GetAddr();
  ASSERT_NE(addr, nullptr);
  EXPECT_EQ(std::memcmp(addr, b.data(), b.size()), 0);
  second->FreeAddr();
}

// Readers copy cached bytes without the mutex and trust them only when the change count in
// the allocation file's header was the same even number before and after.
TEST_F(PageCacheTest, ASmallPoolCountsItsChangesInItsAllocationFileHeader) {
  auto d = Dictionary();
  const std::vector<uint8_t> a = Pattern(300, 7);
  MemorySmallImage image(*d, "/base/a", a);
  auto changes = [&] {
    return GetU32(image.Pool()->Alloc() - cache_format::kPoolHeaderSize + 24);
  };
  EXPECT_EQ(changes(), 2u);  // the headers written: one reset
  ASSERT_TRUE(image.AddToCache());
  EXPECT_EQ(changes(), 4u);
  uint8_t out[20];
  {
    tPoolLock lock(*image.Pool());
    image.Pool()->BeginChange();
    EXPECT_EQ(changes(), 5u);
    EXPECT_EQ(image.ReadUnlocked(280, sizeof out, out), -1);  // the mutex decides
    ASSERT_EQ(image.Read(0, 280, sizeof out, out), 20);
    EXPECT_EQ(std::memcmp(out, &a[280], 20), 0);
    image.Pool()->EndChange();
  }
  EXPECT_EQ(changes(), 6u);
  ASSERT_EQ(image.ReadUnlocked(290, sizeof out, out), 10);
  EXPECT_EQ(std::memcmp(out, &a[290], 10), 0);
  EXPECT_EQ(image.ReadUnlocked(300, sizeof out, out), 0);
}

TEST_F(PageCacheTest, AnEntryWhoseDataLiesPastTheDataAreaRebuildsTheSmallPool) {
  auto d = Dictionary();
  const std::vector<uint8_t> a = Pattern(300, 7);
  MemorySmallImage image(*d, "/base/a", a);
  ASSERT_TRUE(image.AddToCache());
  {
    tPoolLock lock(*image.Pool());
    PutU32(image.Pool()->Alloc() + 4 + 4, 0x7FFFFF00);  // the entry's data offset
  }
  uint8_t out[20];
  EXPECT_EQ(image.Read(0, 0, sizeof out, out), -1);  // not cached: the file answers
  EXPECT_EQ(d->PoolsSize(cache_format::kSmallPool), 4u);
  ASSERT_TRUE(image.AddToCache());
  ASSERT_EQ(image.Read(0, 280, sizeof out, out), 20);
  EXPECT_EQ(std::memcmp(out, &a[280], 20), 0);
}

// --- Real processes ------------------------------------------------------------------------

// Damage in a paged pool's allocation file, whoever wrote it: a process joining the pool and
// the one already in it rebuild the pool when they lock it, and read the object right.
TEST_F(PageCacheTest, ADamagedPagedPoolIsRebuiltByEveryProcessThatLocksIt) {
  using namespace cache_format;
  struct Case {
    const char* what;
    uint32_t at;  // from the start of the file, its own header included
    uint32_t value;
  } cases[] = {
      {"object count past the mapping", kPoolHeaderSize + kObjects, 0x00FFFFFF},
      {"slot count past the mapping", kPoolHeaderSize + kSlots, 0x01000000},
      {"slot number past the slots", kPoolHeaderSize + IndexOffset(kFirstSlots), 0x7FFFFFFF},
      {"free slot number past the slots", kPoolHeaderSize + SlotArrayOffset(kFirstSlots) + 124,
       40},
      {"used and free slots that do not add up", kPoolHeaderSize + kUsed, 40},
      {"used size past the file", kPoolAllocSizeOffset, 0x7FFFF000},
  };
  const std::vector<uint8_t> bytes = Pattern(2 * 4096, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Dictionary();
    MemoryPagedImage image(*d, "/base/d.zdr", bytes);
    std::vector<uint8_t> out(bytes.size());
    ASSERT_EQ(image.Read(0, 0, 8192, out.data()), 8192);
    {
      tPoolLock lock(*image.Pool());
      PutU32(image.Pool()->Alloc() - kPoolHeaderSize + c.at, c.value);
    }
    Child child([&](Child::Channel&) {
      tContext context;
      tCRDictionary cd(dir_.path() + "/", context);
      cd.SetCacheSize(32);
      MemoryPagedImage mine(cd, "/base/d.zdr", bytes);
      std::vector<uint8_t> got(bytes.size());
      return mine.Read(0, 0, 8192, got.data()) == 8192 && got == bytes ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(image.Read(0, 0, 8192, out.data()), 8192);
    EXPECT_EQ(out, bytes);
    WithPool(image, [&](tPagedPool& pp) {
      EXPECT_EQ(pp.Slots(), kFirstSlots);
      EXPECT_EQ(pp.ObjectCount(), 1u);
    });
  }
}

// The object table is searched by id: a table out of order, or with an id twice, would hide an
// object's entry from the read that needs it.
TEST_F(PageCacheTest, AnObjectTableNotInRisingIdOrderRebuildsThePool) {
  using namespace cache_format;
  struct Case {
    const char* what;
    uint32_t second_id;  // written over the second entry's id
  } cases[] = {{"ids out of order", 0}, {"an id twice", 1}};
  const std::vector<uint8_t> a = Pattern(2 * 4096, 3), b = Pattern(3 * 4096 + 5, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Dictionary();
    MemoryPagedImage first(*d, "/base/a.zdr", a);
    MemoryPagedImage second(*d, "/base/b.zdr", b);
    std::vector<uint8_t> out(b.size());
    ASSERT_EQ(second.Read(0, 0, static_cast<uint32_t>(b.size()), out.data()),
              static_cast<int32_t>(b.size()));
    {
      tPoolLock lock(*first.Pool());
      uint8_t* table = first.Pool()->Alloc() + ObjectTableOffset(kFirstSlots);
      ASSERT_EQ(GetU32(first.Pool()->Alloc() + kObjects), 2u);
      ASSERT_LT(GetU32(table), GetU32(table + kObjectSize));
      PutU32(table + kObjectSize, c.second_id == 0 ? 0 : GetU32(table));
    }
    for (MemoryPagedImage* image : {&first, &second}) {
      const std::vector<uint8_t>& want = image == &first ? a : b;
      std::vector<uint8_t> got(want.size());
      ASSERT_EQ(image->Read(0, 0, static_cast<uint32_t>(got.size()), got.data()),
                static_cast<int32_t>(got.size()));
      EXPECT_EQ(got, want);
    }
    WithPool(first, [&](tPagedPool& pp) { EXPECT_EQ(pp.ObjectCount(), 2u); });
  }
}

TEST_F(PageCacheTest, TwoProcessesShareIdsPagesAndUserCounts) {
  const std::vector<uint8_t> bytes = Pattern(4 * 4096, 9);
  auto d = Dictionary();
  auto image = std::make_unique<MemoryPagedImage>(*d, "/base/shared.zdr", bytes);
  std::vector<uint8_t> out(bytes.size());
  ASSERT_EQ(image->Read(0, 0, static_cast<uint32_t>(out.size()), out.data()), 16384);
  const uint32_t id = image->Id();

  Child child([&](Child::Channel& ch) {
    tContext context;
    tCRDictionary cd(dir_.path() + "/", context);
    cd.SetCacheSize(32);
    int code = 0;
    {
      MemoryPagedImage mine(cd, "/base/shared.zdr", bytes);
      std::vector<uint8_t> got(bytes.size());
      if (mine.Id() != id) code = 1;
      if (mine.Read(0, 0, static_cast<uint32_t>(got.size()), got.data()) != 16384 || got != bytes)
        code = 2;
      if (mine.hard_reads != 0) code = 3;  // every byte came from the parent's pages
      if (cd.UserCount(id) != 2) code = 4;
      ch.Send('r');
      ch.Receive();
    }
    return code;
  });
  ASSERT_EQ(child.Receive(), 'r');
  EXPECT_EQ(d->UserCount(id), 2);
  child.Send('g');
  EXPECT_EQ(child.Wait(), 0);
  // The child let go: one user left, the pages stay.
  EXPECT_EQ(d->UserCount(id), 1);
  WithPool(*image, [&](tPagedPool& pp) {
    EXPECT_EQ(pp.UsedSlots(), 4u);
    EXPECT_EQ(pp.Hits(), 4u);
  });
  // The last user drops the data.
  MemoryPagedImage other(*d, "/base/other.zdr", bytes);
  image.reset();
  EXPECT_EQ(d->UserCount(id), -1);
  WithPool(other, [&](tPagedPool& pp) {
    EXPECT_EQ(pp.UsedSlots(), 0u);
    EXPECT_EQ(pp.ObjectCount(), 1u);
  });
}

TEST_F(PageCacheTest, FilesLeftByADeadProcessAreInitialisedAgain) {
  {
    Child child([&](Child::Channel& ch) {
      tContext context;
      auto* d = new tCRDictionary(dir_.path() + "/", context);
      auto* image = new MemoryPagedImage(*d, "/base/left.zdr", Pattern(8192, 1));
      uint8_t b[4];
      image->Read(0, 0, 4, b);
      ch.Send('r');
      ch.Receive();
      return 0;  // dies without letting anything go
    });
    ASSERT_EQ(child.Receive(), 'r');
    child.Send('x');
    child.Wait();
  }
  auto d = Dictionary();
  EXPECT_EQ(d->UsedBytes().size(), 16u);
  MemoryPagedImage image(*d, "/base/left.zdr", Pattern(8192, 1));
  WithPool(image, [&](tPagedPool& pp) {
    EXPECT_EQ(pp.ObjectCount(), 1u);
    EXPECT_EQ(pp.UsedSlots(), 0u);
  });
}

TEST_F(PageCacheTest, AProcessKilledHoldingAPoolMutexDoesNotBlockTheOthers) {
  const std::vector<uint8_t> bytes = Pattern(2 * 4096, 10);
  auto d = Dictionary();
  MemoryPagedImage image(*d, "/base/k.zdr", bytes);
  std::vector<uint8_t> out(bytes.size());
  ASSERT_EQ(image.Read(0, 0, 8192, out.data()), 8192);
  pid_t pid = 0;
  Child child([&](Child::Channel& ch) {
    tContext context;
    tCRDictionary cd(dir_.path() + "/", context);
    MemoryPagedImage mine(cd, "/base/k.zdr", bytes);
    mine.Pool()->Lock();
    mine.Pool()->BeginChange();
    std::memset(mine.Pool()->Data(), 0xEE, 8192);  // half-done work on the pages
    ch.Send('h');
    for (;;) pause();
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'h');
  pid = child.Pid();
  kill(pid, SIGKILL);
  child.Wait();
  std::fill(out.begin(), out.end(), 0);
  ASSERT_EQ(image.Read(0, 0, 8192, out.data()), 8192);
  EXPECT_EQ(out, bytes);
  WithPool(image, [&](tPagedPool& pp) { EXPECT_EQ(pp.ObjectCount(), 1u); });
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {
TEST(PageCacheNames, AWorkDirectoryNamedInAnotherCaseIsFound) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "ALPHA").c_str(), 0700), 0);
  tContext context;
  try {
    tCRDictionary d(dir.path() + "/alpha/", context);
    EXPECT_EQ(d.UsedBytes().size(), 16u);
  } catch (const core::Exception& e) {
    ADD_FAILURE() << e.Message() << " " << e.SystemErrorCode();
  }
}
}  // namespace
}  // namespace engine
