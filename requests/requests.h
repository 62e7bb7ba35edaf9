// Requests: the tree of conditions that narrows a table's record set, its limits (constants,
// parameters, links to browser windows, relative dates), the text-bodied tables whose long
// text a request can search, and the stored forms of all of them. InitRequests registers the
// stream types and the texts; call it after the database layer and the project services.
#ifndef REQUESTS_REQUESTS_H_
#define REQUESTS_REQUESTS_H_

#include "requests/field_pickers.h"
#include "requests/kind_editors.h"
#include "requests/limits.h"
#include "requests/rec_dialogs.h"
#include "requests/req_api.h"
#include "requests/req_inspector.h"
#include "requests/req_sel_editor.h"
#include "requests/rel_limit_dialog.h"
#include "requests/request_files.h"
#include "requests/request_files_dlg.h"
#include "requests/request_tree.h"
#include "requests/rs_list.h"
#include "requests/special_kinds.h"
#include "requests/tbd_names.h"
#include "requests/texts.h"

namespace requests {

// Only the first of several starts does anything; each start is matched by one DoneRequests.
void InitRequests();
void DoneRequests();

}  // namespace requests

#endif  // REQUESTS_REQUESTS_H_
