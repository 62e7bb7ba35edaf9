// Pick fields: the lookup button beside a record dialog's input from which the user picks the
// value instead of typing it. `tSense` picks a record of another table in a browser and shows
// a description of it; `tSensFileInpt` and `tSenseFileInput` pick a file in the file dialog;
// `TDirectorySense` picks a folder in the folder dialog. `CreateIntInpt_Ref` decides which
// field gets which, and is the first value of the reference-input hook the record dialogs ask.
#ifndef DATAENTRY_PICK_FIELDS_H_
#define DATAENTRY_PICK_FIELDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"

namespace requests {
class tRootReq;
}
namespace browsers {
class tZnBrowser;
}

namespace dataentry {

// Events of a record pick field, sent to the pick field itself; the request and record-choice
// events are the dialogs' (dialogs/lookups.h).
using dialogs::kEvSenseRecord;
using dialogs::kEvSenseRequest;
using dialogs::tEvent_SenseRecord;
using dialogs::tEvent_SenseRequest;
// The description of the table's current record; by default its sense text.
inline constexpr const char* kEvSenseText = "IY33VRR5C";
struct tEvent_SenseText {
  dblayer::tTable* Table = nullptr;
  std::string Text;
};
// The choice browser was built; a refusal closes it.
inline constexpr const char* kEvSenseBrowser = "JAUI1Y9F4";
struct tEvent_SenseBrowser {
  browsers::tZnBrowser* Browser = nullptr;
  uint8_t Refused = 0;
};
// The value was chosen; by default the owner dialog is asked (43907) and an answer refuses.
inline constexpr const char* kEvSenseChosen = "8YVCYRUSG";
struct tEvent_SenseChosen {
  uint8_t Refused = 0;
};
// Broadcast: Info points at a field's class name; the pick field serving it answers.
inline constexpr uint16_t cmSenseForField = 1610;
// Commands and messages of the choice window.
inline constexpr uint16_t kCmChoiceOnField = 29773;

inline constexpr const char* kMsgDirMissing = "Каталог %s не существует. Создать?";
inline constexpr const char* kMsgDirNotMade = "Ошибка при создании каталога ";
inline constexpr const char* kFileDialogTitle = "Выбор файла";
inline constexpr uint8_t kFileHistory = 120;

// A record of another table by its key: the value is the record's key field, the description
// line shows the record's description.
class tSense : public dialogs::TAbstractSense {
  VT_CLASS(tSense)
 public:
  tSense() = default;
  tSense(const cellui::tRect& bounds, std::string_view key_field, std::string_view table,
         dialogs::TSenseInput* description, uint16_t data_size, dialogs::TAbstractInput* input);
  void HandleEvent(cellui::TEvent& e) override;
  bool GetMessage() override;
  bool DoGetSense(const void* key) override;
  void DoInsertBrWindow(uint16_t& command) override;
  void ClearKey() override;
  std::string LookupTable() const override { return TableName; }

  // Whether the typed key's record may be chosen ("JNLW84ROW"); a key no record has passes.
  bool MayChoose();

  browsers::tZnBrowser* Browser = nullptr;  // while the choice window is open
  dblayer::tASubd* Database = nullptr;      // the main database at construction
  std::string KeyField;                     // at most 10 characters
  std::string TableName;                    // at most 8 characters

 private:
  requests::tRootReq* AskRequest(uint8_t purpose, bool& refused);
  bool SendChosen();
  void BrowserEvent(core::tEventCall& call);
  void BrowserClosed(core::tEventCall& call);
  void DefaultChosen(core::tEventCall& call);
  void DefaultSenseText(core::tEventCall& call);
  cellui::tView* window_ = nullptr;  // the last choice window, until GetMessage frees it
};

// A file whose dialog mask comes from the "MultiDef" record named like the pick field.
class tSensFileInpt : public dialogs::TAbstractSense {
  VT_CLASS(tSensFileInpt)
 public:
  tSensFileInpt() = default;
  tSensFileInpt(const cellui::tRect& bounds, dialogs::TAbstractInput* input, std::string_view name);
  bool GetMessage() override;
  bool DoGetSense(const void*) override { return true; }
  std::string Name;  // at most 8 characters

 private:
  void DefaultSelect(core::tEventCall& call);
};

// A file starting from an initial name; option 1: the file need not exist.
class tSenseFileInput : public dialogs::TAbstractSense {
  VT_CLASS(tSenseFileInput)
 public:
  tSenseFileInput() = default;
  tSenseFileInput(const cellui::tRect& bounds, dialogs::TAbstractInput* input, std::string_view initial,
                  uint8_t option);
  bool GetMessage() override;
  bool DoGetSense(const void*) override { return true; }
  std::string InitialName;
  uint8_t Option = 0;

 private:
  void DefaultSelect(core::tEventCall& call);
};

// A folder, relative to the base folder when there is one (empty: names stay whole). A folder
// that does not exist is offered to be made.
class TDirectorySense : public dialogs::TAbstractSense {
  VT_CLASS(TDirectorySense)
 public:
  TDirectorySense() = default;
  TDirectorySense(const cellui::tRect& bounds, dialogs::TAbstractInput* input, std::string_view base);
  bool DoGetSense(const void* key) override;
  void DoInsertBrWindow(uint16_t& command) override;
  void SetSenseError() override;

  // The user's text: the input line's, or the key buffer's without trailing blanks.
  std::string UserText();
  void SetUserText(std::string_view text);
  std::string BaseFolder;
};

// The reference-input hook: which pick field a field of a record gets (none: nil). Its first
// value is CreateIntInpt_Ref; the record dialogs ask it for every field.
dialogs::tSelectFieldBuilder& InputRefHook();
// The pick-field hook of reference fields; its first value is CreateBody_Ref. While the unit
// runs, the dialogs' hook of the same kind (dialogs::PickFieldHook) answers through it.
using tPickFieldBuilder = dialogs::tPickFieldBuilder;
tPickFieldBuilder& PickFieldHook();

// A reference field: a record pick field with its description line; "mmFileName": a file
// from its "MultiDef" mask; "Имя файла": a file; "Имя кат": a folder; otherwise none.
cellui::tView* CreateIntInpt_Ref(const cellui::tRect& bounds, dblayer::tIARecord* record, int field,
                                 cellui::tView* input);
dialogs::TAbstractSense* CreateBody_Ref(const cellui::tRect& bounds, dialogs::TAbstractInput* input,
                                        uint16_t data_size, std::string_view key_field, std::string_view table,
                                        dialogs::TSenseInput* description);
// While request parameters are entered: the previous reference-input hook's pick field, only
// shown (control kind 2).
cellui::tView* ChangeSense(const cellui::tRect& bounds, dblayer::tIARecord* record, int field,
                           cellui::tView* input);
// Puts ChangeSense in place of the reference-input hook for its life, and back after.
class tScopedChangeSense {
 public:
  tScopedChangeSense();
  ~tScopedChangeSense();
  tScopedChangeSense(const tScopedChangeSense&) = delete;
  tScopedChangeSense& operator=(const tScopedChangeSense&) = delete;

 private:
  dialogs::tSelectFieldBuilder saved_;
};

// The width of a description of the table's records: its sense fields, each as wide as the
// table it refers to (each table counted once) or as its own display length, one apart.
int SenseWidth(dblayer::tASubd* database, dblayer::TSubSchema* table);

// The unit's start: the application's select-field creation answers through InputRefHook.
void InitPickFields();
void DonePickFields();

}  // namespace dataentry

#endif  // DATAENTRY_PICK_FIELDS_H_
