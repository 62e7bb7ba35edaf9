// The stream, file and memo editors.
#include "dialogs/file_editor.h"
#include "dialogs/safe_save.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/app_hooks.h"
#include "core/case_tables.h"
#include "core/dates.h"
#include "core/system_hooks.h"
#include "core/format.h"
#include "core/code_pages.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/memory_stream.h"
#include "core/object_stream.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/whole_files.h"

namespace dialogs {

using cellui::TEvent;
using cellui::tRect;

// Editors of text that comes from a stream, a file or a caller's fixed memory block, and the
// windows that hold them. A file is read whole, checked against the size and line limits and put
// into the editor's buffer; a save travels as events from Save through OnSave to SaveFile,
// DefaultSaveFile and WriteFile, which builds the new file beside the old one and then swaps them.
// StartSaving and FinishSaving bracket each save and nest, so that a save-as and the save inside
// it make one log entry. Memos share their memory block with an expanded copy of themselves, which
// is why text is stored before that copy opens and loaded again after it closes. File names given
// from outside pass CheckPathInDBDir before the disk is touched.
VT_DEFINE_CLASS(tStreamEditor, tAdvEditor, 0)
VT_DEFINE_CLASS(TFileEditor, tStreamEditor, 72)
VT_DEFINE_CLASS(TMemo, tAdvEditor, 71)
VT_DEFINE_CLASS(TEditWindow, cellui::tWindow, 74)
VT_DEFINE_CLASS(tExpandedMemo, TMemo, 0)
VT_DEFINE_CLASS(tFileSaveExport, cellui::tDummyExport, 0)

namespace {
constexpr uint16_t kFileEditorHelp = 1301;
// Serves also as the mark by which PrepareMemo knows a memo it has already set up.
constexpr const char* kMemoStatusId = "JN8CATQCG";
// Names go to the dialog hook as a length byte followed by the text, so 255 bytes is the most that
// one can carry.
constexpr uint16_t kMaxName = 255;

// Every question to the user in these editors goes through here: an installed hook replaces the
// default dialogs completely, and its answer is returned unchanged.
uint16_t AskHook(int code, void* data) {
  const tEditorDialog& hook = EditorDialogHook();
  return hook ? hook(code, data) : DefEditorDialog(code, data);
}

std::string TooLarge(std::string_view name) {
  return "Слишком большой размер " + std::string(name) + ". Редактирование невозможно.";
}

// "/a/x.txt" gives "/a", "/x.txt" gives "/" and a bare "x.txt" gives ".", so the result can be
// handed on as a directory in each case.
std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The name with its extension replaced by ".BAK".
std::string BackupName(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A dot counts only after the last slash: "/docs/x.txt" becomes "/docs/x.BAK", while
  // "/v1.2/notes" has no extension and becomes "/v1.2/notes.BAK".
  const size_t dot = path.rfind('.');
  const std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                               ? path.substr(0, dot)
                               : path;
  return stem + ".BAK";
}

// The bytes of a regular file, at most one past the editor's limit: a FIFO would wait for a
// writer and a device never ends, so neither is opened. 0 or the error.
uint32_t ReadTextFile(platform::Env& env, const std::string& name, std::string* text) {
  const platform::OpenMode mode{
      .read = true, .share_read = true, .share_write = true, .regular_only = true};
  platform::FileHandle h = platform::kInvalidHandle;
  if (uint32_t rc = env.OpenFile(name, mode, &h)) return rc;
  text->clear();
  char buffer[4096];
  uint32_t rc = 0;
  size_t done = 0;
  // The loop ends only once the text has passed the limit, not when it reaches it. A file that is
  // too long therefore comes back longer than kMaxEditorText, and LoadFile can refuse it instead
  // of showing a cut text.
  while (text->size() <= kMaxEditorText &&
         (rc = env.ReadFile(h, buffer, sizeof buffer, &done)) == 0 && done > 0)
    text->append(buffer, done);
  env.CloseFile(h);
  return rc;
}

}  // namespace

// ---- Stream editor ------------------------------------------------------------------------

tStreamEditor::tStreamEditor() = default;

tStreamEditor::tStreamEditor(const tRect& bounds, cellui::tScrollBar* h_scroll,
                             cellui::tScrollBar* v_scroll, cellui::tIndicator* indicator)
    : tAdvEditor(bounds, h_scroll, v_scroll, indicator, 0) {
  HelpCtx = kFileEditorHelp;
  // The base was given a buffer size of 0, so the buffer is made here, before SetBufLen works on
  // it.
  InitBuffer();
  SetBufLen(0);
}

void tStreamEditor::InitBuffer() {
  BufSize = 4096;
  Buffer.assign(BufSize, 0);
}

// Sizes up to 61440 are rounded up to whole 4096-byte steps, so 5000 asks for 8192; anything
// larger gets kMaxEditorText. Returns false, with the buffer untouched, when the present text
// together with DelCount would not fit the new size.
bool tStreamEditor::SetBufSize(uint32_t size) {
  const uint32_t wanted = size <= 61440 ? (size + 4095) / 4096 * 4096 : kMaxEditorText;
  if (wanted == BufSize) return true;
  if (wanted < uint32_t(BufLen) + DelCount) return false;
  ResizeBuffer(uint16_t(wanted));
  return true;
}

// Reads the whole stream from its start, whatever its position. The text is checked in a separate
// string first, so one that is too large raises while the editor still holds its old contents.
void tStreamEditor::LoadFromStream(core::tStream& s, std::string_view name) {
  s.Seek(0);
  const int32_t size = s.GetSize();
  if (size > kMaxEditorText) core::Raise(core::EError(TooLarge(name)));
  std::string text(size_t(std::max(size, 0)), '\0');
  if (size > 0) s.ReadRaw(text.data(), text.size());
  // More lines than the editor can number would show as an empty text and be edited blind.
  if (EditorLineCount(text) > kMaxEditorLines) core::Raise(core::EError(TooLarge(name)));
  // Emptied before resizing, because SetBufSize refuses a size smaller than the text now held, and
  // the old text is about to go anyway.
  SetBufLen(0);
  if (!SetBufSize(uint32_t(size))) {
    AskHook(edOutOfMemory, nullptr);
    SetBufLen(0);
    return;
  }
  // The text goes to the tail of the buffer, leaving the free space in front of it: 100 bytes in a
  // buffer of 4096 start at 3996. SetBufLen must come after the copy, and the memo follows the
  // same layout.
  std::copy(text.begin(), text.end(), Buffer.begin() + (BufSize - size));
  SetBufLen(uint16_t(size));
}

void tStreamEditor::SaveToStream(core::tStream& s) {
  const std::string text = Text();
  if (!text.empty()) s.WriteRaw(text.data(), text.size());
  // Reached only when the write did not raise, so a failed write leaves the text marked as
  // modified.
  Modified = false;
  DoUpdate();
}

// The editor does not know where its text goes: whoever handles the event saves it and sets the
// byte on failure. The byte starts at 0, so an event that nobody handles counts as a success.
bool tStreamEditor::Save() {
  uint8_t failed = 0;
  core::SendEvent(this, kEvEditorSave, &failed);
  return failed == 0;
}

// Command 0 and an unmodified text pass without a question. Otherwise cmCancel keeps the view
// open, 12 saves and lets the view go only if that worked, and any other answer drops the changes.
// The preset 13 is such an answer, so with no handler for the question the changes are dropped
// too.
bool tStreamEditor::Valid(uint16_t command) {
  if (command == 0 || !Modified) return true;
  uint16_t answer = 13;
  core::SendEvent(this, kEvEditorAskSave, &answer);
  if (answer == cellui::cmCancel) return false;
  if (answer == 12) {
    // Asked on the way out, where nobody else would show why the save failed: shown here,
    // and the view stays with its text.
    try {
      return Save();
    } catch (const std::exception& x) {
      if (!core::RemovableException(x)) throw;
      core::ShowException(x, nullptr);
      return false;
    }
  }
  // Cleared so that a second Valid call on the way out does not ask again about changes already
  // given up.
  Modified = false;
  return true;
}

void tStreamEditor::UpdateCommands() {
  TEditor::UpdateCommands();
  SetCmdState(cmSave, true);
}

namespace {
// Puts `item` after the first top-level item of `command`; false (item freed) without one.
bool InsertAfter(cellui::TMenuItem* menu, uint16_t command, cellui::TMenuItem* item) {
  for (cellui::TMenuItem* at = menu; at != nullptr; at = at->Next) {
    if (at->Command != command || at->IsDelimiter()) continue;
    item->Next = at->Next;
    at->Next = item;
    return true;
  }
  delete item;
  return false;
}
}  // namespace

cellui::TMenuItem* AddToMenu_Save(cellui::TMenuItem* menu) {
  InsertAfter(menu, cmUndo,
              cellui::NewItem("~С~охранить", "F2", cellui::kbF2, cmSave, 468, nullptr));
  return menu;
}

cellui::TMenuItem* AddToMenu_SaveAs(cellui::TMenuItem* menu) {
  auto* item = cellui::NewItem("Со~х~ранить как ...", "", 0, cmSaveAs, 469, nullptr);
  // The item goes right after the save item if the menu has one, otherwise after undo. TFileEditor
  // builds its menu on top of tStreamEditor's, so there the save item has already been tried.
  bool has_save = false;
  for (cellui::TMenuItem* at = menu; at != nullptr && !has_save; at = at->Next)
    has_save = at->Command == cmSave && !at->IsDelimiter();
  InsertAfter(menu, has_save ? cmSave : cmUndo, item);
  return menu;
}

cellui::TMenuItem* tStreamEditor::BuildMenuStep(cellui::TMenuItem* menu) {
  return AddToMenu_Save(tAdvEditor::BuildMenuStep(menu));
}

cellui::TMenuItem* TFileEditor::BuildMenuStep(cellui::TMenuItem* menu) {
  return AddToMenu_SaveAs(tStreamEditor::BuildMenuStep(menu));
}

void tStreamEditor::HandleEvent(TEvent& e) {
  TEditor::HandleEvent(e);
  if (e.What == cellui::evCommand && e.Command == cmSave) {
    Save();
    ClearEvent(e);
  }
}

// ---- File editor --------------------------------------------------------------------------

TFileEditor::TFileEditor() { InstallHandlers(); }

TFileEditor::TFileEditor(const tRect& bounds, cellui::tScrollBar* h_scroll, cellui::tScrollBar* v_scroll,
                         cellui::tIndicator* indicator, std::string_view file_name)
    : tStreamEditor(bounds, h_scroll, v_scroll, indicator) {
  // Installed before anything is loaded. The default constructor does the same, so an editor
  // restored from a stream also answers the save events.
  InstallHandlers();
  if (!file_name.empty()) {
    CheckPathInDBDir(file_name);
    platform::GetEnv().FullPath(file_name, &FileName);
    LoadFile();
  }
}

void TFileEditor::InstallHandlers() {
  core::InstallEventHandler(this, kEvEditorSave, core::tEventHandler::Of<&TFileEditor::OnSave>(this));
  core::InstallEventHandler(this, kEvEditorAskSave,
                            core::tEventHandler::Of<&TFileEditor::OnAskSave>(this));
}

// Fills the editor from FileName. Errors 2 and 3 mean that the file does not exist yet: the editor
// starts empty and the first save creates it. Any other error raises, as an empty text shown for
// an unreadable file could be saved over it.
void TFileEditor::LoadFile() {
  platform::Env& env = platform::GetEnv();
  platform::FileInfo info;
  const uint32_t err = env.GetFileInfo(FileName, &info);
  if (err == 2 || err == 3) {
    SetBufLen(0);
    return;
  }
  if (err == 0 && info.size > kMaxEditorText)
    core::Raise(core::EError(TooLarge("файла " + FileName)));
  std::string text;
  if (err != 0 || ReadTextFile(env, FileName, &text) != 0)
    core::Raise(core::EError("Ошибка открытия файла " + FileName));
  // It grew past the limit since it was measured.
  if (text.size() > kMaxEditorText) core::Raise(core::EError(TooLarge("файла " + FileName)));
  // The bytes go through a memory stream so that LoadFromStream applies its line limit and buffer
  // sizing here as well.
  core::tRamStream s(16, 4096);
  if (!text.empty()) s.WriteRaw(text.data(), text.size());
  LoadFromStream(s, "файла " + FileName);
  // Its bytes stay as they are, so nothing is lost on a save; the user learns why the
  // letters look wrong instead of finding out later.
  if (core::IsUtf8Text(text))
    core::MessageBox(core::Format("Файл %s записан в кодировке UTF-8, а редактор показывает текст в "
                                  "кодировке 866: буквы вне латиницы видны неверно. Байты файла "
                                  "сохраняются такими, как показаны.",
                                  FileName.c_str()),
                     cellui::mfWarning | cellui::mfOKButton);
}

// A failure already set by an earlier handler is left alone. An untitled text is sent to SaveAs
// even when unmodified, while a named one without changes is not written and counts as saved.
void TFileEditor::OnSave(core::tEventCall& call) {
  auto* failed = static_cast<uint8_t*>(call.Data);
  if (*failed != 0) return;
  if (FileName.empty()) *failed = SaveAs() ? 0 : 1;
  else if (Modified) *failed = SaveFile() ? 0 : 1;
}

void TFileEditor::OnAskSave(core::tEventCall& call) {
  auto* answer = static_cast<uint16_t*>(call.Data);
  if (FileName.empty()) {
    *answer = AskHook(edSaveUntitled, nullptr);
  } else {
    // The hook expects a length byte and then the characters, so a path of more than 255 bytes is
    // shown cut. Only the question is affected; FileName itself stays whole.
    uint8_t name[256] = {};
    name[0] = uint8_t(std::min<size_t>(FileName.size(), kMaxName));
    std::memcpy(name + 1, FileName.data(), name[0]);
    *answer = AskHook(edSaveModify, name);
  }
}

// DefaultSaveFile travels with the event as its default handler, so a handler installed for
// kEvEditorSaveFile has a say in how the file is written.
bool TFileEditor::SaveFile() {
  uint8_t failed = 0;
  core::SendEventEx(this, kEvEditorSaveFile, &failed,
                    core::tEventHandler::Of<&TFileEditor::DefaultSaveFile>(this));
  return failed == 0;
}

// Failure is set first and taken back only after WriteFile returns, so a refused start and an
// exception both report it. A refused StartSaving has already cleaned up after itself and must not
// be matched by FinishSaving.
void TFileEditor::DefaultSaveFile(core::tEventCall& call) {
  auto* failed = static_cast<uint8_t*>(call.Data);
  *failed = 1;
  if (!StartSaving()) return;
  if (SaveExport != nullptr) SaveExport->SetFName(FileName);
  try {
    WriteFile();
  } catch (...) {
    // The editor stays modified; the save is logged as failed and the error goes on.
    FinishSaving(false);
    throw;
  }
  *failed = 0;
  // The time is read back from the disk after the write, so the log entry gets the time of the
  // file just placed. It has to be set before FinishSaving, which closes the entry and disposes
  // SaveExport.
  platform::FileInfo info;
  if (SaveExport != nullptr && platform::GetEnv().GetFileInfo(FileName, &info) == 0)
    SaveExport->FileTime = core::DosDateTime(info.modified_millis);
  FinishSaving(true);
}

namespace {
// The names a save makes beside the file, deleted when the save is over whatever happened.
struct SaveTemps {
  platform::Env& env;
  std::string text, backup, aside;
  ~SaveTemps() {
    for (const std::string* name : {&text, &backup, &aside})
      if (!name->empty()) env.DeleteFile(*name);
  }
};

// A new file beside `near` holding `bytes`, written through and closed; 0 or the error.
uint32_t WriteNewFile(platform::Env& env, const std::string& near, std::string_view bytes,
                      std::string* name) {
  // An empty name tells the caller that nothing was created, which WriteFile reports as
  // stInitError instead of stWriteError. After any later failure the name stays set, so that
  // SaveTemps deletes the partial file.
  if (uint32_t rc = env.CreateUniqueFile(DirOf(near), "ed", name)) {
    name->clear();
    return rc;
  }
  platform::OpenMode mode;
  mode.write = true;
  platform::FileHandle h = platform::kInvalidHandle;
  if (uint32_t rc = env.OpenFile(*name, mode, &h)) return rc;
  uint32_t rc = 0;
  for (size_t done_total = 0; rc == 0 && done_total < bytes.size();) {
    size_t done = 0;
    rc = env.WriteFile(h, bytes.data() + done_total, bytes.size() - done_total, &done);
    // A write may take only part of the bytes, hence the loop. One that succeeds with no progress
    // is treated as a full disk, since otherwise the loop would never end.
    if (rc == 0 && done == 0) rc = platform::kErrorDiskFull;
    done_total += done;
  }
  // The data is flushed before the file can replace the old one. The close runs even after an
  // error, and its own error is returned only when nothing failed earlier.
  if (rc == 0) rc = env.FlushFile(h);
  const uint32_t closed = env.CloseFile(h);
  return rc != 0 ? rc : closed;
}

// A copy of the file beside it, made through the Env (so a full device shows here, not later).
uint32_t CopyBeside(platform::Env& env, const std::string& from, std::string* name) {
  std::string bytes;
  if (uint32_t rc = platform::ReadWholeFile(env, from, &bytes)) return rc;
  return WriteNewFile(env, from, bytes, name);
}
}  // namespace

// The folder changes only when everything is ready: the new text and the copy of the old file
// are complete files under temporary names first; an old ".BAK" is set aside, not deleted, until
// the new text has taken the file's place, and is put back when that fails. Any failure raises
// the file stream's error naming the file and leaves the file and its ".BAK" as they were.
void TFileEditor::WriteFile() {
  platform::Env& env = platform::GetEnv();
  SaveTemps temps{env, {}, {}, {}};
  // Raises, so no step below a call to it runs. The destructor of temps, declared above, then
  // removes whatever temporary files are still listed.
  auto fail = [&](int status, uint32_t rc) { core::RaiseFileStreamError(FileName, status, int(rc)); };
  platform::FileInfo old;
  const uint32_t probe = env.GetFileInfo(FileName, &old);
  if (probe != 0 && probe != 2 && probe != 3) fail(core::stError, probe);
  const bool exists = probe == 0;
  // Refused as opening it for writing in place would be, before anything is written.
  if (exists) {
    if (uint32_t rc = CheckReplaceable(FileName)) fail(core::stInitError, rc);
  }
  if (uint32_t rc = WriteNewFile(env, FileName, Text(), &temps.text))
    fail(temps.text.empty() ? core::stInitError : core::stWriteError, rc);
  // The unique file is private; the text gets what a file written in place would have.
  if (uint32_t rc = env.SetPermissionsLike(temps.text, FileName)) fail(core::stError, rc);
  const std::string bak = BackupName(FileName);
  // Names are found whatever their letters' case, so "x.bak" is its own backup name too.
  const bool backup = exists && (EditorFlags() & efBackupFiles) != 0 &&
                      core::UpperCase(bak) != core::UpperCase(FileName);
  bool bak_existed = false;
  if (backup) {
    if (uint32_t rc = CopyBeside(env, FileName, &temps.backup))
      fail(temps.backup.empty() ? core::stInitError : core::stWriteError, rc);
    // The copy is as readable as the file it copies, no more, no less.
    if (uint32_t rc = env.SetPermissionsLike(temps.backup, FileName)) fail(core::stError, rc);
    platform::FileInfo info;
    bak_existed = env.GetFileInfo(bak, &info) == 0;
    if (bak_existed) {
      // A fresh name, freed again so that the old ".BAK" moves there as it is.
      if (uint32_t rc = env.CreateUniqueFile(DirOf(FileName), "ed", &temps.aside)) {
        temps.aside.clear();
        fail(core::stInitError, rc);
      }
      env.DeleteFile(temps.aside);
      if (uint32_t rc = env.RenameFile(bak, temps.aside)) fail(core::stError, rc);
    }
    // From here the old text is under the ".BAK" name and also still under its own, because the
    // backup is a copy. The file the user knows is never missing while the new text waits.
    if (uint32_t rc = env.RenameFile(temps.backup, bak)) {
      if (bak_existed && env.RenameFile(temps.aside, bak) == 0) temps.aside.clear();
      fail(core::stError, rc);
    }
    temps.backup.clear();
  }
  // An existing file is replaced in one call; a new one has nothing to replace and is renamed into
  // place.
  const uint32_t placed =
      exists ? env.ReplaceFile(temps.text, FileName) : env.RenameFile(temps.text, FileName);
  if (placed != 0) {
    if (backup) {
      // The copy just made goes; the old ".BAK" comes back.
      env.DeleteFile(bak);
      if (bak_existed && env.RenameFile(temps.aside, bak) == 0) temps.aside.clear();
    }
    fail(core::stError, placed);
  }
  // The temporary name now belongs to the file itself. An old ".BAK" that was set aside stays
  // listed in temps and is deleted on return, its place having been taken by the new copy.
  temps.text.clear();
  env.SyncDirectory(DirOf(FileName));
  Modified = false;
  DoUpdate();
}

TFileEditor::~TFileEditor() { CancelSaving(); }

// Opens one level of a save. SaveAs opens level 1 and the DefaultSaveFile inside it level 2, but
// only the step from 0 creates the export object and starts the log. On false everything has been
// released and no FinishSaving may follow.
bool TFileEditor::StartSaving() {
  if (SavingDepth < 0) return false;
  if (SavingDepth == 0) {
    // Only the outermost save is logged.
    Protocoler = cellui::GetExportProtocoler(this);
    SaveExport = new tFileSaveExport();
    cellui::tExport* target = SaveExport;
    if (Protocoler != nullptr) {
      Protocoler->SetExporter(SaveExport);
      if (!Protocoler->StartExport()) {
        CancelSaving();
        return false;
      }
      // After the start the protocoler may hold a different exporter from the one it was given.
      // That one is asked to prepare, and FinishSaving looks it up in the same way.
      if (cellui::tExport* exporter = Protocoler->GetExporter()) target = exporter;
    }
    if (!target->PrepareForImport(this)) {
      if (Protocoler != nullptr) Protocoler->CancelExport();
      CancelSaving();
      return false;
    }
    SaveExport->StartTime = core::TimeMs();
    SaveExport->Success = 1;
    SaveExport->Kind = 4;
    StartName = FileName;
  }
  ++SavingDepth;
  return true;
}

// Closes one level. A failure at any level sets Success to 0 and a later success does not raise it
// again, so the outermost level logs the whole save as failed. Without an open level it does
// nothing, which makes a call after CancelSaving harmless.
void TFileEditor::FinishSaving(bool success) {
  if (SavingDepth <= 0) return;
  --SavingDepth;
  if (!success && SaveExport != nullptr) SaveExport->Success = 0;
  if (SavingDepth > 0 || SaveExport == nullptr) return;
  // The log names the file the save began with (a save-as may have changed it since).
  const std::string current = FileName;
  // DispatchById answers name requests from FileName, so the start name is put there while the
  // entry is closed. Both ways out restore the current name.
  FileName = StartName;
  try {
    cellui::tExport* target = Protocoler != nullptr && Protocoler->GetExporter() != nullptr
                                  ? Protocoler->GetExporter()
                                  : SaveExport;
    target->CloseImport(reinterpret_cast<intptr_t>(this), SaveExport->Success);
    if (Protocoler != nullptr) {
      if (SaveExport->Success != 0) Protocoler->FinishExport();
      else Protocoler->CancelExport();
    }
  } catch (...) {
    FileName = current;
    CancelSaving();
    throw;
  }
  FileName = current;
  CancelSaving();
}

// Drops all levels at once and releases what StartSaving took. It serves as the common clean-up
// for refusal, normal end and destruction, so it must also work when no save is open.
void TFileEditor::CancelSaving() {
  SavingDepth = 0;
  StartName.clear();
  if (Protocoler != nullptr) {
    core::tSObject* p = Protocoler;
    // Cleared before the unlock, so that a call coming back in here would not unlock the same
    // object twice.
    Protocoler = nullptr;
    cellui::UnlockExportProtocoler(p);
  }
  core::DisposeObject(SaveExport);
}

// Asks for a name, then saves under it. StartSaving comes before the question, so each early way
// out has to cancel the save it opened. The name buffer goes both ways: it offers the current name
// and comes back with the chosen one.
bool TFileEditor::SaveAs() {
  if (!StartSaving()) return false;
  uint8_t name[256] = {};
  name[0] = uint8_t(std::min<size_t>(FileName.size(), kMaxName));
  std::memcpy(name + 1, FileName.data(), name[0]);
  if (AskHook(edSaveAs, name) == cellui::cmCancel) {
    CancelSaving();
    return false;
  }
  std::string chosen(reinterpret_cast<const char*>(name) + 1, name[0]);
  try {
    CheckPathInDBDir(chosen);
  } catch (...) {
    CancelSaving();
    throw;
  }
  std::string full;
  if (chosen.empty() || platform::GetEnv().FullPath(chosen, &full) != 0) {
    CancelSaving();
    return false;
  }
  const std::string previous = FileName;
  // WriteFile writes to FileName, so the new name must be in place before the save; the old one
  // returns if the save fails. An untitled text has no start name, and the chosen one is used for
  // the log.
  FileName = full;
  if (StartName.empty()) StartName = FileName;
  // 323 is the command that TEditWindow handles as cmUpdateTitle. It is sent again with the old
  // name restored if the save raises.
  if (Owner != nullptr) cellui::Message(Owner, cellui::evBroadcast, 323, reinterpret_cast<uintptr_t>(this));
  bool ok = false;
  try {
    ok = SaveFile();
  } catch (...) {
    FileName = previous;
    if (Owner != nullptr) cellui::Message(Owner, cellui::evBroadcast, 323, reinterpret_cast<uintptr_t>(this));
    FinishSaving(false);
    throw;
  }
  if (!ok) FileName = previous;
  FinishSaving(ok);
  return ok;
}

void TFileEditor::DispatchById(core::tMessage& m) {
  if (m.MessageId != core::kMsgGetImportName || m.Extra == nullptr) {
    tStreamEditor::DispatchById(m);
    return;
  }
  // The receiver's buffer must have room for 256 bytes: the length and up to 255 characters of the
  // name in upper case.
  const std::string name = core::UpperCase(FileName).substr(0, 255);
  auto* out = static_cast<uint8_t*>(m.Extra);
  out[0] = uint8_t(name.size());
  std::memcpy(out + 1, name.data(), name.size());
  ClearMessage(m);
}

void TFileEditor::UpdateCommands() {
  tStreamEditor::UpdateCommands();
  SetCmdState(cmSaveAs, !DisableSaveAs);
}

void TFileEditor::HandleEvent(TEvent& e) {
  tStreamEditor::HandleEvent(e);
  if (e.What == cellui::evCommand && e.Command == cmSaveAs) {
    SaveAs();
    ClearEvent(e);
  }
}

// The text itself is not stored, only the file's name and the selection. Load reads the fields in
// this same order, so a change here needs the matching change there.
void TFileEditor::Store(core::tStream& s) {
  tAdvEditor::Store(s);
  s.WriteStr(std::string_view(FileName));
  s.WriteU16(SelStart);
  s.WriteU16(SelEnd);
  s.WriteU16(CurPtr);
}

void TFileEditor::Load(core::tStream& s) {
  tAdvEditor::Load(s);
  s.ReadShortStr(FileName);
  if (!FileName.empty()) {
    CheckPathInDBDir(FileName);
    LoadFile();
  }
  // All three are read even if they are not used, to leave the stream at the next object. The file
  // may have become shorter since the store, so a selection beyond its end is ignored.
  const uint16_t sel_start = s.ReadU16();
  const uint16_t sel_end = s.ReadU16();
  const uint16_t cur = s.ReadU16();
  if (sel_end <= BufLen && sel_start <= sel_end) {
    SetSelect(sel_start, sel_end, cur == sel_start);
    TrackCursor(true);
  }
}

// ---- Memo ---------------------------------------------------------------------------------

TMemo::TMemo() = default;

// Data points to the caller's block of buffer_size bytes. The memo keeps the pointer and writes
// through it in StoreData, so the block must stay alive as long as the memo uses it.
TMemo::TMemo(const tRect& bounds, cellui::tScrollBar* h_scroll, cellui::tScrollBar* v_scroll,
             cellui::tIndicator* indicator, uint16_t buffer_size, uint8_t* data)
    : tAdvEditor(bounds, h_scroll, v_scroll, indicator, buffer_size), Data(data) {
  WrapMargin = 0;
  if (data == nullptr)
    core::RaiseLogged("Ошибка инициализации редактора мемо-поля: некорректные данные");
  LoadData();
}

void TMemo::LoadData() {
  if (Data == nullptr) return;
  // The text ends at the first zero byte or at BufSize, and trailing spaces are padding, not text.
  // With a BufSize of 10, "abc" and two spaces before a zero give 5, then 3.
  uint16_t n = 0;
  while (n < BufSize && Data[n] != 0) ++n;
  while (n > 0 && Data[n - 1] == ' ') --n;
  // At most BufSize - 1 bytes are taken: a block of 10 bytes without a zero gives 9.
  n = std::min<uint16_t>(n, BufSize > 0 ? uint16_t(BufSize - 1) : 0);
  std::memcpy(Buffer.data() + (BufSize - n), Data, n);
  SetBufLen(n);
}

void TMemo::StoreData() {
  if (Data == nullptr) return;
  const std::string text = Text();
  // The whole block is cleared first, so a shorter text leaves no remains of a longer one behind
  // its end.
  std::memset(Data, 0, BufSize);
  std::memcpy(Data, text.data(), std::min<size_t>(text.size(), BufSize));
}

// The record is a two-byte length, low byte first, and then BufSize bytes padded with zeros: a
// length of 300 is stored as 2C 01. The caller must provide BufSize + 2 bytes whatever the text's
// length.
void TMemo::GetData(void* rec) {
  auto* out = static_cast<uint8_t*>(rec);
  std::memset(out, 0, size_t(BufSize) + 2);
  out[0] = uint8_t(BufLen & 0xFF);
  out[1] = uint8_t(BufLen >> 8);
  const std::string text = Text();
  std::memcpy(out + 2, text.data(), text.size());
}

void TMemo::SetData(const void* rec) {
  const auto* in = static_cast<const uint8_t*>(rec);
  // The length comes from the record and is held to BufSize, or the start of the copy would fall
  // before the buffer.
  const uint16_t n = std::min<uint16_t>(uint16_t(in[0] | (in[1] << 8)), BufSize);
  std::memcpy(Buffer.data() + (BufSize - n), in + 2, n);
  SetBufLen(n);
}

void TMemo::HandleEvent(TEvent& e) {
  // Tab moves the focus in the dialog.
  if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbTab) return;
  if ((e.What == cellui::evKeyDown && e.KeyCode == cellui::kbF5) ||
      (e.What == cellui::evCommand && e.Command == cmExpandMemo)) {
    // An expanded memo must not expand again, so there the key goes on to the plain editor.
    if (dynamic_cast<tExpandedMemo*>(this) == nullptr) {
      ClearEvent(e);
      Expand();
      return;
    }
  }
  // The broadcasts are not cleared here, so one of them can reach several memos in the same
  // dialog.
  if (e.What == cellui::evBroadcast && e.Command == cmStoreData) StoreData();
  else if (e.What == cellui::evBroadcast && e.Command == cmReloadData) LoadData();
  TEditor::HandleEvent(e);
}

