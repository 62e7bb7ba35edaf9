/*
 * Ties a text window over a logged report to its export logger, so that the text can be viewed,
 * edited and put back into the log. A handler object hooks the window and its current view, and
 * the rest runs on events: a key or a mode event swaps the browser for an editor or back, and the
 * editor's save events carry the text to the logger. Report text is read from the RPT_MAIN record
 * of the content code into a private stream. The handler holds one lock on its logger and deletes
 * itself once both the window and its view have reported closing, in either order. When a window
 * is read back from a stream, the logger and the view are hooked up after the whole graph is
 * loaded.
 */
#include "print_top/report_viewer.h"

#include "print_top/stored_reports.h"

#include <memory>

#include "core/file_streams.h"
#include "core/files.h"
#include "dataentry/dataentry.h"
#include "dblayer/dblayer.h"
#include "print/print.h"
#include "project/project.h"

namespace print_top {

VT_DEFINE_CLASS(thReportViewer, core::tSObject, 0)

namespace {

constexpr const char* kRptMain = "RPT_MAIN";
constexpr uint16_t kKeyCtrlW = 0x1117;
constexpr uint32_t kTableAllowsChanges = 0x04;
// Load accepts this number alone and skips a block with any other, so a change in what Store
// writes needs a new number and a branch for it in Load.
constexpr uint8_t kStoredVersion = 1;

using H = core::tEventHandler;
using cellui::tRect;

// Takes the first field whose flag has bit 0x8000. The loop counts from 0 but key numbers start at
// 1, so a match at index 0 answers 1; -1 means no such field, and OpenStoredReport then gives up.
int MainKeyField(const dblayer::TSubSchema& table) {
  for (int i = 0; i < table.GetFieldsNumber(); ++i)
    if (dblayer::tpSubSchemaField* f = table.FindFieldIndexSub(i); f != nullptr && (f->GetFieldFlag() & 0x8000))
      return i + 1;
  return -1;
}

// The window's interior.
tRect Interior(cellui::tWindow* w) {
  // Shrinks the extent by one cell on each side: 0,0-80,25 becomes 1,1-79,24. The border cells
  // left free are where SwitchMode puts the editor's scroll bars and indicator.
  tRect r;
  w->GetExtent(r);
  r.A.X += 1;
  r.A.Y += 1;
  r.B.X -= 1;
  r.B.Y -= 1;
  return r;
}

// Takes a view out of its window and frees it.
void Drop(cellui::tWindow* w, cellui::tView* v) {
  if (v == nullptr) return;
  w->Delete(v);
  cellui::DestroyView(v);
}

}  // namespace

dblayer::tTable* OpenStoredReport(int32_t content_code) {
  if (content_code == 0) return nullptr;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema() == nullptr) return nullptr;
  const dblayer::TSubSchema* main = db->Schema()->FindSubSchemaAddr(kRptMain);
  if (main == nullptr) return nullptr;
  const int key = MainKeyField(*main);
  // The table is held here so that each early return below frees it; only the last line hands it
  // to the caller.
  core::Owned<dblayer::tTable> table(db->GetSubTable(kRptMain));
  if (table == nullptr || key < 0) return nullptr;
  int32_t code = content_code;
  const int32_t position = table->GetFromKey(key, &code);
  if (position <= 0 || table->ItemGet(position) < 0) return nullptr;
  return table.release();
}

core::tStream* ReadStoredReport(int32_t content_code) {
  core::Owned<dblayer::tTable> table(OpenStoredReport(content_code));
  if (table == nullptr) return nullptr;
  core::Owned<core::tStream> stored = dblayer::GetBinDataStream(table->Rec());
  // A copy of its own, so that the window outlives the table object.
  auto* copy = new core::tRamStream(1, 1, 4096);
  // A record without binary data gives an empty stream, not a null one, so callers can tell an
  // empty report from a missing record.
  if (stored != nullptr && stored->GetSize() > 0) {
    stored->Seek(0);
    copy->CopyFrom(*stored, stored->GetSize());
  }
  copy->Seek(0);
  return copy;
}

thReportViewer::thReportViewer(cellui::tWindow* window, cellui::tAbsExportProtocoler* logger)
    : window_(window), logger_(logger) {
  // This lock is paired with the Unlock in the destructor.
  logger_->Lock();
  // Without a menu item behind the logger the flag keeps its initial value, true.
  if (auto* log = dynamic_cast<print::tExportProtocoler*>(logger_); log != nullptr && log->DeskmenuItem() != nullptr)
    may_change_ = log->DeskmenuItem()->ChangeReport != 0;
  delete_file_ = !logger_->NeedSaveFile();
  SetWindowTitle(title_);
  InstallOnWindow();
  // The window must already hold its text view as the current one, since that view gets the
  // handlers.
  SetViewer(window_->Current);
}

