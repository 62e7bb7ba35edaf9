/*
 * Builds small in-memory records and checks their layout, name lookups, error messages, display
 * text and stream form against literal values. A record is defined field by field, then
 * AllocateRecord gives it a buffer, and values go in through checked setters or as raw bytes
 * copied over the data. Fields are numbered from 1, and multi-byte values lie low byte first. The
 * stream tests write a record, rewind, read it back and compare the bytes; the last one feeds cut
 * and altered streams to the same reader and then renders whatever it accepts.
 */
#include <cstring>
#include <functional>
#include <tuple>

#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

class RecordsTest : public DbLayerTest {
 protected:
  // A (code 13), B (code 11), C (code 6, size 10, specific 0x88).
  static core::Owned<tMemRecord> ThreeFields() {
    core::Owned<tMemRecord> r(new tMemRecord(3, "ABC", "abc"));
    r->AddField(ftLongInt, 11, "A");
    r->AddField(ftInteger, 6, "B");
    r->AddField(ftString, 10, "C");
    // This value keeps C out of the stored record: it has a place in memory after A and B, but
    // RecordLen stays at 4 + 2 = 6. It is set before AllocateRecord, which the layout checks
    // follow.
    r->SetSpecific(3, 0x88);
    r->AllocateRecord();
    return r;
  }
  // One field of the type with the display flags and width, the format byte set.
  static core::Owned<tMemRecord> Single(uint8_t type, uint16_t size, uint8_t viz, uint8_t width) {
    // The single field starts at offset 0, so tests may copy a raw value straight to Data(). The
    // format byte is set last, after the buffer exists; with it at 0 FieldToStr gives an empty
    // text.
    core::Owned<tMemRecord> r(new tMemRecord(1, "ONE", ""));
    r->AddField(type, size, "F");
    r->SetViz(1, viz);
    r->SetFullSize(1, width);
    r->AllocateRecord();
    r->SetFormat(1);
    return r;
  }
};

TEST_F(RecordsTest, OffsetsAndTheStoredRecord) {
  core::Owned<tMemRecord> r = ThreeFields();
  EXPECT_EQ(r->FieldOffset(1), 0u);
  EXPECT_EQ(r->FieldOffset(2), 4u);
  EXPECT_EQ(r->FieldOffset(3), 6u);
  EXPECT_EQ(r->RecordLen(), 6u);
  r->SetAsInteger("a", 0x01020304);
  r->SetAsInteger("B", -2);
  // C is readable afterwards although GetData does not deliver it.
  r->SetAsString("c", "text");
  uint8_t stored[6];
  r->GetData(stored);
  // -2 in two bytes is 0xFFFE, hence FE FF after the four bytes of A.
  EXPECT_EQ(Bytes(stored, stored + 6), (Bytes{4, 3, 2, 1, 0xFE, 0xFF}));
  EXPECT_EQ(r->GetAsString("C"), "text");
}

TEST_F(RecordsTest, AFieldLeftOutBeforeStoredOnesShiftsNothing) {
  core::Owned<tMemRecord> r(new tMemRecord(3, "X", ""));
  r->AddField(ftString, 10, "C");
  r->AddField(ftLongInt, 11, "A");
  r->AddField(ftInteger, 6, "B");
  r->SetSpecific(1, 0x88);
  r->AllocateRecord();
  // C comes first and takes 11 bytes in memory, a length byte and 10 characters, so memory offsets
  // and stored offsets differ: A is at 11 in memory but at 0 in the stored form.
  EXPECT_EQ(r->FieldOffset(2), 11u);
  EXPECT_EQ(r->RecordLen(), 6u);
  r->SetAsString("C", "abc");
  r->SetAsInteger("A", 7);
  r->SetAsInteger("B", 9);
  uint8_t stored[6];
  r->GetData(stored);
  EXPECT_EQ(Bytes(stored, stored + 6), (Bytes{7, 0, 0, 0, 9, 0}));
  const uint8_t back[6] = {1, 0, 0, 0, 2, 0};
  // Loading the six stored bytes must skip C and leave its text as it was.
  r->SetToData(back);
  EXPECT_EQ(r->GetAsInteger("A"), 1);
  EXPECT_EQ(r->GetAsInteger("B"), 2);
  EXPECT_EQ(r->GetAsString("C"), "abc");
}

