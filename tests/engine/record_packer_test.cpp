#include "engine/record_packer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/byte_order.h"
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

// Unpack tells whether Pack gives the stored bytes back: only for texts stored without a
// blank before their end, nothing ciphered, and a whole record's bytes at hand.
TEST(RecordPacker, UnpackTellsWhetherPackGivesTheStoredBytesBack) {
  struct Case {
    const char* what;
    Bytes stored;
    bool canonical;
  } cases[] = {
      {"as Pack stores it", {2, 0, 0, 'a', 'b', 0, 2, 1, 'w', 'x', 'y', 'z'}, true},
      {"an empty text", {2, 0, 0, 0, 2, 1, 'w', 'x', 'y', 'z'}, true},
      {"a blank before the end mark", {2, 0, 0, 'a', ' ', 0, 2, 1, 'w', 'x', 'y', 'z'}, false},
      {"a full text ending in a blank",
       {2, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', ' ', 2, 1, 'w', 'x', 'y', 'z'},
       false},
      {"the last text ending in a blank", {2, 0, 0, 'a', 'b', 0, 2, 1, 'w', 'x', 'y', ' '}, false},
  };
  tZDTRecUnPacker p(kFields, nullptr, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // As records lie in the data file: more bytes after this one's.
    Bytes stream = c.stored;
    stream.insert(stream.end(), p.RecordLength(), 0x5A);
    Bytes record(p.RecordLength());
    bool canonical = !c.canonical;
    EXPECT_EQ(p.Unpack(stream.data(), stream.data() + stream.size(), record.data(), canonical),
              static_cast<int32_t>(c.stored.size()));
    EXPECT_EQ(canonical, c.canonical);
    Bytes packed(p.MaxPacked());
    packed.resize(p.Pack(record.data(), packed.data()));
    EXPECT_EQ(packed == c.stored, c.canonical);
    // The last record of a file, without a whole record's bytes after its start, is not told.
    EXPECT_EQ(p.Unpack(c.stored.data(), c.stored.data() + c.stored.size(), record.data(),
                       canonical),
              static_cast<int32_t>(c.stored.size()));
    EXPECT_EQ(canonical, c.stored.size() >= p.RecordLength() && c.canonical);
  }
  // Ciphered records are never told canonical.
  tPswdKey key;
  amPreparePswd(key, "secret");
  tZDTRecUnPacker ciphered(kFields, &key, false);
  Bytes stream(ciphered.MaxPacked() * 2);
  stream.resize(ciphered.Pack(Record().data(), stream.data()) + ciphered.RecordLength());
  Bytes record(ciphered.RecordLength());
  bool canonical = true;
  EXPECT_GT(ciphered.Unpack(stream.data(), stream.data() + stream.size(), record.data(), canonical),
            0);
  EXPECT_FALSE(canonical);
  EXPECT_EQ(record, Record());
}

// A text of any length is stored up to its first zero byte without its trailing blanks,
// whatever bytes it holds before them and after the zero.
TEST(RecordPacker, TextsOfEveryLengthEndWhereTheirValueEnds) {
  const uint8_t kValue[] = {0x01, 0x80, 0xFF, 'A', 0x7F, ' ', 'z'};
  for (uint32_t length : {1u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u, 25u, 40u, 63u, 64u, 65u, 100u}) {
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
        // Followed by other bytes, as records lie in the data file, the record is read
        // whole at once.
        Bytes stream = out;
        stream.insert(stream.end(), p.RecordLength(), 0x5A);
        Bytes whole(record.size(), 0xEE);
        bool canonical = false;
        EXPECT_EQ(p.Unpack(stream.data(), stream.data() + stream.size(), whole.data(), canonical),
                  static_cast<int32_t>(out.size()));
        EXPECT_EQ(whole, plain);
        EXPECT_TRUE(canonical);
      }
    }
  }
}

// The trimming layout written out field by field, as a reader of the data file sees it.
Bytes PackedByHand(const std::vector<tPackField>& fields, const Bytes& record,
                   const tPswdKey* key) {
  Bytes out(record.begin(), record.begin() + 3);
  size_t at = 3;
  for (const tPackField& f : fields) {
    const uint8_t* v = &record[at];
    if (f.type != kFtText) {
      out.insert(out.end(), v, v + f.length);
    } else {
      size_t n = 0;
      while (n < f.length && v[n] != 0) ++n;
      while (n > 0 && v[n - 1] == ' ') --n;
      out.insert(out.end(), v, v + n);
      if (n < f.length) out.push_back(0);
    }
    at += f.length;
  }
  if (key != nullptr) {
    tCipherState s;
    amInitPswd(*key, GetU24(record.data()), static_cast<uint32_t>(record.size()), s);
    for (size_t j = 3; j < out.size(); ++j) out[j] ^= s.block[j % 8];
  }
  return out;
}

