// The program's arguments and the system-settings file named on the command line with
// "/CNF:": its section PARAMETERS may set, with the key MEMORY (megabytes), the physical
// memory the program is told it has.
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
// Applies MEMORY of section PARAMETERS of that file, logging what it did.
void EvalCnfParams();
// Total physical memory as the program sees it, in bytes.
uint64_t WinMemoLeft();

}  // namespace project

#endif  // PROJECT_SYSTEM_SETTINGS_H_
