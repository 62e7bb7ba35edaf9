// The record repair: an undamaged table comes through whole, garbage in the data file is
// skipped with the records around it kept, lost records become deleted fillers, a record with
// a wrong number in an unpacked table is rejected into PROBLEM, and an enciphered table shows
// nothing in the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/data_io_manager.h"
#include "engine/key_search.h"
#include "engine/log_snapshot.h"
#include "engine/record_access.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_pack.h"
#include "engine/table_pack_swap.h"
#include "engine/table_repair.h"
#include "engine/table_repair_format.h"
#include "engine/table_replace.h"
#include "engine/table_verify.h"
#include "platform/env.h"
#include "platform/testing/memory_env.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;

// Gives the tests a small table, ways to damage its closed files byte by byte, and a readable view
// of what survives. The usual order is MakeTable, then Offset while the layout is still whole,
// then an Edit or Set call, then znRepairTable, and last a comparison of Live with Expected. The
// helpers work on the fixed name "T", so a test that loops over cases drops the table at the end
// of each turn.
class TableRecordRepairTest : public testing::TableTest {
 protected:
  // Records "R1".."Rn" with codes 1..n; NAME a key with duplicates; CODE of key kind
  // `code_key`.
  void MakeTable(int n, const std::string& password = "", uint8_t code_key = 0) {
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path("T"), password, "", h,
                            {Field("NAME", 0, 10, 1), Field("CODE", 8, 4, code_key)}, 0, ""),
              0);
    std::vector<std::vector<uint8_t>> records;
    // Record i has number i, code i and the i-th place in the data area. Offset and Expected both
    // rely on that.
    for (int i = 1; i <= n; ++i) records.push_back(Record(i, Name(i), i));
    ASSERT_EQ(LoadConstPart(**h, records), 0);
    // The table must be closed before a test rewrites its files behind the engine's back.
    amTableClose(h);
  }
  // Virtual so that a derived fixture can change the text in the records; MakeTable and Expected
  // both take it from here and stay in step.
  virtual std::string Name(int i) const { return "R" + std::to_string(i); }

  // The live records of a table (a name here, or a path) as "NUMBER NAME CODE".
  std::vector<std::string> Live(const std::string& name) {
    std::vector<std::string> out;
    tTableHandle h = nullptr;
    // A name with a slash is taken as a full path, which lets the same helper read the PROBLEM
    // table in the work directory.
    const std::string path = name.find('/') != std::string::npos ? name : Path(name);
    EXPECT_EQ(amTableOpen(path, "", "", h, kOmShared), 0);
    if (h == nullptr) return out;
    std::unique_ptr<tReqResult> live;
    EXPECT_EQ(amCreateRecPhotoSAB(nullptr, live, **h), 0);
    EXPECT_EQ(amOpenWholeRecords(*live, **h), 0);
    const uint32_t length = (*h)->RecordLength();
    // Room for 16 rows a read. amReadResults returns a count of bytes; zero or a negative code
    // ends the loop, so a read error shows up only as missing rows in the comparison.
    std::vector<uint8_t> rows(length * 16);
    for (int32_t got;
         (got = amReadResults(*live, rows.data(), static_cast<int32_t>(rows.size()))) > 0;)
      for (int32_t at = 0; at < got; at += static_cast<int32_t>(length)) {
        // A row is a 3-byte number, 10 bytes of NAME and 4 bytes of CODE, 17 in all, hence the
        // offsets 3 and 13.
        std::string text(rows.begin() + at + 3, rows.begin() + at + 13);
        // The name is cut at its first space or zero byte. The explicit length 2 keeps the zero
        // byte in the search set; without it the string would end after the space.
        out.push_back(std::to_string(ReadRecNum(&rows[at])) + " " +
                      text.substr(0, text.find_first_of(std::string(" \0", 2))) + " " +
                      std::to_string(GetU32(&rows[at + 13])));
      }
    // The result was opened over this table, so it is released before the table is closed.
    live.reset();
    amTableClose(h);
    return out;
  }
  // Missing records leave a gap and the others keep their numbers: Expected(3, {2}) is "1 R1 1"
  // and "3 R3 3".
  std::vector<std::string> Expected(int n, std::vector<int> missing = {}) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
      if (std::find(missing.begin(), missing.end(), i) == missing.end())
        out.push_back(std::to_string(i) + " " + Name(i) + " " + std::to_string(i));
    return out;
  }
  // Where record `i` (1-based) starts in the data area, from the associator.
  uint32_t Offset(int i) {
    const std::vector<uint8_t> asso = Read(File("T", kTfAssoc));
    // The associator holds one 4-byte offset for each record after its 28-byte header, so record 6
    // is read at 28 + 20 = 48. The value counts from the start of the data area. It is not checked
    // against the file size, and it describes the layout before any edit, because the edits do not
    // touch these offsets.
    return GetU32(&asso[kAssocHeaderSize + 4 * (i - 1)]);
  }
  // Rewrites the data file through `edit` of its head and data area; the head, its copy and
  // the trailer stay whole.
  template <class Edit>
  void EditDataFile(Edit edit) {
    const std::vector<uint8_t> file = Read(File("T", kTfData));
    tDataHeader h;
    ASSERT_EQ(ReadDataHeader(file.data(), file.size(), static_cast<int64_t>(file.size()), h), 0);
    std::vector<uint8_t> area(file.begin() + h.header_size,
                              file.begin() + h.header_size + h.data_length);
    edit(h, area);
    // The length follows whatever size the edit left, so an edit may insert or cut bytes freely; a
    // data_length set by the edit itself is overwritten here. The header is then built anew around
    // the result, so the damage stays confined to what the edit changed.
    h.data_length = static_cast<uint32_t>(area.size());
    Write(File("T", kTfData), BuildDataFile(h, area));
  }
  template <class Edit>
  void EditDataArea(Edit edit) {
    EditDataFile([&](tDataHeader&, std::vector<uint8_t>& area) { edit(area); });
  }
  void SetDataCount(uint32_t records) {
    // The data area keeps its real records; only the number claimed for them changes.
    EditDataFile([&](tDataHeader& h, std::vector<uint8_t>&) { h.records = records; });
  }
  void SetAssocCount(uint32_t records) {
    std::vector<uint8_t> asso = Read(File("T", kTfAssoc));
    tAssocHeader h;
    ASSERT_EQ(ReadAssocHeader(asso.data(), asso.size(), h), 0);
    h.records = records;
    // The header is written through the encoder, not poked, because its checksum covers the count
    // and a bare change would make the associator unreadable instead of merely wrong. The offsets
    // after it stay as they were.
    WriteAssocHeader(h, asso.data());
    Write(File("T", kTfAssoc), asso);
  }
  void SetLogTotal(uint32_t total, uint32_t surrogate) {
    std::vector<uint8_t> zdn = Read(File("T", kTfLog));
    ASSERT_GE(zdn.size(), kLogHeaderSize);
    // The log header carries no checksum, so the two numbers can be overwritten in place. The
    // total is a 3-byte number and the surrogate value a 4-byte one.
    PutU24(&zdn[kLogTotal], total);
    PutU32(&zdn[kLogSurrogate], surrogate);
    Write(File("T", kTfLog), zdn);
  }
  // The old data file a repair keeps when it dropped bytes of it.
  std::string Backup() { return Path("T") + kOldDataExt; }
  std::string Information() { return context_->error_info.Info().information; }
};