// Load restores the same four handlers in the same order, so a handler added here has to be added
// there too. The last of them gets this object stored along with its window.
void thReportViewer::InstallOnWindow() {
  core::InstallEventHandler(window_, core::kEvClose, H::Of<&thReportViewer::WindowClosed>(this));
  core::InstallEventHandler(window_, kEvChangeOpenMode, H::Of<&thReportViewer::ChangeMode>(this));
  core::InstallEventHandler(window_, cellui::kEvViewHandleEvent, H::Of<&thReportViewer::WindowEvent>(this));
  core::InstallEventHandler(window_, core::kEvStoreAttached, H::Of<&tSObject::StoreSelf>(this));
}

thReportViewer::~thReportViewer() {
  // Still set only when the object goes between Load and GraphLoaded; the stream must not call
  // back into a freed object.
  if (loading_ != nullptr)
    core::RemoveEventHandler(loading_, core::kEvGraphLoaded, H::Of<&thReportViewer::GraphLoaded>(this));
  Detach();
  // Null for an object read back but not tied to a logger.
  if (logger_ != nullptr) logger_->Unlock();
}

void RegisterReportViewer() {
  if (core::IsRegistred(0, "thReportViewer") == nullptr) core::RegisterType(thReportViewer::StaticClass());
}

// The fields go out in the order Load reads them, between the start mark and the commit that
// closes the block with its version.
void thReportViewer::Store(core::tStream& s) {
  tSObject::Store(s);
  const int32_t start = core::PrepareDataWrite(s);
  core::StoreObjectRef(s, window_);
  // Before a logger is attached, the code read from the stream is written again, so storing does
  // not lose it.
  s.WriteI32(logger_ != nullptr ? logger_->GetContentCode() : stored_code_);
  s.WriteU8(on_stream_ ? 1 : 0);
  s.WriteAnsiStr(title_);
  s.WriteAnsiStr(file_name_);
  core::CommitDataWrite(s, start, kStoredVersion);
}

void thReportViewer::Load(core::tStream& s) {
  tSObject::Load(s);
  core::tVersionRec v;
  core::ReadVersion(s, v);
  // On a mismatch window_ stays null and the code 0, which GraphLoaded takes as nothing to tie and
  // disposes of the object.
  if (v.Version != kStoredVersion) {
    // A form this program does not know: the window comes back without its viewer handler.
    s.Seek(v.End);
  } else {
    core::RestoreObjectRef(s, window_);
    stored_code_ = s.ReadI32();
    on_stream_ = s.ReadU8() != 0;
    s.ReadAnsiStr(title_);
    s.ReadAnsiStr(file_name_);
    s.Seek(v.End);
    // The handler lives by its window: the window's handlers come back with the graph.
    core::RestoreEventHandler(s, window_, core::kEvClose, H::Of<&thReportViewer::WindowClosed>(this));
    core::RestoreEventHandler(s, window_, kEvChangeOpenMode, H::Of<&thReportViewer::ChangeMode>(this));
    core::RestoreEventHandler(s, window_, cellui::kEvViewHandleEvent, H::Of<&thReportViewer::WindowEvent>(this));
    core::RestoreEventHandler(s, window_, core::kEvStoreAttached, H::Of<&tSObject::StoreSelf>(this));
  }
  // The logger and the view wait for the end of the graph. The stream is remembered so that the
  // handler can be taken off it again.
  loading_ = &s;
  core::InstallEventHandler(&s, core::kEvGraphLoaded, H::Of<&thReportViewer::GraphLoaded>(this));
}

