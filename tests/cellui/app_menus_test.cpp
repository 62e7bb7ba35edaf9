// Menus over the application: submenu boxes from its menu bar, the local popup menu, and the
// idle check that enables the window commands.
#include "app_fixture.h"
#include "platform/testing/fake_clock.h"

namespace cellui {
namespace {

using testing_support::AppTest;
using testing_support::CommandEv;
using testing_support::KeyEv;

constexpr uint16_t kEsc = 0x011B, kEnter = 0x1C0D, kEnd = 0x4F00, kDown = 0x5000;

// Keeps what the screen showed each time a view asked for its next event, so a test sees
// menus while they run.
class SnapApp : public TApplication {
 public:
  explicit SnapApp(TMenu* menu) : menu_(menu) {}
  TMenuView* InitMenuBar() override {
    return menu_ == nullptr ? nullptr : new TMenuBar(tRect{{0, 0}, {Width, 1}}, menu_);
  }
  void GetEvent(TEvent& e, uint8_t wait) override {
    std::vector<std::string> screen;
    for (int y = 0; y < Console()->ScreenHeight(); ++y) {
      std::string row;
      for (int x = 0; x < Console()->ScreenWidth(); ++x)
        row += char(Console()->CellAt(x, y) & 0xFF);
      screen.push_back(row);
    }
    shots.push_back(screen);
    TApplication::GetEvent(e, wait);
  }
  // The first shot whose row y holds the text; shots.size() when none.
  size_t Find(int y, const std::string& text) const {
    for (size_t i = 0; i < shots.size(); ++i)
      if (shots[i][size_t(y)].find(text) != std::string::npos) return i;
    return shots.size();
  }
  std::vector<std::vector<std::string>> shots;

