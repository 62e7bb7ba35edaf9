// The screen font on a terminal: the face name stays, and installing tells where it is set.
#include <functional>
#include <string>

#include "app_fixture.h"

namespace cellui {
namespace {

using testing_support::AppTest;
using testing_support::Hook;
using testing_support::CommandEv;

TEST_F(AppTest, FontsStayTheTerminalsOwn) {
  const std::string face = FormParams().FontName;
  PrepareDefaultFont();
  EXPECT_EQ(FormParams().FontName, face);
  // The start-up offer never asks: nothing is waiting to answer it.
  InstallFontsEx(true);
  bool shown = false;
  Hook watch([&](core::tEventCall&) {
    for (int y = 0; y < 25 && !shown; ++y)
      shown = Row(0, y, 80).find("настройках терминала") != std::string::npos;
  });
  core::InstallEventHandler(app, kEvViewGetEvent, watch.Handler());
  Script({CommandEv(cmOK)});
  InstallFonts();
  core::RemoveEventHandler(app, kEvViewGetEvent, watch.Handler());
  EXPECT_TRUE(shown);
  EXPECT_FALSE(app->PendingAvailable());
}

}  // namespace
}  // namespace cellui
