#include "core/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace core {
namespace {

TEST(Crc32, StandardCheckValueWithCallerInversion) {
  const std::string check = "123456789";
  EXPECT_EQ(~UpDateCRC(0xFFFFFFFFu, check.data(), check.size()), 0xCBF43926u);
}

// No inversion happens inside: these are the raw register values the stored formats keep.
TEST(Crc32, RawStepWithoutInversion) {
  const std::string check = "123456789";
  EXPECT_EQ(UpDateCRC(0xFFFFFFFFu, check.data(), check.size()), 0x340BC6D9u);
  EXPECT_EQ(UpDateCRC(0, check.data(), check.size()), 0x2DFD2D88u);
  const uint8_t zero = 0;
  EXPECT_EQ(UpDateCRC(0, &zero, 1), 0u);
  EXPECT_EQ(UpDateCRC(0xFFFFFFFFu, &zero, 1), 0x2DFD1072u);
}

TEST(Crc32, EmptyBufferLeavesCrcUnchanged) {
  EXPECT_EQ(UpDateCRC(0x12345678u, nullptr, 0), 0x12345678u);
  EXPECT_EQ(UpDateCRC(0, "", 0), 0u);
}

TEST(Crc32, TableIsZlibsTable) {
  const z_crc_t* zlib = get_crc_table();
  for (size_t i = 0; i < kCrc32Table.size(); ++i) ASSERT_EQ(kCrc32Table[i], zlib[i]) << i;
}

TEST(Crc32, ChainedPiecesEqualOneRun) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7 + 3);
  const uint32_t whole = UpDateCRC(0xFFFFFFFFu, data.data(), data.size());
  for (size_t cut : {size_t{1}, size_t{3}, size_t{5}, size_t{998}}) {
    uint32_t crc = UpDateCRC(0xFFFFFFFFu, data.data(), cut);
    crc = UpDateCRC(crc, data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc, whole) << cut;
  }
}

// The wide loops (eight bytes by tables, long runs folded, in 512-bit registers several
// turns of 256 bytes) must agree with zlib's CRC-32 at every length and alignment; zlib
// inverts the register at both ends, the step does not.
TEST(Crc32, MatchesZlibAtEveryLength) {
  uint8_t data[1100];
  for (int i = 0; i < 1100; ++i) data[i] = static_cast<uint8_t>((i * 151 + 29) ^ (i >> 3));
  for (size_t offset = 0; offset < 17; ++offset) {
    for (size_t length = 0; offset + length <= sizeof data; ++length) {
      const uint32_t expected = ~static_cast<uint32_t>(crc32_z(~0x5A5A1234u, data + offset, length));
      ASSERT_EQ(UpDateCRC(0x5A5A1234u, data + offset, length), expected) << offset << " " << length;
    }
  }
}

}  // namespace
}  // namespace core
