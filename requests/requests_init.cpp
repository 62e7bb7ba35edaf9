// The start and end of the requests' units.
#include "requests/requests.h"
#include "requests/req_inspector.h"
#include "requests/special_kinds.h"
#include "requests/stored_requests.h"
#include "requests/texts.h"

namespace requests {

namespace {
// Brings the requests' units up and down once however many users start them: the count lets just
// the first start and the last end do the work, and the end runs in reverse order.
int g_starts = 0;
}  // namespace

void InitRequests() {
  if (g_starts++ != 0) return;
  InitLimitTypes();
  InitRSListTypes();
  InitRequestTypes();
  RegisterRequestTexts();
  RegisterStoredRequests();
  InitTechInfoRequests();
  InitDOWRequests();
  InitRecordRequests();
  InitGrProjRequests();
  InitOldRequests();
  InstallListRequests();
  InitPickerStatusKeys();
  InitKindEditors();
  InitReqInspector();
}

void DoneRequests() {
  // An end without a start stops here, since a negative count would make the next start skip its
  // work.
  if (g_starts == 0 || --g_starts != 0) return;
  DoneReqInspector();
  DoneKindEditors();
  DonePickerStatusKeys();
  RemoveListRequests();
  DoneOldRequests();
  DoneGrProjRequests();
  DoneRecordRequests();
  DoneDOWRequests();
  DoneTechInfoRequests();
  ClearUserReqRegistry();
  UnregisterStoredRequests();
  UnregisterRequestTexts();
}

}  // namespace requests