void thReportViewer::GraphLoaded(core::tEventCall& call) {
  // The other handlers of the event run first, and this one is then removed, so it runs once per
  // load.
  core::PassEvent(call);
  core::RemoveEventHandler(loading_, core::kEvGraphLoaded, H::Of<&thReportViewer::GraphLoaded>(this));
  loading_ = nullptr;
  cellui::tAbsExportProtocoler* logger = nullptr;
  if (window_ != nullptr && stored_code_ != 0) {
    logger = cellui::GetExportProtocoler(nullptr);
    if (logger != nullptr && !logger->OpenExport(stored_code_)) {
      // The log has no such report, so the protocoler just obtained is given back.
      logger->Unlock();
      logger = nullptr;
    }
  }
  if (logger == nullptr) {
    // Nothing to tie the window to: it stays as it was stored.
    thReportViewer* self = this;
    // The object is gone after this call, so nothing may touch its members before the return.
    core::DisposeObject(self);
    return;
  }
  logger_ = logger;  // the lock taken for this handler
  if (auto* log = dynamic_cast<print::tExportProtocoler*>(logger_); log != nullptr && log->DeskmenuItem() != nullptr)
    may_change_ = log->DeskmenuItem()->ChangeReport != 0;
  delete_file_ = !logger_->NeedSaveFile();
  cellui::tView* view = window_->Current;
  if (on_stream_) {
    // The window shows what the log holds now.
    std::unique_ptr<core::tStream> content(ReadStoredReport(stored_code_));
    if (content == nullptr) content = std::make_unique<core::tRamStream>(1, 1, 4096);
    cellui::tView* old = view;
    // An editor can be reloaded in place. A browser gets its text at construction, so it is
    // replaced by a new one with the same bounds and scroll bars.
    if (auto* editor = dynamic_cast<dialogs::tStreamEditor*>(old)) {
      editor->LoadFromStream(*content, kReportStreamName);
      editor->Modified = false;
    } else if (auto* browser = dynamic_cast<dialogs::TTextBrowser*>(old)) {
      tRect r;
      browser->GetBounds(r);
      auto* fresh = new dataentry::tFTextBrowser(r, browser->HScrollBar, browser->VScrollBar, content.release());
      window_->Delete(browser);
      cellui::DestroyView(browser);
      window_->Insert(fresh);
      fresh->Select();
      // The old browser is already destroyed, so the handlers below must go onto the new one.
      view = fresh;
    }
  }
  SetWindowTitle(title_);
  SetViewer(view);
}

// Removes all the handlers SetViewer can install, whichever of them this view got. It has to run
// before the view is destroyed or replaced.
void thReportViewer::Detach() {
  if (viewer_ != nullptr) {
    core::RemoveEventHandler(viewer_, core::kEvClose, H::Of<&thReportViewer::ViewerClosed>(this));
    core::RemoveEventHandler(viewer_, cellui::kEvGetExportProtocoler, H::Of<&thReportViewer::AnswerLogger>(this));
    core::RemoveEventHandler(viewer_, kEvFindReportViewer, H::Of<&thReportViewer::AnswerSelf>(this));
    core::RemoveEventHandler(viewer_, dialogs::kEvEditorSave, H::Of<&thReportViewer::EditorSave>(this));
    core::RemoveEventHandler(viewer_, dialogs::kEvEditorAskSave, H::Of<&thReportViewer::EditorAsk>(this));
    core::RemoveEventHandler(viewer_, dialogs::kEvEditorSaveFile, H::Of<&thReportViewer::FileSaved>(this));
    viewer_ = nullptr;
  }
}

void thReportViewer::SetViewer(cellui::tView* view) {
  Detach();
  viewer_ = view;
  if (viewer_ == nullptr) return;
  core::InstallEventHandler(viewer_, core::kEvClose, H::Of<&thReportViewer::ViewerClosed>(this));
  core::InstallEventHandler(viewer_, cellui::kEvGetExportProtocoler, H::Of<&thReportViewer::AnswerLogger>(this));
  core::InstallEventHandler(viewer_, kEvFindReportViewer, H::Of<&thReportViewer::AnswerSelf>(this));
  // The file editor is tested first, so a view that passes both casts is saved through its file
  // and gets no stream handlers.
  if (auto* file = dynamic_cast<dialogs::TFileEditor*>(viewer_)) {
    file->SetDisableSaveAs(true);
    core::InstallEventHandler(viewer_, dialogs::kEvEditorSaveFile, H::Of<&thReportViewer::FileSaved>(this));
  } else if (dynamic_cast<dialogs::tStreamEditor*>(viewer_) != nullptr) {
    core::InstallEventHandler(viewer_, dialogs::kEvEditorSave, H::Of<&thReportViewer::EditorSave>(this));
    core::InstallEventHandler(viewer_, dialogs::kEvEditorAskSave, H::Of<&thReportViewer::EditorAsk>(this));
  }
}

