// The structure of a parameter record: descriptions of its fields, the record built from them,
// and the short dialog that adds one parameter of a given type.
#ifndef REQUESTS_REC_DIALOGS_H_
#define REQUESTS_REC_DIALOGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"

namespace requests {

// Field flags a description carries.
enum : uint32_t {
  kPfVisible = 0x02,
  kPfAutoSet = 0x20,
  kPfMandatory = 0x200100,
  kPfTemplate = 0x2000,
  kPfFixed = 0x2000000,
};

// The texts the structure dialogs show.
inline constexpr const char* kNameEmpty = "Имя не может быть пустым";
inline constexpr const char* kNameTaken = "Такое имя уже есть";
inline constexpr const char* kParamNameEmpty = "Имя не может быть пустым!";
inline constexpr const char* kParamNameTaken = "Параметр с таким именем уже существует.";
inline constexpr const char* kParamsTitle = "Параметры запроса";

// A description has a template unless its class is empty or a single blank.
bool HasTemplate(const dblayer::tRFDescr& d);
// The specification of a description without a template: strings length + 1; the real types 14
// and 17 their value size + decimals × 65536; codes length × 65537 + 0x3000000; other types their
// value size.
uint32_t DescrSpec(const dblayer::tRFDescr& d);
// The descriptions of a record's fields, in field order.
std::vector<dblayer::tRFDescr> RecDescriptions(dblayer::tIARecord* record);
// A new record with its own buffer: one field per description, each holding its default value;
// `title` is its long name. None for no descriptions.
dblayer::tMemRecord* BuildRecFromDescrs(std::string_view title, const std::vector<dblayer::tRFDescr>& descrs);

// The checks of a new parameter's name: the text to show, empty when the name may be used.
std::string CheckParamName(dblayer::tIARecord* record, std::string_view name);
// The record with one more field: the old fields' definitions and values, then a field of the
// type with the name and title (flags visible and with a template).
dblayer::tMemRecord* AppendParam(dblayer::tIARecord* record, std::string_view name, std::string_view title,
                                 std::string_view templ, uint8_t type, uint32_t spec, uint16_t length);
// The stored new-parameter dialog, built in code: name and title, preset.
cellui::tDialog* MakeParamDialog(std::string_view name, std::string_view title);
// Asks for the new parameter's name and title until they are acceptable or the user cancels.
// Accepted: a new record (the caller frees the old one); cancelled: `record` itself.
dblayer::tIARecord* AddParam(dblayer::tIARecord* record, std::string_view name, std::string_view title,
                             std::string_view templ, uint8_t type, uint32_t spec, uint16_t length);
// AddParam preset from the main database's field class of that name; `record` itself when there
// is no such class.
dblayer::tIARecord* AddField(dblayer::tIARecord* record, std::string_view name);

}  // namespace requests

#endif  // REQUESTS_REC_DIALOGS_H_