TEST_F(RecordsTest, LookupsPreferAnAliasAnywhere) {
  core::Owned<tMemRecord> r(new tMemRecord(2, "R", ""));
  r->AddField(ftByte, 3, "NAME");
  r->AddField(ftByte, 3, "OTHER");
  r->SetAlias(1, "FIRST");
  // The alias equals field 1's own name except for case, which makes the lookup order visible.
  // Lookups work on the definitions, so no buffer is allocated here.
  r->SetAlias(2, "name");
  EXPECT_EQ(r->FieldFromName("Name"), 2);  // the alias beats field 1's own name
  EXPECT_EQ(r->FieldFromName("other"), 2);  // the own name, second pass
  EXPECT_EQ(r->FieldFromName("ИМЯ"), -1);
  // The second argument must match the record's own name, R, with case ignored; a wrong one gives
  // -1 even though the field exists.
  EXPECT_EQ(r->CvalFieldFromName("NAME", "r"), 2);
  EXPECT_EQ(r->CvalFieldFromName("NAME", "Q"), -1);
  EXPECT_EQ(ErrorOf([&] { r->FieldFromNameE("ИМЯ"); }), "Поле \"ИМЯ\" в инт. записи \"R\" не найдено.");
}

TEST_F(RecordsTest, ChecksGiveTheSystemsMessages) {
  core::Owned<tMemRecord> r = ThreeFields();
  r->AddField(ftByte, 3, "Y");
  r->AddField(ftChar, 1, "CH");
  // The new fields Y and CH become 4 and 5, so 6 is the first number past the end. Allocating
  // again gives them room in the buffer.
  r->AllocateRecord();
  struct Case {
    std::function<void()> f;
    const char* message;
  } cases[] = {
      {[&] { r->FieldType(0); }, "Ошибка доступа по неверному номеру поля инт. записи ABC: 0"},
      {[&] { r->SetAsIntegerByNumber(6, 1); },
       "Ошибка доступа по неверному номеру поля инт. записи ABC: 6"},
      {[&] { r->SetAsIntegerByNumber(4, 256); },
       "Ошибка установки поля инт. записи: некорректное значение. Запись \"ABC\", поле \"Y\", "
       "значение 256, должно быть от 0 до 255."},
      {[&] { r->GetAsStringByNumber(1); },
       "Ошибка доступа к полю инт. записи: неверный тип поля. Запись \"ABC\", поле \"A\"."},
      {[&] { r->SetAsString("CH", "ab"); },
       "Ошибка установки поля инт. записи: некорректное значение. Запись \"ABC\", поле \"CH\", "
       "значение \"ab\", должен быть 1 символ."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.f), c.message);
  // 255 is the upper limit itself, so it must pass where 256 was refused.
  r->SetAsIntegerByNumber(4, 255);
  EXPECT_EQ(r->GetAsInteger("Y"), 255);
  r->GetNField("NOSUCH", nullptr);  // unknown names do nothing
}

// A length byte that claims more than the field's width (blanks where a value was never
// put) gives the characters the field holds, never the byte past it.
TEST_F(RecordsTest, ALengthByteBeyondTheWidthReadsOnlyTheField) {
  // The width is 5 bytes, one for the length and four for characters. A blank in the length byte
  // claims 32 characters, and the read must stop at four.
  core::Owned<tMemRecord> r(new tMemRecord(1, "S", ""));
  r->AddField(ftString, 4, "S");
  r->AllocateRecord();
  const uint32_t width = r->FieldLen(1);
  ASSERT_GE(width, 2u);
  Bytes blanks(width, ' ');
  r->SetField(1, blanks.data());
  EXPECT_EQ(r->GetAsStringByNumber(1), std::string(width - 1, ' '));
  Bytes full(width, 'x');
  // The largest honest length, which must come back uncut.
  full[0] = uint8_t(width - 1);
  r->SetField(1, full.data());
  EXPECT_EQ(r->GetAsStringByNumber(1), std::string(width - 1, 'x'));
}

