// Project services every program of the framework carries: the configuration record and its
// file, ini files and window parameters, temporary files and free space, the maintenance-mode
// watcher and the start-up handlers. InitProject installs the units' handlers in order, after
// the core, the database layer and the window system have started.
#ifndef PROJECT_PROJECT_H_
#define PROJECT_PROJECT_H_

#include "project/config_file.h"
#include "project/config_record.h"
#include "project/ini_file.h"
#include "project/maintenance.h"
#include "project/request_params.h"
#include "project/startup.h"
#include "project/system_settings.h"
#include "project/temp_files.h"
#include "project/window_params.h"

namespace project {

void InitProject();
void DoneProject();

}  // namespace project

#endif  // PROJECT_PROJECT_H_
