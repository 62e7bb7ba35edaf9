/*
 * Checks the conversion between CP866 and UTF-8 in both directions, including a round trip of all
 * 256 byte values and the question mark that replaces what cannot be converted.
 */
#include "core/edge_text.h"

#include <gtest/gtest.h>

namespace core::internal {
namespace {

// In C++20 a u8 literal has its own character type, so it needs a cast to become a std::string.
std::string U8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

TEST(EdgeText, Cp866AndUtf8) {
  const std::string cp866 = "Ёё АЯая рп ╬░ №\r\n";
  const std::string utf8 = U8(u8"Ёё АЯая рп ╬░ №\r\n");
  EXPECT_EQ(Cp866ToUtf8(cp866), utf8);
  EXPECT_EQ(Utf8ToCp866(utf8), cp866);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Utf8ToCp866(Cp866ToUtf8(all)), all);
}

TEST(EdgeText, Utf8WithoutCp866CharactersOrMalformed) {
  EXPECT_EQ(Utf8ToCp866("a\xE2\x82\xAC"
                        "b"),
            "a?b");                       // the euro sign
  EXPECT_EQ(Utf8ToCp866("a\xD0"), "a?");  // cut short
  EXPECT_EQ(Utf8ToCp866("\xFF\xD0"
                        "A"),
            "??A");  // bad lead, bad continuation
}

}  // namespace
}  // namespace core::internal
