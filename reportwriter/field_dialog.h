// The report field dialog ("Параметры поля"): every field of a form line is created and changed
// in it. It shows the controls that fit the chosen field type, fills defaults when the data
// source changes, refuses inconsistent choices, and on acceptance puts a new field object of
// the chosen class in the place of the old one. Nothing in the form changes before that, but
// for a function's module entered into the common functions' import block.
#ifndef REPORTWRITER_FIELD_DIALOG_H_
#define REPORTWRITER_FIELD_DIALOG_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "core/owned.h"
#include "dataentry/dataentry.h"
#include "dialogs/dialogs.h"
#include "reportwriter/node_editor.h"
#include "reportwriter/rwf_model.h"

namespace reportwriter {

inline constexpr const char* kFieldDialogTitle = "Параметры поля";
inline constexpr const char* kMsgDuplicateFieldName = "Поле формы с таким именем уже имеется.";
inline constexpr const char* kMsgBadManagingNode =
    "Этот узел не может быть выбран в качестве управляющего, т.к. %s.\rИтоги по таким парам узлов не "
    "поддерживаются.";
inline constexpr const char* kMsgBadTotalPair =
    "Выбрана некорректная пара узлов (узел итога и управляющий): %s.\rИтоги по таким парам узлов не "
    "поддерживаются.";
inline constexpr const char* kMsgNoNamedFields = "Нет ни одного поля отчета с именем";
inline constexpr const char* kMsgDeleteField = "Удалять поле?";
inline constexpr const char* kMsgDeleteLine = "Удалять строку?";
inline constexpr const char* kCommandTable = "PCMDS";
inline constexpr const char* kCommandSymbolField = "Спецсимвол";
inline constexpr const char* kCommandTextField = "СимвКоманд";
inline constexpr const char* kCommandRequest = "Request|IIRSEN7ZP";
inline constexpr const char* kMsgNoSymbolField =
    "Ввод спец. символа невозможен: В таблице \"%s\" не найдено поле \"%s\".";
inline constexpr const char* kMsgNoTableBrowser = "Не удалось получить листалку таблицы.";

// A field name another field of the form carries already.
class EBadFormFieldName : public core::EError {
  VT_EXCEPTION_CLASS_BODY(EBadFormFieldName, EError)
};

// The field types in the order of the type list.
enum : int {
  kFtNull = 0,
  kFtShName = 1,
  kFtFlName = 2,
  kFtValue = 3,
  kFtPartValue = 4,
  kFtStr = 5,
  kFtTotal = 6,
  kFtParam = 7,
  kFtNumber = 8,
  kFtCalc = 9,
  kFtReport = 10,
  kFtException = 11,
  kFtPicture = 12,
  kFtPageBreak = 13,
  kFieldTypes = 14,
};
// A new field of the type at the list index (none outside the list).
tARField* GetFldType(int index);
// The list index of a field's class; 14 for a class outside the list.
int GetFldKind(const tARField& field);

// "Д~о~полнительно": the print-flag bits each box stands for (box 9 is the whole-word wrap).
inline constexpr uint32_t kBoxFlags[9] = {0x8000, 0x20, 0x840, 0x4010, 0x8, 0x80000000u, 0x80, 0x100, 0x40000000};
inline constexpr uint16_t kBoxLeadingZeros = 1 << 3;
inline constexpr uint16_t kBoxSqueezeEmpty = 1 << 5;
inline constexpr uint16_t kBoxWordWrap = 1 << 9;
// The print-flag bits the dialog keeps of a field besides its boxes.
inline constexpr uint32_t kKeptPrintFlags = 0x3FFF3607;
uint16_t PrintFlagsToBoxes(uint32_t flags, uint8_t word_wrap);
uint32_t BoxesToPrintFlags(uint16_t boxes, uint32_t flags);

// An input line of at most 255 characters bound to a long string.
class TInputAnsiString : public dialogs::TAbstractInput {
  VT_CLASS(TInputAnsiString)
 public:
  TInputAnsiString() = default;
  TInputAnsiString(std::string* data, const cellui::tRect& bounds);
  void Convert(std::string& out) override;
  void ReConvert(void* dest) override;
};

// A file pick field for a name that need not exist, starting from a mask.
class tSSenseFileInput : public dataentry::tSenseFileInput {
  VT_CLASS(tSSenseFileInput)
 public:
  tSSenseFileInput() = default;
  tSSenseFileInput(const cellui::tRect& bounds, dialogs::TAbstractInput* input, std::string_view mask);
};

// A button that stays enabled whatever the enabled commands while its command is 0.
class tMyButton : public cellui::tButton {
  VT_CLASS(tMyButton)
 public:
  tMyButton() = default;
  tMyButton(const cellui::tRect& bounds, std::string_view caption, uint16_t command, uint8_t flags);
  void HandleEvent(cellui::TEvent& e) override;
};

class tFlFrmFldDlg : public dialogs::tDialogCont {
  VT_CLASS(tFlFrmFldDlg)
 public:
  tFlFrmFldDlg() = default;
  // A dialog on field `position` of line `line_index`, or for a new field to go there.
  tFlFrmFldDlg(tFSCol* form, bool read_only, bool new_field, int position, int line_index);
  void Done() override;
  void HandleEvent(cellui::TEvent& e) override;
  // Puts the new field object in place; raises EBadFormFieldName for a name taken.
  void AcceptChanges();