void thReportViewer::SetWindowTitle(std::string_view title) {
  // The new string is built before title_ changes, so callers may pass title_ itself, as the
  // constructor, GraphLoaded and SwitchMode do.
  title_ = std::string(title);
  window_->SetTitle(title_);
  if (window_->Frame != nullptr) window_->Frame->DrawView();
}

// A file name and the on-stream state exclude each other, and the first one set wins. After
// SetOnStream(true) a name is ignored; after a non-empty name SetOnStream changes nothing.
void thReportViewer::SetFilename(std::string_view name) {
  if (!on_stream_) file_name_ = std::string(name);
}

void thReportViewer::SetOnStream(bool on_stream) {
  if (file_name_.empty()) on_stream_ = on_stream;
}

bool thReportViewer::MayEdit() const {
  if (!may_change_ || dataentry::InViewMode()) return false;
  const project::tItemRights& rights = project::CurrentItemRights();
  if (!rights[project::kRtInput] || !rights[project::kRtChange]) return false;
  // The flag of RPT_MAIN matters only when the text goes straight into the table; without a
  // database or that table, editing is refused.
  if (!on_stream_) return true;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  const dblayer::TSubSchema* main =
      db != nullptr && db->Schema() != nullptr ? db->Schema()->FindSubSchemaAddr(kRptMain) : nullptr;
  return main != nullptr && (main->GetSubFlag() & kTableAllowsChanges) != 0;
}

bool thReportViewer::SwitchMode() {
  if (viewer_ == nullptr) return false;
  cellui::tView* old = viewer_;
  auto* browser = dynamic_cast<dialogs::TTextBrowser*>(old);
  auto* editor = dynamic_cast<dialogs::tStreamEditor*>(old);
  if (browser == nullptr && editor == nullptr) return false;
  // Rights are asked only on the way into the editor; going back to viewing is open to everyone.
  if (browser != nullptr && !MayEdit()) return false;
  if (!on_stream_) {
    // For a window over a file the swap is left to another handler of this event, as ChangeMode
    // declines it. A view in NewView means it was done, and the handlers move to it.
    tEvent_ChangeOpenMode rec{window_, old, nullptr};
    core::SendEvent(window_, kEvChangeOpenMode, &rec);
    if (rec.NewView != nullptr) SetViewer(rec.NewView);
    return rec.NewView != nullptr;
  }
  if (editor != nullptr && editor->Modified) {
    // EditorAsk overwrites this starting value. Cancel stops the switch, and 12 stops it when the
    // save fails. With any other answer the switch goes on and the edited text is dropped, because
    // the text is read from the log again.
    uint16_t answer = 13;
    core::SendEvent(editor, dialogs::kEvEditorAskSave, &answer);
    if (answer == cellui::cmCancel) return false;
    if (answer == 12 && !editor->Save()) return false;
  }
  // Read after a possible save, so the new view shows the text just stored, and before any view is
  // taken out of the window.
  std::unique_ptr<core::tStream> content(ReadStoredReport(logger_->GetContentCode()));
  if (content == nullptr) content = std::make_unique<core::tRamStream>(1, 1, 4096);
  switching_ = true;
  // Clears the flag on every way out, exceptions included; left set, it would make ViewerClosed
  // ignore a real close.
  struct tDone {
    bool& flag;
    ~tDone() { flag = false; }
  } done{switching_};
  Detach();
  cellui::tScroller* scroller = browser;
  // The bars and the indicator are noted now because the old view is destroyed below.
  cellui::tScrollBar* old_h = browser != nullptr ? scroller->HScrollBar : editor->HScrollBar;
  cellui::tScrollBar* old_v = browser != nullptr ? scroller->VScrollBar : editor->VScrollBar;
  cellui::tView* old_indicator = editor != nullptr ? editor->Indicator : nullptr;
  window_->Delete(old);
  cellui::tView* made = nullptr;
  tRect r;
  window_->GetExtent(r);
  // In a window of 80 by 25 the horizontal bar takes 18,24-78,25, the vertical one 79,1-80,24 and
  // the indicator 2,24-16,25, all on the border around the interior.
  const int16_t right = r.B.X, bottom = r.B.Y;
  if (browser != nullptr) {
    auto* h = new cellui::tScrollBar(tRect{{18, int16_t(bottom - 1)}, {int16_t(right - 2), bottom}});
    auto* v = new cellui::tScrollBar(tRect{{int16_t(right - 1), 1}, {right, int16_t(bottom - 1)}});
    auto* ind = new cellui::tIndicator(tRect{{2, int16_t(bottom - 1)}, {16, bottom}});
    h->Hide();
    v->Hide();
    auto* ed = new dialogs::tStreamEditor(Interior(window_), h, v, ind);
    // Loading comes before any insertion, so a failure only has to free the four new views and put
    // the old one back; its own bars are still in the window.
    try {
      ed->LoadFromStream(*content, kReportStreamName);
    } catch (...) {
      cellui::DestroyView(ed);
      cellui::DestroyView(h);
      cellui::DestroyView(v);
      cellui::DestroyView(ind);
      window_->Insert(old);
      SetViewer(old);
      throw;
    }
    window_->Insert(h);
    window_->Insert(v);
    window_->Insert(ind);
    window_->Insert(ed);
    made = ed;
  } else {
    cellui::tScrollBar* h = window_->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = window_->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    auto* tb = new dialogs::TTextBrowser(Interior(window_), h, v, content.release());
    window_->Insert(tb);
    made = tb;
  }
  Drop(window_, old_h);
  Drop(window_, old_v);
  Drop(window_, old_indicator);
  // The old view goes last, after its replacement and its bars have been dealt with.
  cellui::DestroyView(old);
  SetViewer(made);
  made->Select();
  SetWindowTitle(title_);
  window_->DrawView();
  return true;
}

