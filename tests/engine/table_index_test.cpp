// Key indexes: segment geometry, building from the constant part (in memory and through
// temporary files), the two-level search against a brute-force scan, equal-key scans across
// segments, checksums, unique-key duplicates and a data file out of order.
#include "engine/table_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "engine/index_builder.h"
#include "engine/key_compare.h"
#include "engine/runtime.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;
using testing::TableTest;

// Checks the key index from its arithmetic up to the files it leaves behind. IndexTest::Build
// loads a table whose record i carries the i-th key, has its index built and enters the same pairs
// in a multimap. Scan then reads through the index and Model through the multimap, and both must
// give the same record numbers in the same order. Other tests compare the associator byte for byte
// between ways of building it, or damage it and expect the checksum to tell. Build leaves its
// table open in handle_, so a test that wants the files or a fresh open closes it first.
TEST(IndexGeometryTest, SegmentSizeAndCount) {
  // For 101 records the segments hold 10 items, ten of them full and an eleventh with the one left
  // over. An empty table still has one segment.
  struct Case {
    uint32_t n, g, s;
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {3, 1, 3}, {4, 2, 2}, {100, 10, 10}, {101, 10, 11}};
  for (const Case& c : cases) {
    const tIndexGeometry g = IndexGeometry(c.n);
    EXPECT_EQ(g.segment, c.g) << c.n;
    EXPECT_EQ(g.segments, c.s) << c.n;
    // Each segment takes one 10-byte key, each record a key and a 3-byte number, and 12 bytes of
    // control values follow: for 101 records 110 + 1313 + 12 = 1435.
    EXPECT_EQ(IndexAreaSize(10, c.n), 10 * c.s + 13 * c.n + 12) << c.n;
  }
}

std::string Key(int v) {
  char text[16];
  // Five digits with leading zeros make the text order equal the number order. Key(-1) gives
  // K-0001, which sorts before K00000 because '-' is below '0'.
  std::snprintf(text, sizeof text, "K%05d", v);
  return text;
}

std::string Padded(const std::string& s) {
  std::string p = s;
  p.resize(10, ' ');
  return p;
}

