// The colour and screen-font dialog "Окно программы": the three application palettes edited
// entry by entry, the display kind, the screen font and its weight, and the screen size.
#ifndef DIALOGS_COLOUR_DIALOG_H_
#define DIALOGS_COLOUR_DIALOG_H_

#include "cellui/cellui.h"

namespace dialogs {

// Command 405: runs the dialog and applies the choice unless it was cancelled.
void Colors(cellui::TApplication* app);

}  // namespace dialogs

#endif  // DIALOGS_COLOUR_DIALOG_H_