bool thReportViewer::SaveStored() {
  auto* editor = dynamic_cast<dialogs::tStreamEditor*>(viewer_);
  if (editor == nullptr) return false;
  core::tRamStream text(1, 1, 4096);
  editor->SaveToStream(text);
  // Rewound so that the logger reads the text from its first byte.
  text.Seek(0);
  return logger_->FinishExportData(&text);
}

void thReportViewer::EditorSave(core::tEventCall& call) {
  auto* failed = static_cast<uint8_t*>(call.Data);
  call.Handled = true;
  // The payload is a failure flag. One already set is left alone; otherwise it is set before
  // saving and cleared on success, so an exception also counts as a failed save.
  if (*failed != 0) return;
  *failed = 1;
  if (SaveStored()) {
    *failed = 0;
    if (auto* editor = dynamic_cast<dialogs::tStreamEditor*>(viewer_)) editor->Modified = false;
  }
}

void thReportViewer::EditorAsk(core::tEventCall& call) {
  auto* answer = static_cast<uint16_t*>(call.Data);
  *answer = dialogs::AskSaveModified(kReportQuestionText);
  call.Handled = true;
}

void thReportViewer::FileSaved(core::tEventCall& call) {
  // The other handlers write the file first; the log is updated only if they report no failure.
  core::PassEvent(call);
  auto* failed = static_cast<uint8_t*>(call.Data);
  auto* editor = dynamic_cast<dialogs::TFileEditor*>(viewer_);
  if (*failed != 0 || editor == nullptr) return;
  *failed = 1;
  const std::string file = editor->FileName;
  const size_t dot = file.find_last_of('.');
  const size_t slash = file.find_last_of("/\\");
  // A dot counts as the start of an extension only after the last slash: rep.txt gives rep.BAK,
  // while dir.1/rep gives dir.1/rep.BAK.
  const std::string backup =
      (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? file.substr(0, dot) : file) + ".BAK";
  bool stored = false;
  try {
    core::tDosStream stream(file, core::kOpenReadWriteShareAll);
    stored = logger_->FinishExportData(&stream);
  } catch (const core::Exception&) {  // not stored: the backup comes back below
  }
  const bool has_backup = core::FileExists(backup);
  if (!stored) {
    // The file keeps its previous text: the backup goes back under its name, by rename.
    if (has_backup) {
      core::DeleteFileE(file);
      core::RenameFileE(backup, file);
      // The editor must show the restored text. Without a backup the file stays as written, and
      // the save is still reported as failed.
      editor->LoadFile();
    }
    return;
  }
  *failed = 0;
  if (delete_file_ && has_backup) core::DeleteFileE(backup);
}

void thReportViewer::AnswerLogger(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_GetExportProtocoler*>(call.Data);
  // An answer given by an earlier handler stands. Otherwise the asker gets the logger with a lock
  // of its own, which it has to release.
  if (rec->Result != nullptr) return;
  logger_->SetSource(static_cast<core::tSObject*>(viewer_));
  logger_->Lock();
  rec->Result = logger_;
  call.Handled = true;
}

void thReportViewer::AnswerSelf(core::tEventCall& call) {
  *static_cast<thReportViewer**>(call.Data) = this;
  call.Handled = true;
}

