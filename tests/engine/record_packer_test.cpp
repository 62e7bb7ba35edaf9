#include "engine/record_packer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/key_compare.h"
#include "engine/result_codes.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

// Record number 2, a 10-byte string "ab", a 16-bit word 0x0102, a 4-byte string "wxyz".
const std::vector<tPackField> kFields = {{kFtText, 10}, {kFtWord, 2}, {kFtText, 4}};
Bytes Record() {
  Bytes r{2, 0, 0, 'a', 'b', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 2, 1, 'w', 'x', 'y', 'z'};
  return r;
}

TEST(RecordPacker, TrimmingLayout) {
  tZDTRecUnPacker p(kFields, nullptr, false);
  EXPECT_EQ(p.RecordLength(), 19u);
  Bytes out(p.MaxPacked());
  const size_t n = p.Pack(Record().data(), out.data());
  out.resize(n);
  // "ab" stored as 3 bytes; "wxyz" fills its field and gets no zero byte.
  EXPECT_EQ(out, (Bytes{2, 0, 0, 'a', 'b', 0, 2, 1, 'w', 'x', 'y', 'z'}));
  Bytes back(19, 0xEE);
  EXPECT_EQ(p.Unpack(out.data(), out.data() + out.size(), back.data()), 12);
  EXPECT_EQ(back, Record());
  Bytes word(2);
  EXPECT_EQ(p.ReadField(out.data(), out.data() + out.size(), 1, word.data()), 0);
  EXPECT_EQ(word, (Bytes{2, 1}));
  // A string is cut at a zero byte inside it.
  Bytes r = Record();
  r[5] = 0;
  r[6] = 'q';
  out.assign(p.MaxPacked(), 0);
  out.resize(p.Pack(r.data(), out.data()));
  EXPECT_EQ(out, (Bytes{2, 0, 0, 'a', 'b', 0, 2, 1, 'w', 'x', 'y', 'z'}));
}

TEST(RecordPacker, NoStringFieldsPackToFullLength) {
  tZDTRecUnPacker p({{kFtLongInt, 4}, {kFtDouble, 8}}, nullptr, false);
  Bytes r(15);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i + 1);
  Bytes out(p.MaxPacked());
  EXPECT_EQ(p.Pack(r.data(), out.data()), 15u);
  EXPECT_EQ(out, r);
}

TEST(RecordPacker, PerRecordCiphering) {
  tPswdKey key;
  amPreparePswd(key, "secret");
  tZDTRecUnPacker p(kFields, &key, false);
  Bytes out(p.MaxPacked());
  out.resize(p.Pack(Record().data(), out.data()));
  Bytes plain{2, 0, 0, 'a', 'b', 0, 2, 1, 'w', 'x', 'y', 'z'};
  ASSERT_EQ(out.size(), plain.size());
  tCipherState s;
  amInitPswd(key, 2, 19, s);
  for (size_t j = 0; j < plain.size(); ++j)
    EXPECT_EQ(out[j], j < 3 ? plain[j] : static_cast<uint8_t>(plain[j] ^ s.block[j % 8])) << j;
  Bytes back(19);
  EXPECT_EQ(p.Unpack(out.data(), out.data() + out.size(), back.data()), 12);
  EXPECT_EQ(back, Record());
  Bytes last(4);
  EXPECT_EQ(p.ReadField(out.data(), out.data() + out.size(), 2, last.data()), 0);
  EXPECT_EQ(last, (Bytes{'w', 'x', 'y', 'z'}));

  // Fixed mode (change-log images): the whole record raw, ciphered the same way.
  tZDTRecUnPacker fixed(kFields, &key, true);
  Bytes image(19);
  ASSERT_EQ(fixed.Pack(Record().data(), image.data()), 19u);
  Bytes expect = Record();
  CryptLogRecord(expect.data(), 19, &key);
  EXPECT_EQ(image, expect);
}

