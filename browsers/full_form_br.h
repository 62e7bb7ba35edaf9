// The full-form browser: the current record of a record browser (the leading browser) shown
// as a form of lines of elements (full_form.h), in its own window "Полная информация". It
// follows the leading browser's record, lets the user redesign the form in line mode and in
// field mode, prints the form record by record, and stores itself, form included, with the
// desktop.
//
// Stored form (after the line browser's part; integers little-endian): the version (131), the
// own table's data name (a length byte and the characters), the own table (object), then the
// form (full_form.h). A first byte below 128 is an old form: one more byte follows and no form.
#ifndef BROWSERS_FULL_FORM_BR_H_
#define BROWSERS_FULL_FORM_BR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browsers/browser.h"
#include "browsers/dyn_browser.h"
#include "browsers/full_form.h"
#include "browsers/zn_browser.h"

namespace browsers {

inline constexpr const char* kFullInfoTitle = "Полная информация";
inline constexpr const char* kMsgFullFormNoDb =
    "Ошибка инициализации полной информации: не найдена СУБД для таблицы";
inline constexpr const char* kMsgFullFormNoLeader =
    "Ошибка инициализации полной информации: некорректная ведущая листалка";
inline constexpr const char* kStatusFormRestoring = "Восстанавливаем форму - ";
inline constexpr const char* kMsgPageTooShort = "Длина страницы мала.";
inline constexpr const char* kAskDeleteLine = "Удалять строку?";
inline constexpr const char* kAskDeleteField = "Удалять поле?";
inline constexpr const char* kFullFormTitleDialog = "Заголовок окна";
inline constexpr const char* kFullFormFieldDialog = "Параметры поля";
inline constexpr const char* kFullFormLineDialog = "Оформление строки";
inline constexpr size_t kMaxFullFormTitle = 80;

// The full-form browser's commands beyond the line browser's.
enum : uint16_t { cmFFCursorType = 29771, cmFFMerge = 1527, cmFFCopyBlock = 21 };

// The dialogs the full form asks; tests and programs may replace each.
struct tFullFormDialogs {
  // "Параметры поля" over the element's record; false when cancelled.
  std::function<bool(tFFDlgRec& rec, dblayer::tIARecord* record)> Field;
  // "Оформление строки" over a copy of a line; false when cancelled.
  std::function<bool(tFFStr& line, dblayer::tIARecord* record)> Line;
  // "Заголовок окна"; false when cancelled.
  std::function<bool(std::string& title)> Title;
  // A Yes/No question under "Внимание".
  std::function<bool(const std::string& text)> Confirm;
  // An information box.
  std::function<void(const std::string& text)> Inform;
  // The merge dialog over the leading browser's record; false when cancelled.
  std::function<bool(tZnBrowser* leading, tMergeChoice& choice)> Merge;
};
tFullFormDialogs& FullFormDialogs();
// Puts the parts given (those set) in force for its life.
class ScopedFullFormDialogs {
 public:
  explicit ScopedFullFormDialogs(const tFullFormDialogs& dialogs);
  ~ScopedFullFormDialogs();
  ScopedFullFormDialogs(const ScopedFullFormDialogs&) = delete;
  ScopedFullFormDialogs& operator=(const ScopedFullFormDialogs&) = delete;

