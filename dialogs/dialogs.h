// Data dialogs: the container dialog and its validation protocol, multi-page dialogs, the
// password dialog and the typed inputs bound to the caller's data.
#ifndef DIALOGS_DIALOGS_H_
#define DIALOGS_DIALOGS_H_

#include "dialogs/typed_inputs.h"
#include "dialogs/date_inputs.h"
#include "dialogs/dialog_cont.h"
#include "dialogs/editor.h"
#include "dialogs/file_editor.h"
#include "dialogs/text_viewer.h"
#include "dialogs/popup_lists.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/lookups.h"
#include "dialogs/help_file.h"
#include "dialogs/help_viewer.h"
#include "dialogs/macros.h"
#include "dialogs/viewer_search.h"
#include "dialogs/panels.h"
#include "dialogs/colour_dialog.h"
#include "dialogs/app_base.h"
#include "dialogs/desktop_file.h"
#include "dialogs/templates.h"
#include "dialogs/template_elems.h"
#include "dialogs/view_ops.h"
#include "dialogs/paragraph.h"
#include "dialogs/template_fields.h"
#include "dialogs/unsaved_texts.h"

namespace dialogs {

// The unit's start: registers the container dialogs, the inputs (not tInputCode) and the
// bound clusters with the object streams. Needs the object-stream registry.
void InitDialogs();

}  // namespace dialogs

#endif  // DIALOGS_DIALOGS_H_
