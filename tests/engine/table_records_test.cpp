// What a table answers about records and makes after itself: record checks against the
// value domains and the NULL rules, canonical fields, the technical copy and the reject
// table, the table's I/O event and its sequential views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/byte_order.h"
#include "engine/file_system.h"
#include "engine/key_compare.h"
#include "engine/table_api.h"
#include "engine/table_log_internal.h"
#include "engine/table_views.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;
using testing::TableTest;

// A test that puts its handle in h_ need not close the table itself, even when a failed assertion
// ends it early; one that keeps a local handle must.
class TableRecordsTest : public TableTest {
 protected:
  void TearDown() override {
    // The table is closed while the base fixture is still set up, so this has to come before its
    // TearDown.
    if (h_ != nullptr) znTableClose(h_);
    TableTest::TearDown();
  }
  // NAME text 6, B byte unique with NULL allowed, W word, S surrogate long word, D double.
  tTab& Make() {
    tElemDesc b = Field("B", kFtByte, 1, kKeyUnique);
    // This flag is what makes 0xFF in B an accepted NULL; W has no such flag, and its NULL value
    // is refused.
    b.flags |= 0x40;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a reference.
    EXPECT_EQ(znTableCreate(Path("T"), "", "", h_,
                            {Field("NAME", kFtText, 6), b, Field("W", kFtWord, 2),
                             Field("S", kFtLongWord, 4, kKeySurrogate), Field("D", kFtDouble, 8)},
                            0, ""),
              0);
    return **h_;
  }
  // A valid record: offsets NAME 3, B 9, W 10, S 12, D 16.
  static std::vector<uint8_t> Good() {
    // The record number takes the first three bytes, then the fields follow without gaps: 3 + 6 +
    // 1 + 2 + 4 + 8 = 24.
    std::vector<uint8_t> r(24, 0);
    PutU24(r.data(), 1);
    std::memcpy(&r[3], "ABC   ", 6);
    r[9] = 5;
    PutU16(&r[10], 7);
    PutU32(&r[12], 0);
    return r;
  }
  tTableHandle h_ = nullptr;
};

TEST_F(TableRecordsTest, ValidRecordChecksDomainsNullsAndSurrogates) {
  tTab& t = Make();
  // Sets the limit that the two surrogate cases straddle: 10 still passes, 11 gives -109.
  t.LogState().surrogate = 10;
  struct Case {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    tZnResult expected;
  } cases[] = {
      {"good", [](std::vector<uint8_t>&) {}, 0},
      {"text starting with the null byte", [](std::vector<uint8_t>& r) { r[3] = kTableNullByte; },
       -13},
      {"word 0xFFFF", [](std::vector<uint8_t>& r) { PutU16(&r[10], 0xFFFF); }, -13},
      {"a NULL where NULL is allowed", [](std::vector<uint8_t>& r) { r[9] = kTableNullByte; }, 0},
      {"a NaN double",
       [](std::vector<uint8_t>& r) {
         const double nan = std::numeric_limits<double>::quiet_NaN();
         // The double is copied as raw bytes, since a byte buffer promises no alignment for a
         // direct store.
         std::memcpy(&r[16], &nan, 8);
       },
       -13},
      {"surrogate within the log's", [](std::vector<uint8_t>& r) { PutU32(&r[12], 10); }, 0},
      {"surrogate above it", [](std::vector<uint8_t>& r) { PutU32(&r[12], 11); }, -109},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh record, so one case's damage cannot decide the answer of the
    // next.
    std::vector<uint8_t> r = Good();
    c.change(r);
    EXPECT_EQ(t.ValidRecord(r.data(), false), c.expected) << c.what;
  }
  // A constant-part record is held to the constant part's highest value as well.
  std::vector<uint8_t> r = Good();
  // 1 is well within the log's limit of 10, so the refusal can only come from the constant part,
  // which is empty here.
  PutU32(&r[12], 1);
  EXPECT_EQ(t.ValidRecord(r.data(), true), -109);
}

TEST_F(TableRecordsTest, CanonizeFieldsPadsStringsAndRewritesNulls) {
  tTab& t = Make();
  std::vector<uint8_t> r = Good();
  // The length is given because the literal has a zero inside. Canonizing ends the string at that
  // zero and blanks the rest, so "xyz" must vanish too.
  std::memcpy(&r[3], "AB\0xyz", 6);
  t.CanonizeFields(r.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[3]), 6), "AB    ");
  r[3] = kTableNullByte;
  // A leftover behind the null mark: the form of a NULL text is the mark followed by spaces,
  // whatever stood there before.
  r[5] = 'q';
  t.CanonizeFields(r.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[4]), 5), "     ");
  EXPECT_EQ(r[3], kTableNullByte);
}

