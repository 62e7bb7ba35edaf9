#include "engine/cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace engine {
namespace {

using Bytes = std::array<uint8_t, 8>;

// Tables enciphered by other stations depend on these bytes: they must never change.
TEST(Cipher, PreparedKeyAndKeyBlocksAreFixed) {
  tPswdKey key;
  amPreparePswd(key, "ABC");
  EXPECT_EQ(key, (Bytes{0x97, 0x8D, 0x13, 0xF3, 0x47, 0x4F, 0x90, 0x0D}));
  tCipherState s;
  amInitPswd(key, 0, 4096, s);
  EXPECT_EQ(s.block, (Bytes{0x87, 0x8D, 0x33, 0xF3, 0x47, 0x4F, 0x98, 0x0D}));
  amInitPswd(key, 1, 4096, s);
  EXPECT_EQ(s.block, (Bytes{0x79, 0x73, 0x32, 0x0C, 0xB8, 0xB1, 0x99, 0x8C}));
  amInitPswd(key, 0x00FFFF03, 4096, s);  // the sum carries out of 16 bits
  EXPECT_EQ(s.block, (Bytes{0x79, 0x71, 0x30, 0x0E, 0xBA, 0xB3, 0x9C, 0x8E}));
}

TEST(Cipher, PasswordLengthsAndInverse) {
  tPswdKey a, b, empty;
  amPreparePswd(a, "PASSWORD");
  amPreparePswd(b, "PASSWORDLONGER");
  EXPECT_EQ(a, b);  // only the first 8 characters count
  EXPECT_EQ(a, (Bytes{0x1F, 0x0C, 0x32, 0xC7, 0x73, 0xA8, 0xEF, 0x6D}));
  amPreparePswd(empty, "");
  EXPECT_EQ(empty, Bytes{});
  EXPECT_EQ(amPswdAddr(&empty), nullptr);
  EXPECT_EQ(amPswdAddr(nullptr), nullptr);
  EXPECT_EQ(amPswdAddr(&a), &a);

  std::string text;
  PwdToStr(a, text);
  EXPECT_EQ(text, "PASSWORD");
  tPswdKey c;
  amPreparePswd(c, "Ключ");
  PwdToStr(c, text);
  ASSERT_EQ(text.size(), 8u);
  EXPECT_EQ(text.substr(0, 4), "Ключ");
  EXPECT_EQ(static_cast<uint8_t>(text[4]), GetCipherTables().padding[4]);
  PwdToStr(empty, text);
  EXPECT_EQ(text, "");
}

TEST(Cipher, DataRoundTripAndPageBoundary) {
  tPswdKey key;
  amPreparePswd(key, "secret");
  std::vector<uint8_t> plain(3 * 4096 + 100);
  std::iota(plain.begin(), plain.end(), 0);
  std::vector<uint8_t> data = plain;
  CryptStreamData(data.data(), 0, data.size(), &key);
  EXPECT_NE(data, plain);
  CryptStreamData(data.data(), 0, data.size(), &key);
  EXPECT_EQ(data, plain);

  // 10 bytes at 4090: 6 bytes keyed by page 0, 4 by page 1.
  uint8_t buf[10] = {};
  CryptStreamData(buf, 4090, 10, &key);
  tCipherState p0, p1;
  amInitPswd(key, 0, 4096, p0);
  amInitPswd(key, 1, 4096, p1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[i], p0.block[(4090 + i) % 8]) << i;
  for (int i = 6; i < 10; ++i) EXPECT_EQ(buf[i], p1.block[(4090 + i) % 8]) << i;

  // Enciphering a piece at its own position equals enciphering the whole.
  std::vector<uint8_t> whole = plain, pieces = plain;
  CryptStreamData(whole.data(), 0, whole.size(), &key);
  CryptStreamData(pieces.data(), 0, 4090, &key);
  CryptStreamData(pieces.data() + 4090, 4090, pieces.size() - 4090, &key);
  EXPECT_EQ(whole, pieces);
}

// Byte i of a piece that starts at `position` is XORed with key byte (position + i) mod 8,
// whatever the piece's length and start (the bytes go eight at a time, the rest one by one),
// and the bytes around the piece are left alone.
TEST(Cipher, EachByteMeetsTheKeyByteOfItsPosition) {
  tPswdKey key;
  amPreparePswd(key, "secret");
  tCipherState s;
  amInitPswd(key, 77, 115, s);
  for (uint32_t position = 0; position < 12; ++position) {
    for (size_t count = 0; count <= 41; ++count) {
      SCOPED_TRACE(testing::Message() << position << " " << count);
      std::vector<uint8_t> data(count + 2);
      std::iota(data.begin(), data.end(), 1);
      const std::vector<uint8_t> plain = data;
      amCryptData(data.data() + 1, position, count, s);
      EXPECT_EQ(data.front(), plain.front());
      EXPECT_EQ(data.back(), plain.back());
      for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(data[1 + i], plain[1 + i] ^ s.block[(position + i) % 8]) << i;
    }
  }
}

TEST(Cipher, NoPasswordPassesThrough) {
  tPswdKey none{};
  std::vector<uint8_t> data(5000, 0x41), want = data;
  CryptStreamData(data.data(), 0, data.size(), &none);
  CryptStreamData(data.data(), 0, data.size(), nullptr);
  uint8_t record[20] = {1, 2, 3, 4, 5};
  uint8_t before[20];
  std::memcpy(before, record, 20);
  CryptLogRecord(record, 20, &none);
  EXPECT_EQ(data, want);
  EXPECT_EQ(0, std::memcmp(record, before, 20));
  EXPECT_EQ(amCryptoChar(&none, 0x1234), 0);
  EXPECT_EQ(amCryptoChar(nullptr, 0x1234), 0);
}

TEST(Cipher, LogRecordKeepsItsNumberPlain) {
  tPswdKey key;
  amPreparePswd(key, "log");
  uint8_t record[24];
  for (int i = 0; i < 24; ++i) record[i] = static_cast<uint8_t>(i * 7);
  record[0] = 0x10;
  record[1] = 0x20;
  record[2] = 0x00;
  uint8_t plain[24];
  std::memcpy(plain, record, 24);
  CryptLogRecord(record, 24, &key);
  EXPECT_EQ(0, std::memcmp(record, plain, 3));
  tCipherState s;
  amInitPswd(key, 0x2010, 24, s);
  for (int i = 3; i < 24; ++i) EXPECT_EQ(record[i], plain[i] ^ s.block[i % 8]) << i;
  CryptLogRecord(record, 24, &key);
  EXPECT_EQ(0, std::memcmp(record, plain, 24));
}

TEST(Cipher, AssociatorBytesRoundTrip) {
  tPswdKey key;
  amPreparePswd(key, "ABC");
  uint8_t k = amCryptoChar(&key, 0x0102);
  // value 0x0102: low byte becomes 3; key byte 3 (0xF3) rotated right by 1 is 0xF9,
  // then XORed with mask byte 3 (0x61).
  EXPECT_EQ(k, 0xF9 ^ 0x61);
  uint8_t data[5] = {1, 2, 3, 4, 5};
  amCryptAsso(data, 5, k);
  EXPECT_EQ(data[0], 1 ^ k);
  amCryptAsso(data, 5, k);
  EXPECT_EQ(data[4], 5);
}

TEST(Cipher, TablesAreASetting) {
  tPswdKey a, b;
  amPreparePswd(a, "AB");
  tCipherTables other = kDefaultCipherTables;
  other.padding[7] ^= 0xFF;
  SetCipherTables(other);
  amPreparePswd(b, "AB");
  SetCipherTables(kDefaultCipherTables);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace engine
