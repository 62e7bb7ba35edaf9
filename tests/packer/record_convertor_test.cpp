// Record conversion: fields paired by name, each pair converted by the kind its types call
// for, and every change on the way reported with its problem code.
#include <cstring>
#include <string>
#include <vector>

#include "core/date_pictures.h"
#include "dblayer/field_types.h"
#include "packer/record_convertor.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace packer::testing {
namespace {

using namespace dblayer;
using Bytes = std::vector<uint8_t>;

// Checks the converter at two levels: a single field through Convert and FromText, which return
// the destination's raw bytes with the problem code, and a whole record through ConvertRecord,
// where problems arrive by callback. Collect gathers those callbacks in a static list, which SetUp
// empties before each test. Tables of cases fix both the value and the code, since a value may be
// altered or zeroed without any code being given. The last tests cover the questions asked about a
// pair of layouts and the refusal of null records.
struct Report {
  uint16_t code;
  int32_t record;
  int16_t field;
};
// A static list, because Collect is a plain function passed by address and has no fixture to write
// to.
std::vector<Report>& Reports() {
  static std::vector<Report> reports;
  return reports;
}
// Leaves out the record pointer, so a stored report does not depend on how long the record lives.
void Collect(uint16_t code, int32_t record, int16_t field, tIARecord*) {
  Reports().push_back({code, record, field});
}

// Size is the declared maximum and not the stored length: a ftAsciz or ftBinary field of size 4
// takes 5 bytes.
struct FieldSpec {
  uint8_t type;
  uint16_t size;
};

class RecordConvertorTest : public dblayer::testing::DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    Reports().clear();
  }
  // Fields are numbered from 1 in the order given. The buffer is allocated last, when all the
  // field lengths are known; values can be set only after that.
  static tMemRecord* Record(const std::string& name, const std::vector<std::pair<std::string, FieldSpec>>& fields) {
    auto* r = new tMemRecord(static_cast<int>(fields.size()), name, name);
    for (const auto& [field, spec] : fields) r->AddField(spec.type, spec.size, field);
    r->AllocateRecord();
    return r;
  }
  // Converts the value of a one-field record of `from` into one of `to`; the destination's
  // bytes and the code.
  static std::pair<Bytes, uint16_t> Convert(FieldSpec from, const void* value, FieldSpec to) {
    tMemRecord* source = Record("SRC", {{"F", from}});
    tMemRecord* dest = Record("DST", {{"F", to}});
    source->SetField(1, value);
    TRecordConvertor c;
    c.Create(source, nullptr, dest);
    // Passes the field numbers directly, so pairing by name plays no part here. With no report
    // routine given, the returned code is the only sign of a problem.
    const uint16_t code = c.ConvertField(1, 1);
    // Takes the full stored length, so the tests also see the terminator and the padding.
    Bytes bytes(dest->FieldLen(1));
    dest->GetField(1, bytes.data());
    return {bytes, code};
  }
  static std::pair<Bytes, uint16_t> FromText(const std::string& text, FieldSpec to) {
    Bytes z(text.begin(), text.end());
    // SetField copies the whole field, so the buffer must be longer than a 30-character text with
    // its terminator; 40 zero-padded bytes are enough. Longer case texts would need both numbers
    // raised.
    z.resize(40, 0);
    return Convert({ftAsciz, 30}, z.data(), to);
  }
  template <class T>
  static T As(const Bytes& bytes) {
    // Copies the bytes, since the vector gives no promise of the alignment or type that a cast
    // would need. The field must hold at least sizeof(T) bytes.
    T v{};
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
  }
};