void TMemo::AddExpandItem(core::tEventCall& call) {
  auto** items = static_cast<cellui::TMenuItem**>(call.Data);
  cellui::TMenuItem* item =
      cellui::NewItem("~Р~азвернуть", "F5", cellui::kbF5, cmExpandMemo, 638, nullptr);
  // Walks the links rather than the items, so that an empty menu needs no special case.
  cellui::TMenuItem** end = items;
  while (*end != nullptr) end = &(*end)->Next;
  *end = item;
  core::PassEvent(call);
}

void PrepareMemo(core::tEventCall& call) {
  auto* memo = dynamic_cast<TMemo*>(static_cast<TEditor*>(call.Data));
  // Once per memo, whatever number of times the unit was started.
  if (memo == nullptr || dynamic_cast<tExpandedMemo*>(memo) != nullptr ||
      memo->StatusLineID == kMemoStatusId)
    return;
  if (memo->ExpandTitle.empty() && memo->Owner != nullptr) {
    // The window title is taken from the label linked to this memo, without the "~" marks of its
    // hot key. A title set beforehand is kept.
    for (cellui::tView* v = memo->Owner->First(); v != nullptr; v = v->NextView()) {
      auto* label = dynamic_cast<cellui::tLabel*>(v);
      if (label == nullptr || label->Link != memo) continue;
      for (char c : label->Text)
        if (c != '~') memo->ExpandTitle += c;
      break;
    }
  }
  memo->SetStatusLineID(kMemoStatusId);
  core::InstallEventHandler(memo, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&TMemo::AddExpandItem>(memo));
}

