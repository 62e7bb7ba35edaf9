// The demo's template entries (modes template and message).
#ifndef TOOLS_CELLUI_DEMO_TEMPLATE_DEMO_H_
#define TOOLS_CELLUI_DEMO_TEMPLATE_DEMO_H_

#include <string>

namespace demo {

// A dialog built from a template tree on two pages; the ending command and the values, for the
// status line.
std::string RunTemplateEntry();
// A long message with the buttons Yes, No and Cancel; the command that closed it.
std::string RunMessageEntry();

}  // namespace demo

#endif  // TOOLS_CELLUI_DEMO_TEMPLATE_DEMO_H_
