/*
 * Pins the byte layout of the parts of a table's files: head, associator, data file with its
 * header copy and trailer, and the change log with its images. A typical test fills a structure,
 * encodes it, compares the result with a literal byte list, then decodes it back and checks that
 * damaged bytes give a particular negative code. The tests share no state beyond the small byte
 * builders at the top. Because the expected bytes are spelled out rather than computed, a change
 * to an encoder fails here even if its decoder changes along with it.
 */
#include "engine/table_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/file_header.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

// The ten bytes that each expected file header here begins with. Offset 7 holds the minor number,
// offset 8 the constant 2 and offset 9 the file kind, which are the offsets the damage table in
// DataFileWithCopyAndTrailer aims at.
Bytes Z(int kind, uint8_t minor) {
  return Bytes{'Z', 'a', 'r', 'n', 'e', 'x', 0, minor, 2, static_cast<uint8_t>(kind)};
}
void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}
Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

// Leaves kind and offset at their defaults; a caller that needs an offset sets it afterwards.
tElemDesc Field(const char* name, uint8_t type, uint16_t size, uint8_t flags = 0) {
  tElemDesc e;
  SetElemName(e, name);
  e.type = type;
  e.size = size;
  e.flags = flags;
  return e;
}

TEST(TableLayout, ElementDescriptionIs18Bytes) {
  tElemDesc e = Field("NAME", 0, 20, 1);
  e.offset = 7;
  uint8_t out[kElemDescSize];
  EncodeElemDesc(e, out);
  // Size 20 and offset 7 are words with the low byte first, then come two zero bytes and flags 1.
  // The name is padded with zeros to 11 bytes, which gives 7 + 11 = 18.
  Bytes expect{20, 0, 7, 0, 0, 0, 1, 'N', 'A', 'M', 'E'};
  Append(expect, Zeros(7));
  EXPECT_EQ(Bytes(out, out + 18), expect);
  tElemDesc back;
  DecodeElemDesc(out, back);
  EXPECT_EQ(std::string(back.name), "NAME");
  EXPECT_EQ(back.size, 20);
  EXPECT_EQ(back.offset, 7);
  EXPECT_EQ(back.KeyKind(), kKeyDuplicates);
}