// Edits the same text in a larger modal window. Both editors work on one Data block: the text is
// stored before the second is built, since its constructor loads from there, and loaded back once
// the window is gone.
void TMemo::Expand() {
  cellui::tView* desk = cellui::Desktop();
  if (desk == nullptr) return;
  // Rows needed if each held Width + 2 characters, rounded up: 100 bytes at a Width of 38 give 2
  // full rows and a remainder, so 3. The window adds two rows for its frame and is cut to the
  // desktop.
  const int lines = BufSize / (Width + 2) + (BufSize % (Width + 2) != 0 ? 1 : 0);
  tRect r{{1, 1}, {int16_t(1 + Width + 2), int16_t(1 + lines + 2)}};
  if (r.B.X > desk->Width) r.A.X = 0, r.B.X = desk->Width;
  if (r.B.Y > desk->Height) r.A.Y = 0, r.B.Y = desk->Height;
  StoreData();
  auto* w = new cellui::tWindow(r, ExpandTitle, 0);
  w->Flags = 0;
  tRect inner;
  w->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  auto* ed = new tExpandedMemo(inner, nullptr, nullptr, nullptr, BufSize, Data);
  ed->WordWrap = true;
  // The text wraps at the width of the small memo, even if the window had to be made narrower or
  // wider.
  ed->WrapMargin = Width;
  ed->ReadOnly = ReadOnly;
  w->tInsert(ed);
  ed->Select();
  cellui::Desktop()->ExecView(w);
  cellui::DestroyView(w);
  LoadData();
  DrawView();
}

