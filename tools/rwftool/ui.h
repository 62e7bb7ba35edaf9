// rwftool ui: one window of the report-form editor over a form, on the terminal or headless.
#ifndef TOOLS_RWFTOOL_UI_H_
#define TOOLS_RWFTOOL_UI_H_

#include <string>

namespace rwftool {

std::string UiUsage();
// argv[1] is "ui".
int RunUi(int argc, char** argv);

}  // namespace rwftool

#endif  // TOOLS_RWFTOOL_UI_H_
