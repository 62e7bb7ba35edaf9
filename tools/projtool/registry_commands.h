// projtool's registry commands:
//   reg-new FILE                          a new registry file
//   reg-put FILE PATH NAME TYPE [VALUE]   puts the value (its text form) and commits
//   reg-get FILE PATH NAME                the value's text form
//   reg-ls FILE [PATH]                    the branch: nodes end in "\", items show type and value
//   reg-commit FILE, reg-rollback FILE
//   reg-copy SRC DST --policy N [--from PATH] [--to PATH]
//                                         copies a branch (policy 0 cancel, 1 skip, 2 replace)
// Each FILE, SRC and DST but reg-new's may be a registry table instead, "DB.ZST:TABLE": the
// engine starts over that database (station "PROJTOOL", its folder for the temporary and
// transaction files) for the command.
// The exit code: 0 done, 1 refused (the message on standard error), 2 a wrong command line.
#ifndef TOOLS_PROJTOOL_REGISTRY_COMMANDS_H_
#define TOOLS_PROJTOOL_REGISTRY_COMMANDS_H_

#include <string>
#include <vector>

namespace projtool {

// -1 when the arguments are no registry command.
int RegistryCommand(const std::vector<std::string>& args);

}  // namespace projtool

#endif  // TOOLS_PROJTOOL_REGISTRY_COMMANDS_H_
