// The text viewer's export: the block, or the whole text, to an export target (commands 1513,
// 30 and 33).
#ifndef DIALOGS_VIEWER_EXPORT_H_
#define DIALOGS_VIEWER_EXPORT_H_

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

}  // namespace dialogs

#endif  // DIALOGS_VIEWER_EXPORT_H_
