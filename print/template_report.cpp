// The last steps of a template report.
#include "print/template_report.h"

#include "core/core.h"
#include "platform/env.h"
#include "print/pdf_template.h"
#include "print/preview_export.h"
#include "print/rtf_template.h"
#include "print/xls_template.h"

namespace print {

namespace {

// Where the extension of a file name starts, or its end when it has none.
size_t ExtensionAt(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  const size_t separator = name.find_last_of("/\\:");
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator))
    return name.size();
  return dot;
}

}  // namespace

tTemplateKind TemplateKindOf(std::string_view template_file) {
  const std::string extension = core::UpperCase(template_file.substr(ExtensionAt(template_file)));
  if (extension == ".XLSX" || extension == ".XLSM" || extension == ".XLS")
    return tTemplateKind::kSpreadsheet;
  if (extension == ".PDF") return tTemplateKind::kPdf;
  return tTemplateKind::kText;
}

std::string TemplateResultName(std::string_view report_form, tTemplateKind kind) {
  const char* extension = kind == tTemplateKind::kSpreadsheet ? ".XLSX"
                          : kind == tTemplateKind::kPdf       ? ".PDF"
                                                              : ".RTF";
  return std::string(report_form.substr(0, ExtensionAt(report_form))) + extension;
}

std::string CreateTemplateReport(std::string_view data_file,
                                 const std::vector<std::string>& templates,
                                 std::string_view report_form, bool open) {
  if (templates.empty()) core::Raise(EReportXLS(kMsgXlsNoTemplate));
  const tTemplateKind kind = TemplateKindOf(templates.front());
  const std::string result = TemplateResultName(report_form, kind);
  switch (kind) {
    case tTemplateKind::kSpreadsheet:
      CreateXLSByTemplate(data_file, templates, result);
      break;
    case tTemplateKind::kPdf:
      CreatePDFByTemplate(data_file, templates.front(), result, 1);
      break;
    case tTemplateKind::kText:
      CreateRTFByTemplate(data_file, templates.front(), result);
      break;
  }
  platform::FileInfo info;
  if (platform::GetEnv().GetFileInfo(core::OsFileName(result), &info) != 0)
    core::RaiseLogged(core::Format(kMsgPdfNoResult, result.c_str()));
  // The user sees the result in the program the system gives its kind; a failure to start it
  // leaves the result where it is.
  if (open) OpenSavedDocument(result);
  return result;
}

}  // namespace print
