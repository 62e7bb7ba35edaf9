// The desk menu's report launchers: a report form run from the menu or from a browser (the
// browser's records and order given to the report), logged in the export log and shown; a
// template report (the form's data file poured into spreadsheet, PDF or RTF templates and the
// result opened by the system's document opener); a report program through the list launcher;
// a diagram file computed into a display file for the outside viewer; a report form opened in
// the report writer's editor (command 216).
#ifndef DIALOGS_TOP_REPORT_LAUNCH_H_
#define DIALOGS_TOP_REPORT_LAUNCH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"
#include "dblayer/dblayer.h"
#include "dialogs_top/desk_menu_choice.h"

namespace forms {
class tDiagram;
}

namespace dialogs_top {

inline constexpr uint16_t cmOpenReportWriter = 216;

inline constexpr const char* kMsgRenameBusy =
    "%s Возможно файл занят другим процессом. Освободите файл и повторите попытку.";
inline constexpr const char* kMsgBadResultName = "Недопустимое имя файла результата \"%s\".";
inline constexpr const char* kMsgShowPdfFailed =
    "Не удалось открыть на просмотр результат выполнения данной формы. Проверьте "
    "работоспособность приложения Acrobat Reader, которое необходимо для просмотра файлов *.pdf.\r";
inline constexpr const char* kMsgShowFailed =
    "Не удалось открыть на просмотр результат выполнения данной формы. Проверьте "
    "работоспособность приложения, которое необходимо для просмотра файлов *.%s.\r";
inline constexpr const char* kMsgOpenerFailed = "Не удалось запустить программу просмотра \"%s\" (код %u).";

// Raises EError kMsgFileNotFound for the first of names[0..last] that does not exist.
void CheckFilesExist(const std::vector<std::string>& names, size_t last);

// The programs that open a result for the user: "open" and "edit" (xdg-open both unless the
// program sets another); each gets the absolute path as its one argument, never a shell.
struct tResultOpeners {
  std::string Open = "xdg-open";
  std::string Edit = "xdg-open";
};
tResultOpeners& ResultOpeners();
enum : int { kVerbOpen = 0, kVerbEdit = 1 };
// Starts the verb's opener on the file; "edit" failing tries "open"; the last failure raises
// EError kMsgOpenerFailed.
void ShowResult(const std::string& file, int verb);

// The target of template reports: nothing is exported, the report form's output is the data
// file. Its preparation asks the template-export hook, which may refuse.
class tNoSoDummyExport : public cellui::tDummyExport {
  VT_CLASS(tNoSoDummyExport)
 public:
  tNoSoDummyExport();
  bool DoPrepareForImport(core::tSObject* source, void* arg) override;
};
using tTemplatePrepareHook = bool (*)(core::tSObject* source, cellui::tExport* target);
// Installs the hook (null: none) and answers the one replaced.
tTemplatePrepareHook SetTemplatePrepareHook(tTemplatePrepareHook hook);
// The program's hook: refuses only without a source or a target.
bool BDImportPrepare(core::tSObject* source, cellui::tExport* target);

// Puts the browser's order on every node of the executor that keeps an outside order (node
// flag 0x20): the browser's join when it sorts on joined fields, its sort fields, then the
// node's own. Lives while both the executor and the browser do.
class tExternalOrderFilter : public core::tSObject {
  VT_CLASS(tExternalOrderFilter)
 public:
  tExternalOrderFilter() = default;
  tExternalOrderFilter(core::tSObject* exec, dblayer::TAZnTable* browser_table, core::tSObject* browser);
  ~tExternalOrderFilter() override;
  void hnd_NodeStateCreated(core::tEventCall& call);
  void hnd_SortSet(core::tEventCall& call);
  void hnd_Gone(core::tEventCall& call);

  dblayer::TAZnTable* Browser = nullptr;

 private:
  void Detach();
  core::tSObject* exec_ = nullptr;
  core::tSObject* browser_ = nullptr;
};

// The export log's entry for a source (none: the application's), held while the object lives.
class tHeldExportLog {
 public:
  explicit tHeldExportLog(core::tSObject* source)
      : held_(cellui::GetExportProtocoler(source)), log_(dynamic_cast<cellui::tAbsExportProtocoler*>(held_)) {}
  ~tHeldExportLog() { cellui::UnlockExportProtocoler(held_); }
  tHeldExportLog(const tHeldExportLog&) = delete;
  tHeldExportLog& operator=(const tHeldExportLog&) = delete;
  cellui::tAbsExportProtocoler* Log() const { return log_; }

 private:
  core::tSObject* held_;
  cellui::tAbsExportProtocoler* log_;
};

// One run of a report form. In: what asked (menu or browser), the form, an export target, an
// outside selection (handler of the report-form event), whether to show. Temporary: the
// output goes to a temporary file even without a log. Out: whether the result file is kept,
// its name, whether the run was done.
struct tRpFormRun {
  const tDeskMenuChoice* Choice = nullptr;
  std::string Report;
  cellui::tExport* Target = nullptr;
  dblayer::tSAB* Selection = nullptr;
  bool Show = true;
  bool Temporary = false;
  bool Keep = false;
  std::string Result;
  bool Done = false;
};
// Overwrite: a kept result file starts anew on every run instead of taking the new report at
// its end.
struct tReportRunSettings {
  bool Overwrite = false;
};
tReportRunSettings& ReportRunSettings();
// Runs it; false when it did not run to its end (parameters refused, the log refusing, the
// user's cancel: logged as cancelled, never renamed over an earlier result).
bool RunRpForm(tRpFormRun& run);
bool ExecRpForm(const tDeskMenuChoice& choice, const std::string& report, cellui::tExport* target, bool& keep,
                std::string& result, bool show);
void hnd_ftRepWForm(const tDeskMenuChoice& choice, const std::string& report);
void hnd_ftTemplRep(const tDeskMenuChoice& choice, const std::string& report, const std::string& templates);

// Ties the text viewer's window of a kept result to the log entry: its title the entry's
// source, the entry held until the window closes.
void PrepareViewer(const std::string& file, cellui::tWindow* viewer, cellui::tAbsExportProtocoler* log);

// A diagram file computed over the selection into a temporary display file and shown by the
// outside viewer; false when the viewer did not run (the code's message shown).
// The view is logged in the export log of the view (the application's without one) under the
// desk menu's item when given.
bool RunDiagramFile(const std::string& file, int number, dblayer::tSAB* selection, cellui::tView* view,
                    const dialogs::tDeskMenuItemRec* item = nullptr);
// The same for a diagram in hand (the file names it).
bool ShowDiagram(forms::tDiagram& diagram, const std::string& file, int number, dblayer::tSAB* selection,
                 cellui::tView* view, const dialogs::tDeskMenuItemRec* item = nullptr);

// The editor window on a form file (null: it could not be made); none set: the report writer's
// own editor (reportwriter::OpenReportFile).
using tReportWriterOpener = std::function<cellui::tWindow*(const std::string& file, bool read_only)>;
tReportWriterOpener SetReportWriterOpener(tReportWriterOpener opener);
// Command 216: a form chosen in the database's "RWF" folder, opened for editing (or viewing,
// when another process holds it and the user agrees) in the report writer's window.
void OpenReportWriter();
// The same without the choice.
void OpenReportWriterFile(const std::string& file);

// The desk menu's launchers of kinds 2, 4, 6 and 8, and the template-export hook.
void InstallReportLaunchers();
void RemoveReportLaunchers();

}  // namespace dialogs_top

#endif  // DIALOGS_TOP_REPORT_LAUNCH_H_