void tExpandedMemo::CloseWindow() {
  if (Modified) {
    std::string name = "Текст";
    uint8_t rec[256] = {};
    rec[0] = uint8_t(name.size());
    std::memcpy(rec + 1, name.data(), name.size());
    const uint16_t answer = AskHook(edSaveModify, rec);
    // Cancel leaves the window open. 12 writes the text to the shared block, and any other answer
    // closes without storing, so the small memo loads what it had before.
    if (answer == cellui::cmCancel) return;
    if (answer == 12) StoreData();
  }
  if (Owner != nullptr) Owner->EndModal(cellui::cmClose);
}

void tExpandedMemo::HandleEvent(TEvent& e) {
  if (e.What == cellui::evKeyDown && (e.KeyCode == cellui::kbEsc || e.KeyCode == cellui::kbF2)) {
    if (e.KeyCode == cellui::kbF2) {
      // F2 stores and stays in the window; with Modified cleared, a following Esc closes without a
      // question.
      StoreData();
      Modified = false;
      DoUpdate();
    } else {
      CloseWindow();
    }
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evCommand && e.Command == cellui::cmClose) {
    CloseWindow();
    ClearEvent(e);
    return;
  }
  TMemo::HandleEvent(e);
}

void TMemo::Store(core::tStream& s) {
  tAdvEditor::Store(s);
  s.WriteU16(BufLen);
  const std::string text = Text();
  if (!text.empty()) s.WriteRaw(text.data(), text.size());
}

