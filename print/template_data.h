// The template data file a report form or program writes for the template reports: lines of
// items "|level:name:value", "|SHEET:name" starting a template sheet, "|DOS:"/"|WIN:" choosing
// how later names and values are read, "|EOL:" inside a value for a line feed. Its reader
// `tTXTParameterSearcher` and the errors of the spreadsheet template report.
#ifndef PRINT_TEMPLATE_DATA_H_
#define PRINT_TEMPLATE_DATA_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"

namespace print {

using core::Exception;
VT_DECLARE_EXCEPTION(EReportXLS, Exception);
VT_DECLARE_EXCEPTION(ETXTParameterSearcher_WrongLevel, EReportXLS);
VT_DECLARE_EXCEPTION(ETXTParameterSearcher_WrongName, EReportXLS);
VT_DECLARE_EXCEPTION(EXLSParameterSearcher, EReportXLS);
VT_DECLARE_EXCEPTION(EXLSParameterSearcher_LevelNotFound, EXLSParameterSearcher);
VT_DECLARE_EXCEPTION(EXLSParameterSearcher_LevelEndNotFound, EXLSParameterSearcher);
VT_DECLARE_EXCEPTION(EXLSParameterSearcher_BOLExpected, EXLSParameterSearcher);

inline constexpr const char* kMsgDataWrongLevel =
    "Указанный в строке %d уровень \"%s\" не является числом.";
inline constexpr const char* kMsgDataWrongName =
    "Указанное в строке %d имя %s содержит недопустимые символы.";

// Whether the text is a name of the data file: letters A-Z, a-z, digits and "_", not empty.
bool IsTemplateName(std::string_view text);

// The pieces of the text between occurrences of the separator; a text without it is one piece.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

// Reads the items of a data file in turn. Names and values come out as the system's text
// (CP866): by default the file is taken as CP1251 text and converted; after "|DOS:" it is
// taken as it is, until "|WIN:".
class tTXTParameterSearcher {
 public:
  // Neither the stream nor the progress is owned; the progress gets the ratio read.
  explicit tTXTParameterSearcher(core::Objects2::tStream& stream, core::tProgress* progress = nullptr);

  // Advances to the next item; false at the end of the data. Raises the wrong-level and
  // wrong-name errors with the line's number.
  bool Next();

  int16_t Level() const { return level_; }
  const std::string& Name() const { return name_; }
  const std::string& Value() const { return value_; }
  // The current item is the last of its line: it ends a record.
  bool EndOfLine() const { return end_of_line_; }
  // The current item is a "|SHEET:" item; its name is the sheet's.
  bool IsSheet() const { return sheet_; }
  // 1-based number of the line the current item stands on.
  int32_t LineCount() const { return line_count_; }
  bool DosMode() const { return dos_; }

 private:
  bool ReadLine();
  // Parses the next item of the current line; false when the line has no further item.
  bool ParseLNV();
  std::string Convert(std::string_view text) const;
  void ReportRatio();

  core::Objects2::tStream& stream_;
  core::tProgress* progress_;
  std::string line_;          // the current line without its line end
  size_t position_ = 0;       // where the next item is sought in the line
  bool line_done_ = true;     // the line has no further item
  int32_t line_count_ = 0;
  int16_t level_ = 0;
  std::string name_;
  std::string value_;
  bool end_of_line_ = false;
  bool dos_ = false;
  bool sheet_ = false;
  std::string buffer_;        // bytes read ahead of the current line
  size_t buffer_at_ = 0;
  bool stream_end_ = false;
  int64_t consumed_ = 0;      // bytes of the stream taken into lines so far
};

}  // namespace print

#endif  // PRINT_TEMPLATE_DATA_H_
