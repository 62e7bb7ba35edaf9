// The order in which the project units install their handlers and take them away again.
#include "project/project.h"

#include <memory>

#include "dialogs/dialogs.h"
#include "project/data_changers.h"
#include "project/database_open.h"
#include "project/export_hooks.h"
#include "project/rights.h"
#include "project/session_state.h"
#include "project/sessions.h"
#include "project/users.h"
#include "project/startup.h"
#include "project/window_params.h"

namespace project {

namespace {

// Every export to a user's target is checked and logged from the start of the project
// services on; the hooks before come back when they end.
std::unique_ptr<tScopedExportHooks> g_export_hooks;

}  // namespace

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
  if (g_export_hooks == nullptr) g_export_hooks = std::make_unique<tScopedExportHooks>();
}

void DoneProject() {
  g_export_hooks.reset();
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
