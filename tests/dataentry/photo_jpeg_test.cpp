// Photos re-encoded as JPEG under a limit: the quality table, the quality-and-scaling sequence
// with an encoder whose output size is known, and libjpeg itself.
#include "dataentry/photo_jpeg.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/exceptions.h"

namespace dataentry {
namespace {

// An uncompressed 24-bit BMP of the size given: smooth gradients, as photos mostly are.
std::string Bmp24(int32_t w, int32_t h) {
  const uint32_t row = (uint32_t(w) * 3 + 3) & ~3u;
  const uint32_t image = row * uint32_t(h);
  std::string b;
  auto u16 = [&](uint32_t v) { b.push_back(char(v & 0xFF)), b.push_back(char((v >> 8) & 0xFF)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  b += "BM";
  u32(54 + image), u32(0), u32(54);
  u32(40), u32(uint32_t(w)), u32(uint32_t(h)), u16(1), u16(24), u32(0), u32(image);
  u32(2835), u32(2835), u32(0), u32(0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      b.push_back(char(x * 255 / w));
      b.push_back(char(y * 255 / h));
      b.push_back(char((x + y) * 255 / (w + h)));
    }
    b.append(row - uint32_t(w) * 3, '\0');
  }
  return b;
}

TEST(PhotoJpegTest, TheQualityFollowsTheRatioOfPictureBytesToTheLimit) {
  struct Case {
    int64_t raw, limit;
    int quality;
  } cases[] = {{10100, 100, 10}, {10000, 100, 25}, {5001, 100, 25}, {5000, 100, 50},
               {4001, 100, 50},  {4000, 100, 75},  {2501, 100, 75}, {2500, 100, 90},
               {1001, 100, 90},  {1000, 100, 100}, {0, 100, 100},   {30000, 0, 10}};
  for (const Case& c : cases)
    EXPECT_EQ(EstimateCompressionQuality(c.raw, c.limit), c.quality) << c.raw << "/" << c.limit;
}

// Each output is pixels x quality / 100 bytes; every call is noted.
struct FakeEncoder {
  std::vector<std::pair<int, int64_t>> calls;  // quality, pixels
  tJpegEncoder Fn() {
    return [this](const print::tBitmap& b, int quality) {
      const int64_t pixels = int64_t(b.Width) * b.Height;
      calls.emplace_back(quality, pixels);
      return std::string(size_t(pixels * quality / 100), 'j');
    };
  }
};

TEST(PhotoJpegTest, QualityAndScalingStepsEndWhereverTheLimitLies) {
  const std::string bmp = Bmp24(100, 100);  // raw 30000
  struct Case {
    int64_t limit;
    std::vector<std::pair<int, int64_t>> calls;
    size_t size;
  } cases[] = {
      // Reached at once.
      {30000, {{100, 10000}}, 10000},
      // Ratio 6: quality 100 too big, then 90 fits.
      {9500, {{100, 10000}, {90, 10000}}, 9000},
      // Ratio 150: quality 10 too big, scaled by 1/sqrt(3) to 58 x 58, then 25 and 15.
      {200, {{10, 10000}, {25, 3364}, {15, 3364}}, 504},
      // Ratio 300: scaled first by 1/sqrt(6) to 41 x 41; 25, then 15, and it stops above the limit.
      {100, {{25, 1681}, {15, 1681}}, 252},
  };
  for (const Case& c : cases) {
    FakeEncoder fake;
    std::string out;
    LimitJpegSize(bmp, c.limit, &out, fake.Fn());
    EXPECT_EQ(fake.calls, c.calls) << c.limit;
    EXPECT_EQ(out.size(), c.size) << c.limit;
  }
}

TEST(PhotoJpegTest, AJpegUnderTheLimitIsCopiedByteForByte) {
  print::tBitmap picture;
  std::string why;
  ASSERT_TRUE(print::ReadGraphic(Bmp24(64, 48), &picture, &why)) << why;
  const std::string jpeg = LibJpegEncode(picture, 80);
  ASSERT_GT(jpeg.size(), 100u);
  FakeEncoder fake;
  std::string out;
  LimitJpegSize(jpeg, int64_t(jpeg.size()), &out, fake.Fn());
  EXPECT_EQ(out, jpeg);
  EXPECT_TRUE(fake.calls.empty());
}

TEST(PhotoJpegTest, LibjpegBringsABitmapAndABigJpegUnderTheLimit) {
  const std::string bmp = Bmp24(400, 300);
  std::string once;
  LimitJpegSize(bmp, 8 * 1024, &once);
  ASSERT_FALSE(once.empty());
  EXPECT_LE(once.size(), 8u * 1024);
  print::tBitmap back;
  std::string why;
  ASSERT_TRUE(print::ReadGraphic(once, &back, &why)) << why;
  EXPECT_EQ(print::PictureKindOf(once), print::tPictureKind::kJpeg);

  std::string twice;
  LimitJpegSize(once, 3 * 1024, &twice);
  EXPECT_LE(twice.size(), 3u * 1024);
  EXPECT_LT(twice.size(), once.size());
}

TEST(PhotoJpegTest, NothingInIsNothingOutAndAnUndecodablePictureIsRefusedForTheLog) {
  std::string out = "left";
  LimitJpegSize("", 100, &out);
  EXPECT_TRUE(out.empty());

  for (std::string bad : {std::string("\xFF\xD8\xFF\xE0garbage", 11), std::string("\x89PNG\r\n\x1A\n", 8),
                          Bmp24(8, 8).substr(0, 30)}) {
    try {
      LimitJpegSize(bad, 10, &out);
      ADD_FAILURE() << "no error";
    } catch (const core::EError& e) {
      const std::string m = e.Message();
      EXPECT_TRUE(m.ends_with(kMsgBadPhotoFormat)) << m;
      EXPECT_GT(m.size(), std::string(kMsgBadPhotoFormat).size());
      EXPECT_EQ(e.Flags(), 3);
    }
  }
}

}  // namespace
}  // namespace dataentry
