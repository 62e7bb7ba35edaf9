// What a table browser gets when it is prepared ("DOBGM7367"): the technical-information mode
// and the expansion in a dialog, the password columns of USERS taken off for every session,
// RPT_OBJ's rows editing their objects' records, the records of the session's access category or below (not for
// the administrator, not in S_ACCESS), DESKMENU narrowed to the project's items, and the user's
// row cap of the table (TAB_RTS, or the subdivision's).
#ifndef PROJECT_TOP_BROWSER_PREPARATION_H_
#define PROJECT_TOP_BROWSER_PREPARATION_H_

#include "core/named_events.h"

namespace project_top {

void hnd_PrepareBrowser(core::tEventCall& call);
// After the eraser cleared a directory: the saved selections' files no selection uses.
void hnd_DeleteTempFiles(core::tEventCall& call);

void InitBrowserPreparation();
void DoneBrowserPreparation();

}  // namespace project_top

#endif  // PROJECT_TOP_BROWSER_PREPARATION_H_
