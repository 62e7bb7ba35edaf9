// Stored reports in text windows: a report kept in the export log opens in a viewer, switches
// into an editor (where the user may change it), is saved back into the same log record and
// exported again under its content code. A report shown from a file is tied to its log the
// same way; saving it goes to the file and the log takes the new text, the file's ".BAK" copy
// coming back when the log cannot. Included by print_top/print_top.h.
#ifndef PRINT_TOP_REPORT_VIEWER_H_
#define PRINT_TOP_REPORT_VIEWER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "cellui/cellui.h"
#include "core/core.h"
#include "dialogs/dialogs.h"

namespace print_top {

// The window's switch between viewing and editing (payload tEvent_ChangeOpenMode).
inline constexpr const char* kEvChangeOpenMode = "I6EHSHA4H";
// Asked of a viewer view: the report viewer serving it (payload thReportViewer**).
inline constexpr const char* kEvFindReportViewer = "GQGNXDPEQ";
// The stream name the editor loads and saves a stored report under.
inline constexpr const char* kReportStreamName = "отчета";
inline constexpr const char* kReportQuestionText = "Отчет";

class thReportViewer;
struct tEvent_ChangeOpenMode {
  cellui::tGroup* Group = nullptr;
  cellui::tView* OldView = nullptr;
  cellui::tView* NewView = nullptr;  // filled by the switch
};

// The text a report of the log holds (RPT_MAIN's binary data of the content code) in a new
// stream the caller owns; none for code 0 or a missing record.
core::tStream* ReadStoredReport(int32_t content_code);

// Stored with its window (an attached object of the window), in a versioned block: a reference
// to the window, the content code (32 bits), the on-stream flag (1 byte), the title and the file
// name as long strings. Read back, the report is opened in the log again and the window shows
// what the log holds now; a report gone from the log leaves the window as it was stored.
class thReportViewer : public core::tSObject {
  VT_CLASS(thReportViewer)
 public:
  // For loading from a stream.
  thReportViewer() = default;
  // Locks the logger once for itself; it goes when the window closes.
  thReportViewer(cellui::tWindow* window, cellui::tAbsExportProtocoler* logger);
  ~thReportViewer() override;
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;

  void SetViewer(cellui::tView* view);
  void SetWindowTitle(std::string_view title);
  void SetFilename(std::string_view name);
  void SetOnStream(bool on_stream);

  // The item's "Изм.Отчет" (true without an item).
  bool MayChange() const { return may_change_; }
  // Whether the viewer may become an editor now: "Изм.Отчет", the change right on RPT_MAIN,
  // the program's input and change rights and no view mode.
  bool MayEdit() const;
  // Viewer to editor or back, as the window's switch does; false when refused.
  bool SwitchMode();
  // The editor's text back into the log (data only); true when stored.
  bool SaveStored();

  cellui::tWindow* Window() const { return window_; }
  cellui::tView* Viewer() const { return viewer_; }
  cellui::tAbsExportProtocoler* Logger() const { return logger_; }
  bool OnStream() const { return on_stream_; }
  bool DeleteFile() const { return delete_file_; }
  const std::string& Title() const { return title_; }
  const std::string& FileName() const { return file_name_; }

 private:
  void WindowClosed(core::tEventCall& call);
  void ViewerClosed(core::tEventCall& call);
  void WindowEvent(core::tEventCall& call);
  void ChangeMode(core::tEventCall& call);
  void AnswerLogger(core::tEventCall& call);
  void AnswerSelf(core::tEventCall& call);
  void EditorSave(core::tEventCall& call);
  void EditorAsk(core::tEventCall& call);
  void FileSaved(core::tEventCall& call);
  void GraphLoaded(core::tEventCall& call);
  void Detach();
  void InstallOnWindow();

  cellui::tWindow* window_ = nullptr;
  cellui::tView* viewer_ = nullptr;
  cellui::tAbsExportProtocoler* logger_ = nullptr;
  // While read back: the stream and the content code read.
  core::tStream* loading_ = nullptr;
  int32_t stored_code_ = 0;
  bool on_stream_ = false;
  bool may_change_ = true;
  bool delete_file_ = false;
  bool closing_ = false;
  bool switching_ = false;
  std::string title_;
  std::string file_name_;
};

void RegisterReportViewer();

// Whether an export of `source` to `target` is logged: never to the program's clipboard (its
// pastes are); always from a source that is neither a file editor nor a text viewer; from a
// window showing a logged report unless it is saved to a file; from any other text window to the
// printers, and to any other target only while the main database keeps no export log.
bool NeedLogExport(core::TObject* source, cellui::tExport* target);
// The application's answer to "4EDQ717NL" by that rule.
void AnswerNeedProtocol(core::tEventCall& call);

// The report viewer serving a view, or none.
thReportViewer* FindHReportViewer(cellui::tView* view);

// A text window over the logger's stored report with its viewer handler, titled by the
// logger's source; none when there is no stored report.
cellui::tWindow* CreateReportWindow(cellui::tAbsExportProtocoler* logger);
// Shows the logger's stored report (modally under a modal window).
void ViewReportDB(cellui::tAbsExportProtocoler* logger);

}  // namespace print_top

#endif  // PRINT_TOP_REPORT_VIEWER_H_
