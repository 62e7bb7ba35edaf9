// The diagram dialog of command 220: a diagram file opened for editing, its header (title,
// kind, axes, function, the table of the common restriction) above the positions browser, saved,
// saved under a new name, set up and viewed through the outside viewer.
#ifndef DIALOGS_TOP_DIAGRAM_DIALOG_H_
#define DIALOGS_TOP_DIAGRAM_DIALOG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"
#include "forms/diagram.h"
#include "forms/diagram_editor.h"

namespace dialogs_top {

inline constexpr uint16_t cmMakeSDFFile = 220;
// The dialog's buttons.
inline constexpr uint16_t cmDiagramParams = 65428;
inline constexpr uint16_t cmDiagramSetup = 65429;
inline constexpr uint16_t cmDiagramSaveAs = 65430;
inline constexpr uint16_t cmDiagramSave = 65431;
inline constexpr uint16_t cmDiagramView = 65432;

inline constexpr const char* kMsgDiagramNotSaved = "Данная диаграмма не сохранена. Сохранить ее?";
inline constexpr const char* kMsgNoTable = "Не найден описатель таблицы \"%s\".";
inline constexpr const char* kMsgDiagramCalcFailed = "Ошибка при вычислении диаграммы ( файл %s )!";

class tDiagramDialog : public dialogs::tDialogCont {
  VT_CLASS(tDiagramDialog)
 public:
  tDiagramDialog() = default;
  // Over the diagram (taken) of the file.
  tDiagramDialog(const std::string& file_name, std::unique_ptr<forms::tDiagram> diagram);

  void HandleEvent(cellui::TEvent& e) override;
  // Closing (11) asks to save a changed diagram; a new empty one's file goes.
  bool Valid(uint16_t command) override;
  void DispatchById(core::tMessage& m) override;

  // The controls' values into the diagram's header.
  void GetUp();
  bool Changed() const;
  void Save();
  void SaveAs();
  void SetupGrid();
  void View();
  // Ctrl+Enter in the restriction's line: the common restriction in the request editor.
  void EditRestriction();
  // A new function chosen: from a count to a function of a field or back, the positions'
  // new cells and the common restriction start again without a field; between two functions
  // of a field nothing is reset. Any change marks the diagram changed.
  void FunctionChanged();
  const std::string& FileName() const { return file_name_; }
  forms::tDiagram* Diagram() const { return positions_ != nullptr ? positions_->Diagram() : nullptr; }

  cellui::tInputLine* Title = nullptr;
  cellui::tInputLine* CategoryAxis = nullptr;
  cellui::tInputLine* ValueAxis = nullptr;
  cellui::tInputLine* Restriction = nullptr;
  dialogs::TListSense* Kind = nullptr;
  dialogs::TListSense* Function = nullptr;

 private:
  uint8_t KindValue() const;
  // The table of the common restriction's request; empty without one.
  std::string RestrictionTable() const;
  void DropIfEmpty(const std::string& file) const;
  forms::tPosBrws* positions_ = nullptr;
  std::string file_name_;
  int function_ = 0;  // the function chosen last
};

// Command 220: a diagram file chosen in the database's "SDF" folder and edited in the dialog.
void MakeSDFFile();
// The same without the choice; answers the result code (0 ran).
int EditDiagramFile(const std::string& file);

}  // namespace dialogs_top

#endif  // DIALOGS_TOP_DIAGRAM_DIALOG_H_
