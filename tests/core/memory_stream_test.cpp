// Paged memory streams: page geometry while growing and cutting, reads and writes across
// pages, addresses handed out for block copies, and the limits.
#include "core/memory_stream.h"

#include <gtest/gtest.h>

#include <numeric>

#include "object_stream_fixture.h"

namespace core::testing_support {
namespace {

using MemoryStreamTest = ObjectStreamTest;

// The first term alone repeats every 256 bytes, so pages of 1024 would all look alike. The slow
// second term makes them differ, and a page put in the wrong place shows up.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

TEST_F(MemoryStreamTest, GrowsByWritingPageByPage) {
  tRamStream s(1, 1024);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.PageCount(), 1);
  EXPECT_EQ(s.LastFill(), 0);
  const Bytes data = Counting(3000);
  s.WriteRaw(data.data(), data.size());
  EXPECT_EQ(s.GetSize(), 3000);
  // Two full pages take 2048 of the 3000 bytes and the third holds the other 952. An empty stream
  // already counts one page, with fill 0.
  EXPECT_EQ(s.PageCount(), 3);
  EXPECT_EQ(s.LastFill(), 952);
  EXPECT_EQ(s.AllocatedPages(), 3);

  Bytes back(3000);
  s.Seek(0);
  s.ReadRaw(back.data(), back.size());
  EXPECT_EQ(back, data);
  EXPECT_EQ(StatusOf([&] { s.ReadU8(); }), stReadError);
}

TEST_F(MemoryStreamTest, GeometryAtPageBorders) {
  struct Case {
    int32_t size;
    int32_t pages;
    uint16_t fill;
  };
  // A size that ends on a border leaves the last page full and opens no empty one: 16 gives one
  // page with fill 16, 17 gives two with fill 1.
  for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{16, 1, 16}, Case{17, 2, 1},
                        Case{32, 2, 16}, Case{33, 3, 1}}) {
    tRamStream s(0, 16);
    s.Expand(c.size);
    EXPECT_EQ(s.GetSize(), c.size);
    EXPECT_EQ(s.PageCount(), c.pages) << c.size;
    EXPECT_EQ(s.LastFill(), c.fill) << c.size;
  }
}

TEST_F(MemoryStreamTest, TruncateFreesPagesAndNewElementsReadZero) {
  tRamStream s(0, 16);
  const Bytes data = Counting(40);
  s.WriteRaw(data.data(), data.size());
  s.Seek(10);
  // Cuts at the current position, 10, so two of the three pages go.
  s.Truncate();
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.PageCount(), 1);
  EXPECT_EQ(s.AllocatedPages(), 1);
  s.Seek(20);
  // Writing at 20 leaves a gap from 10 to 19. Bytes 10 to 15 lie in the page that was kept and
  // once held data, so they must have been cleared to read zero.
  s.WriteU8(0xEE);
  Bytes back(21);
  s.Seek(0);
  s.ReadRaw(back.data(), back.size());
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 10), Bytes(data.begin(), data.begin() + 10));
  EXPECT_EQ(Bytes(back.begin() + 10, back.begin() + 20), Bytes(10, 0));
  EXPECT_EQ(back[20], 0xEE);
}

TEST_F(MemoryStreamTest, ElementsLargerThanAByte) {
  tRamStream s(2, 4, 3);  // pages of three 4-byte elements
  uint32_t in[7];
  std::iota(in, in + 7, 100u);
  // Sizes and counts are in elements, not bytes: seven elements fill pages of 3, 3 and 1.
  s.Write(in, 7);
  EXPECT_EQ(s.GetSize(), 7);
  EXPECT_EQ(s.PageCount(), 3);
  EXPECT_EQ(s.LastFill(), 1);
  uint32_t out[7] = {};
  s.Seek(0);
  s.Read(out, 7);
  EXPECT_TRUE(std::equal(in, in + 7, out));
  // Access by single bytes is refused when an element is larger than a byte.
  EXPECT_EQ(StatusOf([&] { s.WriteU8(1); }), stElemSizeError);
}

TEST_F(MemoryStreamTest, AddressesOfElementsGrowTheStream) {
  tRamStream s(0, 16);
  tAddrParam rec;
  // Asking for 5 elements at 20 extends the stream to 25. Element 20 is at offset 4 of the second
  // page, which holds 25 - 16 = 9, so 9 - 4 = 5 can be reached from the address.
  s.GetAddrParam(20, rec, 5);
  EXPECT_EQ(s.GetSize(), 25);
  EXPECT_EQ(rec.Offset, 4);
  EXPECT_EQ(rec.Available, 5);  // the last page holds 9 elements
  ASSERT_NE(rec.Address, nullptr);
  // The address leads into the page itself, so what is stored through it is read back from the
  // stream.
  static_cast<uint8_t*>(rec.Address)[0] = 0x5A;
  s.Seek(20);
  EXPECT_EQ(s.ReadU8(), 0x5A);
}

TEST_F(MemoryStreamTest, BlockCopyBetweenMemoryStreams) {
  tRamStream from(0, 16);
  const Bytes data = Counting(100);
  from.WriteRaw(data.data(), data.size());
  tRamStream to(0, 10);
  // Copies 90 bytes from position 5 of the source to position 3 here, so the size becomes 93.
  // Pages of 16 and of 10 have their borders in different places, so the copy has to go in pieces.
  to.MoveFrom(from, 3, 90, 5);
  EXPECT_EQ(to.GetSize(), 93);
  Bytes back(90);
  to.Seek(3);
  to.ReadRaw(back.data(), back.size());
  EXPECT_EQ(back, Bytes(data.begin() + 5, data.begin() + 95));
}

TEST_F(MemoryStreamTest, ObjectsRoundTrip) {
  tRamStream s(0, 8);
  auto* list = new tCollection(4, 4);
  list->Insert(new TestItem(7));
  list->Insert(new TestItem(-1));
  s.Put(list);
  // The stream holds the written form and not the object, so the original can go before it is read
  // back. The object got from the stream is a new one, which the test must dispose of.
  DisposeObject(list);
  s.Seek(0);
  tSObject* object = s.Get();
  auto* back = dynamic_cast<tCollection*>(object);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Count(), 2);
  EXPECT_EQ(static_cast<TestItem*>(back->At(1))->value, -1);
  DisposeObject(object);
}

TEST_F(MemoryStreamTest, LimitsRaiseWithoutChanging) {
  tRamStream s(0, 1);
  // Seeking past the end is allowed and does not grow the stream. Only the write fails, because
  // 0x7FFFFFFF + 10 does not fit a signed 32-bit position.
  s.Seek(0x7FFFFFFF);
  uint8_t bytes[10] = {};
  EXPECT_EQ(StatusOf([&] { s.Write(bytes, 10); }), stSizeLimit);
  EXPECT_EQ(s.GetSize(), 0);
  // The page table holds at most kMaxPages pages.
  EXPECT_EQ(StatusOf([&] { s.Expand(tRamStream::kMaxPages + 1); }), stWriteError);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.PageCount(), 1);
  // With one element to a page, this many elements need exactly the largest number of pages, which
  // must still work.
  s.Expand(tRamStream::kMaxPages);
  EXPECT_EQ(s.PageCount(), tRamStream::kMaxPages);
  // The constructor refuses one page too many, and also a page length of zero.
  EXPECT_EQ(StatusOf([] { tRamStream t(tRamStream::kMaxPages + 1, 1); }), stInitError);
  EXPECT_EQ(StatusOf([] { tRamStream t(1, 0); }), stInitError);
}

}  // namespace
}  // namespace core::testing_support
