/*
 * Checks how stored field values become report text, by comparing whole strings including their
 * padding. ValueToText takes a field's type code, a pointer to its raw bytes, a width and flag
 * bits, and the tests feed it tables of such cases. CoolFormat, InsertPoint and InsertNull are
 * also tested by themselves. Memo text is different: me2st and the stream forms return one line
 * per call and move the caller's position, so a text is read by calling them repeatedly until
 * nothing is left.
 */
#include <cstring>

#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

class FieldTextTest : public DbLayerTest {};

// Gives a value's bytes as they lie in a record. The long double cases pass a size of 10, because
// the type takes more room in memory than the ten bytes that are handed over for code 18.
template <class T>
Bytes Raw(T v, size_t size = sizeof(T)) {
  Bytes b(size);
  std::memcpy(b.data(), &v, size);
  return b;
}

TEST_F(FieldTextTest, ConvertersByCode) {
  struct Case {
    uint8_t code;
    Bytes value;
    uint16_t width;
    uint32_t flags;
    // For the real codes 14, 17 and 18 this is the number of decimals: 1234.5 with 2 prints as
    // 1234.50.
    uint32_t extra;
    const char* text;
  } cases[] = {
      {11, Raw<int16_t>(-42), 6, 0x10, 0, "-00042"},
      {13, Raw<int32_t>(0), 5, 0, 0, "     "},
      {13, Raw<int32_t>(0), 5, 0x0C, 0, "    0"},
      {13, Raw<int32_t>(1234567), 9, 0x40, 0, "1`234`567"},
      {13, Raw<int32_t>(42), 5, 0x24, 0, "  +42"},
      {13, Raw<int32_t>(12), 5, 0x10000, 0, "XII  "},
      {10, Raw<uint8_t>(200), 4, 0x02, 0, "200 "},
      {9, Raw<int8_t>(-5), 3, 0, 0, "-5 "},
      {12, Raw<uint16_t>(65535), 6, 0, 0, "65535 "},
      {4, Raw<uint16_t>(60), 10, 0, 0, "01/03/1872"},
      {4, Raw<uint16_t>(60), 8, 0, 0, "01/03/72"},
      {4, Raw<uint16_t>(60), 8, 0x80, 0, "01/03/1872"},
      {4, Raw<uint16_t>(0), 8, 0, 0, "        "},
      {4, Raw<uint16_t>(0), 8, 0x08, 0, "00/00/00"},
      {7, Raw<int32_t>(13 * 3600 + 45 * 60 + 10), 5, 0, 0, "13:45"},
      {7, Raw<int32_t>(13 * 3600 + 45 * 60 + 10), 8, 0, 0, "13:45:10"},
      {7, Raw<int32_t>(13 * 3600 + 45 * 60 + 10), 4, 0, 0, "13  "},
      {18, Raw<long double>(0.0005L, 10), 5, 0, 2, "     "},
      {17, Raw<double>(0.0005), 5, 0, 2, "     "},
      {17, Raw<double>(1234.5), 10, 0x64, 2, " +1`234.50"},
      {17, Raw<double>(0.123456), 10, 0x40, 6, "0.123`456 "},
      {4, Raw<uint16_t>(0), 10, 0x08, 0, "00/00/0000"},
      {14, Raw<float>(-2.5f), 6, 0x10, 1, "-002.5"},
      {16, Raw<int64_t>(-7), 4, 0x04, 0, "  -7"},
      {2, Raw<uint8_t>(1), 3, 0, 0, "Да "},
      {2, Raw<uint8_t>(0), 3, 0, 0, "   "},
      {2, Raw<uint8_t>(0), 3, 0x08, 0, "Нет"},
      {3, Raw<char>('x'), 1, 0, 0, "x"},
      {1, Bytes{' ', '1', '2', ' ', 'a', ' ', 0}, 8, 0x10000, 0, "XII a   "},
      {1, Bytes{' ', 'a', 'b', ' ', 0}, 6, 0x4000, 0, " ab   "},
      {6, Bytes{5, 'h', 'e', 'l', 'l', 'o'}, 3, 0, 0, "hel"},
      {6, Bytes{5, 'h', 'e', 'l', 'l', 'o'}, 3, 0x80, 0, "hello"},
      {21, Bytes{4, 12, 0}, 8, 0, 0x0203, "04.12.00"},
      {22, Bytes{0xAB, 0x01}, 4, 0, 2, "AB01"},
      {8, Raw<uint16_t>(7), 3, 0x08, 0, "   "},
      {0, Bytes{1}, 2, 0, 0, "  "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValueToText(c.code, c.value.data(), c.width, c.flags, {}, c.extra), c.text)
        << "code " << int(c.code) << " flags " << c.flags;
  // A picture given by the caller replaces the default day/month/year form. Day 60 is 1 March
  // 1872: January and February of that leap year have 31 + 29 = 60 days, counted on from 1 January
  // as day 0.
  EXPECT_EQ(ValueToText(4, Raw<uint16_t>(60).data(), 10, 0, "yyyy-mm-dd"), "1872-03-01");
}

// A real exactly halfway between two last places rounds away from zero, as money is rounded,
// whatever the type; one that only looks halfway keeps its binary value's side; a value that
// rounds to zero prints without a sign.
TEST_F(FieldTextTest, RealsRoundHalvesAwayFromZeroAndZeroHasNoSign) {
  struct Case {
    uint8_t code;
    Bytes value;
    uint32_t decimals;
    const char* text;
  } cases[] = {
      {17, Raw<double>(2.5), 0, "3"},
      {17, Raw<double>(-2.5), 0, "-3"},
      {17, Raw<double>(0.5), 0, "1"},
      {17, Raw<double>(0.125), 2, "0.13"},
      {17, Raw<double>(-0.375), 2, "-0.38"},
      {14, Raw<float>(1.25f), 1, "1.3"},
      {18, Raw<long double>(1e17L + 0.5L, 10), 0, "100000000000000001"},
      {17, Raw<double>(2.675), 2, "2.67"},  // 2.67499999999999982236431605997495353221893310546875
      {17, Raw<double>(1.005), 2, "1.00"},  // 1.00499999999999989341858963598497211933135986328125
      {17, Raw<double>(-0.004), 2, "0.00"},
      {17, Raw<double>(-0.4), 0, "0"},
      {17, Raw<double>(-0.0049), 2, "0.00"},
      {17, Raw<double>(-0.005), 2, "-0.01"},
      {17, Raw<double>(3.5), 0, "4"},
      {17, Raw<double>(1234.5), 2, "1234.50"},
  };
  for (const Case& c : cases) {
    // The width of 20 leaves room for the longest case, and the padding is stripped below, so only
    // digits and sign are compared.
    std::string text = ValueToText(c.code, c.value.data(), 20, 0, {}, c.decimals);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    EXPECT_EQ(text, c.text) << "code " << int(c.code) << " decimals " << c.decimals;
  }
  // The value rounds to zero and loses its sign. Flag 0x08 makes a zero print instead of leaving
  // the field blank, and 0x04 moves it to the right edge.
  EXPECT_EQ(ValueToText(17, Raw<double>(-0.004).data(), 6, 0x08 | 0x04, {}, 2), "  0.00");
}

TEST_F(FieldTextTest, CoolFormatAndNumberHelpers) {
  EXPECT_EQ(CoolFormat("ab", 6, 2), "  ab  ");
  // Three blanks are left over when centring; the odd one goes to the right.
  EXPECT_EQ(CoolFormat("ab", 5, 2), " ab  ");
  EXPECT_EQ(CoolFormat("abcdef", 3, 0), "abc");
  // Flag 0x80 lets a text that is too long through whole, where the line above cuts it.
  EXPECT_EQ(CoolFormat("abcdef", 3, 0x80), "abcdef");
  // Digits are grouped in threes away from the decimal point on both sides, so the fraction 12345
  // becomes 123`45.
  EXPECT_EQ(InsertPoint("1234567.12345"), "1`234`567.123`45");
  EXPECT_EQ(InsertPoint("-123456"), "-123`456");
  EXPECT_EQ(InsertPoint("1.5E+10"), "1.5E+10");
  // The zeros go between the sign and the digits, and the sign counts towards the width of 6.
  EXPECT_EQ(InsertNull("-42", 6), "-00042");
  EXPECT_EQ(InsertNull("42", 1), "42");
}

TEST_F(FieldTextTest, MemoLinesPerFlag) {
  struct Case {
    const char* memo;
    uint16_t width;
    uint32_t flags;
    std::vector<std::string> lines;
  } cases[] = {
      {"alpha beta gamma", 8, 0, {"alpha   ", "beta    ", "gamma   "}},
      {"alpha beta gamma", 8, 0x04, {"   alpha", "    beta", "   gamma"}},
      {"ab\r\ncd", 6, 0, {"ab    ", "cd    "}},
      {"ab\r\ncd", 6, 0x800, {"ab cd "}},
      {"alphabet soup\r\nnext", 5, 0x400, {"alpha", "next "}},
      {"alphabet soup\r\nnext", 5, 0, {"alpha", "bet  ", "soup ", "next "}},
      {"  ab  ", 6, 0x4000, {"  ab  "}},
      {"ab\r\ncd", 0, 0, {"", ""}},  // no room: each line is passed over
  };
  for (const Case& c : cases) {
    const char* position = c.memo;
    std::vector<std::string> lines;
    // The limit of ten lines ends the loop if me2st should stop moving the position; the
    // comparison below then fails instead of the test hanging.
    while (position != nullptr && *position != 0 && lines.size() < 10)
      lines.push_back(me2st(position, c.width, c.flags));
    EXPECT_EQ(lines, c.lines) << c.memo << " flags " << c.flags;
    // Once the text is used up, a further call gives a blank line of the full width and sets the
    // position to null, whether it stood on the closing zero or was null already.
    EXPECT_EQ(me2st(position, c.width, c.flags), std::string(c.width, ' '));
    EXPECT_EQ(position, nullptr);
  }
  const char* memo = "alpha beta gamma";
  const char* position = memo;
  me2st(position, 8, 0);
  EXPECT_EQ(position, memo + 6);  // after the blank that ended the line
  // Through the table, as reports reach it.
  position = memo;
  // Code 5 takes the address of the position, not the text itself, so ValueToText can move it on
  // just as a direct call does.
  EXPECT_EQ(ValueToText(5, &position, 8, 0), "alpha   ");
  EXPECT_EQ(position, memo + 6);
}

TEST_F(FieldTextTest, HyphenationAndStreams) {
  const char* text = "переносимость";
  const char* position = text;
  const std::string first = me2st(position, 8, 0x200);
  // Only the presence of a hyphen is checked; where the word breaks is left open. The next check
  // makes sure that part of the word remains.
  EXPECT_EQ(first.back() == '-' || first.find('-') != std::string::npos, true) << first;
  EXPECT_NE(position, text + std::strlen(text));
  core::Owned<core::tStream> s = MemoryStream(Bytes{'o', 'n', 'e', '\r', '\n', 't', 'w', 'o'});
  EXPECT_EQ(Stream2st(*s, 4, 0), "one ");
  // The three letters and the two bytes of the line end are consumed, so the next read starts at
  // "two".
  EXPECT_EQ(s->GetPos(), 5);
  EXPECT_EQ(StreamToStr(*s, 4, 0), "two ");
  EXPECT_EQ(Stream2st(*s, 4, 0), "    ");
  std::string long_line(300, 'x');
  const char* p = long_line.c_str();
  EXPECT_EQ(MemoToStr(p, 300, 0).size(), 300u);
  p = long_line.c_str();
  // A width of 255 cuts the 300 characters even with flag 0x80, which keeps CoolFormat from
  // cutting.
  EXPECT_EQ(me2st(p, 255, 0x80).size(), 255u);
}

}  // namespace
}  // namespace dblayer::testing
