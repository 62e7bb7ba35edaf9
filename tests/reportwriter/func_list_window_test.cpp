// The function list's window on a headless screen: two columns, the column search, the
// whole list again, the choice.
#include "reportwriter/func_list_window.h"

#include <gtest/gtest.h>

#include "core/named_events.h"
#include "core/stream_registry.h"
#include "platform/whole_files.h"
#include "tests/reportwriter/rw_ui_fixture.h"

namespace reportwriter::testing {
namespace {

using cellui::TEvent;
using cellui::testing_support::KeyEv;

class FunctionListWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    core::InitObjectStreams();
    browsers::InitProjectMap();
    headless_ = std::make_unique<test_support::HeadlessApp>();
    script_ = std::make_unique<GlyphScript>(headless_->app());
  }
  // Taken down in reverse: the script was built on the app and has to go before it, and the app
  // goes before the registries set up ahead of it.
  void TearDown() override {
    script_.reset();
    headless_.reset();
    browsers::DoneProjectMap();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
  }
  // SelectHelpItem runs inside the script, which feeds it the keys step by step. What comes back
  // is the whole item, with all its words, not just the name.
  std::string Choose(std::vector<std::vector<TEvent>> steps) {
    std::string chosen;
    script_->Run(std::move(steps), [&] { chosen = SelectHelpItem(); });
    return chosen;
  }
  static std::vector<TEvent> Typed(std::string_view text) { return test_support::Typed(text); }
  const std::vector<std::string>& screens() const { return script_->screens; }

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::unique_ptr<GlyphScript> script_;
};

TEST_F(FunctionListWindowTest, TheListShowsTwoColumnsOfEveryItem) {
  // The focus starts on the first item, "*", so one Down reaches "+".
  EXPECT_EQ(Choose({{KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)}}), "+|сложение|+");
  ASSERT_GE(screens().size(), 1u);
  const std::string golden_path = std::string(VT_SOURCE_DIR) + "/tests/reportwriter/golden/func_list_screen.txt";
  // With this variable set, the golden file is rewritten from the current screen before the
  // comparison, which then passes.
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr)
    platform::WriteWholeFile(platform::GetEnv(), golden_path, screens()[0]);
  EXPECT_EQ(screens()[0], test_support::SourceFile("tests/reportwriter/golden/func_list_screen.txt"));
}

TEST_F(FunctionListWindowTest, TypingIntoAColumnFiltersTheRows) {
  struct Case {
    const char* what;
    std::vector<TEvent> keys;  // with the column cursor on the first column
    std::string chosen;
  };
  // Right moves the column cursor from the name to the description, and the typed text searches
  // the column under the cursor.
  std::vector<TEvent> description = {KeyEv(cellui::kbRight)};
  for (const TEvent& e : Typed("*ост")) description.push_back(e);
  std::vector<TEvent> name = Typed("MI");
  const Case cases[] = {
      {"*ост in the description", description, "mod(,)|остаток от деления|mod(,)"},
      {"MI in the name", name, "min(,)|минимум|min(,)"},
  };
  for (const Case& c : cases) {
    std::vector<TEvent> keys = c.keys;
    keys.push_back(KeyEv(cellui::kbEnter));
    // Enter is pressed without moving, so the item returned is the first row the filter left.
    EXPECT_EQ(Choose({keys}), c.chosen) << c.what;
  }
}

TEST_F(FunctionListWindowTest, AltF7ShowsTheWholeListAgain) {
  std::vector<TEvent> closed = Typed("MI");
  closed.push_back(KeyEv(cellui::kbEsc));
  // A key the open search line leaves closes it and reaches the browser as well.
  const std::vector<TEvent> open = Typed("MI");
  // Alt+F7 has to bring the list back both after Esc closed the search line and while that line is
  // still open.
  for (const std::vector<TEvent>& search : {closed, open}) {
    EXPECT_EQ(Choose({search, {KeyEv(kbAltF7)}, {KeyEv(cellui::kbEnter)}}), "*|умножение|*");
    // Each run starts its screens afresh, and a screen is taken before the keys of its step: [1]
    // shows the result of the search and [2] the result of Alt+F7.
    ASSERT_EQ(screens().size(), 3u);
    EXPECT_EQ(screens()[1].find("abs()"), std::string::npos) << screens()[1];
    EXPECT_NE(screens()[1].find(core::OemToUtf8("минимум")), std::string::npos) << screens()[1];
    // The counter shows the row and the number of rows: 1:1 while only min(,) matches "MI", then
    // 1:22 with the whole list and the focus back on its first row.
    EXPECT_NE(screens()[1].find(" 1:1 "), std::string::npos) << screens()[1];
    EXPECT_NE(screens()[2].find("abs()"), std::string::npos) << screens()[2];
    EXPECT_NE(screens()[2].find(" 1:22 "), std::string::npos) << screens()[2];
  }
}

}  // namespace
}  // namespace reportwriter::testing
