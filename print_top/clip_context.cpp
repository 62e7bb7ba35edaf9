/*
 * Logs each paste of a finished clipboard export into a file editor. MakeClipContext creates a
 * context, which hooks the clipboard target and the main database and announces itself by an
 * event. From then on BeforePaste hands the editor to Paste, which drives the logger from
 * StartExport through a dummy exporter to a finish or a cancel. Nobody has to delete the context:
 * Closes unhooks it and disposes it.
 */
#include "print_top/clip_context.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/file_streams.h"
#include "core/dates.h"
#include "core/files.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "print/print.h"

namespace print_top {

VT_DEFINE_CLASS(tClipContext, core::tSObject, 0)

namespace {

using H = core::tEventHandler;
constexpr size_t kTitleChars = 255;

// The clipboard from its read position to the end in a temporary stream; none when the read
// position is at or past the end.
std::unique_ptr<core::tStream> CopyUnread(print::tClip* clip) {
  core::tStream* from = clip->Stream();
  if (from == nullptr || clip->ReadPos < 0 || clip->ReadPos >= from->GetSize()) return nullptr;
  core::GetTempDir();
  auto copy = std::make_unique<core::tTempStream>("");
  // The position is put back after copying, because the paste itself still has to read this same
  // stream.
  const int32_t saved = from->GetPos();
  from->Seek(clip->ReadPos);
  // With 70000 unread bytes the pieces are 32768, 32768 and 4464.
  for (int32_t left = from->GetSize() - clip->ReadPos; left > 0;) {
    const int32_t piece = std::min(left, kPasteCopyBuffer);
    copy->CopyFrom(*from, piece);
    left -= piece;
  }
  from->Seek(saved);
  copy->Seek(0);
  return copy;
}

}  // namespace

tClipContext::tClipContext(core::tSObject* source, cellui::tExport* clip) : clip_(clip) {
  core::GetImportName(source, import_name_);
  logger_ = cellui::GetExportProtocoler(source);
  if (auto* log = dynamic_cast<print::tExportProtocoler*>(logger_)) log->FileType = print::kFileTypeText;
  core::InstallEventHandler(clip_, core::kEvClose, H::Of<&tClipContext::Closes>(this));
  core::InstallEventHandler(clip_, cellui::kEvExportPrepare, H::Of<&tClipContext::Closes>(this));
  core::InstallEventHandler(clip_, cellui::kEvClipBeforePaste, H::Of<&tClipContext::BeforePaste>(this));
  database_ = dblayer::GetMainDataBase();
  if (database_ != nullptr) core::InstallEventHandler(database_, core::kEvClose, H::Of<&tClipContext::Closes>(this));
}

tClipContext::~tClipContext() {
  Unhook();
  core::tSObject* hold = logger_;
  // Cleared before the unlock, so Logger() cannot give out a pointer whose lock is gone.
  logger_ = nullptr;
  if (hold != nullptr) cellui::UnlockExportProtocoler(hold);
}

// Safe to repeat: each pointer is nulled once its handlers are removed, so the destructor's call
// after Closes does nothing.
void tClipContext::Unhook() {
  if (clip_ != nullptr) {
    core::RemoveEventHandler(clip_, core::kEvClose, H::Of<&tClipContext::Closes>(this));
    core::RemoveEventHandler(clip_, cellui::kEvExportPrepare, H::Of<&tClipContext::Closes>(this));
    core::RemoveEventHandler(clip_, cellui::kEvClipBeforePaste, H::Of<&tClipContext::BeforePaste>(this));
    clip_ = nullptr;
  }
  if (database_ != nullptr) {
    core::RemoveEventHandler(database_, core::kEvClose, H::Of<&tClipContext::Closes>(this));
    database_ = nullptr;
  }
}

void tClipContext::DispatchById(core::tMessage& m) {
  if (m.MessageId == core::kMsgGetImportName && m.Extra != nullptr) {
    // The asker's buffer is a short string of 256 bytes (core::GetImportName).
    auto* out = static_cast<uint8_t*>(m.Extra);
    // The length byte holds at most 255, so a name of 300 characters is cut to 255 and fills the
    // buffer exactly.
    const size_t n = std::min<size_t>(import_name_.size(), 255);
    out[0] = uint8_t(n);
    std::memcpy(out + 1, import_name_.data(), n);
    return;
  }
  core::tSObject::DispatchById(m);
}

void tClipContext::Closes(core::tEventCall&) {
  // The clipboard holds another text now (or is gone): what is pasted later is not this
  // source's any more.
  Unhook();
  // The handlers must be gone before this point, as they are bound to this object. No member may
  // be touched after the dispose.
  tClipContext* self = this;
  core::DisposeObject(self);
}

void tClipContext::BeforePaste(core::tEventCall& call) { Paste(static_cast<core::tSObject*>(call.Data)); }

void tClipContext::Paste(core::tSObject* editor) {
  auto* file_editor = dynamic_cast<dialogs::TFileEditor*>(editor);
  auto* clip = dynamic_cast<print::tClip*>(clip_);
  if (file_editor == nullptr || clip == nullptr || logger_ == nullptr) return;
  core::Owned<cellui::tDummyExport> dummy(new cellui::tDummyExport());
  if (!logger_->StartExport()) return;
  if (logger_->GetSource() == nullptr) logger_->SetSource(this);
  auto* log = dynamic_cast<print::tExportProtocoler*>(logger_);
  // State 1 means the report's bytes must be stored too. In any other state the paste is finished
  // without data, so nothing is copied.
  const bool new_record = log == nullptr || log->State == 1;
  std::unique_ptr<core::tStream> pasted;
  if (new_record) {
    pasted = CopyUnread(clip);
    if (pasted == nullptr) {
      logger_->CancelExport();
      return;
    }
  }
  // The dummy lives only in this call, hence the reset to null at the end.
  logger_->SetExporter(dummy.get());
  cellui::tExport* fed = logger_->GetExporter();
  core::tSObject* source = logger_->GetSource();
  bool done = false;
  if (fed != nullptr && fed->PrepareForImport(source)) {
    dummy->StartTime = core::CurrentTime();
    dummy->Completed = 1;
    dummy->ExportType = print::kExportTypeFile;
    if (auto* w = dynamic_cast<cellui::tWindow*>(file_editor->Owner))
      dummy->SetFName(w->Title.substr(0, kTitleChars));
    fed->CloseImport(reinterpret_cast<intptr_t>(source), 0);
    done = new_record ? logger_->FinishExportData(pasted.get()) : logger_->FinishExport();
  } else if (fed != nullptr && fed->Prepared) {
    fed->CloseImport(reinterpret_cast<intptr_t>(source), 0);
  }
  // State is read again here, since the calls above may have changed it. An unfinished export in
  // another state is not cancelled.
  if (!done && (log == nullptr || log->State == 1)) logger_->CancelExport();
  logger_->SetExporter(nullptr);
}

void MakeClipContext(core::tSObject* source, cellui::tExport* clip) {
  if (clip == nullptr) return;
  auto* context = new tClipContext(source, clip);
  // The payload is on the stack: handlers may use it only during SendEvent.
  tEvent_ClipContext e{source, clip, context};
  core::SendEvent(core::GetAppEventList(), kEvClipContextMade, &e);
}

}  // namespace print_top
