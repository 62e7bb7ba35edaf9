// The pack builds the new indexes from the old ones' order where it can: the files must be
// those the sort writes, whatever the keys, the changes in the log, or damage to an old index.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "engine/index_builder.h"
#include "engine/key_compare.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_index.h"
#include "engine/table_log_internal.h"
#include "engine/table_pack.h"
#include "engine/table_verify.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;

constexpr uint32_t kLength = 58;
// Elements in the order of the fields.
enum { kName = 1, kCode, kScore, kRate, kDay, kTag, kShort, kLong, kKeys = kLong };

// Text with duplicates, a unique long integer, small integers and doubles with duplicates
// (negative ones too), a date-like word, a unique number that may be null, and a short and a
// long text with duplicates (the long one differing only near its end).
std::vector<uint8_t> Row(uint32_t number, uint32_t i, int32_t code) {
  std::vector<uint8_t> r(kLength, ' ');
  PutU24(r.data(), number);
  const std::string name = "N" + std::to_string((i * 7919u) % 37u);
  std::memcpy(&r[3], name.data(), name.size());
  PutU32(&r[13], static_cast<uint32_t>(code));
  PutU16(&r[17], static_cast<uint16_t>(static_cast<int16_t>(i % 11) - 5));
  const double rate = (static_cast<int>((i * 31u) % 17u) - 8) * 0.75 + 0.5;
  std::memcpy(&r[19], &rate, 8);
  PutU16(&r[27], static_cast<uint16_t>(i % 400));
  if (i % 4 == 0)
    PutU32(&r[29], static_cast<uint32_t>(code + 1000000));
  else
    amNullField(kFtLongWord, true, 4, &r[29], kTableNullByte);
  const std::string little = std::to_string((i * 13u) % 41u);
  std::memcpy(&r[33], little.data(), little.size());
  const std::string long_text = "SAME-PREFIX-TEXT" + std::to_string(100 + (i * 17u) % 53u);
  std::memcpy(&r[38], long_text.data(), long_text.size());
  return r;
}

int32_t Code(uint32_t i) {
  return static_cast<int32_t>((i * 104729u) % 1000003u) - 500000;
}

// Whether MakeTable's log leaves record `r` of the constant part as it was.
bool Kept(const std::vector<uint8_t>& nums, size_t item) {
  const uint32_t r = ReadRecNum(&nums[item * 3]);
  return (r < 5 || (r - 5) % 17 != 0) && (r < 9 || (r - 9) % 23 != 0) && r != 8;
}

