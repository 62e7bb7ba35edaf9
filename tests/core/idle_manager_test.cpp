// The idle manager on the manual clock: turns, due periods, the tick-count wrap, entries dying
// with their user objects, procedures that change the entries, the errors, and the
// application's manager reached through named events.
#include "core/idle_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/testing/fake_clock.h"
#include "runtime_fixture.h"

namespace core {
namespace {

std::vector<std::string> g_calls;

class User : public tSObject {
 public:
  explicit User(std::string name) : name(std::move(name)) {}
  std::string name;
};

void Record(TObject* user) {
  g_calls.push_back(static_cast<User*>(user)->name);
}
void RecordToo(TObject* user) {
  g_calls.push_back(static_cast<User*>(user)->name + "2");
}
void Fail(TObject* user) {
  Record(user);
  Raise(EError("сбой"));
}
void CloseOwnUser(TObject* user) {
  Record(user);
  User* u = static_cast<User*>(user);
  DisposeObject(u);
}

class IdleManagerTest : public testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    InitNamedEvents();
    g_calls.clear();
    clock_.SetTicks(1000);
  }
  void TearDown() override {
    DisposeObject(manager_);
    DisposeObject(a_);
    DisposeObject(b_);
    DoneNamedEvents();
    RuntimeTest::TearDown();
  }
  // Runs `rounds` idle events; the names called, in order.
  std::vector<std::string> Idle(int rounds) {
    g_calls.clear();
    for (int i = 0; i < rounds; ++i) manager_->PerformIdleHandler();
    return g_calls;
  }

  platform::FakeClock clock_{CivilTime{2024, 5, 6, 10, 0, 0, 0, 0}};
  platform::ScopedEnv scoped_{&clock_};
  tIdleManager* manager_ = new tIdleManager;
  User* a_ = new User("A");
  User* b_ = new User("B");
};

using Names = std::vector<std::string>;