class IndexTest : public TableTest {
 protected:
  // A NAME-keyed table of `keys` (record i gets keys[i - 1]) with its indexes built.
  static std::vector<uint8_t> AssocBytes(tTab& t) {
    std::vector<uint8_t> bytes(static_cast<size_t>(amFileLength(t.File(kTfAssoc))));
    amReadFile(t.File(kTfAssoc), 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  tTab& Build(const std::vector<std::string>& keys, uint8_t key_kind = kKeyDuplicates) {
    tTableHandle h = nullptr;
    EXPECT_EQ(amTableCreate(Path("T"), "", "", h,
                            {Field("NAME", 0, 10, key_kind), Field("CODE", 8, 4)}, 0, ""),
              0);
    // Stored before the load, so that TearDown closes the table even when the load fails.
    handle_ = h;
    std::vector<std::vector<uint8_t>> records;
    for (size_t i = 0; i < keys.size(); ++i)
      records.push_back(Record(static_cast<uint32_t>(i + 1), keys[i], 7));
    EXPECT_EQ(LoadConstPart(**h, records, true, &duplicates_), 0) << ErrorName();
    // A test may call Build several times, so the model must not keep the keys of the table
    // before.
    model_.clear();
    for (size_t i = 0; i < keys.size(); ++i)
      model_.emplace(Padded(keys[i]), static_cast<uint32_t>(i + 1));
    return **h;
  }
  void TearDown() override {
    // The table is closed before the base class shuts the engine down.
    if (handle_ != nullptr) amTableClose(handle_);
    amDeleteVile(duplicates_);
    TableTest::TearDown();
  }
  // Record numbers an equal-key scan delivers, in order.
  std::vector<uint32_t> Scan(tTab& t, const std::string& key, int mode, bool reverse = false) {
    // With these parts an item holds the key and a 4-byte record number, hence GetU32 at item + 10
    // below.
    tIndexDS ds(tIndexDS::kPartKey | tIndexDS::kPartNum4);
    ds.SetTIndex(t.Index(1));
    ds.SetMode(mode);
    ds.SetReverse(reverse);
    const std::string k = Padded(key);
    ds.LabelSeek(k.data());
    std::vector<uint32_t> out;
    while (const uint8_t* item = ds.GetNext()) out.push_back(GetU32(item + 10));
    return out;
  }
  // What a brute-force scan of the model gives.
  std::vector<uint32_t> Model(const std::string& key, int mode) {
    const std::string k = Padded(key);
    std::vector<uint32_t> out;
    // The multimap is walked in key order and, among equal keys, in record order, which is the
    // order the index has to deliver.
    for (const auto& [name, number] : model_) {
      const bool take = mode == kSeekEqual ? name == k : mode == kSeekFrom ? name >= k : name < k;
      if (take) out.push_back(number);
    }
    return out;
  }

  tTableHandle handle_ = nullptr;
  tVile duplicates_;
  std::multimap<std::string, uint32_t> model_;  // equal keys stay in record order
};

TEST_F(IndexTest, SearchEqualsBruteForceOverRandomTables) {
  std::mt19937 rng(20240611);
  // The sizes cover no segment limit at all, a single item, segments that come out even, a last
  // segment of one item, and a larger table.
  for (uint32_t n : {0u, 1u, 100u, 101u, 777u}) {
    std::vector<std::string> keys;
    // With about n / 3 different values most keys occur several times; 777 records share at most
    // 260 keys.
    std::uniform_int_distribution<int> value(0, std::max<int>(1, static_cast<int>(n) / 3));
    for (uint32_t i = 0; i < n; ++i) keys.push_back(Key(value(rng) * 2));  // even values only
    tTab& t = Build(keys);
    ASSERT_EQ(t.Index(1)->Geometry().records, n);
    // Probes before the first key (K-0001 and all blanks), after the last, and on the odd value 1,
    // which no record has.
    std::vector<std::string> probes = {Key(-1), "", "ZZZ", Key(1), Key(2)};
    // Odd turns add 1 to an even value and so ask for a key that is missing but lies among the
    // existing ones.
    for (int i = 0; i < 20; ++i) probes.push_back(Key(value(rng) * 2 + (i % 2)));
    for (const std::string& probe : probes) {
      for (int mode : {int{kSeekEqual}, int{kSeekFrom}, kSeekBelow}) {
        EXPECT_EQ(Scan(t, probe, mode), Model(probe, mode)) << n << " " << probe << " " << mode;
      }
      // A reverse scan delivers the same range back to front, so the records of an equal key come
      // in falling order as well.
      std::vector<uint32_t> back = Model(probe, kSeekFrom);
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(Scan(t, probe, kSeekFrom, true), back) << n << " " << probe;
    }
    // Each round creates table T again and fills the duplicate set anew, so both are released
    // first.
    amTableClose(handle_);
    amDeleteVile(duplicates_);
  }
}

TEST_F(IndexTest, KeysBeforeTheFirstAndAfterTheLastGiveEmptyRangesAtTheEnds) {
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back(Key(10 + i));
  tTab& t = Build(keys);
  tIndexDS ds;
  ds.SetTIndex(t.Index(1));
  const std::string before = Padded(Key(0)), after = Padded(Key(999));
  // The range found runs from Low up to but not including High. Equal limits mean no match and
  // mark the place where the key would go: 0 before all, 100 after all of the 100 items.
  EXPECT_EQ(ds.FindValue(before.data(), true, true), 1);
  EXPECT_EQ(ds.Low(), 0);
  EXPECT_EQ(ds.High(), 0);
  EXPECT_EQ(ds.FindValue(after.data(), true, true), 1);
  EXPECT_EQ(ds.Low(), 100);
  EXPECT_EQ(ds.High(), 100);
}

TEST_F(IndexTest, DuplicatesAcrossSegmentsAreAllDelivered) {
  // 100 records, segments of 10: records 8 to 33 share one key over four segments.
  std::vector<std::string> keys;
  // The keys rise with the record number, so item order is record order. The run takes 3 items of
  // the first segment, all of the second and third, and 3 of the fourth: 3 + 10 + 10 + 3 = 26.
  for (int i = 1; i <= 100; ++i)
    keys.push_back(i >= 8 && i <= 33 ? Key(500) : Key(i < 8 ? i : i + 600));
  tTab& t = Build(keys);
  std::vector<uint32_t> expected;
  for (uint32_t r = 8; r <= 33; ++r) expected.push_back(r);
  EXPECT_EQ(Scan(t, Key(500), kSeekEqual), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Scan(t, Key(500), kSeekEqual, true), expected);
}

TEST_F(IndexTest, AnyWrongChecksumGivesAssociatorDamaged) {
  std::vector<std::string> keys;
  for (int i = 0; i < 101; ++i) keys.push_back(Key(i % 37));
  tTab& t = Build(keys);
  // The intact index must pass first, or the errors expected below would prove nothing.
  t.Index(1)->CheckCRC();
  // The positions are worked out while the table is open, because the index belongs to the table.
  const tKeyHead area = t.Index(1)->Area();
  const int64_t crc_at = area.offset + t.Index(1)->CrcOffset();
  const std::string assoc = File("T", kTfAssoc);
  amTableClose(handle_);
  const std::vector<uint8_t> good = Read(assoc);
  // Each stored value, and a byte of each array, changed in turn.
  const int64_t spots[] = {
      crc_at,    crc_at + 5, crc_at + 11, int64_t{area.offset} + 3, int64_t{area.offset} + 200,
      crc_at - 2};
  for (int64_t at : spots) {
    std::vector<uint8_t> bad = good;
    // Flipping bits with a nonzero mask changes the byte whatever it held, and starting from the
    // good copy keeps the damage to that one byte.
    bad[static_cast<size_t>(at)] ^= 0x41;
    Write(assoc, bad);
    // Opening succeeds even with the damaged index; the error appears when CheckCRC goes over it.
    ASSERT_EQ(amTableOpen(Path("T"), "", "", handle_, 0), 0);
    try {
      (**handle_).Index(1)->CheckCRC();
      ADD_FAILURE() << "no error at " << at;
    } catch (const EZNCException& e) {
      EXPECT_EQ(e.Code(), kZnBadAssociator) << at;
    }
    amTableClose(handle_);
  }
}

TEST_F(IndexTest, UniqueKeyReportsTheSecondAndLaterRecordsOfAnEqualRun) {
  tTab& t = Build({"B", "A", "C", "A", "A"}, kKeyUnique);
  // Duplicates that could be noted in a set do not stop the build, so the table counts as indexed.
  EXPECT_TRUE(t.State() & kTsIndexed);
  std::vector<uint8_t> bits(static_cast<size_t>(duplicates_.size));
  amReadPosVile(duplicates_, 0, bits.data(), static_cast<int32_t>(bits.size()));
  // Record n has bit n % 8 of byte n / 8. The run of A holds records 2, 4 and 5, and its first one
  // stands.
  EXPECT_EQ(bits[0], (1u << 4) | (1u << 5));  // records 4 and 5, not 2
}

TEST_F(IndexTest, UniqueKeyDuplicateWithoutASetFails) {
  tTableHandle h = nullptr;
  ASSERT_EQ(amTableCreate(Path("U"), "", "", h, {Field("NAME", 0, 10, kKeyUnique)}, 0, ""), 0);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t i = 1; i <= 3; ++i) {
    // The table has one field, so a record is the 3-byte number and the 10-byte name.
    std::vector<uint8_t> r(13, ' ');
    PutU24(r.data(), i);
    r[3] = 'A';
    records.push_back(r);
  }
  // With no set to note them in, equal values of a unique key make the build return an error.
  EXPECT_EQ(LoadConstPart(**h, records, true, nullptr), -25);
  amTableClose(h);
}

TEST_F(IndexTest, EmptyTableGetsItsControlValues) {
  tTab& t = Build({});
  tTableIndex& x = *t.Index(1);
  // No items, but one segment key of 10 bytes and the 12 bytes of control values are still
  // written.
  EXPECT_EQ(x.Area().size, 10u + 12u);
  x.CheckCRC();
  amTableClose(handle_);
  ASSERT_EQ(amTableOpen(Path("T"), "", "", handle_, 0), 0);  // indexed: opens
  EXPECT_TRUE(Scan(**handle_, "A", kSeekFrom).empty());
}

TEST_F(IndexTest, FileBuildEqualsMemoryBuild) {
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  // About three records share each key, so merging the runs must also keep equal keys in record
  // order.
  for (int i = 0; i < 1500; ++i) keys.push_back(Key(static_cast<int>(rng() % 500)));
  tTab& t = Build(keys);
  const std::vector<uint8_t> memory = AssocBytes(t);
  tIndexBuilder builder(t);
  builder.TEST_ForceFiles(4096);  // many runs, merged through temporary files
  builder.Prepare(0, false);
  // Without this check the comparison could pass by building in memory a second time.
  ASSERT_TRUE(builder.Entries()[0].in_file);
  ASSERT_EQ(builder.IndexesPrepare(), 0);
  // Writes the index area again over the one from the memory build, so the whole associator can be
  // compared with the copy taken before.
  builder.BuildKeysPartition(nullptr);
  EXPECT_EQ(AssocBytes(t), memory);
}

TEST_F(IndexTest, AnAreaBeyondTheMemoryLimitIsWrittenTheSameThroughTheFile) {
  // More items than the least memory left holds: segments straddle every block of items.
  std::mt19937 rng(11);
  std::vector<std::string> keys;
  for (int i = 0; i < 60000; ++i) keys.push_back(Key(static_cast<int>(rng() % 20000)));
  tTab& t = Build(keys);
  const std::vector<uint8_t> memory = AssocBytes(t);
  const uint32_t budget = context_->memory_budget;
  // A budget of 0 leaves the least amount of memory the engine works with.
  context_->memory_budget = 0;
  // The items alone need 60000 * 13 = 780000 bytes; the check makes sure the area really does not
  // fit.
  ASSERT_GT(IndexAreaSize(10, 60000), int64_t{amMemoLeft()});
  EXPECT_EQ(BuildTableIndexes(t, 0, nullptr), 0);
  context_->memory_budget = budget;
  EXPECT_EQ(AssocBytes(t), memory);
  t.Index(1)->CheckCRC();
}

// Every key type through the build a pack makes from collected values: equal keys (by the
// type's comparison, so 0 and -0 for the floating ones) are duplicates of the first, the
// template's hits are the values equal to it byte for byte, and the longest run is measured
// by comparison. Runs straddle the blocks the build walks in.
TEST_F(IndexTest, CollectedKeysOfEveryTypeGiveDuplicatesHitsAndRuns) {
  // Copies each value's bytes as they lie in memory, so 0.0 and -0.0 stay different byte strings
  // that compare equal as numbers.
  auto bytes = [](auto... v) {
    std::vector<std::vector<uint8_t>> out;
    for (auto x : {v...}) {
      std::vector<uint8_t> b(sizeof x);
      std::memcpy(b.data(), &x, sizeof x);
      out.push_back(b);
    }
    return out;
  };
  auto texts = [](std::vector<std::string> v) {
    std::vector<std::vector<uint8_t>> out;
    for (const std::string& x : v) out.emplace_back(x.begin(), x.end());
    return out;
  };
  // In the text and binary rows the second value differs from the first in its last byte alone, so
  // a comparison that stops short would take them for equal. The binary rows have two widths, 12
  // and 20 bytes.
  struct Case {
    uint8_t type;
    std::vector<std::vector<uint8_t>> values;  // [0], the template's, compares equal to [2]
  } cases[] = {
      {kFtByte, bytes(uint8_t{5}, uint8_t{200}, uint8_t{5}, uint8_t{0})},
      {kFtSmallInt, bytes(int16_t{-2}, int16_t{3}, int16_t{-2}, int16_t{300})},
      {kFtWord, bytes(uint16_t{0x0102}, uint16_t{0x0201}, uint16_t{0x0102}, uint16_t{7})},
      {kFtRecNum, texts({"\x03\x02\x01", "\x01\x02\x03", "\x03\x02\x01", "\x05\x01\x01"})},
      {kFtLongInt, bytes(int32_t{-70000}, int32_t{5}, int32_t{-70000}, int32_t{70000})},
      {kFtLongWord, bytes(uint32_t{0x01000000}, uint32_t{2}, uint32_t{0x01000000}, uint32_t{7})},
      {kFtText, texts({"ABCD", "ABCC", "ABCD", "ZZZZ"})},
      {kFtBinary, texts({"0123456789AB", "0123456789AA", "0123456789AB", "1123456789AB"})},
      {kFtBinary, texts({"0123456789ABCDEFGHIJ", "0123456789ABCDEFGHII", "0123456789ABCDEFGHIJ",
                         "A123456789ABCDEFGHIJ"})},
      {kFtSingle, bytes(0.0f, -1.5f, -0.0f, 1.5f)},
      {kFtDouble, bytes(0.0, 2.0, -0.0, -1.0)},
  };
  constexpr uint32_t kRecords = 10000;
  int table = 0;
  for (const Case& c : cases) {
    const auto w = static_cast<uint16_t>(c.values[0].size());
    SCOPED_TRACE(::testing::Message() << int{c.type} << " " << w);
    tTableHandle h = nullptr;
    const std::string name = "K" + std::to_string(table++);
    ASSERT_EQ(amTableCreate(Path(name), "", "", h, {Field("V", c.type, w, kKeyUnique)}, 0, ""), 0);
    tTab& t = **h;
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= kRecords; ++i) {
      std::vector<uint8_t> r(3 + w);
      PutU24(r.data(), i);
      // Record 1 gets values[1], record 4 gets values[0], record 5 values[1] again, so equal
      // values are spread over the whole table.
      const std::vector<uint8_t>& v = c.values[i % 4];
      std::copy(v.begin(), v.end(), r.begin() + 3);
      records.push_back(r);
    }
    // Loaded without indexes, since the collecting build below is to make them.
    ASSERT_EQ(LoadConstPart(t, records, false), 0);
    std::vector<uint8_t> tmpl = records[3];  // holds values[0]
    t.SetStorage(kStoreTemplate, tmpl, std::vector<uint8_t>(1, 0));
    tIndexBuilder collected(t);
    // Prepare has to come before the first WriteItem; every record is then handed over, and the
    // build works from these collected values.
    collected.Prepare(0, true, kRecords);
    for (const std::vector<uint8_t>& r : records) collected.WriteItem(r.data());
    tVile duplicates;
    tRepackStats stats;
    ASSERT_EQ(BuildCollectedIndexes(collected, &duplicates, &stats), 0) << ErrorName();
    t.Index(1)->CheckCRC();
    // Record n holds values[n % 4]: records 1 to 3 stand, every later one repeats one of them.
    std::vector<uint8_t> bits(static_cast<size_t>(duplicates.size));
    amReadPosVile(duplicates, 0, bits.data(), static_cast<int32_t>(bits.size()));
    uint32_t repeated = 0;
    bool firsts_stand = true;
    for (uint32_t n = 1; n <= kRecords; ++n) {
      const bool set = (bits[n / 8] >> (n % 8)) & 1;
      repeated += set ? 1 : 0;
      if (n <= 3) firsts_stand = firsts_stand && !set;
    }
    EXPECT_TRUE(firsts_stand);
    // Of the four values two compare equal, which leaves three distinct keys, first seen in
    // records 1, 2 and 3; the other 9997 are repeats.
    EXPECT_EQ(repeated, kRecords - 3);
    ASSERT_EQ(stats.fields.size(), 1u);
    uint32_t hits = 0;
    for (const std::vector<uint8_t>& r : records)
      hits += std::equal(c.values[0].begin(), c.values[0].end(), r.begin() + 3) ? 1 : 0;
    // Values 0 and 2 match byte for byte in the other types, which gives 5000 hits. For the
    // floating types -0 differs from 0 in its sign bit, so only the 2500 records with values[0]
    // count.
    EXPECT_EQ(hits, c.type == kFtSingle || c.type == kFtDouble ? kRecords / 4 : kRecords / 2);
    EXPECT_EQ(stats.fields[0].template_hits, hits);
    // The longest run is the 5000 records whose keys compare equal, -0 with 0 included, times the
    // field width: 20000 bytes for a 4-byte field.
    EXPECT_EQ(stats.fields[0].largest_saved, kRecords / 2 * w);
    amDeleteVile(duplicates);
    amTableClose(h);
  }
}