void TMemo::Load(core::tStream& s) {
  tAdvEditor::Load(s);
  const uint16_t n = s.ReadU16();
  // A length above BufSize would put the start of the read before the buffer, so it is refused as
  // a read error before any byte is copied.
  if (n > BufSize) s.RaiseException(core::stReadError, n);
  s.ReadRaw(Buffer.data() + (BufSize - n), n);
  SetBufLen(n);
}

// ---- Edit window ------------------------------------------------------------------------

namespace {
constexpr uint16_t cmUpdateTitle = 323;
std::string TitleOf(const TFileEditor* ed) {
  return ed == nullptr || ed->FileName.empty() ? std::string("Без имени") : ed->FileName;
}
}  // namespace

TEditWindow::TEditWindow() = default;

// The scroll bars and the indicator are made first because the editor takes them in its
// constructor. The editor fills the inside of the frame, and the title waits for it because the
// whole path is known only after it has resolved the name.
TEditWindow::TEditWindow(const tRect& bounds, std::string_view file_name, int16_t number)
    : tWindow(bounds, "", number) {
  Options |= cellui::ofTileable;
  cellui::tScrollBar* h = StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v = StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  auto* indicator = new cellui::tIndicator(tRect{{2, int16_t(Height - 1)}, {16, Height}});
  indicator->GrowMode = cellui::gfGrowLoY | cellui::gfGrowHiY;
  tInsert(indicator);
  tRect inner;
  GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  Editor = new TFileEditor(inner, h, v, indicator, file_name);
  tInsert(Editor);
  SetTitle(TitleOf(Editor));
}

