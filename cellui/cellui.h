// The character-cell window system's public header, an umbrella of the headers upper layers
// include: the console, its devices and the run (screen.h), the views and windows, menus, local
// menus and the status line, the application, exports, histories, outlines, the progress window,
// the waits on the database, priorities, hot keys, fonts and the calculator. The modal dialog,
// its controls and the input line come with the application, the lists with the outline, the
// runs of report forms with report_forms.h; the glyph table and the views' inner parts are the
// library's own.
#ifndef CELLUI_CELLUI_H_
#define CELLUI_CELLUI_H_

#include "cellui/application.h"
#include "cellui/calculator.h"
#include "cellui/db_waits.h"
#include "cellui/export_base.h"
#include "cellui/fonts.h"
#include "cellui/history.h"
#include "cellui/hot_keys.h"
#include "cellui/local_menu.h"
#include "cellui/menus.h"
#include "cellui/outline.h"
#include "cellui/outside_call.h"
#include "cellui/priorities.h"
#include "cellui/progress_window.h"
#include "cellui/report_forms.h"
#include "cellui/screen.h"
#include "cellui/status_line.h"
#include "cellui/views.h"

#endif  // CELLUI_CELLUI_H_
