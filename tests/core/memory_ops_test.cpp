/*
 * Checks the swapping of memory blocks, 16-bit multiplication, division with remainder and pointer
 * steps against fixed results.
 */
#include "core/memory_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "core/exceptions.h"

namespace core {
namespace {

TEST(MemoryOps, ExchangeMemSwapsWholeBlocksAndTails) {
  std::string a = "1234567", b = "abcdefg";
  // Seven bytes leave a tail for any unit wider than a byte.
  ExchangeMem(a.data(), b.data(), 7);
  EXPECT_EQ(a, "abcdefg");
  EXPECT_EQ(b, "1234567");
  ExchangeMem(a.data(), b.data(), 0);
  EXPECT_EQ(a, "abcdefg");
}

TEST(MemoryOps, Arithmetic) {
  // The largest product of two 16-bit numbers; it fits 32 bits only without a sign.
  EXPECT_EQ(LongMul(65535, 65535), 4294836225u);
  EXPECT_EQ(LongWMul(300, 300), 90000u);
  LongDivResult r = LongDiv(4000000000u, 7);
  EXPECT_EQ(r.quotient, 571428571u);
  EXPECT_EQ(r.remainder, 3u);
  EXPECT_THROW(LongDiv(1, 0), EError);
  char block[8] = {};
  EXPECT_EQ(AddWordToPtr(block, 5), block + 5);
  EXPECT_EQ(SubWordToPtr(block + 5, 5), block);
}

}  // namespace
}  // namespace core
