// The colour and screen-font dialog.
#include "dialogs/colour_dialog.h"

namespace dialogs {

void Colors(cellui::TApplication*) {}

}  // namespace dialogs
