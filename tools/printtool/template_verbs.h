// printtool's verbs of the template reports.
#ifndef TOOLS_PRINTTOOL_TEMPLATE_VERBS_H_
#define TOOLS_PRINTTOOL_TEMPLATE_VERBS_H_

#include <string>
#include <vector>

namespace printtool {

// xls-template DATA TEMPLATE[;TEMPLATE...] OUT
int XlsTemplate(const std::vector<std::string>& args);
// rtf-template DATA TEMPLATE OUT
int RtfTemplate(const std::vector<std::string>& args);
// pdf-template DATA TEMPLATE OUT [--xfdf FILE]
int PdfTemplate(const std::vector<std::string>& args);

}  // namespace printtool

#endif  // TOOLS_PRINTTOOL_TEMPLATE_VERBS_H_
