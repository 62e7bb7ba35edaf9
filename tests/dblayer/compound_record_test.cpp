// Compound records: the field map over sub-records, the packed byte area, reordering, merged
// names and the stream form.
#include <cstring>

#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// A record of the name with fields of the given codes, named F1, F2, ...
tMemRecord* MakeRecord(const char* name, std::initializer_list<uint8_t> codes,
                       uint32_t ref_field = 0) {
  auto* r = new tMemRecord(0, name, name);
  int n = 0;
  for (uint8_t code : codes) r->AddField(code, 0, "F" + std::to_string(++n));
  // ref_field counts fields from 1, so 0 can mean that the record has no reference field. The mark
  // is set once the fields exist and before the record's area is allocated.
  if (ref_field != 0) r->SetSpecific(static_cast<int>(ref_field), kSpecRefField);
  r->AllocateRecord();
  return r;
}

// Each test starts with g_ holding R1 and then R2, so combined fields 1 to 3 are R1's and fields 4
// and 5 are R2's. The tests use r1_ and r2_ to reach the sub-records directly; the fixture itself
// frees only g_.
class CompoundRecordTest : public DbLayerTest {
 protected:
  // R1: three fields, 6 bytes; R2: two fields, 4 bytes.
  void SetUp() override {
    DbLayerTest::SetUp();
    g_.reset(new tGRecord(5));
    r1_ = MakeRecord("R1", {ftByte, ftByte, ftLongInt});
    r2_ = MakeRecord("R2", {ftDate, ftDate});
    g_->AddData(r1_);
    g_->AddData(r2_);
  }

  core::Owned<tGRecord> g_;
  tMemRecord* r1_ = nullptr;
  tMemRecord* r2_ = nullptr;
};

TEST_F(CompoundRecordTest, FieldMapFollowsTheSubRecords) {
  EXPECT_EQ(g_->FieldNum(), 5);
  // R1's three fields come first, so the second field of R2 is 3 + 2 = 5.
  EXPECT_EQ(g_->FieldFromSubRecField(2, 2), 5);
  EXPECT_EQ(g_->FieldFromSubRecField(3, 1), kNoField);
  EXPECT_EQ(g_->FieldFromSubRecField(0, 1), kNoField);
  EXPECT_EQ(g_->FieldInSubRec(4), 1);
  EXPECT_EQ(g_->GetFieldOwnRecNum(4), 2);
  EXPECT_EQ(g_->GetOwnRecFromNum(4), r2_);
  EXPECT_EQ(g_->GetSubRecIndex(r2_), 2);
  EXPECT_EQ(g_->GetSubRec(3), nullptr);
  EXPECT_TRUE(g_->IsCompaund());
  EXPECT_EQ(g_->DataFName(), "R1");
  // Field 6 is one past the last. Asking for its type raises an error, whereas the sub-record
  // lookups above answer kNoField or null for a bad number.
  EXPECT_THROW(g_->FieldType(6), core::EError);
}

TEST_F(CompoundRecordTest, ByteAreaIsTheSubRecordsPacked) {
  // R1 gives 1 + 1 + 4 bytes and R2 gives 2 + 2, with no padding between fields or records.
  EXPECT_EQ(g_->RecordLen(), 10u);
  r1_->SetAsInteger("F3", 0x01020304);
  r2_->SetAsInteger("F1", 0x0A0B);
  r2_->SetAsInteger("F2", 0x0C0D);
  uint8_t buffer[10] = {};
  g_->GetData(buffer);
  // Numbers lie low byte first: 0x01020304 at offset 2 becomes 4, 3, 2, 1, and the two dates
  // follow at offsets 6 and 8.
  const uint8_t want[10] = {0, 0, 4, 3, 2, 1, 0x0B, 0x0A, 0x0D, 0x0C};
  EXPECT_EQ(std::memcmp(buffer, want, 10), 0);
  uint8_t area[10] = {1, 2, 0, 0, 0, 0, 7, 0, 9, 0};
  g_->SetData(area);
  EXPECT_EQ(g_->GetAsInteger("F1"), 1);
  EXPECT_EQ(g_->GetAsIntegerByNumber(5), 9);
  g_->SetAsIntegerByNumber(4, 300);
  // Field 4 starts at offset 6, and 300 is 0x012C, so its low byte 0x2C lands there. Seeing it in
  // area shows that SetData works on the caller's buffer and not on a copy, so the buffer must
  // live as long as fields are used through g_.
  EXPECT_EQ(area[6], 300 & 0xFF);
}

TEST_F(CompoundRecordTest, OneSubRecordIsNotCompound) {
  tGRecord one;
  one.AddData(MakeRecord("X", {ftByte}));
  EXPECT_FALSE(one.IsCompaund());
}

TEST_F(CompoundRecordTest, OwnRecordIsTheLastWithoutReferenceField) {
  tGRecord g;
  tMemRecord* a = MakeRecord("A", {ftByte});
  tMemRecord* c = MakeRecord("C", {ftByte});
  g.AddData(a);
  g.AddData(MakeRecord("B", {ftByte, ftLongInt}, 2));
  g.AddData(c);
  EXPECT_EQ(g.GetOwnRec(), c);
  EXPECT_EQ(g.GetRefNumber(), 0);
}

