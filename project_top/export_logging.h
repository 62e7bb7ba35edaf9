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

namespace project_top {

// A window's clipboard context is made (data: tEvent_CreateClipContext, on the application).
inline constexpr const char* kEvCreateClipContext = "EKEDGUUA";
struct tEvent_CreateClipContext {
  cellui::tView* Window = nullptr;
};
// Sends kEvCreateClipContext for the view.
void CreateClipContext(cellui::tView* window);

// Whether an export of `source` to `target` is logged: never to the program's clipboard;
// always from a source that is neither a file editor nor a text viewer; from a window showing
// a logged report unless it is saved to a file; from any other window to the printers, and to
// any other target only while the main database keeps no export log.
bool NeedLogExport(core::TObject* source, cellui::tExport* target);

// The export watcher of a file editor or text viewer: answers "41MC0UPDT" on it with the rule
// above and closes with it.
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

void hnd_NeedProtocolExport(core::tEventCall& call);
void hnd_PrepareClipContext(core::tEventCall& call);
void hnd_CreateStreamViewWin(core::tEventCall& call);
void hnd_CreateFileEditWin(core::tEventCall& call);

void InitExportLogging();
void DoneExportLogging();

}  // namespace project_top

#endif  // PROJECT_TOP_EXPORT_LOGGING_H_
