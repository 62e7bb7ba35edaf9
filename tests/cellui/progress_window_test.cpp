// The progress window the application builds for a progress object: its layout and bar, the
// text, showing and hiding, cancelling from inside the updates, and message boxes over it.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "platform/testing/fake_clock.h"

namespace cellui {
namespace {

using testing_support::AppTest;
using testing_support::Hook;
using testing_support::CommandEv;
using testing_support::KeyEv;

bool Ask(core::tProgress* p, const char* id) {
  core::tEvent_ProgressSwitch sw{0, 0};
  core::SendEvent(p, id, &sw);
  return sw.On != 0;
}

tView* WindowOf(core::tProgress* p) {
  tView* w = nullptr;
  core::SendEvent(p, kEvProgressWindow, &w);
  return w;
}

class ProgressWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    scoped_ = std::make_unique<platform::ScopedEnv>(&clock_);
  }
  void TearDown() override {
    core::DisposeObject(progress);
    scoped_.reset();
    AppTest::TearDown();
  }
  core::tProgress* Make(uint16_t text_width, uint8_t cancel) {
    core::tStandardProgressParams params;
    params.TextWidth = text_width;
    params.Cancel = cancel;
    progress = core::CreateProgressWindow(&params);
    return progress;
  }

  platform::FakeClock clock_;
  std::unique_ptr<platform::ScopedEnv> scoped_;
  core::tProgress* progress = nullptr;
};

TEST_F(ProgressWindowTest, HalfOnTwentyCellsIsGolden) {
  // Text 20 wide and margin 2: a 24 x 7 window at (28, 9); without a cancel button the bar
  // runs from column 2 to the right margin, on the window's row 4.
  ASSERT_NE(Make(20, 0), nullptr);
  EXPECT_FALSE(Ask(progress, core::kEvProgressVisible));
  progress->Show(true);
  tView* w = WindowOf(progress);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Owner, app);
  EXPECT_EQ(w->Left, 28);
  EXPECT_EQ(w->Top, 9);
  EXPECT_EQ(w->Width, 24);
  EXPECT_EQ(w->Height, 7);
  EXPECT_FALSE(Ask(progress, core::kEvProgressBar));  // the bar shows with the first ratio
  progress->SetRatio(0.5f);
  EXPECT_TRUE(Ask(progress, core::kEvProgressBar));
  EXPECT_EQ(Row(30, 13, 20), "        50%         ");
  for (int x = 0; x < 20; ++x) EXPECT_EQ(AttrAt(30 + x, 13), x < 10 ? 0x1F : 0xF1) << x;
}

TEST_F(ProgressWindowTest, BarKeepsItsDrawingUntilTheFigureChanges) {
  tProgressBar bar(tRect{{0, 0}, {20, 1}});
  bar.SetRatio(0.5f);
  EXPECT_EQ(bar.Percent, 50);
  EXPECT_EQ(bar.Filled, 10);
  bar.SetRatio(0.501f);  // 50 % and 10 cells still
  EXPECT_FLOAT_EQ(bar.Ratio, 0.5f);
  // Out of range or not a number: the nearest end, never a cell outside the bar.
  bar.SetRatio(7.0f);
  EXPECT_EQ(bar.Filled, 20);
  bar.SetRatio(std::nanf(""));
  EXPECT_EQ(bar.Percent, 0);
  EXPECT_EQ(bar.Filled, 0);
}

TEST_F(ProgressWindowTest, DefaultWindowShowsCaptionTextAndCancelButton) {
  progress = core::CreateProgressWindowDef("Подождите...", "Копирование");
  ASSERT_NE(progress, nullptr);
  tView* w = WindowOf(progress);
  // 49 x 7, centred; the text centred on row 2, the button at the right of rows 4 and 5.
  EXPECT_EQ(w->Left, 15);
  EXPECT_EQ(w->Top, 9);
  EXPECT_EQ(w->Width, 49);
  EXPECT_NE(Row(15, 9, 49).find("Подождите..."), std::string::npos);
  // The text view is centred in the window, the text starts at its left.
  EXPECT_EQ(Row(15 + 2, 11, 45), "Копирование" + std::string(34, ' '));
  EXPECT_NE(Row(15 + 37, 13, 10).find("Отмена"), std::string::npos);
  progress->SetText("Сжатие");
  EXPECT_NE(Row(17, 11, 45).find("Сжатие"), std::string::npos);
  // Hidden: out of the application, the command set back.
  DisableCommands(CommandSet({200}));
  progress->Show(false);
  EXPECT_EQ(w->Owner, nullptr);
  EXPECT_EQ(Row(15, 9, 49).find("Подождите..."), std::string::npos);
  EnableCommands(CommandSet({200}));
}

