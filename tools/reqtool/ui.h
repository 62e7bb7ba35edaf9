// reqtool ui: a picker or dialog of the request editors over a database.
#ifndef TOOLS_REQTOOL_UI_H_
#define TOOLS_REQTOOL_UI_H_

#include <string>

namespace reqtool {

// argv[1] is "ui"; the program's exit status.
int RunUi(int argc, char** argv);
std::string UiUsage();

}  // namespace reqtool

#endif  // TOOLS_REQTOOL_UI_H_
