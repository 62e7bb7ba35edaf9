// Project services every program of the framework carries, an umbrella of the headers upper
// layers include: the configuration record and its file, the start-up handlers, the
// maintenance-mode watcher, the program's arguments and temporary files. Ini files, window
// parameters and the database-open handlers are the library's own. InitProject installs the
// units' handlers in order, after the core, the database layer and the window system have
// started.
#ifndef PROJECT_PROJECT_H_
#define PROJECT_PROJECT_H_

#include "project/config_file.h"
#include "project/config_record.h"
#include "project/data_changers.h"
#include "project/dbms_settings.h"
#include "project/export_hooks.h"
#include "project/key_ranges.h"
#include "project/linked_records.h"
#include "project/maintenance.h"
#include "project/registry_db.h"
#include "project/registry_file.h"
#include "project/registry_types.h"
#include "project/request_params.h"
#include "project/rights.h"
#include "project/session.h"
#include "project/sessions.h"
#include "project/startup.h"
#include "project/system_settings.h"
#include "project/temp_files.h"
#include "project/user_passwords.h"
#include "project/users.h"

namespace project {

void InitProject();
void DoneProject();

}  // namespace project

#endif  // PROJECT_PROJECT_H_
