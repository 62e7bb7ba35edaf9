// The demo's list entries (modes list, history, outline, calc, calendar).
#ifndef TOOLS_CELLUI_DEMO_LISTS_DEMO_H_
#define TOOLS_CELLUI_DEMO_LISTS_DEMO_H_

#include <string>

namespace demo {

enum class ListsEntry { kList, kHistory, kOutline, kCalc, kCalendar };

// Runs the entry modally over the application; what was chosen, for the status line.
std::string RunListsEntry(ListsEntry entry);

}  // namespace demo

#endif  // TOOLS_CELLUI_DEMO_LISTS_DEMO_H_
