// Progress objects over a stand-in window system: ratios and their rounding, a cancel learnt
// from the update answer, the windows asked for with their sizes, and the status line with
// its locked texts behind the core's status hooks.
#include "core/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_hooks.h"
#include "core/system_hooks.h"
#include "runtime_fixture.h"

namespace core {
namespace {

// Answers "FZ5DO9IMR" like a window system: makes the object and listens to it.
class FakeWindows : public tSObject {
 public:
  void Install() {
    InstallAppEventHandler(kEvCreateProgress, tEventHandler::Of<&FakeWindows::Create>(this));
  }
  // Answers a request for a progress window. The parameters are copied so that a test can examine
  // them after the call, with defaults if none were given. The new object goes back through the
  // event, and the tests that asked for it dispose of it.
  void Create(tEventCall& call) {
    auto* p = static_cast<tEvent_CreateProgress*>(call.Data);
    params = p->Params ? *p->Params : tStandardProgressParams();
    p->Progress = new tProgress;
    Attach(p->Progress);
  }
  // Kept apart from Create so that a test can also listen to a tProgress of its own.
  void Attach(tProgress* progress) {
    InstallEventHandler(progress, kEvProgressUpdate, tEventHandler::Of<&FakeWindows::Update>(this));
    InstallEventHandler(progress, kEvProgressText, tEventHandler::Of<&FakeWindows::Text>(this));
    InstallEventHandler(progress, kEvProgressRatio, tEventHandler::Of<&FakeWindows::Ratio>(this));
    // These events share one handler, which tells them apart by the event id it logs.
    for (const char* id : {kEvProgressVisible, kEvProgressCancelAllowed, kEvProgressBar})
      InstallEventHandler(progress, id, tEventHandler::Of<&FakeWindows::Switch>(this));
  }
  void Update(tEventCall& call) {
    // The answer travels back in the event's own data: a byte set to 1 means cancel, and without a
    // cancel it is left as it was.
    if (cancel) *static_cast<uint8_t*>(call.Data) = 1;
  }
  void Text(tEventCall& call) {
    log.push_back("text " + static_cast<tEvent_ProgressUpdateText*>(call.Data)->Text);
  }
  void Ratio(tEventCall& call) {
    // std::to_string gives "0.500000" for 0.5, and the first four characters make it "0.50".
    log.push_back("ratio " + std::to_string(*static_cast<float*>(call.Data)).substr(0, 4));
  }
  void Switch(tEventCall& call) {
    // Raised before anything is logged, to act as a window that cannot be shown.
    if (fail_show) Raise(EError("окно не показать"));
    auto* s = static_cast<tEvent_ProgressSwitch*>(call.Data);
    log.push_back(GetEventIdOf(call) + (s->On ? " on" : " off"));
  }
  static std::string GetEventIdOf(tEventCall& call) { return call.Info->GetEventId(); }

