// The installed fixed-pitch fonts: whatever the machine holds, each family once and sorted.
#include "platform/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform {
namespace {

TEST(Fonts, FixedPitchFamiliesAreSortedAndDistinct) {
  std::vector<std::string> families{"left over"};
  ASSERT_EQ(ListFixedPitchFonts(&families), 0u);
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
  EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
  EXPECT_EQ(std::find(families.begin(), families.end(), "left over"), families.end());
}

}  // namespace
}  // namespace platform
