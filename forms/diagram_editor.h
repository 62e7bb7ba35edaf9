// The diagram editor: a diagram definition in the form editor's grid (one screen line a grid
// row: line 1 the position labels, then one line per series), edited through cell dialogs: a
// value cell's (kind, formula, table and field, restrictions), a heading's (name, table and
// field, series options) and the grid size's. Moves ask when a formula refers to the moved
// cell; the pocket pastes only between cells of the same place kind.
#ifndef FORMS_DIAGRAM_EDITOR_H_
#define FORMS_DIAGRAM_EDITOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "forms/diagram.h"
#include "forms/el_form_editor.h"

namespace forms {

// What the cell dialogs edit, taken from a cell and written back to it.
struct tCellData {
  tCellData() = default;
  ~tCellData();
  tCellData(const tCellData&) = delete;
  tCellData& operator=(const tCellData&) = delete;
  // Takes the request over (the former one freed).
  void SetRequest(requests::tRootReq* request);

  std::string text;  // the formula, or the series or position name
  uint8_t kind_index = 0;  // kind - 1: 0 count .. 4 minimum, 5 formula
  uint8_t comparison = 0, decimals = 0;
  std::string field;
  int16_t field_number = -1;
  dblayer::TSubSchema* table = nullptr;
  requests::tRootReq* request = nullptr;  // owned
  tDiagram* diagram = nullptr;
  uint16_t flags = 0;
};

// The cell dialogs; tests and programs may replace how they are run. Each answers whether the
// user accepted, with `data` as accepted.
struct tCellDialogs {
  // kind: 0 a value cell, 1 a series, 2 a position. `error_at` > 0 brings the formula line back
  // selected with its cursor there (counted from 0).
  bool (*Cell)(const std::string& title, tCellData& data, int kind, int error_at) = nullptr;
  bool (*Setup)(int& series, int& positions) = nullptr;
};
tCellDialogs& CellDialogs();

class tPosInd : public tElfFieldInd {
  VT_CLASS(tPosInd)
 public:
  using tElfFieldInd::tElfFieldInd;
  // "─" with the mark when changed, " <cell> " from the third cell.
  void Draw() override;
};

class tPosBrws : public tElFormBr {
  VT_CLASS(tPosBrws)
 public:
  tPosBrws() = default;
  // The editor on the diagram (taken); `table` and `field` are the defaults of new cells.
  tPosBrws(const cellui::tRect& bounds, std::string file_name, std::unique_ptr<tDiagram> diagram,
           dblayer::TSubSchema* table, std::string field, tPosInd* indicator, cellui::tScrollBar* h_bar,
           cellui::tScrollBar* v_bar);

  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  void EditRec(uint16_t operation, uint16_t flags) override;
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* next) override;

  // The diagram's grid: rows, columns; refused (false, with the message) below the cells in use.
  bool Setup(uint16_t rows, uint16_t columns);
  // Ctrl+Left/Right: moves the current cell one column, asking when a formula refers to it or to
  // the cell it swaps with. False when nothing moved.
  bool CngCol(int direction);
  // Shift+Del: every cell of the marked rows, or of the current series, after one question.
  void ClearRows();
  void CutField();
  void PutField();

  tDiagram* Diagram() const { return static_cast<tDiagram*>(form_.get()); }
  dblayer::TSubSchema* DefaultTable = nullptr;
  std::string DefaultField;
};

}  // namespace forms

#endif  // FORMS_DIAGRAM_EDITOR_H_
