// Data dialogs, an umbrella of the headers upper layers include: the application base, the
// container dialog and its validation protocol, multi-page dialogs, the typed and date inputs,
// lookups, templates over database records, the editors, the text viewer, file dialogs, help
// files, desktop files and keyboard macros. The panels, pop-up lists, colour dialog, help viewer,
// viewer search, view operations, unsaved texts and the statistics window are the library's own.
#ifndef DIALOGS_DIALOGS_H_
#define DIALOGS_DIALOGS_H_

#include "dialogs/app_base.h"
#include "dialogs/date_inputs.h"
#include "dialogs/desk_menu.h"
#include "dialogs/desktop_file.h"
#include "dialogs/dialog_cont.h"
#include "dialogs/editor.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/file_editor.h"
#include "dialogs/help_file.h"
#include "dialogs/lookups.h"
#include "dialogs/macros.h"
#include "dialogs/panels.h"
#include "dialogs/safe_save.h"
#include "dialogs/paragraph.h"
#include "dialogs/popup_lists.h"
#include "dialogs/record_changer.h"
#include "dialogs/template_elems.h"
#include "dialogs/template_fields.h"
#include "dialogs/templates.h"
#include "dialogs/text_viewer.h"
#include "dialogs/typed_inputs.h"
#include "dialogs/view_ops.h"
#include "dialogs/viewer_search.h"

namespace dialogs {

// The unit's start: registers the container dialogs, the inputs (not tInputCode) and the
// bound clusters with the object streams. Needs the object-stream registry.
void InitDialogs();

}  // namespace dialogs

#endif  // DIALOGS_DIALOGS_H_
