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

// A captured screen is UTF-8 while the literals here are in the OEM code page, so an expected text
// has to be converted before it can be found in a screen.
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
    // The commands are sent straight to the browser, so it must be the window's current view; a
    // view of another type makes the cast null and the assertion stops the test in its setup.
    browser = dynamic_cast<browsers::tZnSBrowser*>(window->Current);
    ASSERT_NE(browser, nullptr);
  }
  void TearDown() override {
    // The window is still null when SetUp stopped early. It goes before the base fixture disposes
    // the application and the database that it shows.
    if (window != nullptr) cellui::DestroyView(window);
    browsers::DoneBrowsers();
    EntryTest::TearDown();
  }
  void Command(uint16_t command, std::vector<std::vector<cellui::TEvent>> events) {
    test_support::ScreenScript script(app_->app(), screens);
    // The events are queued before the command is sent, because HandleEvent runs the dialog
    // modally and returns only once the script has closed it.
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
  // The fixture gives CARDS the flag 7; with 0 the table refuses changes, yet viewing must raise
  // no message box.
  db_->Schema()->FindSubSchemaAddr("CARDS")->PutSubFlag(0);
  project::testing::Boxes().clear();
  Command(browsers::cmBrwView, {{KeyEv(cellui::kbEsc)}});
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens[0].find(Utf8("Просмотр строки \"Карточки\"")), std::string::npos) << screens[0];
  EXPECT_TRUE(project::testing::Boxes().empty());
}

TEST_F(BrowserEditTest, ADependentWindowSavesTheRecordTheBrowserAddsFirst) {
  EXPECT_EQ(dialogs::ActiveChanger(), nullptr) << "no dialog open";
  // At the card's second rest the values are typed: a dependent window asks for the record
  // to be saved before it acts.
  int rest = 0;
  bool saved = false;
  std::vector<std::string> names_while_open;
  uint16_t state_while_open = 0;
  test_support::ScreenScript script(app_->app(), screens);
  script.Run({test_support::Typed("3"),
              {KeyEv(cellui::kbTab)},
              test_support::Typed("Гамма"),
              {KeyEv(cellui::kbTab)},
              test_support::Typed("30"),
              {CommandEv(kCmAccept)}},
             [&] {
               // A rest comes before each group of events, so at the sixth the five typing groups
               // are in the dialog and the accept command is still to come.
               if (++rest != 6) return;
               dialogs::tChangerLink* active = dialogs::ActiveChanger();
               ASSERT_NE(active, nullptr);
               EXPECT_NE(active->Dialog(), nullptr);
               ASSERT_NE(active->Record(), nullptr);
               EXPECT_EQ(active->Record()->GetAsInteger("Код"), 0) << "not stored into yet";
               // The save happens with the dialog still open. State and names are copied here
               // because the changer is no longer active once HandleEvent returns.
               saved = dialogs::LastChangerSaveData();
               state_while_open = active->GetState();
               names_while_open = Names();
             });
  cellui::TEvent e = CommandEv(browsers::cmBrwAdd);
  browser->HandleEvent(e);
  EXPECT_TRUE(saved);
  EXPECT_EQ(names_while_open, (std::vector<std::string>{"Альфа", "Бета", "Гамма"}));
  EXPECT_TRUE(state_while_open & dblayer::kDcAdded);
  EXPECT_TRUE(state_while_open & dblayer::kDcPhysical);
  // The save already added record 3, so accepting must finish that same record: a second insert
  // would show as a fourth name.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Альфа", "Бета", "Гамма"})) << "accepting wrote no second";
  EXPECT_EQ(FieldOf(3, "Номер"), 30);
  EXPECT_EQ(dialogs::ActiveChanger(), nullptr) << "the change is over";
}

}  // namespace
}  // namespace dataentry