class IndexMergeTest : public testing::TableTest {
 protected:
  // `n` records in the constant part, indexed or not, then deletions, changes (one of them
  // repeating the unique code of a record kept) and additions in the log.
  // `password` enciphers the data.
  void MakeTable(const std::string& name, uint32_t n, bool indexed,
                 const std::string& password = "") {
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path(name), password, "", h,
                            {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 7, 4, kKeyUnique),
                             Field("SCORE", 3, 2, kKeyDuplicates),
                             Field("RATE", 10, 8, kKeyDuplicates),
                             Field("DAY", 5, 2, kKeyDuplicates),
                             Field("TAG", 8, 4, kKeyUnique | 0xC0),
                             Field("SHORT", 0, 5, kKeyDuplicates),
                             Field("LONG", 0, 20, kKeyDuplicates)},
                            0, ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= n; ++i) records.push_back(Row(i, i, Code(i)));
    ASSERT_EQ(LoadConstPart(**h, records), 0);
    amTableClose(h);
    ASSERT_EQ(amTableOpen(Path(name), "", "", h, kOmShared), 0);
    for (uint32_t r = 5; r <= n; r += 17) ASSERT_EQ(amLogAppend(**h, r, nullptr), 0);
    for (uint32_t r = 9; r <= n; r += 23) {
      if ((r - 5) % 17 == 0) continue;  // deleted
      std::vector<uint8_t> changed = Row(r, r + 3, 600000 + static_cast<int32_t>(r));
      ASSERT_GT(amLogAppend(**h, r, changed.data()), 0);
    }
    std::vector<uint8_t> twin = Row(8, 8, Code(10));  // a second code of record 10
    ASSERT_GT(amLogAppend(**h, 8, twin.data()), 0);
    for (uint32_t i = 0; i < 40; ++i) {
      std::vector<uint8_t> added = Row(0, i, 700000 + static_cast<int32_t>(i));
      ASSERT_GT(amLogAppend(**h, 0, added.data()), 0);
    }
    amTableClose(h);
    if (indexed) return;
    // The indexes declared not built, as a load without them leaves a table.
    ASSERT_EQ(amTableOpen(Path(name), "", "", h, kOmWriteConst), 0);
    (*h)->ClearState(kTsIndexed);
    EXPECT_EQ((*h)->VetlanAssoHead(false), 0);
    amTableClose(h);
  }
  // The packed table's associator, data file and number table.
  std::vector<std::vector<uint8_t>> Packed(const std::string& name) {
    std::vector<std::vector<uint8_t>> files;
    for (int kind : {kFkAssociator, kFkData, kFkNumberTable}) {
      const std::string file = File(name, kind);
      files.push_back(FileSystem().FileSize(file) >= 0 ? Read(file) : std::vector<uint8_t>());
    }
    return files;
  }
  // Packs table "A", whose indexes are built, and its twin "B", whose are not (so that its
  // pack sorts every index): the packed files must be the same. Answers the indexes of "A"
  // that came from the old order.
  int64_t PackTwins(uint32_t flags, int32_t rejected) {
    const int64_t before = TEST_IndexesFromOldOrder();
    EXPECT_EQ(znUpdateTable(Path("A"), "", "", flags), rejected);
    const int64_t merged = TEST_IndexesFromOldOrder() - before;
    EXPECT_EQ(znUpdateTable(Path("B"), "", "", flags), rejected);
    EXPECT_EQ(TEST_IndexesFromOldOrder() - before, merged) << "the twin sorts";
    EXPECT_EQ(Packed("A"), Packed("B"));
    EXPECT_EQ(znTableVerify(Path("A"), "", "", kVerifyIndexCrc), 0);
    return merged;
  }
  void DropTables() {
    for (const char* name : {"A", "B"})
      for (int k = kFkHead; k <= kFkNumberTable; ++k) FileSystem().Delete(File(name, k));
  }
  // Where the items of `element`'s index of "A" lie in its associator.
  struct Area {
    size_t keys = 0, nums = 0;
    uint32_t k = 0, count = 0;
    uint8_t cipher = 0;
  };
  Area AreaOf(int element) {
    tTableHandle h = nullptr;
    EXPECT_EQ(amTableOpen(Path("A"), "", "", h, kOmShared), 0);
    Area a;
    if (h == nullptr) return a;
    tTableIndex& x = *(*h)->Index(element);
    a.keys = x.Area().offset + static_cast<size_t>(x.KeyPartOffset());
    a.nums = x.Area().offset + static_cast<size_t>(x.NumPartOffset());
    a.k = x.GetKeyItemSize();
    a.count = x.Geometry().records;
    a.cipher = x.AssoByte();
    amTableClose(h);
    return a;
  }
};

// The packed files of the road through the old order are those of the sort: with the
// packer's flags (duplicates kept) and without (the duplicate rejected), on a table small
// enough for one read of each old index and one that takes several, enciphered, and with
// so little memory that every array lies in a temporary file.
TEST_F(IndexMergeTest, PackFromTheOldOrderWritesWhatTheSortWrites) {
  struct Case {
    const char* what;
    uint32_t records;
    uint32_t flags;
    const char* password;
    uint32_t memory;  // the context's budget; 0: as it is
  } cases[] = {
      {"packer's flags", 1200, kPackNumberTable | kPackSpaceCheck, "", 0},
      {"in place", 1200, 0, "", 0},
      {"several reads of each index", 20000, kPackNumberTable, "", 0},
      {"enciphered", 1200, kPackNumberTable, "secret", 0},
      {"arrays in files", 20000, kPackNumberTable, "", 6 * 4096},
  };
  const uint32_t budget = context_->memory_budget;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTable("A", c.records, true, c.password);
    MakeTable("B", c.records, false, c.password);
    if (c.memory != 0) context_->memory_budget = c.memory;
    EXPECT_EQ(PackTwins(c.flags, 1), kKeys);
    context_->memory_budget = budget;
    DropTables();
  }
}

// A template gathering (the repack) and a table without indexes take the sort for every
// index.
TEST_F(IndexMergeTest, WhatTheOldOrderDoesNotServeIsSorted) {
  MakeTable("A", 1200, false);
  MakeTable("B", 1200, false);
  EXPECT_EQ(PackTwins(kPackNumberTable, 1), 0);
  DropTables();
  MakeTable("A", 1200, true);
  MakeTable("B", 1200, false);
  EXPECT_EQ(PackTwins(kPackRepack | kPackRepackLarge, 1), 0);
  DropTables();
}

