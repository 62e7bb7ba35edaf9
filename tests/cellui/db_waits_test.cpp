// The waiting retry hooks of the database layer, driven the way the layer calls them: after
// each failed attempt with Continue true, and once with Continue false when it stops.
#include <memory>
#include <string>

#include "app_fixture.h"
#include "platform/testing/fake_clock.h"

namespace cellui {
namespace {

using testing_support::AppTest;
using testing_support::CommandEv;
using testing_support::KeyEv;

// Runs the retry hooks on a fake clock, so a hold of 500 ms passes at once and can be measured
// exactly. SetOnSleep lets a test look at the screen in the middle of a wait, when the hook has
// not yet returned.
class DbWaitsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    scoped_ = std::make_unique<platform::ScopedEnv>(&clock_);
    WaitSettings() = tWaitSettings();
    WaitSettings().HoldCount = 3;
    WaitSettings().HoldDelay = 500;
    WaitSettings().IsTransaction = [this] { return in_transaction; };
  }
  void TearDown() override {
    // The waits go first, while the application and the fake clock they use are still there.
    DoneDbWaits();
    // IsTransaction captured this fixture, so the global settings must drop it before the fixture
    // dies.
    WaitSettings() = tWaitSettings();
    SetAccessWaitReason("");
    scoped_.reset();
    AppTest::TearDown();
  }
  // The rows of the screen that hold the text.
  static bool Shown(const std::string& text) {
    for (int y = 0; y < 25; ++y)
      if (Row(0, y, 80).find(text) != std::string::npos) return true;
    return false;
  }
  // The caller's loop: tries until `free_at` (0: never) and reports the end.
  int TryOpen(int free_at) {
    int tries = 0;
    for (;;) {
      ++tries;
      // `tries` starts at 1, so a free_at of 0 never matches and only the hook's refusal ends the
      // loop.
      if (tries == free_at) break;
      if (!RepeatAccess(true)) break;
    }
    // Called after success and after giving up alike; this is what closes the window and empties
    // the slot.
    RepeatAccess(false);
    return tries;
  }

  platform::FakeClock clock_;
  std::unique_ptr<platform::ScopedEnv> scoped_;
  bool in_transaction = false;
};

TEST_F(DbWaitsTest, HoldCountThreeTriesFourTimesThenTheWindowGoes) {
  int window_seen = 0;
  // The window is gone by the time TryOpen returns, so it has to be looked for during the sleeps.
  clock_.SetOnSleep([&] { window_seen += Shown("Минуточку") && Shown("Ожидаем открытия доступа") ? 1 : 0; });
  const uint64_t start = clock_.MonotonicMillis();
  // Three failed tries are each followed by a 500 ms hold; the fourth failure gets false without
  // one, hence 1500 ms.
  EXPECT_EQ(TryOpen(0), 4);
  EXPECT_EQ(clock_.MonotonicMillis() - start, 3u * 500u);
  EXPECT_GT(window_seen, 0);
  EXPECT_EQ(AccessWaitSlot(), nullptr);
  EXPECT_FALSE(Shown("Минуточку"));
}

TEST_F(DbWaitsTest, SuccessOnTheSecondTryClosesTheWindow) {
  EXPECT_EQ(TryOpen(2), 2);
  EXPECT_EQ(AccessWaitSlot(), nullptr);
  EXPECT_FALSE(Shown("Минуточку"));
}

TEST_F(DbWaitsTest, CancellingAsksWhetherToGoOnWaiting) {
  struct Case {
    const char* name;
    uint16_t answer;
    bool result;
    uint64_t waited;
  };
  const Case cases[] = {{"No ends the wait", cmNo, false, 0}, {"Yes waits on", cmYes, true, 500}};
  for (const Case& c : cases) {
    // Esc cancels the wait and the command answers the question that follows. No returns false
    // with no time spent; Yes still serves the full 500 ms hold.
    Script({KeyEv(0x011B), CommandEv(c.answer)});
    const uint64_t start = clock_.MonotonicMillis();
    EXPECT_EQ(RepeatAddSim(true), c.result) << c.name;
    EXPECT_EQ(clock_.MonotonicMillis() - start, c.waited) << c.name;
    EXPECT_FALSE(app->PendingAvailable()) << c.name;
    RepeatAddSim(false);
    clock_.Advance(1000);
  }
}

TEST_F(DbWaitsTest, NoCancelInsideATransaction) {
  in_transaction = true;
  Script({KeyEv(0x011B)});
  EXPECT_TRUE(RepeatTraStart(true, "Таблица занята", 300));
  ASSERT_NE(TransactionWaitSlot(), nullptr);
  core::tEvent_ProgressSwitch ask{0, 1};
  // Asks the wait's window whether it may be cancelled; inside a transaction the answer comes back
  // as 0.
  core::SendEvent(TransactionWaitSlot()->Progress, core::kEvProgressCancelAllowed, &ask);
  EXPECT_EQ(ask.On, 0);
  // The key was never the window's; the status text stands until the end.
  EXPECT_TRUE(app->PendingAvailable());
  EXPECT_TRUE(Shown("Таблица занята"));
  RepeatTraStart(false, "", 0);
  EXPECT_FALSE(Shown("Таблица занята"));
  EXPECT_EQ(TransactionWaitSlot(), nullptr);
  // Takes the untouched Esc out of the queue, so that it is not left for the teardown.
  TEvent e;
  app->GetEvent(e, 0);
}

TEST_F(DbWaitsTest, AnExceptionFreesTheWaitMadeForIt) {
  clock_.SetOnSleep([] { throw std::runtime_error("stop"); });
  // No closing RepeatAccess(false) follows, so the slot and the window must be cleaned up as the
  // exception passes through.
  EXPECT_THROW(RepeatAccess(true), std::runtime_error);
  EXPECT_EQ(AccessWaitSlot(), nullptr);
  EXPECT_FALSE(Shown("Минуточку"));
}

TEST_F(DbWaitsTest, TheAccessReasonIsCutAndAppended) {
  // 14 characters and 100 more make 114, which is over the limit and gets cut.
  SetAccessWaitReason(" (znTableOpen)" + std::string(100, 'x'));
  EXPECT_EQ(AccessWaitReason().size(), kAccessReasonMax);
  // The leading space belongs to the reason, as it is joined straight onto the fixed sentence.
  SetAccessWaitReason(" (znTableOpen)");
  clock_.SetOnSleep([&] { EXPECT_TRUE(Shown("Ожидаем открытия доступа к данным. (znTableOpen)")); });
  EXPECT_TRUE(RepeatAccess(true));
  RepeatAccess(false);
}

TEST_F(DbWaitsTest, ADuplicateTypedKeyAsksToChangeIt) {
  // The answer is queued first because RepeatUserAdd asks at once; Yes means the key will be
  // changed and the add tried again.
  Script({CommandEv(cmYes)});
  EXPECT_TRUE(RepeatUserAdd());
  Script({CommandEv(cmNo)});
  EXPECT_FALSE(RepeatUserAdd());
}

}  // namespace
}  // namespace cellui
