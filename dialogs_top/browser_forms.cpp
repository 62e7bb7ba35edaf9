// The browsers' desk-menu choice.
#include "dialogs_top/browser_forms.h"

#include "browsers/browsers.h"
#include "dialogs_top/desk_menu_choice.h"

namespace dialogs_top {

cellui::tView* FocusedBrowser() {
  // The browser put the command after its own menu closed, so its window still has the focus.
  cellui::tView* v = cellui::Desktop();
  while (v != nullptr && dynamic_cast<browsers::tZnBrowser*>(v) == nullptr) {
    auto* group = dynamic_cast<cellui::tGroup*>(v);
    v = group != nullptr ? group->Current : nullptr;
  }
  return v;
}

void ParseBrowserFormsChoice(int32_t number) {
  ParseDeskMenuChoice(cmBrwDeskMenuChoice, number, FocusedBrowser());
}

}  // namespace dialogs_top