void TEditWindow::HandleEvent(TEvent& e) {
  tWindow::HandleEvent(e);
  if (e.What == cellui::evBroadcast && e.Command == cmUpdateTitle) {
    SetTitle(TitleOf(Editor));
    if (Frame != nullptr) Frame->DrawView();
    ClearEvent(e);
  }
}

void TEditWindow::Store(core::tStream& s) {
  tWindow::Store(s);
  // Written after the window's own data and read back in the same order. If the stored view is no
  // TFileEditor, Editor becomes null on load, which TitleOf accepts.
  PutSubViewPtr(s, Editor);
}

void TEditWindow::Load(core::tStream& s) {
  tWindow::Load(s);
  Editor = dynamic_cast<TFileEditor*>(GetSubViewPtr(s));
}

// Handlers of the event may change the file name or supply a window of their own; only without one
// is a TEditWindow over the whole desktop made. The desktop must already exist. A hidden window is
// inserted too, so the caller can show it later.
cellui::tView* OpenEditor(std::string_view file_name, bool visible) {
  CheckPathInDBDir(file_name);
  tEvent_OpenEditor rec;
  // Whole: a path cut short would name another file, empty, and a save would make it.
  rec.FileName = std::string(file_name);
  core::SendEvent(core::GetAppEventList(), kEvOpenEditor, &rec);
  cellui::tView* w = rec.Window;
  if (w == nullptr) {
    tRect r;
    cellui::Desktop()->GetExtent(r);
    w = new TEditWindow(r, rec.FileName, 0);
  }
  if (visible) w->HelpCtx = 6;
  else w->Hide();
  cellui::Desktop()->Insert(w);
  return w;
}

