// The library's start and end.
#include "dialogs_top/dialogs_top.h"

namespace dialogs_top {

void InstallDeskMenuWindow();
void RemoveDeskMenuWindow();

// After the browsers have started.
void InitDialogsTop() { InstallDeskMenuWindow(); }

void DoneDialogsTop() { RemoveDeskMenuWindow(); }

}  // namespace dialogs_top
