/*
 * Collects exported text and delivers it to a file, the program's own clipboard or the system
 * clipboard, and lets the user pick among such targets from a menu. A target is driven in a fixed
 * order: prepare, then import pieces, then close. The stream-based targets share one owned stream
 * with a memory buffer before it, and deliver the result on close; the program's clipboard writes
 * to a stream of its own and keeps it afterwards for pasting. `Completed` carries the success of
 * an export from its start to its close, where the file target reads it before replacing an old
 * file.
 */
#include "print/export_targets.h"

#include <algorithm>

#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "print/result_files.h"

namespace print {

VT_DEFINE_CLASS(tStreamExport, cellui::tExport, 0)
VT_DEFINE_CLASS(tFileExport, tStreamExport, 0)
VT_DEFINE_CLASS(tClip, cellui::tExport, 0)
VT_DEFINE_CLASS(tWinClipExport, tStreamExport, 0)
VT_DEFINE_CLASS(tExpMaster, cellui::tAbsExpMaster, 0)

namespace {

// Stream counts are cast to uint16_t, so a piece must stay below 65536. 100000 bytes go as 65520
// and then 34480.
constexpr int32_t kCopyPiece = 0xFFF0;
constexpr size_t kPendingBytes = 64 * 1024;
constexpr size_t kFieldChars = 255;

bool DefaultFileChooser(std::string& name) {
  return dialogs::SaveDialog("Файл", "*.*", kHistoryExportFile, name);
}
tExportFileChooser g_file_chooser = &DefaultFileChooser;

void WriteAll(core::tStream& s, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), kCopyPiece);
    s.Write(bytes.data(), static_cast<uint16_t>(n));
    bytes.remove_prefix(n);
  }
}

// Copies `from` (from its start) to the end of `to`; `from`'s position is put back.
void CopyStream(core::tStream& from, core::tStream& to) {
  const int32_t saved = from.GetPos();
  const int32_t size = from.GetSize();
  std::string piece;
  from.Seek(0);
  // Only the position of `from` is restored; `to` is left at its new end.
  to.Seek(to.GetSize());
  try {
    for (int32_t at = 0; at < size;) {
      const int32_t n = std::min(size - at, kCopyPiece);
      piece.resize(size_t(n));
      from.Read(piece.data(), uint16_t(n));
      to.Write(piece.data(), uint16_t(n));
      at += n;
    }
  } catch (...) {
    from.Seek(saved);
    throw;
  }
  from.Seek(saved);
}

core::tStream* NewTempStream() {
  core::GetTempDir();
  return new core::tTempStream("");
}

void TargetCreator(cellui::tAbsExpMaster* master) {
  master->Insert(new tClip);
  master->Insert(new tFileExport);
  master->Insert(new tWinClipExport);
}

}  // namespace

// The answer starts at 0, so exports stay forbidden unless a handler of the event sets it.
bool ExportAllowed() {
  uint8_t allowed = 0;
  core::SendEvent(core::GetAppEventList(), kEvExportAllowed, &allowed);
  return allowed != 0;
}

// The default is the reverse of ExportAllowed: a kind is usable unless a handler sets `Refused`.
bool CanUseExport(cellui::tExport* kind, core::tSObject* source) {
  tEvent_CanUseExport rec{kind, source, 0};
  core::SendEvent(core::GetAppEventList(), kEvCanUseExport, &rec);
  return rec.Refused == 0;
}

tExportSettings& ExportSettings() {
  static tExportSettings settings;
  return settings;
}

// The swap leaves the former chooser in the parameter, so the caller can put it back later. With a
// null chooser the file target refuses to prepare.
tExportFileChooser SetExportFileChooser(tExportFileChooser chooser) {
  std::swap(g_file_chooser, chooser);
  return chooser;
}

// ---- Stream target --------------------------------------------------------------------------

tStreamExport::~tStreamExport() { FreeStream(); }

// Takes ownership of `stream`. The former stream is disposed and its buffered text dropped
// unwritten, so call FlushPending first if that text matters, and never pass the stream already
// held.
void tStreamExport::SetStream(core::tStream* stream) {
  FreeStream();
  stream_ = stream;
  write_failed_ = false;
}

void tStreamExport::FreeStream() {
  pending_.clear();
  core::tStream* s = stream_;
  stream_ = nullptr;
  if (s != nullptr) core::DisposeObject(s);
}