  // Whether no field of the form but the edited one carries the name (case-blind); an empty
  // name always is.
  bool IsNameUnical(const std::string& name) const;
  // Whether the type list takes the type.
  bool Accepts(int type) const { return type >= 0 && type < kFieldTypes && (accepted_ >> type & 1) != 0; }
  int FieldKind() const { return kind_; }
  void SetFieldType();
  void UpdateSrcNodeField();
  void SetUpStyle(bool enabled);
  void SetCheckEmptyState();

  tFSCol* Form = nullptr;  // not owned
  int LineIndex = 0;
  int Position = 0;
  bool NewField = false;
  bool ReadOnly = false;
  // The working copy of the common members (name, placement, width, font, condition).
  core::Owned<tRFNull> Work;
  uint32_t PrintFlags = 0;
  uint16_t Boxes = 0;
  uint8_t ManKind = 0;
  tFDItem* ManNode = nullptr;
  bool NoDataIf = false;
  tFDItem* CENode = nullptr;
  std::string CEField;
  long double PicWidth = 0, PicHeight = 0;
  std::string Text;
  std::string PictureFile;
  tFDItem* SrcNode = nullptr;
  std::string DBField;
  std::string ParamName;
  tARField* SrcField = nullptr;
  uint8_t TotalKind = kTotCount;
  tFDItem* GrpNode = nullptr;
  std::string ReportName;
  uint16_t PerList = 0;
  // Known parameters, named fields and the sources a part value may take, by name.
  std::vector<std::string> Params;
  std::vector<tARField*> NamedFields;
  std::vector<tARField*> Sources;

  // The controls the handlers work on.
  dialogs::TListSense* TypeList = nullptr;
  TInputAnsiString* NameInput = nullptr;
  TInputAnsiString* TextInput = nullptr;
  TInputAnsiString* ConditionInput = nullptr;
  TInputAnsiString* ReportInput = nullptr;
  TInputAnsiString* PictureInput = nullptr;
  dialogs::TListSense* ParamList = nullptr;
  dialogs::TListSense* SourceList = nullptr;
  dialogs::TListSense* TotalList = nullptr;
  dialogs::TScrollerSense* SrcPicker = nullptr;
  dialogs::TScrollerSense* GrpPicker = nullptr;
  dialogs::TListSense* AlignList = nullptr;
  dialogs::TListSense* NumberList = nullptr;
  dialogs::TInputByte* WidthInput = nullptr;
  dialogs::TInputByte* DecimalsInput = nullptr;
  dialogs::TInputExtended *PicWidthInput = nullptr, *PicHeightInput = nullptr;
  cellui::tCheckBoxes* BoxesView = nullptr;
  cellui::tRadioButtons* PerListView = nullptr;
  dialogs::TListSense* ManKindList = nullptr;
  dialogs::TScrollerSense* ManPicker = nullptr;
  cellui::tCheckBoxes* NoDataBox = nullptr;
  dialogs::TListSense* EmptyKindList = nullptr;
  dialogs::TScrollerSense* EmptyPicker = nullptr;
  dialogs::TListSense* CondList = nullptr;
  cellui::tButton *FuncButton = nullptr, *VarButton = nullptr, *SymbolButton = nullptr, *OpenButton = nullptr,
                  *FontButton = nullptr, *PosButton = nullptr, *CondFuncButton = nullptr, *CondVarButton = nullptr;