TEST_F(RecordsTest, DisplayText) {
  struct Case {
    uint8_t type;
    uint16_t size;
    // Bits seen in the cases: 0x01 aligns left, 0x02 centres, 0x04 aligns right, 0x08 shows a
    // zero, 0x10 pads with zeros and 0x40 groups digits. Centring -42 in 6 columns leaves 3 spare:
    // one goes left, two go right.
    uint8_t viz;
    uint8_t width;
    // Raw field bytes, low byte first. For the time case 0xC01E is 49182, and that many seconds
    // after midnight is 13:39:42, shown as 13:39. For dates, 0 and 0xFFFF both show empty slashes,
    // while 0xFF63 shows a word cut or padded to the width.
    Bytes value;
    // A text too long for its width gives up the last column to the mark \x10: 1234567 in 3
    // columns keeps just 12.
    const char* text;
  } cases[] = {
      {ftLongInt, 11, 0x04, 5, {0, 0, 0, 0}, "     "},         // zero: nothing to show
      {ftLongInt, 11, 0x0C, 5, {0, 0, 0, 0}, "    0"},         // unless shown
      {ftLongInt, 11, 0x14, 5, {42, 0, 0, 0}, "00042"},        // zero padding
      {ftLongInt, 11, 0x01, 3, {0x87, 0xD6, 0x12, 0}, "12\x10"},  // 1234567 cut to 3
      {ftAsciz, 10, 0x01, 4, {'a', 'b', 'c', 'd', 'e', 0}, "abc\x10"},
      {ftBoolean, 0, 0x01, 3, {1}, "Да "},
      {ftBoolean, 0, 0x04, 3, {0}, "Нет"},
      {ftDate, 0, 0x01, 8, {0, 0}, "  /  /  "},
      {ftDate, 0, 0x01, 10, {0xFF, 0xFF}, "  /  /    "},
      {ftDate, 0, 0x01, 8, {0x63, 0xFF}, "БЕССРОЧ."},
      {ftDate, 0, 0x01, 10, {0x63, 0xFF}, "БЕССРОЧНО "},
      {ftDate, 0, 0x01, 8, {59, 0}, "29/02/72"},
      {ftDate, 0, 0x01, 10, {60, 0}, "01/03/1872"},
      {ftTime, 0, 0x01, 5, {0x1E, 0xC0, 0, 0}, "13:39"},
      {ftMasked, 0, 0x01, 5, {1, 2}, "*****"},
      {ftBinary, 2, 0x01, 6, {0xAB, 0x01, 0x77}, "AB01  "},
      {ftCode, 3, 0x01, 8, {4, 12, 0}, "        "},  // info word not set: no levels
      {ftLongInt, 11, 0x41, 9, {0x87, 0xD6, 0x12, 0}, "1`234`567"},
      {ftInteger, 6, 0x02, 6, {0xD6, 0xFF}, " -42  "},  // centred
  };
  for (const Case& c : cases) {
    core::Owned<tMemRecord> r = Single(c.type, c.size, c.viz, c.width);
    // Copying past the setters lets a case hold values that they might refuse.
    std::memcpy(r->Data(), c.value.data(), c.value.size());
    EXPECT_EQ(r->FieldToStr(1), c.text) << int(c.type) << " viz " << int(c.viz);
  }
  core::Owned<tMemRecord> plain = Single(ftLongInt, 11, 0x01, 5);
  plain->SetFormat(0);
  EXPECT_EQ(plain->FieldToStr(1), "");  // no format byte: no padding
}

TEST_F(RecordsTest, RealsWithDecimalsAndGroups) {
  core::Owned<tMemRecord> r = Single(ftDouble, 17, 0x41, 20);
  const double v = 1234567.12345;
  std::memcpy(r->Data(), &v, 8);
  // The fraction is grouped from the point rightwards, giving 123`45, while the whole part is
  // grouped from the point leftwards.
  EXPECT_EQ(r->NumFieldToStr(1, 0, 5), "1`234`567.123`45    ");
  EXPECT_EQ(r->NumFieldToStr(1, 0, 2), "1`234`567.12        ");
  // Halves away from zero, and no sign on a zero.
  for (const auto& [value, decimals, text] : {std::tuple{0.125, 2, "0.13                "},
                                              std::tuple{-2.5, 0, "-3                  "},
                                              std::tuple{-0.004, 2, "0.00                "}}) {
    // 0.125 and -2.5 are exact in binary, so they are true halves and show the rounding rule
    // itself, not an error of representation.
    std::memcpy(r->Data(), &value, 8);
    EXPECT_EQ(r->NumFieldToStr(1, 0, static_cast<uint8_t>(decimals)), text) << value;
  }
  // The sign does not count as a digit, so no separator follows it directly.
  EXPECT_EQ(RecordDigitGroups("-1234"), "-1`234");
  EXPECT_EQ(RecordDigitGroups("abc"), "abc");
}

TEST_F(RecordsTest, DataExistence) {
  core::Owned<tMemRecord> r(new tMemRecord(4, "R", ""));
  r->AddField(ftAsciz, 5, "S");
  r->AddField(ftMemo, 5, "M");
  r->AddField(ftDate, 8, "D");
  r->AddField(ftCode, 3, "K");
  r->SetInfo(4, 0x0003);  // characteristic 0 counts as 1
  r->AllocateRecord();
  // A freshly allocated record has no data in these four types.
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(r->DataExist(n)) << n;
  r->SetAsString("S", " \t ");
  const char memo[] = "\r\n \xFF";
  r->SetField(2, memo);
  EXPECT_FALSE(r->DataExist(1));
  EXPECT_FALSE(r->DataExist(2));
  const uint8_t empty_date[] = {0xFF, 0xFF};
  r->SetField(3, empty_date);
  // 0xFFFF counts as data here, although the same date is displayed as empty slashes.
  EXPECT_TRUE(r->DataExist(3));
  EXPECT_EQ(r->FullSize(4), 3);  // as given to AddField
  // The qualified call runs the base class version, bypassing an override if there is one. It
  // gives 6 for this field, not the 3 from FullSize.
  EXPECT_EQ(r->tIARecord::IntFullSize(4), 6);  // 3 / 1 + 3
  EXPECT_EQ(r->FieldToStr(4), "0.0.0");
}

