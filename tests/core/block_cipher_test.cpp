// The block cipher against the published example of the standard (the substitution boxes of
// GOST R 34.12-2015, under which GOST 28147-89 is the 64-bit cipher), the feedback chain
// against fixed bytes, and the all-zero state the compressed streams depend on.
#include "core/block_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The published boxes: box k maps nibble k of a word.
Bytes StandardBoxes() {
  return Hex(
      "0c0406020a050b090e080d0700030f01"
      "06080203090a050c010e04070b0d000f"
      "0b030508020f0a0d0e0107040c090600"
      "0c0802010d040f0607000a05030e090b"
      "070f050a0801060d0009030e0b04020c"
      "050d0f0609020c0a0b07080104030e00"
      "080e02050609010c0f040b000d0a0307"
      "01070e0d00050803040f0a06090c0b02");
}

// The example key ffeeddcc... written as eight little-endian words.
Bytes StandardKey() {
  return Hex("ccddeeff8899aabb4455667700112233f3f2f1f0f7f6f5f4fbfaf9f8fffefdfc");
}

class CryptographTest : public ::testing::Test {
 protected:
  void SetUpStandard() {
    Bytes key = StandardKey(), boxes = StandardBoxes();
    ASSERT_EQ(boxes.size(), kCipherTableSize);
    cipher_.SetKey(std::span<const uint8_t, kCipherKeySize>(key.data(), kCipherKeySize));
    cipher_.SetCTab(std::span<const uint8_t, kCipherTableSize>(boxes.data(), kCipherTableSize));
  }
  tCryptograph cipher_;
};

TEST_F(CryptographTest, BlockTransformMatchesPublishedExample) {
  SetUpStandard();
  // Plain text fedcba9876543210: A is its low word, B its high word.
  uint32_t a = 0x76543210, b = 0xfedcba98;
  cipher_.gost32(a, b);
  EXPECT_EQ(b, 0x4ee901e5u);
  EXPECT_EQ(a, 0xc2d8ca3du);
}

TEST_F(CryptographTest, FeedbackChainGivesFixedBytes) {
  SetUpStandard();
  Bytes data(24);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x30 + i);
  const Bytes plain = data;
  cipher_.EncryptData(data.data(), 3);
  EXPECT_EQ(data, Hex("223b1b92adf894188d83d2a4ba32a333371f1dc78954e0d9"));

  cipher_.ResetSynchroData();
  cipher_.DecryptData(data);
  EXPECT_EQ(data, plain);
}

TEST_F(CryptographTest, PiecewiseCallsContinueOneChain) {
  SetUpStandard();
  Bytes whole(64);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i * 37 + 5);
  Bytes pieces = whole;
  cipher_.EncryptData(whole.data(), 8);

  tCryptograph other;
  Bytes key = StandardKey(), boxes = StandardBoxes();
  other.SetKeyAsString(std::string(key.begin(), key.end()));
  other.SetCTabAsString(std::string(boxes.begin(), boxes.end()));
  other.EncryptData(pieces.data(), 1);
  other.EncryptData(pieces.data() + 8, 3);
  other.EncryptData(pieces.data() + 32, 0);  // nothing
  other.EncryptData(std::span<uint8_t>(pieces).subspan(32));
  EXPECT_EQ(pieces, whole);

  // Deciphering piecewise as well.
  other.ResetSynchroData();
  other.DecryptData(pieces.data(), 5);
  other.DecryptData(pieces.data() + 40, 3);
  for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i], uint8_t(i * 37 + 5)) << i;
}

// Without key and boxes each cipher block is the plain block xor the previous cipher block
// with its words exchanged; the first one after a reset is the plain block itself.
TEST_F(CryptographTest, NeverKeyedStateExchangesHalves) {
  Bytes data =
      Hex("0102030405060708"
          "1112131415161718"
          "2122232425262728");
  cipher_.EncryptData(data.data(), 3);
  EXPECT_EQ(data, Hex("0102030405060708"
                      "1414141c1414141c"
                      "3536373831323334"));
  cipher_.ResetSynchroData();
  cipher_.DecryptData(data.data(), 3);
  EXPECT_EQ(data, Hex("0102030405060708"
                      "1112131415161718"
                      "2122232425262728"));
}

TEST(Cryptograph, ShortKeyTextIsPaddedWithZeros) {
  tCryptograph padded, explicit_key;
  padded.SetKeyAsString("ab");
  Bytes key(kCipherKeySize, 0);
  key[0] = 'a';
  key[1] = 'b';
  explicit_key.SetKey(std::span<const uint8_t, kCipherKeySize>(key.data(), kCipherKeySize));
  Bytes boxes = StandardBoxes();
  padded.SetCTabAsString(std::string(boxes.begin(), boxes.begin() + 100));
  boxes.resize(100);
  boxes.resize(kCipherTableSize, 0);
  explicit_key.SetCTab(std::span<const uint8_t, kCipherTableSize>(boxes.data(), kCipherTableSize));
  Bytes x(16, 0x5A), y(16, 0x5A);
  padded.EncryptData(x.data(), 2);
  explicit_key.EncryptData(y.data(), 2);
  EXPECT_EQ(x, y);
}

TEST(Cryptograph, SucceededIsNotNegative) {
  EXPECT_TRUE(Succeeded(0));
  EXPECT_TRUE(Succeeded(1));
  EXPECT_FALSE(Succeeded(static_cast<int32_t>(0x80004005u)));
}

}  // namespace
}  // namespace core
