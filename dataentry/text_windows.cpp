// The shell's text windows: the filtered viewer, the file editor that shows its name, and the
// switch between them inside one window.
#include "dataentry/text_windows.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/stream_cache.h"
#include "core/stream_registry.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dialogs/dialogs.h"
#include "core/object_stream_format.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "project/config_record.h"

namespace dataentry {

// Shows texts in desktop windows, either in a viewer with a character filter or in a file editor,
// and swaps one for the other inside the same window. Ctrl+W or its command leaves a pending
// object behind, which waits for the application's idle event and then sends the window a change
// event; the default handler for it saves, builds the new view and destroys the old one. The file
// name is what links the two modes, so a view without one is not switched. Files opened here by
// handle go through one opening routine that refuses links. The application-wide requests for such
// windows are answered between the init and done calls at the end.
VT_DEFINE_CLASS(tFTextBrowser, dialogs::TTextBrowser, 2371)
VT_DEFINE_CLASS(tSFileEditor, dialogs::TFileEditor, 2373)
VT_DEFINE_CLASS(tehChangeOpenMode, core::tSObject, 0)

namespace {

constexpr uint16_t kHelpFilter = 623;
constexpr const char* kFilterConfigField = "ИспФильтр";
constexpr const char* kUntitled = "Без имени";
// Written with each stored viewer. When the stored fields change, this number has to rise and Load
// has to keep a branch for the old one, or saved desktops are read with the wrong layout.
constexpr uint8_t kStoredVersion = 1;

// Holds the group locked for a scope, so the lock is released on a normal return and also when
// building the new view throws.
struct GroupLock {
  cellui::tGroup* g;
  explicit GroupLock(cellui::tGroup* group) : g(group) { g->LockGroup(); }
  ~GroupLock() { g->UnlockGroup(); }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The filter the configuration asks for: on unless the special characters are to be shown.
bool FilterByDefault() {
  // Only the first byte of the field is looked at: 0 gives filter on, 1 gives filter off. Without
  // a configuration record or without the field the filter is on.
  uint8_t value[16] = {};
  if (project::ConfigRecord() != nullptr && project::TryGetDefaults(kFilterConfigField, value))
    return value[0] == 0;
  return true;
}

cellui::TEvent CommandEvent(uint16_t command) {
  cellui::TEvent e;
  e.What = cellui::evCommand;
  e.Command = command;
  return e;
}

// A file read through an Env handle: the descriptor opened without following a final link
// and only for a regular file, so what is shown is the file named and nothing it points to.
class tNoLinkFileStream : public core::tStream {
 public:
  tNoLinkFileStream(platform::FileHandle handle, std::string name)
      : handle_(handle), name_(std::move(name)) {
    size_ = GetSize();
  }
  ~tNoLinkFileStream() override { platform::GetEnv().CloseFile(handle_); }
  int32_t GetSize() override {
    int64_t size = 0;
    if (uint32_t rc = platform::GetEnv().GetFileSize(handle_, &size)) RaiseException(core::stError, int(rc));
    // Stream positions are 32-bit, so a larger file is cut at the limit: a file of 3,000,000,000
    // bytes reports 2,147,483,647.
    size_ = int32_t(std::min<int64_t>(size, INT32_MAX));
    return size_;
  }
  [[noreturn]] void RaiseException(int status, int code) override {
    core::RaiseFileStreamError(name_, status, code);
  }
  void Read(void* buffer, uint16_t count) override {
    size_t got = 0;
    // One call may deliver less than asked, so reading goes on until the count is full: for 2048
    // bytes, a first part of 1500 is followed by a request for 548 at position + 1500. The
    // position moves only after the whole count has arrived, so a failed read leaves it where it
    // was.
    while (got < count) {
      size_t n = 0;
      if (uint32_t rc = platform::GetEnv().ReadFileAt(handle_, int64_t(position_) + int64_t(got),
                                                      static_cast<char*>(buffer) + got, count - got, &n))
        RaiseException(core::stReadError, int(rc));
      // No bytes without an error code means the file ended before the count was reached; a
      // partial block is reported as a read error, not returned short.
      if (n == 0) RaiseException(core::stReadError, 0);
      got += n;
    }
    position_ += int32_t(count);
  }
  // A negative position becomes 0. A position past the end is accepted here without a check.
  void Seek(int32_t position) override { position_ = std::max(position, 0); }
  void Truncate() override { RaiseException(core::stWriteError, 0); }
  void Write(const void*, uint16_t) override { RaiseException(core::stWriteError, 0); }