TEST_F(TableRecordRepairTest, AnUndamagedTableKeepsEveryRecordAndItsDataFile) {
  MakeTable(10);
  const std::vector<uint8_t> data = Read(File("T", kTfData));
  ASSERT_EQ(znRepairTable(Path("T"), "", "", true, true), 0);
  EXPECT_EQ(Live("T"), Expected(10));
  EXPECT_EQ(Read(File("T", kTfData)), data);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), 0);
  // The information text must name the number of restored records; only this phrase is looked for,
  // so other text may surround it.
  EXPECT_NE(Information().find("Восстановлено 10 записи(ей)"), std::string::npos);
  EXPECT_FALSE(FileSystem().DirectoryExists(dir_ / kTechTabFolder));
  // A size of -1 means there is no such file. No bytes were dropped, so no old data file is kept.
  EXPECT_EQ(FileSystem().FileSize(Backup()), -1);
}

TEST_F(TableRecordRepairTest, GarbageBetweenRecordsIsDroppedAndTheRecordsAroundItKept) {
  MakeTable(10);
  const uint32_t at = Offset(6);
  const size_t clean = Read(File("T", kTfData)).size();
  EditDataArea([&](std::vector<uint8_t>& area) {
    const std::vector<uint8_t> garbage = {0xEE, 0x01, 0x7F, 0xEE, 0x00, 0xEE, 0x42};
    // Records 6 to 10 move by seven bytes while the associator still holds their former offsets,
    // so those offsets alone no longer lead to them.
    area.insert(area.begin() + at, garbage.begin(), garbage.end());
  });
  const std::vector<uint8_t> damaged = Read(File("T", kTfData));
  ASSERT_EQ(znRepairTable(Path("T"), "", "", true, false), 0);
  EXPECT_EQ(Read(Backup()), damaged);
  EXPECT_EQ(Live("T"), Expected(10));
  // Exactly the seven inserted bytes are gone, and the damaged file stays beside the table as the
  // backup.
  EXPECT_EQ(Read(File("T", kTfData)).size(), clean);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), 0);
}

