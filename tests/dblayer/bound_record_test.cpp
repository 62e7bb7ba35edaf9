// Records bound to a table: the layout taken from the description, the stream form, and the
// reload against a description that changed since.
#include <cstring>

#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// Each pair of digits gives one byte, so "0154" becomes {0x01, 0x54}. The loop bound drops an odd
// last digit, and std::stoi throws if a pair does not start with a hex digit.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// SetUp builds the table description in def_ and registers it, because a reload finds the
// description by database name. TearDown unregisters it before def_ is destroyed, so the registry
// never holds a dead description.
class BoundRecordTest : public DbLayerTest {
 protected:
  // Table T: A (code 13, display 9), B (code 6 of 10, data), C (date, display 8).
  void SetUp() override {
    DbLayerTest::SetUp();
    def_.PutDataBaseName("SHOP");
    a_ = CreateSchemaField(&def_, "A", "Поле А", ftLongInt, 9, 0, "");
    b_ = CreateSchemaField(&def_, "B", "", ftString, 10, 0, "");
    c_ = CreateSchemaField(&def_, "C", "", ftDate, 8, 0, "");
    t_ = CreateSubSchema(&def_, "T", "Товары", "");
    CreateSubSchemaField(t_, a_, 0, "", "");
    CreateSubSchemaField(t_, b_, kFieldData, "BB", "Бэ");
    CreateSubSchemaField(t_, c_, 0, "", "");
    RegisterOpenDatabase(&def_);
  }
  void TearDown() override {
    UnregisterOpenDatabase(&def_);
    // The name is kept outside the fixture, and the reload tests assign it through the returned
    // reference. Left in place, it would reach the next test.
    StreamDataBaseName().clear();
    DbLayerTest::TearDown();
  }

  TSchemaDef def_;
  tpSchemaField* a_ = nullptr;
  tpSchemaField* b_ = nullptr;
  tpSchemaField* c_ = nullptr;
  TSubSchema* t_ = nullptr;
};

TEST_F(BoundRecordTest, LayoutComesFromTheDescription) {
  tSRecord r(t_);
  ASSERT_EQ(r.FieldNum(), 3);
  // Each offset is the sum of the stored lengths before it. A takes 4 bytes, B takes 10 characters
  // and one more byte, and C takes 2, which gives 0, 4, 15 and a record of 17. The display width
  // of A, 9, plays no part in this.
  EXPECT_EQ(r.FieldOffset(1), 0);
  EXPECT_EQ(r.FieldOffset(2), 4);
  EXPECT_EQ(r.FieldOffset(3), 15);
  EXPECT_EQ(r.RecordLen(), 17u);
  EXPECT_EQ(r.FieldLen(2), 11u);
  EXPECT_EQ(r.FullSize(1), 9);
  // "BB" and "Бэ" were given when B was bound to the table and take the place of the field's own
  // names. GetPSF still answers the schema field itself, and a number past the last field gives
  // nullptr.
  EXPECT_EQ(r.FieldName(2), "BB");
  EXPECT_EQ(r.FullFieldSelfName(1), "Поле А");
  EXPECT_EQ(r.FullFieldName(2), "Бэ");
  EXPECT_EQ(r.DataName(), "Товары");
  EXPECT_EQ(r.DataFName(), "T");
  EXPECT_EQ(r.GetDataNumber(), 1);
  EXPECT_EQ(r.GetPSF(2), b_);
  EXPECT_EQ(r.GetPSF(4), nullptr);
}

TEST_F(BoundRecordTest, CodeFieldDisplayWidthAndValues) {
  tpSchemaField* code = CreateSchemaField(&def_, "K", "", ftCode, 3, 0, "");
  static_cast<TpSchemaSpecField*>(code)->PutCharacteristic(2);
  tpSchemaField* name = CreateSchemaField(&def_, "N", "", ftAsciz, 4, 0, "");
  TSubSchema* t = CreateSubSchema(&def_, "CODES", "", "");
  CreateSubSchemaField(t, code, 0, "", "");
  CreateSubSchemaField(t, name, 0, "", "");
  tSRecord r(t);
  EXPECT_EQ(r.FullSize(1), 8);
  // The characteristic 2 stands in the high byte and the length 3 in the low one.
  EXPECT_EQ(r.FieldInfo(1), 0x0203);
  uint8_t area[8];
  // With every byte set to 0xEE, the string read from area + 3 ends at the fifth byte only if
  // SetField writes the terminating zero. The code takes bytes 0 to 2, and the name takes 3 to 7.
  std::memset(area, 0xEE, sizeof area);
  r.SetData(area);
  r.SetField(2, "abcdefg");  // cut to the width, the last byte ends it
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 3)), "abcd");
  EXPECT_EQ(r.GetAsStringByNumber(2), "abcd");
}