TEST_F(RecordsTest, StreamFormsByteForByte) {
  core::Owned<tMemRecord> r(new tMemRecord(2, "FULLNAME", "data"));
  r->AddField(ftLongInt, 11, "A");
  r->AddField(ftAsciz, 5, "S", "Full S");
  r->SetAlias(2, "AL");
  r->AllocateRecord();
  r->SetAsInteger("A", 0x11223344);
  r->SetAsString("S", "xy");
  const Bytes definitions = {
      0x02, 0x00,                                   // field count
      0x00, 0x00, 0x00, 0x00,                       // subject flags, kind
      0x00,                                         // format
      0x04, 'd', 'a', 't', 'a',                     // data name
      0x08, 'F', 'U', 'L', 'L', 'N', 'A', 'M', 'E', // full data name
      0x01, 'A', 0x01, 'A', 0x00, 0x00,             // names of A
      0x0D, 0x08, 0x00, 0x00, 0x00, 0x00,           // type, specific, display flags
      0x00,                                         // picture
      0x0B,                                         // display width
      0, 0, 0, 0, 0, 0, 0, 0,                       // bounds
      0x01, 'S', 0x06, 'F', 'u', 'l', 'l', ' ', 'S', 0x02, 'A', 'L', 0x02, 'A', 'L',
      0x01, 0x08, 0x00, 0x00, 0x00, 0x00,           // type, specific, display flags
      0x06, 0x00,                                   // width
      0x00,                                         // picture
      0x05,                                         // display width
  };
  core::Owned<core::tStream> s = MemoryStream();
  // The qualified call writes the definitions alone; the record's own Store below adds the data
  // after them.
  r->tRecord::Store(*s);
  EXPECT_EQ(Contents(*s), definitions);
  core::Owned<core::tStream> m = MemoryStream();
  r->Store(*m);
  Bytes full = definitions;
  // The data follow as four bytes of A, low byte first, then S in its full 6 bytes, zeros
  // included.
  full.insert(full.end(), {0x44, 0x33, 0x22, 0x11, 'x', 'y', 0, 0, 0, 0});
  EXPECT_EQ(Contents(*m), full);
  // Through the object stream by type number.
  core::Owned<core::tStream> g = MemoryStream();
  g->Put(r.get());
  // Put leaves the stream at its end, so it must be rewound before Get.
  g->Seek(0);
  core::Owned<core::tSObject> back(g->Get());
  // The pointer is borrowed: back keeps ownership and must outlive copy.
  auto* copy = dynamic_cast<tMemRecord*>(back.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetAsInteger("A"), 0x11223344);
  EXPECT_EQ(copy->FieldFromName("al"), 2);
  EXPECT_EQ(copy->DataFName(), "FULLNAME");
  core::Owned<core::tStream> again = MemoryStream();
  copy->Store(*again);
  // Writing the copy again compares the definitions and data in full, including parts the checks
  // above do not touch.
  EXPECT_EQ(Contents(*again), full);
  // The caller owns the record that CopyIRec returns.
  core::Owned<tIARecord> twin(r->CopyIRec());
  EXPECT_EQ(twin->GetAsString("S"), "xy");
}

TEST_F(RecordsTest, DamagedStreamsNeverCrash) {
  core::Owned<tMemRecord> r = ThreeFields();
  core::Owned<core::tStream> s = MemoryStream();
  s->Put(r.get());
  const Bytes bytes = Contents(*s);
  // Cuts run from the empty stream to one byte short of the whole, and each must throw, because no
  // shorter prefix is a complete object.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    core::Owned<core::tStream> part = MemoryStream(Bytes(bytes.begin(), bytes.begin() + cut));
    EXPECT_THROW(core::Owned<core::tSObject>(part->Get()), core::Exception) << cut;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    // Each byte is tried as zero, as 0xFF and with its top bit flipped. One of these may equal the
    // original byte or do no harm, so a successful read is accepted too.
    for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(bytes[at] ^ 0x80)}) {
      Bytes damaged = bytes;
      damaged[at] = value;
      core::Owned<core::tStream> part = MemoryStream(damaged);
      try {
        core::Owned<core::tSObject> back(part->Get());
        // Rendering the fields makes a wrong width or type that got through reading show itself
        // here. A core::Exception is a proper refusal; another exception type would still fail the
        // test.
        if (auto* record = dynamic_cast<tIARecord*>(back.get()))
          for (int n = 1; n <= record->FieldNum(); ++n) record->FieldToStr(n);
      } catch (const core::Exception&) {
      }
    }
  }
}

}  // namespace
}  // namespace dblayer::testing
