// The export log shown to the user: the "Отчёты и экспорт" section of a record of any table
// with an export code (the reports made from the record and, following the report under the
// cursor, their exports), the record forms of RPT_MAIN and EXP_PRN with the stored content,
// exports and objects as sections, and the record changer that edits one configuration record
// through a form. Included by print_top/print_top.h.
#ifndef PRINT_TOP_LOG_FORMS_H_
#define PRINT_TOP_LOG_FORMS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"

namespace print_top {

inline constexpr const char* kSectionReportsTitle = "Отчёты и экспорт";
inline constexpr const char* kContentTitle = "Содержимое";
inline constexpr const char* kFormContentTitle = "Содержимое формы";
inline constexpr const char* kExportSectionTitle = "Экспорт";
inline constexpr const char* kObjectsSectionTitle = "Объекты";
inline constexpr const char* kSectionsId = "9NVTDWGC7";
inline constexpr const char* kMsgContentLevel =
    "Ошибка инициализации раздела \"Содержимое отчетов\": неверный уровень пользователя";
// A stored text this short or shorter holds nothing to show.
inline constexpr int32_t kEmptyContentSize = 16;

// The stored content of a log record as a section: opens the RPT_MAIN report of the record's
// "КодСодерж." in a viewer.
class tVTContent : public dialogs::tVTemplate {
  VT_CLASS(tVTContent)
 public:
  // Raises the EError above when RPT_MAIN is not accessible to the user.
  explicit tVTContent(std::string_view table_name = {});
  void DefaultHandler(core::tMessage& m) override;
  bool IsData();
  // The content code of the record the form shows; 0 before it is set up.
  int32_t ContentCode() const;
  // Opens the content in a viewer.
  void Execute();

  std::string TableName;

 private:
  dblayer::tIARecord* record_ = nullptr;
  int field_ = 0;
};

// The reports list: RPT_MAIN records made from the table's records (the current one, when
// the form has a record of the table). Frees itself with its list.
class tdblhRptMain : public core::tSubject {
  VT_CLASS(tdblhRptMain)
 public:
  tdblhRptMain(dialogs::tDBList* list, std::string_view table_name);
  ~tdblhRptMain() override;
  uint16_t ExportCode() const { return export_code_; }
  // The key of the table's current record; none without one.
  bool CurrentKey(int32_t& key) const;

 private:
  void GetRequest(core::tEventCall& call);
  void Prepare(core::tEventCall& call);
  void Message(core::tEventCall& call);
  void ListClosed(core::tEventCall& call);
  dialogs::tDBList* list_;
  std::string table_name_;
  uint16_t export_code_ = 0;
  dblayer::tIARecord* record_ = nullptr;
  int key_field_ = 0;
};

// The exports list: EXP_PRN records (narrowed by the linker). Frees itself with its list.
class tdblhExpPrn : public core::tSubject {
  VT_CLASS(tdblhExpPrn)
 public:
  explicit tdblhExpPrn(dialogs::tDBList* list);
  ~tdblhExpPrn() override;

 private:
  void GetRequest(core::tEventCall& call);
  void Prepare(core::tEventCall& call);
  void Message(core::tEventCall& call);
  void ListClosed(core::tEventCall& call);
  dialogs::tDBList* list_;
};

// Makes the second list's browser follow the record under the first one's cursor over the two
// link fields. Frees itself when either list goes.
class thBrowsersLinker : public core::tSObject {
  VT_CLASS(thBrowsersLinker)
 public:
  thBrowsersLinker(dialogs::tDBList* master, dialogs::tDBList* linked, std::string_view master_field,
                   std::string_view linked_field);
  ~thBrowsersLinker() override;
  dialogs::tValueListBrowser* MasterBrowser() const { return browsers_[0]; }
  dialogs::tValueListBrowser* LinkedBrowser() const { return browsers_[1]; }
  // Narrows the linked browser to the master's current record.
  void Follow();

 private:
  void MasterPrepared(core::tEventCall& call);
  void LinkedPrepared(core::tEventCall& call);
  void MasterClosed(core::tEventCall& call);
  void LinkedClosed(core::tEventCall& call);
  void MasterMoved(core::tEventCall& call);
  void ListClosed(core::tEventCall& call);
  void Remember(int side, dialogs::tValueListBrowser* browser);
  void Unhook();
  dialogs::tDBList* lists_[2];
  dialogs::tValueListBrowser* browsers_[2] = {nullptr, nullptr};
  core::tSObject* moves_ = nullptr;  // the master's table browser
  std::string fields_[2];
};

// The section over a record of the table; false (and no schema) unless RPT_MAIN and EXP_PRN
// are accessible and the table has an export code.
bool sectReportsAndExport(std::string_view table_name, dialogs::tVTSchema*& schema);
// The exports of a log record: EXP_PRN records by "КодСодерж.".
dialogs::tNonUniqueQuality* sectExport();

// The record forms of the log tables, put into the schema of a record dialog over RPT_MAIN or
// EXP_PRN (`record` the dialog's record); nothing for another table or without the log.
// `names` gets the fields the form holds otherwise.
void formRptMain(dialogs::tVTSchema* form, dblayer::tIARecord* record, int mode,
                 std::vector<std::string>* names);
void formExpPrn(dialogs::tVTSchema* form, dblayer::tIARecord* record, int mode);

// Edits one record through a form the application's handlers fill: the owner gives the
// record, its data, and takes the changed data back.
class tRecOwner {
 public:
  virtual ~tRecOwner() = default;
  virtual dblayer::tIARecord* Record() = 0;
  // Takes the values of the edited copy of the record.
  virtual void Apply(dblayer::tIARecord* edited) = 0;
};
// Sent to the changer for its form (payload tEvent_RecChangerForm); the default passes it to
// the application as "3P8O5V4K5".
inline constexpr const char* kEvRecChangerForm = "BV4K827N9";
inline constexpr const char* kEvAppRecChangerForm = "3P8O5V4K5";
// Sent when the form ended with OK; the default hands the data back to the owner.
inline constexpr const char* kEvRecChangerApply = "CES4BDHKL";
class tRecChanger;
struct tEvent_RecChangerForm {
  tRecChanger* Changer = nullptr;
  dialogs::tVTSchema* Schema = nullptr;
};

class tRecChanger : public core::tSObject {
  VT_CLASS(tRecChanger)
 public:
  explicit tRecChanger(tRecOwner* owner);
  ~tRecChanger() override;
  // Whether the form ended with OK and the record went back to the owner.
  bool Execute();
  dblayer::tTable* Table() const { return table_; }
  dialogs::tVTSchema* Schema() const { return schema_; }
  tRecOwner* Owner() const { return owner_; }

 private:
  void DefaultForm(core::tEventCall& call);
  void DefaultApply(core::tEventCall& call);
  tRecOwner* owner_;
  dblayer::tTable* table_ = nullptr;
  dialogs::tVTSchema* schema_ = nullptr;
};

// The form-creation handler of the project's record dialogs that builds the two forms.
void InitLogForms();
void DoneLogForms();

}  // namespace print_top

#endif  // PRINT_TOP_LOG_FORMS_H_
