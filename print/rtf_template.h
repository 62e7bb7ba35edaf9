// The RTF template report: an RTF document (or a plain text file) made by the user, whose
// markers "#name#" are filled from the template data file and whose blocks "#Dn#"..."#nD#" are
// repeated for the data lines of level n. Templates, data and report are bytes as they stand
// (Windows text); "|DOS:" in the data file converts its later lines from CP866.
#ifndef PRINT_RTF_TEMPLATE_H_
#define PRINT_RTF_TEMPLATE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace print {

// The generator's answers (0: success).
enum : int32_t {
  kRtfErrDataOpen = 1,
  kRtfErrTemplateOpen = 2,
  kRtfErrReportOpen = 3,
  kRtfErrNotRtf = 4,
  kRtfErrDataFormat = 5,
  kRtfErrWrite = 6,
  kRtfErrStructure = 7,
  kRtfErrParamSearch = 8,
  kRtfErrInterrupted = 9,
};

inline constexpr const char* kMsgRtfFileMissing = "Файл %s \"%s\" не найден.";
inline constexpr const char* kMsgRtfReportFailed = "Ошибка при создании отчёта по шаблону: %s.";

// The text of a generator's answer.
std::string ErrorMsgByCode(int32_t code);

// Called after each data line with the count of lines read; a non-zero answer stops the run
// with that code (9: interrupted).
using tRtfLineCallback = std::function<int32_t(int32_t)>;

// Makes the report from the data file and the template (system file names). The report is
// written beside its final name and takes that name only on success; the last one of that
// name stays otherwise. Answers the error code; `line_count` gets the data lines read.
int32_t rtf_CreateReport(std::string_view data_file, std::string_view template_file,
                         std::string_view report_file, int32_t* line_count,
                         const tRtfLineCallback& callback = nullptr);

// rtf_CreateReport without a callback; raises EError when an input is missing or the run
// fails.
void CreateRTFByTemplate(std::string_view data_file, std::string_view template_file,
                         std::string_view report_file);

}  // namespace print

#endif  // PRINT_RTF_TEMPLATE_H_
