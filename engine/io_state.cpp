// Delay computation of the retry state, and the sleep of the retry wait.
#include "engine/io_state.h"

#include "platform/env.h"

namespace engine {

// A zero in either count means fewer than two requests have finished, so the base stays put. With
// a base of 1000, two attempts then one give -100, two then two give +100, and three then three
// give +500.
int32_t tIOState::Delta() const {
  const int32_t a = last_, b = before_last_;
  if (a == 0 || b == 0) return 0;
  if (a == 1) return b == 2 ? -(base_ / 10) : 0;
  if (a == 2) return b == 2 ? base_ / 10 : b > 2 ? base_ / 5 : 0;
  return b < 3 ? (base_ / 5) * 2 : base_ / 2;
}

int32_t tIOState::IODelay() {
  if (repeat_ == 1) base_ = Clamp(base_ + Delta());
  int32_t d = base_;
  // Every repeat after the first adds about two fifths: a base of 1000 at repeat 3 goes 1000,
  // 1400, 1960.
  for (int32_t i = 1; i < repeat_ && d < max_; ++i) d += (d / 5) * 2;
  return Clamp(d);
}

void EngineSleep(uint32_t millis) {
  platform::GetEnv().SleepMillis(millis);
}

namespace {
thread_local tRetryWaitPoll t_poll;
}  // namespace

tRetryWaitPollScope::tRetryWaitPollScope(tRetryWaitPoll poll) : previous_(t_poll) {
  t_poll = poll;
}

tRetryWaitPollScope::~tRetryWaitPollScope() {
  t_poll = previous_;
}

bool RetryWaitStopRequested() {
  return t_poll.routine != nullptr && t_poll.routine(t_poll.data);
}

bool RetryWaitPolled() {
  return t_poll.routine != nullptr;
}

bool RealTimeWaits() {
  return platform::GetEnv().RealTime();
}

}  // namespace engine
