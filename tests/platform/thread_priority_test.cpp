// Thread priorities carried out as the thread's own nice value, on a thread of the test.
#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "platform/process_self.h"

namespace platform {
namespace {

TEST(ThreadPriority, IdleThreadGetsTheHighestNiceValueOfItsOwn) {
  ResetPriorities();
  uint32_t rc = 1;
  int seen = -100, other = -100;
  const int before = getpriority(PRIO_PROCESS, CurrentThreadId());
  std::thread worker([&] {
    const uint32_t tid = CurrentThreadId();
    rc = SetThreadPriority(tid, -15);
    seen = getpriority(PRIO_PROCESS, tid);
  });
  worker.join();
  other = getpriority(PRIO_PROCESS, CurrentThreadId());
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(seen, 19);
  EXPECT_EQ(other, before);  // only that thread
  ResetPriorities();
}

TEST(ThreadPriority, AThreadThatEndedIsLeftAlone) {
  ResetPriorities();
  uint32_t gone = 0;
  std::thread worker([&] { gone = CurrentThreadId(); });
  worker.join();
  // Its id may belong to anyone by now: nothing is set, and the error says so.
  EXPECT_NE(SetThreadPriority(gone, -15), 0u);
  EXPECT_EQ(GetThreadPriority(gone), -15);
  ResetPriorities();
}

TEST(ThreadPriority, NumbersReadBackAsSet) {
  ResetPriorities();
  EXPECT_EQ(GetPriorityClass(), kPriorityClassNormal);
  EXPECT_EQ(GetThreadPriority(123456), 0);
  class Refuse : public NiceControl {
   public:
    uint32_t SetNice(uint32_t, int) override { return 5; }
  } refuse;
  NiceControl* old = SetNiceControl(&refuse);
  EXPECT_EQ(SetThreadPriority(123456, 15), 5u);
  EXPECT_EQ(SetPriorityClass(kPriorityClassRealTime), 5u);
  EXPECT_EQ(GetThreadPriority(123456), 15);
  EXPECT_EQ(GetPriorityClass(), kPriorityClassRealTime);
  SetNiceControl(old);
  ResetPriorities();
}

}  // namespace
}  // namespace platform
