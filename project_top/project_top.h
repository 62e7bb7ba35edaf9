// The project services that reach the layers above them: the login date policy, which builds
// its requests over the session tables, and the commands that open the project's database and
// its tables. Only programs link this library. InitProjectTop
// installs its handlers after the project services and the requests have started.
#ifndef PROJECT_TOP_PROJECT_TOP_H_
#define PROJECT_TOP_PROJECT_TOP_H_

#include "project_top/browser_preparation.h"
#include "project_top/config_dialog.h"
#include "project_top/export_logging.h"
#include "project_top/export_rules.h"
#include "project_top/login_dates.h"
#include "project_top/project_open.h"
#include "project_top/record_binding.h"
#include "project_top/report_run.h"
#include "project_top/duplicate_checks.h"
#include "project_top/record_handlers.h"
#include "project_top/record_rights.h"
#include "project_top/registry_browser.h"
#include "project_top/registry_card.h"
#include "project_top/registry_outline.h"
#include "project_top/status_lines.h"

namespace project_top {

void InitProjectTop();
void DoneProjectTop();

}  // namespace project_top

#endif  // PROJECT_TOP_PROJECT_TOP_H_