TEST_F(CompoundRecordTest, MixerFieldIsTheFirstReferenceOfTheSameName) {
  tGRecord g;
  g.AddData(MakeRecord("A", {ftByte, ftLongInt}, 2));
  g.AddData(MakeRecord("B", {ftLongInt, ftLongInt}, 2));
  g.AddData(MakeRecord("C", {ftByte}));
  EXPECT_EQ(g.GetMixerField(4), 2);  // B's F2 shares its name with A's F2
  // Field 5 is C's F1. A's F1 has the same name but no reference mark, so it does not count.
  EXPECT_EQ(g.GetMixerField(5), kNoField);
}

TEST_F(CompoundRecordTest, RestructureAppliesOnlyAWholeOrder) {
  // An order must name every sub-record exactly once. One that is too short, has an unknown name
  // or repeats a name is refused, and the checks after it show the old order still in force.
  EXPECT_FALSE(g_->ResrtuctRec({"R2"}));
  EXPECT_FALSE(g_->ResrtuctRec({"R2", "R3"}));
  EXPECT_FALSE(g_->ResrtuctRec({"R2", "R2"}));
  EXPECT_EQ(g_->GetSubRec(1), r1_);
  EXPECT_EQ(g_->FieldType(1), ftByte);
  ASSERT_TRUE(g_->ResrtuctRec({"R2", "R1"}));
  EXPECT_EQ(g_->GetSubRec(1), r2_);
  EXPECT_EQ(g_->FieldType(1), ftDate);
  // R2's two fields now come first, so R1's third field is 2 + 3 = 5.
  EXPECT_EQ(g_->FieldFromSubRecField(2, 3), 5);
  EXPECT_EQ(g_->DataFName(), "R2");
}

TEST_F(CompoundRecordTest, MergedNamesRoundTripAndCheckTheDataName) {
  for (int n = 1; n <= g_->FieldNum(); ++n)
    EXPECT_EQ(GetNumFromNameInMerged(*g_, GetNameInMergedFromNum(*g_, n)), n) << n;
  using namespace std::string_literals;
  // The s suffix keeps the embedded zeros. The digit is a separate literal because \0 followed
  // directly by 2 would be read as the single octal escape \02.
  EXPECT_EQ(GetNameInMergedFromNum(*g_, 4), "F1\0R2\0"s "2");
  struct Case {
    std::string name;
    int field;
  } cases[] = {{"F2\0r2\0" "2"s, 5},  {"F2\0R1\0" "2"s, -1},     {"F2\0R2\0" "2x"s, -1},
               {"F2\0\0\0R2\0\0" "2"s, 5}, {"F2\0R2"s, 5}, {"F3"s, 3}, {"F9\0R2\0" "2"s, -1}};
  // The record name is matched without regard to case, empty parts are skipped, and the number or
  // the record name may be left out. A record name that does not belong to the number, a number
  // with trailing characters or an unknown field gives -1.
  for (const Case& c : cases) EXPECT_EQ(GetNumFromNameInMerged(*g_, c.name), c.field);
}

TEST_F(CompoundRecordTest, StreamFormRoundTrips) {
  r1_->SetAsInteger("F3", 77);
  g_->SetFormat(3);
  core::Owned<core::tStream> s = MemoryStream();
  g_->Store(*s);
  const Bytes all = Contents(*s);
  const Bytes head(all.begin(), all.begin() + 8);
  EXPECT_EQ(head, (Bytes{0, 0, 0, 0, 2, 5, 0, 3}));
  // The bytes of the bare Store are dropped first, so that Get, reading from the start, meets what
  // Put wrote.
  s->Seek(0);
  s->Truncate();
  s->Put(g_.get());
  s->Seek(0);
  core::Owned<core::tSObject> back(s->Get());
  auto* g = dynamic_cast<tGRecord*>(back.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->FieldNum(), 5);
  EXPECT_EQ(g->GetAsIntegerByNumber(3), 77);
  // The format was set on the compound record alone, yet its second sub-record comes back with it.
  EXPECT_EQ(g->GetSubRec(2)->GetFormat(), 3);
  core::Owned<tIARecord> copy(g->CopyIRec());
  EXPECT_EQ(copy->FieldNum(), 5);
  EXPECT_EQ(copy->GetAsIntegerByNumber(3), 77);
}

TEST_F(CompoundRecordTest, NoRecordAndA256thAreRefused) {
  EXPECT_EQ(ErrorOf([&] { g_->AddData(nullptr); }),
            "Ошибка слияния инт. записей: некорректная инт. запись");
  tGRecord g;
  for (int i = 0; i < kMaxSubRecords; ++i) g.AddData(MakeRecord("X", {ftByte}));
  // The refused record is not taken over, so the test keeps owning it; the 255 accepted ones are
  // handed to g without being freed here.
  core::Owned<tMemRecord> extra(MakeRecord("Y", {ftByte}));
  EXPECT_EQ(ErrorOf([&] { g.AddData(extra.get()); }), "Ошибка слияния инт. записей");
  EXPECT_EQ(g.FieldNum(), 255);
}

}  // namespace
}  // namespace dblayer::testing
