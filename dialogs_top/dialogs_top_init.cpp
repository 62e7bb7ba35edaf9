// The library's start and end.
#include "dialogs_top/dialogs_top.h"
#include "dialogs_top/desk_menu_file.h"
#include "dialogs_top/report_launch.h"

namespace dialogs_top {

void InstallDeskMenuWindow();
void RemoveDeskMenuWindow();
void InstallDeskMenuCard();
void RemoveDeskMenuCard();

// After the browsers and data entry have started.
void InitDialogsTop() {
  InstallDeskMenuWindow();
  InstallDeskMenuCard();
  InstallDeskMenuFilePick();
  InstallReportLaunchers();
}

void DoneDialogsTop() {
  RemoveReportLaunchers();
  RemoveDeskMenuFilePick();
  RemoveDeskMenuCard();
  RemoveDeskMenuWindow();
}

}  // namespace dialogs_top