 private:
  tFullFormDialogs saved_;
};

// State bits of the full-form browser.
enum : uint16_t {
  fsReload = 0x0001,     // the record to read again
  fsRebuild = 0x0002,    // the value texts to build again
  fsNotBlank = 0x4000,   // the line formed last shows a value
  fsPrintDone = 0x8000,  // the records of a printout are written
};

class tFullFormBr : public tBrowser {
  VT_CLASS(tFullFormBr)
 public:
  tFullFormBr();
  // The own table is the leading table's database's real table of the same data name, with
  // the leading table's merges; the form comes from the leading browser's additional columns.
  // No database of the table or no leading browser raise the logged EError.
  tFullFormBr(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
              tZnBrowser* leading, dblayer::tTable* table, int32_t record);
  ~tFullFormBr() override;
  // Tells the leading browser that its full-information window goes.
  void Done() override;
  void AfterConstruction() override;
  int16_t StoreID() const override { return kIdFullFormBr; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;
  // Idle ticks reach only views whose owners take them too.
  void DoSetState(uint16_t flag, bool enable) override;
  void DispatchById(core::tMessage& message) override;
  void ScrollDraw() override;
  void SetLimit(int32_t width, int32_t lines) override;
  bool InSideImport(uint16_t part, grTAbsDoc& doc, cellui::tExport* target,
                    cellui::tAbsExportProtocoler* protocol) override;
  void FormFullStr(int32_t line, std::string& text) override;
  void FormStr(int32_t line, std::string& text) override;
  void EditRec(uint16_t operation, uint16_t flags) override;
  const tCmdCardRec* GetKeyMap() override;
  void ScrollToF(int32_t delta, uint16_t mode) override;
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* next) override;

  // The value texts of the record in the own table's buffer, and their release.
  void SetToData();
  void ClearData();
  // The largest element count and the form's width; the scroll limits of the mode.
  void SetFormLimit();
  // One step of following the leading browser: the record read again, the texts built.
  void FollowStep();
  // Switches between line mode (false) and field mode (true).
  void SetTypeCursor(bool field_mode);
  bool FieldMode() const { return CurrentElement > 0; }
  // The marked lines copied in front of the current line; the block then marks the copies.
  void CopyBlock();
  // The form's width: the widest line's sum of element lengths, at least 20.
  int32_t FormWidth() const;
  dblayer::tTable* OwnTable() const { return Own; }

  tZnBrowser* Leading = nullptr;   // not owned; cleared when it goes
  int32_t LeadingRecord = 0;       // the leading browser's current line; 0 none
  dblayer::tTable* Own = nullptr;  // owned
  tFFForm Form;
  uint16_t MaxElements = 1;
  uint16_t CurrentElement = 0;  // 0 line mode; n the n-th element of the current line
  uint16_t State = 0;
  std::string FormedLine;
  // The value texts per line and element (kinds 3 and 4), built by SetToData.
  std::vector<std::vector<std::string>> Values;
  bool HasValues = false;

 private:
  void Follow(const tProviderLink& link);
  void LeadingClosed(core::tEventCall& call);
  void SetLeading(tZnBrowser* leading);
  void EditLine(uint16_t operation);
  void EditElement(uint16_t operation);
  void ChangeTitle();
  void Merge();
  void AfterEdit(int32_t moved_to_line, int moved_to_element);
  bool FieldKey(cellui::TEvent& e);
  // The columns of the current element (from, to) in the current line.
  void ElementColumns(int element, int32_t& from, int32_t& to);
  // The line's text, with `blank_values` value elements shown blank.
  std::string LineText(int32_t line, bool blank_values);
  // Loads the leading data's record at the line into the own table; false when none.
  bool LoadLeadingRecord(int32_t line);
  // The lines of either type in the form's order (-1: none), a blank conditional line left out.
  bool PrintLines(grTAbsDoc& doc, uint8_t type, int8_t other_type);
  bool in_idle_ = false;
  bool leading_gone_ = false;
  int32_t print_page_ = 0;
};

// The full-information window stored as 12007.
class tFullFormWindow : public cellui::tWindow {
  VT_CLASS(tFullFormWindow)
 public:
  using cellui::tWindow::tWindow;
  int16_t StoreID() const override { return kIdFullFormWindow; }
};

// The window of the full form over the leading browser's record: the scroll bars, the hidden
// record counter, the browser, sized to the form within `bounds`.
cellui::tWindow* GetStFullWindow(const cellui::tRect& bounds, const std::string& title, int16_t number,
                                 tZnBrowser* leading, dblayer::tTable* table, int32_t record);

// The record browser's full-information window (its services' default while the browsers are
// started): the window over the desktop's extent.
cellui::tView* OpenFullFormWindow(tZnBrowser* leading);

}  // namespace browsers

#endif  // BROWSERS_FULL_FORM_BR_H_
