// Local-menu extenders: their items at the end of the menu in the order they came, their hot
// keys reaching the callback, and both gone with the extender or the view.
#include "dataentry/menu_upgrade.h"
#include "tests/dialogs/dialogs_fixture.h"

namespace dataentry {
namespace {

using dialogs::testing_support::KeyEv;

constexpr uint16_t kF7 = 0x4100, kF8 = 0x4200;

class MenuUpgradeTest : public dialogs::testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    view = new cellui::tView(cellui::tRect{{0, 0}, {10, 3}});
    new cellui::tLocalMenuMaker(view);
    core::InstallEventHandler(view, cellui::kEvBuildLocalMenu, own_items.Handler());
    cellui::Desktop()->Insert(view);
  }
  void TearDown() override {
    if (view != nullptr) cellui::DestroyView(view);
    DialogsTest::TearDown();
  }
  std::vector<std::string> MenuNames() {
    cellui::TMenu* menu = cellui::NewMenu(nullptr);
    core::SendEvent(view, cellui::kEvBuildLocalMenu, &menu->Items);
    std::vector<std::string> names;
    for (cellui::TMenuItem* i = menu->Items; i != nullptr; i = i->Next) names.push_back(i->Name);
    cellui::DisposeMenu(menu);
    return names;
  }
  // A key pressed on the view; what it puts comes back to the view.
  void Press(uint16_t key) {
    cellui::TEvent e = KeyEv(key);
    view->DoHandleEvent(e);
    while (!app->Pending.empty()) {
      cellui::TEvent put = app->Pending.back();
      app->Pending.pop_back();
      view->DoHandleEvent(put);
    }
  }
  tMenuUpgradeAction Noting(std::vector<uint16_t>& into) {
    return [&into](cellui::tView*, uint16_t& command, uintptr_t) {
      into.push_back(command);
      command = 0;
    };
  }

  cellui::tView* view = nullptr;
  cellui::testing_support::Hook own_items{[](core::tEventCall& call) {
    core::PassEvent(call);
    auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
    *chain = cellui::NewItem("Свой", "", 0, 100, 0, *chain);
  }};
};

TEST_F(MenuUpgradeTest, ExtendersAppendInTheirOrderAndTheirKeysReachTheCallback) {
  std::vector<uint16_t> first_seen, second_seen;
  tvhMenuUpgrade* first = CreateMenuUpgrade(
      view, cellui::NewItem("Первый", "F7", kF7, 201, 0, cellui::NewLine(cellui::NewItem("Третий", "", 0, 203, 0, nullptr))),
      Noting(first_seen));
  ASSERT_NE(first, nullptr);
  tvhMenuUpgrade* second = CreateMenuUpgrade(view, cellui::NewItem("Второй", "F8", kF8, 202, 0, nullptr), Noting(second_seen));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(MenuNames(), (std::vector<std::string>{"Свой", "Первый", "", "Третий", "Второй"}));
  Press(kF7);
  Press(kF8);
  EXPECT_EQ(first_seen, std::vector<uint16_t>{201});
  EXPECT_EQ(second_seen, std::vector<uint16_t>{202});
  // A command chosen from the menu (no key) reaches its callback too.
  cellui::TEvent chosen = dialogs::testing_support::CommandEv(203);
  view->DoHandleEvent(chosen);
  EXPECT_EQ(first_seen, (std::vector<uint16_t>{201, 203}));
  EXPECT_EQ(chosen.What, cellui::evNothing);
  // New items replace the old ones and their keys.
  first->SetMenuUpgrage(cellui::NewItem("Новый", "", 0, 204, 0, nullptr));
  Press(kF7);
  EXPECT_EQ(first_seen, (std::vector<uint16_t>{201, 203}));
  EXPECT_EQ(MenuNames(), (std::vector<std::string>{"Свой", "Новый", "Второй"}));
  // Freed, an extender takes its items and keys away.
  core::DisposeObject(second);
  Press(kF8);
  EXPECT_EQ(second_seen, std::vector<uint16_t>{202});
  EXPECT_EQ(MenuNames(), (std::vector<std::string>{"Свой", "Новый"}));
}

TEST_F(MenuUpgradeTest, TheViewTakesItsExtendersAlong) {
  std::vector<uint16_t> seen;
  ASSERT_NE(CreateMenuUpgrade(view, cellui::NewItem("Первый", "F7", kF7, 201, 0, nullptr), Noting(seen)), nullptr);
  cellui::DestroyView(view);
  view = nullptr;
  // Without a view nothing is made and the items are freed.
  EXPECT_EQ(CreateMenuUpgrade(nullptr, cellui::NewItem("Лишний", "", 0, 1, 0, nullptr), Noting(seen)), nullptr);
}

}  // namespace
}  // namespace dataentry
