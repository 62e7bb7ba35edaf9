// The sub-commands of formtool beyond programs, each in its own file.
#ifndef TOOLS_FORMTOOL_COMMANDS_H_
#define TOOLS_FORMTOOL_COMMANDS_H_

#include <cstdint>
#include <string>

#include "tools/program_start/program_start.h"

namespace formtool {

// formtool run PROGRAM [--entry N] /CONSOLE:TERM|HEADLESS [/SCRIPT:file] [/DUMP:dir]: the
// program runs inside the window system, its lines in the program output window
// (tools/formtool/run_window.cpp).
struct tWindowRun {
  std::string program;
  uint16_t entry = 0;
  program_start::tScreenOptions screen;
};
// 0 done, 1 no terminal, 2 a run-time error (shown in a box), else the script's status.
int RunInWindow(const tWindowRun& options);

// formtool shw write FILE [--name N] [--kind K] [--title T] [--category C] [--axis V]
//                         --series A,B --positions X,Y,Z [--options C:D,...]
//                         --values "1,2,3;4,-,6"   ("-": no number)
// formtool shw dump FILE
int Shw(int argc, char** argv);

// formtool elf DB.ZST FORM.ELF < commands   (tools/formtool/elf_command.cpp)
int Elf(int argc, char** argv);
// formtool elf edit FORM.ELF [--db DB.ZST] [--framed] [--keys] /CONSOLE:TERM|HEADLESS
//                            [/SCRIPT:file] [/DUMP:dir]   (tools/formtool/elf_edit.cpp)
// formtool sdf window FILE --db DB.ZST /CONSOLE:TERM|HEADLESS [/SCRIPT:file] [/DUMP:dir]: the
// diagram editor's window, through the same routine
int ElfEdit(int argc, char** argv);

// formtool sdf new|edit|dump|calc FILE [--db DB.ZST] [--shw OUT.SHW]
//   (tools/formtool/sdf_command.cpp)
int Sdf(int argc, char** argv);

// formtool run PROGRAM --db DB.ZST [--entry N]   (tools/formtool/db_run.cpp)
int RunOverDatabase(int argc, char** argv);

}  // namespace formtool

#endif  // TOOLS_FORMTOOL_COMMANDS_H_
