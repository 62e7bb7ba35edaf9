// The report-form editor: one form shown as text rows (a row per form line, the line's fields
// side by side in their print widths) in a browser that moves over whole lines (line mode) or
// over single fields (field mode). Lines and fields are inserted, changed, duplicated, deleted,
// widened, narrowed and moved from the keyboard; the form is checked, saved, saved under
// another name and started; its parameters, common functions and options are edited here.
//
// The file stays open for reading and writing (others may only read it) while the editor is
// open for editing; a read-only editor never writes it. A save builds the whole new file, puts
// it beside the old one and renames it over, so a failure leaves the old file whole.
#ifndef REPORTWRITER_REPORT_EDITOR_H_
#define REPORTWRITER_REPORT_EDITOR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/owned.h"
#include "core/resource_file.h"
#include "dialogs/dialogs.h"
#include "reportwriter/rwf_model.h"

namespace reportwriter {

inline constexpr int16_t kIdReportWriter = static_cast<int16_t>(25870);

// The editor's commands (the browser's own are in browsers/browser.h).
enum : uint16_t {
  cmRWCopyBlock = 21,
  cmRWStart = 1513,
  cmRWParams = 1589,
  cmRWSave = 1651,
  cmRWSaveAs = 1652,
  cmRWExecOptions = 1653,
  cmRWViewOptions = 1654,
  cmRWFunctions = 1655,
  cmRWCursorType = 29771,
};

// View option bits.
inline constexpr uint32_t kViewMarkup = 1;       // print-markup commands shown in the texts
inline constexpr uint32_t kViewNonPrinting = 2;  // the texts of non-printing fields shown
// A field's print flag "Не печатать".
inline constexpr uint32_t kPfNoPrint = 0x8000;

inline constexpr const char* kMsgEditorInit = "Ошибка инициализации редактора отчета";
inline constexpr const char* kMsgFormMismatch =
    "Отчет не соответствует структуре БД! Некорректные поля и узлы будут удалены.";
inline constexpr const char* kMsgNoFile = "Не найден файл \"%s\"";
inline constexpr const char* kMsgSubFormError = "Ошибка при открытии вложенного отчета \"%s\"\r";
inline constexpr const char* kMsgBadFormFile = "Некорректный файл отчета.";
inline constexpr const char* kAskViewOnly = "Файл \"%s\" невозможно открыть на редактирование. Открыть его на просмотр?";
inline constexpr const char* kAskDeleteLine = "Удалять строку?";
inline constexpr const char* kStatusChecking = "Контроль отчета";
inline constexpr const char* kStatusSaving = "Сохранение";
inline constexpr const char* kSaveAsTitle = "Сохранить как";
inline constexpr const char* kParamsTitle = "Параметры формы";
inline constexpr const char* kFunctionsTitle = "Функции отчета";
inline constexpr const char* kViewOptionsTitle = "Опции просмотра";
inline constexpr const char* kExecOptionsTitle = "Опции выполнения";
inline constexpr const char* kAskParamUsed =
    "Удаляемый параметр используется в отчете, при продолжении все поля, использующие параметр, будут удалены.";
// The size of the common functions' text in the editor.
inline constexpr size_t kMaxCommonFuncs = 65535;

class tReportWriter : public browsers::tBrowser {
  VT_CLASS(tReportWriter)
 public:
  tReportWriter();
  // Loads the form of the file (a missing file: a new, already modified form); raises the
  // logged EError kMsgEditorInit when neither form nor working copy came out of it.
  tReportWriter(const cellui::tRect& bounds, bool read_only, std::string_view file_name, cellui::tScrollBar* h_bar,
                cellui::tScrollBar* v_bar);
  void AfterConstruction() override;
  // The files and the form go with the editor.
  void Done() override;

  int16_t StoreID() const override { return kIdReportWriter; }
  // The browser's part, a version word 0, the field cursor and the file name; a restored
  // editor loads its file again and is editable.
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  // Quitting or closing a changed form asks whether to save it.
  bool Valid(uint16_t command) override;
  void HandleEvent(cellui::TEvent& e) override;
  void ScrollDraw() override;
  void SetLimit(int32_t width, int32_t lines) override;
  void FormFullStr(int32_t line, std::string& text) override;
  void EditRec(uint16_t operation, uint16_t flags) override;
  const browsers::tCmdCardRec* GetKeyMap() override;
  void FormStr(int32_t line, std::string& text) override;
  void ScrollToF(int32_t delta, uint16_t mode) override;
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* next) override;

  // The form of the file again (or a new one), with its working copy.
  void ReLoad();
  // The scroll limits of the mode after a change of the form.
  void SetFormLimit();
  // Line mode <-> field mode.
  void SetTypeCursor();
  bool FieldMode() const { return CurField > 0; }
  // The marked lines copied in front of the current line.
  void CopyBlock();
  // The current field one column narrower or wider (1 to 255).
  void IncDecVisLen(int delta);
  // The current field swapped with its neighbour.
  void CngCol(int delta);
  // The nested form of the current report field in an editor of its own.
  void OpenSubRWF();