TEST_F(ProgressWindowTest, EscCancelsAtMostEveryThirdOfASecond) {
  ASSERT_NE(Make(30, 1), nullptr);
  progress->Show(true);
  EXPECT_TRUE(progress->UpDate());  // nothing waiting
  Script({KeyEv(0x011B)});
  clock_.Advance(100);
  EXPECT_TRUE(progress->UpDate());  // too soon: the key waits
  EXPECT_TRUE(app->PendingAvailable());
  clock_.Advance(233);
  EXPECT_FALSE(progress->UpDate());
}

TEST_F(ProgressWindowTest, TheCancelButtonCancels) {
  ASSERT_NE(Make(30, 1), nullptr);
  progress->Show(true);
  Script({CommandEv(cmCancel)});
  EXPECT_FALSE(progress->UpDate());
  // Stopping the cancel disables the button and leaves the window's events alone.
  progress->SetSwitch(2, false);
  EXPECT_FALSE(Ask(progress, core::kEvProgressCancelAllowed));
  Script({KeyEv(0x011B)});
  clock_.Advance(1000);
  EXPECT_TRUE(progress->UpDate());
  EXPECT_TRUE(app->PendingAvailable());
  TEvent e;
  app->GetEvent(e, 0);
}

// The quit the status line offers (Alt+X) reaches the application while the work runs: the
// window has no loop of its own that would refuse it, and the work is not cancelled by it.
// Shown, the window counts as a progress window, over which the quit may ask.
TEST_F(ProgressWindowTest, TheQuitCommandReachesTheApplication) {
  ASSERT_NE(Make(30, 1), nullptr);
  progress->Show(true);
  tView* window = WindowOf(progress);
  EXPECT_TRUE(IsProgressWindow(window));
  int quits = 0;
  Hook watch([&](core::tEventCall& call) {
    auto* e = static_cast<TEvent*>(call.Data);
    if (e->What != evCommand || e->Command != cmQuit) return;
    ++quits;
    e->What = evNothing;
    call.Handled = true;
  });
  core::InstallEventHandler(app, kEvViewHandleEvent, watch.Handler());
  Script({CommandEv(cmQuit)});
  EXPECT_TRUE(progress->UpDate());
  core::RemoveEventHandler(app, kEvViewHandleEvent, watch.Handler());
  EXPECT_EQ(quits, 1);
  progress->Show(false);
  EXPECT_FALSE(IsProgressWindow(window));
}

TEST_F(ProgressWindowTest, WithoutButtonCancelIsWhatWasSet) {
  ASSERT_NE(Make(30, 0), nullptr);
  EXPECT_FALSE(Ask(progress, core::kEvProgressCancelAllowed));
  progress->SetSwitch(2, true);
  EXPECT_TRUE(Ask(progress, core::kEvProgressCancelAllowed));
}

TEST_F(ProgressWindowTest, AMessageBoxHidesTheWindowForItsTime) {
  ASSERT_NE(Make(30, 1), nullptr);
  progress->Show(true);
  std::vector<bool> seen;
  Hook watch([&](core::tEventCall&) { seen.push_back(Ask(progress, core::kEvProgressVisible)); });
  core::InstallEventHandler(app, kEvViewGetEvent, watch.Handler());
  Script({CommandEv(cmOK)});
  EXPECT_EQ(MessageBoxSt("Готово", mfInformation | mfOKButton), cmOK);
  core::RemoveEventHandler(app, kEvViewGetEvent, watch.Handler());
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.front());
  EXPECT_TRUE(Ask(progress, core::kEvProgressVisible));
}

TEST_F(ProgressWindowTest, AClosedWindowLeavesTheOperationRunning) {
  ASSERT_NE(Make(30, 1), nullptr);
  progress->Show(true);
  DestroyView(WindowOf(progress));
  // The adapters went with the window; the operation goes on without one.
  EXPECT_EQ(WindowOf(progress), nullptr);
  EXPECT_FALSE(Ask(progress, core::kEvProgressVisible));
  EXPECT_TRUE(progress->UpdateRatio(0.7f));
  EXPECT_EQ(Row(0, 12, 3), "\xB0\xB0\xB0");
}

TEST_F(ProgressWindowTest, DisposingTheProgressTakesTheWindowAway) {
  ASSERT_NE(Make(30, 1), nullptr);
  progress->Show(true);
  const std::string shown = Row(0, 12, 80);
  core::DisposeObject(progress);
  EXPECT_NE(Row(0, 12, 80), shown);
  EXPECT_EQ(Row(0, 12, 3), "\xB0\xB0\xB0");  // the desktop again
}

}  // namespace
}  // namespace cellui
