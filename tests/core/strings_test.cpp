#include "core/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace core {
namespace {

TEST(Trimming, TrimAndMarkers) {
  EXPECT_EQ(TrimLen("ab  \0xx", 7), 2u);
  EXPECT_EQ(TrimLen("abc  ", 5), 3u);
  EXPECT_EQ(TrimLen("abc  ", 2), 2u);
  EXPECT_EQ(TrimLen("    ", 4), 0u);
  EXPECT_EQ(TrimLen("", 0), 0u);

  EXPECT_EQ(TrimSp("   "), "");
  EXPECT_EQ(TrimSp("  а б  "), "а б");
  EXPECT_EQ(TrimRightSp("  а б  "), "  а б");
  EXPECT_EQ(TrimRightSp("  "), "");

  EXPECT_EQ(ConvertCStr("~Ф~айл"), "Файл");
  EXPECT_EQ(CStrLen("~Ф~айл"), 4u);
  EXPECT_EQ(StrAlphaOnly("a\3b\3"), "ab");
  EXPECT_EQ(AddSpace(""), "");
  EXPECT_EQ(AddSpace("да"), "да ");
  EXPECT_EQ(AddSpace("да "), "да ");
}

TEST(CompareTender, ScoresPrefixIgnoringMarkersAndCase) {
  struct Case {
    const char* text;
    const char* pattern;
    int expected;
  } cases[] = {
      {"", "a", 0},
      {"a", "", 0},
      {"~Файл", "ФА", 3},         // pattern runs out after the 3rd text character
      {"Open file", "OPENF", 6},  // the blank is skipped
      {"&Exit", "e", 2},
      {"Op", "Open", 2},   // text runs out
      {"AB C", "ABX", 3},  // difference at C: the position before it, the blank
      {"xyz", "abc", 0},
      {"Сохранить", "со~х", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareTender(c.text, c.pattern), c.expected) << c.text << " / " << c.pattern;
}

TEST(Search, FirstAndLastExactAndCaseBlind) {
  const std::string buf = "abcABCabc";
  struct Case {
    std::string pattern;
    ptrdiff_t str, text, rstr, rtext;
  } cases[] = {
      {"abc", 0, 0, 6, 6}, {"ABC", 3, 0, 3, 6},
      {"cA", 2, 2, 2, 5},  {"abd", -1, -1, -1, -1},
      {"", 0, 0, 0, 0},    {"abcABCabcX", -1, -1, -1, -1},  // longer than the buffer
  };
  for (const auto& c : cases) {
    const char* p = c.pattern.data();
    size_t n = c.pattern.size();
    EXPECT_EQ(SearchStr(buf.data(), buf.size(), p, n), c.str) << c.pattern;
    EXPECT_EQ(SearchText(buf.data(), buf.size(), p, n), c.text) << c.pattern;
    EXPECT_EQ(SearchRStr(buf.data(), buf.size(), p, n), c.rstr) << c.pattern;
    EXPECT_EQ(SearchRText(buf.data(), buf.size(), p, n), c.rtext) << c.pattern;
  }
  EXPECT_EQ(SearchStr("", 0, "", 0), 0);
  EXPECT_EQ(SearchRText("", 0, "a", 1), -1);
}

TEST(Search, CyrillicCaseAndZeroBytes) {
  const std::string buf = "привет, мир; МИР";
  EXPECT_EQ(SearchText(buf.data(), buf.size(), "МИР", 3), 8);
  EXPECT_EQ(SearchStr(buf.data(), buf.size(), "МИР", 3), 13);
  EXPECT_EQ(SearchRText(buf.data(), buf.size(), "мир", 3), 13);
  EXPECT_EQ(SearchText(buf.data(), buf.size(), std::string_view("ПРИВЕТ")), 0);
  const char zeros[] = {'a', 0, 'b', 0, 'b'};
  const char pat[] = {0, 'b'};
  EXPECT_EQ(SearchStr(zeros, 5, pat, 2), 1);
  EXPECT_EQ(SearchRStr(zeros, 5, pat, 2), 3);
}

TEST(Search, StarPiecesInOrderAtTheirLeftmostPlaces) {
  struct Case {
    const char* mask;
    const char* value;
    bool fold, matches;
  } const cases[] = {
      {"AB*", "ABC", false, true},       {"AB*", "XABC", false, false},
      {"*C", "ABCD", false, true},       {"A*C*E", "ABCDE", false, true},
      {"A*C*E", "AECC", false, false},   {"ABC", "ABCDEF", false, true},
      {"ABCD", "ABC", false, false},     {"*", "", false, true},
      {"AB*", "abc", false, false},      {"AB*", "abc", true, true},
      {"A**B", "AXB", false, true},      {"*AC", "AAB", false, false},
  };
  for (const Case& c : cases) {
    const auto* v = reinterpret_cast<const uint8_t*>(c.value);
    EXPECT_EQ(MatchStarPieces(c.mask, v, v + std::strlen(c.value), c.fold), c.matches)
        << c.mask << " / " << c.value << (c.fold ? " folded" : "");
  }
  const std::string lower = "\xAF\xE0\xA8\xA2\xA5\xE2";  // a Cyrillic word in small letters
  const std::string upper = "\x8F\x90*\x92";
  const auto* v = reinterpret_cast<const uint8_t*>(lower.data());
  EXPECT_TRUE(MatchStarPieces(upper, v, v + lower.size(), true));
  EXPECT_FALSE(MatchStarPieces(upper, v, v + lower.size(), false));
}

TEST(LineEnds, CrLfMakesPairs) {
  EXPECT_EQ(CrLf("a\rb\nc\r\nd\n\r"), "a\r\nb\r\nc\r\nd\r\n\r\n");
  EXPECT_EQ(CrLf(""), "");
  EXPECT_EQ(ConvertMessageString("a\3b\r\3c\3"), "ab\r\nc");
}

TEST(LineEnds, ScanPositions) {
  struct Case {
    std::string buf;
    uint16_t first, last;
  } cases[] = {
      {"\r\n", 3, kNoCrLf},  // the only pair ends the buffer
      {"ab\r\ncd", 5, 5},       {"\r\r\n", 4, kNoCrLf},     {"a\r\nb\r\nc", 4, 7},
      {"a\r\nb\r\n", 4, 4},  // the last LF ends the buffer: backward scan skips it
      {"\r\nx", 3, 3},          {"\n\r", kNoCrLf, kNoCrLf}, {"ab", kNoCrLf, kNoCrLf},
      {"\r", kNoCrLf, kNoCrLf}, {"", kNoCrLf, kNoCrLf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Scan_CR_LF(c.buf.data(), c.buf.size()), c.first) << testing::PrintToString(c.buf);
    EXPECT_EQ(IScan_CR_LF(c.buf.data(), c.buf.size()), c.last) << testing::PrintToString(c.buf);
  }
}

// Positions must stay distinct from the 16-bit "none"; past that they are not answered.
TEST(LineEnds, ScanNearSixteenBitLimit) {
  auto with_pair_at = [](size_t size, std::vector<size_t> crs) {
    std::string b(size, 'x');
    for (size_t cr : crs) b[cr] = '\r', b[cr + 1] = '\n';
    return b;
  };
  std::string b = with_pair_at(65535, {65531});  // LF at 0-based 65532: position 65534
  EXPECT_EQ(Scan_CR_LF(b.data(), b.size()), 65534);
  EXPECT_EQ(IScan_CR_LF(b.data(), b.size()), 65534);
  b = with_pair_at(65535, {65532});  // would be 65535, the "none" value
  EXPECT_EQ(Scan_CR_LF(b.data(), b.size()), kNoCrLf);
  b = with_pair_at(65535, {65533});  // ends the buffer: 65536 does not fit in 16 bits
  EXPECT_EQ(Scan_CR_LF(b.data(), b.size()), kNoCrLf);
  b = with_pair_at(70000, {10, 65531, 69000});
  EXPECT_EQ(Scan_CR_LF(b.data(), b.size()), 13);
  EXPECT_EQ(IScan_CR_LF(b.data(), b.size()), 65534);
}

TEST(FilterString, DropsCommandsKeepsOtherHashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Итого #BLD#сумма", "Итого сумма"},
      {"#FNT 12#Текст", "Текст"},  // a command with parameters
      {"#b1c#", ""},               // exactly four characters after the "#"
      {"a#ABC", "a#ABC"},          // fewer than four characters after it
      {"#AB#cd", "#AB#cd"},        // two letters and a "#"
      {"#ABC no close", "#ABC no close"},
      {"##ABC#y", "#y"},   // the first "#" stays, the second opens
      {"#ABCD#E#", "E#"},  // closed by the first "#" from the fourth character on
      {"#AB1##", "#"},
      {"#АБВ#x", "#АБВ#x"},  // Cyrillic letters do not open a command
      {"#", "#"},
      {"50#", "50#"},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterString(c.in), c.out) << c.in;
}

TEST(Padding, CentreLeftRight) {
  EXPECT_EQ(PadChar("ab", '*', 7), "**ab***");
  EXPECT_EQ(PadChar("ab", '*', 3), "ab*");
  EXPECT_EQ(PadChar("abc", '*', 3), "abc");
  EXPECT_EQ(PadChar("abcd", '*', 3), "abcd");
  EXPECT_EQ(PadCharLeft("ab", ' ', 4), "  ab");
  EXPECT_EQ(PadCharRight("ab", '.', 4), "ab..");
  EXPECT_EQ(PadCharRight("abcde", '.', 4), "abcde");
}

}  // namespace
}  // namespace core
