// The library's start and end.
#include "dialogs_top/dialogs_top.h"

namespace dialogs_top {

void InstallDeskMenuWindow();
void RemoveDeskMenuWindow();
void InstallDeskMenuCard();
void RemoveDeskMenuCard();

// After the browsers and data entry have started.
void InitDialogsTop() {
  InstallDeskMenuWindow();
  InstallDeskMenuCard();
}

void DoneDialogsTop() {
  RemoveDeskMenuCard();
  RemoveDeskMenuWindow();
}

}  // namespace dialogs_top
