// The table object: the open mode turned into state flags, the checks and errors of opening
// and creating, repair mode over a damaged data header, and handles.
#include "engine/table.h"

#include <gtest/gtest.h>

#include "engine/file_header.h"
#include "engine/file_system.h"
#include "engine/key_compare.h"
#include "engine/table_log_internal.h"
#include "engine/table_repair.h"
#include "engine/table_verify.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;
using testing::TableTest;

struct ModeCase {
  uint32_t mode;
  uint32_t state;        // the flags SetMode leaves
  uint32_t stored_mode;  // the mode as kept
};

TEST_F(TableTest, ModeSetsStateFlags) {
  const ModeCase cases[] = {
      {0x1, 0, 0x1},
      {0x2, 0x10, 0x2},
      {0x4, 0x30, 0x7},  // constant part only: read only, no locks, shared
      {0x8, 0x4, 0x8},
      {0x10, 0x100, 0x10},
      {0x12, 0x100, 0x12},  // the second-password check lifts read only
      {0x20, 0x80, 0x20},
      {0x24, 0x80, 0x27},     // restricted replaces read only and no locks
      {0x101, 0x100, 0x100},  // writing the constant part is never shared
      {0x401, 0x220, 0x400},
      {0x1000, 0x300, 0x1000},
      {0x1004, 0x310, 0x1007},  // shared dropped, then added back by 0x4; 0x1000 locks
      {0x801, 0x2000, 0x800},
      {0x2000, 0x10000, 0x2000},
      {0x4000, 0x40000, 0x4000},
      {0x8000, 0x20000, 0x8000},
  };
  for (const ModeCase& c : cases) {
    tTab t(Manager());
    t.SetMode(c.mode);
    EXPECT_EQ(t.State(), c.state) << std::hex << c.mode;
    EXPECT_EQ(t.Mode(), c.stored_mode) << std::hex << c.mode;
  }
}