TEST_F(TableRecordRepairTest, ARecordLostInGarbageBecomesADeletedFiller) {
  MakeTable(10);
  const uint32_t from = Offset(6), to = Offset(7);
  // The record's own number is wiped along with its values, so nothing in the data area identifies
  // it; the gap between 5 and 7 does.
  EditDataArea(
      [&](std::vector<uint8_t>& area) { std::fill(area.begin() + from, area.begin() + to, 0xEE); });
  // Fillers are deleted without a copy.
  ASSERT_EQ(znRepairTable(Path("T"), "", "", true, true), 1);
  EXPECT_EQ(Live("T"), Expected(10, {6}));
  // The result of 1 counts the filler, yet no PROBLEM table appears, since a filler holds nothing
  // worth keeping.
  EXPECT_EQ(FileSystem().FileSize(CurrentIO()->WorkDirectory() + kProblemTable + ".ZNB"), -1);
  EXPECT_NE(Information().find("Восстановлено 9 записи(ей)"), std::string::npos);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), 0);
}

TEST_F(TableRecordRepairTest, ADataFileCutShortGetsFillersUpToItsCount) {
  MakeTable(10);
  // Cutting at the start of record 9 leaves records 1 to 8 whole.
  const uint32_t end = Offset(9);
  EditDataArea([&](std::vector<uint8_t>& area) { area.resize(end); });
  // The head still counts ten records; the last two are gone.
  ASSERT_EQ(znRepairTable(Path("T"), "", "", true, false), 2);
  EXPECT_EQ(Live("T"), Expected(10, {9, 10}));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), 0);
}

// Seven records left in a data area with room for eight at the least record length, of ten
// the head counts. A sound head keeps the numbers past the data area taken, or a stale
// reference to them would find a new record; a head the associator gainsays is believed no
// further than the data area.
TEST_F(TableRecordRepairTest, RecordsLostPastTheDataAreaKeepTheirNumbersAsFillers) {
  constexpr int kAll = kVerifyIndexBuild | kVerifyUnique | kVerifyIndexCrc;
  const struct {
    const char* what;
    uint32_t assoc;  // 0: the associator as written
    tZnResult fillers;
    uint32_t records;
  } cases[] = {{"sound head", 0, 3, 10}, {"associator gainsays", 20, 1, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTable(10);
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), 0);
    ASSERT_EQ((*h)->MinRecordLen(), 8u);
    amTableClose(h);
    const uint32_t end = Offset(8);
    // Seven records of 10 bytes remain. At the least length of 8 bytes, 70 bytes have room for 70
    // / 8 = 8 records, so a doubted head yields 8 - 7 = 1 filler and a believed one 10 - 7 = 3.
    // The two assertions on 8 and 70 guard this arithmetic: if the stored form of a record
    // changes, they fail before the expected counts mislead.
    ASSERT_EQ(end, 70u);
    EditDataArea([&](std::vector<uint8_t>& area) { area.resize(end); });
    if (c.assoc != 0) SetAssocCount(c.assoc);
    ASSERT_EQ(znRepairTable(Path("T"), "", "", true, true), c.fillers);
    EXPECT_EQ(Live("T"), Expected(7));
    EXPECT_EQ(FileSystem().FileSize(CurrentIO()->WorkDirectory() + kProblemTable + ".ZNB"), -1);
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kAll), 0);

    ASSERT_EQ(znTableOpen(Path("T"), "", "", h, kOmShared), 0);
    tTableState state;
    ASSERT_EQ(znTableState(h, state), 0);
    EXPECT_EQ(state.const_records, c.records);
    // One full row: 3 bytes of number, 10 of NAME and 4 of CODE.
    std::vector<uint8_t> r(17);
    for (uint32_t n = 8; n <= c.records; ++n)
      EXPECT_EQ(znReadRecord(nullptr, h, n, r.data()), -kZnRecordDeleted) << n;
    r = Record(0, "NEW", 99);
    ASSERT_GT(znRecordUpdate(h, r.data(), nullptr), 0);
    // The update writes the new number back into the buffer. It follows the last filler, 11 or 9,
    // and so never reuses a number that was lost.
    EXPECT_EQ(ReadRecNum(r.data()), c.records + 1);
    znTableClose(h);
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kAll), 0);
    // The next case creates a table of the same name.
    ASSERT_EQ(znDropTable(Path("T"), "", ""), 0);
  }
}

