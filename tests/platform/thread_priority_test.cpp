// Thread priorities carried out as the thread's own nice value, on a thread of the test.
#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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

// A remembered thread that ended may have left its id to another process. The parent's id
// stands for that case: an ended thread's id can also go to a new thread of this process, which
// is allowed to be changed, so it cannot be tested reliably.
TEST(ThreadPriority, AnIdOfAnotherProcessIsLeftAlone) {
  ResetPriorities();
  const uint32_t other = static_cast<uint32_t>(getppid());
  const int before = getpriority(PRIO_PROCESS, other);
  EXPECT_NE(SetThreadPriority(other, -15), 0u);
  EXPECT_EQ(GetThreadPriority(other), -15);
  EXPECT_EQ(getpriority(PRIO_PROCESS, other), before);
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