// A damaged old index is not trusted: its index is sorted as before, the others still come
// from the old order, and the packed files are those of the sort. Damage near the end of a
// long index is found only after most of its items went out (to the enciphered associator,
// past the writer's buffers, a unique key's duplicate among them): nothing of that stays.
TEST_F(IndexMergeTest, ADamagedOldIndexFallsBackToTheSort) {
  struct Case {
    const char* what;
    int element;
    uint32_t records;
    const char* password;
    // Changes the deciphered key array (`keys`, k bytes an item) and record numbers.
    void (*damage)(std::vector<uint8_t>& keys, std::vector<uint8_t>& nums, uint32_t k);
  } cases[] = {
      {"two items out of order", kName, 1200, "",
       [](std::vector<uint8_t>& keys, std::vector<uint8_t>& nums, uint32_t k) {
         // The first two items of kept records and different keys change places.
         size_t p = 0;
         while (std::memcmp(&keys[p * k], &keys[(p + 1) * k], k) == 0 || !Kept(nums, p) ||
                !Kept(nums, p + 1))
           ++p;
         for (uint32_t b = 0; b < k; ++b) std::swap(keys[p * k + b], keys[(p + 1) * k + b]);
         for (uint32_t b = 0; b < 3; ++b) std::swap(nums[p * 3 + b], nums[(p + 1) * 3 + b]);
       }},
      {"a wrong key still in order", kCode, 1200, "",
       [](std::vector<uint8_t>& keys, std::vector<uint8_t>& nums, uint32_t k) {
         // A kept record's code one above its own where the next one is further.
         for (size_t p = 100;; ++p) {
           const auto x = static_cast<int32_t>(GetU32(&keys[p * k]));
           if (!Kept(nums, p) || static_cast<int32_t>(GetU32(&keys[(p + 1) * k])) <= x + 1)
             continue;
           PutU32(&keys[p * k], static_cast<uint32_t>(x + 1));
           return;
         }
       }},
      {"an item missing", kRate, 1200, "",
       [](std::vector<uint8_t>&, std::vector<uint8_t>& nums, uint32_t) {
         // One item of a kept record names record 5, which the log deletes, instead.
         size_t p = 300;
         while (!Kept(nums, p)) ++p;
         PutU24(&nums[p * 3], 5);
       }},
      {"a unique key repeated far into a long enciphered index", kCode, 40000, "secret",
       [](std::vector<uint8_t>& keys, std::vector<uint8_t>& nums, uint32_t k) {
         // A kept record takes the code of the kept one before it: still in order, a
         // duplicate the sort would not see.
         size_t p = nums.size() / 3 / 2;
         while (!Kept(nums, p) || !Kept(nums, p + 1) ||
                ReadRecNum(&nums[p * 3]) > ReadRecNum(&nums[(p + 1) * 3]))
           ++p;
         std::memcpy(&keys[(p + 1) * k], &keys[p * k], k);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTable("A", c.records, true, c.password);
    MakeTable("B", c.records, false, c.password);
    const Area a = AreaOf(c.element);
    if (*c.password != 0) {
      ASSERT_NE(a.cipher, 0);
    }
    std::vector<uint8_t> asso = Read(File("A", kTfAssoc));
    std::vector<uint8_t> keys(asso.begin() + static_cast<std::ptrdiff_t>(a.keys),
                              asso.begin() + static_cast<std::ptrdiff_t>(a.keys + a.k * a.count));
    std::vector<uint8_t> nums(asso.begin() + static_cast<std::ptrdiff_t>(a.nums),
                              asso.begin() + static_cast<std::ptrdiff_t>(a.nums + 3 * a.count));
    for (uint8_t& b : keys) b ^= a.cipher;
    for (uint8_t& b : nums) b ^= a.cipher;
    c.damage(keys, nums, a.k);
    for (size_t i = 0; i < keys.size(); ++i) asso[a.keys + i] = keys[i] ^ a.cipher;
    for (size_t i = 0; i < nums.size(); ++i) asso[a.nums + i] = nums[i] ^ a.cipher;
    Write(File("A", kTfAssoc), asso);
    EXPECT_EQ(PackTwins(kPackNumberTable | kPackSpaceCheck, 1), kKeys - 1);
    DropTables();
  }
}

// Where the processor counts the bits of the rank table itself, the count that does without
// it is not on the pack's road; it must give the same counts.
TEST(IndexOrigin, BitsCountedWithoutTheInstructionAsWithIt) {
  const uint64_t words[] = {0,
                            1,
                            uint64_t{1} << 63,
                            ~uint64_t{0},
                            0x5555555555555555ull,
                            0xF0F0F0F00F0F0F0Full,
                            0x8000000000000001ull,
                            0x0123456789ABCDEFull,
                            ~uint64_t{0} >> 1};
  for (uint64_t x : words)
    EXPECT_EQ(tIndexOrigin::Ones(x), static_cast<uint32_t>(std::popcount(x))) << std::hex << x;
}

}  // namespace
}  // namespace engine
