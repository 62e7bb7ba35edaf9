/*
 * Checks how pictures are recognised, read, refused and scaled. PictureKindOf looks at the first
 * bytes, ReadGraphic decodes bytes in memory and gives a reason on failure, and OpenGraphic takes
 * a path and throws an error that names the file. MaxScaleRect and GetScaleBitmap then fit and
 * resize. Pixels are 32-bit values with alpha on top, then red, green and blue, stored row by row.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"

namespace print {
namespace {

// Reads through the current environment, so it has to be called before a ScopedEnv puts a memory
// file system in place.
std::string Fixture(const std::string& name) {
  std::string bytes;
  EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(),
                                    std::string(VT_SOURCE_DIR) + "/tests/print/pictures/" + name,
                                    &bytes),
            0u);
  return bytes;
}

TEST(PicturesTest, TheFirstBytesTellTheKind) {
  const struct {
    std::string head;
    tPictureKind kind;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), tPictureKind::kPng},
      {std::string("\x89PNG\r\n\x1a\nmore", 12), tPictureKind::kPng},
      {std::string("\x89PNG\r\n\x1a", 7), tPictureKind::kJpeg},
      {"BM", tPictureKind::kBitmap},
      {"BMxyz", tPictureKind::kBitmap},
      {"MB", tPictureKind::kJpeg},
      {"B", tPictureKind::kJpeg},
      {"", tPictureKind::kJpeg},
      {"\xFF\xD8\xFF", tPictureKind::kJpeg},
  };
  // JPEG is the answer for whatever is neither PNG nor bitmap, even for no bytes at all. The full
  // eight bytes of the PNG signature are needed: seven of them already count as JPEG.
  for (const auto& c : cases) EXPECT_EQ(PictureKindOf(c.head), c.kind) << c.head.size();
}

TEST(PicturesTest, EachKindReadsToTheSamePixels) {
  const std::vector<uint32_t> rgb_4x2 = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                                         0xFF000000, 0xFF808080, 0xFFFFFF00, 0xFF00FFFF};
  const struct {
    const char* file;
    int32_t width, height;
    std::vector<uint32_t> pixels;
  } cases[] = {
      {"rgb_4x2.png", 4, 2, rgb_4x2},
      {"rgb_4x2.bmp", 4, 2, rgb_4x2},
      {"pal_3x1.bmp", 3, 1, {0xFFFF0000, 0xFF0000FF, 0xFFFF0000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    tBitmap picture;
    std::string why;
    ASSERT_TRUE(ReadGraphic(Fixture(c.file), &picture, &why)) << why;
    EXPECT_EQ(picture.Width, c.width);
    EXPECT_EQ(picture.Height, c.height);
    EXPECT_EQ(picture.Pixels, c.pixels);
  }
  // A lossy picture: red on the left half, blue on the right, near enough.
  tBitmap jpeg;
  std::string why;
  ASSERT_TRUE(ReadGraphic(Fixture("red_blue_16x8.jpg"), &jpeg, &why)) << why;
  ASSERT_EQ(jpeg.Width, 16);
  ASSERT_EQ(jpeg.Height, 8);
  // Columns 2 and 13 lie well away from the colour edge at column 8, where lossy compression mixes
  // the two halves. The shift by 16 takes out red; the low byte is blue.
  EXPECT_GT((jpeg.At(2, 4) >> 16) & 0xFF, 200u);
  EXPECT_LT(jpeg.At(2, 4) & 0xFF, 60u);
  EXPECT_GT(jpeg.At(13, 4) & 0xFF, 200u);
  EXPECT_LT((jpeg.At(13, 4) >> 16) & 0xFF, 60u);
}

// Every cut and every flipped header byte of each fixture is refused with the message naming
// the file, or read as some picture; never a crash.
TEST(PicturesTest, DamagedPicturesGiveTheFormatMessage) {
  std::vector<std::pair<std::string, std::string>> fixtures;
  for (const char* file : {"rgb_4x2.png", "rgb_4x2.bmp", "pal_3x1.bmp", "red_blue_16x8.jpg"}) {
    fixtures.emplace_back(file, Fixture(file));
  }
  platform::MemoryEnv memory;
  platform::ScopedEnv scoped(&memory);
  const std::string expected = "Некорректный формат графического файла: \"/pic\"";
  for (const auto& [file, whole] : fixtures) {
    std::vector<std::string> damaged;
    // The first cut is at 0, so an empty file is among the damaged ones.
    for (size_t cut = 0; cut < whole.size(); cut += 7) damaged.push_back(whole.substr(0, cut));
    for (size_t at = 0; at < std::min<size_t>(whole.size(), 64); ++at) {
      std::string flipped = whole;
      flipped[at] = static_cast<char>(flipped[at] ^ 0xA5);
      damaged.push_back(flipped);
    }
    int refused = 0;
    for (const std::string& bytes : damaged) {
      ASSERT_EQ(platform::WriteWholeFile(memory, "/pic", bytes), 0u);
      try {
        std::unique_ptr<tBitmap> picture = OpenGraphic("/pic");
        // Damage may go unnoticed, but a picture that is accepted must still have as many pixels
        // as its sizes say. The sizes are widened first, so that their product cannot overflow 32
        // bits.
        EXPECT_EQ(picture->Pixels.size(), size_t(picture->Width) * size_t(picture->Height));
      } catch (const core::EError& e) {
        EXPECT_EQ(e.Message(), expected) << file;
        ++refused;
      }
    }
    // Without this the test would pass even if no damaged file were refused.
    EXPECT_GT(refused, 0) << file;
  }
}

TEST(PicturesTest, SizesBeyondTheDataAreRefusedBeforeReading) {
  // A bitmap header claiming 30000 x 30000 pixels over a few bytes of data.
  std::string bmp = Fixture("rgb_4x2.bmp");
  // Width and height are little-endian at offsets 18 and 22 of a bitmap: 0x30, 0x75 is 0x7530,
  // which is 30000. Only the low two bytes of each are set.
  bmp[18] = 0x30, bmp[19] = 0x75, bmp[22] = 0x30, bmp[23] = 0x75;
  tBitmap picture;
  std::string why;
  EXPECT_FALSE(ReadGraphic(bmp, &picture, &why));
  EXPECT_EQ(why, "picture sizes out of range");
  EXPECT_TRUE(picture.Pixels.empty());
}

TEST(PicturesTest, OnlyRegularFilesAreOpenedAndNoneWaits) {
  char folder[] = "/tmp/vt_pictures_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // Opening a pipe for reading waits until someone opens it for writing, and nobody does here, so
  // a plain blocking open would hang the test.
  const std::string fifo = std::string(folder) + "/pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {fifo, std::string(folder), std::string(folder) + "/none.png"}) {
    try {
      OpenGraphic(name);
      ADD_FAILURE() << name;
    } catch (const core::EError& e) {
      EXPECT_NE(e.Message().find(name), std::string::npos);
    }
  }
  // The loop uses no ASSERT, so the clean-up runs after failed expectations too. The pipe goes
  // first, because rmdir removes only an empty folder.
  unlink(fifo.c_str());
  rmdir(folder);
}

TEST(PicturesTest, MaxScaleRectKeepsTheProportionsCentred) {
  const struct {
    core::TRect frame;
    int32_t width, height;
    bool no_enlarge;
    core::TRect expected;
  } cases[] = {
      {core::Rect(0, 0, 100, 50), 400, 100, false, core::Rect(0, 12, 100, 37)},
      {core::Rect(0, 0, 100, 50), 400, 100, true, core::Rect(0, 12, 100, 37)},
      {core::Rect(0, 0, 100, 50), 20, 10, false, core::Rect(0, 0, 100, 50)},
      {core::Rect(0, 0, 100, 50), 20, 10, true, core::Rect(40, 20, 60, 30)},
      {core::Rect(10, 20, 110, 220), 50, 50, false, core::Rect(10, 70, 110, 170)},
      {core::Rect(5, 5, 5, 5), 0, -3, false, core::Rect(5, 5, 6, 6)},
  };
  // The smaller of the two ratios decides. For 400x100 in a 100x50 frame it is 0.25, giving
  // 100x25; half of the 25 left over, rounded down, is 12, so the picture spans 12 to 37. With
  // no_enlarge a 20x10 picture keeps its size and is only centred. Zero or negative sizes still
  // give a 1x1 rectangle.
  for (const auto& c : cases) {
    EXPECT_EQ(MaxScaleRect(c.frame, c.width, c.height, c.no_enlarge), c.expected)
        << c.width << "x" << c.height << " " << c.no_enlarge;
  }
}

TEST(PicturesTest, ScalingAveragesTheAreasCovered) {
  tBitmap checker;
  checker.Width = 4;
  checker.Height = 2;
  // Columns alternate black and white; the right half is red.
  checker.Pixels = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFFFF0000,
                    0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFFFF0000};
  const struct {
    double factor;
    int32_t width, height;
    std::vector<uint32_t> pixels;
  } cases[] = {
      {0.5, 2, 1, {0xFF808080, 0xFFFF0000}},
      {0.25, 1, 1, {0xFFBF4040}},
      {1, 4, 2, checker.Pixels},
      {2, 8, 4, {}},
  };
  // Averages are rounded to the nearest value. At 0.5 a black and a white column give 127.5, so
  // 0x80. At 0.25 all eight pixels merge: red is 255 in six of them, 191.25 or 0xBF, and green and
  // blue in two, 63.75 or 0x40. An empty pixel list means that only the sizes are checked.
  for (const auto& c : cases) {
    std::unique_ptr<tBitmap> scaled = GetScaleBitmap(&checker, c.factor);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->Width, c.width) << c.factor;
    EXPECT_EQ(scaled->Height, c.height) << c.factor;
    if (!c.pixels.empty()) {
      EXPECT_EQ(scaled->Pixels, c.pixels) << c.factor;
    }
  }
  // Enlarged, each source pixel covers whole target pixels.
  std::unique_ptr<tBitmap> doubled = GetScaleBitmap(&checker, 2);
  // Target pixel (x, y) shows source pixel (x/2, y/2): (3, 3) comes from (1, 1), which is white,
  // and (7, 1) from (3, 0), which is red.
  EXPECT_EQ(doubled->At(0, 0), 0xFF000000u);
  EXPECT_EQ(doubled->At(3, 3), 0xFFFFFFFFu);
  EXPECT_EQ(doubled->At(7, 1), 0xFFFF0000u);
  EXPECT_EQ(GetScaleBitmap(nullptr, 2), nullptr);
}

}  // namespace
}  // namespace print