template <class F>
void ExpectIdleError(F&& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const EIdleManager& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST_F(IdleManagerTest, DueHandlersAreCalledInTurnWhateverTheirPeriods) {
  manager_->Register(1000, Record, a_);
  manager_->Register(10, Record, b_);
  clock_.Advance(1000);
  EXPECT_EQ(Idle(1), Names{"A"});
  EXPECT_EQ(Idle(1), Names{"B"});
  EXPECT_EQ(Idle(2), Names{});  // A waits another second; B's look comes too soon
  clock_.Advance(10);
  EXPECT_EQ(Idle(2), Names{"B"});
}

TEST_F(IdleManagerTest, AHandlerNotDueStillUsesUpTheIdleEvent) {
  manager_->Register(5000, Record, a_);
  manager_->Register(10, Record, b_);
  clock_.Advance(100);
  EXPECT_FALSE(manager_->PerformIdleHandler());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(manager_->PerformIdleHandler());
  EXPECT_EQ(g_calls, Names{"B"});
}

struct WrapCase {
  uint32_t registered_at;
  uint32_t now;
  uint32_t period;
  bool due;
};

// The elapsed time is the tick difference taken modulo 2^32 as a signed value, then made
// absolute: a wrap between two calls changes nothing.
TEST_F(IdleManagerTest, TickCountWrapKeepsTheElapsedTime) {
  const WrapCase cases[] = {
      {0xFFFFFF00u, 0x00000010u, 300, false},  // 272 ms across the wrap
      {0xFFFFFF00u, 0x00000010u, 272, true},
      {0x00000100u, 0x00000000u, 256, true},  // a clock behind counts as elapsed too
      {0x00000000u, 0x80000000u, kMaxIdlePeriod, true},
  };
  for (const WrapCase& c : cases) {
    tIdleManager manager;
    clock_.SetTicks(c.registered_at);
    manager.Register(c.period, Record, a_);
    clock_.SetTicks(c.now);
    EXPECT_EQ(manager.PerformIdleHandler(), c.due) << c.registered_at << " " << c.now;
    if (c.due) {
      EXPECT_EQ(manager.Handlers()[0].LastCall, c.now);
    }
  }
}

TEST_F(IdleManagerTest, RegistrationErrors) {
  manager_->Register(kMaxIdlePeriod, Record, a_);
  ExpectIdleError([&] { manager_->Register(10, Record, a_); },
                  "IdleMngr.tIdleManager.Register:\r\nОбработчик уже зарегестирован.");
  ExpectIdleError([&] { manager_->Register(0, Record, b_); },
                  "IdleMngr.tIdleManager.Register: Отказ в регистрации.\r\nПериод вызова должен "
                  "быть больше нуля.");
  ExpectIdleError([&] { manager_->Register(kMaxIdlePeriod + 1, Record, b_); },
                  "IdleMngr.tIdleManager.Register: Отказ в регистрации.\r\nПериод вызова не "
                  "должен превышать 1073741823 мс.");
  ExpectIdleError([&] { manager_->ChangeCallPeriod(5, Record, b_); },
                  "IdleMngr.tIdleManager.ChangeCallPeriod:\r\nДанный обработчик не "
                  "зарагестрирован.");
  ExpectIdleError([&] { manager_->ChangeCallPeriod(0, Record, a_); },
                  "IdleMngr.tIdleManager.ChangeCallPeriod:\r\nНовый период вызова должен быть "
                  "больше нуля.");
  ExpectIdleError([&] { manager_->ChangeCallPeriod(0x80000000u, Record, a_); },
                  "IdleMngr.tIdleManager.ChangeCallPeriod:\r\nНовый период вызова не должен "
                  "превышать 1073741823 мс.");
  ASSERT_EQ(manager_->Handlers().size(), 1u);
  EXPECT_EQ(manager_->Handlers()[0].Period, kMaxIdlePeriod);
  // The same procedure for another user object is a new entry with its own close handler.
  manager_->Register(10, Record, b_);
  EXPECT_NE(GetEventInfo(a_, kEvClose), nullptr);
  EXPECT_NE(GetEventInfo(b_, kEvClose), nullptr);
  EXPECT_EQ(manager_->Handlers().size(), 2u);
}

TEST_F(IdleManagerTest, ChangedPeriodCountsFromTheLastCall) {
  manager_->Register(1000, Record, a_);
  clock_.Advance(300);
  EXPECT_EQ(Idle(1), Names{});
  manager_->ChangeCallPeriod(200, Record, a_);
  EXPECT_EQ(manager_->Handlers()[0].LastCall, 1000u);
  EXPECT_EQ(Idle(1), Names{"A"});
  EXPECT_EQ(manager_->Handlers()[0].LastCall, 1300u);
}

TEST_F(IdleManagerTest, RaisingProcedureStillGetsItsTimeAndPassesTheTurn) {
  manager_->Register(10, Fail, a_);
  manager_->Register(10, Record, b_);
  clock_.Advance(50);
  EXPECT_THROW(manager_->PerformIdleHandler(), EError);
  EXPECT_EQ(manager_->Handlers()[0].LastCall, 1050u);
  EXPECT_EQ(manager_->Turn(), 1);
  EXPECT_EQ(Idle(1), Names{"B"});
}

TEST_F(IdleManagerTest, ClosingAUserObjectRemovesAllItsEntries) {
  User* c = new User("C");
  manager_->Register(10, Record, a_);
  manager_->Register(10, Record, b_);
  manager_->Register(10, RecordToo, b_);
  manager_->Register(10, Record, c);
  clock_.Advance(10);
  EXPECT_EQ(Idle(3), (Names{"A", "B", "B2"}));
  EXPECT_EQ(manager_->Turn(), 3);
  DisposeObject(b_);
  DisposeObject(c);
  ASSERT_EQ(manager_->Handlers().size(), 1u);
  // The turn lies beyond the end: the next idle event starts again at the first entry.
  clock_.Advance(10);
  EXPECT_EQ(Idle(1), Names{"A"});
}

// A procedure may close its own user object or register more: the entries it leaves are
// still stamped right.
TEST_F(IdleManagerTest, ProceduresThatChangeTheEntries) {
  manager_->Register(10, CloseOwnUser, a_);
  manager_->Register(10, Record, b_);
  clock_.Advance(10);
  EXPECT_EQ(Idle(1), Names{"A"});
  a_ = nullptr;  // closed by its procedure
  ASSERT_EQ(manager_->Handlers().size(), 1u);
  EXPECT_EQ(Idle(1), Names{"B"});
  EXPECT_EQ(manager_->Handlers()[0].LastCall, 1010u);

  static tIdleManager* manager;
  static User* late;
  manager = manager_;
  late = new User("L");
  manager_->Register(
      10,
      [](TObject* user) {
        Record(user);
        manager->Register(10, Record, late);
      },
      b_);
  clock_.Advance(10);
  EXPECT_EQ(Idle(2), (Names{"B", "B"}));
  ASSERT_EQ(manager_->Handlers().size(), 3u);
  EXPECT_EQ(manager_->Handlers()[1].LastCall, 1020u);
  EXPECT_EQ(manager_->Handlers()[1].User, b_);
  DisposeObject(late);
}

// The application's manager: found through its event, driven by the idle event, and freed
// with the application event object.
TEST_F(IdleManagerTest, ApplicationManagerThroughNamedEvents) {
  static int older_idle_calls;
  older_idle_calls = 0;
  InstallAppEventHandler(kEvIdle, Proc2EventHandler([](tEventCall&) { ++older_idle_calls; }));
  tIdleAppManager* app = RegisterAppIdleProc(10, Record, a_);
  EXPECT_EQ(RegisterAppIdleProc(20, Record, b_), app);
  ASSERT_EQ(app->Handlers().size(), 2u);

  uint8_t worked = 0;
  SendEvent(GetAppEventList(), kEvIdle, &worked);
  EXPECT_EQ(worked, 0);
  EXPECT_EQ(older_idle_calls, 1);  // nothing due: the older handlers run
  clock_.Advance(20);
  SendEvent(GetAppEventList(), kEvIdle, &worked);
  EXPECT_EQ(worked, 1);
  EXPECT_EQ(older_idle_calls, 1);
  EXPECT_EQ(g_calls, Names{"B"});  // the first event was A's turn, too early

  static bool app_closed;
  app_closed = false;
  InstallEventHandler(app, kEvClose, Proc2EventHandler([](tEventCall&) { app_closed = true; }));
  DoneNamedEvents();
  EXPECT_TRUE(app_closed);
  InitNamedEvents();
}

}  // namespace
}  // namespace core