 private:
  struct tPart {
    std::vector<cellui::tView*> views;
  };
  void BuildLists();
  void BuildControls();
  void LoadField(const tARField& field);
  cellui::tView* Put(cellui::tView* view, tPart* part = nullptr);
  void Label(int x, int y, int x2, const char* text, cellui::tView* link, tPart* part);
  dialogs::TListSense* List(int x, int y, int x2, const std::vector<std::string>& texts, int chosen, tPart* part);
  dialogs::TScrollerSense* Picker(int x, int y, int x2, tFDItem* node, const std::string& field, bool fields,
                                  tPart* part);
  cellui::tButton* Btn(int x, int y, int x2, const char* caption, uint16_t help, tPart* part);
  void Show(tPart& part, bool on);
  void Enable(cellui::tView* view, bool on);
  void Exempt(cellui::tView* view) { exempt_.push_back(view); }
  void FocusPicker(dialogs::TScrollerSense* picker, tFDItem* node, const std::string& field, bool fields);
  void ShowValue(dialogs::TListSense* list, int index);
  void CheckValidOK();
  // Drop-down checks: whether the list or outline item may be chosen.
  bool ChoiceAccepted(cellui::tView* control, uint32_t item);
  void hnd_DropDownEvent(core::tEventCall& call);
  void Chosen(cellui::tView* control);
  void Pressed(cellui::tView* button);
  void SourceChosen(uint32_t item);
  void DefaultsFromField(dblayer::TSubSchema* table, int k);
  void MoveTextInput();
  bool FieldMode() const;
  int Nodes() const;
  tFDItem* Node(int n) const;

  int kind_ = kFtNull;
  uint32_t accepted_ = 0;
  bool building_ = true;
  std::vector<cellui::tView*> exempt_;
  std::vector<cellui::tView*> all_;
  tPart picture_, report_, text_, calc_buttons_, symbol_button_, param_, source_, total_, src_, grp_, millimetres_,
      man_node_, no_data_, empty_;
  cellui::tLabel* src_label_ = nullptr;
  std::vector<cellui::tView*> style_;
  // The nodes' flags as the dialog found them: the pickers open the outline's branches.
  std::vector<uint16_t> node_flags_;
};

// Inserts the text at the input's caret, moves the caret by `advance` and keeps it visible.
void InsToInputStr(cellui::tInputLine* input, const std::string& text, int advance);
// A function call from the function list into the input; its module into the form's import
// block.
void SelectFunc(tFSCol& form, cellui::tInputLine* input);
// "param('name')" of a named field chosen from a list into the input.
void SelectField(const std::vector<std::string>& names, cellui::tInputLine* input);
// A printer command chosen from the command table into the input between two "#".
void SelectSpecSymb(cellui::tInputLine* input);

// The editor a nested form opens in, run modally on the file's full name (the report-form
// editor installs it); without one "Открыть" does nothing.
using tSubFormEditor = std::function<void(const std::string& file)>;
tSubFormEditor& SubFormEditor();
class ScopedSubFormEditor {
 public:
  explicit ScopedSubFormEditor(tSubFormEditor editor) : saved_(std::exchange(SubFormEditor(), std::move(editor))) {}
  ~ScopedSubFormEditor() { SubFormEditor() = std::move(saved_); }
  ScopedSubFormEditor(const ScopedSubFormEditor&) = delete;
  ScopedSubFormEditor& operator=(const ScopedSubFormEditor&) = delete;

 private:
  tSubFormEditor saved_;
};
// The nested form named (behind the form's folder) in its editor; nothing without a file part.
void OpenSubRWF(tFSCol& form, const std::string& name);

// Runs the dialog for a new field at the position of the line; true when accepted.
bool AddFFEl(tFSCol& form, int line, int position);
// Runs the dialog on the field; true when accepted (never when read-only).
bool EditFFEl(tFSCol& form, int line, int position, bool read_only);
// A copy of the field put after it and edited; removed again when cancelled.
bool DubleFFEl(tFSCol& form, int line, int position);
// Deletes the field after asking.
bool DelFFEl(tFSCol& form, int line, int position);
// Deletes the line after asking.
bool DelFFStr(tFSCol& form, int line);
// Makes the dialog the one the line dialog and the editor reach.
void InstallFieldDialog();

}  // namespace reportwriter

#endif  // REPORTWRITER_FIELD_DIALOG_H_
