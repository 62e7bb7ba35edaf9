// One entry of a driver's --help, shared by the drivers that build their help from tables.
#ifndef TOOLS_HELP_ENTRY_H_
#define TOOLS_HELP_ENTRY_H_

#include <string>

namespace tools {

// NAME SYNTAX after `indent` blanks in a column `width` wide (a line of its own when wider),
// then the lines of `text` one under the other.
inline std::string HelpEntry(size_t indent, size_t width, const std::string& name,
                             const std::string& syntax, const std::string& text) {
  const std::string head = std::string(indent, ' ') + name + (syntax.empty() ? "" : " " + syntax);
  const size_t column = indent + width;
  std::string out = head;
  if (head.size() < column)
    out.append(column - head.size(), ' ');
  else
    out += "\n" + std::string(column, ' ');
  for (size_t at = 0;;) {
    const size_t end = text.find('\n', at);
    out += text.substr(at, end - at) + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
    out.append(column, ' ');
  }
  return out;
}

}  // namespace tools

#endif  // TOOLS_HELP_ENTRY_H_
