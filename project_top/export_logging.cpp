/*
 * Gives text editors and viewers an object that answers whether an export from them has to be
 * logged. The handlers for opening a stream or a file make the window, look for the text view in
 * it and send kEvCreateClipContext for that view. The handler of this event attaches a
 * tcchFileEditor, which passes later questions from the view to print_top::NeedLogExport. The
 * chain works through application events, so InitExportLogging has to run before such windows are
 * opened.
 */
#include "project_top/export_logging.h"

#include "dataentry/dataentry.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "print/print.h"
#include "print_top/print_top.h"

namespace project_top {

VT_DEFINE_CLASS(tcchFileEditor, core::tSObject, 0)

namespace {

bool IsTextWindow(core::TObject* view) {
  return dynamic_cast<dialogs::TFileEditor*>(view) != nullptr || dynamic_cast<dialogs::TTextBrowser*>(view) != nullptr;
}

// The editor or viewer a text window shows (the view itself when it is one).
cellui::tView* TextViewOf(cellui::tView* window) {
  // A window that is itself a text view is returned as it is, and so is null. Otherwise only the
  // group's direct children are searched and the first match wins; a text view nested deeper is
  // not found.
  if (window == nullptr || IsTextWindow(window)) return window;
  auto* group = dynamic_cast<cellui::tGroup*>(window);
  if (group == nullptr) return nullptr;
  for (cellui::tView* v = group->First(); v != nullptr; v = v->NextView())
    if (IsTextWindow(v)) return v;
  return nullptr;
}

}  // namespace

void CreateClipContext(cellui::tView* window) {
  // The event lives on the stack and is gone after SendEvent, so handlers must not keep a pointer
  // to it. A null window, as TextViewOf may return, sends nothing.
  print_top::tEvent_ClipContext e{window, nullptr, nullptr};
  if (window != nullptr) core::SendEvent(core::GetAppEventList(), kEvCreateClipContext, &e);
}

// ---- tcchFileEditor -------------------------------------------------------------------------

tcchFileEditor::tcchFileEditor(cellui::tView* window) : window_(window) {
  // The object is created without an owner, so the window's close event is what ends it. Both
  // handlers are bound to this object and must not outlive it.
  core::InstallEventHandler(window, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(window, cellui::kEvNeedProtocolExport,
                            core::tEventHandler::Of<&tcchFileEditor::hnd_NeedProtocolExport>(this));
}

tcchFileEditor::~tcchFileEditor() {
  // Takes off the same two handlers the constructor installed; otherwise the window would go on
  // calling a destroyed object.
  if (window_ == nullptr) return;
  core::RemoveEventHandler(window_, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::RemoveEventHandler(window_, cellui::kEvNeedProtocolExport,
                           core::tEventHandler::Of<&tcchFileEditor::hnd_NeedProtocolExport>(this));
}

// Whether the window shows a report is asked each time: the report's viewer is attached only
// after the window is made.
void tcchFileEditor::hnd_NeedProtocolExport(core::tEventCall& call) {
  auto* e = static_cast<cellui::tEvent_NeedProtocolExport*>(call.Data);
  // Without event data the call is left unhandled, so another handler can still answer.
  if (e == nullptr) return;
  e->Result = print_top::NeedLogExport(window_, e->Target) ? 1 : 0;
  call.Handled = true;
}

// ---- The application's handlers ------------------------------------------------------------

void hnd_NeedProtocolExport(core::tEventCall& call) { print_top::AnswerNeedProtocol(call); }

void hnd_PrepareClipContext(core::tEventCall& call) {
  // The other handlers run first, and the source is examined only after them.
  core::PassEvent(call);
  auto* e = static_cast<print_top::tEvent_ClipContext*>(call.Data);
  if (e == nullptr) return;
  auto* window = dynamic_cast<cellui::tView*>(e->Source);
  // A null source or one that is no text window fails this test, since dynamic_cast of null gives
  // null. The pointer is not kept: the new object stays reachable through the handlers it
  // installs.
  if (IsTextWindow(window)) new tcchFileEditor(window);
}

void hnd_CreateStreamViewWin(core::tEventCall& call) {
  auto* p = static_cast<dialogs::tEvent_CreateStreamViewWin*>(call.Data);
  // A window already supplied by another handler is respected, and a request without a stream is
  // passed on.
  if (p == nullptr || p->Window != nullptr || p->Stream == nullptr) return core::PassEvent(call);
  core::tStream* stream = p->Stream;
  // The stream is taken out of the event before it is handed over, so the sender finds no stream
  // there afterwards and does not use it a second time.
  p->Stream = nullptr;
  p->Window = dataentry::StreamViewWin(stream);
  CreateClipContext(TextViewOf(p->Window));
  call.Handled = true;
}

void hnd_CreateFileEditWin(core::tEventCall& call) {
  auto* p = static_cast<dialogs::tEvent_OpenEditor*>(call.Data);
  if (p == nullptr || p->Window != nullptr) return core::PassEvent(call);
  p->Window = dataentry::FileEditWin(p->FileName);
  // The result may be a frame around the editor, so the context is made for the text view inside
  // it.
  CreateClipContext(TextViewOf(p->Window));
  call.Handled = true;
}

void InitExportLogging() {
  core::InstallAppEventHandler(cellui::kEvAppNeedProtocolExport, core::Proc2EventHandler(&hnd_NeedProtocolExport));
  core::InstallAppEventHandler(kEvCreateClipContext, core::Proc2EventHandler(&hnd_PrepareClipContext));
  core::InstallAppEventHandler(dialogs::kEvCreateStreamViewWin, core::Proc2EventHandler(&hnd_CreateStreamViewWin));
  core::InstallAppEventHandler(dialogs::kEvOpenEditor, core::Proc2EventHandler(&hnd_CreateFileEditWin));
}

// Removes the handlers in the reverse order of their installation, with the same event and
// procedure pairs.
void DoneExportLogging() {
  core::RemoveAppEventHandler(dialogs::kEvOpenEditor, core::Proc2EventHandler(&hnd_CreateFileEditWin));
  core::RemoveAppEventHandler(dialogs::kEvCreateStreamViewWin, core::Proc2EventHandler(&hnd_CreateStreamViewWin));
  core::RemoveAppEventHandler(kEvCreateClipContext, core::Proc2EventHandler(&hnd_PrepareClipContext));
  core::RemoveAppEventHandler(cellui::kEvAppNeedProtocolExport, core::Proc2EventHandler(&hnd_NeedProtocolExport));
}

}  // namespace project_top
