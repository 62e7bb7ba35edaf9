// The library's start and end.
#include "dialogs_top/dialogs_top.h"
#include "dialogs_top/report_launch.h"

namespace dialogs_top {

void InstallDeskMenuWindow();
void RemoveDeskMenuWindow();

// After the browsers have started.
void InitDialogsTop() {
  InstallDeskMenuWindow();
  InstallReportLaunchers();
}

void DoneDialogsTop() {
  RemoveReportLaunchers();
  RemoveDeskMenuWindow();
}

}  // namespace dialogs_top
