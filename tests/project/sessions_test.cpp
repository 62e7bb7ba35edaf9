// The session's request parameters and the session state the layers below read.
#include <cstring>

#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "platform/testing/fake_clock.h"
#include "project/session_state.h"
#include "project/sessions.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

// Checks how SeansProc answers parameter requests by name or by number, and what the layers below
// read from the session state. The first test puts SeansProc in front of a small provider, the
// second gives it no provider at all, and the last two go through the installed chain and the
// services of other layers. SessionState() is shared by the tests, so a test sets the fields it
// relies on before asking. The fake clock is in force before SetUp runs, because it is a fixture
// member, so InitConfigure already sees the fixed time.
class SeansParamsTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    InitConfigure();
  }
  platform::FakeClock clock_{platform::CivilTime{2026, 3, 2, 10, 30, 15, 0, 1}};
  // Declared after clock_ because it holds that clock's address; members are destroyed in reverse
  // order, so the override ends before the clock goes.
  platform::ScopedEnv scoped_{&clock_};
};

// A provider behind the session's: one parameter, "Сессия".
int32_t g_other = 5;
// A request that matches neither the name nor number 1 leaves the reply as it was, which is how an
// unknown parameter shows.
void OtherProc(void*, int code, std::string_view name, int32_t number, tGParamReply& reply) {
  if (code == kGpCount) {
    reply.Number = 1;
    return;
  }
  if (name == "Сессия" || (name.empty() && number == 1)) {
    if (code == kGpNumber) reply.Number = 1;
    if (code == kGpAddress) reply.Address = &g_other;
    if (code == kGpType) reply.Number = 13;
    if (code == kGpName || code == kGpName2) reply.Name = "Сессия";
    if (code == kGpStart) reply.Number = 99;
  }
}

// The session's own parameters are numbered after those of the previous provider. That one has 1,
// so the user code is 2, the time 3 and the date 4, and the count is 1 + 3 = 4.
TEST_F(SeansParamsTest, AnswersItsThreeParametersAndPassesTheRestOn) {
  tGParamProc other{&OtherProc, nullptr};
  SessionState().user_code = 3145730;
  struct Case {
    const char* what;
    int code;
    std::string name;
    int32_t number;
    int32_t expected;
  } cases[] = {
      {"count: own three after the previous", kGpCount, "", 0, 4},
      {"number of an own name follows the previous", kGpNumber, "КодПользов", 0, 2},
      {"names are compared in any case", kGpNumber, "текущая дата", 0, 4},
      {"number of a previous name", kGpNumber, "Сессия", 0, 1},
      {"an unknown name", kGpNumber, "Нет такого", 0, 0},
      {"type of the user code without a database", kGpType, "КодПользов", 0, 13},
      {"type of the time", kGpType, "Текущее Время", 0, 7},
      {"type of the date", kGpType, "Текущая Дата", 0, 4},
      {"length of the time", kGpSpec, "Текущее Время", 0, 4},
      {"length of the date", kGpSpec, "Текущая Дата", 0, 2},
      {"flags of an own name", kGpFlags, "Текущая Дата", 0, 0x2000},
      {"type of a previous name", kGpType, "Сессия", 0, 13},
      {"a refresh is answered here", kGpStart, "", 0, 0},
  };
  for (const Case& c : cases) {
    tGParamReply reply;
    // Each case gets a fresh reply, so a number left by one request cannot pass as the answer to
    // the next.
    SeansProc(&other, c.code, c.name, c.number, reply);
    EXPECT_EQ(reply.Number, c.expected) << c.what;
  }
  struct NameCase {
    int code;
    int32_t number;
    const char* expected;
  } names[] = {{kGpName, 1, "Сессия"}, {kGpName, 2, "КодПользов"},
               {kGpName2, 3, "Текущее Время"}, {kGpName, 4, "Текущая Дата"}, {kGpName, 5, ""}};
  for (const NameCase& c : names) {
    tGParamReply reply;
    // With an empty name the number selects the parameter. Number 5 is one past the last of the
    // four and must give an empty name.
    SeansProc(&other, c.code, "", c.number, reply);
    EXPECT_EQ(reply.Name, c.expected) << c.number;
    // A number's name gives the number back.
    if (*c.expected != 0) {
      tGParamReply back;
      SeansProc(&other, kGpNumber, reply.Name, 0, back);
      EXPECT_EQ(back.Number, c.number) << c.expected;
    }
  }
  tGParamReply user;
  SeansProc(&other, kGpAddress, "КодПользов", 0, user);
  ASSERT_NE(user.Address, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(user.Address), 3145730);
  tGParamReply previous;
  SeansProc(&other, kGpAddress, "Сессия", 0, previous);
  // The pointer itself is compared here, to show that the previous provider's address comes
  // through unchanged.
  EXPECT_EQ(previous.Address, &g_other);
}