TEST_F(TableTest, CreatesOpensAndCloses) {
  tTableHandle h = Create("CLIENT");
  ASSERT_NE(h, nullptr);
  tTab& t = **h;
  EXPECT_EQ(t.BaseName(), "CLIENT");
  EXPECT_EQ(t.RecordLength(), 17u);
  EXPECT_EQ(t.Elements(), 2);
  EXPECT_TRUE(t.State() & kTsFilesOpen);
  EXPECT_FALSE(t.State() & kTsHasConst);
  tElemDesc e;
  ASSERT_EQ(t.GetElement(e, 2), 0);
  EXPECT_STREQ(e.name, "CODE");
  EXPECT_EQ(e.offset, 10);
  EXPECT_EQ(e.size, 4);
  EXPECT_EQ(t.GetElement(e, 3), -5);
  tFieldParm parm;
  ASSERT_EQ(amFetchFieldParm(t, 0, parm), 0);
  EXPECT_EQ(parm.length, 3u);
  EXPECT_EQ(parm.type, 6);
  EXPECT_EQ(amFetchFieldParm(t, 3, parm), -20);

  // A second open in the same context is refused; a second handle keeps the table open.
  tTableHandle again = nullptr;
  EXPECT_EQ(amTableOpen(Path("client"), "", "", again, kOmShared), -56);
  tTableHandle second = t.AddHandle();
  EXPECT_EQ(amTableClose(h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(Manager().TableExists(Path("CLIENT")));
  EXPECT_EQ(amTableClose(second), 0);
  EXPECT_FALSE(Manager().TableExists(Path("CLIENT")));
  EXPECT_EQ(amTableOpen(Path("client"), "", "", again, kOmShared), 0);
  amTableClose(again);
}

TEST_F(TableTest, CreationRefusesBadElementLists) {
  tTableHandle h = nullptr;
  EXPECT_EQ(amTableCreate(Path("T"), "", "", h, {}, kOmShared, ""), -5);
  std::vector<tElemDesc> many(4096, Field("F", 2, 1));
  EXPECT_EQ(amTableCreate(Path("T"), "", "", h, many, kOmShared, ""), -64);
  many.resize(4095);
  ASSERT_EQ(amTableCreate(Path("T"), "", "", h, many, 0, ""), 0);
  EXPECT_EQ((*h)->Elements(), 4095);
  amTableClose(h);
  ASSERT_EQ(amTableOpen(Path("T"), "", "", h, 0), 0);
  EXPECT_EQ((*h)->Fields(), 4095);
  amTableClose(h);
}

// Each case breaks one thing of a closed table and opens it with a mode.
struct OpenErrorCase {
  const char* what;
  void (*breaker)(TableTest& t);
  uint32_t mode;
  tZnResult result;
  int named;  // the file kind the error information names, -1 none checked
};

class OpenErrors : public TableTest {
 public:
  using TableTest::File;
  using TableTest::Read;
  using TableTest::Write;
  using TableTest::WriteConstPart;
};

TEST_F(OpenErrors, EachBrokenFileGivesItsError) {
  const OpenErrorCase cases[] = {
      {"associator missing",
       [](TableTest& t) {
         static_cast<OpenErrors&>(t).WriteConstPart("T", true);
         FileSystem().Delete(static_cast<OpenErrors&>(t).File("T", kTfAssoc));
       },
       kOmShared, -31, kTfAssoc},
      {"data file missing",
       [](TableTest& t) {
         static_cast<OpenErrors&>(t).WriteConstPart("T", true);
         FileSystem().Delete(static_cast<OpenErrors&>(t).File("T", kTfData));
       },
       kOmShared, -31, kTfData},
      {"no constant part under mode 4", [](TableTest&) {}, kOmConstOnly, -28, -1},
      {"not indexed", [](TableTest& t) { static_cast<OpenErrors&>(t).WriteConstPart("T", false); },
       kOmShared, -33, kTfAssoc},
      {"not indexed, written whole",
       [](TableTest& t) { static_cast<OpenErrors&>(t).WriteConstPart("T", false); }, kOmWriteAll, 0,
       -1},
      {"data of another record length",
       [](TableTest& t) { static_cast<OpenErrors&>(t).WriteConstPart("T", true, kStoreTrim, 18); },
       kOmShared, -51, kTfData},
      {"images cut short",
       [](TableTest& t) {
         auto& o = static_cast<OpenErrors&>(t);
         std::vector<uint8_t> zdr = o.Read(o.File("T", kTfImages));
         zdr.resize(40);
         o.Write(o.File("T", kTfImages), zdr);
       },
       kOmShared, -80, kTfImages},
      {"log head counts that do not add up",
       [](TableTest& t) {
         auto& o = static_cast<OpenErrors&>(t);
         std::vector<uint8_t> zdn = o.Read(o.File("T", kTfLog));
         zdn[kLogTotal] = 9;
         o.Write(o.File("T", kTfLog), zdn);
       },
       kOmShared, -80, kTfLog},
      {"head of another kind",
       [](TableTest& t) {
         auto& o = static_cast<OpenErrors&>(t);
         std::vector<uint8_t> znb = o.Read(o.File("T", kTfHead));
         znb[9] = kFkData;
         o.Write(o.File("T", kTfHead), znb);
       },
       kOmShared, -52, kTfHead},
  };
  for (const OpenErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    tTableHandle h = Create("T", true);
    ASSERT_NE(h, nullptr);
    // The table gets one record in its log, so that the images are not empty.
    std::vector<uint8_t> record((*h)->RecordLength(), 0);
    ASSERT_EQ(amLogAppend(**h, 0, record.data()), 1);
    amTableClose(h);
    c.breaker(*this);
    context_->error_info.Clear();
    EXPECT_EQ(amTableOpen(Path("T"), "", "", h, c.mode), c.result);
    if (c.named >= 0) {
      EXPECT_EQ(ErrorName(), File("T", c.named));
    }
    if (h != nullptr) amTableClose(h);
    EXPECT_TRUE(Manager().Tables().empty());  // a failed open leaves nothing behind
    for (int k = kTfHead; k <= kTfImages; ++k) FileSystem().Delete(File("T", k));
  }
}

TEST_F(OpenErrors, AHeadWhoseFieldTypeAndLengthDisagreeIsRefusedByEveryOpener) {
  // CODE, a long word of 4 bytes, is given another type keeping its length: a double
  // would be read 4 bytes past the record, an unknown type has no width at all.
  for (const uint8_t type : {uint8_t{kFtDouble}, uint8_t{13}}) {
    SCOPED_TRACE(type);
    tTableHandle h = nullptr;
    ASSERT_EQ(amTableCreate(Path("T"), "", "", h, {Field("NAME", 0, 10, 1), Field("CODE", 8, 4)},
                            0, ""),
              0);
    ASSERT_EQ(LoadConstPart(**h, {Record(1, "A", 1), Record(2, "B", 2)}), 0);
    amTableClose(h);
    std::vector<uint8_t> znb = Read(File("T", kTfHead));
    uint8_t& kind_and_type = znb[kHeadHeaderSize + kHeadDescSize + 10];
    kind_and_type = static_cast<uint8_t>((kind_and_type & 0xF0) | type);
    Write(File("T", kTfHead), znb);
    EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), -54);
    EXPECT_EQ(ErrorName(), File("T", kTfHead));
    if (h != nullptr) amTableClose(h);
    EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexBuild | kVerifyIndexCrc), -54);
    EXPECT_EQ(znRepairTable(Path("T"), "", "", true, true), -54);
    EXPECT_TRUE(Manager().Tables().empty());
    for (int k = kTfHead; k <= kTfImages; ++k) FileSystem().Delete(File("T", k));
  }
}

