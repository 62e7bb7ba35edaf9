// The character-cell window system's public header, an umbrella: the console, its devices and
// the run (screen.h), the views and windows, menus, local menus and the status line, the
// application, exports and report forms, histories, lists, outlines, the progress window, the
// waits on the database, priorities, hot keys, fonts and the calculator.
#ifndef CELLUI_CELLUI_H_
#define CELLUI_CELLUI_H_

#include "cellui/screen.h"

// The view tree.
#include "cellui/views.h"
#include "cellui/menus.h"
#include "cellui/status_line.h"
#include "cellui/export_base.h"
#include "cellui/history.h"
#include "cellui/application.h"
#include "cellui/report_forms.h"
#include "cellui/hot_keys.h"
#include "cellui/local_menu.h"
#include "cellui/progress_window.h"
#include "cellui/db_waits.h"
#include "cellui/priorities.h"
#include "cellui/fonts.h"
#include "cellui/lists.h"
#include "cellui/outline.h"
#include "cellui/calculator.h"

#endif  // CELLUI_CELLUI_H_