// Deleted records keep their values in the constant part until a pack: the fillers' zero
// codes repeat under a unique or surrogate key.
TEST_F(TableRecordRepairTest, FillersUnderAUniqueKeyLeaveATableThatVerifiesSearchesAndPacks) {
  constexpr int kAll = kVerifyIndexBuild | kVerifyUnique | kVerifyIndexCrc;
  for (uint8_t kind : {kKeyUnique, kKeySurrogate}) {
    SCOPED_TRACE(int{kind});
    MakeTable(20, "", kind);
    // Records 18, 19 and 20 are cut off, so three fillers with code 0 end up under the one key.
    const uint32_t end = Offset(18);
    EditDataArea([&](std::vector<uint8_t>& area) { area.resize(end); });
    ASSERT_EQ(znRepairTable(Path("T"), "", "", true, false), 3);
    EXPECT_EQ(Live("T"), Expected(20, {18, 19, 20}));
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kAll), 0);

    tTableHandle h = nullptr;
    ASSERT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), 0);
    uint32_t reference = 0;
    const uint32_t zero = 0, five = 5;
    // Element 2 is CODE. Zero is stored three times, but only in deleted fillers, so the lookup
    // finds no record; code 5 gives record number 5.
    EXPECT_EQ(znRecordByUniq(nullptr, h, 2, reference, &zero), 0);
    EXPECT_EQ(znRecordByUniq(nullptr, h, 2, reference, &five), 5);
    std::unique_ptr<tReqResult> found;
    ASSERT_EQ(znSearch(nullptr, found, h, false, &zero, nullptr, 2, kCondNotLess), 0);
    // Every code is at least zero, so only the 17 live records count here; 20 would mean that the
    // fillers were let through.
    EXPECT_EQ(found->row_count, 17u);
    found.reset();
    amTableClose(h);

    // The pack drops the fillers; the replace puts the packed table in place.
    const std::string copy = dir_ / "COPY";
    // The target comes first in znTableCopy. The pack works on this copy, and T keeps its repaired
    // files until the packed ones are moved to it and the replace is run.
    ASSERT_EQ(znTableCopy(copy, Path("T"), "", kOmShared), 0);
    ASSERT_GE(znUpdateTable(copy, "", "", kPackNumberTable | kPackVerify), 0);
    ASSERT_EQ(amMovePackedFiles(copy, Path("T")), 0);
    ASSERT_EQ(znTableReplace(Path("T").c_str(), "", ""), 0);
    EXPECT_EQ(Live("T"), Expected(17));
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kAll), 0);
    ASSERT_EQ(znDropTable(copy, "", ""), 0);
    ASSERT_EQ(znDropTable(Path("T"), "", ""), 0);
  }
}

TEST_F(TableRecordRepairTest, ADuplicateOfAUniqueKeyIsRejectedAndTheTableVerifies) {
  tTableHandle h = nullptr;
  ASSERT_EQ(amTableCreate(Path("T"), "", "", h,
                          {Field("NAME", 0, 10, 1), Field("CODE", 8, 4, kKeyUnique)}, 0, ""),
            0);
  std::vector<std::vector<uint8_t>> records;
  // Record 7 repeats code 3 of record 3; the other codes are distinct.
  for (int i = 1; i <= 10; ++i) records.push_back(Record(i, Name(i), i == 7 ? 3 : i));
  tVile dups;
  ASSERT_EQ(LoadConstPart(**h, records, true, &dups), 0);
  amDeleteVile(dups);
  amTableClose(h);
  // The index is the one a rebuild writes; uniqueness is the live records' check.
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), 0);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyUnique), -kZnDuplicateKey);
  ASSERT_EQ(znRepairTable(Path("T"), "", "", true, true), 1);
  // The earlier record keeps the code and the later one is rejected, leaving number 7 without a
  // live record.
  EXPECT_EQ(Live("T"), Expected(10, {7}));
  // The rejected record keeps its values in PROBLEM but gets a new number there: 7 becomes 1.
  EXPECT_EQ(Live(CurrentIO()->WorkDirectory() + kProblemTable), std::vector<std::string>{"1 R7 3"});
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyUnique | kVerifyIndexCrc),
            0);
}

