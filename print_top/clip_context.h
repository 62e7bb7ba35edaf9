// Pastes of the program's own clipboard logged as exports: a report or list exported into the
// clipboard and pasted into a file editor becomes a stored report (once) and an export record
// (at every paste) under the report's content code. Included by print_top/print_top.h.
#ifndef PRINT_TOP_CLIP_CONTEXT_H_
#define PRINT_TOP_CLIP_CONTEXT_H_

#include <string>

#include "cellui/cellui.h"
#include "core/core.h"

namespace print_top {

// Sent to the application when a context is made (payload tEvent_ClipContext), so that editors
// and text browsers can be watched with it.
inline constexpr const char* kEvClipContextMade = "EKEDGUUA";
// The size of the pieces a paste is copied in.
inline constexpr int32_t kPasteCopyBuffer = 32768;

class tClipContext;
struct tEvent_ClipContext {
  core::tSObject* Source = nullptr;
  cellui::tExport* Clip = nullptr;
  tClipContext* Context = nullptr;
};

// Stands for the source whose export filled the clipboard: answers its import name and holds
// a logger of it (one lock). Frees itself when the clipboard target goes or is prepared for
// another export, or the main database closes.
class tClipContext : public core::tSObject {
  VT_CLASS(tClipContext)
 public:
  tClipContext(core::tSObject* source, cellui::tExport* clip);
  ~tClipContext() override;
  void DispatchById(core::tMessage& m) override;

  const std::string& ImportName() const { return import_name_; }
  cellui::tAbsExportProtocoler* Logger() const { return logger_; }
  // Logs a paste of the clipboard into the editor; nothing unless it is a file editor.
  void Paste(core::tSObject* editor);

 private:
  void Closes(core::tEventCall& call);
  void BeforePaste(core::tEventCall& call);
  void Unhook();

  cellui::tExport* clip_;
  core::tSObject* database_ = nullptr;
  std::string import_name_;
  cellui::tAbsExportProtocoler* logger_ = nullptr;
};

// Makes the context for a finished export into the clipboard and tells the application.
void MakeClipContext(core::tSObject* source, cellui::tExport* clip);

}  // namespace print_top

#endif  // PRINT_TOP_CLIP_CONTEXT_H_
