// The library's start and end.
#include "dialogs_top/dialogs_top.h"

namespace dialogs_top {

void InitDialogsTop() {}

void DoneDialogsTop() {}

}  // namespace dialogs_top
