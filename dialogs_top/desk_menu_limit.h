// The request limit that narrows a DESKMENU table to the project's registered code.
#ifndef DIALOGS_TOP_DESK_MENU_LIMIT_H_
#define DIALOGS_TOP_DESK_MENU_LIMIT_H_

#include "requests/requests.h"

namespace dialogs_top {

// A condition on "КодМеню" of DESKMENU: subordinate to the project's code (operation 15). None
// (null, false) when the project has no code or is not registered, or without DESKMENU.
bool GetDeskMenuLimit(requests::tLimitReq*& limit);

}  // namespace dialogs_top

#endif  // DIALOGS_TOP_DESK_MENU_LIMIT_H_
