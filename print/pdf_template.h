// The PDF template fill: the data file's lines (field elements the report form wrote) wrapped
// into an XFDF file, and a form filler that sets the template's fields from it and writes the
// result. The filler is libqpdf in a module loaded with the first form filled, reached through
// the one call `xfdf_merge`.
#ifndef PRINT_PDF_TEMPLATE_H_
#define PRINT_PDF_TEMPLATE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace print {

inline constexpr const char* kMsgPdfFillerInit = "Ошибка инициализации библиотеки itext_tools.dll!";
inline constexpr const char* kMsgPdfNoResult = "Не найден результат выполнения отчёта - \"%s\"";
inline constexpr const char* kMsgPdfBadXfdf = "Ошибка в данных формы (XFDF), строка %d: %s";
inline constexpr const char* kMsgPdfFillModule = "Не найден модуль заполнения форм PDF: %s (%s)";
inline constexpr const char* kXfdfNamespace = "http://ns.adobe.com/xfdf/";

// The filler: template, output and XFDF file as names the operating system takes, and the
// flag byte; 0 when the output was written. It writes the output under a new name and puts it
// in place of an old one only when the whole of it was written.
using tPdfFiller = int32_t (*)(const std::string& template_file, const std::string& output_file,
                               const std::string& xfdf_file, uint8_t flag);

// The answers of QpdfXfdfFill.
inline constexpr int32_t kPdfFillOk = 0;
inline constexpr int32_t kPdfFillNoInput = 2;   // the XFDF or the template could not be read
inline constexpr int32_t kPdfFillBadForm = 3;   // the template is no PDF form libqpdf can fill
inline constexpr int32_t kPdfFillBadXfdf = 4;   // the XFDF is not well formed
inline constexpr int32_t kPdfFillNoOutput = 5;  // the result could not be written
inline constexpr int32_t kPdfFillNoModule = 6;  // the fill module is missing or of another build

// The filler over libqpdf: the template's fields named in the XFDF get their values (text
// fields a drawn appearance that shows Cyrillic text, buttons their state). libqpdf lives in
// the module "libvt_pdffill.so" beside the program, loaded with the first form filled; without
// it nothing is written, the answer is kPdfFillNoModule and PdfFillModuleError tells why.
int32_t QpdfXfdfFill(const std::string& template_file, const std::string& output_file,
                     const std::string& xfdf_file, uint8_t flag);
// kMsgPdfFillModule with the module's path and the reason, after this thread's last
// QpdfXfdfFill found no module; else empty.
std::string PdfFillModuleError();

// Installs a filler for the life of the object (null: none is there), as the tests do.
class tScopedPdfFiller {
 public:
  explicit tScopedPdfFiller(tPdfFiller filler);
  ~tScopedPdfFiller();
  tScopedPdfFiller(const tScopedPdfFiller&) = delete;
  tScopedPdfFiller& operator=(const tScopedPdfFiller&) = delete;

 private:
  tPdfFiller previous_;
};

// Takes the filler for use; raises EError kMsgPdfFillerInit when there is none.
void InitiTextInterface();
// Lets it go at the end of a run.
void DestroyiTextToolsInterface();
// Calls the filler (taking it first when needed) with system file names.
int32_t xfdf_merge(std::string_view template_file, std::string_view output_file,
                   std::string_view xfdf_file, uint8_t flag);

// The XFDF text of a data file's lines (CP866) for the template (a system file name): UTF-8,
// CR LF line ends, the template's name escaped for XML.
std::string MakeXfdf(std::string_view data_lines, std::string_view template_file);

// Fills the template from the data file into `result` (system file names): the XFDF in a
// temporary file of the program's temporary folder, deleted on every path, checked well
// formed first. Raises EError when the filler is missing, the XFDF is malformed, the fill
// module is missing (logged) or no result was made; an old result stays until a new one replaces it. `xfdf` gets the XFDF's text.
void CreatePDFByTemplate(std::string_view data_file, std::string_view template_file,
                         std::string_view result_file, uint8_t flag = 1,
                         std::string* xfdf = nullptr);

}  // namespace print

#endif  // PRINT_PDF_TEMPLATE_H_