// A table whose every check looks at one to four bytes: a record passing them all is let
// through at a glance, a refused one gets the answer of the field-by-field walk; the bytes
// beside a field never count.
TEST_F(TableRecordsTest, RecordsOfFewByteChecksAreJudgedAsTheWalkJudgesThem) {
  // Offsets: T 3, BIN 9, BY 12, SI 13, W 15, LI 17, LW 21; 25 bytes.
  ASSERT_EQ(znTableCreate(Path("T"), "", "", h_,
                          {Field("T", kFtText, 6), Field("BIN", kFtBinary, 3),
                           Field("BY", kFtByte, 1), Field("SI", kFtSmallInt, 2),
                           Field("W", kFtWord, 2), Field("LI", kFtLongInt, 4),
                           Field("LW", kFtLongWord, 4)},
                          0, ""),
            0);
  tTab& t = **h_;
  // Every byte but those checked is the null byte.
  auto good = [] {
    // With 0xFF all around, a check that reads one byte too far or at the wrong offset would
    // refuse even the good record.
    std::vector<uint8_t> r(25, kTableNullByte);
    PutU24(r.data(), 1);
    r[3] = 'A';
    // A binary is NULL by its last byte, 9 + 3 - 1 = 11, while a text is NULL by its first.
    r[11] = 0;
    // From here on each number is the nearest one below its NULL pattern, such as 0x7FFF beside
    // 0x8000, so a check that is off by one shows up.
    r[12] = 0xFE;
    PutU16(&r[13], 0x7FFF);
    PutU16(&r[15], 0xFFFE);
    PutU32(&r[17], 0x7FFFFFFF);
    PutU32(&r[21], 0xFFFFFFFE);
    return r;
  };
  struct Case {
    const char* what;
    size_t at;
    // Laid over the good record from offset `at`, low byte first: {0x01, 0x80} at 13 is the small
    // integer 0x8001.
    std::vector<uint8_t> bytes;
    tZnResult expected;
  } cases[] = {
      {"good", 3, {'A'}, 0},
      {"text starting with the null byte", 3, {kTableNullByte}, -kZnBadKeyValue},
      {"binary ending with the null byte", 11, {kTableNullByte}, -kZnBadKeyValue},
      {"binary starting with it", 9, {kTableNullByte, 0, 0}, 0},
      {"byte 0xFF", 12, {0xFF}, -kZnBadKeyValue},
      {"small integer 0x8000", 13, {0x00, 0x80}, -kZnBadKeyValue},
      {"small integer 0x8001", 13, {0x01, 0x80}, 0},
      {"word 0xFFFF", 15, {0xFF, 0xFF}, -kZnBadKeyValue},
      {"long integer 0x80000000", 17, {0, 0, 0, 0x80}, -kZnBadKeyValue},
      {"long integer 0x80000001", 17, {1, 0, 0, 0x80}, 0},
      {"long word 0xFFFFFFFF", 21, {0xFF, 0xFF, 0xFF, 0xFF}, -kZnBadKeyValue},
      {"long word 0x00FFFFFF", 21, {0xFF, 0xFF, 0xFF, 0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = good();
    std::copy(c.bytes.begin(), c.bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(t.ValidRecord(r.data(), false), c.expected) << c.what;
    // No field here is a surrogate, so holding the record to the constant part must not change the
    // answer.
    EXPECT_EQ(t.ValidRecord(r.data(), true), c.expected) << c.what;
  }
  // Unpacked from stored bytes, a record changes only where a NULL is put in form.
  std::vector<uint8_t> r = good();
  r[4] = 'x';
  // The result tells whether the record was changed. The 0xFF bytes after "Ax" stay, as text that
  // is not NULL is left alone here.
  EXPECT_FALSE(t.CanonizeFields(r.data(), true));
  EXPECT_EQ(r, [&] {
    std::vector<uint8_t> g = good();
    g[4] = 'x';
    return g;
  }());
  r[3] = kTableNullByte;
  EXPECT_TRUE(t.CanonizeFields(r.data(), true));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[3]), 6), "\xFF     ");
  r[11] = kTableNullByte;
  // Byte 9 is a stray value before the mark in byte 11. The text is already in form by now, so a
  // true result comes from the binary.
  r[9] = 7;
  EXPECT_TRUE(t.CanonizeFields(r.data(), true));
  std::vector<uint8_t> null_binary(3, 0);
  amNullField(kFtBinary, true, 3, null_binary.data(), kTableNullByte);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 9, r.begin() + 12), null_binary);
}

