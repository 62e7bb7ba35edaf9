// The card of one element of a registry table, in the table's record dialog: the path of the
// element's node, its name, its type from the registry's types and its value by type (a number,
// a line, a text edited in a window of its own, a file for binary data). When the record is
// written the value becomes the record's binary data, and only when it changed; "~С~охранить
// в файл" writes the stored value into a new file. Included by project_top/project_top.h.
#ifndef PROJECT_TOP_REGISTRY_CARD_H_
#define PROJECT_TOP_REGISTRY_CARD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/named_events.h"
#include "core/owned.h"
#include "core/sobject.h"
#include "dialogs/dialogs.h"

namespace dblayer {
class tData_Changer;
class tIARecord;
class tSimTable;
class tTable;
}  // namespace dblayer
namespace core {
class tRegNode;
}

namespace project_top {

enum : uint16_t { cmRegEditText = 17711, cmRegSaveToFile = 17712 };

inline constexpr const char* kMsgCardNoChanger =
    "Ошибка при построении карточки. Не определён объект изменения данных.";
inline constexpr const char* kMsgCardNoFields =
    "Ошибка при построении карточки. Не определены важные поля объекта изменения данных.";
inline constexpr const char* kMsgCardNoPath = "Ошибка при построении карточки. Не указан шаблон для вывода пути.";
inline constexpr const char* kMsgCardNoRegistry =
    "Ошибка при построении карточки.\r\nНе удалось найти экземпляр реестра, обеспечивающий доступ к подсхеме %s.";
inline constexpr const char* kMsgNoRegTypes = "Не загружена информация о типах данных реестра!";
inline constexpr const char* kMsgNoNodeData = "Этот узел не содержит данных";
inline constexpr const char* kMsgNoBinDataDef = "Невозможно получить описание бинарных данных для таблицы \"%s\".";
inline constexpr const char* kRegSaveTitle = "Файл для сохранения";
inline constexpr const char* kRegTextTitle = "Текст";

// The value area of the card: a one-field record of the element's type, the views that edit it
// and a blank view holding the area's place in the dialog.
class tRegTemplate : public dialogs::tVTemplate {
  VT_CLASS(tRegTemplate)
 public:
  tRegTemplate() = default;
  tRegTemplate(std::string_view sub_name, bool view_only);
  ~tRegTemplate() override;
  // Counts ParentId among the fields it shows, so that completing the card leaves it out.
  void DefaultHandler(core::tMessage& m) override;
  void MakeViews() override;

  // The value record for the type (a node has none); the value is lost when the type changes.
  void SetType(uint8_t code);
  // The type changed in the card shown: the area's views are made anew in the dialog.
  void ChangeType(uint8_t code);
  uint8_t Type() const { return code_; }
  const std::string& SubName() const { return sub_; }
  bool ViewOnly() const { return view_only_; }
  // Input and edited field (specific bits 0 and 1) for an addition, change or copy; neither else.
  void SetEditable(bool on);
  dblayer::tIARecord* ValueRecord() const;
  // At most the field's length of the stored bytes; a text keeps its closing zero.
  void LoadValue(const std::vector<uint8_t>& data);
  // The value as it is stored: a number's bytes, a text up to its zero without trailing blanks.
  std::vector<uint8_t> Value() const;
  // The binary value's source file as typed; empty for every other type.
  std::string FileName() const;
  // The input or button of the value; none for a node.
  cellui::tView* Control() const { return control_; }
  cellui::tView* Blank() const { return blank_; }

 private:
  void FreeViews();
  // The views of the value inside `area`, in the order they go into the dialog.
  std::vector<cellui::tView*> MakeValueViews(const cellui::tRect& area);

  bool view_only_ = false;
  bool editable_ = false;
  std::string sub_;
  dblayer::tSimTable* table_ = nullptr;  // owned
  uint8_t code_ = 0;
  std::string type_id_;
  std::vector<cellui::tView*> added_;
  cellui::tView* blank_ = nullptr;
  cellui::tView* control_ = nullptr;
  std::string label_;
};

// The element's type: a drop-down of the registry's types ("code name", in the types' order)
// over the card's TypeCode, which gets the chosen code when the card stores its values.
class tvtRegType : public dialogs::tVTemplate {
  VT_CLASS(tvtRegType)
 public:
  tvtRegType() = default;
  explicit tvtRegType(std::string_view sub_name);
  ~tvtRegType() override;
  void DefaultHandler(core::tMessage& m) override;
  void MakeViews() override;

  // The code the list shows (the record's until another is chosen).
  int32_t Chosen() const;
  // The code shown into the card's TypeCode.
  void Store();
  int32_t Current = 0;
  dialogs::TListSense* List() const { return list_; }

 private:
  void hnd_List(core::tEventCall& call);
  void hnd_ListClosed(core::tEventCall& call);
  std::string sub_;
  dblayer::tIARecord* record_ = nullptr;
  int field_ = 0;
  std::vector<int32_t> codes_;
  dialogs::TListSense* list_ = nullptr;
};

// The value area of the sub-schema in a template tree; none without one.
tRegTemplate* SearchRegTemplate(dialogs::tVTemplate* tree, std::string_view sub_name);
// A value area for the sub-schema; view only with the record dialogs' view-mode flag.
tRegTemplate* RegDataOf(std::string_view sub_name, uint16_t flags);

// The card's handler: lives as long as the card's template, follows the type chosen, runs the
// text window and the saving into a file, and stores the value when the record is written.
class tfhRegForm : public core::tSObject {
  VT_CLASS(tfhRegForm)
 public:
  tfhRegForm() = default;
  // Raises EError with the card's refusal when the changer, its table and record, the path
  // template or the table's registry are missing.
  tfhRegForm(dialogs::tVTSchema* schema, dblayer::tData_Changer* changer, dialogs::tVTemplate* path,
             tRegTemplate* value);
  ~tfhRegForm() override;

  // Follows the type chosen.
  void SetTypeControl(tvtRegType* types) { types_ = types; }
  // 17711: the value's text in a window of its own.
  void EditText();
  // 17712: the stored value into a new file chosen in the save dialog.
  void SaveToFile();
  // The element's stored value; empty when it has none.
  std::vector<uint8_t> StoredValue();
  tRegTemplate* ValueArea() const { return value_; }

 private:
  void hnd_DialogEvent(core::tEventCall& call);
  void hnd_Write(core::tEventCall& call);
  void hnd_ChangerClosed(core::tEventCall& call);
  // The new value into the record's binary data when it differs from the stored one.
  void StoreValue(int op);

  std::string sub_;
  dialogs::tVTSchema* schema_ = nullptr;
  dblayer::tData_Changer* changer_ = nullptr;
  dblayer::tTable* table_ = nullptr;
  tvtRegType* types_ = nullptr;
  tRegTemplate* value_ = nullptr;
  dialogs::tVTemplate* path_ = nullptr;
  core::Owned<core::tRegNode> node_;
  bool storing_ = false;
  bool rebuilding_ = false;
  int depth_ = 0;  // the dialog's events under way
};

// Builds the registry card into the record dialog's schema: false, with the reason shown and
// everything it made freed, when the card cannot be built. `flags` are the record dialog's
// (view mode: the value is only shown).
bool formRegEdit(dblayer::tData_Changer* changer, int mode, uint16_t flags, dialogs::tVTSchema* schema);
// "CM1A3NKCV": the card of a table with the registry layout; its failure refuses the dialog.
void hnd_CreateForm(core::tEventCall& call);

}  // namespace project_top

#endif  // PROJECT_TOP_REGISTRY_CARD_H_