TEST_F(BoundRecordTest, FieldNotStoredHasNoPlaceInTheTableArea) {
  tpSchemaField* calc = CreateSchemaField(&def_, "CALC", "", ftLongInt, 9, 0, "");
  TSubSchema* t = CreateSubSchema(&def_, "PLAIN", "", "");
  CreateSubSchemaField(t, a_, kFieldData, "", "");
  CreateSubSchemaField(t, calc, kFieldData | kSpecNotStored, "", "");
  CreateSubSchemaField(t, c_, kFieldData, "", "");
  tSRecord r(t);
  // Only A with 4 bytes and C with 2 count. CALC keeps its number 2 but adds no length, so C
  // follows A directly at offset 4.
  EXPECT_EQ(r.RecordLen(), 6u);
  EXPECT_EQ(r.FieldOffset(1), 0);
  EXPECT_EQ(r.FieldOffset(3), 4);
  // The area holds the stored record exactly: a write past it would be caught.
  Bytes area(r.RecordLen(), 0xEE);
  // The record works on this memory itself, so the SetAsIntegerByNumber calls below show up in the
  // vector.
  r.SetData(area.data());
  r.SetAsIntegerByNumber(1, 1);
  // The value is kept outside the area. It reads back as 7 below, while the six bytes hold just
  // the 1 and the 2, low byte first.
  r.SetAsIntegerByNumber(2, 7);
  r.SetAsIntegerByNumber(3, 2);
  EXPECT_EQ(area, (Bytes{1, 0, 0, 0, 2, 0}));
  EXPECT_EQ(r.GetAsIntegerByNumber(2), 7);
  Bytes stored(r.RecordLen(), 0);
  r.GetData(stored.data());
  EXPECT_EQ(stored, area);
  // The description cannot move the field into the stored record behind the area's back.
  r.SetSpecific(2, kFieldData);
  // The flags passed to SetSpecific lack kSpecNotStored, yet the bit is still set afterwards.
  EXPECT_NE(r.FieldSpecific(2) & kSpecNotStored, 0u);
  // The table's files have an element of no length for it, so the fields keep their numbers.
  const std::vector<engine::tElemDesc> elements = PSubToElements(*t);
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[1].size, 0);
  EXPECT_EQ(elements[2].size, 2);
}

TEST_F(BoundRecordTest, StoredFormIsFixedBytes) {
  tSRecord r(t_);
  // A setting other than zero makes the display byte of field 3 visible in the expected bytes.
  r.SetViz(3, 0x11);
  core::Owned<core::tStream> s = MemoryStream();
  r.Store(*s);
  // Eighteen digits are nine zero bytes, which fill up the one-letter names. The two-letter name
  // takes sixteen digits, so each name occupies eleven bytes with its length byte.
  const std::string zeros9(18, '0');
  EXPECT_EQ(Contents(*s),
            Hex("00000000" "0154" "00000000000000" "0300"
                "0d" "00000000" "0000" "0400" "00" "0000" "09" "0141" + zeros9 +
                "06" "00100000" "0400" "0b00" "00" "0000" "0a" "024242" + std::string(16, '0') +
                "04" "00000000" "0f00" "0200" "11" "0000" "08" "0143" + zeros9 + "00"));
}

