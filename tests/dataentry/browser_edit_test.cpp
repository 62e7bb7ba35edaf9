// The selecting browser's record commands run through data entry's record changer: the
// project's dialog, its rights and its post.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/sel_browser.h"
#include "core/code_pages.h"
#include "dataentry/dataentry.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;
using testing::EntryTest;

std::string Utf8(const char* text) { return core::OemToUtf8(text); }

class BrowserEditTest : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    browsers::InitBrowsers();
    window = browsers::GetZnSBrWindow(cellui::tRect{{0, 0}, {80, 10}}, "Карточки", 1,
                                      db_->SubSchemaOpen("CARDS")->GetNotVirtTable());
    ASSERT_NE(window, nullptr);
    cellui::Desktop()->Insert(window);
    browser = dynamic_cast<browsers::tZnSBrowser*>(window->Current);
    ASSERT_NE(browser, nullptr);
  }
  void TearDown() override {
    if (window != nullptr) cellui::DestroyView(window);
    browsers::DoneBrowsers();
    EntryTest::TearDown();
  }
  void Command(uint16_t command, std::vector<std::vector<cellui::TEvent>> events) {
    test_support::ScreenScript script(app_->app(), screens);
    script.Run(std::move(events));
    cellui::TEvent e = CommandEv(command);
    browser->HandleEvent(e);
  }
  cellui::tWindow* window = nullptr;
  browsers::tZnSBrowser* browser = nullptr;
  std::vector<std::string> screens;
};

TEST_F(BrowserEditTest, AnEditFromTheBrowserRunsTheRecordDialogAndWrites) {
  browser->GoToLine(2);
  Command(browsers::cmBrwChange,
          {{KeyEv(cellui::kbTab), KeyEv(cellui::kbCtrlY)}, test_support::Typed("Гамма"), {CommandEv(kCmAccept)}});
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens[0].find(Utf8("Редактирование строки \"Карточки\"")), std::string::npos) << screens[0];
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Гамма"}));
}

TEST_F(BrowserEditTest, AViewOfATableThatRefusesChangesIsShownWithoutAnError) {
  db_->Schema()->FindSubSchemaAddr("CARDS")->PutSubFlag(0);
  project::testing::Boxes().clear();
  Command(browsers::cmBrwView, {{KeyEv(cellui::kbEsc)}});
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens[0].find(Utf8("Просмотр строки \"Карточки\"")), std::string::npos) << screens[0];
  EXPECT_TRUE(project::testing::Boxes().empty());
}

}  // namespace
}  // namespace dataentry
