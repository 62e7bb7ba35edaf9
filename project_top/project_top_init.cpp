// The library's start and end.
#include "project_top/project_top.h"

namespace project_top {

void InitProjectTop() { InitLoginDates(); }

void DoneProjectTop() { DoneLoginDates(); }

}  // namespace project_top
