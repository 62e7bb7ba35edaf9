// Showing or hiding a selectable view makes the first selectable view of its group current,
// which in a dialog built in reading order is its last button. A dialog that shows and hides
// views while the user works in it keeps the user on the view he was on.
#ifndef REQUESTS_KEEP_FOCUS_H_
#define REQUESTS_KEEP_FOCUS_H_

#include "cellui/cellui.h"

namespace requests {

template <class Change>
void KeepingFocus(cellui::tGroup* group, Change change) {
  cellui::tView* was = group->Current;
  change();
  if (was != nullptr && was->Owner == group && group->Current != was && was->GetState(cellui::sfVisible) &&
      !was->GetState(cellui::sfDisabled))
    was->Select();
}

}  // namespace requests

#endif  // REQUESTS_KEEP_FOCUS_H_
