// The window side of the database statistics: their messages in message boxes, the report in
// the text viewer, the statistics desktop loaded with its own checks, and their keys and
// commands taken from the application's events.
#ifndef DIALOGS_DB_STAT_WINDOW_H_
#define DIALOGS_DB_STAT_WINDOW_H_

#include <string>
#include <vector>

#include "core/sobject.h"

namespace dialogs {

// Asks for a desktop in the folder and loads it, accepting a desktop of any program but only
// one made for the statistics database (a refusal is shown); the windows it opened, none when
// nothing was loaded. The two checks are taken off again in every case.
std::vector<core::tSObject*> LoadStatDesktop(const std::string& folder);

// Installs the statistics' display and, for the run of the application, takes F11, Shift+F12
// and Ctrl+F12 from its fetched key presses and the statistics commands (and the quit that
// ends the statistics desktop) from its commands.
void InitDBStatWindow();
void DoneDBStatWindow();

}  // namespace dialogs

#endif  // DIALOGS_DB_STAT_WINDOW_H_
