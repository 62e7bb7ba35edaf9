// The retry state of one engine file: the growing wait between attempts at a file or a
// region that another station holds. A station whose recent requests needed repeats starts
// its next wait longer; one whose last request needed none drifts back.
#ifndef ENGINE_IO_STATE_H_
#define ENGINE_IO_STATE_H_

#include <cstdint>

namespace engine {

class tIOState {
 public:
  tIOState(int32_t base_delay, int32_t max_delay = 3000, int32_t min_delay = 200)
      : base_(base_delay), max_(max_delay), min_(min_delay) {}

  // A new request: one attempt so far; the base is adjusted from the history.
  void StartIOReq() {
    repeat_ = 1;
    IODelay();
  }
  // After a successful request: shifts the history.
  void FinishIOReq() {
    before_last_ = last_;
    last_ = repeat_;
  }
  void IncRepeat() { ++repeat_; }
  // The wait before the next attempt, in milliseconds.
  int32_t IODelay();

  int32_t Repeat() const { return repeat_; }
  int32_t Base() const { return base_; }

 private:
  int32_t Delta() const;
  int32_t Clamp(int32_t v) const { return v < min_ ? min_ : v > max_ ? max_ : v; }

  int32_t repeat_ = 0;
  int32_t last_ = 0;
  int32_t before_last_ = 0;
  int32_t base_;
  int32_t max_;
  int32_t min_;
};

// The retry wait sleeps in small steps through this routine, on the Env's clock.
void EngineSleep(uint32_t millis);

// Asked between the steps of a retry wait whether to give the waiting operation up, as the
// user's break does: a program whose user may cancel a wait for a file another station holds
// installs one for that span of work. It runs on the waiting thread and must not raise.
struct tRetryWaitPoll {
  bool (*routine)(void* data) = nullptr;
  void* data = nullptr;
};

// Installs a poll on the calling thread for the scope; the one before comes back after it.
class tRetryWaitPollScope {
 public:
  explicit tRetryWaitPollScope(tRetryWaitPoll poll);
  ~tRetryWaitPollScope();
  tRetryWaitPollScope(const tRetryWaitPollScope&) = delete;
  tRetryWaitPollScope& operator=(const tRetryWaitPollScope&) = delete;

 private:
  tRetryWaitPoll previous_;
};

// Whether the calling thread's poll asks to give the wait up; false without a poll.
bool RetryWaitStopRequested();
// Whether the calling thread has a poll: a wait that blocks in the system then blocks in
// steps of at most kPolledWaitMillis, so that the poll is asked in between.
bool RetryWaitPolled();
inline constexpr uint32_t kPolledWaitMillis = 250;
// Whether the waits run on real time (the Env's clock is the real one): only then may a wait
// block in the operating system, where it ends as soon as what it waits for is free.
bool RealTimeWaits();

}  // namespace engine

#endif  // ENGINE_IO_STATE_H_
