// Part streams: a read-only window onto a stretch of another stream, reading objects embedded
// in a larger file and leaving the base where it stood.
#include "core/part_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "object_stream_fixture.h"

namespace core::testing_support {
namespace {

using PartStreamTest = ObjectStreamTest;

TEST_F(PartStreamTest, ReadsTheWindowAndKeepsTheBasePosition) {
  VectorStream base(Text("0123456789"));
  base.Seek(9);
  // The arguments run base, length, start: 4 bytes from offset 3 make the window "3456". Positions
  // in the part count from its own start, so Seek(3) below lands on '6', byte 6 of the base.
  tPartStream part(&base, 4, 3);
  EXPECT_EQ(part.GetSize(), 4);
  EXPECT_EQ(part.GetPos(), 0);
  char two[2];
  part.Read(two, 2);
  EXPECT_EQ(std::string(two, 2), "34");
  EXPECT_EQ(part.GetPos(), 2);
  EXPECT_EQ(base.GetPos(), 9);
  part.Seek(3);
  EXPECT_EQ(part.ReadU8(), '6');
  EXPECT_EQ(base.GetPos(), 9);
}

TEST_F(PartStreamTest, ReadingPastThePartLogsAndRaises) {
  VectorStream base(Text("0123456789"));
  base.Seek(1);
  tPartStream part(&base, 4, 3);
  part.Seek(3);
  char two[2];
  EXPECT_EQ(StatusOf([&] { part.Read(two, 2); }), stReadError);
  // The logged numbers match the position 3, the 2 bytes asked for and the part's size 4.
  EXPECT_TRUE(std::any_of(log_.begin(), log_.end(),
                          [](const std::string& line) { return line.starts_with("3, 2, 4"); }));
  EXPECT_EQ(base.GetPos(), 1);
  // A refused read must not move the part, even though one byte was still left in it.
  EXPECT_EQ(part.GetPos(), 3);
}

TEST_F(PartStreamTest, ObjectEmbeddedInALargerStream) {
  VectorStream base(Text("HEAD"));
  base.Seek(4);
  TestItem item(99);
  base.Put(&item);
  // Taken before "TAIL" is added, so the part ends exactly with the object; the 4 is the length of
  // "HEAD".
  const int32_t size = base.GetSize() - 4;
  base.WriteString("TAIL");

  tPartStream part(&base, size, 4);
  tSObject* object = part.Get();
  ASSERT_NE(dynamic_cast<TestItem*>(object), nullptr);
  EXPECT_EQ(static_cast<TestItem*>(object)->value, 99);
  EXPECT_EQ(part.GetPos(), size);
  DisposeObject(object);
}

TEST_F(PartStreamTest, CreationChecks) {
  VectorStream base(Text("0123456789"));
  try {
    tPartStream part(nullptr, 1, 0);
    ADD_FAILURE();
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "tPartStream.Create: основной поток не определён.");
  }
  EXPECT_EQ(StatusOf([&] { tPartStream p(&base, 1, -1); }), stInitError);
  // Start 11 lies past the base's 10 bytes; in the next case 6 + 5 = 11 ends past them.
  EXPECT_EQ(StatusOf([&] { tPartStream p(&base, 1, 11); }), stInitError);
  EXPECT_EQ(StatusOf([&] { tPartStream p(&base, 5, 6); }), stInitError);
  // 5 + 0x7FFFFFFF does not fit in a signed 32-bit sum and could come out negative, yet the part
  // must still be refused.
  EXPECT_EQ(StatusOf([&] { tPartStream p(&base, 0x7FFFFFFF, 5); }), stInitError);
  tPartStream whole(&base, 10, 0);
  // A start equal to the base's size is legal as long as the length is 0.
  tPartStream empty(&base, 0, 10);
  EXPECT_EQ(empty.GetSize(), 0);
}

TEST_F(PartStreamTest, IsReadOnly) {
  VectorStream base(Text("0123456789"));
  tPartStream part(&base, 4, 3);
  EXPECT_EQ(StatusOf([&] { part.WriteU8(1); }), stWriteError);
  EXPECT_EQ(StatusOf([&] { part.Truncate(); }), stError);
  EXPECT_EQ(base.bytes(), Text("0123456789"));
}

TEST_F(PartStreamTest, AddressesComeFromTheBaseAtTheStart) {
  VectorStream base(Text("0123456789"), 16);
  tPartStream part(&base, 4, 3);
  tAddrParam rec;
  // Offset 1 in a part that starts at 3 is byte 4 of the base.
  part.GetAddrParam(1, rec, 0);
  ASSERT_NE(rec.Address, nullptr);
  EXPECT_EQ(*static_cast<char*>(rec.Address), '4');
}

}  // namespace
}  // namespace core::testing_support