// The buffer is emptied before the write, so a failed write is not repeated by the next flush. The
// failure is remembered in `write_failed_` until the next SetStream, and the file target checks it
// at close.
void tStreamExport::FlushPending() {
  if (stream_ == nullptr || pending_.empty()) return;
  std::string bytes;
  bytes.swap(pending_);
  try {
    WriteAll(*stream_, bytes);
  } catch (...) {
    write_failed_ = true;
    throw;
  }
}

// Flushes first, so that the size and contents the caller sees include all text imported so far.
// It can therefore throw a write error.
core::tStream* tStreamExport::Stream() {
  FlushPending();
  return stream_;
}

bool tStreamExport::StartExport(core::tSObject* source, void* arg, bool ready) {
  Prepared = 0;
  if (!ready) return false;
  StartTime = core::CurrentTime();
  // The export counts as successful from here on, until something clears the flag. It is set
  // before the prepare hook, whose answer becomes the result.
  Completed = 1;
  const cellui::tExportHooks& hooks = cellui::ExportHooks();
  if (hooks.prepare == nullptr) return true;
  return hooks.prepare(this, source, arg);
}

bool tStreamExport::ImportChar(std::string_view text) {
  if (stream_ == nullptr) return true;
  pending_.append(text);
  // Small texts are gathered to save writes. With 65000 bytes held, another 1000 makes 66000,
  // which passes the 65536 limit and is written as pieces of 65520 and 480.
  if (pending_.size() >= kPendingBytes) FlushPending();
  return true;
}

// The order matters: the buffer reaches the stream, FinishStream delivers it, and only then does
// the close hook run, still seeing `FileName` and `Completed`. The local guard hides the target,
// clears the name and frees the stream on every way out, including an exception from any of these
// steps.
void tStreamExport::CloseImport(intptr_t a, intptr_t b) {
  struct tReset {
    tStreamExport* target;
    ~tReset() {
      try {
        target->SetVisible(false);
      } catch (...) {
        // The stream is freed all the same.
      }
      target->FileName.clear();
      target->FreeStream();
    }
  } reset{this};
  FlushPending();
  FinishStream();
  const cellui::tExportHooks& hooks = cellui::ExportHooks();
  if (hooks.close != nullptr) hooks.close(this, a, b);
  StartTime = 0;
  Completed = 0;
}

// ---- File -----------------------------------------------------------------------------------

tFileExport::~tFileExport() { DropBeside(); }

// The stream is freed before the deletion, so the file is not deleted while the target still holds
// it. With `beside_` empty no file is deleted, which protects a result already in place or written
// directly under its own name.
void tFileExport::DropBeside() {
  FreeStream();
  if (beside_.empty()) return;
  platform::GetEnv().DeleteFile(beside_);
  beside_.clear();
}

// An empty `beside_` means the text went straight into the named file, so there is nothing to
// move.
void tFileExport::FinishStream() {
  if (beside_.empty()) return;
  // An export that failed to be written, or did not succeed (broken off by the user, its log
  // not written), never takes the old file's place: the close drops it.
  if (WriteFailed() || Completed == 0) {
    Completed = 0;
    return;
  }
  platform::Env& env = platform::GetEnv();
  // Whole on the disk before it takes the old file's place.
  Stream()->Flush();
  // Releases the file before it is moved. From here on, the close hook finds no stream on this
  // target.
  FreeStream();
  // On failure `beside_` stays set, so the guard in CloseImport deletes the unplaced file while
  // the exception passes.
  if (const uint32_t rc = PutResultInPlace(env, beside_, core::OsFileName(FileName))) {
    Completed = 0;
    core::RaiseFileStreamError(FileName, core::stWriteError, int(rc));
  }
  beside_.clear();
}

void tFileExport::CloseImport(intptr_t a, intptr_t b) {
  // Whatever stops the close leaves no file beside the name.
  struct tDrop {
    tFileExport* target;
    ~tDrop() { target->DropBeside(); }
  } drop{this};
  tStreamExport::CloseImport(a, b);
}