// Display settings follow the field and not its position. B keeps 0x44, while D, now third where C
// was, must show its own width 5 and not the 12 set for C.
TEST_F(BoundRecordTest, ReloadTakesTheCurrentDescriptionAndKeepsDisplaySettings) {
  core::Owned<tSRecord> r(new tSRecord(t_));
  r->SetViz(2, 0x44);
  r->SetFullSize(3, 12);
  r->SetViz(3, 0x08);
  core::Owned<core::tStream> s = MemoryStream();
  s->Put(r.get());
  // The table lost field C and gained D since.
  t_->Fields().AtFree(2);
  tpSchemaField* d = CreateSchemaField(&def_, "D", "", ftWord, 5, 0, "");
  CreateSubSchemaField(t_, d, 0, "", "");
  // The description was registered as "SHOP", so the lookup by name has to ignore case.
  StreamDataBaseName() = "shop";
  s->Seek(0);
  core::Owned<core::tSObject> back(s->Get());
  auto* loaded = dynamic_cast<tSRecord*>(back.get());
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->FieldNum(), 3);
  EXPECT_EQ(loaded->FieldSelfName(3), "D");
  EXPECT_EQ(loaded->FieldViz(2), 0x44);
  EXPECT_EQ(loaded->FullSize(3), 5);
  // A and B still fill the first 15 bytes, so D starts where C did.
  EXPECT_EQ(loaded->FieldOffset(3), 15);
}

// The base is looked up before the table. The last message names "T" although the table is called
// "GONE" by then, because the name comes from the stream and was written before the renaming.
TEST_F(BoundRecordTest, ReloadFailsWithTheSystemsMessages) {
  core::Owned<tSRecord> r(new tSRecord(t_));
  core::Owned<core::tStream> s = MemoryStream();
  s->Put(r.get());
  struct Case {
    const char* base;
    const char* table;
    const char* message;
  } cases[] = {{"OTHER", "T", "Не найдена БД \"OTHER\"."},
               {"", "T", "Не найдена БД \"\"."},
               {"SHOP", "GONE", "Не найдена подсхема \"T\"."}};
  for (const Case& c : cases) {
    StreamDataBaseName() = c.base;
    t_->PutSubSchemaName(c.table);
    // The refused Get has moved the stream, so each case starts again at the beginning.
    s->Seek(0);
    EXPECT_EQ(ErrorOf([&] { core::Owned<core::tSObject> o(s->Get()); }), c.message) << c.base;
  }
  t_->PutSubSchemaName("T");
}

// A record whose table vanished is read whole before it is refused, so that the reader may go
// on with the next object.
TEST_F(BoundRecordTest, AVanishedTableIsRefusedPastTheWholeRecord) {
  core::Owned<tSRecord> r(new tSRecord(t_));
  core::Owned<core::tStream> s = MemoryStream();
  s->Put(r.get());
  // A marker right behind the record. It can be read back at the end only if the refused load
  // stopped exactly there.
  s->WriteU16(0xBEEF);
  StreamDataBaseName() = "SHOP";
  t_->PutSubSchemaName("GONE");
  s->Seek(0);
  std::string message;
  // Another exception type would escape and fail the test, and a load that succeeds leaves the
  // message empty, which fails the comparison.
  try {
    core::Owned<core::tSObject> o(s->Get());
  } catch (const EMissingTable& e) {
    message = e.what();
  }
  t_->PutSubSchemaName("T");
  EXPECT_EQ(message, "Не найдена подсхема \"T\".");
  EXPECT_EQ(s->ReadU16(), 0xBEEF);
}

TEST_F(BoundRecordTest, NoTableAndOverlongTablesAreRefused) {
  EXPECT_EQ(ErrorOf([] { tSRecord r(nullptr); }),
            "Ошибка инициализации инт. записи: некорректная подсхема");
  TSubSchema* wide = CreateSubSchema(&def_, "WIDE", "", "");
  // The same schema field may be bound to a table repeatedly. With 256 fields the record is
  // refused, and with one removed the 255 left are accepted, so 255 is the limit.
  for (int i = 0; i < 256; ++i) CreateSubSchemaField(wide, a_, 0, "", "");
  EXPECT_NE(ErrorOf([&] { tSRecord r(wide); }), "");
  wide->Fields().AtFree(0);
  EXPECT_EQ(tSRecord(wide).FieldNum(), 255);
}

}  // namespace
}  // namespace dblayer::testing
