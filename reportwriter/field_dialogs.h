// The line dialog ("Оформление строки"), the font dialog ("Шрифт") and the position dialog
// ("Позиционирование поля отчета") of the report-form editor, and the seam through which they
// reach the report field dialog.
#ifndef REPORTWRITER_FIELD_DIALOGS_H_
#define REPORTWRITER_FIELD_DIALOGS_H_

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"
#include "reportwriter/rwf_model.h"

namespace reportwriter {

inline constexpr const char* kLineDialogTitle = "Оформление строки";
inline constexpr const char* kFontDialogTitle = "Шрифт";
inline constexpr const char* kPosDialogTitle = "Позиционирование поля отчета";
inline constexpr const char* kColorTable = "S_COLOR";
inline constexpr uint16_t cmFieldAdd = 21941;
inline constexpr uint16_t cmFieldEdit = 218;
inline constexpr uint16_t cmFieldDelete = 21942;

// The field dialog's operations on a line's field, answered by the report field dialog.
struct tFieldDialogSeam {
  // Edits the field (read-only: only shows it); true when accepted.
  std::function<bool(tFSCol& form, tARField& field, bool read_only)> EditFFEl;
  // A new field for the line at the position, inserted there; none when cancelled.
  std::function<tARField*(tFSCol& form, tFFStr& line, int position)> AddFFEl;
  // A copy of the field put after it; none when cancelled.
  std::function<tARField*(tFSCol& form, tARField& field)> DubleFFEl;
  // Deletes the field after asking; true when it went.
  std::function<bool(tFSCol& form, tARField& field)> DelFFEl;
};
// The seam in force (empty functions: the operations do nothing).
tFieldDialogSeam& FieldDialogSeam();
class ScopedFieldDialogSeam {
 public:
  explicit ScopedFieldDialogSeam(tFieldDialogSeam seam) : saved_(std::exchange(FieldDialogSeam(), std::move(seam))) {}
  ~ScopedFieldDialogSeam() { FieldDialogSeam() = std::move(saved_); }
  ScopedFieldDialogSeam(const ScopedFieldDialogSeam&) = delete;
  ScopedFieldDialogSeam& operator=(const ScopedFieldDialogSeam&) = delete;

 private:
  tFieldDialogSeam saved_;
};

// The line kind of a radio item and back.
uint8_t GetStrKind(int radio);
int SetStrKind(uint8_t kind);
// A field's text in the line dialog's list.
std::string DrawForStrDlg(const tARField& field);

class tFlFrmStrDlg : public dialogs::tDialogCont {
  VT_CLASS(tFlFrmStrDlg)
 public:
  tFlFrmStrDlg() = default;
  tFlFrmStrDlg(tFSCol* form, bool read_only, int line_index);
  void HandleEvent(cellui::TEvent& e) override;
  void ReSetParamTxt();
  uint8_t GetStrKind() const;

  tFSCol* Form = nullptr;
  tFFStr* Line = nullptr;
  int LineIndex = 0;
  bool ReadOnly = false;
  cellui::tRadioButtons* Kinds = nullptr;
  cellui::tCheckBoxes* Position = nullptr;
  cellui::tListBox* List = nullptr;
  cellui::tStaticText* Params = nullptr;
  int Focused = 0;

 private:
  void FillList();
  tARField* FocusedField() const;
  void Swap(int a, int b);
  std::vector<std::string> texts_;
  cellui::tStaticText* params_view_ = nullptr;
};

// Runs the line dialog; on "Принять" (editable) the kind and position flags are stored. The
// order of the fields, changed by Shift+Up and Shift+Down, is put back on "Отказ".
bool ExecLineDialog(tFSCol& form, int line_index, bool read_only);

// The colour code ("КодЦвет") of an identifier ("Ключ") of S_COLOR; 0 for an empty one. A
// missing record raises the table's not-found error.
int16_t FindColorByIdent(const std::string& ident);
// The identifier of a colour code; empty for 0.
std::string FindColorIdentByKey(int16_t code);

// A record pick field of `table` keyed by `key_field` over a 2-byte value bound to `value`: the
// typed line from 3 columns right of the bounds' left edge (at most 260 long) and, when the
// program has record pick fields (dialogs::PickFieldHook), the pick button in the first 3
// columns; without them the line alone. The caller inserts both.
struct tSelectField {
  dialogs::TInputInteger* Input = nullptr;
  dialogs::TAbstractSense* Pick = nullptr;
};
tSelectField CreateSelect(const cellui::tRect& bounds, std::string_view table, std::string_view key_field,
                          int16_t* value);

// The font dialog's data, in control order.
struct tFontData {
  uint16_t Change = 0;
  uint16_t Face = 0;
  uint16_t Quality = 0;
  uint16_t Density = 0;
  uint16_t Styles = 0;
  uint16_t Placement = 0;
  long double Interval = 0;
  int16_t Color = 0;
};
tFontData FontToData(const tFieldFont& font);
// The font the data give; the colour identifier is the caller's.
void DataToFont(const tFontData& data, tFieldFont& font);

class tFontDialog : public dialogs::tDialogCont {
  VT_CLASS(tFontDialog)
 public:
  tFontDialog() = default;
  tFontDialog(tFontData& data, bool read_only);
  void HandleEvent(cellui::TEvent& e) override;
  // The face, quality, density, styles, placement, interval and colour only while the box is on.
  void hnd_DefModeSetValue();

  cellui::tCheckBoxes* Change = nullptr;
  std::vector<cellui::tView*> Dependent;

 private:
  // The clusters' values go to the data as they change; the inputs write theirs on acceptance.
  tFontData* bound_ = nullptr;
  cellui::tCluster *face_ = nullptr, *quality_ = nullptr, *density_ = nullptr, *styles_ = nullptr,
                   *placement_ = nullptr;
};

// The position dialog's data, in control order.
struct tPosData {
  uint16_t Kind = 0;
  long double OffsetX = 0;
  long double OffsetY = 0;
  uint16_t KeepPos = 0;
};

class tFieldPosDialog : public dialogs::tDialogCont {
  VT_CLASS(tFieldPosDialog)
 public:
  tFieldPosDialog() = default;
  tFieldPosDialog(tPosData& data, bool read_only);
  void HandleEvent(cellui::TEvent& e) override;

 private:
  cellui::tCluster *kinds_ = nullptr, *keep_ = nullptr;
  tPosData* bound_ = nullptr;
};

// The field's font through the font dialog; true when it changed it. The colour's lookup
// raises before the dialog opens.
bool SelectFont(tARField& field, bool read_only);
// The field's placement through the position dialog; true when it changed it.
bool EditFieldPos(tARField& field, bool read_only);

}  // namespace reportwriter

#endif  // REPORTWRITER_FIELD_DIALOGS_H_
