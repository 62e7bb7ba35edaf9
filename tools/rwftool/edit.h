// rwftool edit: a report form in the report-form editor, on the terminal or headless.
#ifndef TOOLS_RWFTOOL_EDIT_H_
#define TOOLS_RWFTOOL_EDIT_H_

#include <string>

namespace rwftool {

std::string EditUsage();
// argv[1] is "edit".
int RunEdit(int argc, char** argv);

}  // namespace rwftool

#endif  // TOOLS_RWFTOOL_EDIT_H_
