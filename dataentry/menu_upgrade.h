// Extra items with their hot keys added to a view's local menu, their commands handed to a
// callback of the one who added them.
#ifndef DATAENTRY_MENU_UPGRADE_H_
#define DATAENTRY_MENU_UPGRADE_H_

#include <cstdint>
#include <functional>

#include "cellui/cellui.h"

namespace dataentry {

// Asked of the view where the extra items go (data tEvent_MenuUpgradeAnchor); the default is
// the menu's last item.
inline constexpr const char* kEvMenuUpgradeAnchor = "2ZUFHW3I9";
struct tEvent_MenuUpgradeAnchor {
  cellui::TMenuItem* Menu = nullptr;
  cellui::TMenuItem* After = nullptr;
};
// Each command event offered to the callback (data tEvent_MenuUpgradeCommand).
inline constexpr const char* kEvMenuUpgradeCommand = "738FK6XWI";
struct tEvent_MenuUpgradeCommand {
  uint16_t Command = 0;  // 0 once handled
  uintptr_t Argument = 0;
};

// The callback clears the command word when it handled the command.
using tMenuUpgradeAction = std::function<void(cellui::tView* view, uint16_t& command, uintptr_t argument)>;

class tvhMenuUpgrade : public core::tSObject {
  VT_CLASS(tvhMenuUpgrade)
 public:
  tvhMenuUpgrade() = default;
  tvhMenuUpgrade(cellui::tView* view, tMenuUpgradeAction action);
  ~tvhMenuUpgrade() override;
  // Takes the items over: the old items' hot keys go, the new ones' come.
  void SetMenuUpgrage(cellui::TMenuItem* items);

  cellui::tView* View = nullptr;
  cellui::TMenu* Items = nullptr;  // owned
  tMenuUpgradeAction Action;

 private:
  void HotKeys(bool add);
  void hnd_BuildLocalMenu(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
  void hnd_ViewClosed(core::tEventCall& call);
  void default_Anchor(core::tEventCall& call);
  void default_Command(core::tEventCall& call);
};

// An extender of the view's menu with the items (taken over); null without a view (the items
// are freed then).
tvhMenuUpgrade* CreateMenuUpgrade(cellui::tView* view, cellui::TMenuItem* items, tMenuUpgradeAction action);

}  // namespace dataentry

#endif  // DATAENTRY_MENU_UPGRADE_H_