TEST_F(TableRecordsTest, SameTempTableIsMadeInTechTabWithTheSameElements) {
  tTableHandle h = nullptr;
  ASSERT_EQ(znTableCreate(Path("T"), "DATA", "ACC", h,
                          {Field("NAME", 0, 10, kKeyDuplicates), Field("CODE", 8, 4)}, 0, ""),
            0);
  h_ = h;
  std::string path;
  tTableHandle copy = nullptr;
  // The source's own data password is handed over, which is why both data keys must match below.
  ASSERT_EQ((**h).CreateSameTempTable(path, (**h).DataPasswordText(), copy, 0), 0);
  EXPECT_NE(path.find("$TECHTAB"), std::string::npos);
  std::vector<tElemDesc> a, b;
  (**h).GetElements(a);
  (**copy).GetElements(b);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Descriptors are compared in encoded form, because padding inside the structs could differ
    // between equal elements.
    uint8_t x[kElemDescSize], y[kElemDescSize];
    EncodeElemDesc(a[i], x);
    EncodeElemDesc(b[i], y);
    EXPECT_EQ(std::memcmp(x, y, sizeof x), 0) << i;
  }
  EXPECT_EQ((**copy).DataKey(), (**h).DataKey());
  znTableClose(copy);
  // The access password goes along with the copy: a wrong one gives -9, the source's "ACC" opens
  // it.
  EXPECT_EQ(znTableOpen(path, "WRONG", "", copy, 0), -9);
  ASSERT_EQ(znTableOpen(path, "ACC", "", copy, 0), 0);
  znTableClose(copy);
}

TEST_F(TableRecordsTest, ProblemTableTakesTheFieldsWithoutKeys) {
  tTableHandle h = nullptr;
  ASSERT_EQ(
      znTableCreate(Path("T"), "", "", h,
                    {Field("NAME", 0, 10, kKeyUnique), Field("CODE", 8, 4, kKeySurrogate)}, 0, ""),
      0);
  h_ = h;
  tTableHandle problem = nullptr;
  ASSERT_EQ(amCreateProblemTable(**h, problem), 0);
  EXPECT_EQ((**problem).BaseName(), "PROBLEM");
  EXPECT_EQ((**problem).Keyed(), 0);
  // 3 bytes of record number + 10 of NAME + 4 of CODE; dropping the keys does not change the
  // layout.
  EXPECT_EQ((**problem).RecordLength(), 17u);
  znTableClose(problem);
  // Made again over the old one.
  ASSERT_EQ(amCreateProblemTable(**h, problem), 0);
  znTableClose(problem);
}

TEST_F(TableRecordsTest, FilesReportTheirIOAsTheTablesEvent) {
  struct Seen {
    std::vector<int> kinds;
    tTableHandle handle = nullptr;
  } seen;
  context_->user_info.SetParam({[](void* data, const tEventNotify& n) {
                                  // The payload is a tInfo_TableIO only for this event, so the
                                  // check must come before the cast.
                                  if (n.event_id != kTableIoEventId) return;
                                  auto* s = static_cast<Seen*>(data);
                                  const auto* info = static_cast<const tInfo_TableIO*>(n.payload);
                                  s->kinds.push_back(info->kind);
                                  s->handle = info->handle;
                                },
                                &seen});
  tTableHandle h = nullptr;
  ASSERT_EQ(znTableCreate(Path("T"), "", "", h, {Field("NAME", 0, 10)}, 0, ""), 0);
  znTableClose(h);
  // Creating and closing report I/O too; forgetting it leaves only what the open does.
  seen.kinds.clear();
  ASSERT_EQ(znTableOpen(Path("T"), "", "", h, 0), 0);
  // The callback holds a pointer to the local `seen`, so it is removed before that goes out of
  // scope.
  context_->user_info.SetParam({});
  EXPECT_EQ(seen.handle, h);
  for (int k : {kTfHead, kTfLog, kTfImages})
    EXPECT_NE(std::find(seen.kinds.begin(), seen.kinds.end(), k), seen.kinds.end()) << k;
  znTableClose(h);
}

TEST_F(TableRecordsTest, LogViewsReadEntriesAndImages) {
  tTableHandle h = nullptr;
  ASSERT_EQ(
      znTableCreate(Path("T"), "PW", "", h, {Field("NAME", 0, 10), Field("CODE", 8, 4)}, 0, ""), 0);
  h_ = h;
  tTab& t = **h;
  std::vector<uint8_t> r = Record(0, "FIRST", 1);
  // Number 0 adds a record, an existing number changes it, and a null record deletes it. The
  // result is the version number written, 0 for the deletion.
  ASSERT_EQ(amLogAppend(t, 0, r.data()), 1);
  r = Record(0, "CHANGED", 2);
  ASSERT_EQ(amLogAppend(t, 1, r.data()), 2);
  ASSERT_EQ(amLogAppend(t, 1, nullptr), 0);
  auto entries = t.BuildZdnAr();
  entries->StartScan(kScanRead, 0);
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  while (const uint8_t* e = entries->GetNext()) seen.emplace_back(GetU24(e), GetU24(e + 3));
  // Each entry is a record number and a version number of three bytes each; {1, 0} is the
  // deletion.
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {1, 2}, {1, 0}}));
  auto images = t.BuildZdrAr();
  images->StartScan(false);
  const uint8_t* first = images->GetNext();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first + 3), 5), "FIRST");  // deciphered
  const uint8_t* second = images->GetNext();
  ASSERT_NE(second, nullptr);
  // CODE lies at 3 + 10 = 13 and holds the changed value.
  EXPECT_EQ(GetU32(second + 13), 2u);
  // Three entries but two images: a deletion stores no version.
  EXPECT_EQ(images->GetNext(), nullptr);
}

}  // namespace
}  // namespace engine