TEST_F(RecordConvertorTest, TextIntoNumbers) {
  struct Case {
    std::string text;
    uint8_t type;
    int32_t value;
    uint16_t code;
  };
  // Foreign characters are dropped and the rest is used: "x5" gives 5 with kConvBadChars. A lost
  // fraction gives kConvNumber but keeps the whole part, so 12.50 becomes 12. A value outside the
  // type becomes 0 and is not clipped: 70000 exceeds the 32767 of a 16-bit field, 3000000000 the
  // 2147483647 of a 32-bit one. Text with two points gives 0, and empty text gives 0 without a
  // code.
  for (const Case& c : std::vector<Case>{{"  12.50  ", ftInteger, 12, kConvNumber},
                                         {"12a", ftInteger, 12, kConvBadChars},
                                         {"", ftInteger, 0, 0},
                                         {"-7", ftInteger, -7, 0},
                                         {"x5", ftLongInt, 5, kConvBadChars},
                                         {"1.2.3", ftLongInt, 0, kConvBadChars},
                                         {"70000", ftInteger, 0, kConvNumber},
                                         {"-70000", ftInteger, 0, kConvNumber},
                                         {"x70000", ftLongInt, 70000, kConvBadChars},
                                         {"3000000000", ftLongInt, 0, kConvNumber},
                                         {"255", ftByte, 255, 0}}) {
    SCOPED_TRACE(c.text);
    const auto [bytes, code] = FromText(c.text, {c.type, 6});
    // Each type is read at its own width: the 16-bit read keeps the sign of -7, and a 32-bit read
    // would run past such a field.
    const int32_t value = c.type == ftInteger ? As<int16_t>(bytes) : c.type == ftByte ? bytes[0] : As<int32_t>(bytes);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(RecordConvertorTest, NumbersBetweenTypes) {
  const int32_t big = 70000;
  auto [to16, code16] = Convert({ftLongInt, 11}, &big, {ftInteger, 6});
  // An overflow gives 0, not the low 16 bits, which would be 4464.
  EXPECT_EQ(As<int16_t>(to16), 0);
  EXPECT_EQ(code16, kConvNumber);
  const double close = 1.004;
  auto [single, code_single] = Convert({ftDouble, 10}, &close, {ftSingle, 10});
  // Rounding to single precision is not counted as a problem, so the code stays 0.
  EXPECT_FLOAT_EQ(As<float>(single), 1.004f);
  EXPECT_EQ(code_single, 0);
  const int32_t small = 200;
  auto [code_bytes, code_code] = Convert({ftLongInt, 11}, &small, {ftCode, 2});
  // A small number goes into the first byte of the code and the rest is zero.
  EXPECT_EQ(code_bytes, (Bytes{200, 0}));
  EXPECT_EQ(code_code, 0);
  const uint8_t code[2] = {17, 3};
  auto [number, code_number] = Convert({ftCode, 2}, code, {ftLongInt, 11});
  // Only the first byte counts: the result is 17, not a combination with the 3 behind it, and the
  // loss is not reported.
  EXPECT_EQ(As<int32_t>(number), 17);
  EXPECT_EQ(code_number, 0);
  const int16_t n = -42;
  auto [text, code_text] = Convert({ftInteger, 6}, &n, {ftAsciz, 10});
  EXPECT_STREQ(reinterpret_cast<const char*>(text.data()), "-42");
  EXPECT_EQ(code_text, 0);
}

TEST_F(RecordConvertorTest, TextIntoLogicalsDatesTimesAndCodes) {
  struct Case {
    std::string text;
    uint8_t type;
    Bytes bytes;
  };
  const uint16_t first_feb = core::DateStringToDate("dd/mm/yy", "01/02/03");
  // 0xFFFF marks a date that could not be read. Without this check a failed parse would become the
  // expected value below.
  ASSERT_NE(first_feb, 0xFFFF);
  // Dates and times are stored low byte first, so the expected bytes are split off in that order.
  const Bytes feb = {static_cast<uint8_t>(first_feb), static_cast<uint8_t>(first_feb >> 8)};
  const int32_t time = core::TimeStringToTime("hh:mm", "10:30");
  const Bytes half_past = {static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8),
                           static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 24)};
  // Text that cannot be read gives zero and no code, unlike the numbers. "ДА" and "Да" are true,
  // but "да" is false. A date may use other separators, but must have the two-digit parts of the
  // picture, so "1.2.2003" gives 0. A code takes one byte for each part between the points.
  for (const Case& c : std::vector<Case>{{"ДА", ftBoolean, {1}},
                                         {" Да ", ftBoolean, {1}},
                                         {"да", ftBoolean, {0}},
                                         {"1.2.2003", ftDate, {0, 0}},
                                         {"01-02-03", ftDate, feb},
                                         {"01.02.03", ftDate, feb},
                                         {"/  /", ftDate, {0, 0}},
                                         {"10:30", ftTime, half_past},
                                         {"25:99", ftTime, {0, 0, 0, 0}},
                                         {"1.12.3", ftCode, {1, 12, 3}}}) {
    SCOPED_TRACE(c.text);
    // The three-part code needs three bytes to compare equal; the other types are given 8.
    const auto [bytes, code] = FromText(c.text, {c.type, static_cast<uint16_t>(c.type == ftCode ? 3 : 8)});
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(code, 0);
  }
}

