// The preview as an export kind ("-Предварительный просмотр"): the text is collected, shown in
// the preview window, and printed graphically or saved as RTF and opened as the user answers
// there; the entry points the report launchers call, and the feed of one target with its
// export log. Included by print/print.h.
#ifndef PRINT_PREVIEW_EXPORT_H_
#define PRINT_PREVIEW_EXPORT_H_

#include <functional>
#include <string>
#include <string_view>

#include "cellui/cellui.h"
#include "core/core.h"
#include "print/export_targets.h"

namespace print {

inline constexpr const char* kKindPreviewName = "-Предварительный просмотр";
inline constexpr const char* kMsgUnknownDataSource = "Неизвестный источник данных!";

// Opens a saved document for the user (xdg-open by default, its argument vector through the
// Env); false when it could not.
using tDocumentOpener = std::function<bool(const std::string& file)>;
tDocumentOpener SetDocumentOpener(tDocumentOpener opener);
// Opens the file with the opener in force; false when there is none or it could not.
bool OpenSavedDocument(const std::string& file);

class tPreviewExport : public tStreamExport {
  VT_CLASS(tPreviewExport)
 public:
  // A new temporary stream; the prepare hook; then "ИницПринт" and "#ALI%d#" first.
  bool DoPrepareForImport(core::tSObject* source, void* arg) override;
  // Shows the collected text in the preview and runs the user's answer.
  void CloseImport(intptr_t a, intptr_t b) override;
  std::string GetInName() override { return "в окно предварительного просмотра"; }
  std::string Name() override { return kKindPreviewName; }
};

// Feeds the stream's text to the target through the export log (the one given, or one for no
// particular source): prepared, fed, closed, `complete` run (the result put where the user
// gets it), and the log finished, or cancelled when a step failed. A refusal on the way ends
// it with the silent user interrupt.
void ExportToExporter(const std::string& name, cellui::tExport* target, core::tStream* data,
                      core::tSObject* log, const std::function<void()>& complete = {});
// The preview of a stream: the user's print goes to graphic printing, RTF to a file opened
// for the user; anything else ends with the silent user interrupt.
void OpenPreviewWindowStm(const std::string& name, core::tStream* stream, core::tSObject* log);
void OpenPreviewWindowFile(const std::string& name, const std::string& file);
// The preview of what an export log stored (its content in RPT_MAIN), under its source's name;
// kMsgUnknownDataSource when it is no log or stored nothing.
void OpenPreviewWindowDB(core::tSObject* log);

// Registers the preview kind and its answers to the application: offered only for editors and
// text browsers, never logged itself.
void InitPreviewExport();
void DonePreviewExport();

}  // namespace print

#endif  // PRINT_PREVIEW_EXPORT_H_
