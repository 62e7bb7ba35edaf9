/*
 * Checks the handling of CP866 letters, from literals up to whole texts. Plain literals must be
 * compiled to CP866 bytes, and OemChar must give the same bytes from UTF-8 literals. Folding is
 * then checked for single bytes and for texts. The text checks are written with plain literals, so
 * they mean what they show only while the first test passes.
 */
#include "core/case_tables.h"

#include <gtest/gtest.h>

#include <array>

#include "core/code_pages.h"

namespace core {
namespace {

TEST(Charset, NarrowLiteralsAreCp866) {
  const char* a = "а";
  EXPECT_EQ(static_cast<uint8_t>(a[0]), 0xA0);
  EXPECT_EQ(static_cast<uint8_t>("Ё"[0]), 240);
  EXPECT_EQ(static_cast<uint8_t>("я"[0]), 239);
}

TEST(Charset, OemCharGivesTheCp866LetterWhateverTheLiteralCharset) {
  static_assert(OemChar(u8"а") == '\xA0' && OemChar(u8"Ё") == '\xF0' && OemChar(u8"x") == 'x');
  EXPECT_EQ(OemChar(u8"я"), "я"[0]);
  EXPECT_EQ(OemChar(u8"Р"), "Р"[0]);
  EXPECT_EQ(OemChar(u8"ё"), "ё"[0]);
  // Every Russian letter is the one the conversion tables give.
  static constexpr char8_t kLetters[] =
      u8"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
  // Each letter takes two bytes in UTF-8 and sizeof also counts the closing zero: (133 - 1) / 2 =
  // 66 letters.
  constexpr size_t kCount = (sizeof kLetters - 1) / 2;
  constexpr auto kCodes = []() consteval {
    std::array<char, kCount> codes{};
    for (size_t i = 0; i < kCount; ++i) {
      const char8_t letter[3] = {kLetters[2 * i], kLetters[2 * i + 1], 0};
      codes[i] = OemChar(letter);
    }
    return codes;
  }();
  for (size_t i = 0; i < kCount; ++i) {
    // Joins the five low bits of the first byte with the six of the second: 0xD0 0x90 gives 0x10
    // << 6 | 0x10 = 0x410, the letter А.
    const char32_t cp = char32_t((kLetters[2 * i] & 0x1F) << 6 | (kLetters[2 * i + 1] & 0x3F));
    EXPECT_EQ(OemCharToUnicode(kCodes[i]), cp) << i;
  }
}

TEST(CaseTables, Cp866Folding) {
  // Small letters lie in two runs with different distances to their capitals: 175 - 143 = 32, but
  // 224 - 144 = 80. Ё and ё are the neighbours 240 and 241.
  struct Case {
    uint8_t in, up, lo;
  } cases[] = {
      {160, 128, 160}, {240, 240, 241}, {241, 240, 241}, {252, 252, 252},
      {'a', 'A', 'a'}, {'Z', 'Z', 'z'}, {175, 143, 175}, {224, 144, 224},
      {239, 159, 239}, {159, 159, 239}, {176, 176, 176}, {'0', '0', '0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpCase(c.in), c.up) << int(c.in);
    EXPECT_EQ(LoCase(c.in), c.lo) << int(c.in);
  }
}

TEST(CaseTables, CompareTextFoldsCyrillic) {
  EXPECT_EQ(CompareText("Привет", "пРИВЕТ"), 0);
  EXPECT_EQ(CompareText("ёлка", "ЁЛКА"), 0);
  EXPECT_LT(CompareText("абв", "абг"), 0);
  EXPECT_GT(CompareText("абвг", "абв"), 0);
  EXPECT_EQ(UpperCase("Ёжик abc"), "ЁЖИК ABC");
  EXPECT_EQ(LowerCase("ЁЖИК ABC"), "ёжик abc");
}

TEST(CaseTables, CompareStructIsUnsigned) {
  const uint8_t a[] = {1, 200, 3}, b[] = {1, 100, 3};
  // As signed bytes 200 would be -56 and sort below 100, turning both results round.
  EXPECT_EQ(CompareStruct(a, b, 3), 1);
  EXPECT_EQ(CompareStruct(b, a, 3), -1);
  EXPECT_EQ(CompareStruct(a, a, 3), 0);
  EXPECT_EQ(CompareStruct(a, b, 0), 0);
}

}  // namespace
}  // namespace core