TEST_F(RecordConvertorTest, TextsAndBinariesCutToTheirMaximum) {
  struct Case {
    std::string text;
    FieldSpec to;
    Bytes bytes;
    uint16_t code;
  };
  // Text for a binary is read as pairs of hex digits, and an odd last digit fills the upper half
  // of its byte: "ABC" gives AB C0. One wrong digit clears the whole value, so "AG" leaves no AB
  // or A0 behind. Trailing spaces do not count: "Ли " is stored with length 2 and no code. A
  // ftString begins with its length, a ftAsciz ends with a zero.
  for (const Case& c : std::vector<Case>{{"ABC", {ftBinary, 4}, {0xAB, 0xC0, 0, 0, 0}, 0},
                                         {"abcdef0102", {ftBinary, 2}, {0xAB, 0xCD, 0}, kConvTextCut},
                                         {"AG", {ftBinary, 2}, {0, 0, 0}, kConvBadChars},
                                         {"Иванов  ", {ftAsciz, 4}, {0x88, 0xA2, 0xA0, 0xAD, 0}, kConvTextCut},
                                         {"Ли ", {ftString, 4}, {2, 0x8B, 0xA8, 0, 0}, 0}}) {
    SCOPED_TRACE(c.text);
    const auto [bytes, code] = FromText(c.text, c.to);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(code, c.code);
  }
  // Five bytes of data and a sixth for the closing byte that a binary of size 5 also stores.
  const uint8_t bin[6] = {1, 2, 0xFE, 4, 5, 0};
  auto [cut, cut_code] = Convert({ftBinary, 5}, bin, {ftBinary, 3});
  EXPECT_EQ(cut, (Bytes{1, 2, 0xFE, 0}));
  EXPECT_EQ(cut_code, kConvBinaryCut);
  auto [hex, hex_code] = Convert({ftBinary, 5}, bin, {ftAsciz, 12});
  // Two digits for each byte, so 5 bytes need 10 of the 12 characters and nothing is cut.
  EXPECT_STREQ(reinterpret_cast<const char*>(hex.data()), "0102FE0405");
  EXPECT_EQ(hex_code, 0);
}

