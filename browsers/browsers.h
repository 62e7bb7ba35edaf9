// Browsers, an umbrella of the headers upper layers include: the line browser, the table
// browser over a table of the database layer, and the views of their windows. The key map, edit
// masks, the incremental-search line, export and the link windows are the library's own.
#ifndef BROWSERS_BROWSERS_H_
#define BROWSERS_BROWSERS_H_

#include "browsers/br_export.h"
#include "browsers/br_views.h"
#include "browsers/brw_inc_search.h"
#include "browsers/free_values.h"
#include "browsers/multimedia.h"
#include "browsers/prep_brw.h"
#include "browsers/save_select.h"
#include "browsers/table_picker.h"
#include "browsers/lookup_handlers.h"
#include "browsers/memo_search.h"
#include "browsers/osk_search.h"
#include "browsers/full_form.h"
#include "browsers/schema_box.h"
#include "browsers/browser.h"
#include "browsers/dyn_browser.h"
#include "browsers/edit_rec.h"
#include "browsers/sel_browser.h"
#include "browsers/value_list.h"
#include "browsers/zn_browser.h"

namespace browsers {

// Only the first of several starts does anything; each start is matched by one DoneBrowsers.
// Needs the object streams and the named events.
void InitBrowsers();
void DoneBrowsers();

}  // namespace browsers

#endif  // BROWSERS_BROWSERS_H_