 private:
  TMenu* menu_;
};

class AppMenuTest : public AppTest {
 protected:
  // The fixture's application is replaced by one with the given menu bar.
  void Start(TMenu* menu) {
    DestroyView(app);
    app = snap = new SnapApp(menu);
    app->Init();
  }
  SnapApp* snap = nullptr;
};

TEST_F(AppMenuTest, SubmenuBoxFromTheApplicationsBarLeavesTheStatusRows) {
  TMenuItem* items = nullptr;
  for (int i = 30; i >= 1; --i)
    items = NewItem("Item" + std::to_string(i), "", 0, uint16_t(300 + i), 0, items);
  Start(NewMenu(NewSubMenu("~L~ist", 0, NewMenu(items), nullptr)));
  Script({KeyEv(kEnter), KeyEv(kEnd), KeyEv(kEsc)});
  TEvent e = CommandEv(cmMenu);
  MenuBar()->HandleEvent(e);
  // The first shot with the box, taken when End was fetched, and the next, for Esc.
  size_t i = snap->Find(1, "\xDA\xC4");
  ASSERT_LT(i + 1, snap->shots.size());
  const auto& opened = snap->shots[i];
  const auto& at_end = snap->shots[i + 1];
  // From row 1 down to its bottom frame on row 22: 20 items, the rest behind a ▼.
  EXPECT_EQ(opened[22].substr(1, 2), "\xC0\xC4");
  EXPECT_NE(opened[22].find('\x1F'), std::string::npos);
  EXPECT_EQ(opened[21].substr(3, 6), "Item20");
  // The status line's rows are untouched.
  EXPECT_EQ(opened[23], snap->shots[0][23]);
  EXPECT_EQ(opened[24], snap->shots[0][24]);
  EXPECT_EQ(at_end[21].substr(3, 6), "Item30");
  EXPECT_EQ(at_end[22].find('\x1F'), std::string::npos);
  EXPECT_TRUE(ModalViews().size() <= 1u);
}

TEST_F(AppMenuTest, SubmenuBoxInsideAWindowTakesTheWindowsFullHeight) {
  Start(nullptr);
  auto* w = new tWindow(tRect{{0, 0}, {40, 12}}, "W", 0);
  Desktop()->Insert(w);
  TMenuItem* items = nullptr;
  for (int i = 20; i >= 1; --i)
    items = NewItem("Item" + std::to_string(i), "", 0, uint16_t(300 + i), 0, items);
  auto* bar = new TMenuBar(tRect{{1, 1}, {39, 2}},
                           NewMenu(NewSubMenu("~L~ist", 0, NewMenu(items), nullptr)));
  w->Insert(bar);
  Script({KeyEv(kEnter), KeyEv(kEsc)});
  TEvent e = CommandEv(cmMenu);
  bar->HandleEvent(e);
  // Down to the window's last row (screen row 12), where the application's box would stop two
  // rows higher.
  size_t i = snap->Find(3, "Item1 ");
  ASSERT_LT(i, snap->shots.size());
  const auto& opened = snap->shots[i];
  EXPECT_EQ(opened[12].substr(1, 3), " \xC0\xC4");
  EXPECT_NE(opened[11].find("Item9 "), std::string::npos);
}

// The local menu: cleaned items, its place by the view's owner, and the choice put back.
class LocalPopupTest : public AppMenuTest {
 protected:
  void SetUp() override {
    AppMenuTest::SetUp();
    Start(nullptr);
  }
  // A text inside a window at (x, y) of the desktop.
  tView* ViewInWindowAt(int x, int y) {
    tRect r{{int16_t(x), int16_t(y)}, {int16_t(x + 10), int16_t(y + 3)}};
    auto* w = new tWindow(r, "W", 0);
    auto* text = new tStaticText(tRect{{1, 1}, {9, 2}}, "t");
    w->Insert(text);
    Desktop()->Insert(w);
    return text;
  }
  static TMenuItem* Items() {
    TMenuItem* tail = NewSubMenu("~C~", 0, NewMenu(nullptr), NewLine(nullptr));
    return NewItem("~A~lpha", "", 0, 301, 0,
                   NewLine(NewLine(NewItem("~B~eta", "", 0, 302, 0, tail))));
  }
};

TEST_F(LocalPopupTest, ChoiceIsPutBackThroughTheView) {
  tView* view = ViewInWindowAt(10, 5);
  Script({KeyEv(kDown), KeyEv(kEnter)});
  ExecLocalMenu(view, Items());
  // One cell right of and below the owner's corner (the desktop starts on screen row 1); the
  // box's frame stands one column in.
  const auto& shown = snap->shots.back();
  EXPECT_EQ(shown[7].substr(11, 3), " \xDA\xC4");
  EXPECT_EQ(shown[8].substr(14, 5), "Alpha");
  EXPECT_EQ(shown[9].substr(11, 3), " \xC3\xC4");  // one separator between the two
  EXPECT_EQ(shown[10].substr(14, 4), "Beta");
  // Then the bottom frame: no stray separator, no empty submenu.
  EXPECT_EQ(shown[11].substr(11, 3), " \xC0\xC4");
  EXPECT_TRUE(ModalViews().size() <= 1u);
  TEvent e;
  app->GetPendingEvent(e);
  EXPECT_EQ(e.What, evCommand);
  EXPECT_EQ(e.Command, 302);
}

TEST_F(LocalPopupTest, NearTheCornerItMovesInsideTheDesktop) {
  tView* view = ViewInWindowAt(70, 20);
  Script({KeyEv(kEsc)});
  ExecLocalMenu(view, Items());
  const auto& shown = snap->shots.back();
  // Moved up to the desktop's bottom and left to its right edge; then the box takes back the
  // height its items need, so its bottom frame ends a row above the desktop's last.
  EXPECT_EQ(shown[18].substr(67, 3), "\xB0 \xDA");
  EXPECT_EQ(shown[22].substr(77, 3), "\xC4\xD9 ");
  EXPECT_EQ(shown[24], snap->shots.front()[24]);
  // Esc chooses nothing.
  TEvent e;
  app->GetPendingEvent(e);
  EXPECT_EQ(e.What, evNothing);
}

TEST_F(AppTest, WindowThatCameOrWentIsSeenByTheNextIdleCheck) {
  platform::FakeClock clock;
  platform::ScopedEnv scoped(&clock);
  EXPECT_TRUE(app->Idle());
  EXPECT_FALSE(CommandEnabled(cmTile));
  auto* w = new tWindow(tRect{{0, 0}, {20, 6}}, "W", 0);
  w->Options |= ofTileable;
  Desktop()->InsertDesktop(w, true);
  // The same instant: no 200 ms wait once a window came.
  EXPECT_TRUE(app->Idle());
  EXPECT_TRUE(CommandEnabled(cmTile));
  EXPECT_TRUE(CommandEnabled(cmCascade));
  // Nothing came or went: the check waits its 200 ms.
  w->Options &= ~ofTileable;
  app->Idle();
  EXPECT_TRUE(CommandEnabled(cmTile));
  clock.Advance(200);
  app->Idle();
  EXPECT_FALSE(CommandEnabled(cmTile));
  // A window that went is seen at once too.
  w->Options |= ofTileable;
  clock.Advance(200);
  app->Idle();
  ASSERT_TRUE(CommandEnabled(cmTile));
  DestroyView(w);
  app->Idle();
  EXPECT_FALSE(CommandEnabled(cmTile));
}

}  // namespace
}  // namespace cellui
