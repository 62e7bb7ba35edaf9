// The local menu maker on a view of the desktop: what opens it, when, and the menu run.
#include <functional>
#include <vector>

#include "app_fixture.h"
#include "recorder_view.h"

namespace cellui {
namespace {

using testing_support::AppTest;
using testing_support::Hook;
using testing_support::CommandEv;
using testing_support::KeyEv;
using testing_support::MouseEv;
using testing_support::Recorder;

class LocalMenuTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    view = new Recorder(tRect{{5, 5}, {25, 10}});  // rows 6 to 10 of the screen
    Desktop()->Insert(view);
    view->Select();
    maker = new tLocalMenuMaker(view);
    core::InstallEventHandler(view, kEvBuildLocalMenu, build_hook.Handler());
  }
  void TearDown() override {
    DestroyView(view);
    AppTest::TearDown();
  }
  // Hands every put-back event to the application.
  void Pump() {
    while (app->PendingAvailable()) {
      TEvent e;
      app->GetEvent(e, 0);
      if (e.What != evNothing) app->DoHandleEvent(e);
    }
  }
  void Build(core::tEventCall& call) {
    ++builds;
    if (!add_items) return;
    auto* chain = static_cast<TMenuItem**>(call.Data);
    *chain = NewItem("~П~ункт", "", 0, 777, 0, *chain);
  }
  // Stands in for the pop-up: notes the run and what input is still waiting.
  void Run(core::tEventCall& call) {
    if (*static_cast<TMenuItem**>(call.Data) == nullptr) return;
    runs.push_back(app->Pending.size());
    call.Handled = true;
  }
  void RecordRuns() {
    core::InstallEventHandler(view, kEvRunLocalMenu, run_hook.Handler());
  }
  static TEvent Right(uint16_t what) {
    TEvent e = MouseEv(what, 10, 7);
    e.Buttons = 2;
    return e;
  }

  Hook build_hook{[this](core::tEventCall& c) { Build(c); }};
  Hook run_hook{[this](core::tEventCall& c) { Run(c); }};
  Recorder* view = nullptr;
  tLocalMenuMaker* maker = nullptr;
  bool add_items = true;
  int builds = 0;
  std::vector<size_t> runs;
};

TEST_F(LocalMenuTest, RightButtonOpensTheMenuAfterItsRelease) {
  RecordRuns();
  Script({Right(evMouseDown), Right(evMouseMove), Right(evMouseUp), KeyEv(0x2D78)});
  Pump();
  // The move and the release were the menu's; only the key was left when it opened.
  ASSERT_EQ(runs, std::vector<size_t>{1});
  EXPECT_EQ(view->keys, std::vector<uint16_t>{0x2D78});
}

TEST_F(LocalMenuTest, WhatOpensItAndWhatDoesNot) {
  RecordRuns();
  struct Case {
    const char* name;
    TEvent event;
    uint16_t view_takes;
    bool items;
    size_t runs;
  };
  const Case cases[] = {
      {"Alt+F10", KeyEv(kbAltF10), 0, true, 1},
      {"command 1512", CommandEv(cmLocalMenu), 0, true, 1},
      {"left click", MouseEv(evMouseDown, 10, 7), 0, true, 0},
      {"the view takes Alt+F10", KeyEv(kbAltF10), kbAltF10, true, 0},
      {"no items", KeyEv(kbAltF10), 0, false, 0},
  };
  for (const Case& c : cases) {
    runs.clear();
    view->own = {c.view_takes};
    add_items = c.items;
    Script({c.event});
    Pump();
    EXPECT_EQ(runs.size(), c.runs) << c.name;
  }
}

TEST_F(LocalMenuTest, TheChosenItemComesBackAsTheViewsCommand) {
  Script({KeyEv(kbAltF10), KeyEv(0x1C0D)});
  Pump();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(view->commands, (std::vector<std::pair<uint16_t, uintptr_t>>{{777, 0}}));
}

TEST_F(LocalMenuTest, ClosingTheViewFreesTheMaker) {
  DestroyView(view);
  view = nullptr;
  // The maker went with the view (the leak check would see it otherwise); events go on.
  Script({KeyEv(kbAltF10)});
  Pump();
  EXPECT_EQ(builds, 0);
}

}  // namespace
}  // namespace cellui
