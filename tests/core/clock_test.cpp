#include "core/clock.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"

namespace core {
namespace {

TEST(Clock, ManualClockReplacesAndRestores) {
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
    manual.Advance(1000);
    CivilTime t = Now();
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(GetTickCount(), 1000u);
  }
  EXPECT_NE(&platform::GetEnv(), &manual);
}

}  // namespace
}  // namespace core