TEST_F(TableRecordRepairTest, AnImpossibleCountIsCappedByTheAssociatorAndTheDataLength) {
  MakeTable(10);
  // A record number takes three bytes, so no table can hold this many records. Taken at its word,
  // the count would call for some two thousand million fillers.
  SetDataCount(0x80000000u);
  ASSERT_EQ(znRepairTable(Path("T"), "", "", true, true), 0);
  EXPECT_EQ(Live("T"), Expected(10));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), 0);
  // Without an associator to ask, the data area bounds the fillers.
  SetDataCount(0x80000000u);
  ASSERT_EQ(amUnlink(File("T", kTfAssoc)), 0);
  const tZnResult fillers = znRepairTable(Path("T"), "", "", true, true);
  EXPECT_GE(fillers, 0);
  // Only a bound is pinned, not an exact number: how many fillers fit depends on the data length
  // and the least record length.
  EXPECT_LE(fillers, 10);
  EXPECT_EQ(Live("T"), Expected(10));
}

// The table's counts say 16 while 2,000 intact records follow.
TEST_F(TableRecordRepairTest, IntactRecordsBeyondTheCountAreKept) {
  const struct {
    const char* what;
    bool associator, log;
    uint8_t code_key;
  } cases[] = {{"data head", false, false, 0},
               {"data head and associator", true, false, 0},
               {"every file", true, true, 0},
               // The heads' surrogate values are as stale as their counts.
               {"every file, surrogate key", true, true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTable(2000, "", c.code_key);
    // The area is left alone, so all 2,000 records are still there behind a head that admits to
    // 16. The two flags decide how many of the other files repeat the false count.
    EditDataFile([&](tDataHeader& h, std::vector<uint8_t>&) {
      h.records = 16;
      if (c.code_key != 0) h.surrogate = 16;
    });
    if (c.associator) SetAssocCount(16);
    if (c.log) SetLogTotal(16, 16);
    ASSERT_EQ(znRepairTable(Path("T"), "", "", true, true), 0);
    EXPECT_EQ(Live("T"), Expected(2000));
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), 0);
    // Reading on past the count loses no bytes, so nothing has to be set aside.
    EXPECT_EQ(FileSystem().FileSize(Backup()), -1);
    ASSERT_EQ(znDropTable(Path("T"), "", ""), 0);
  }
}

TEST_F(TableRecordRepairTest, RecordsTheWalkCannotFollowStayInTheOldDataFileKeptAside) {
  MakeTable(20);
  const uint32_t from = Offset(12), to = Offset(13);
  EditDataFile([&](tDataHeader& h, std::vector<uint8_t>& area) {
    h.records = 10;
    std::fill(area.begin() + from, area.begin() + to, 0xEE);
  });
  // The associator and the log are made to agree with the head on 10. Otherwise a larger count in
  // one of them could tell the repair that more records are to be expected.
  SetAssocCount(10);
  SetLogTotal(10, 0);
  const std::vector<uint8_t> damaged = Read(File("T", kTfData));
  // Record 11 follows whole; past the damage no count says where records may resume.
  ASSERT_EQ(znRepairTable(Path("T"), "", "", true, true), 0);
  // Record 11 is kept although it lies past the count. Records 13 to 20 are whole too, but they
  // survive only in the backup, and the result is 0 because numbers past 10 are not owed a filler.
  EXPECT_EQ(Live("T"), Expected(11));
  EXPECT_EQ(Read(Backup()), damaged);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), 0);
}