TEST_F(SeansParamsTest, ARequestStartTakesTodayAndNow) {
  tGParamReply date, time, start;
  // The start request takes the date and time; the addresses fetched after it stay valid through
  // the test and are read again below.
  SeansProc(nullptr, kGpStart, "", 0, start);
  SeansProc(nullptr, kGpAddress, "Текущая Дата", 0, date);
  SeansProc(nullptr, kGpAddress, "Текущее Время", 0, time);
  ASSERT_NE(date.Address, nullptr);
  ASSERT_NE(time.Address, nullptr);
  // Addresses are untyped, so the cast must match the stored width: two bytes for the date, four
  // for the time.
  EXPECT_EQ(*static_cast<uint16_t*>(date.Address), core::Today());
  EXPECT_EQ(*static_cast<int32_t*>(time.Address), 10 * 3600 + 30 * 60 + 15);
  clock_.Advance(60 * 1000);
  // A minute has passed, but the value stays at 37815 seconds since midnight until the next start
  // request moves it to 37875. Readers between two starts thus see one and the same time.
  EXPECT_EQ(*static_cast<int32_t*>(time.Address), 10 * 3600 + 30 * 60 + 15);
  SeansProc(nullptr, kGpStart, "", 0, start);
  EXPECT_EQ(*static_cast<int32_t*>(time.Address), 10 * 3600 + 31 * 60 + 15);
  // Without a previous provider anything else is unknown.
  tGParamReply other;
  SeansProc(nullptr, kGpNumber, "Сессия", 0, other);
  EXPECT_EQ(other.Number, 0);
}

TEST_F(SeansParamsTest, TheSessionProviderIsAskedBeforeTheConfigurationOne) {
  ASSERT_EQ(GetGParamProc().Func, &SeansProc);
  SessionState().user_code = 42;
  // The configuration record also exports "КодПользов"; the session answers for it.
  const tGParamReply reply = GetGParamProc().Ask(kGpAddress, "КодПользов");
  ASSERT_NE(reply.Address, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(reply.Address), 42);
  // The configuration provider stands behind the session's, so its field count takes the place of
  // the 1 in the first test.
  EXPECT_EQ(GetGParamProc().Ask(kGpCount).Number, lFieldCount() + 3);
}

TEST_F(SeansParamsTest, TheLayersBelowReadTheSession) {
  SessionState().user_code = 7;
  SessionState().session_level = 4;
  // Differs from the session level on purpose: a layer that read this one would give 2 instead of
  // 4.
  SessionState().user_level = 2;
  SessionState().user_name = "Иванов";
  SessionState().station_name = "ST1";
  PublishSession();
  EXPECT_EQ(dblayer::CurrentUserCode(), 7);
  EXPECT_EQ(CurrentUserLevel(), 4);
  EXPECT_EQ(dialogs::DesktopServices().AccessLevel(), 4);
  EXPECT_EQ(dialogs::PanelServices().UserName(), "Иванов");
  EXPECT_EQ(dialogs::PanelServices().StationName(), "ST1");
  DoneProject();
  EXPECT_EQ(dblayer::CurrentUserCode(), 0);
  EXPECT_EQ(dialogs::DesktopServices().AccessLevel(), 0);
  EXPECT_EQ(SessionUserCode(), 0);
  // Pairs with the DoneProject above, so that the fixture's teardown finds the project set up
  // again.
  InitProject();
}

}  // namespace
}  // namespace project::testing
