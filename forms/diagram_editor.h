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

#include "dialogs/dialogs.h"
#include "forms/diagram.h"
#include "forms/el_form_editor.h"

namespace requests {
class tFieldViewer;
}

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

// The kinds' texts in the string table: "количество" .. "формула", one after another.
inline constexpr uint16_t kKindTexts = 257;
// The table and field tree's options: tables with their fields, or tables only (for a count).
inline constexpr uint32_t kTreeFields = 4209, kTreeTables = 4210;
inline constexpr uint16_t kTreeHelpCtx = 1202;

// The table and field choice: a drop-down tree of the open database's tables (with their fields
// unless the cell counts) under a line that shows the choice as "TABLE" or "TABLE.field".
class tTabFieldSense : public dialogs::TListSense {
  VT_CLASS(tTabFieldSense)
 public:
  tTabFieldSense() = default;
  tTabFieldSense(const cellui::tRect& bounds, dialogs::TSenseInput* field, cellui::tListWindow* window);
  bool DoGetSense(const void* key) override;
  requests::tFieldViewer* Tree() const;

  cellui::tScrollBar* Bar = nullptr;  // the window's, handed to every tree built in it
  bool ForCount = false;
};
// The choice over `bounds` (the line on its first row, the window below), on the data's table
// and field. The caller inserts the line and the choice.
tTabFieldSense* MakeTabList(const cellui::tRect& bounds, tCellData& data);
// The data's request checked with the diagram's parameters; a new empty one when it is missing
// or on another table than the data's.
void CheckReq(tCellData& data);
// The chosen table and field into the data, then CheckReq.
void TableReset(tTabFieldSense* choice, tCellData& data);
// The tree built again for the data's kind, on its table and field.
void ViewerReset(tCellData& data, tTabFieldSense* choice);

// What the value cell's and the headings' dialogs share: the kinds' drop-down, the table
// choice (Ctrl+Enter on it edits the request); they edit `data` while they run.
class tCellDialog : public dialogs::tDialogCont {
 public:
  tCellDialog(const cellui::tRect& bounds, const std::string& title, tCellData& data);
  void HandleEvent(cellui::TEvent& e) override;
  // Formula mode shows the formula line, the other kinds the table choice and restrictions.
  virtual void UpdateVis();

  dialogs::TListSense* Kinds = nullptr;
  tTabFieldSense* Table = nullptr;
  cellui::tView* TableLabel = nullptr;

 protected:
  void AddTable(int y, const char* label);
  void KindChanged();
  void EditRequest();
  tCellData* data_;
};

// "Позиция <cell>": kind, formula, processed table and field, restrictions.
class tPosDialog : public tCellDialog {
 public:
  tPosDialog(const std::string& title, tCellData& data);
  void UpdateVis() override;
  // `rec` is a tCellData: the kind, restrictions, formula, table and field.
  void GetData(void* rec) override;

  cellui::tInputLine* Formula = nullptr;
  cellui::tView* FormulaLabel = nullptr;
  cellui::tCheckBoxes* Uses = nullptr;
  cellui::tView* UsesLabel = nullptr;
};

// "Серия <n>" or "Метка <n>": the name, the table and field of the extra restriction; a series
// also its hidden flag, comparison number and decimals.
class tSeriaDialog : public tCellDialog {
 public:
  tSeriaDialog(const std::string& title, tCellData& data, bool series);
  void GetData(void* rec) override;

  bool Series = false;
  cellui::tInputLine* Name = nullptr;
  cellui::tCheckBoxes* Hidden = nullptr;
  cellui::tInputLine* Comparison = nullptr;
  cellui::tInputLine* Decimals = nullptr;
};

// "Настройка диаграммы": the numbers of series and positions.
class tSetupDialog : public dialogs::tDialogCont {
 public:
  tSetupDialog(int series, int positions);
  cellui::tInputLine* Series = nullptr;
  cellui::tInputLine* Positions = nullptr;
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
