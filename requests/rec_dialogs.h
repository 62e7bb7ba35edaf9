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
#include "dialogs/dialogs.h"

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
// The size word of a description without a template: strings length + 1; the real types 14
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


namespace requests {

// Commands of the record structure dialog.
enum : uint16_t {
  cmRecFieldAdd = 1562,
  cmRecFieldEdit = 1520,
  cmRecFieldDelete = 318,
  cmRecDefaults = 1563,
  cmRecBuild = 37000,
};

// Asked before a field is deleted (change 0) or changed (change 1): the field's current name
// and the new description (the old one for a delete); false refuses.
using tRecCheck = bool (*)(void* user, const std::string& name, const dblayer::tRFDescr& descr, int change);

// The types a parameter may have, in the order the type list shows them.
const std::vector<uint8_t>& OfferedTypes();
// The type list's text of a type; any other type counts as a string.
std::string TypeText(uint8_t type);

// The field-description dialog; true when accepted, the description then holding what was
// entered. A new type clears the default value.
bool RunDescrDialog(dblayer::tRFDescr& d, bool view_only, uint16_t help_ctx);

// The list of a record's field descriptions: name, title and template in columns.
class tRFListBox : public cellui::tListViewer {
  VT_CLASS(tRFListBox)
 public:
  tRFListBox(const cellui::tRect& bounds, cellui::tScrollBar* v_bar, std::vector<dblayer::tRFDescr>* descrs);
  std::string GetText(int16_t item, int16_t max_len) override;
  void HandleEvent(cellui::TEvent& e) override;
  void Refresh();

 private:
  std::vector<dblayer::tRFDescr>* descrs_;
};

class tRecDialog : public dialogs::tDialogCont {
  VT_CLASS(tRecDialog)
 public:
  tRecDialog(dblayer::tIARecord* record, std::string_view title, tRecCheck check, void* user, bool view_only);
  void HandleEvent(cellui::TEvent& e) override;
  // The record the descriptions make (command 37000); none when every field was deleted.
  dblayer::tMemRecord* BuildRecord();

  std::vector<dblayer::tRFDescr>& Descrs() { return descrs_; }
  int Focused() const;

 private:
  void AddDescr();
  void EditDescr();
  void DeleteDescr();
  void EditDefault();
  // The warning for a name, empty when it may be used; `own` is the index that may keep it.
  std::string NameRefusal(const std::string& name, int own) const;

  std::string title_;
  tRecCheck check_;
  void* user_;
  std::vector<dblayer::tRFDescr> descrs_;
  tRFListBox* list_ = nullptr;
  cellui::tInputLine* title_line_ = nullptr;
  bool view_only_;
};

// Edits the record's structure; accepted: a new record built from the descriptions (none when
// every field was deleted; the caller frees the old one); cancelled: `record` itself.
dblayer::tIARecord* EditRec(dblayer::tIARecord* record, std::string_view title, tRecCheck check, void* user);
// Shows the record's structure without changes.
void ViewRec(dblayer::tIARecord* record, std::string_view title);

// The data-entry services the dialogs call; data entry replaces the defaults, which build a
// dialog of typed inputs, one per field, over the record. True when accepted.
using tEnterUserParam = bool (*)(dblayer::tIARecord* record, std::string_view title);
tEnterUserParam SetEnterUserParamHook(tEnterUserParam hook);
bool EnterUserParam(dblayer::tIARecord* record, std::string_view title);
// The default: a dialog of one typed input per visible field, not run.
cellui::tDialog* CreateIntInptDialog(dblayer::tIARecord* record, std::string_view title);

}  // namespace requests

#endif  // REQUESTS_REC_DIALOGS_H_
