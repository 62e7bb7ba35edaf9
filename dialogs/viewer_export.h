// The text viewer's export: the block, or the whole text, to an export target (commands 1513,
// 30 and 33).
#ifndef DIALOGS_VIEWER_EXPORT_H_
#define DIALOGS_VIEWER_EXPORT_H_

#include <functional>
#include <string_view>

#include "dialogs/editor.h"
#include "dialogs/text_viewer.h"

namespace dialogs {

// The target by name from the export master, or (no name) the one the user picks through
// ExportTargetChooser(). The range is the shown block, else the whole stream; every line goes
// raw (not filtered), its tabs as 8 blanks, with CR LF when it had a line end. The progress
// is always shown: the offset reached over the range's end.
tExportResult ViewerExport(TTextBrowser& b, std::string_view target_name);

// The logger a text view answers for itself ("655T365KH": the window of a logged report), locked
// for the caller; none for a plain text, whose exports are not logged as reports.
cellui::tAbsExportProtocoler* OwnExportLogger(cellui::tView* view);

// A text view's export to the target by name from the export master, or (no name) the one the
// user picks: under the view's own logger when it answers one (the export is recorded against
// the logged report), else plainly. `copy` fills the prepared target and closes it with the
// source it is given (0: none to log it by).
tExportResult ExportViewText(cellui::tView* view, std::string_view target_name,
                             const std::function<tExportResult(cellui::tExport*, intptr_t)>& copy);

}  // namespace dialogs

#endif  // DIALOGS_VIEWER_EXPORT_H_
