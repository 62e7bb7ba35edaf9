/*
 * Checks how print attributes and resolution turn into character sizes, a font request and picture
 * corners. The font tests start from At300, which fixes 300 dots per inch, so the expected pixels
 * are 300 divided by the characters per inch. Sizes computed by tFontInfo are then followed into
 * SelectFont, where they come out rounded and negated.
 */
#include <gtest/gtest.h>

#include <string>

#include "print/print.h"

namespace print {
namespace {

tFontInfo At300(uint16_t attrs) {
  tFontInfo font;
  font.ResX = 300;
  font.ResY = 300;
  font.Attrs = attrs;
  return font;
}

// The plain pitch of 30 pixels is 10 characters per inch and elite's 25 is 12. Width attributes
// combine: condensed with elite gives 15, which double width brings back to 30. Emphasized alone
// weighs 600, together with double strike 700.
TEST(RenderTest, PitchAndHeightFollowTheAttributes) {
  const struct {
    uint16_t attrs;
    long double pitch, height;
    int32_t weight;
  } cases[] = {
      {0, 30, 37.5L, 400},
      {kAttrElite, 25, 37.5L, 400},
      {kAttrCondensed, 300 / 17.0L, 37.5L, 400},
      {kAttrCondensed | kAttrElite, 15, 37.5L, 400},
      {kAttrDoubleWidth, 60, 37.5L, 400},
      {kAttrCondensed | kAttrElite | kAttrDoubleWidth, 30, 37.5L, 400},
      {kAttrDoubleHeight, 30, 75, 400},
      {kAttrSubscript, 30, 37.5L * 0.625L, 400},
      {kAttrDoubleStrike | kAttrEmphasized, 30, 37.5L, 700},
      {kAttrEmphasized, 30, 37.5L, 600},
  };
  for (const auto& c : cases) {
    const tFontInfo font = At300(c.attrs);
    EXPECT_NEAR(static_cast<double>(font.GetFontSizeX()), static_cast<double>(c.pitch), 1e-9)
        << c.attrs;
    EXPECT_NEAR(static_cast<double>(font.GetFontSizeY()), static_cast<double>(c.height), 1e-9)
        << c.attrs;
    EXPECT_EQ(font.GetWeight(), c.weight) << c.attrs;
  }
  tFontInfo proportional = At300(kAttrProportional);
  // Size is in points, so the height is 12 * 300 / 72 = 50 pixels, while both widths are zero for
  // a proportional font.
  proportional.Size = 12;
  EXPECT_EQ(proportional.GetFontSizeX(), 0);
  EXPECT_EQ(proportional.GetCharSizeX(), 0);
  EXPECT_NEAR(static_cast<double>(proportional.GetFontSizeY()), 50, 1e-9);
}

TEST(RenderTest, TheAdvanceNeverFallsBelowItsMinimum) {
  tFontInfo font = At300(0);
  // The advance is pitch plus Interval: 30 + 5 = 35. With -100 the sum would be -70, so the
  // minimum is returned instead.
  font.Interval = 5;
  EXPECT_NEAR(static_cast<double>(font.GetCharSizeX()), 35, 1e-9);
  font.Interval = -100;
  EXPECT_EQ(font.GetCharSizeX(), kMinCharAdvance);
}

TEST(RenderTest, PseudoGraphicRunsAreTallerAndOnePixelWider) {
  const tFontInfo font = At300(0);
  const tFontRequest text = SelectFont(font, false);
  const tFontRequest lines = SelectFont(font, true);
  EXPECT_EQ(text.Height, -38);   // 37.5 rounded
  EXPECT_EQ(text.Width, -30);
  EXPECT_EQ(text.Weight, 400);
  EXPECT_EQ(lines.Height, -50);  // one third taller
  EXPECT_EQ(lines.Width, -31);
  EXPECT_EQ(lines.Weight, -1);
  EXPECT_EQ(text.Face, kCellFace);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(IsPseudoGraphic(static_cast<unsigned char>(c)), c >= 176 && c <= 223) << c;
  }
}

TEST(RenderTest, AMissingFaceIsNamed) {
  tFontInfo font = At300(0);
  font.FontName = "Нет Такого Шрифта";
  try {
    SelectFont(font, false);
    FAIL();
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Шрифт \"Нет Такого Шрифта\" не установлен в системе.");
  }
}

TEST(RenderTest, APictureTurnedOverIsDrawnBetweenSwappedCorners) {
  const core::TRect box = core::Rect(10, 20, 110, 70);
  // Of the angles tried only 180 swaps the corners, so code that uses the result can't assume that
  // left is less than right.
  EXPECT_EQ(PictureCorners(box, 180), core::Rect(110, 70, 10, 20));
  EXPECT_EQ(PictureCorners(box, 0), box);
  EXPECT_EQ(PictureCorners(box, 90), box);
}

}  // namespace
}  // namespace print
