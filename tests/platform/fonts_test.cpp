// The installed fixed-pitch fonts: whatever the machine holds, each family once and sorted.
#include "platform/fonts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/env.h"

namespace platform {
namespace {

// The vector starts with an entry that is no font, so the last check shows that the call replaces
// the old contents rather than adding to them. Comparing neighbours is enough to find duplicates
// because the order was checked first. An empty list passes too.
TEST(Fonts, FixedPitchFamiliesAreSortedAndDistinct) {
  std::vector<std::string> families{"left over"};
  ASSERT_EQ(ListFixedPitchFonts(&families), 0u);
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
  EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
  EXPECT_EQ(std::find(families.begin(), families.end(), "left over"), families.end());
}

TEST(Fonts, AFontFileIsAddedForTheProcessOnlyWhenItIsARegularFile) {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  FileInfo info;
  if (GetEnv().GetFileInfo(font, &info) != 0) GTEST_SKIP() << "no DejaVu fonts";
  const std::string dir = ::testing::TempDir() + "/process_fonts";
  GetEnv().CreateDirectory(dir);
  // A link or folder left by an earlier run would make symlink and mkdir below fail with EEXIST.
  GetEnv().ClearDirectory(dir);
  ASSERT_EQ(GetEnv().CopyFile(font, dir + "/copy.ttf", false), 0u);
  ASSERT_EQ(::symlink((dir + "/copy.ttf").c_str(), (dir + "/link.ttf").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/folder.ttf").c_str(), 0700), 0);
  const struct {
    const char* name;
    uint32_t code;
  } cases[] = {{"copy.ttf", 0}, {"link.ttf", 5}, {"folder.ttf", 5}, {"missing.ttf", 2}};
  // The link is refused with 5 although it leads to copy.ttf, which is itself accepted, so the
  // name is judged without following it.
  for (const auto& c : cases) EXPECT_EQ(AddProcessFontFile(dir + "/" + c.name), c.code) << c.name;
  // The process's font set goes with fontconfig's caches.
  ReleaseFontCaches();
  GetEnv().ClearDirectory(dir);
  GetEnv().RemoveDirectory(dir);
}

}  // namespace
}  // namespace platform
