/*
 * Checks the conversions between byte codes and their text, both as dotted decimal groups and as
 * pairs of hexadecimal digits. The tests call free functions on local arrays and share no state.
 * Where a function writes to an array, the array holds known values beforehand, so the
 * expectations show which bytes a call stored and which it left alone.
 */
#include "core/byte_codes.h"

#include <gtest/gtest.h>

#include <array>

namespace core {
namespace {

TEST(ByteCodes, CodeToStrPadsEachGroup) {
  const uint8_t code[] = {1, 2, 200, 0};
  EXPECT_EQ(CodeToStr(code, 2, 2), "01.02");
  EXPECT_EQ(CodeToStr(code, 4, 1), "1.2.200.0");
  EXPECT_EQ(CodeToStr(code + 2, 1, 2), "200");  // wider numbers are not cut
  EXPECT_EQ(CodeToStr(code, 0, 2), "");
}

TEST(ByteCodes, CodeOk) {
  struct Case {
    const char* text;
    size_t count;
    bool ok;
  } cases[] = {
      {"1.2", 3, true},          {"254.1", 3, true}, {"1..2", 3, true},  // a run of dots is one
      {".1.", 2, true},          {"0", 3, true},     {"1.0.0", 3, true},
      {"1.0.3", 3, false},  // non-zero after zero
      {"255.1", 3, false},  // first group above 254
      {"1.256", 3, false},       {"", 3, false},     {"...", 3, false},
      {"1.2.3.4", 3, false},     {"1.a", 3, false},  {"1. 2", 3, false},
      {"-1", 3, false},          {"1", 0, false},    {"00000000000000000001", 1, true},
      {"99999999999", 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOk(c.text, c.count), c.ok) << c.text;
}

TEST(ByteCodes, StrToCodeWritesOnlyTheTextsGroups) {
  // The 9s mark untouched bytes. "3.40" has two groups, so the last two bytes must keep 9 although
  // four are allowed, and the refused "1.0.3" must not change even the first byte.
  std::array<uint8_t, 4> code = {9, 9, 9, 9};
  EXPECT_TRUE(StrToCode("3.40", 4, code.data()));
  EXPECT_EQ(code, (std::array<uint8_t, 4>{3, 40, 9, 9}));
  EXPECT_FALSE(StrToCode("1.0.3", 4, code.data()));
  EXPECT_EQ(code, (std::array<uint8_t, 4>{3, 40, 9, 9}));
}

TEST(ByteCodes, HexText) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0x10};
  EXPECT_EQ(BinaryToStr(bytes, 4), "00AB7F10");
  EXPECT_EQ(BinaryToStr(bytes, 0), "");

  std::array<uint8_t, 4> out = {1, 1, 1, 1};
  EXPECT_TRUE(StrToBinary("00ab7F", out.data(), out.size()));
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0x00, 0xAB, 0x7F, 1}));
  EXPECT_FALSE(StrToBinary("ABC", out.data(), out.size()));  // odd length
  out = {1, 1, 1, 1};
  EXPECT_FALSE(StrToBinary("12G4", out.data(), out.size()));  // pairs before the bad one stay
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0x12, 1, 1, 1}));
  // Five pairs cannot go into four bytes, and this is refused before anything is stored: out[0]
  // stays 0x12 instead of becoming 0x01.
  EXPECT_FALSE(StrToBinary("0102030405", out.data(), out.size()));  // does not fit
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0x12, 1, 1, 1}));
  EXPECT_TRUE(StrToBinary("", out.data(), 0));
}

}  // namespace
}  // namespace core