TEST_F(TableTest, RepairModeOpensWithoutTheAssociator) {
  tTableHandle h = Create("T");
  amTableClose(h);
  WriteConstPart("T", true);
  FileSystem().Delete(File("T", kTfAssoc));
  EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), -31);
  ASSERT_EQ(amTableOpen(Path("T"), "", "", h, kOmRepair), 0);
  EXPECT_EQ((*h)->File(kTfAssoc), nullptr);
  EXPECT_EQ((*h)->File(kTfLog), nullptr);
  amTableClose(h);
}

TEST_F(TableTest, DamagedDataHeaderOpensOnlyInRepairMode) {
  tTableHandle h = Create("T");
  amTableClose(h);
  WriteConstPart("T", true, kStoreTrim);
  std::vector<uint8_t> zdt = Read(File("T", kTfData));
  zdt[kDataRecords] ^= 1;  // the header CRC no longer matches
  Write(File("T", kTfData), zdt);
  EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), -12);
  EXPECT_EQ(ErrorName(), File("T", kTfData));
  ASSERT_EQ(amTableOpen(Path("T"), "", "", h, kOmRepair), 0);
  EXPECT_TRUE((*h)->State() & kTsDataRepaired);
  EXPECT_EQ((*h)->ConstRecords(), 0u);  // taken from the copy at the end
  amTableClose(h);

  // A header copy that differs from the header: -12, and repair takes the first one.
  zdt[kDataRecords] ^= 1;
  zdt[zdt.size() - kDataTrailerSize - kDataHeaderSize + kDataSurrogate] = 7;
  Write(File("T", kTfData), zdt);
  EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), -12);
  ASSERT_EQ(amTableOpen(Path("T"), "", "", h, kOmRepair), 0);
  EXPECT_TRUE((*h)->State() & kTsDataRepaired);
  amTableClose(h);
}

TEST_F(TableTest, PasswordsDecideTheRights) {
  tTableHandle h = nullptr;
  ASSERT_EQ(amTableCreate(Path("P"), "data", "acc", h, {Field("A", 2, 1)}, 0, "sec"), 0);
  amTableClose(h);
  EXPECT_EQ(amTableOpen(Path("P"), "bad", "", h, 0), -9);
  ASSERT_EQ(amTableOpen(Path("P"), "", "", h, kOmNoAccessCheck), 0);
  EXPECT_TRUE((*h)->State() & kTsRestricted);
  amTableClose(h);
  // A second password that differs lowers the rights, or fails under 0x200.
  ASSERT_EQ(amTableOpen(Path("P"), "acc", "other", h, kOmCheckSecond), 0);
  EXPECT_TRUE((*h)->State() & kTsReadOnly);
  amTableClose(h);
  EXPECT_EQ(amTableOpen(Path("P"), "acc", "other", h, kOmCheckSecond | kOmSecondFails), -9);
  ASSERT_EQ(amTableOpen(Path("P"), "acc", "sec", h, kOmCheckSecond), 0);
  EXPECT_FALSE((*h)->State() & (kTsReadOnly | kTsRestricted));
  amTableClose(h);
}

TEST_F(TableTest, ConstantPartOnlyShowsNoLogChanges) {
  tTableHandle h = Create("T");
  std::vector<uint8_t> record((*h)->RecordLength(), 0);
  ASSERT_EQ(amLogAppend(**h, 0, record.data()), 1);
  amTableClose(h);
  WriteConstPart("T", true);
  ASSERT_EQ(amTableOpen(Path("T"), "", "", h, kOmConstOnly), 0);
  EXPECT_EQ((*h)->LogState().total, 0u);
  EXPECT_EQ((*h)->File(kTfLog), nullptr);
  EXPECT_EQ(amLogAppend(**h, 0, record.data()), -43);
  amTableClose(h);
  ASSERT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), 0);
  EXPECT_EQ((*h)->LogState().total, 1u);
  amTableClose(h);
}

TEST_F(TableTest, IdleTablesGiveUpTheirFilesWhenHandlesRunShort) {
  tTableHandle a = Create("A"), b = Create("B");
  (*b)->busy = 1;
  // Open: three files of each table and the transaction log.
  const int32_t room = context_->io.MaxHandles() - 7;
  ASSERT_EQ(Manager().FreeHandles(room), 0);
  EXPECT_TRUE((*a)->State() & kTsFilesOpen);
  ASSERT_EQ(Manager().FreeHandles(room + 1), 0);  // A gives its log parts up
  EXPECT_FALSE((*a)->State() & kTsFilesOpen);
  EXPECT_NE((*a)->File(kTfHead), nullptr);
  EXPECT_TRUE((*b)->State() & kTsFilesOpen);
  EXPECT_EQ(Manager().FreeHandles(room + 3), -60);  // B is busy
  tTab* table = nullptr;
  ASSERT_EQ(amTestTableHandle(a, 0, table), 0);  // reopened on use
  EXPECT_TRUE(table->State() & kTsFilesOpen);
  (*b)->busy = 0;
  amTableClose(a);
  amTableClose(b);
}

}  // namespace
}  // namespace engine
