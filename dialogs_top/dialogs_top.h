// The dialogs' pieces that reach the layers above them. Only programs link this library.
#ifndef DIALOGS_TOP_DIALOGS_TOP_H_
#define DIALOGS_TOP_DIALOGS_TOP_H_

#include "dialogs_top/browser_forms.h"
#include "dialogs_top/desk_menu_card.h"
#include "dialogs_top/desk_menu_choice.h"
#include "dialogs_top/desk_menu_file.h"
#include "dialogs_top/desk_menu_limit.h"
#include "dialogs_top/desk_menu_window.h"
#include "dialogs_top/diagram_dialog.h"
#include "dialogs_top/report_launch.h"

namespace dialogs_top {

void InitDialogsTop();
void DoneDialogsTop();

}  // namespace dialogs_top

#endif  // DIALOGS_TOP_DIALOGS_TOP_H_
