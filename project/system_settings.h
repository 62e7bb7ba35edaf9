// The program's arguments and the system-settings file named on the command line with
// "/CNF:": its section PARAMETERS may set, with the key MEMORY (megabytes), the physical
// memory the program is told it has; its section SECURITY the installation's secrets, which
// every station of one installation must share (without them the built-in defaults hold):
// USERSECRET (the key of the users' password hashes, any text), OPERATIONCONSTANT (the
// constant of the day's operation passwords, a number up to 4294967295, or hex after "0x")
// and KEYROTATIONS (the eight rotations, each 0 to 7, of the keys in description files).
#ifndef PROJECT_SYSTEM_SETTINGS_H_
#define PROJECT_SYSTEM_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace project {

// The command-line parameters after the program's name, CP866; set by the program's main.
void SetProgramArguments(std::vector<std::string> arguments);
const std::vector<std::string>& ProgramArguments();

// The file of the first "/CNF:" parameter (any letter case); false without one. A named file
// that does not exist raises the logged EError "Не найден файл с системными настройками <name>".
bool ParamIniFileName(std::string& name);
// Applies SECURITY of that file (a value it cannot take raises the logged EError naming the
// key, never the value, and none is applied), then MEMORY of section PARAMETERS, logging
// what it did.
void EvalCnfParams();
// Total physical memory as the program sees it, in bytes.
uint64_t WinMemoLeft();

}  // namespace project

#endif  // PROJECT_SYSTEM_SETTINGS_H_