void thReportViewer::WindowEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  // Both ways: the editor's own Ctrl+W would leave the user no way back to viewing.
  if (e->What == cellui::evKeyDown && e->KeyCode == kKeyCtrlW &&
      (dynamic_cast<dialogs::TTextBrowser*>(viewer_) != nullptr ||
       dynamic_cast<dialogs::tStreamEditor*>(viewer_) != nullptr)) {
    // The key is consumed before the switch, and also when the switch is refused, so that no view
    // acts on it afterwards.
    e->What = cellui::evNothing;
    call.Handled = true;
    SwitchMode();
  }
}

void thReportViewer::ChangeMode(core::tEventCall& call) {
  // Windows over a file are left to other handlers. For a report on a stream SwitchMode does not
  // send this event, so the two do not call each other endlessly.
  if (!on_stream_) return;
  auto* rec = static_cast<tEvent_ChangeOpenMode*>(call.Data);
  call.Handled = true;
  if (rec->OldView == viewer_ && SwitchMode()) rec->NewView = viewer_;
}

// Closing may reach the object in two orders. If the window reports first, closing_ is set and the
// object is deleted here; if the view reports first, viewer_ becomes null and WindowClosed deletes
// it.
void thReportViewer::ViewerClosed(core::tEventCall&) {
  if (switching_) return;
  cellui::tView* gone = viewer_;
  Detach();
  if (!closing_) return;
  if (delete_file_ && !on_stream_ && !file_name_.empty()) {
    (void)gone;
    try {
      core::DeleteFileE(file_name_);
    } catch (const core::Exception&) {  // the window is going either way
    }
  }
  delete this;
}

void thReportViewer::WindowClosed(core::tEventCall&) {
  closing_ = true;
  if (viewer_ == nullptr) delete this;
}

bool NeedLogExport(core::TObject* source, cellui::tExport* target) {
  if (target != nullptr && target->Name() == print::kKindClipName) return false;
  // A source that is not a view becomes null here, fails both casts below and is therefore logged.
  auto* window = dynamic_cast<cellui::tView*>(source);
  if (dynamic_cast<dialogs::TFileEditor*>(window) == nullptr && dynamic_cast<dialogs::TTextBrowser*>(window) == nullptr)
    return true;
  if (FindHReportViewer(window) != nullptr) return dynamic_cast<dialogs::tFileSaveExport*>(target) == nullptr;
  if (dynamic_cast<print::tLazerPrinterExport*>(target) != nullptr || dynamic_cast<print::tPrinterExport*>(target) != nullptr)
    return true;
  return !print::BinDataExportSupported(dblayer::GetMainDataBase());
}

void AnswerNeedProtocol(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_NeedProtocolExport*>(call.Data);
  if (rec == nullptr) return;
  rec->Result = NeedLogExport(rec->Object, rec->Target) ? 1 : 0;
  call.Handled = true;
}

thReportViewer* FindHReportViewer(cellui::tView* view) {
  // Stays null when no handler answers; AnswerSelf fills it for a hooked view.
  thReportViewer* found = nullptr;
  if (view != nullptr) core::SendEvent(view, kEvFindReportViewer, &found);
  return found;
}

cellui::tWindow* CreateReportWindow(cellui::tAbsExportProtocoler* logger) {
  if (logger == nullptr) return nullptr;
  core::tStream* content = ReadStoredReport(logger->GetContentCode());
  if (content == nullptr) return nullptr;
  cellui::tWindow* w = dialogs::CreateTextWindowStm(content);
  if (w == nullptr) return nullptr;
  // The pointer is not kept: the object lives by the window's events and deletes itself.
  // SetOnStream takes effect because no file name is set yet.
  auto* viewer = new thReportViewer(w, logger);
  viewer->SetOnStream(true);
  viewer->SetWindowTitle(logger->GetSourceName());
  return w;
}

void ViewReportDB(cellui::tAbsExportProtocoler* logger) {
  if (logger == nullptr) return;
  // Holds the logger for the length of this call. The handler has its own lock, so a window that
  // stays open does not depend on this one.
  logger->Lock();
  struct tRelease {
    cellui::tAbsExportProtocoler* l;
    ~tRelease() { l->Unlock(); }
  } release{logger};
  cellui::tWindow* w = CreateReportWindow(logger);
  if (w == nullptr) return;
  dialogs::ShowWindow(w, dialogs::IsModalWindow());
}

}  // namespace print_top
