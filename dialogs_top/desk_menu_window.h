// The browser window of DESKMENU: the table browsers' window, its browser under the desk menu's
// help context. Put in front of the browsers' window maker while the library is started.
#ifndef DIALOGS_TOP_DESK_MENU_WINDOW_H_
#define DIALOGS_TOP_DESK_MENU_WINDOW_H_

#include <cstdint>
#include <string>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"

namespace dialogs_top {

inline constexpr uint16_t kDeskMenuBrowserHelpCtx = 1401;

// The window the maker it replaced makes (none without one); for DESKMENU its table browser
// gets kDeskMenuBrowserHelpCtx.
cellui::tWindow* GetDeskMenuBrWindow(const cellui::tRect& bounds, const std::string& title, int16_t number,
                                     dblayer::tTable* table);

}  // namespace dialogs_top

#endif  // DIALOGS_TOP_DESK_MENU_WINDOW_H_