 private:
  platform::FileHandle handle_;
  std::string name_;
};

// Returns 0 and fills the handle, or returns the platform's error code; the caller closes the
// handle. Sharing for reading and writing lets a file be shown while another program has it open.
uint32_t OpenNoLink(std::string_view name, platform::FileHandle* handle) {
  platform::OpenMode mode;
  mode.share_read = true;
  mode.share_write = true;
  mode.no_follow = true;
  mode.regular_only = true;
  return platform::GetEnv().OpenFile(name, mode, handle);
}

std::string FullName(std::string_view name) {
  std::string full;
  // When the full path can't be worked out the name is used as given, so the error, if there is
  // one, comes from the later opening.
  if (platform::GetEnv().FullPath(name, &full) != 0) full = std::string(name);
  return full;
}

// The window's interior.
cellui::tRect Interior(cellui::tGroup* w) {
  cellui::tRect r;
  w->GetExtent(r);
  // One cell is left on each side for the frame: a window of 80 by 23 gives the corners (1,1) and
  // (79,22), an interior of 78 by 21.
  r.A.X += 1;
  r.A.Y += 1;
  r.B.X -= 1;
  r.B.Y -= 1;
  return r;
}

cellui::tDialog* DesktopDialog(std::string_view title) {
  cellui::tRect r{{0, 0}, {80, 23}};
  if (cellui::Desktop() != nullptr) cellui::Desktop()->GetExtent(r);
  auto* w = new cellui::tDialog(r, title);
  w->Palette = 0;
  w->Flags |= cellui::wfMove | cellui::wfGrow | cellui::wfClose | cellui::wfZoom;
  return w;
}

// A viewer of the file with the window's standard scroll bars; everything made is taken back
// when the file does not open.
tFTextBrowser* InsertBrowser(cellui::tWindow* w, const std::string& name) {
  // The file is opened before the window is touched, so a refusal raises while no scroll bar has
  // been added yet.
  core::tStream* stream = OpenTextFileStream(name);
  core::BuildStream(stream, 2, 2048);
  cellui::tScrollBar* h = w->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v = w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  auto* b = new tFTextBrowser(Interior(w), h, v, stream);
  // The viewer is built from a stream and isn't told the file's name; the switch to the editor
  // later takes the name from here.
  b->FileName = name;
  w->Insert(b);
  return b;
}

// Accepts null. The view is taken out of its owner first, so the group doesn't keep a pointer to a
// destroyed part.
void DestroyPart(cellui::tView* v) {
  if (v == nullptr) return;
  if (v->Owner != nullptr) v->Owner->Delete(v);
  cellui::DestroyView(v);
}

// The editor's parts as the editor window places them: the bars hidden, the indicator on the
// bottom line.
tSFileEditor* InsertEditor(cellui::tWindow* w, const std::string& name) {
  // The editor reads the file by its name: a link in its last place is refused first.
  if (!name.empty()) {
    platform::FileHandle probe = platform::kInvalidHandle;
    const uint32_t rc = OpenNoLink(name, &probe);
    // The handle served only as a test and is closed at once. A missing file or path passes, so
    // the editor can be opened on a name that doesn't exist yet; other errors are raised before a
    // part is put into the window.
    if (rc == 0) platform::GetEnv().CloseFile(probe);
    else if (rc != platform::kErrorFileNotFound && rc != platform::kErrorPathNotFound)
      core::RaiseFileStreamError(name, core::stInitError, int(rc));
  }
  // For a window of 80 by 23 the horizontal bar takes columns 18 to 77 of row 22, the indicator
  // columns 2 to 15 of the same row, and the vertical bar column 79, rows 1 to 21. The grow modes
  // keep them on the bottom and right edges when the window is resized.
  const int16_t width = w->Width, height = w->Height;
  auto* h = new cellui::tScrollBar(cellui::tRect{{18, int16_t(height - 1)}, {int16_t(width - 2), height}});
  h->GrowMode = cellui::gfGrowLoY | cellui::gfGrowHiY | cellui::gfGrowHiX;
  auto* v = new cellui::tScrollBar(cellui::tRect{{int16_t(width - 1), 1}, {width, int16_t(height - 1)}});
  v->GrowMode = cellui::gfGrowLoX | cellui::gfGrowHiX | cellui::gfGrowHiY;
  auto* indicator = new cellui::tIndicator(cellui::tRect{{2, int16_t(height - 1)}, {16, height}});
  indicator->GrowMode = cellui::gfGrowLoY | cellui::gfGrowHiY;
  for (cellui::tView* part : {static_cast<cellui::tView*>(h), static_cast<cellui::tView*>(v),
                              static_cast<cellui::tView*>(indicator)}) {
    part->Hide();
    w->tInsert(part);
  }
  indicator->Show();
  tSFileEditor* ed = nullptr;
  try {
    ed = new tSFileEditor(Interior(w), h, v, indicator, name);
  } catch (...) {
    // The parts already belong to the window, and during a mode switch that window lives on, so
    // they must be taken out here or they would stay in it beside the restored view.
    DestroyPart(indicator);
    DestroyPart(v);
    DestroyPart(h);
    throw;
  }
  w->Insert(ed);
  // Must come after the insertion: the title is set through the editor's owner, which it gets only
  // by being inserted.
  ed->SetSFileName(ed->FileName);
  return ed;
}

// The scroll bars (and indicator) a viewer or an editor was made with.
std::vector<cellui::tView*> PartsOf(cellui::tView* view) {
  std::vector<cellui::tView*> parts;
  if (auto* b = dynamic_cast<dialogs::TTextBrowser*>(view)) {
    parts = {b->HScrollBar, b->VScrollBar};
  } else if (auto* ed = dynamic_cast<dialogs::TEditor*>(view)) {
    parts = {ed->HScrollBar, ed->VScrollBar, ed->Indicator};
  }
  // A view can be made without some of its parts; those pointers are null and are dropped from the
  // list.
  parts.erase(std::remove(parts.begin(), parts.end(), nullptr), parts.end());
  return parts;
}

// A switch asked for inside the view's own event handling runs at the application's next rest,
// when no frame of the view is on the stack; it is dropped when the view or window goes first.
class tPendingOpenMode : public core::tSObject {
 public:
  // The object is owned by nobody: it ends itself either at the next idle event or when the view
  // or the window closes.
  tPendingOpenMode(cellui::tGroup* window, cellui::tView* view) : window_(window), view_(view) {
    core::InstallEventHandler(view, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
    core::InstallEventHandler(window, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
    core::InstallAppEventHandler(cellui::kEvAppIdle, core::tEventHandler::Of<&tPendingOpenMode::hnd_Idle>(this));
  }
  ~tPendingOpenMode() override {
    core::RemoveAppEventHandler(cellui::kEvAppIdle, core::tEventHandler::Of<&tPendingOpenMode::hnd_Idle>(this));
  }

 private:
  void hnd_Idle(core::tEventCall&) {
    // The members are copied to locals because the object is deleted before the switch uses them.
    cellui::tGroup* w = window_;
    cellui::tView* v = view_;
    // All three handlers go before the switch starts. The switch destroys the old view, whose
    // closing must not reach this deleted object, and a question about saving may let the
    // application idle again, which must not start a second switch.
    core::RemoveAppEventHandler(cellui::kEvAppIdle, core::tEventHandler::Of<&tPendingOpenMode::hnd_Idle>(this));
    core::RemoveEventHandler(v, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
    core::RemoveEventHandler(w, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
    delete this;
    try {
      ChangeOpenMode(w, v);
    } catch (const std::exception& x) {
      // The exception stops here and is shown to the user instead of passing into the
      // application's idle processing.
      core::ShowException(x, nullptr);
    }
  }

  cellui::tGroup* window_;
  cellui::tView* view_;
};

void ChangeOpenModeSoon(cellui::tView* view) {
  if (view->Owner != nullptr) new tPendingOpenMode(view->Owner, view);
}

}  // namespace

// ---- The filter -----------------------------------------------------------------------------

std::string FilterMarkup(std::string_view line) {
  const std::string text = core::FilterString(line);
  std::string out;
  out.reserve(text.size());
  // A '#' followed by one to three digits becomes the character with that code: "#65" gives "A",
  // and "#0655" gives "A5", since only the three digits 065 are taken.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '#') {
      size_t n = 0;
      int code = 0;
      while (n < 3 && i + 1 + n < text.size() && IsDigit(text[i + 1 + n])) code = code * 10 + (text[i + 1 + n++] - '0');
      // Code 0, codes above 255 and a '#' without digits are not converted. The '#' is then copied
      // alone and the scan goes on behind it, so "#300" stays as it is and "##65" gives "#A".
      if (n > 0 && code >= 1 && code <= 255) {
        out += char(code);
        i += 1 + n;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// ---- The viewer -----------------------------------------------------------------------------

tFTextBrowser::tFTextBrowser() = default;

tFTextBrowser::tFTextBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                             cellui::tScrollBar* v_bar, core::tStream* stream)
    : TTextBrowser(bounds, h_bar, v_bar, stream), FilterOn(FilterByDefault()) {}

void tFTextBrowser::Filter(std::string_view raw, std::string& text) {
  // The base filter runs first and the markup is applied to its result, not to the raw line.
  TTextBrowser::Filter(raw, text);
  if (FilterOn) text = FilterMarkup(text);
}

void tFTextBrowser::ChangeFilter() {
  FilterOn = !FilterOn;
  // Lines change width with the filter: the limits follow.
  SetLimitBrowser();
  DrawView();
}

cellui::TMenuItem* tFTextBrowser::BuildMenuStep(cellui::TMenuItem* menu) {
  if (!HideEditSwitch)
    menu = cellui::NewItem("Режим редактирования", "Ctrl+W", kbCtrlW, cmChangeOpenMode, 0, menu);
  // Each new item takes the menu so far as its continuation, so the list grows from the back and
  // the filter item stands ahead of the edit item added before it.
  menu = cellui::NewItem("Фильтр", "Ctrl+A", kbCtrlA, cmViewerFilter, kHelpFilter, menu);
  return TTextBrowser::BuildMenuStep(menu);
}

void tFTextBrowser::HandleEvent(cellui::TEvent& e) {
  // Ahead of the viewer: its key map would take Ctrl+A as a move.
  uint16_t command = 0;
  if (e.What == cellui::evKeyDown && e.KeyCode == kbCtrlA) command = cmViewerFilter;
  else if (e.What == cellui::evKeyDown && e.KeyCode == kbCtrlW) command = cmChangeOpenMode;
  else if (e.What == cellui::evCommand && (e.Command == cmViewerFilter || e.Command == cmChangeOpenMode))
    command = e.Command;
  if (command == cmViewerFilter) {
    ClearEvent(e);
    ChangeFilter();
    return;
  }
  if (command == cmChangeOpenMode) {
    ClearEvent(e);
    // Switching destroys this viewer, so it is only scheduled here. When the switch is hidden the
    // event has still been cleared, and Ctrl+W does nothing instead of reaching the base viewer.
    if (!HideEditSwitch) ChangeOpenModeSoon(this);
    return;
  }
  TTextBrowser::HandleEvent(e);
}

void tFTextBrowser::Store(core::tStream& s) {
  TTextBrowser::Store(s);
  // The two flags form a versioned block behind the base viewer's data. Load reads them in the
  // same order.
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteU8(FilterOn ? 1 : 0);
  s.WriteU8(HideEditSwitch ? 1 : 0);
  core::CommitDataWrite(s, start, kStoredVersion);
}

void tFTextBrowser::Load(core::tStream& s) {
  TTextBrowser::Load(s);
  core::tVersionRec v;
  core::ReadVersion(s, v);
  HideEditSwitch = false;
  // Data without a version holds the filter byte alone; there is no block end to seek to, and the
  // edit switch stays visible.
  if (v.Version == core::stream_format::kNoVersion) {
    FilterOn = s.ReadU8() != 0;
    return;
  }
  if (v.Version == kStoredVersion) {
    FilterOn = s.ReadU8() != 0;
    HideEditSwitch = s.ReadU8() != 0;
  }
  // Moves to the end of the block whatever was read, so a block of an unknown version is skipped
  // and the next object is read from its proper place.
  s.Seek(v.End);
}

// ---- The editor -----------------------------------------------------------------------------

tSFileEditor::tSFileEditor() { new tehChangeOpenMode(this); }

tSFileEditor::tSFileEditor(const cellui::tRect& bounds, cellui::tScrollBar* h_scroll,
                           cellui::tScrollBar* v_scroll, cellui::tIndicator* indicator,
                           std::string_view file_name)
    : TFileEditor(bounds, h_scroll, v_scroll, indicator, file_name), SFileName(FileName) {
  // The pointer isn't kept: the object attaches itself to the editor's events and ends when the
  // editor closes.
  new tehChangeOpenMode(this);
}

void tSFileEditor::Load(core::tStream& s) {
  TFileEditor::Load(s);
  // The shown name is not stored separately; it is taken again from the file name the base class
  // has read.
  SFileName = FileName;
}

void tSFileEditor::SetSFileName(std::string_view name) {
  SFileName = std::string(name);
  // An editor that isn't inserted, or whose owner is not a window, only keeps the name.
  auto* w = dynamic_cast<cellui::tWindow*>(Owner);
  if (w == nullptr) return;
  w->SetTitle(SFileName.empty() ? std::string(kUntitled) : SFileName);
  if (w->Frame != nullptr) w->Frame->DrawView();
}

bool tSFileEditor::SaveAs() {
  const bool ok = TFileEditor::SaveAs();
  // Only a successful save changes the title; otherwise the old name stays.
  if (ok) SetSFileName(FileName);
  return ok;
}

// Works through the editor's events rather than by overriding its methods, so it can be attached
// to a plain file editor as well.
tehChangeOpenMode::tehChangeOpenMode(dialogs::TFileEditor* editor) : Editor(editor) {
  core::InstallEventHandler(editor, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(editor, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&tehChangeOpenMode::hnd_BuildLocalMenu>(this));
  core::InstallEventHandler(editor, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tehChangeOpenMode::hnd_HandleEvent>(this));
}

void tehChangeOpenMode::hnd_BuildLocalMenu(core::tEventCall& call) {
  // The other handlers fill the menu first; the item is then hung on the end of the finished
  // chain. Walking by the address of the link makes an empty chain work the same way, as the first
  // link itself is then set.
  core::PassEvent(call);
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  if (chain == nullptr) return;
  cellui::TMenuItem** tail = chain;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = cellui::NewItem("Режим просмотра", "Ctrl+W", kbCtrlW, cmChangeOpenMode, 0, nullptr);
}

void tehChangeOpenMode::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || Editor == nullptr) return;
  if (e->What == cellui::evKeyDown && e->KeyCode == kbCtrlW) {
    Editor->ClearEvent(*e);
    // The key is turned into the command and queued again, so the key and the menu item end in the
    // one command branch below.
    cellui::TEvent command = CommandEvent(cmChangeOpenMode);
    Editor->PutEvent(command);
    call.Handled = true;
    return;
  }
  if (e->What == cellui::evCommand && e->Command == cmChangeOpenMode) {
    Editor->ClearEvent(*e);
    call.Handled = true;
    ChangeOpenModeSoon(Editor);
  }
}

// ---- Windows --------------------------------------------------------------------------------

core::tStream* OpenTextFileStream(std::string_view file_name) {
  platform::FileHandle h = platform::kInvalidHandle;
  if (uint32_t rc = OpenNoLink(file_name, &h)) core::RaiseFileStreamError(file_name, core::stInitError, int(rc));
  // The caller owns the stream, and destroying it closes the handle.
  return new tNoLinkFileStream(h, std::string(file_name));
}

cellui::tWindow* StreamViewWin(core::tStream* stream) {
  // Takes the stream over from the moment of the call: if the window can't be built, the stream is
  // freed here, otherwise it is handed to the viewer.
  std::unique_ptr<core::tStream> owned(stream);
  cellui::tDialog* w = DesktopDialog("");
  std::unique_ptr<cellui::tView, void (*)(cellui::tView*)> keep(w, cellui::DestroyView);
  cellui::tScrollBar* h = w->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v = w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  w->Insert(new tFTextBrowser(Interior(w), h, v, owned.release()));
  return static_cast<cellui::tWindow*>(keep.release());
}

int AvailableOpenMethod(std::string_view file_name) {
  // The result 1 means the file can be edited, 0 that it can only be viewed. An empty name is a
  // new text and gives 1; a file that doesn't open, a missing one included, gives 0. A file of
  // exactly the size limit can still be edited.
  if (file_name.empty()) return 1;
  platform::FileHandle h = platform::kInvalidHandle;
  if (OpenNoLink(file_name, &h) != 0) return 0;
  int64_t size = 0;
  const uint32_t rc = platform::GetEnv().GetFileSize(h, &size);
  platform::GetEnv().CloseFile(h);
  return rc == 0 && size <= kMaxEditFileSize ? 1 : 0;
}

cellui::tWindow* FileEditWin(std::string_view file_name) {
  const std::string name = file_name.empty() ? std::string() : FullName(file_name);
  if (AvailableOpenMethod(name) != 1) {
    core::tStream* stream = nullptr;
    try {
      stream = OpenTextFileStream(name);
    } catch (const core::EStreamException& x) {
      // A missing file shows as an empty text; any other refusal (a link, a folder) says why.
      if (x.Code() != int(platform::kErrorFileNotFound) && x.Code() != int(platform::kErrorPathNotFound)) {
        core::ShowException(x, nullptr);
        return nullptr;
      }
      stream = new core::tRamStream(1, 1, 2048);
    }
    cellui::tWindow* w = StreamViewWin(stream);
    // StreamViewWin knows only the stream, so the name is added here; without it the viewer could
    // not be switched to the editor.
    if (auto* b = dynamic_cast<tFTextBrowser*>(w->Current)) b->FileName = name;
    w->SetTitle(name);
    core::MessageBox(core::Format(kMsgCannotEdit, name.c_str()), cellui::mfOKButton);
    return w;
  }
  cellui::tDialog* w = DesktopDialog(name);
  // Destroys the window if the editor can't be inserted; on success it is released to the caller.
  std::unique_ptr<cellui::tView, void (*)(cellui::tView*)> keep(w, cellui::DestroyView);
  InsertEditor(w, name);
  return static_cast<cellui::tWindow*>(keep.release());
}

bool SaveFileIfChanged(dialogs::TFileEditor& editor) {
  if (!editor.Modified) return true;
  // True tells the caller to go on, false to leave the editor as it is. If no handler answers,
  // cmNo stands and the switch goes on without saving. After cmYes the result of the saving
  // decides.
  uint16_t answer = cellui::cmNo;
  core::SendEvent(&editor, dialogs::kEvEditorAskSave, &answer);
  if (answer == cellui::cmCancel) return false;
  if (answer != cellui::cmYes) return true;
  return editor.Save();
}

void ChangeOpenMode(cellui::tGroup* window, cellui::tView* view) {
  tEvent_ChangeOpenMode rec{window, view, nullptr};
  // Sent to the window, so a handler installed there can take part in the switch; the default
  // handler does the standard work and puts the new view into the record.
  core::SendEventEx(window, kEvChangeOpenMode, &rec,
                    core::Proc2EventHandler(&default_WindowChangeFileopenMode));
}

void default_WindowChangeFileopenMode(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_ChangeOpenMode*>(call.Data);
  auto* w = dynamic_cast<cellui::tWindow*>(rec != nullptr ? rec->Window : nullptr);
  cellui::tView* old = rec != nullptr ? rec->OldView : nullptr;
  if (w == nullptr || old == nullptr || old->Owner != w) return;
  auto* editor = dynamic_cast<dialogs::TFileEditor*>(old);
  auto* viewer = dynamic_cast<dialogs::TTextBrowser*>(old);
  std::string name;
  if (editor != nullptr) {
    if (!SaveFileIfChanged(*editor)) return;
    // Read after the saving, so a name changed by it is the one that gets opened.
    name = editor->FileName;
  } else if (viewer != nullptr) {
    name = viewer->FileName;
    // A viewer over a stream has no file to edit.
    if (name == "NUL") name.clear();
  } else {
    return;
  }
  if (name.empty()) return;
  GroupLock lock(w);
  const std::vector<cellui::tView*> parts = PartsOf(old);
  // The old view is taken out but kept alive until its successor exists, so a file that doesn't
  // open puts the user back where they were.
  w->Delete(old);
  try {
    rec->NewView = editor != nullptr ? static_cast<cellui::tView*>(InsertBrowser(w, name))
                                     : static_cast<cellui::tView*>(InsertEditor(w, name));
  } catch (...) {
    w->Insert(old);
    old->Select();
    throw;
  }
  // The old bars and indicator go only now: on failure the restored view still needs them.
  for (cellui::tView* part : parts) DestroyPart(part);
  cellui::DestroyView(old);
  rec->NewView->Select();
  // Needed only on the way to the viewer, since the editor sets the title itself when it is
  // inserted.
  if (editor != nullptr) w->SetTitle(name);
  w->Redraw();
}

// ---- The unit -------------------------------------------------------------------------------

namespace {

void hnd_StreamViewWin(core::tEventCall& call) {
  auto* p = static_cast<dialogs::tEvent_CreateStreamViewWin*>(call.Data);
  if (p == nullptr || p->Window != nullptr || p->Stream == nullptr) return;
  core::tStream* stream = p->Stream;
  // Cleared before the call because StreamViewWin owns the stream even when it fails; a sender
  // that frees what is left in the record then doesn't free it twice.
  p->Stream = nullptr;
  p->Window = StreamViewWin(stream);
  call.Handled = true;
}

void hnd_FileEditWin(core::tEventCall& call) {
  auto* p = static_cast<dialogs::tEvent_OpenEditor*>(call.Data);
  if (p == nullptr || p->Window != nullptr) return;
  // May give null after an error has been shown to the user; the request is marked as handled even
  // then.
  p->Window = FileEditWin(p->FileName);
  call.Handled = true;
}

// A flag, not a counter: repeated init calls install the handlers once, and a single done call
// removes them.
bool g_text_windows = false;

}  // namespace

void RegisterTextWindowTypes() {
  // Checked by number first, so the function can be called on its own and again by InitTextWindows
  // without registering a type twice. The numbers are those given in the class definitions at the
  // top.
  if (core::IsRegistred(2371, "") == nullptr) core::RegisterType(tFTextBrowser::StaticClass());
  if (core::IsRegistred(2373, "") == nullptr) core::RegisterType(tSFileEditor::StaticClass());
}

void InitTextWindows() {
  if (g_text_windows) return;
  g_text_windows = true;
  RegisterTextWindowTypes();
  core::InstallAppEventHandler(dialogs::kEvCreateStreamViewWin, core::Proc2EventHandler(&hnd_StreamViewWin));
  core::InstallAppEventHandler(dialogs::kEvOpenEditor, core::Proc2EventHandler(&hnd_FileEditWin));
}

void DoneTextWindows() {
  if (!g_text_windows) return;
  g_text_windows = false;
  // Only the handlers are removed; the stream types stay registered.
  core::RemoveAppEventHandler(dialogs::kEvOpenEditor, core::Proc2EventHandler(&hnd_FileEditWin));
  core::RemoveAppEventHandler(dialogs::kEvCreateStreamViewWin, core::Proc2EventHandler(&hnd_StreamViewWin));
}

}  // namespace dataentry
