// The desk-menu mode of the demo: a DESKMENU of the working folder built at the start, its
// menu on F2, the posted choice shown on the status line.
#ifndef TOOLS_CELLUI_DEMO_DESKMENU_DEMO_H_
#define TOOLS_CELLUI_DEMO_DESKMENU_DEMO_H_

#include <string>

namespace demo {

// The command the menu's choice posts, its record number as the information.
inline constexpr unsigned short kCmDeskMenuChoice = 300;

// Creates the database "DEMOMENU" with the rows 01, 01.01, 01.02, 02 and the project's row,
// and opens it as the main one; the text of a failure, empty on success.
std::string OpenDeskMenuDatabase();
void CloseDeskMenuDatabase();
// Runs the menu at the top left of the desktop; the text for the status line.
std::string RunDeskMenu();

}  // namespace demo

#endif  // TOOLS_CELLUI_DEMO_DESKMENU_DEMO_H_
