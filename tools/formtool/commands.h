// The sub-commands of formtool beyond programs, each in its own file.
#ifndef TOOLS_FORMTOOL_COMMANDS_H_
#define TOOLS_FORMTOOL_COMMANDS_H_

namespace formtool {

// formtool shw write FILE [--name N] [--kind K] [--title T] [--category C] [--axis V]
//                         --series A,B --positions X,Y,Z [--options C:D,...]
//                         --values "1,2,3;4,-,6"   ("-": no number)
// formtool shw dump FILE
int Shw(int argc, char** argv);

// formtool elf DB.ZST FORM.ELF < commands   (tools/formtool/elf_command.cpp)
int Elf(int argc, char** argv);

}  // namespace formtool

#endif  // TOOLS_FORMTOOL_COMMANDS_H_
