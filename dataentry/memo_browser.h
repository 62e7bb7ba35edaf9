// The memo window of a browser's record: a text editor over the fixed-size text field of the
// memo record that belongs to the chief browser's current record (the memo table's link field
// holds the chief's key). It follows the chief's cursor, asking to save a changed text before
// the next one shows, and saves through a data changer of the memo table.
#ifndef DATAENTRY_MEMO_BROWSER_H_
#define DATAENTRY_MEMO_BROWSER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"

namespace dataentry {

inline constexpr uint16_t kMemoBrowserHelp = 1406;
inline constexpr uint16_t cmMemoSave = 80;
inline constexpr uint16_t kMemoSaveHelp = 573;
// Notifications of the chief browser: its cursor moved (Info: the new line), the memo link is
// handed over, a reload is asked for.
inline constexpr uint16_t cmChiefLineChanged = 1530;
inline constexpr uint16_t cmMemoLink = 1533;
inline constexpr uint16_t cmMemoReload = 1537;

inline constexpr const char* kMsgMemoNoTable = "Ошибка инициализации редактора мемо-поля: некорректная таблица";
inline constexpr const char* kMsgMemoNoField =
    "Ошибка инициализации редактора мемо-поля: мемо-поле не найдено. Таблица %s, поле \"%s\".";
inline constexpr const char* kMsgMemoBadData = "Ошибка редактора мемо-поля: некорректные данные";
inline constexpr const char* kMsgChangeForbidden = "Изменение данных запрещено!";

// The memo entry of a linked-field list: the chief's link field, the memo table, its link field
// and the memo field (also the window's title).
struct tMemoLinkDef {
  int16_t Field = 0;
  std::string TableName;
  std::string FieldName;
  std::string MemoFieldName;
};

// Where the memo belongs: the chief browser (may be none), its table, the chief's link field
// and line (from 1) and the memo table's link field.
struct tMemoLink {
  browsers::tZnBrowser* Chief = nullptr;
  dblayer::tTable* ChiefTable = nullptr;
  int16_t ChiefField = 0;
  int32_t ChiefLine = 0;
  int16_t MemoField = 0;
};

// Stream form (type 48977), after the editor's (with the state bits 0x0870 left out): the memo
// field's name (a length byte and 10 characters) and the memo table as an object.
inline constexpr int16_t kIdMemoBrowser = int16_t(48977);

class tMemoBrowser : public dialogs::TEditor {
  VT_CLASS(tMemoBrowser)
 public:
  // For loading from a stream.
  tMemoBrowser() = default;
  // Takes the memo table over; raises kMsgMemoNoTable or kMsgMemoNoField (logged).
  tMemoBrowser(const cellui::tRect& bounds, std::string_view memo_field, dblayer::tTable* memo_table,
               const tMemoLink& link, cellui::tIndicator* indicator, cellui::tScrollBar* h_scroll,
               cellui::tScrollBar* v_scroll);
  ~tMemoBrowser() override;
  int16_t StoreID() const override { return kIdMemoBrowser; }
  // Offers to save a changed text first (as closing does).
  void Store(core::tStream& s) override;
  // A table or field that is not there raises kMsgMemoNoTable or kMsgMemoNoField (logged).
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;
  // The chief browser tells its linked windows its current line by the object message 1530.
  void DispatchById(core::tMessage& m) override;
  // Commands 1, 4 and 51 with a changed text: the save question where changes are allowed, the
  // refusal's message where not.
  bool Valid(uint16_t command) override;
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* menu) override;

  // The chief's cursor moved: the text of that line shows (a changed one is offered first).
  void SetChiefLine(int32_t line);
  // Reads the chief record at the line and its memo; without force nothing happens when the
  // chief's key did not change.
  void ResetChiefLine(bool force);
  // Saves the text as the memo of the chief record (adds the memo record when there is none);
  // false when refused or not saved.
  bool Save();
  // The input and change rights, no view mode, and a memo table that takes changes.
  bool ChangesAllowed() const;

  int32_t MemoRecord() const { return memo_record_; }
  dblayer::tTable* MemoTable() const { return memo_table_; }
  const tMemoLink& Link() const { return link_; }
  const std::string& MemoFieldName() const { return memo_field_; }
  bool EditEnabled() const { return edit_enabled_; }

 private:
  void LoadText();
  // Finds the memo field, sizes the buffer to it and watches the text's changes.
  void Attach();
  void RefuseChange(core::tEventCall& call);
  void ChiefClosed(core::tEventCall& call);
  dblayer::tTable* memo_table_ = nullptr;
  tMemoLink link_;
  std::string memo_field_;
  int memo_number_ = 0;
  std::vector<uint8_t> key_;
  int32_t memo_record_ = 0;
  int32_t chief_record_ = 0;
  bool edit_enabled_ = false;
};

// The memo window of the chief's line: the memo field's low part gives the lines (0 or more
// than 21: 21), its high part the columns (0 or more than 78: 78, and no word wrap). None
// without a memo table or a chief table.
void RegisterMemoBrowser();
cellui::tWindow* GetStdMemoBrowser(const tMemoLinkDef& def, browsers::tZnBrowser* chief,
                                   dblayer::tTable* chief_table, int32_t chief_line,
                                   dblayer::tTable* memo_table);

}  // namespace dataentry

#endif  // DATAENTRY_MEMO_BROWSER_H_
