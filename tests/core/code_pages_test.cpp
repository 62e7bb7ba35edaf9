#include "core/code_pages.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Every Cyrillic letter of 866 in its 866 order: А..п, р..я, Ё, ё.
std::string AllOemCyrillic() {
  std::string s;
  for (int b = 0x80; b <= 0xAF; ++b) s += static_cast<char>(b);
  for (int b = 0xE0; b <= 0xF1; ++b) s += static_cast<char>(b);
  return s;
}

TEST(CodePages, EveryCyrillicLetterRoundTripsThrough1251AndUtf8) {
  std::string oem = AllOemCyrillic();
  std::string ansi = sOemToAnsi(oem);
  ASSERT_EQ(ansi.size(), oem.size());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(static_cast<uint8_t>(ansi[i]), 0xC0 + i) << i;
  EXPECT_EQ(static_cast<uint8_t>(ansi[64]), 0xA8);  // Ё
  EXPECT_EQ(static_cast<uint8_t>(ansi[65]), 0xB8);  // ё
  EXPECT_EQ(sAnsiToOem(ansi), oem);

  std::string utf8 = OemToUtf8(oem);
  std::string expected(reinterpret_cast<const char*>(
      u8"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюяЁё"));
  EXPECT_EQ(utf8, expected);
  EXPECT_EQ(Utf8ToOem(utf8), oem);
  EXPECT_EQ(Utf16ToOem(OemToUtf16(oem)), oem);
  EXPECT_EQ(Utf16LeToOem(OemToUtf16Le(oem)), oem);
}

TEST(CodePages, FixedBytes) {
  EXPECT_EQ(OemToUtf8("Ёё"), Bytes({0xD0, 0x81, 0xD1, 0x91}));
  EXPECT_EQ(sOemToAnsi("я"), Bytes({0xFF}));
  EXPECT_EQ(sOemToAnsi("Р"), Bytes({0xD0}));
  EXPECT_EQ(sAnsiToOem(Bytes({0xF0, 0xC0, 0xE0})), Bytes({0xE0, 0x80, 0xA0}));  // р А а
  EXPECT_EQ(OemToUtf16Le("Жж"), Bytes({0x16, 0x04, 0x36, 0x04}));
  EXPECT_EQ(OemToUtf8(Bytes({0xFC, 0xF8})), Bytes({0xE2, 0x84, 0x96, 0xC2, 0xB0}));  // № °
  EXPECT_EQ(sOemToAnsi(Bytes({0xFC, 0xFF})), Bytes({0xB9, 0xA0}));  // № and the hard blank
}

TEST(CodePages, PseudographicsHaveAFixedStandInAndKeepTheLength) {
  // ─ │ ┌ ╬ ░ █
  EXPECT_EQ(sOemToAnsi(Bytes({0xC4, 0xB3, 0xDA, 0xCE, 0xB0, 0xDB})), "-|++??");
  // ‘ “ — ¦ Ђ and the unassigned 0x98
  EXPECT_EQ(sAnsiToOem(Bytes({0x91, 0x93, 0x97, 0xA6, 0x80, 0x98})), "'\"-|??");
  // Box drawing itself is exact in Unicode.
  EXPECT_EQ(Utf8ToOem(OemToUtf8(Bytes({0xC9, 0xCD, 0xBB}))), Bytes({0xC9, 0xCD, 0xBB}));
}

TEST(CodePages, Utf8ThatCannotBeShownBecomesQuestionMarks) {
  auto u8s = [](const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); };
  // Kept out of the assertion macros: they also spell their arguments as narrow CP866 text.
  std::string euro = u8s(u8"a€b");
  std::string emoji = u8s(u8"😀");
  EXPECT_EQ(Utf8ToOem(euro), "a?b");
  EXPECT_EQ(Utf8ToOem(emoji), "?");
  EXPECT_EQ(Utf8ToOem(Bytes({'x', 0xC0, 0xAF, 'y'})), "x??y");  // overlong '/'
  EXPECT_EQ(Utf8ToOem(Bytes({0xD0})), "?");                     // cut short
  EXPECT_EQ(Utf8ToOem(Bytes({0xED, 0xA0, 0x80})), "???");       // a surrogate
  EXPECT_EQ(Utf16ToOem(u"\xD800x"), "?x");
  // Only a well-formed beginning at the end is a character cut off; a malformed one is not.
  EXPECT_EQ(Utf8PartialTail(Bytes({'x', 0xE2, 0x82})), 2u);
  EXPECT_EQ(Utf8PartialTail(Bytes({'x', 0xE0, 0x80})), 0u);
  EXPECT_FALSE(IsUtf8Text(Bytes({0xD1, 0x84, 0xE0, 0x80})));
  EXPECT_TRUE(IsUtf8Text(Bytes({0xD1, 0x84, 0xE2, 0x82})));
  EXPECT_EQ(Utf8ToOem("\r\n\t"), "\r\n\t");
}

TEST(CodePages, IfOemToAnsiFollowsTheMode) {
  ASSERT_TRUE(IsOemMode());
  EXPECT_EQ(sIfOemToAnsi("Да"), Bytes({0xC4, 0xE0}));
  EXPECT_EQ(IfAnsiMode("Да"), "Да");
  internal::SetOemMode(false);
  EXPECT_EQ(sIfOemToAnsi("abc"), "abc");
  EXPECT_EQ(IfAnsiMode("Да"), Bytes({0xC4, 0xE0}));
  internal::SetOemMode(true);
}

}  // namespace
}  // namespace core