// Layouts where texts and runs of other fields meet in every way, each record packed and
// read back: packed alone, followed by more bytes (as records lie in the data file), and
// cut short by one byte; plain and ciphered.
TEST(RecordPacker, EveryLayoutPacksAsWrittenByHandAndReadsBack) {
  const std::vector<std::vector<tPackField>> layouts = {
      {{kFtText, 10}, {kFtLongInt, 4}},
      {{kFtWord, 2}, {kFtLongInt, 4}, {kFtDouble, 8}, {kFtText, 12}},
      {{kFtText, 3}, {kFtText, 9}, {kFtText, 16}, {kFtByte, 1}},
      {{kFtLongWord, 4}, {kFtText, 16}, {kFtSmallInt, 2}, {kFtText, 5}, {kFtBinary, 20}},
      {{kFtDouble, 8}, {kFtText, 40}, {kFtText, 1}, {kFtLongInt, 4}, {kFtText, 8}},
      {{kFtBinary, 3}, {kFtLongInt, 4}, {kFtWord, 2}},
      {{kFtByte, 1}, {kFtText, 2}},
  };
  tPswdKey secret;
  amPreparePswd(secret, "secret");
  // Values of a text: full, ending in a blank or many, shorter with a zero and bytes after
  // it, empty, all blanks.
  const auto text = [](uint32_t length, int kind, Bytes& v) {
    v.assign(length, ' ');
    const uint32_t used = kind == 0 ? length : kind == 1 ? length - 1 : kind == 2 ? length / 3 : 0;
    for (uint32_t k = 0; k < used; ++k) v[k] = static_cast<uint8_t>('a' + (k * 7 + length) % 26);
    if (kind == 3 && length > 2) {
      v[1] = 0;
      v[2] = 'z';
    }
  };
  for (size_t l = 0; l < layouts.size(); ++l) {
    const auto& fields = layouts[l];
    for (const tPswdKey* key :
         {static_cast<const tPswdKey*>(nullptr), static_cast<const tPswdKey*>(&secret)}) {
      const tZDTRecUnPacker p(fields, key, false);
      for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(testing::Message()
                     << "layout " << l << (key ? " ciphered" : "") << " kind " << kind);
        Bytes record{static_cast<uint8_t>(9 + kind), 1, 0};
        Bytes v;
        for (size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].type == kFtText) {
            text(fields[i].length, (kind + static_cast<int>(i)) % 5, v);
          } else {
            v.assign(fields[i].length, 0);
            for (uint32_t k = 0; k < v.size(); ++k) v[k] = static_cast<uint8_t>(0xF0 - k * i);
          }
          record.insert(record.end(), v.begin(), v.end());
        }
        ASSERT_EQ(record.size(), p.RecordLength());
        Bytes out(p.MaxPacked(), 0xEE);
        out.resize(p.Pack(record.data(), out.data()));
        const Bytes want = PackedByHand(fields, record, key);
        ASSERT_EQ(out, want);
        // As it reads back: text after its end blank.
        Bytes plain = record;
        size_t at = 3;
        for (const tPackField& f : fields) {
          bool ended = false;
          for (uint32_t k = 0; f.type == kFtText && k < f.length; ++k)
            if (ended || plain[at + k] == 0) {
              ended = true;
              plain[at + k] = ' ';
            }
          at += f.length;
        }
        Bytes stream = out;
        stream.insert(stream.end(), p.RecordLength(), 0x5A);
        for (size_t end : {out.size(), stream.size()}) {
          Bytes back(record.size(), 0xEE);
          EXPECT_EQ(p.Unpack(stream.data(), stream.data() + end, back.data()),
                    static_cast<int32_t>(out.size()))
              << end;
          EXPECT_EQ(back, plain) << end;
          at = 3;
          for (size_t i = 0; i < fields.size(); ++i) {
            Bytes value(fields[i].length);
            EXPECT_EQ(p.ReadField(stream.data(), stream.data() + end, i, value.data()), 0);
            EXPECT_TRUE(std::equal(value.begin(), value.end(), plain.begin() + at)) << i;
            at += fields[i].length;
          }
        }
        Bytes back(record.size());
        EXPECT_EQ(p.Unpack(out.data(), out.data() + out.size() - 1, back.data()), -kZnBadDataFile);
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
