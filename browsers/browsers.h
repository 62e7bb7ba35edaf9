// Browsers, an umbrella of the headers upper layers include: the key map of browsers and their
// hot keys, and edit masks.
#ifndef BROWSERS_BROWSERS_H_
#define BROWSERS_BROWSERS_H_

#include "browsers/edit_masks.h"
#include "browsers/br_export.h"
#include "browsers/br_views.h"
#include "browsers/browser.h"
#include "browsers/key_map.h"
#include "browsers/lining.h"
#include "browsers/link_win_info.h"
#include "browsers/value_list.h"
#include "browsers/zn_browser.h"

namespace browsers {

// Only the first of several starts does anything; each start is matched by one DoneBrowsers.
// Needs the object streams and the named events.
void InitBrowsers();
void DoneBrowsers();

}  // namespace browsers

#endif  // BROWSERS_BROWSERS_H_
