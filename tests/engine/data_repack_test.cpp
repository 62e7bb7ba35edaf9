// The data repack at the end of a pack: the thresholds that allow it, the template it writes
// for repetitive data, and the change counter carried over from the old table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/data_repack.h"
#include "engine/log_snapshot.h"
#include "engine/record_access.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_format.h"
#include "engine/table_log_internal.h"
#include "engine/table_pack.h"
#include "engine/table_pack_swap.h"
#include "engine/table_verify.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

using testing::Field;

class DataRepackTest : public testing::TableTest {
 protected:
  // `n` records all named "SAME" with code 7 (one run per field), `changes` records changed
  // through the log, the data head's change counter set to `folded`.
  void Make(int n, int changes, uint32_t folded) {
    tTableHandle h = nullptr;
    ASSERT_EQ(
        amTableCreate(Path(name_), "", "", h, {Field("NAME", 0, 10), Field("CODE", 8, 4)}, 0, ""),
        0);
    std::vector<std::vector<uint8_t>> records;
    for (int i = 1; i <= n; ++i) records.push_back(Record(i, "SAME", 7));
    ASSERT_EQ(LoadConstPart(**h, records), 0);
    (*h)->SetChangesFolded(folded);
    ASSERT_EQ((*h)->VetlanDataHead(), 0);
    for (int i = 1; i <= changes; ++i) {
      std::vector<uint8_t> r = Record(i, "SAME", 7);
      ASSERT_GT(amLogAppend(**h, i, r.data()), 0);
    }
    amTableClose(h);
  }
  struct Head {
    uint32_t storage, folded, records;
  };
  Head Read() {
    tTableHandle h = nullptr;
    EXPECT_EQ(znTableOpen(Path(name_), "", "", h, 0), 0);
    if (h == nullptr) return {};
    Head out{(*h)->Storage(), (*h)->ChangesFolded(), (*h)->ConstRecords()};
    znTableClose(h);
    return out;
  }
  std::string name_ = "T";
};

TEST_F(DataRepackTest, ThresholdsDecideWhetherTheDataIsRepacked) {
  struct Case {
    int records;
    uint32_t flags;
    uint32_t storage;
  };
  // Below 500 records never; without 0x100 never; 0x100 with few changes only under 0x80.
  for (const Case c :
       {Case{499, kPackRepackLarge | kPackRepack, kStoreTrim}, Case{1200, kPackRepack, kStoreTrim},
        Case{1200, kPackRepackLarge, kStoreTrim},
        Case{1200, kPackRepackLarge | kPackRepack, kStoreTemplate}}) {
    SCOPED_TRACE(::testing::Message() << c.records << " " << c.flags);
    Make(c.records, 3, 0);
    ASSERT_EQ(znUpdateTable(Path(name_), "", "", c.flags), 0);
    const Head h = Read();
    EXPECT_EQ(h.storage, c.storage);
    EXPECT_EQ(h.records, static_cast<uint32_t>(c.records));
    EXPECT_EQ(znTableVerify(Path(name_), "", "", kVerifyIndexCrc), 0);
    EXPECT_FALSE(znIsTableMaintenanceBreaked(Path(name_)));
    EXPECT_EQ(h.folded, c.storage == kStoreTemplate ? 0u : 3u);
    name_ += "X";
  }
}

TEST_F(DataRepackTest, ARepackedTableReadsTheSameRecords) {
  Make(1200, 2, 0);
  ASSERT_EQ(znUpdateTable(Path(name_), "", "", kPackRepackLarge | kPackRepack), 0);
  tTableHandle h = nullptr;
  ASSERT_EQ(znTableOpen(Path(name_), "", "", h, kOmShared), 0);
  EXPECT_EQ((*h)->Storage(), kStoreTemplate);
  EXPECT_LT((*h)->DataLength(), 1200u * 17 / 4);
  std::vector<uint8_t> r(17);
  for (uint32_t n : {1u, 600u, 1200u}) {
    ASSERT_EQ(znReadRecord(nullptr, h, n, r.data()), 0);
    EXPECT_EQ(r, Record(n, "SAME", 7));
  }
  znTableClose(h);
  // No leftover of the swap beside it.
  EXPECT_LT(
      FileSystem().FileSize(amSysFileName(
          TechTableName(File(name_, kTfHead).substr(0, File(name_, kTfHead).size() - 4)), kFkData)),
      0);
}

TEST_F(DataRepackTest, ARunOfTextsSavesOnlyWhatTheTextsTakeInTheDataFile) {
  // A blank NAME of 40 takes one byte in a trimmed data file: 1200 of them save too little to
  // pay for a template, whatever the field's length; CODE never repeats.
  tTableHandle h = nullptr;
  ASSERT_EQ(amTableCreate(Path("T"), "", "", h, {Field("NAME", 0, 40), Field("CODE", 8, 4)}, 0, ""),
            0);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t i = 1; i <= 1200; ++i) {
    std::vector<uint8_t> r(47, ' ');
    PutU24(r.data(), i);
    PutU32(&r[43], i);
    records.push_back(r);
  }
  ASSERT_EQ(LoadConstPart(**h, records), 0);
  std::vector<uint8_t> changed = records[9];
  ASSERT_GT(znRecordUpdate(h, changed.data(), nullptr), 0);
  amTableClose(h);
  ASSERT_EQ(znUpdateTable(Path("T"), "", "", kPackRepackLarge | kPackRepack), 0);
  EXPECT_EQ(Read().storage, kStoreTrim);
  EXPECT_EQ(znTableVerify(Path("T"), "", "", kVerifyIndexCrc), 0);
}

TEST_F(DataRepackTest, TheChangeCounterGoesOnFromTheOldTable) {
  Make(100, 3, 5);
  ASSERT_EQ(znUpdateTable(Path(name_), "", "", 0), 0);
  EXPECT_EQ(Read().folded, 8u);
  name_ = "U";
  // An overflowed counter is stored as 0x3FFFFFFF.
  Make(100, 3, 0x7FFFFFFE);
  ASSERT_EQ(znUpdateTable(Path(name_), "", "", 0), 0);
  EXPECT_EQ(Read().folded, 0x3FFFFFFFu);
}

}  // namespace
}  // namespace engine
