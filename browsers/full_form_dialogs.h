// The dialogs that design a full form: "Параметры поля" for one element, "Оформление строки"
// for one line (its elements in a list, its type), "Заголовок окна" for the window's title.
// They are the full-form browser's default dialogs (full_form_br.h).
#ifndef BROWSERS_FULL_FORM_DIALOGS_H_
#define BROWSERS_FULL_FORM_DIALOGS_H_

#include <cstdint>
#include <string>

#include "browsers/dyn_browser.h"
#include "browsers/full_form.h"
#include "browsers/key_list.h"
#include "dialogs/dialog_cont.h"

namespace browsers {

// Commands of the line dialog's buttons.
enum : uint16_t { cmFFElAdd = 21941, cmFFElChange = 218, cmFFElDelete = 21942 };

// The kinds' names in the field dialog, the line dialog's element description and its types.
inline constexpr const char* kFFKindNames[] = {"Пусто", "Короткое имя", "Полное имя",
                                               "Значение", "Часть значения", "Строка"};
inline constexpr const char* kFFKindLowNames[] = {"пусто", "короткое имя", "полное имя",
                                                  "значение поля", "часть значения", "строка"};
inline constexpr const char* kFFAlignNames[] = {"влево", "по центру", "вправо"};
inline constexpr const char* kFFLineTypeNames[] = {"Постоянная", "Условно постоянная", "Заголовок страницы",
                                                   "Нижний заголовок страницы", "Заголовок формы",
                                                   "Нижний заголовок формы"};

// The field dialog over one element's record.
class tFlFrmFldDlg : public dialogs::tDialogCont {
  VT_CLASS(tFlFrmFldDlg)
 public:
  tFlFrmFldDlg() = default;
  tFlFrmFldDlg(const tFFDlgRec& rec, dblayer::tIARecord* record);
  void HandleEvent(cellui::TEvent& e) override;
  // The record as the controls hold it.
  tFFDlgRec Collect() const;
  // The kind's controls: the field list for kinds 1 to 4, the text for kind 5; the decimals
  // only for a value or piece of a real or 64-bit number.
  void KindChanged();
  // A field chosen: its decimals (when none were given), alignment and three of its flags.
  void FieldChosen();

  dblayer::tIARecord* Record = nullptr;
  tKeyList Keys;
  cellui::tRadioButtons* Kind = nullptr;
  tKeyListViewer* Fields = nullptr;
  cellui::tInputLine* Text = nullptr;
  cellui::tInputLine* Length = nullptr;
  cellui::tInputLine* Decimals = nullptr;
  cellui::tRadioButtons* Align = nullptr;
  cellui::tCheckBoxes* Boxes = nullptr;

 private:
  uint16_t field_ = 1;
  uint16_t shown_kind_ = 0xFFFF;
};

// The list of a line's elements in the line dialog.
class tFFElList : public cellui::tListViewer {
  VT_CLASS(tFFElList)
 public:
  tFFElList() = default;
  tFFElList(const cellui::tRect& bounds, cellui::tScrollBar* v_bar, tFFStr* line, dblayer::tIARecord* record);
  std::string GetText(int16_t item, int16_t max_len) override;
  void FocusItem(int16_t item) override;

  tFFStr* Line = nullptr;  // the dialog's copy
  dblayer::tIARecord* Record = nullptr;
};

// The line dialog over a copy of a line.
class tFlFrmStrDlg : public dialogs::tDialogCont {
  VT_CLASS(tFlFrmStrDlg)
 public:
  tFlFrmStrDlg() = default;
  tFlFrmStrDlg(tFFStr& line, dblayer::tIARecord* record);
  void HandleEvent(cellui::TEvent& e) override;
  // The focused element (from 1).
  int Focused() const;
  // The element operations on the focused element; the closing element stays last.
  void AddElement();
  void ChangeElement();
  void DeleteElement();
  void DuplicateElement();
  void MoveElement(int direction);
  // The two lines describing the focused element.
  std::string Description() const;
  void Refresh();

  tFFStr* Line = nullptr;
  dblayer::tIARecord* Record = nullptr;
  tFFElList* List = nullptr;
  cellui::tStaticText* Info = nullptr;
  cellui::tRadioButtons* Type = nullptr;
};

// The default dialogs: false when cancelled.
bool RunFieldDialog(tFFDlgRec& rec, dblayer::tIARecord* record);
bool RunLineDialog(tFFStr& line, dblayer::tIARecord* record);
bool RunTitleDialog(std::string& title);
bool RunFullFormMergeDialog(tZnBrowser* leading, tMergeChoice& choice);

}  // namespace browsers

#endif  // BROWSERS_FULL_FORM_DIALOGS_H_
