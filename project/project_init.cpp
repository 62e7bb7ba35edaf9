// The order in which the project units install their handlers and take them away again.
#include "project/project.h"
#include "dialogs/dialogs.h"
#include "project/data_changers.h"
#include "project/database_open.h"
#include "project/rights.h"
#include "project/session_state.h"
#include "project/sessions.h"
#include "project/users.h"
#include "project/startup.h"
#include "project/window_params.h"

namespace project {

void InitProject() {
  InitCnfDef();
  InitConfigFile();
  InitWindowParams();
  InitTempFiles();
  InitStartup();
  InitDatabaseOpen();
  InitRights();
  PrepareRegTypes();
  EvalCnfParams();
  InitCnfParams();
  InitSeansParams();
  InstallSessionHooks();
  dialogs::InitDeskMenu();
  InitDataChangers();
  InitUsers();
  InitDbmsSettings();
  InitLinkedRecords();
}

void DoneProject() {
  DoneLinkedRecords();
  DoneDbmsSettings();
  DoneUsers();
  DoneDataChangers();
  dialogs::DoneDeskMenu();
  RemoveSessionHooks();
  ResetSessionState();
  DoneSeansParams();
  DoneCnfParams();
  DoneRegTypes();
  DoneRights();
  DoneDatabaseOpen();
  DoneStartup();
  DoneTempFiles();
  DoneWindowParams();
  DoneConfigFile();
  DoneCnfDef();
}

}  // namespace project
