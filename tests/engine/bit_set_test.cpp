/*
 * Checks bit sets stored in viles, where record number n is bit n % 8 of byte n / 8, lowest bit
 * first. Writers fill a set from single numbers, and the combining functions then work on plain
 * buffers or on whole viles. Expected bytes and counts are worked out by hand, and several tests
 * use both a vile in memory and one that asks for a file.
 */
#include "engine/bit_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/memory_engine.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

class BitSet : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineWorkDirectory(dir_.path()); }
  void TearDown() override { SetEngineWorkDirectory(""); }
  static Bytes Content(tVile& v) {
    Bytes b(static_cast<size_t>(v.size));
    amReadPosVile(v, 0, b.data(), static_cast<int32_t>(b.size()));
    return b;
  }
  // The order matters: scoped_ needs memory_ to exist, and dir_ is built while scoped_ is in
  // force; destruction runs in reverse.
  testing::MemoryEngine memory_;
  platform::ScopedEnv scoped_{&memory_.memory};
  testing::Scratch dir_{"/mem/TEMP"};
};

TEST_F(BitSet, ClearWriterStartsFull) {
  for (uint32_t flags : {1u, kVileWantFile | 1u}) {
    tVile v;
    ASSERT_EQ(amCreateVile(v, 3, 1, flags, 0), 0);
    tBitsWriter w(v);
    w.SetBitOper(kBitsClear);
    w.Prepare(20);
    w.PutNum(5);
    w.PutNum(5);
    w.PutNum(21);  // beyond the set: ignored
    w.Flush();
    // Bits 0 to 20 fill three bytes. Bit 0 stands for no record and is clear, as is bit 5, which
    // gives 0xDE; the last byte keeps bits 16 to 20, 0x1F. Clearing 5 twice counts once: 20 - 1 =
    // 19.
    EXPECT_EQ(Content(v), (Bytes{0xDE, 0xFF, 0x1F})) << flags;
    EXPECT_EQ(w.GetBitCount(), 19);
    amDeleteVile(v);
  }
}

TEST_F(BitSet, SetWriterCountsOnceInMemoryAndInFile) {
  for (uint32_t flags : {1u, kVileWantFile | 1u}) {
    tVile v;
    ASSERT_EQ(amCreateVile(v, 200001 / 8 + 1, 1, flags, 0), 0);
    tBitsWriter w(v);
    w.Prepare(200001);
    for (uint32_t r : {1u, 9u, 9u, 200001u, 77777u}) w.PutNum(r);
    EXPECT_EQ(w.GetBitCount(), 4) << flags;
    Bytes c = Content(v);
    EXPECT_EQ(c[0], 0x02);
    EXPECT_EQ(c[1], 0x02);
    // 200001 is 25000 * 8 + 1, so the last number is bit 1 of the last byte.
    EXPECT_EQ(c[200001 / 8], 0x02);
    amDeleteVile(v);
  }
  tVile v;
  std::unique_ptr<tBitsWriter> w = CreateBitsWriter(0, v);
  EXPECT_EQ(v.size, 1);  // a set over no records still has one byte
  EXPECT_EQ(w->GetBitCount(), 0);
  amDeleteVile(v);
}

TEST_F(BitSet, CombineAndCount) {
  const Bytes a{0xF0, 0x0F, 0xFF, 0x00, 0xAA, 0x55};
  const Bytes b{0xFF, 0xFF, 0x0F, 0xF0, 0x0F, 0x0F};
  struct Case {
    tBitsOperation op;
    Bytes expect;
  };
  for (const Case& c : {Case{amAndBits, {0xF0, 0x0F, 0x0F, 0x00, 0x0A, 0x05}},
                        Case{amOrBits, {0xFF, 0xFF, 0xFF, 0xF0, 0xAF, 0x5F}},
                        Case{amXorBits, {0x0F, 0xF0, 0xF0, 0xF0, 0xA5, 0x5A}},
                        Case{amAndNotBits, {0x00, 0x00, 0xF0, 0x00, 0xA0, 0x50}}}) {
    // The result replaces the first operand, so each case starts from a new copy of a.
    Bytes d = a;
    c.op(d.data(), b.data(), d.size());
    EXPECT_EQ(d, c.expect);
  }
  EXPECT_EQ(amCountBits(a.data(), a.size()), 4u + 4 + 8 + 0 + 4 + 4);
}

TEST_F(BitSet, CrossAndTouch) {
  tVile a, b, d, small;
  ASSERT_EQ(amCreateVile(a, 10, 1, kVileWantFile | 1, 0), 0);
  ASSERT_EQ(amCreateVile(b, 10, 1, 1, 0), 0);
  ASSERT_EQ(amCreateVile(d, 10, 1, 1, 0), 0);
  ASSERT_EQ(amCreateVile(small, 4, 1, 1, 0), 0);
  const Bytes ones(10, 0xFF), half(10, 0x0F);
  amWritePosVile(a, 0, ones.data(), 10);
  amWritePosVile(b, 0, half.data(), 10);
  amWritePosVile(small, 0, ones.data(), 4);
  // 0xFF without 0x0F leaves 0xF0, four bits in each of ten bytes.
  EXPECT_EQ(amCrossTwoBits(a, b, d, amAndNotBits), 40);
  EXPECT_EQ(Content(d), Bytes(10, 0xF0));
  // The result goes into a, and bytes past the end of the shorter set become zero: 4 * 8 = 32 bits
  // stay.
  EXPECT_EQ(amTouchBits(a, small), 32);
  Bytes expect(10, 0);
  std::fill(expect.begin(), expect.begin() + 4, 0xFF);
  EXPECT_EQ(Content(a), expect);
  for (tVile* v : {&a, &b, &d, &small}) amDeleteVile(*v);
}

}  // namespace
}  // namespace engine
