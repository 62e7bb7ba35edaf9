// Which exports go into the export log, and the text windows the project gives the shell: the
// application's answer to "4EDQ717NL", the watcher of an editor's or viewer's exports
// (`tcchFileEditor`, made when the window gets its clipboard context, "EKEDGUUA"), and the
// viewer over a stream ("5TF7CD4FL") and the file editor ("BV4I7FBU9") with that context.
// Included by project_top/project_top.h.
#ifndef PROJECT_TOP_EXPORT_LOGGING_H_
#define PROJECT_TOP_EXPORT_LOGGING_H_

#include "cellui/cellui.h"
#include "core/named_events.h"
#include "core/sobject.h"
#include "print_top/clip_context.h"

namespace project_top {

// A clipboard context is made, for a window among others: the print side's event and payload
// (print_top::tEvent_ClipContext, the window as its source), one meaning for every sender.
inline constexpr const char* kEvCreateClipContext = print_top::kEvClipContextMade;
// Sends kEvCreateClipContext for the view.
void CreateClipContext(cellui::tView* window);

// The export watcher of a file editor or text viewer: answers "41MC0UPDT" on it with the rule
// of print_top::NeedLogExport and closes with it.
class tcchFileEditor : public core::tSObject {
  VT_CLASS(tcchFileEditor)
 public:
  tcchFileEditor() = default;
  explicit tcchFileEditor(cellui::tView* window);
  ~tcchFileEditor() override;

  void hnd_NeedProtocolExport(core::tEventCall& call);

 private:
  cellui::tView* window_ = nullptr;
};

// "4EDQ717NL": print_top::NeedLogExport's answer.
void hnd_NeedProtocolExport(core::tEventCall& call);
void hnd_PrepareClipContext(core::tEventCall& call);
void hnd_CreateStreamViewWin(core::tEventCall& call);
void hnd_CreateFileEditWin(core::tEventCall& call);

void InitExportLogging();
void DoneExportLogging();

}  // namespace project_top

#endif  // PROJECT_TOP_EXPORT_LOGGING_H_