TEST_F(TableRecordRepairTest, AWrongNumberInAnUnpackedTableIsRejectedIntoProblem) {
  // Two long words: every record is stored at full length.
  tTableHandle h = nullptr;
  ASSERT_EQ(amTableCreate(Path("U"), "", "", h, {Field("A", 8, 4), Field("B", 8, 4)}, 0, ""), 0);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t i = 1; i <= 5; ++i) {
    std::vector<uint8_t> r(11, 0);
    PosToRecNum(i, r.data());
    PutU32(&r[3], i * 100);
    PutU32(&r[7], i);
    records.push_back(r);
  }
  ASSERT_EQ(LoadConstPart(**h, records), 0);
  // With the least length equal to the full 11 bytes, records lie at fixed places, and a record's
  // position says what its number should be.
  ASSERT_EQ((*h)->MinRecordLen(), (*h)->RecordLength());
  amTableClose(h);
  std::vector<uint8_t> file = Read(File("U", kTfData));
  // The third record starts 2 * 11 = 22 bytes into the data area. Its number becomes 7, which fits
  // neither its position nor a table of five; its values stay intact.
  PosToRecNum(7, &file[kDataHeaderSize + 2 * 11]);
  Write(File("U", kTfData), file);

  ASSERT_EQ(znRepairTable(Path("U"), "", "", false, true), 1);
  auto codes = [&](const std::string& path) {
    std::vector<uint32_t> out;
    tTableHandle t = nullptr;
    EXPECT_EQ(amTableOpen(path, "", "", t, kOmShared), 0);
    if (t == nullptr) return out;
    std::unique_ptr<tReqResult> live;
    EXPECT_EQ(amCreateRecPhotoSAB(nullptr, live, **t), 0);
    EXPECT_EQ(amOpenWholeRecords(*live, **t), 0);
    // Eight rows of 11 bytes, the 88 passed to the read below.
    std::vector<uint8_t> rows(11 * 8);
    for (int32_t got; (got = amReadResults(*live, rows.data(), 88)) > 0;)
      for (int32_t at = 0; at < got; at += 11) out.push_back(GetU32(&rows[at + 3]));
    live.reset();
    amTableClose(t);
    return out;
  };
  EXPECT_EQ(codes(Path("U")), (std::vector<uint32_t>{100, 200, 400, 500}));
  // The record is told by its value: 300 was field A of the third record, so the whole record
  // moved to PROBLEM and was not replaced by a blank.
  EXPECT_EQ(codes(CurrentIO()->WorkDirectory() + kProblemTable), (std::vector<uint32_t>{300}));
  EXPECT_EQ(znTableVerify(Path("U"), "", "", 0), 0);
}

class EncipheredRecordRepairTest : public TableRecordRepairTest {
 protected:
  // A text that is easy to search for and would not turn up in the files by chance.
  std::string Name(int i) const override { return "CLEAR" + std::to_string(i); }
};

// Every file below `dir`.
void Collect(platform::Env& env, const std::string& dir, std::vector<std::string>& files) {
  std::vector<platform::DirEntry> entries;
  // A folder that cannot be listed adds nothing and raises no error, which is why the caller
  // checks that the list is not empty. Entries are not filtered for "." and "..", so the
  // environment passed in must not list them, or the recursion would not end.
  if (env.ListDirectory(dir, &entries) != 0) return;
  for (const platform::DirEntry& e : entries) {
    const std::string path = dir + "/" + e.name;
    if (e.info.directory)
      Collect(env, path, files);
    else
      files.push_back(path);
  }
}

TEST_F(EncipheredRecordRepairTest, NothingOfTheRecordsIsWrittenInTheClear) {
  // Live and the repair are given empty passwords and are still expected to read this table.
  MakeTable(10, "SECRET");
  const uint32_t from = Offset(4), to = Offset(5);
  EditDataArea(
      [&](std::vector<uint8_t>& area) { std::fill(area.begin() + from, area.begin() + to, 0xEE); });
  ASSERT_EQ(znRepairTable(Path("T"), "", "", true, true), 1);
  EXPECT_EQ(Live("T"), Expected(10, {4}));
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), 0);
  // The repair's own report must not quote the contents of records either.
  EXPECT_EQ(Information().find("CLEAR"), std::string::npos);
  std::vector<std::string> files;
  platform::MemoryEnv& memory = memory_->memory;
  Collect(memory, dir_.path(), files);
  ASSERT_FALSE(files.empty());
  // Looks at the files left below the test's directory after the repair, the backup with the
  // damaged bytes among them.
  for (const std::string& f : files) {
    const std::vector<uint8_t>* data = memory.FileData(f);
    ASSERT_NE(data, nullptr) << f;
    EXPECT_EQ(std::string(data->begin(), data->end()).find("CLEAR"), std::string::npos) << f;
  }
}

TEST_F(TableRecordRepairTest, ATableWithoutDataFileHasNothingToRepair) {
  tTableHandle h = Create("E");
  amTableClose(h);
  // A table without a constant part has no data file at all, and the repair must take that for a
  // normal state, not for a loss.
  ASSERT_EQ(FileSystem().FileSize(File("E", kTfData)), -1);
  EXPECT_EQ(znRepairTable(Path("E"), "", "", true, false), 0);
}

}  // namespace
}  // namespace engine