  // Form level (editor_forms.cpp).
  // Checks the nested forms and writes the file; true when the form is saved (or was not
  // changed). Errors of the check and of writing are raised; the form then stays modified.
  bool Save();
  void SaveAs();
  // Saves, then starts the form through the window system's launcher.
  void BrImport() override;
  void EditUserParam();
  void EditCode();
  void EditViewOptions();
  void EditExecOptions();
  // Opens every nested form once, read-only; the first failure raises with its name in front.
  void CheckSubReports();
  // The parameter editor's check: mode 0 deletes, 1 changes the parameter `name`.
  static bool CanChangeParam(void* editor, const std::string& name, const dblayer::tRFDescr& descr, int mode);

  // The field of the cursor, none in line mode or past the line's last field.
  tARField* CurrentField() const;
  tFFStr* CurrentFormLine() const;

  uint16_t MaxFields = 1;
  uint16_t CurField = 0;
  std::string LineBuf;
  bool Modified = false;
  bool ReadOnly = false;
  uint32_t ViewOptions = 0xFFFFFFFFu;
  tFSCol* Form = nullptr;                     // owned
  std::string FileName;
  core::tResourceFile* WorkFile = nullptr;    // owned
  core::tResourceFile* OrigFile = nullptr;    // owned; none for a new form

 private:
  void Changed();
  void AfterEdit(uint16_t operation);
  void EditLine(uint16_t operation);
  void EditField(uint16_t operation);
  // The highlight of the field cursor on the current row.
  void FieldSpan(int32_t& from, int32_t& to) const;
  int32_t LineWidth(const tFFStr* line) const;
  int32_t LargestWidth() const;
  // The bytes of the file a save writes: the working copy's resources under the file's label.
  std::string SavedImage();
  // Holds the file again for reading and writing after it was replaced.
  void ReopenOrigFile();
};

// A window's handler while it runs modally: Esc and Enter close it (through its close check).
class thModalWinCloser : public core::tSObject {
  VT_CLASS(thModalWinCloser)
 public:
  thModalWinCloser() = default;
  explicit thModalWinCloser(cellui::tWindow* window);
  cellui::tWindow* Window = nullptr;

 private:
  void hnd_HandleEvent(core::tEventCall& call);
};

// The editor's window as large as the desktop: bars, line counter and the editor. Whatever
// fails disposes what was built and passes on.
cellui::tWindow* OpenReportFileEx(std::string_view name, bool read_only, bool modal);
inline cellui::tWindow* OpenReportFile(std::string_view name, bool read_only) {
  return OpenReportFileEx(name, read_only, false);
}
// The form in its editor, run modally (read-only when another holder keeps it for writing).
void RunReportFile(std::string_view name);
// The editor inside the window, none for another window.
tReportWriter* ReportWriterOf(cellui::tView* window);
// Whether another holder keeps the file from being opened for writing.
bool FormFileHeld(std::string_view name);
// Makes the window of a form (OpenReportFile when none is given).
using tFormWindowOpener = std::function<cellui::tWindow*(const std::string& name, bool read_only)>;
// The shell's opening of a form: a file others hold for writing is offered for viewing
// (kAskViewOnly); the window goes on the desktop. False when nothing was opened (refused, or
// kMsgBadFormFile shown).
bool OpenReportWriterFile(std::string_view name, const tFormWindowOpener& opener = nullptr);

// The view options dialog ("Опции просмотра") and the execution options dialog ("Опции
// выполнения"), not run.
// The execution options' data record, in control order.
#pragma pack(push, 1)
struct tExecOptionsData {
  uint16_t Source = 0;   // 0 one record, 1 a list of records
  uint16_t Paging = 0;   // 0 automatic, 1 from the form
  uint8_t PageSize = 0;
  uint16_t Preview = 0;  // bit 0: graphic preview
};
#pragma pack(pop)
// Both dialogs come with their data set (the page-size follower started); the caller runs
// them and takes the data back on acceptance (GetData).
dialogs::tDialogCont* CreateViewOptionsDlg(uint16_t& options);
dialogs::tDialogCont* CreateExecOptionsDlg(tExecOptionsData& data, bool read_only);

// Follows the paging choice of the execution options: "Из отчёта" empties and disables the
// page size.
class tvhPageSize : public core::tSObject {
  VT_CLASS(tvhPageSize)
 public:
  tvhPageSize() = default;
  tvhPageSize(cellui::tCluster* paging, cellui::tInputLine* size);
  void start();
  void Check();
  cellui::tCluster* Paging = nullptr;
  cellui::tInputLine* Size = nullptr;
  bool Started = false;

 private:
  void hnd_Value(core::tEventCall& call);
};

// The unit's start: the editor's stream type; the field dialog's nested forms opened in it.
void InitReportEditorTypes();
void InstallReportEditor();

}  // namespace reportwriter

#endif  // REPORTWRITER_REPORT_EDITOR_H_
