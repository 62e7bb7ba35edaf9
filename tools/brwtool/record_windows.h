// brwtool's record windows: tables opened in the selecting browser's window as the program's
// own windows are, the user's restriction and the link between windows given on the command
// line, the rights and level of the session, and the desktop saved at the end and restored at
// the start.
#ifndef TOOLS_BRWTOOL_RECORD_WINDOWS_H_
#define TOOLS_BRWTOOL_RECORD_WINDOWS_H_

#include <string>
#include <vector>

#include "dblayer/dblayer.h"

namespace brwtool {

struct tRecordOptions {
  bool records = false;            // the selecting browser's windows
  std::string desktop;             // the desktop file; empty: none
  std::vector<int> denied;         // rights entries of the desk-menu item denied
  int level = -1;                  // the session's access level; -1: the login's
  std::vector<std::string> restrict_;  // TABLE.FIELD=value: the user's restriction
  std::vector<std::string> links;  // TABLE.FIELD=PROVIDER: follows the provider's record
  bool marks = false;              // the mark column on
  bool saved_selections = false;   // Ctrl+S S saves, Ctrl+S L restores a selection
};
tRecordOptions& RecordOptions();

// Takes one "/NAME:value" option of the record windows; false when it is none of them.
bool ParseRecordOption(const std::string& arg, const std::string& upper);
// The rights, the level and the desktop's database; before any window opens.
void StartRecordSession(const std::string& database_name);
// Restores the desktop when its file exists (true), else opens the tables' windows.
bool RestoreDesktop();
void OpenRecordWindows(dblayer::TSubd* db, const std::vector<std::string>& tables);
// Saves the desktop when a file was given, unless that file could not be read; before the
// windows close.
void SaveDesktop();

}  // namespace brwtool

#endif  // TOOLS_BRWTOOL_RECORD_WINDOWS_H_
