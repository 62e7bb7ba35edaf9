// The image application's messages: fixed bytes of each record, and every cut and every
// flipped byte of an answer refused with its words or read as some other well-formed answer.
#include "dataentry/photo_proto.h"

#include <gtest/gtest.h>

#include <string>

namespace dataentry {
namespace {

// Pins down the byte layout that tWireWriter produces and the way tWireReader takes it apart
// again. Records are compared as hex text, read back field by field, and then damaged by cutting,
// flipping and wrong lengths. The reader is used in a fixed order: the record methods are called
// without checking, and End afterwards tells whether a read failed or bytes were left over, with
// the reason in words. Frame lengths are checked separately through ReadFrameLength.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) h += d[c >> 4], h += d[c & 15];
  return h;
}

// The values make the layout visible: the key has four different bytes, so it shows as 04030201,
// and 1.5 is the double 3FF8000000000000, which ends in f83f when written low byte first.
tVimoraActionInfo SampleAction() {
  tVimoraActionInfo a;
  a.Action = kActionAdd;
  a.Key = 0x01020304;
  a.FileName = "a.jpg";
  a.Note = "\xD0\xAF";  // one Cyrillic letter, UTF-8
  a.Kind = 7;
  a.DateTime = 1.5;
  return a;
}

TEST(PhotoProtoTest, RecordsGoFieldByFieldLittleEndian) {
  // A string is its byte length as a 32-bit number and then its bytes, with no terminator. The
  // frame length leaves itself out: in the setup case 0c is 12, the slot number and two fields of
  // 4 bytes each.
  struct Case {
    const char* name;
    std::string bytes, hex;
  } cases[] = {
      {"setup", tWireWriter().U32(kSlotPhotoSetup).Setup({1, 65}).Framed(),
       "0c000000" "0a000000" "01000000" "41000000"},
      {"action", tWireWriter().Action(SampleAction()).Body(),
       "01000000" "04030201" "05000000" "612e6a7067" "02000000" "d0af" "07000000" "00000000"
       "000000000000f83f"},
      {"export", tWireWriter().Export({1, 9, 1000, 1, 3, "x"}).Body(),
       "01000000" "09000000" "e8030000" "01000000" "03000000" "01000000" "78"},
      {"params", tWireWriter().Params({31, "c", "d", "t", "k", "l", "g", "e"}).Body(),
       "1f000000" "0100000063" "0100000064" "0100000074" "010000006b" "010000006c"
       "0100000067" "0100000065"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.bytes), c.hex) << c.name;
}

TEST(PhotoProtoTest, WrittenRecordsReadBackWhole) {
  const tVimoraActionInfo a = SampleAction();
  const std::string body = tWireWriter().Action(a).U32(1).Body();
  tWireReader r(body);
  const tVimoraActionInfo b = r.Action();
  EXPECT_EQ(r.U32(), 1u);
  std::string why;
  // End succeeds only when every byte was used, so this also proves that the reader and the writer
  // agree on the record's length.
  ASSERT_TRUE(r.End(&why)) << why;
  EXPECT_EQ(b.Action, a.Action);
  EXPECT_EQ(b.Key, a.Key);
  EXPECT_EQ(b.FileName, a.FileName);
  EXPECT_EQ(b.Note, a.Note);
  EXPECT_EQ(b.Kind, a.Kind);
  EXPECT_EQ(b.DateTime, a.DateTime);

  const tVimoraParams p{5, "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE", "/db/FOTO.ZST", "FOTOS", "KEY", "/tmp/l.txt", "/log/", "/x/"};
  const std::string params = tWireWriter().Params(p).Body();
  tWireReader rp(params);
  const tVimoraParams q = rp.Params();
  ASSERT_TRUE(rp.End(&why)) << why;
  EXPECT_EQ(q.Table, p.Table);
  EXPECT_EQ(q.Exchange, p.Exchange);
}

TEST(PhotoProtoTest, FaultsOfABodyAreNamed) {
  // An empty export record is five numbers and a string length, so its first 20 bytes stop just
  // before that length and each case can supply a bad string of its own. In the oversized case no
  // string bytes follow, yet the length is what gets named, so the limit is checked before the
  // bytes left. C0 AF is an overlong form of a slash, which UTF-8 forbids, and an embedded zero
  // byte is refused with the same words.
  struct Case {
    std::string body, why;
  } cases[] = {
      {tWireWriter().U32(kActionAdd).U32(0).Str("a.jpg").Body().substr(0, 12), "сообщение обрезано"},
      {tWireWriter().Export({}).U32(0).Body(), "лишние байты в конце сообщения"},
      {tWireWriter().Export({}).Body().substr(0, 20) + tWireWriter().U32(kMaxPhotoString + 1).Body(), "слишком длинная строка"},
      {tWireWriter().Export({}).Body().substr(0, 20) + tWireWriter().Str("\xC0\xAF").Body(), "строка не в кодировке UTF-8"},
      {tWireWriter().Export({}).Body().substr(0, 20) + tWireWriter().Str(std::string("a\0b", 3)).Body(), "строка не в кодировке UTF-8"},
  };
  for (const Case& c : cases) {
    tWireReader r(c.body);
    // The result is dropped on purpose: the reader remembers the fault and End reports it.
    r.Export();
    std::string why;
    EXPECT_FALSE(r.End(&why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(PhotoProtoTest, EveryCutAndEveryFlippedByteOfAnActionEndsCleanly) {
  const std::string body = tWireWriter().Action(SampleAction()).U32(1).Body();
  // The body is 39 bytes, 35 for the action and 4 for the number after it. A cut at 35 leaves the
  // action whole, and the failure then comes from the last read.
  for (size_t cut = 0; cut < body.size(); ++cut) {
    const std::string part = body.substr(0, cut);
    tWireReader r(part);
    r.Action();
    r.U32();
    std::string why;
    EXPECT_FALSE(r.End(&why)) << cut;
    EXPECT_FALSE(why.empty());
  }
  for (size_t at = 0; at < body.size(); ++at) {
    // The masks flip the lowest bit, the highest bit and all bits. A changed key still reads as a
    // good record, so success is allowed; what must hold then is that the strings are no longer
    // than the body they came from.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::string b = body;
      b[at] = char(uint8_t(b[at]) ^ flip);
      tWireReader r(b);
      const tVimoraActionInfo a = r.Action();
      r.U32();
      std::string why;
      if (r.End(&why)) EXPECT_LE(a.FileName.size() + a.Note.size(), b.size());
      else EXPECT_FALSE(why.empty());
    }
  }
}

TEST(PhotoProtoTest, FrameLengthsOutsideTheBoundsAreRefused) {
  // The length covers the 4-byte slot number, so 4 is the smallest that is accepted and
  // kMaxPhotoMessage the largest. Two bytes are too few to hold a length at all.
  struct Case {
    std::string four;
    bool ok;
  } cases[] = {{tWireWriter().U32(4).Body(), true},
               {tWireWriter().U32(kMaxPhotoMessage).Body(), true},
               {tWireWriter().U32(3).Body(), false},
               {tWireWriter().U32(kMaxPhotoMessage + 1).Body(), false},
               {std::string("\x04\x00", 2), false}};
  for (const Case& c : cases) {
    uint32_t n = 0;
    std::string why;
    EXPECT_EQ(ReadFrameLength(c.four, &n, &why), c.ok) << Hex(c.four);
  }
}

}  // namespace
}  // namespace dataentry