bool tFileExport::DoPrepareForImport(core::tSObject* source, void* arg) {
  Prepared = 0;
  std::string name;
  if (!g_file_chooser || !g_file_chooser(name) || name.empty()) return false;
  DropBeside();
  SetFName(name);
  // There are three ways to open the file. Appending to an existing file opens it and continues at
  // its end. Otherwise a new file is written beside the target and moved over it at close, or, if
  // that cannot be arranged, the target itself is created anew. Appending to a missing file counts
  // as creating it.
  if (!ExportSettings().AppendToFile || !core::FileExists(FileName)) {
    platform::Env& env = platform::GetEnv();
    const std::string target = core::OsFileName(FileName);
    std::string beside;
    if (ReplaceableResult(env, target) && CreateBesideResult(env, target, &beside) == 0) {
      // Recorded before the stream is opened, so that DropBeside can still remove the file if
      // opening throws.
      beside_ = beside;
      SetStream(new core::tDosStream(core::SystemFileName(beside), core::kStreamCreateMode));
    } else {
      SetStream(new core::tDosStream(FileName, core::kStreamCreateMode));
    }
  } else {
    auto* s = new core::tDosStream(FileName, core::kOpenAccessReadWrite | 0x20);
    SetStream(s);
    s->Seek(s->GetSize());
  }
  return StartExport(source, arg, Stream() != nullptr);
}

// ---- The program's clipboard ----------------------------------------------------------------

tClip::tClip() {
  try {
    stream_ = NewTempStream();
  } catch (const core::Exception&) {
    // Without its file the clipboard takes nothing.
    stream_ = nullptr;
  }
}

tClip::~tClip() {
  core::tStream* s = stream_;
  stream_ = nullptr;
  if (s != nullptr) core::DisposeObject(s);
}

// Empties the clipboard for the new text and puts the reading position back to the start. Unlike
// the stream targets, it does not go through StartExport, so the prepare hook is not called.
bool tClip::DoPrepareForImport(core::tSObject*, void*) {
  Prepared = 0;
  if (stream_ != nullptr) {
    ReadPos = 0;
    stream_->Seek(0);
    stream_->Truncate();
  }
  return true;
}

bool tClip::ImportChar(std::string_view text) {
  if (stream_ != nullptr) WriteAll(*stream_, text);
  cellui::tCommandSet paste;
  paste.set(kCmdPaste);
  cellui::EnableCommands(paste);
  return true;
}

// The stream is kept, since its text must remain for pasting; the next prepare empties it.
void tClip::CloseImport(intptr_t, intptr_t) { SetVisible(false); }

