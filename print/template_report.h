// The last steps of a template report: the data file a report form wrote is poured into the
// templates by their kind (a workbook, a PDF form, or an RTF or plain text document), the
// result is named after the report form, checked and opened for the user.
#ifndef PRINT_TEMPLATE_REPORT_H_
#define PRINT_TEMPLATE_REPORT_H_

#include <string>
#include <string_view>
#include <vector>

namespace print {

enum class tTemplateKind { kSpreadsheet, kPdf, kText };

// By the extension: ".XLSX", ".XLSM" and ".XLS" a workbook (the old binary one is refused when filled),
// ".PDF" a form, anything else a text document.
tTemplateKind TemplateKindOf(std::string_view template_file);

// The report form's name with the extension of the kind's result: ".XLSX", ".PDF", ".RTF"
// (a plain text template's result too, as the system has always named it).
std::string TemplateResultName(std::string_view report_form, tTemplateKind kind);

// Fills the templates (several only for a workbook; all of one kind) from the data file into
// the result named after the report form, which must then exist (else the logged EError
// "Не найден результат выполнения отчёта - ..."), and opens it with the document opener when
// `open`. Answers the result's name; the fills' own errors go on.
std::string CreateTemplateReport(std::string_view data_file,
                                 const std::vector<std::string>& templates,
                                 std::string_view report_form, bool open = true);

}  // namespace print

#endif  // PRINT_TEMPLATE_REPORT_H_
