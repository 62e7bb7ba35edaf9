// Edit masks: the type of each mask character, the directives at a position, values laid out
// in masks, positions in both directions and stepping values under masks.
#include <gtest/gtest.h>

#include <string>

#include "browsers/browsers.h"
#include "browsers/edit_masks.h"
#include "core/date_pictures.h"

namespace browsers {
namespace {

TEST(EditMasks, CharacterTypes) {
  struct Case {
    const char* mask;
    const char* types;  // one digit per position, then the type of the position past the end
  } const cases[] = {
      {"0A9#", "44550"},
      {"CcLlaNR", "45455440"},
      {"x-0", "1140"},
      {"/:", "220"},
      {"!><\\", "33330"},
      {"\\0", "310"},
      {"\\\\0", "3140"},
      {"00;1;_", "4467670"},
      {"0;1", "4110"},        // too short for a field tail
      {"00000;", "4444460"},
      {"0\\;1;", "431160"},  // a quoted ";" is a literal, not a separator
      {"", "0"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (int i = 1; i <= int(std::string(c.mask).size()) + 1; ++i)
      got += char('0' + MaskGetCharType(c.mask, i));
    EXPECT_EQ(got, c.types) << c.mask;
  }
  EXPECT_EQ(MaskGetCharType("0", 0), mcNone);
}

TEST(EditMasks, DirectivesAtAPosition) {
  struct Case {
    const char* mask;
    int position;
    uint8_t dirs;
  } const cases[] = {
      {"R0", 1, 0},
      {">R0", 2, mdUpperCase},
      {">R<0", 4, mdLowerCase},
      {"<R>0", 4, mdUpperCase},
      {">R<>0", 5, 0},
      {">R<>0", 1, 0},
      {"R-0", 2, mdLiteralChar},
      {"R/0", 2, mdLiteralChar},
      {"0!0", 1, mdReverseDir},
      {"00!", 3, mdReverseDir},
      {"0\\!0", 3, mdLiteralChar},  // a quoted "!" aligns nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaskGetCurrentDirectives(c.mask, c.position), c.dirs) << c.mask << " " << c.position;
}

TEST(EditMasks, IntlLiteralsAreTheFormatSeparators) {
  EXPECT_EQ(MaskIntlLiteralToChar('/'), core::DateSeparator());
  EXPECT_EQ(MaskIntlLiteralToChar(':'), core::TimeSeparator());
  EXPECT_EQ(MaskIntlLiteralToChar('-'), '-');
}

TEST(EditMasks, LayingOutValues) {
  const std::string date = std::string("12") + core::DateSeparator() + "05";
  struct Case {
    const char* mask;
    const char* value;
    char blank;
    std::string laid_out;
  } const cases[] = {
      {"00-00", "", '_', "__-__"},
      {"00-00", "1234", '_', "12-34"},
      {"00-00", "12", '_', "12-__"},
      {"RR-000", "АБ1", ' ', "АБ-1  "},
      {"00/00", "1205", ' ', date},
      {"!00-00", "123", '_', "_1-23"},
      {"00-0!0", "123", '_', "_1-23"},
      {"!00-00", "", '_', "__-__"},
      {"\\00", "5", '_', "05"},
      {"\\\\0", "5", '_', "\\5"},
      {">R<>0", "Б", '_', "Б_"},
      {"00;1;_", "1", '_', "1_"},
      {"0", "123", '_', "123"},  // what the mask does not hold stays
      {"", "abc", '_', "abc"},
  };
  for (const Case& c : cases) {
    std::string result = "old";
    MaskDoFormatText(c.mask, c.value, c.blank, result);
    EXPECT_EQ(result, c.laid_out) << c.mask << " " << c.value;
  }
}

TEST(EditMasks, PositionsBetweenMaskAndValue) {
  // ">" at 1, "R" 2, "-" 3, "\" 4, "0" 5 (literal), "0" 6, ";" 7, "1" 8, ";" 9, "_" 10
  const char* mask = ">R-\\00;1;_";
  struct Case {
    int mask_position;
    int offset;
  } const to_value[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 4}, {9, 4}, {20, 4}};
  for (const Case& c : to_value)
    EXPECT_EQ(MaskOffsetToOffset(mask, c.mask_position), c.offset) << c.mask_position;
  struct Back {
    int offset;
    int mask_position;
    bool literal;
  } const to_mask[] = {{0, 2, false}, {1, 3, true},   {2, 5, true},
                       {3, 6, false}, {4, -1, false}, {-1, -1, false}};
  for (const Back& b : to_mask) {
    EXPECT_EQ(OffsetToMaskOffset(mask, b.offset), b.mask_position) << b.offset;
    EXPECT_EQ(IsLiteralChar(mask, b.offset), b.literal) << b.offset;
  }
}

TEST(EditMasks, SteppingValues) {
  struct Case {
    const char* mask;
    const char* value;
    int position;
    uint8_t step;
    const char* stepped;
  } const cases[] = {
      {"R0", "А9", 2, kStepUp, "Б0"},
      {">R0", "Я9", 2, kStepUp, "А0"},  // the carry out of the first position is lost
      {"R0", "Я9", 2, kStepUp, "а0"},   // small letters follow the capitals
      {"0", "0", 1, kStepDown, "9"},
      {"00", "10", 2, kStepDown, "09"},
      {"00", "00", 2, kStepDown, "99"},
      {"<R0", "п9", 2, kStepUp, "р0"},  // over the gap between the two runs of small letters
      {"N", "9", 1, kStepUp, "А"},
      {">N", "Я", 1, kStepUp, "0"},
      {"0-0", "1-9", 3, kStepUp, "2-0"},  // the carry passes the literal
      {"0-0", "1-5", 2, kStepUp, "2-5"},  // a literal position steps the one on its left
      {"A", "Z", 1, kStepUp, "a"},
      {"A", "z", 1, kStepUp, "А"},
      {"A", " ", 1, kStepDown, "ё"},
      {"00", "5", 2, kStepUp, "50"},   // a missing character counts as a blank
      {"x0", "x9", 2, kStepUp, "x0"},  // the carry into a literal-only left is lost
  };
  for (const Case& c : cases) {
    std::string result = "old";
    IncStr(c.value, c.mask, c.position, c.step, result);
    EXPECT_EQ(result, c.stepped) << c.mask << " " << c.value << " " << int(c.step);
  }
}

}  // namespace
}  // namespace browsers