// Gives one field's worth of text from `ReadPos`, without moving it: at most 255 bytes, cut at the
// first line end, then stripped of outer spaces. "  12.50 \r\nabc" gives "12.50"; a blank line
// gives an empty string.
std::string tClip::GetFS() {
  if (stream_ == nullptr || stream_->GetSize() == 0) return std::string();
  const int32_t size = stream_->GetSize();
  const int32_t at = std::clamp(ReadPos, 0, size);
  std::string text(size_t(std::min<int32_t>(size - at, int32_t(kFieldChars))), '\0');
  stream_->Seek(at);
  if (!text.empty()) stream_->Read(text.data(), uint16_t(text.size()));
  const size_t line_end = text.find("\r\n");
  if (line_end != std::string::npos) text.resize(line_end);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void tClip::DispatchById(core::tMessage& m) {
  if (m.MessageId == cellui::kMsgGetClipboardText && m.Extra != nullptr) {
    static_cast<cellui::tClipboardText*>(m.Extra)->Text = GetFS();
    return;
  }
  cellui::tExport::DispatchById(m);
}

// ---- The system clipboard -------------------------------------------------------------------

tWinClipExport::~tWinClipExport() { FreeWriter(); }

void tWinClipExport::FreeWriter() {
  core::tWindowsClipboardWriter* w = writer_;
  writer_ = nullptr;
  if (w != nullptr) core::DisposeObject(w);
}

bool tWinClipExport::DoPrepareForImport(core::tSObject* source, void* arg) {
  Prepared = 0;
  FreeWriter();
  SetStream(nullptr);
  try {
    SetStream(NewTempStream());
    return StartExport(source, arg, true);
  } catch (...) {
    Completed = 0;
    throw;
  }
}

// Text lies either in the writer or in the stream. When more arrives after a whole stream was
// taken, the writer's bytes move to the stream first, which keeps the order.
void tWinClipExport::MovePendingWriter() {
  if (writer_ == nullptr) return;
  if (Stream() != nullptr) {
    Stream()->Seek(Stream()->GetSize());
    WriteAll(*Stream(), std::string_view(writer_->Memory(), size_t(writer_->GetLength())));
  }
  FreeWriter();
}

bool tWinClipExport::ImportChar(std::string_view text) {
  MovePendingWriter();
  return tStreamExport::ImportChar(text);
}

bool tWinClipExport::ImportStream(core::tStream* s) {
  if (s == nullptr) return ImportChar(std::string_view());
  // Stream() flushes the buffer, so text imported earlier makes the size non-zero and rules out
  // this shortcut.
  if (writer_ == nullptr && Stream() != nullptr && Stream()->GetSize() == 0) {
    // One whole stream goes into the clipboard's block directly, not through the file.
    const int32_t size = s->GetSize();
    const int32_t saved = s->GetPos();
    writer_ = new core::tWindowsClipboardWriter;
    writer_->SetLength(size);
    s->Seek(0);
    try {
      for (int32_t at = 0; at < size;) {
        const int32_t n = std::min(size - at, kCopyPiece);
        s->Read(writer_->Memory() + at, uint16_t(n));
        at += n;
      }
    } catch (...) {
      s->Seek(saved);
      FreeWriter();
      throw;
    }
    s->Seek(saved);
    return true;
  }
  MovePendingWriter();
  if (Stream() != nullptr) CopyStream(*s, *Stream());
  return true;
}

void tWinClipExport::CloseImport(intptr_t a, intptr_t b) {
  try {
    if (writer_ != nullptr) {
      writer_->Commit();
      FreeWriter();
    } else if (Stream() != nullptr) {
      core::WinClip_SetFromStream(*Stream());
    }
  } catch (...) {
    // The base close is not reached on this path, so its cleanup is done here and the close hook
    // does not run.
    FreeWriter();
    SetVisible(false);
    FileName.clear();
    SetStream(nullptr);
    throw;
  }
  tStreamExport::CloseImport(a, b);
}

// ---- The master -----------------------------------------------------------------------------

std::vector<tKindMenuLine> tExpMaster::KindMenu(core::tSObject* source) {
  std::vector<tKindMenuLine> lines;
  for (int i = 0; i < Count(); ++i) {
    auto* kind = dynamic_cast<cellui::tExport*>(At(i));
    if (kind == nullptr || (kind->Kind() & 2) == 0 || !CanUseExport(kind, source)) continue;
    std::string name = kind->Name();
    // The command carries the index in the master, not the line number, so kinds left out of the
    // menu do not shift the others.
    const uint16_t command = uint16_t(kCmdFirstKind + i);
    // A leading '-' sets the kind apart with blank lines, never two in a row: "A", "-B", "-C"
    // gives A, blank, B, blank, C.
    if (!name.empty() && name.front() == '-') {
      if (!lines.empty() && !lines.back().Name.empty()) lines.push_back({});
      lines.push_back({name.substr(1), command});
      lines.push_back({});  // dropped below when nothing follows
    } else {
      lines.push_back({std::move(name), command});
    }
  }
  if (!lines.empty() && lines.back().Name.empty()) lines.pop_back();
  return lines;
}

// Returns the master's own entry, not a new target, or null when exports are forbidden, nothing
// can be offered or the user cancels.
cellui::tExport* tExpMaster::GetImportObj(core::tSObject* source) {
  if (cellui::ExportMaster() != this || !ExportAllowed()) return nullptr;
  const std::vector<tKindMenuLine> lines = KindMenu(source);
  if (lines.empty()) return nullptr;
  cellui::TMenuItem* items = nullptr;
  // Each new item is linked in front of those already built, so going backwards yields the menu in
  // its proper order.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    items = it->Name.empty() ? cellui::NewLine(items)
                             : cellui::NewItem(it->Name, "", 0, it->Command, kHelpKindMenu, items);
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || cellui::Desktop() == nullptr) {
    // The items have no owner yet; wrapping them in a menu lets DisposeMenu free the whole chain.
    cellui::TMenu* unused = cellui::NewMenu(items);
    cellui::DisposeMenu(unused);
    return nullptr;
  }
  cellui::ExecLocalMenu(cellui::Desktop(), items);
  cellui::TEvent e;
  app->GetPendingEvent(e);
  if (e.What != cellui::evCommand || e.Command == cellui::cmCancel) return nullptr;
  const int index = int(e.Command) - kCmdFirstKind;
  // The pending event may hold some other command, so the index is checked before use.
  if (index < 0 || index >= Count()) return nullptr;
  return dynamic_cast<cellui::tExport*>(At(index));
}

void InitExportTargets() { cellui::RegisterExportCreator(&TargetCreator); }

}  // namespace print