TEST_F(RecordConvertorTest, RecordReportsEachProblemAndFillsUniqueFields) {
  // OLD has no partner in the destination. It is passed over without a report, which is why only
  // two are expected below.
  tMemRecord* source = Record("SRC", {{"NAME", {ftAsciz, 10}}, {"QTY", {ftAsciz, 10}}, {"OLD", {ftLongInt, 11}}});
  tMemRecord* dest = Record("DST", {{"ID", {ftCode, 2}},
                                    {"QTY", {ftInteger, 6}},
                                    {"NAME", {ftAsciz, 3}},
                                    {"KEPT", {ftLongInt, 11}},
                                    {"NUM", {ftAsciz, 12}}});
  // Sets the bit that makes the converter fill ID and NUM, which have no source field, with the
  // record number. It is added by OR so that the other bits stay.
  dest->SetSpecific(1, dest->FieldSpecific(1) | 0x4000);
  dest->SetSpecific(5, dest->FieldSpecific(5) | 0x4000);
  source->SetAsStringByNumber(1, "Petrov");
  source->SetAsStringByNumber(2, "12a");
  dest->SetAsIntegerByNumber(4, 77);
  TRecordConvertor c;
  c.Create(source, Collect, dest);
  EXPECT_TRUE(c.MayConvert());
  EXPECT_FALSE(c.FullIdentic());
  // False means that at least one field had a problem; the remaining fields are converted all the
  // same.
  EXPECT_FALSE(c.ConvertRecord(300));
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[0].code, kConvBadChars);
  // Reports follow the destination's order and use its numbers: QTY as 2, then NAME as 3, although
  // NAME is field 1 in the source.
  EXPECT_EQ(Reports()[0].field, 2);
  EXPECT_EQ(Reports()[1].code, kConvTextCut);
  EXPECT_EQ(Reports()[1].field, 3);
  EXPECT_EQ(Reports()[1].record, 300);
  Bytes id(2);
  dest->GetField(1, id.data());
  // The record number is spread over the bytes of the code with 255 as the base: 300 = 1 * 255 +
  // 45.
  EXPECT_EQ(id, (Bytes{1, 45}));
  EXPECT_EQ(dest->GetAsIntegerByNumber(2), 12);
  EXPECT_EQ(dest->GetAsStringByNumber(3), "Pet");
  // No same-named source and not unique: left as it was.
  EXPECT_EQ(dest->GetAsIntegerByNumber(4), 77);
  EXPECT_EQ(dest->GetAsStringByNumber(5), "300");
  // The method, when set, is told in place of the routine.
  int told = 0;
  c.SetErrorMethod([&](uint16_t, int32_t, int16_t, tIARecord*) { ++told; });
  // The two reports of the first conversion are still in the list and would hide whether the
  // routine was called again.
  Reports().clear();
  c.ConvertRecord(5);
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(Reports().empty());
  dest->GetField(1, id.data());
  // A number that fits one byte stands in the first, and the second is cleared, so the 45 from
  // record 300 does not remain.
  EXPECT_EQ(id, (Bytes{5, 0}));
}

TEST_F(RecordConvertorTest, SameLayoutIsFullyIdentical) {
  tMemRecord* source = Record("A", {{"X", {ftAsciz, 10}}, {"Y", {ftLongInt, 11}}});
  TRecordConvertor same;
  // CopyIRec returns a more general record type, hence the cast to the one Create takes.
  same.Create(source, nullptr, dynamic_cast<tMemRecord*>(source->CopyIRec()));
  EXPECT_TRUE(same.FullIdentic());
  TRecordConvertor longer;
  longer.Create(Record("A", {{"X", {ftAsciz, 12}}, {"Y", {ftLongInt, 11}}}), nullptr,
                Record("B", {{"X", {ftAsciz, 10}}, {"Y", {ftLongInt, 11}}}));
  // Names and types agree, but X is 12 long on one side and 10 on the other, so the record cannot
  // count as identical and its fields must be converted.
  EXPECT_FALSE(longer.FullIdentic());
  TRecordConvertor none;
  none.Create(Record("A", {{"X", {ftDate, 8}}}), nullptr, Record("B", {{"X", {ftBinary, 4}}}));
  // X exists on both sides, but a date has no conversion into a binary, so no usable pair is left.
  EXPECT_FALSE(none.MayConvert());
}

TEST_F(RecordConvertorTest, MissingRecordIsRefused) {
  TRecordConvertor c;
  try {
    c.Create(nullptr, nullptr, nullptr);
    // Reached only when Create accepts the null records. An exception of another type is not
    // caught here and fails the test as well.
    FAIL();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Ошибка инициализации конвертора инт. записей: некорректная инт. запись(и)");
  }
}

}  // namespace
}  // namespace packer::testing