TEST(TableLayout, HeadWithTwoElements) {
  tHeadHeader h;
  h.elements = 2;
  h.fields = 2;
  h.keyed = 2;
  h.field_length = 24;
  uint8_t header[kHeadHeaderSize];
  WriteHeadHeader(h, header);
  Bytes expect = Z(0, 1);
  Append(expect, {2, 0, 2, 0, 2, 0, 24, 0});
  Append(expect, Zeros(30));
  EXPECT_EQ(Bytes(header, header + 48), expect);

  uint8_t d1[16], d2[16];
  BuildHeadDesc(Field("NAME", 0, 20, kKeyDuplicates), d1);
  BuildHeadDesc(Field("CODE", 8, 4, kKeyUnique | 0x40 | 0x80), d2);
  EXPECT_EQ(Bytes(d1, d1 + 16),
            (Bytes{'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 20, 0}));
  // Byte 10 joins the key kind in the high half with the type in the low half, so a unique key of
  // type 8 gives 0x28. Flags 0x40 and 0x80 move to byte 13 as 3.
  EXPECT_EQ(Bytes(d2, d2 + 16), (Bytes{'C', 'O', 'D', 'E', 0, 0, 0, 0, 0, 0, 0x28, 0, 0, 3, 4, 0}));

  tHeadHeader back;
  ASSERT_EQ(ReadHeadHeader(header, sizeof header, back), 0);
  EXPECT_EQ(back.field_length, 24);
  // A descriptor does not store the field's offset. ParseHeadDesc takes it from the running sum
  // and adds the size, so descriptors must be parsed in order from zero: NAME gets 0, CODE gets
  // 20, and the sum ends at 24.
  uint32_t running = 0;
  tElemDesc e1, e2;
  ASSERT_EQ(ParseHeadDesc(d1, running, e1), 0);
  ASSERT_EQ(ParseHeadDesc(d2, running, e2), 0);
  EXPECT_EQ(e2.offset, 20);
  EXPECT_EQ(e2.flags, kKeyUnique | 0x40 | 0x80);
  EXPECT_EQ(running, 24u);
  EXPECT_EQ(ReadHeadHeader(header, 47, back), -kZnBadTableFile);
}

TEST(TableLayout, KeyDescriptorsAndTheirLimits) {
  tElemDesc compound;
  SetElemName(compound, "K1");
  compound.kind = kElemCompound;
  compound.size = 2;    // fields
  compound.offset = 1;  // first field, 1-based
  compound.flags = kKeyUnique;
  tElemDesc part;
  SetElemName(part, "K2");
  part.kind = kElemPart;
  part.size = 3;    // 1-based start
  part.offset = 2;  // field
  part.type = 5;    // part length
  part.flags = kKeyDuplicates;
  uint8_t c[16], p[16], longf[16];
  BuildHeadDesc(compound, c);
  BuildHeadDesc(part, p);
  BuildHeadDesc(Field("MEMO", 0, 400, kKeyDuplicates | 0x80), longf);
  // The 1-based first field 1 is stored as 0 in bytes 12 and 13, while the field count 2 is stored
  // as it is.
  EXPECT_EQ(Bytes(c + 10, c + 16), (Bytes{0x60, 0, 0, 0, 2, 0}));
  // Both 1-based numbers are stored less one: field 2 as 1, start 3 as 2. The part length 5 goes
  // into byte 11.
  EXPECT_EQ(Bytes(p + 10, p + 16), (Bytes{0x90, 5, 1, 0, 2, 0}));
  // At 400 bytes the field is written without its key kind and without flag 0x80. The size is
  // 0x190, low byte first.
  EXPECT_EQ(Bytes(longf + 10, longf + 16), (Bytes{0x00, 0, 0, 0, 0x90, 0x01}));
  uint32_t running = 0;
  tElemDesc back;
  ASSERT_EQ(ParseHeadDesc(p, running, back), 0);
  EXPECT_EQ(back.kind, kElemPart);
  EXPECT_EQ(back.size, 3);
  EXPECT_EQ(back.offset, 2);
  EXPECT_EQ(back.type, 5);
  // Turns 0x90 into 0xD0, so the compound bit 0x40 and the part bit 0x80 are both set, a
  // combination the parser refuses.
  p[10] |= 0xC0;
  EXPECT_EQ(ParseHeadDesc(p, running, back), -kZnBadElement);
}

TEST(TableLayout, AssociatorHeaderAndKeyHeads) {
  tAssocHeader h{2, 3, true};
  uint8_t out[kAssocHeaderSize];
  WriteAssocHeader(h, out);
  Bytes expect = Z(1, 3);
  Append(expect, {0x68, 0x73, 0x0B, 0x8F, 28, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(Bytes(out, out + 28), expect);
  tAssocHeader back;
  ASSERT_EQ(ReadAssocHeader(out, 28, back), 0);
  EXPECT_EQ(back.records, 2u);
  EXPECT_TRUE(back.indexed);
  out[20] ^= 1;  // a flipped count no longer matches the CRC
  EXPECT_EQ(ReadAssocHeader(out, 28, back), -kZnBadAssociator);

  uint8_t kh[12];
  WriteKeyHead({100, 36}, kh);
  EXPECT_EQ(Bytes(kh, kh + 12), (Bytes{0, 0, 0, 0, 100, 0, 0, 0, 36, 0, 0, 0}));
  tKeyHead k;
  EXPECT_EQ(ReadKeyHead(kh, k), 0);
  kh[0] = 1;
  EXPECT_EQ(ReadKeyHead(kh, k), -kZnBadAssociator);
  // The first word is restored, so the next refusal can come only from the top bit set in the last
  // number.
  kh[0] = 0;
  kh[11] = 0x80;
  EXPECT_EQ(ReadKeyHead(kh, k), -kZnBadAssociator);
}

TEST(TableLayout, DataFileWithCopyAndTrailer) {
  tDataHeader h;
  h.storage = kStoreTrim;
  h.record_length = 7;
  h.records = 2;
  const Bytes data{1, 0, 0, 'a', 0, 2, 0, 0, 'b'};
  Bytes file = BuildDataFile(h, data);
  // Header, data, header copy and trailer: 52 + 9 + 52 + 18 = 131 bytes, so the copy starts at 61
  // and the trailer at 113.
  ASSERT_EQ(file.size(), 52u + 9 + 52 + 18);
  Bytes header = Z(2, 4);
  Append(header, {0xE1, 0xEB, 0xF8, 0x5F, 52, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0, 2, 0, 0, 0});
  Append(header, Zeros(12));
  Append(header, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 52), header);
  EXPECT_EQ(Bytes(file.begin() + 52, file.begin() + 61), data);
  EXPECT_EQ(Bytes(file.begin() + 61, file.begin() + 113), header);
  Bytes trailer(file.end() - 18, file.end());
  // The trailer repeats the first 18 bytes of the header except for bytes 10 to 13, which hold a
  // checksum of its own.
  Bytes expect_trailer(header.begin(), header.begin() + 18);
  expect_trailer[10] = 0x86;
  expect_trailer[11] = 0x24;
  expect_trailer[12] = 0x9D;
  expect_trailer[13] = 0x10;
  EXPECT_EQ(trailer, expect_trailer);

  tDataHeader back;
  ASSERT_EQ(ReadDataHeader(file.data(), file.size(), file.size(), back), 0);
  EXPECT_EQ(back.data_length, 9u);
  EXPECT_EQ(back.storage, kStoreTrim);
  int64_t copy = 0;
  // Only the trailer and the file size are needed to find the copy: 131 - 18 - 52 = 61.
  ASSERT_EQ(LocateDataHeaderCopy(trailer.data(), file.size(), copy), 0);
  EXPECT_EQ(copy, 61);

  struct Damage {
    size_t offset;
    uint8_t value;
    int result;
  };
  // Damage to the signature, version or kind bytes has its own code; damage further into the
  // header is reported as a bad data file.
  for (const Damage& d : {Damage{20, 9, -kZnBadDataFile}, Damage{9, 3, -kZnWrongFileKind},
                          Damage{7, 0, -kZnOldFileVersion}, Damage{8, 1, -kZnOldFileVersion},
                          Damage{0, 'z', -kZnNotZarnexFile}, Damage{16, 1, -kZnBadDataFile}}) {
    Bytes bad = file;
    bad[d.offset] = d.value;
    EXPECT_EQ(ReadDataHeader(bad.data(), bad.size(), bad.size(), back), d.result) << d.offset;
  }
  // The header at offset 0 damaged: its copy is still found through the trailer.
  Bytes bad = file;
  bad[30] ^= 0xFF;
  EXPECT_EQ(ReadDataHeader(bad.data(), bad.size(), bad.size(), back), -kZnBadDataFile);
  ASSERT_EQ(LocateDataHeaderCopy(bad.data() + bad.size() - 18, bad.size(), copy), 0);
  // The second argument is the number of bytes at hand and the third the size of the whole file,
  // so a copy can be read from a buffer of just 52 bytes.
  EXPECT_EQ(ReadDataHeader(bad.data() + copy, 52, bad.size(), back), 0);
  EXPECT_EQ(ReadDataHeader(file.data(), 17, 17, back), -kZnBadDataFile);
}

TEST(TableLayout, DataHeaderOlderMinorsAndTemplate) {
  Bytes m1 = Z(2, 1);
  Append(m1, {9, 0, 4, 0, 0, 0});
  Append(m1, Zeros(8));
  Append(m1, {77, 0, 0, 0, 0, 0, 0, 0});
  Append(m1, Zeros(36));
  tDataHeader h;
  ASSERT_EQ(ReadDataHeader(m1.data(), m1.size(), m1.size(), h), 0);
  EXPECT_EQ(h.record_length, 9);
  EXPECT_EQ(h.records, 4u);
  EXPECT_EQ(h.surrogate, 77u);
  // No field of this 32-byte header holds 36. It equals both the 68 bytes of the file less the
  // header and 4 records of 9 bytes.
  EXPECT_EQ(h.data_length, 36u);
  EXPECT_EQ(h.header_size, 32u);
  // The same bytes that ReadDataHeader accepts are too old for amTestZnHeader.
  EXPECT_EQ(amTestZnHeader(m1.data(), kFkData), -kZnOldFileVersion);

  tDataHeader t;
  t.storage = kStoreTemplate;
  t.record_length = 5;
  t.record_template = {0, 0, 0, 'x', 'y'};
  t.slot_flags = {1, 0, 1};
  amPreparePswd(t.data_pswd, "pw");
  Bytes header = WriteDataHeader(t);
  ASSERT_EQ(header.size(), 52u + 5 + 3);
  // The template goes to disk enciphered under data_pswd and the slot flags after it as they are;
  // ReadDataHeader gives back the plain template without being handed a key.
  EXPECT_NE(Bytes(header.begin() + 52, header.begin() + 57), t.record_template);  // enciphered
  EXPECT_EQ(Bytes(header.begin() + 57, header.end()), t.slot_flags);
  tDataHeader back;
  ASSERT_EQ(ReadDataHeader(header.data(), header.size(), header.size() + 100, back), 0);
  EXPECT_EQ(back.record_template, t.record_template);
  EXPECT_EQ(back.slot_flags, t.slot_flags);
}

TEST(TableLayout, EmptyChangeLogParts) {
  tLogState s;
  s.total = 5;
  s.surrogate = 9;
  uint8_t zdn[32], zdr[32];
  WriteLogHeader(s, zdn);
  Bytes expect = Z(3, 1);
  Append(expect, {9, 0, 0, 0, 5, 0, 0});
  Append(expect, Zeros(15));
  EXPECT_EQ(Bytes(zdn, zdn + 32), expect);
  tPswdKey none{};
  WriteImagesHeader(40, none, zdr);
  expect = Z(4, 1);
  Append(expect, {40, 0});
  Append(expect, Zeros(20));
  EXPECT_EQ(Bytes(zdr, zdr + 32), expect);

  tLogState back;
  ASSERT_EQ(ReadLogHeader(zdn, 32, 5, back), 0);
  EXPECT_TRUE(back.Empty());
  EXPECT_EQ(back.NextImage(), 1u);
  EXPECT_EQ(back.EntriesEnd(), 32);
  EXPECT_EQ(ReadLogHeader(zdn, 32, 4, back), -kZnBadLog);  // 4 + 0 added != 5
  uint16_t rl = 0;
  tPswdKey k;
  ASSERT_EQ(ReadImagesHeader(zdr, 32, rl, k), 0);
  EXPECT_EQ(rl, 40);

  s.added = 2;
  s.deleted = 1;
  s.changed = 3;
  EXPECT_EQ(s.EntriesEnd(), 32 + 36);
  // Added and changed records have an image and deleted ones do not: 2 + 3 = 5 images of 40 bytes
  // after the 32-byte header.
  EXPECT_EQ(s.ImagesEnd(40), 32 + 5 * 40);
  // Images are numbered from 1, so the second starts at 32 + 40 = 72.
  EXPECT_EQ(s.ImageOffset(2, 40), 72);
}

}  // namespace
}  // namespace engine
