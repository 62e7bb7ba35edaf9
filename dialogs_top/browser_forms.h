// Command 550 of the application: the desk-menu item chosen from a table browser's "~Ф~ормы"
// menu, carried out for that browser.
#ifndef DIALOGS_TOP_BROWSER_FORMS_H_
#define DIALOGS_TOP_BROWSER_FORMS_H_

#include <cstdint>

#include "cellui/cellui.h"

namespace dialogs_top {

// The table browser the user works in: the focused view of the desktop's current window; none
// when the focus is elsewhere.
cellui::tView* FocusedBrowser();
// The item of the DESKMENU record `number` carried out as 550, the focused browser its sender
// (a request item goes to it); ParseDeskMenuChoice's checks and errors.
void ParseBrowserFormsChoice(int32_t number);

}  // namespace dialogs_top

#endif  // DIALOGS_TOP_BROWSER_FORMS_H_
