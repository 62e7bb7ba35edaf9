/*
 * Checks the engine's runtime helpers against fixed values: memory budgets, bounded allocation,
 * integer arithmetic, packed record numbers, case conversion, time stamps and event forwarding.
 * The tests share no state and need neither a table nor a work directory. The time stamp test
 * replaces the platform clock for its own scope, which makes its bytes exact.
 */
#include "engine/runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/clock.h"
#include "engine/context.h"
#include "platform/testing/fake_clock.h"

namespace engine {
namespace {

// 64-bit, so that the 64 GB row below doesn't overflow while it is multiplied out.
constexpr uint64_t kMB = 1048576;

TEST(MemoryBudget, Table) {
  // A budget can drop as memory grows: kWin9x gets 12 MB of 16 but 9 MB of 17, and kNtBefore5 gets
  // 24 MB of 32 but 17 MB of 33. The rows therefore stand on both sides of such steps, and a
  // shifted threshold fails here.
  struct Case {
    SystemFamily family;
    uint64_t physical;
    uint64_t budget;
  } cases[] = {
      {SystemFamily::kNt5, 256 * kMB, 232 * kMB},
      {SystemFamily::kNt5, 48 * kMB, 12 * kMB},
      {SystemFamily::kNt5, 64 * kMB, 48 * kMB},
      {SystemFamily::kNt5, 96 * kMB, 72 * kMB},
      {SystemFamily::kWin9x, 16 * kMB, 12 * kMB},
      {SystemFamily::kWin9x, 17 * kMB, 9 * kMB},
      {SystemFamily::kWin9x, 5 * kMB, 5 * kMB / 2},
      {SystemFamily::kNtBefore5, 32 * kMB, 24 * kMB},
      {SystemFamily::kNtBefore5, 33 * kMB, 17 * kMB},
      {SystemFamily::kNtBefore5, 9 * kMB, 9 * kMB / 2},
      // 64-bit measure: large machines keep a budget the 32-bit sizes can hold.
      {SystemFamily::kNt5, 4096 * kMB, 0x7FFFFFFF},
      {SystemFamily::kNt5, 64 * 1024 * kMB, 0x7FFFFFFF},
      {SystemFamily::kNt5, 2048 * kMB, 2024 * kMB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeMemoryBudget(c.family, c.physical), c.budget) << c.physical;
  }
}

TEST(MemoryBudget, MemoLeftHasAFloor) {
  EXPECT_EQ(MemoLeft(10 * kMB, 2 * kMB), 8 * kMB);
  EXPECT_EQ(MemoLeft(10 * kMB, 10 * kMB - 1000), kMinMemoLeft);
  // More is used than the budget holds; the result must be the floor, not a negative difference
  // wrapped to a huge size.
  EXPECT_EQ(MemoLeft(10 * kMB, 64 * kMB), kMinMemoLeft);
  EXPECT_GE(amMemoLeft(), kMinMemoLeft);
}

TEST(Runtime, MemoBound) {
  size_t rounded = 99;
  void* p = amMemoBound(1000, 256, rounded);
  ASSERT_NE(p, nullptr);
  // Rounded down to whole blocks: 1000 / 256 = 3, and 3 * 256 = 768. A request below one block
  // gives null and size 0.
  EXPECT_EQ(rounded, 768u);
  amMemoFree(p);
  EXPECT_EQ(amMemoBound(100, 256, rounded), nullptr);
  EXPECT_EQ(rounded, 0u);
  EXPECT_EQ(amMemoBound(100, 0, rounded), nullptr);
}

TEST(Runtime, Integers) {
  EXPECT_EQ(amRoundToBound(1, 512), 512);
  EXPECT_EQ(amRoundToBound(512, 512), 512);
  EXPECT_EQ(amRoundToBound(0, 512), 0);
  EXPECT_EQ(amSqrt(15), 3);
  EXPECT_EQ(amSqrt(16), 4);
  // 46340 squared, the largest square a signed 32-bit integer can hold.
  EXPECT_EQ(amSqrt(2147395600), 46340);
  EXPECT_EQ(amSqrt(-4), 0);
  EXPECT_EQ(amMinUL(5, 7), 5u);
  EXPECT_EQ(amMinUL(0xFFFFFFFF, 7), 7u);
  // A negative second argument yields 0 instead of being compared as a large unsigned number.
  EXPECT_EQ(amMinUL(5, -1), 0u);
}

TEST(Runtime, RecordNumbersAndDifferences) {
  uint8_t e[6];
  SetDiffer(e, 0x123456, 0xABCDEF);
  // Record number first, then position, three bytes each with the low byte first.
  const uint8_t want[6] = {0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB};
  EXPECT_EQ(0, std::memcmp(e, want, 6));
  EXPECT_EQ(DifferToNum(e), 0x123456u);
  EXPECT_EQ(DifferToPos(e), 0xABCDEFu);
  // Only the low 24 bits are kept.
  EXPECT_EQ(RecNumToPos(0x01FFFFFE), 0xFFFFFEu);
  EXPECT_EQ(ColNum(3, 2), 0x00020003u);
}

TEST(Runtime, CaseAndDateTime) {
  std::string s = "abc Ёжик";
  amCaseUp(s.data(), s.size());
  EXPECT_EQ(s, "ABC ЁЖИК");
  // Only three bytes are passed, so the second word stays in upper case.
  amCaseLow(s.data(), 3);
  EXPECT_EQ(s, "abc ЁЖИК");

  core::CivilTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 9;
  t.hour = 14;
  t.minute = 5;
  t.second = 7;
  platform::FakeClock clock(t);
  platform::ScopedEnv scoped(&clock);
  clock.Advance(999);
  uint8_t stamp[8];
  amGetDateTime(stamp);
  // Hour, minute, second, fraction, day, month, then the year with its low byte first (2024 is
  // 0x07E8). The fraction is 999 / 4 = 249, which fits one byte.
  const uint8_t want[8] = {14, 5, 7, 249, 9, 3, 0xE8, 0x07};
  EXPECT_EQ(0, std::memcmp(stamp, want, 8));
}

TEST(UserInfoHandler, ForwardsOnlyWhenSet) {
  tUserInfoHandler h;
  h.EventNotify("A0N0WPMUB", nullptr);  // nothing set: nothing happens
  struct Seen {
    std::string id;
    uint32_t owner = 0;
    int calls = 0;
  } seen;
  h.SetOwner(7);
  // The lambda captures nothing and reaches its state through the pointer registered beside it.
  h.SetParam({[](void* d, const tEventNotify& n) {
                auto* s = static_cast<Seen*>(d);
                s->id = n.event_id;
                s->owner = n.owner;
                ++s->calls;
              },
              &seen});
  h.EventNotify("A0N0WPMUB", &seen);
  // One call, so the notice sent before SetParam was dropped, not held back for later delivery.
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.id, "A0N0WPMUB");
  EXPECT_EQ(seen.owner, 7u);
}

}  // namespace
}  // namespace engine
