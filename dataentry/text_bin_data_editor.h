// Texts kept as the binary data of a record of a text-bodied table: the memo window of a
// browser's record shows the text of the linked record in a stream editor when the user may
// change it (else in a read-only text browser), follows the chief's line, and saves the text
// back as the record's binary data through the record's data changer.
#ifndef DATAENTRY_TEXT_BIN_DATA_EDITOR_H_
#define DATAENTRY_TEXT_BIN_DATA_EDITOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "dataentry/memo_browser.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"

namespace dataentry {

inline constexpr const char* kTbdStreamName = "текстовые бинарные данные";
inline constexpr const char* kTbdTitle = "Текст";
inline constexpr const char* kTbdEditTitle = "Редактирование: ";
inline constexpr const char* kTbdViewTitle = "Просмотр: ";
inline constexpr const char* kMsgTbdModified = "Текст был изменён. Записать?";
inline constexpr const char* kMsgTbdNoBinData =
    "Ошибка при построении редактора текстовых бинарных данных.Ошибка открытия доступа к бинарным данным. "
    "Таблица \"%s\".";
// Asked of the window: the editor handler serving it (payload tTextBinDataEditor**).
inline constexpr const char* kEvFindTextBinDataEditor = "7TBDQ5EDT";
inline constexpr const char* kMsgTbdNoTable =
    "Ошибка при восстановлении редактора текстовых бинарных данных.Невозможно открыть таблицу \"%s\".";
// The chief browser's notification that its cursor moved.
inline constexpr uint16_t cmChiefCursorMoved = 1543;
// The object message by which a chief browser tells its linked windows its current line.
inline constexpr uint16_t kMsgChiefLine = 1530;

// Stored with its window (an attached object of the window): references to the window and the
// chief browser, then as long strings the text table's name, the chief's link field's name and
// the text table's link field's name. Read back, the view is built again once the whole graph
// is read.
class tTextBinDataEditor : public core::tSObject {
  VT_CLASS(tTextBinDataEditor)
 public:
  // For loading from a stream.
  tTextBinDataEditor() = default;
  // Takes the text table over; raises kMsgTbdNoBinData without its binary-data definition.
  tTextBinDataEditor(cellui::tWindow* window, browsers::tZnBrowser* chief, dblayer::tTable* chief_table,
                     int16_t chief_field, dblayer::tTable* text_table, int16_t text_field);
  ~tTextBinDataEditor() override;
  void Store(core::tStream& s) override;
  // A text table the main database lacks raises kMsgTbdNoTable (logged).
  void Load(core::tStream& s) override;

  // The view for the user's rights: a stream editor or a read-only text browser, and the title.
  void PrepareEditor();
  // Offers to save a changed text first, then shows the text of the chief's line.
  void LoadData(int32_t chief_line, bool ask);
  // Only for an editable, changed text: true when the user cancelled.
  bool CheckModified(bool ask);
  // 0 when saved.
  int SaveData();

  bool ReadOnly() const { return read_only_; }
  bool Editable() const { return editable_; }
  cellui::tView* View() const { return view_; }
  int32_t TextRecord() const { return text_record_; }
  // The chief line whose text is shown.
  int32_t ChiefRecord() const { return chief_record_; }
  cellui::tWindow* Window() const { return window_; }

 private:
  bool MayChange(bool check_view_mode) const;
  void EditorSave(core::tEventCall& call);
  void EditorAsk(core::tEventCall& call);
  void RefuseChange(core::tEventCall& call);
  void WindowClosed(core::tEventCall& call);
  void ChiefClosed(core::tEventCall& call);
  void WindowEvent(core::tEventCall& call);
  void WindowMessage(core::tEventCall& call);
  void AnswerSelf(core::tEventCall& call);
  void GraphLoaded(core::tEventCall& call);
  void InstallOnWindow();
  cellui::tWindow* window_ = nullptr;
  browsers::tZnBrowser* chief_ = nullptr;
  dblayer::tTable* chief_table_ = nullptr;
  dblayer::tTable* text_table_ = nullptr;
  int16_t chief_field_ = 0, text_field_ = 0;
  // While read back: the stream.
  core::tStream* loading_ = nullptr;
  // The link fields' names, kept as stored.
  std::string chief_field_name_, text_field_name_;
  cellui::tView* view_ = nullptr;
  std::vector<uint8_t> key_;
  int32_t text_record_ = 0;
  int32_t chief_record_ = 0;
  bool read_only_ = true;
  bool editable_ = false;
};

tTextBinDataEditor* FindTextBinDataEditor(cellui::tWindow* window);
void RegisterTextBinDataEditor();

// The text window of the chief's line: the desktop less 6 lines at the top and the bottom. None
// when the definition's table is not text-bodied.
cellui::tWindow* GetTBDMemoBrowser(const tMemoLinkDef& def, browsers::tZnBrowser* chief,
                                   dblayer::tTable* chief_table, int32_t chief_line,
                                   dblayer::tTable* text_table);

}  // namespace dataentry

#endif  // DATAENTRY_TEXT_BIN_DATA_EDITOR_H_