// ---- The database directory -------------------------------------------------------------

tDbDirHook& HiddenDatabaseDir() {
  // Returned by reference so that the program can install its hook here. While it is empty,
  // CheckPathInDBDir lets every path through.
  static tDbDirHook hook;
  return hook;
}

namespace {
// The absolute path's components in upper case, "." and ".." resolved.
std::vector<std::string> Components(std::string_view path) {
  std::string full;
  if (platform::GetEnv().FullPath(path, &full) != 0) full = std::string(path);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    const std::string part = full.substr(i, j - i);
    // "/db/a/../x.dat" gives DB and X.DAT. A ".." with nothing left to remove is ignored, and
    // doubled or trailing slashes leave no empty parts.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(core::UpperCase(part));
    }
    i = j + 1;
  }
  return parts;
}
}  // namespace

// Raises when the path is the database directory or lies anywhere below it, and otherwise just
// returns. Callers run it before they open or create the file.
void CheckPathInDBDir(std::string_view path) {
  const tDbDirHook& hook = HiddenDatabaseDir();
  if (!hook) return;
  const std::string dir = hook();
  if (dir.empty()) return;
  const std::vector<std::string> d = Components(dir);
  const std::vector<std::string> p = Components(path);
  // Whole components are compared, so with "/db" protected "/db/x" is refused while "/dbase/x"
  // passes. The size test must come first, because std::equal reads as many parts of the path as
  // the directory has.
  if (p.size() >= d.size() && std::equal(d.begin(), d.end(), p.begin()))
    core::Raise(core::EError("Доступ к файлам в каталоге БД запрещен."));
}

}  // namespace dialogs