TEST(RecordPacker, TruncatedPackedRecordIsAnError) {
  tZDTRecUnPacker p(kFields, nullptr, false);
  const Bytes packed{2, 0, 0, 'a', 'b', 0, 2, 1, 'w', 'x', 'y', 'z'};
  Bytes back(19);
  for (size_t cut : {0, 2, 4, 7, 11})
    EXPECT_EQ(p.Unpack(packed.data(), packed.data() + cut, back.data()), -kZnBadDataFile) << cut;
}

// A text of any length is stored up to its first zero byte without its trailing blanks,
// whatever bytes it holds before them and after the zero.
TEST(RecordPacker, TextsOfEveryLengthEndWhereTheirValueEnds) {
  const uint8_t kValue[] = {0x01, 0x80, 0xFF, 'A', 0x7F, ' ', 'z'};
  for (uint32_t length : {1u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u}) {
    const tZDTRecUnPacker p({{kFtText, length}, {kFtWord, 2}}, nullptr, false);
    for (uint32_t used = 0; used <= length; ++used) {
      for (bool cut : {false, true}) {
        if (cut && used == length) continue;
        SCOPED_TRACE(testing::Message() << length << " " << used << (cut ? " cut" : ""));
        // `used` bytes, the last not a blank, then blanks, or a zero and other bytes.
        Bytes value(length, ' ');
        for (uint32_t k = 0; k < used; ++k) value[k] = kValue[k % 7];
        if (used > 0 && value[used - 1] == ' ') value[used - 1] = 'b';
        if (cut)
          for (uint32_t k = used; k < length; ++k) value[k] = k == used ? 0 : 'q';
        Bytes record{7, 0, 0};
        record.insert(record.end(), value.begin(), value.end());
        record.insert(record.end(), {4, 3});
        Bytes out(p.MaxPacked());
        out.resize(p.Pack(record.data(), out.data()));
        Bytes want{7, 0, 0};
        want.insert(want.end(), value.begin(), value.begin() + used);
        if (used < length) want.push_back(0);
        want.insert(want.end(), {4, 3});
        EXPECT_EQ(out, want);
        Bytes back(record.size(), 0xEE);
        EXPECT_EQ(p.Unpack(out.data(), out.data() + out.size(), back.data()),
                  static_cast<int32_t>(out.size()));
        std::fill(value.begin() + used, value.end(), ' ');
        Bytes plain{7, 0, 0};
        plain.insert(plain.end(), value.begin(), value.end());
        plain.insert(plain.end(), {4, 3});
        EXPECT_EQ(back, plain);
      }
    }
  }
}

TEST(RecordPacker, TemplateLayout) {
  // Slots: 0 record number (flagged), 1 string (flagged), 2 word (not), 3 string (flagged).
  Bytes tmpl{2, 0, 0, 'a', 'b', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 'q', ' ', ' ', ' '};
  tZDTNewRecUnPacker p(kFields, tmpl, {1, 1, 0, 1});
  EXPECT_EQ(p.MaxPacked(), 19u + 3 + 1);
  Bytes out(p.MaxPacked());
  // Equal to the template in the number and the first string: bitmap 0b011, then the word
  // and the last string.
  out.resize(p.Pack(Record().data(), out.data()));
  EXPECT_EQ(out, (Bytes{0x03, 2, 1, 'w', 'x', 'y', 'z'}));
  Bytes back(19);
  EXPECT_EQ(p.Unpack(out.data(), out.data() + out.size(), back.data()), 7);
  EXPECT_EQ(back, Record());

  // A record equal to the template in every flagged slot stores the bitmap and the word.
  out.assign(p.MaxPacked(), 0);
  out.resize(p.Pack(tmpl.data(), out.data()));
  EXPECT_EQ(out, (Bytes{0x07, 0, 0}));
  // Another record number is stored raw.
  Bytes r = Record();
  r[0] = 9;
  out.assign(p.MaxPacked(), 0);
  out.resize(p.Pack(r.data(), out.data()));
  EXPECT_EQ(out, (Bytes{0x02, 9, 0, 0, 2, 1, 'w', 'x', 'y', 'z'}));
  EXPECT_EQ(p.Unpack(out.data(), out.data() + 5, back.data()), -kZnBadDataFile);
}

}  // namespace
}  // namespace engine
