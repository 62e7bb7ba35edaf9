/*
 * Puts a hand-set clock in place of the Env's own for one scope and checks that the core time
 * functions follow it, then that leaving the scope takes it out again.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"

namespace core {
namespace {

TEST(Clock, FakeClockReplacesAndRestoresAndMovesWhenSleptOn) {
  CivilTime start;
  start.year = 2024;
  start.month = 2;
  start.day = 28;
  start.hour = 23;
  start.minute = 59;
  start.second = 59;
  platform::FakeClock manual(start);
  {
    platform::ScopedEnv scoped(&manual);
    EXPECT_EQ(Now().day, 28);
    // 1000 ms past 23:59:59 on 28 February crosses midnight into the 29th, since 2024 is a leap
    // year.
    manual.Advance(1000);
    CivilTime t = Now();
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(GetTickCount(), 1000u);
    // Whoever sleeps through the Env moves the clock instead of waiting.
    platform::GetEnv().SleepMillis(500);
    EXPECT_EQ(GetTickCount(), 1500u);
    EXPECT_EQ(Now().second, 0);
    EXPECT_EQ(Now().millisecond, 500);
  }
  EXPECT_NE(&platform::GetEnv(), &manual);
}

}  // namespace
}  // namespace core
