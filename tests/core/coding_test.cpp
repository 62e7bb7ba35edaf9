// The little-endian helpers against fixed bytes: the low byte first, whatever the machine.
#include "core/coding.h"

#include <gtest/gtest.h>

#include <cstring>

namespace core {
namespace {

TEST(Coding, WritesLowByteFirstAndReadsBack) {
  uint8_t b[4] = {};
  PutU16(b, 0xA1B2);
  EXPECT_EQ(b[0], 0xB2);
  EXPECT_EQ(b[1], 0xA1);
  PutU24(b, 0x12C3D4E5);  // the byte above 24 bits is not stored
  EXPECT_EQ(b[0], 0xE5);
  EXPECT_EQ(b[2], 0xC3);
  EXPECT_EQ(b[3], 0x00);
  PutU32(b, 0x89ABCDEF);
  const uint8_t expected[4] = {0xEF, 0xCD, 0xAB, 0x89};
  EXPECT_EQ(std::memcmp(b, expected, 4), 0);
  EXPECT_EQ(GetU16(b), 0xCDEFu);
  EXPECT_EQ(GetU24(b), 0xABCDEFu);
  EXPECT_EQ(GetU32(b), 0x89ABCDEFu);  // the top bit does not spread as a sign
}

}  // namespace
}  // namespace core
