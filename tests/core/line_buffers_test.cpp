// Line buffers: block sizes with their spare room, resizing with and without shrinking, item
// access and the stream form against fixed bytes.
#include "core/line_buffers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "object_stream_fixture.h"

namespace core {
namespace {

using testing_support::Bytes;
using testing_support::VectorStream;

class LineBuffersTest : public testing_support::RuntimeTest {};

// Items are numbered from 1. If the read fails, the check is reported and the caller gets the
// marker 0xDEAD, which none of the tests stores.
uint32_t ItemAt(const uint8_t* line, int index) {
  uint32_t v = 0xDEAD;
  EXPECT_TRUE(LineGetAt(line, index, &v));
  return v;
}

TEST_F(LineBuffersTest, BlockSizeAndSpareRoom) {
  // A block needs 7 bytes beyond its items and is rounded up to a multiple of 16: 3 * 4 + 7 = 19
  // gives 32. Six items need 31 and still fit; seven need 35 and move to 48.
  PLine line = NewPLine(3, 4, 8);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(LineBlockSize(line), 32);  // 19 rounded up
  EXPECT_EQ(MaxLineLen(LineBlockSize(line), 4), 6);
  const uint8_t* before = line;
  EXPECT_TRUE(SetLineLimit(line, 6, false));
  EXPECT_EQ(line, before);  // no reallocation
  EXPECT_EQ(LineCount(line), 6);
  EXPECT_TRUE(SetLineLimit(line, 7, false));
  EXPECT_EQ(LineBlockSize(line), 48);
  DisposePLine(line);
  EXPECT_EQ(line, nullptr);
}

TEST_F(LineBuffersTest, TooLargeRaisesAndLimitsRefuse) {
  try {
    // 20000 items of 4 bytes are too much for a 16-bit block size. Making such a line raises,
    // while resizing one only returns false.
    NewPLine(20000, 4, 8);
    FAIL();
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Ошибка распределения \"линейки\"");
  }
  PLine fixed = NewPLine(2, 4, 0);  // step 0: cannot be resized
  EXPECT_FALSE(SetLineLimit(fixed, 3, false));
  uint32_t v = 1;
  // Putting past the end first has to lengthen the line, so a line of fixed size refuses it.
  EXPECT_FALSE(LinePutAt(fixed, 3, &v));
  DisposePLine(fixed);
  PLine line = NewPLine(1, 4, 8);
  // 16379 items and more would round the block to 65536, which 16 bits cannot hold.
  EXPECT_FALSE(SetLineLimit(line, 16382, false));
  EXPECT_FALSE(SetLineLimit(line, 16379, false));
  // The last length that fits: 16378 * 4 + 7 = 65519, rounded to 65520. One more item needs 65523,
  // which rounds to 65536.
  EXPECT_TRUE(SetLineLimit(line, 16378, false));
  EXPECT_EQ(LineBlockSize(line), 65536 - 16);
  DisposePLine(line);
  PLine none = nullptr;
  EXPECT_FALSE(SetLineLimit(none, 1, false));
  EXPECT_FALSE(LinePutAt(none, 1, &v));
  EXPECT_FALSE(LineGetAt(none, 1, &v));
}

TEST_F(LineBuffersTest, PutGetDeleteAndShrink) {
  const uint32_t source[] = {11, 22, 33};
  PLine line = MakePLine(3, 4, 8, source, 3);
  uint32_t v = 100;
  // Putting at 10 lengthens the line of three, and the items skipped, 4 to 9, must read zero. The
  // block becomes 10 * 4 + 7 = 47, rounded to 48.
  EXPECT_TRUE(LinePutAt(line, 10, &v));
  EXPECT_EQ(LineCount(line), 10);
  for (int i = 4; i <= 9; ++i) EXPECT_EQ(ItemAt(line, i), 0u) << i;
  EXPECT_EQ(ItemAt(line, 10), 100u);
  EXPECT_FALSE(LineGetAt(line, 0, &v));
  EXPECT_FALSE(LineGetAt(line, 11, &v));

  // The later items move down by one: 33 goes from 3 to 2 and 100 from 10 to 9.
  EXPECT_TRUE(LineDelAt(line, 2));
  EXPECT_EQ(LineCount(line), 9);
  EXPECT_EQ(ItemAt(line, 2), 33u);
  EXPECT_EQ(ItemAt(line, 9), 100u);
  EXPECT_FALSE(LineDelAt(line, 10));

  EXPECT_TRUE(SetLineLimit(line, 2, false));  // the block keeps its size, the rest is zeroed
  EXPECT_EQ(LineBlockSize(line), 48);
  EXPECT_TRUE(SetLineLimit(line, 9, false));
  // Item 9 held 100 before the cut; growing again inside the same block must not bring it back.
  EXPECT_EQ(ItemAt(line, 9), 0u);
  EXPECT_TRUE(SetLineLimit(line, 1, true));
  EXPECT_EQ(LineBlockSize(line), 16);
  EXPECT_EQ(ItemAt(line, 1), 11u);
  // Length zero with shrinking releases the block and sets the caller's pointer to null.
  EXPECT_TRUE(SetLineLimit(line, 0, true));
  EXPECT_EQ(line, nullptr);
}

TEST_F(LineBuffersTest, StreamForm) {
  const uint16_t source[] = {0x0102, 0x0304};
  PLine line = MakePLine(2, 2, 8, source, 2);
  VectorStream s;
  WritePLine(s, line);
  WritePLine(s, nullptr);
  // The line takes ten bytes: six of header, then the items 0x0102 and 0x0304, low byte first. The
  // null line follows as six zero bytes, which is why it reads back as an empty line and not as
  // null.
  EXPECT_EQ(s.bytes(), Bytes({2, 0, 2, 0, 8, 16, 2, 1, 4, 3, 0, 0, 0, 0, 0, 0}));
  s.Seek(0);
  PLine back = ReadPLine(s);
  EXPECT_EQ(std::memcmp(back, line, LineBlockSize(line)), 0);
  PLine empty = ReadPLine(s);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(LineCount(empty), 0);
  DisposePLine(back);
  DisposePLine(empty);
  DisposePLine(line);

  // The header claims 65535 items of 65535 bytes, but only two bytes follow. Reading must end in a
  // stream error.
  VectorStream crafted(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 8, 0, 1, 2});
  try {
    ReadPLine(crafted);
    FAIL();
  } catch (const EStreamException& e) {
    EXPECT_EQ(e.Status(), stReadError);
  }
}

}  // namespace
}  // namespace core
