// The compact record form: map sizes, the bytes of each value kind, reading back.
#include <cstring>

#include "dblayer/record_stream.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

class RecordStreamTest : public DbLayerTest {
 protected:
  // `count` 4-byte integer fields named F1, F2, ...
  static core::Owned<tMemRecord> Integers(int count) {
    core::Owned<tMemRecord> r(new tMemRecord(count, "INTS", ""));
    for (int n = 1; n <= count; ++n) r->AddField(ftLongInt, 11, "F" + std::to_string(n));
    r->AllocateRecord();
    return r;
  }
  // A text of 10 (code 1), a memo of 300 (code 5), a length-byte text of 10 (code 6), a date.
  static core::Owned<tMemRecord> Texts() {
    core::Owned<tMemRecord> r(new tMemRecord(4, "TXT", ""));
    r->AddField(ftAsciz, 10, "A");
    r->AddField(ftMemo, 300, "M");
    r->AddField(ftString, 10, "S");
    r->AddField(ftDate, 8, "D");
    r->AllocateRecord();
    return r;
  }
  static Bytes Written(tIARecord& r) {
    core::Owned<core::tStream> s = MemoryStream();
    WriteRecord(s.get(), &r);
    return Contents(*s);
  }
  static void SetRaw(tIARecord& r, int n, const Bytes& value) {
    Bytes raw(r.FieldLen(n), 0);
    std::memcpy(raw.data(), value.data(), std::min(value.size(), raw.size()));
    r.SetField(n, raw.data());
  }
  static Bytes Raw(tIARecord& r, int n) {
    Bytes raw(r.FieldLen(n), 0);
    r.GetField(n, raw.data());
    return raw;
  }
};

TEST_F(RecordStreamTest, EmptyRecordIsItsMapAloneSizedTwiceTheBits) {
  for (auto [fields, map] : {std::pair{4, 1}, {10, 3}, {33, 9}}) {
    core::Owned<tMemRecord> r = Integers(fields);
    EXPECT_EQ(Written(*r), Bytes(static_cast<size_t>(map), 0)) << fields;
  }
}

TEST_F(RecordStreamTest, OnlyFieldNineOfTenSetsOneBitOfTheSecondByte) {
  core::Owned<tMemRecord> r = Integers(10);
  r->SetAsIntegerByNumber(9, 0x01020304);
  EXPECT_EQ(Written(*r), (Bytes{0x00, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01}));
  // Every field of 33 set: five bytes of bits, the last holding field 33 only, four of zeros.
  core::Owned<tMemRecord> all = Integers(33);
  for (int n = 1; n <= 33; ++n) all->SetAsIntegerByNumber(n, n);
  const Bytes bytes = Written(*all);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 9), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(bytes.size(), 9u + 33 * 4);
}

TEST_F(RecordStreamTest, TextsAreWrittenWithoutTheirBlanks) {
  core::Owned<tMemRecord> r = Texts();
  SetRaw(*r, 1, {'a', 'b', 'c', ' ', ' '});
  SetRaw(*r, 2, {'x', 'y', ' '});
  SetRaw(*r, 3, {6, ' ', 'w', 'o', '\t', ' ', ' '});
  const uint16_t day = 0x1234;
  r->SetField(4, &day);
  EXPECT_EQ(Written(*r), (Bytes{0x0F, 3, 'a', 'b', 'c', 2, 0, 'x', 'y', 2, 'w', 'o', 0x34, 0x12}));

  // Blanks, tabs and 0xFF are no data; a type 6 text of codes up to 32 neither.
  core::Owned<tMemRecord> blank = Texts();
  SetRaw(*blank, 1, {' ', '\t', 0xFF});
  SetRaw(*blank, 2, {'\r', '\n'});
  SetRaw(*blank, 3, {3, ' ', 1, ' '});
  EXPECT_EQ(Written(*blank), Bytes{0x00});
}

TEST_F(RecordStreamTest, ReadingBackClearsWhatTheMapLeavesOut) {
  core::Owned<tMemRecord> source = Texts();
  SetRaw(*source, 1, {'a', 'b', 'c', ' '});
  SetRaw(*source, 3, {4, ' ', 'q', ' ', ' '});
  core::Owned<core::tStream> s = MemoryStream();
  WriteRecord(s.get(), source.get());

  core::Owned<tMemRecord> target = Texts();
  SetRaw(*target, 1, {'z', 'z', 'z', 'z', 'z'});
  SetRaw(*target, 2, {'o', 'l', 'd'});
  const uint16_t day = 77;
  target->SetField(4, &day);
  s->Seek(0);
  ReadRecord(s.get(), target.get());
  EXPECT_EQ(Raw(*target, 1), (Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Raw(*target, 2), Bytes(301, 0));
  EXPECT_EQ(Raw(*target, 3), (Bytes{1, 'q', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Raw(*target, 4), (Bytes{0, 0}));
}

TEST_F(RecordStreamTest, BadStreamsAreRefusedAndTheRecordKept) {
  core::Owned<tMemRecord> r = Texts();
  SetRaw(*r, 1, {'k', 'e', 'p', 't'});
  // A text of 11 characters for a field of 10; then a stream that ends inside a value.
  for (const Bytes& stored : {Bytes{0x01, 11, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'},
                              Bytes{0x04, 11, 'a'}, Bytes{}}) {
    core::Owned<core::tStream> s = MemoryStream(stored);
    EXPECT_THROW(ReadRecord(s.get(), r.get()), core::EStreamException);
    EXPECT_EQ(r->GetAsStringByNumber(1).substr(0, 4), "kept");
  }
  EXPECT_EQ(ErrorOf([&] { WriteRecord(nullptr, r.get()); }), "WriteRecord: поток не задан.");
  EXPECT_EQ(ErrorOf([&] { ReadRecord(nullptr, r.get()); }), "ReadRecord: поток не задан.");
}

}  // namespace
}  // namespace dblayer::testing
