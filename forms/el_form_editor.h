// The electronic form editor: a form as a grid of cells in a browser window, one form row a
// screen line (two in the framed grid: the cells and a separator line). The cursor is one cell;
// cells are widened, moved, copied through a pocket, the form is printed into a text file and
// saved. The indicator in the window frame names the current cell.
//
// Stored forms (little-endian; short strings as length byte and characters; on disk, never
// renumber):
//   editor (type 47004)   the browser's data, 0 (2), the indicator as a peer view, mode flags
//                         (2), current column (2), the form's file name ss; loading opens the
//                         form for editing
//   indicator (51432)     the position indicator's data, then the horizontal bar as a peer view
#ifndef FORMS_EL_FORM_EDITOR_H_
#define FORMS_EL_FORM_EDITOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "browsers/browsers.h"
#include "forms/el_form.h"

namespace forms {

inline constexpr int16_t kIdElFormBr = static_cast<int16_t>(47004);
inline constexpr int16_t kIdElfFieldInd = static_cast<int16_t>(51432);

// Mode flags of the editor: the cells' editor texts in their own widths (else the cells' keys
// in columns of 10); the framed grid.
enum : uint16_t { efmTexts = 0x0001, efmFramed = 0x0002 };
// Commands of the editor.
enum : uint16_t { cmElfCut = 1579, cmElfPaste = 1578, cmElfParams = 1589, cmElfSave = 1651, cmElfSaveAs = 1652 };

// The cell's column letters (0-based column index) as the indicator shows them.
std::string ColumnLetters(int32_t column_index);

class tElfFieldInd : public browsers::tBrNumInd {
  VT_CLASS(tElfFieldInd)
 public:
  tElfFieldInd() = default;
  tElfFieldInd(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar);
  int16_t StoreID() const override { return kIdElfFieldInd; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  // The frame line, the mark (character 15) when the form is changed, " <column><row> " from
  // the third cell.
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;

  void SetCell(int32_t column_index, int32_t row, bool marked);

  cellui::tScrollBar* HScrollBar = nullptr;
  int32_t ColumnIndex = 0;  // 0-based
  int32_t Row = 1;
  bool Marked = false;
};

class tElFormBr : public browsers::tBrowser {
  VT_CLASS(tElFormBr)
 public:
  tElFormBr() = default;
  // Takes the form. No form raises the logged EError "Ошибка инициализации редактора
  // электронной формы".
  tElFormBr(const cellui::tRect& bounds, std::string file_name, std::unique_ptr<tElForm> form, tElfFieldInd* indicator,
            cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar);
  ~tElFormBr() override;

  int16_t StoreID() const override { return kIdElFormBr; }
  void Store(core::tStream& s) override;
  // Opens the form file for editing; a file that is no form leaves the editor without one.
  void Load(core::tStream& s) override;
  // Closing (commands 1 and 4) a changed form asks whether to save it.
  bool Valid(uint16_t command) override;
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  void ScrollDraw() override;
  void SetLimit(int32_t columns, int32_t rows) override;
  void FormStr(int32_t line, std::string& text) override;
  void ScrollToF(int32_t delta, uint16_t mode) override;
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* next) override;
  // Printing: the form's parameters asked, the form played into "<file>.et" and shown.
  void BrImport() override;

  // The cell's width on the screen: its own (texts mode) or 10, plus 2 in the framed grid.
  uint16_t FldVisLen(uint16_t row, uint16_t column);
  // The whole line `line` (1-based) before it is cut to the view.
  std::string FullLine(int32_t line);
  uint16_t CurrentRow() const;

  void SaveForm();
  void SaveFormAs();
  void CutField();
  void PutField();
  void EditUserParam();
  // Shift+Left/Right: the current cell's width by `change`; Ctrl+Left/Right: the cell moved.
  void ChangeWidth(int change);
  void MoveCell(int direction);
  void SetModeFlags(uint16_t flags);

  tElForm* Form() const { return form_.get(); }
  tElfFieldInd* Indicator = nullptr;
  uint16_t ModeFlags = efmTexts;
  uint16_t CurrentColumn = 1;
  std::string FileName;

 protected:
  // Refreshes the indicator and redraws after a change.
  void Changed();
  void UpdateIndicator();

  std::unique_ptr<tElForm> form_;
  bool pocket_block_ = false;
  int32_t pocket_first_ = 0, pocket_second_ = 0;  // column and row, or first and last row
  bool pocket_full_ = false;
};

void InitElFormEditorTypes();

}  // namespace forms

#endif  // FORMS_EL_FORM_EDITOR_H_