TEST_F(IndexTest, RecordOutOfPlaceInTheDataFileFails) {
  tTableHandle h = nullptr;
  ASSERT_EQ(
      amTableCreate(Path("T"), "", "", h, {Field("NAME", 0, 10, 1), Field("CODE", 8, 4)}, 0, ""),
      0);
  // Kept so that TearDown closes the table after the failed load.
  handle_ = h;
  // Record 5 where record 4 belongs.
  EXPECT_EQ(LoadConstPart(
                **h, {Record(1, "A", 1), Record(2, "B", 1), Record(3, "C", 1), Record(5, "D", 1)}),
            -12);
}

TEST_F(IndexTest, IndexedTableReopensAndReadsItsKeyHeads) {
  Build({"X", "Y", "Z"});
  amTableClose(handle_);
  // The handle now comes from the files alone, so the state and key heads checked below were read
  // back from the associator.
  ASSERT_EQ(amTableOpen(Path("T"), "", "", handle_, 0), 0);
  tTab& t = **handle_;
  EXPECT_TRUE(t.State() & kTsIndexed);
  EXPECT_EQ(Scan(t, "Y", kSeekEqual), std::vector<uint32_t>{2});
  EXPECT_EQ(t.Index(2), nullptr);  // CODE has no key
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST_F(IndexTest, SpaceEstimateOfARebuild) {
  tTab& t = Build({"A"});
  int64_t index_bytes = 0, key_bytes = 0;
  // The estimate follows the record count passed in, 100, and not the single record the table
  // holds.
  amAssoSize(t, 100, index_bytes, key_bytes);
  // That is 1455 bytes, a little more than the 1412 that IndexAreaSize gives for 100 records with
  // a 10-byte key.
  EXPECT_EQ(index_bytes, 12 + (100 + 10 + 1) * 13);
  // The keys alone take 1000 bytes, and 100 entries of key plus 6 bytes another 1600.
  EXPECT_EQ(key_bytes, 100 * 10 + 100 * (10 + 6));
  EXPECT_EQ(CheckUpdateSpace(100, t), 0);
}

}  // namespace
}  // namespace engine