  tStandardProgressParams params;
  std::vector<std::string> log;
  bool cancel = false;
  bool fail_show = false;
};

// Global because the status handlers below are lambdas without captures; SetUp empties it for the
// next test.
std::vector<std::string> g_status;

class ProgressTest : public testing_support::RuntimeTest {
 protected:
  // The handlers go in last, once the events and hooks they rely on are up. TearDown takes these
  // layers down in the reverse order.
  void SetUp() override {
    RuntimeTest::SetUp();
    InitNamedEvents();
    InitAppHooks();
    g_status.clear();
    InstallAppEventHandler(
        kEvSetStatusText, Proc2EventHandler([](tEventCall& call) {
          g_status.push_back(static_cast<tEvent_SetStatusText*>(call.Data)->Text);
        }));
    InstallAppEventHandler(kEvHideStatusText,
                           Proc2EventHandler([](tEventCall&) { g_status.push_back("hide"); }));
  }
  void TearDown() override {
    DoneAppHooks();
    DoneNamedEvents();
    RuntimeTest::TearDown();
  }
};

TEST_F(ProgressTest, RatioAndItsRounding) {
  tProgress p;
  EXPECT_EQ(p.GetRatio(), 0.0f);
  p.SetMax(0);  // max = min
  p.SetCurrent(5);
  // With an empty range the ratio is 0 whatever the current value, where a plain division would
  // divide by zero.
  EXPECT_EQ(p.GetRatio(), 0.0f);

  struct Case {
    int32_t min, max;
    float ratio;
    int32_t current;
  };
  // Halves round to the even neighbour: 0.5 of 0..5 is 2.5 and gives 2, 0.5 of 0..3 is 1.5 and
  // also gives 2, and 0.25 of 10..20 is 12.5 and gives 12.
  for (const Case& c : {Case{0, 5, 0.5f, 2}, Case{0, 3, 0.5f, 2}, Case{10, 20, 0.25f, 12},
                        Case{-4, 4, 1.0f, 4}, Case{0, 100, 0.0f, 0}}) {
    p.SetMin(c.min);
    p.SetMax(c.max);
    // A value that no case expects, so a SetRatio that changed nothing would be noticed.
    p.SetCurrent(77);
    p.SetRatio(c.ratio);
    EXPECT_EQ(p.Current(), c.current) << c.min << ".." << c.max << " at " << c.ratio;
  }
  p.SetMin(0);
  p.SetMax(4);
  p.SetCurrent(1);
  EXPECT_FLOAT_EQ(p.GetRatio(), 0.25f);
}

TEST_F(ProgressTest, UpdatesGoToTheWindowAndACancelComesBack) {
  FakeWindows windows;
  tProgress p;
  EXPECT_TRUE(p.UpDate());  // no window: go on
  windows.Attach(&p);
  EXPECT_TRUE(p.UpdateRatio(0.5f));
  for (float wrong : {-0.1f, 1.5f}) EXPECT_TRUE(p.UpdateRatio(wrong));  // nothing sent
  // 0.5 of a new object's range, 0 to 100; the two wrong ratios have not moved it.
  EXPECT_EQ(p.Current(), 50);
  EXPECT_TRUE(p.UpdateText("шаг"));
  windows.cancel = true;
  // The new ratio still reaches the window, 60 of 100 as "ratio 0.60", and the cancel is learnt
  // from the update that goes with it.
  EXPECT_FALSE(p.UpdateCurrent(60));
  EXPECT_FALSE(p.UpdateRatio(0.7f));
  EXPECT_EQ(windows.log,
            (std::vector<std::string>{"ratio 0.50", "text шаг", "ratio 0.60", "ratio 0.70"}));
  p.SetSwitch(2, true);
  p.SetSwitch(4, true);  // no such switch
  // The last entry is still the one from switch 2, so number 4 sent nothing.
  EXPECT_EQ(windows.log.back(), "2BHBG430H on");
}

TEST_F(ProgressTest, ProgressWindowIsSizedForItsText) {
  EXPECT_EQ(CreateProgressWindowDef("Заголовок", "текст"), nullptr);  // no window system
  FakeWindows windows;
  windows.Install();
  // The longest line sets the width, 60, and the line break makes two lines.
  const std::string text = std::string(60, 'x') + "\r\n" + "y";
  tProgress* p = CreateProgressWindowDef("Заголовок", text);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(windows.params.Title, "Заголовок");
  EXPECT_EQ(windows.params.TextWidth, 60);
  EXPECT_EQ(windows.params.TextLines, 2);
  EXPECT_EQ(windows.params.Bar, 1);
  // The text is sent before the switches are turned on.
  EXPECT_EQ(windows.log,
            (std::vector<std::string>{"text " + text, "16IFNB0OX on", "BCMJ4TFWH on"}));
  DisposeObject(p);

  windows.log.clear();
  p = CreateProgressWindowDef("Т", "коротко");
  // A text of seven letters does not shrink the window below a width of 45; the wait window in the
  // next test stops at 20.
  EXPECT_EQ(windows.params.TextWidth, 45);
  DisposeObject(p);
}

TEST_F(ProgressTest, WaitWindowHasNoBarAndFailsQuietly) {
  FakeWindows windows;
  windows.Install();
  tProgress* p = MakeWaitWindow("Идёт работа");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(windows.params.Title, "Подождите");
  EXPECT_EQ(windows.params.TextWidth, 20);
  EXPECT_EQ(windows.params.Bar, 0);
  EXPECT_EQ(windows.params.Cancel, 0);
  DisposeObject(p);

  // The handler now raises when the window is to be shown. The caller of MakeWaitWindow must get a
  // null pointer and no exception.
  windows.fail_show = true;
  EXPECT_EQ(MakeWaitWindow("Идёт работа"), nullptr);
}

TEST_F(ProgressTest, LockedTextsKeepTheLine) {
  tStatusLineHandle a, b;
  LockStatusLine("A", a);
  LockStatusLine("B", b);
  UnLockStatusLine(b);
  UnLockStatusLine(b);  // unknown now
  UnLockStatusLine(a);
  // Texts go out with a space in front. Unlocking b brings back the text still locked, its second
  // unlock sends nothing, and the line is hidden once no text is left.
  EXPECT_EQ(g_status, (std::vector<std::string>{" A", " B", " A", "hide"}));
}

TEST_F(ProgressTest, TheSameTextLockedTwiceIsHeldOnce) {
  tStatusLineHandle first, second;
  LockStatusLine("A", first);
  LockStatusLine("A", second);
  // Both locks send the text, yet one copy is held, so the first unlock through either handle
  // removes it and the other handle is left without effect.
  EXPECT_EQ(LockedStatusTexts()->Count(), 1);
  UnLockStatusLine(second);
  UnLockStatusLine(first);  // its text is gone already: nothing
  EXPECT_EQ(g_status, (std::vector<std::string>{" A", " A", "hide"}));
}

TEST_F(ProgressTest, LastTextInOrderShowsAfterAnUnlock) {
  tStatusLineHandle a, b, c;
  LockStatusLine("B", b);
  LockStatusLine("A", a);
  LockStatusLine("C", c);
  g_status.clear();
  UnLockStatusLine(c);
  // The held texts are ordered by their content, not by when they were locked: of "A" and "B" the
  // last is "B", although "A" was locked later.
  EXPECT_EQ(g_status, std::vector<std::string>{" B"});
  UnLockStatusLine(a);
  UnLockStatusLine(b);
}

TEST_F(ProgressTest, StatusMessagesGiveWayToALockedText) {
  StatusMessage("первое");
  tStatusLineHandle h;
  LockStatusLine("занято", h);
  // While a text is locked, neither this message nor the EnableStatus after it sends anything, so
  // the first "hide" in the list comes from the unlock.
  StatusMessage("второе");
  EnableStatus();
  UnLockStatusLine(h);
  StatusMessage("третье");
  EnableStatus();
  EXPECT_EQ(g_status, (std::vector<std::string>{" первое", " занято", "hide", " третье", "hide"}));
}

}  // namespace
}  // namespace core
