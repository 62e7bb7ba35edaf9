// The order in which the project units install their handlers and take them away again.
#include "project/project.h"

namespace project {

void InitProject() {
  InitCnfDef();
  InitConfigFile();
  InitWindowParams();
  InitTempFiles();
}

void DoneProject() {
  DoneTempFiles();
  DoneWindowParams();
  DoneConfigFile();
  DoneCnfDef();
}

}  // namespace project
