/*
 * Shows and edits the text field of one memo record at a time, the record found by the key of the
 * chief's current line. Notices from the chief reach ResetChiefLine, which first lets Valid offer
 * to save a changed text, then moves key_ and memo_record_ to the new line and has LoadText fill
 * the editor. Save writes under key_ and memo_record_, so both must describe the old line until
 * Valid has returned. edit_enabled_ decides whether RefuseChange lets a change of the text
 * through, and LoadText switches it on for its own filling. GetStdMemoBrowser builds the window
 * around the editor.
 */
#include "dataentry/memo_browser.h"

#include <algorithm>
#include <cstring>

#include "core/system_hooks.h"
#include "dataentry/dialog_changer.h"
#include "project/project.h"

namespace dataentry {

VT_DEFINE_CLASS(tMemoBrowser, dialogs::TEditor, kIdMemoBrowser)

namespace {

using cellui::tRect;
constexpr uint16_t kCmUndo = 23;
constexpr uint16_t kKeyEsc = 283;
constexpr uint32_t kTableAllowsChanges = 0x04;
constexpr uint8_t kRightAdd = 0x01, kRightEdit = 0x02;
constexpr int kMaxLines = 21, kMaxColumns = 78;
// The view's state bits 0x0870 are not kept with a stored memo window.
constexpr uint16_t kStoredStateMask = 0xF78F;
constexpr size_t kFieldNameChars = 10;

// The field's bytes as the key of the link.
std::vector<uint8_t> FieldBytes(dblayer::tIARecord* r, int n) {
  // The read buffer has 8 bytes to spare, cut off again afterwards so that keys compare by the
  // field's own bytes: a field of 4 bytes is read into 12 and returned as 4.
  std::vector<uint8_t> bytes(std::max<uint32_t>(r->FieldLen(n), 1) + 8, 0);
  r->GetField(n, bytes.data());
  bytes.resize(r->FieldLen(n));
  return bytes;
}

}  // namespace

tMemoBrowser::tMemoBrowser(const tRect& bounds, std::string_view memo_field, dblayer::tTable* memo_table,
                           const tMemoLink& link, cellui::tIndicator* indicator, cellui::tScrollBar* h_scroll,
                           cellui::tScrollBar* v_scroll)
    : dialogs::TEditor(bounds, h_scroll, v_scroll, indicator), memo_table_(memo_table), link_(link),
      memo_field_(memo_field) {
  Attach();
  // When the chief closes first, ChiefClosed clears link_.Chief, so the destructor does not remove
  // a handler from an object that is gone.
  if (link_.Chief != nullptr)
    core::InstallEventHandler(link_.Chief, core::kEvClose, core::tEventHandler::Of<&tMemoBrowser::ChiefClosed>(this));
  // Forced, so that the first text is loaded and edit_enabled_ is set whatever the comparison with
  // the still empty key_ would give.
  ResetChiefLine(true);
}

// Shared by the constructor and Load. It must run before a text is loaded, as LoadText needs
// memo_number_ and the buffer's size.
void tMemoBrowser::Attach() {
  if (memo_table_ == nullptr || memo_table_->Rec() == nullptr) core::RaiseLogged(kMsgMemoNoTable);
  memo_number_ = memo_table_->Rec()->FieldFromName(memo_field_);
  if (memo_number_ <= 0) {
    // The table's name is taken before the table is disposed of, because the message needs it. The
    // table goes here since no destructor runs after a constructor that raises; the null pointer
    // keeps the destructor from disposing of it again after a failed Load.
    const std::string table = dblayer::GetSubName(memo_table_);
    core::DisposeObject(memo_table_);
    memo_table_ = nullptr;
    core::RaiseLogged(core::Format(kMsgMemoNoField, table.c_str(), memo_field_.c_str()));
  }
  HelpCtx = kMemoBrowserHelp;
  // The editor holds as much as the field.
  ResizeBuffer(uint16_t(std::min<uint32_t>(memo_table_->Rec()->FieldLen(memo_number_), dialogs::kMaxEditorText)));
  core::InstallEventHandler(this, dialogs::kEvEditorChange, core::tEventHandler::Of<&tMemoBrowser::RefuseChange>(this));
}

void tMemoBrowser::Store(core::tStream& s) {
  Valid(cellui::cmClose);
  const uint16_t state = State;
  // The bits are masked just while the base class writes them, and put back on both ways out, so
  // the window on the screen keeps its state even when the stream raises.
  State &= kStoredStateMask;
  try {
    dialogs::TEditor::Store(s);
  } catch (...) {
    State = state;
    throw;
  }
  State = state;
  // The name takes 11 bytes whatever its length, as Load reads that many: "NOTE" is stored as the
  // byte 4, four letters and six zeros. A longer name is cut to 10 characters.
  uint8_t name[kFieldNameChars + 1] = {};
  name[0] = uint8_t(std::min(memo_field_.size(), kFieldNameChars));
  std::memcpy(name + 1, memo_field_.data(), name[0]);
  s.WriteRaw(name, sizeof name);
  s.Put(memo_table_);
}

void tMemoBrowser::Load(core::tStream& s) {
  dialogs::TEditor::Load(s);
  uint8_t name[kFieldNameChars + 1] = {};
  s.ReadRaw(name, sizeof name);
  // The length byte is capped at 10, so a larger one in the stream does not read past the buffer.
  memo_field_.assign(reinterpret_cast<const char*>(name + 1), std::min<size_t>(name[0], kFieldNameChars));
  // The object stays owned until it proves to be a table. Anything else is freed on leaving, and
  // Attach raises kMsgMemoNoTable for the null pointer.
  core::Owned<core::tSObject> table(s.Get());
  memo_table_ = dynamic_cast<dblayer::tTable*>(table.get());
  if (memo_table_ != nullptr) table.release();
  Attach();
  // Without its chief the window shows no text until the chief hands the link over again.
  memo_table_->ClearDomain();
  LoadText();
}

tMemoBrowser::~tMemoBrowser() {
  if (link_.Chief != nullptr)
    core::RemoveEventHandler(link_.Chief, core::kEvClose, core::tEventHandler::Of<&tMemoBrowser::ChiefClosed>(this));
  if (memo_table_ != nullptr) core::DisposeObject(memo_table_);
}

void RegisterMemoBrowser() {
  // Asks first, so calling it again does not register the type twice.
  if (core::IsRegistred(kIdMemoBrowser, "") == nullptr) core::RegisterType(tMemoBrowser::StaticClass());
}

void tMemoBrowser::ChiefClosed(core::tEventCall&) { link_.Chief = nullptr; }

// Called by the editor's own change event. While edit_enabled_ is off, the change is cancelled and
// the event counts as handled; otherwise it goes on untouched.
void tMemoBrowser::RefuseChange(core::tEventCall& call) {
  if (edit_enabled_) return;
  static_cast<dialogs::tEditorChange*>(call.Data)->Cancel = 1;
  call.Handled = true;
}

// Both rights are needed, and view mode overrules them. A memo table without a description counts
// as one that takes no changes.
bool tMemoBrowser::ChangesAllowed() const {
  const project::tItemRights& rights = project::CurrentItemRights();
  if (!rights[project::kRtInput] || !rights[project::kRtChange] || InViewMode()) return false;
  const dblayer::TSubSchema* table = dblayer::ApiTableDescr(memo_table_);
  return table != nullptr && (table->GetSubFlag() & kTableAllowsChanges) != 0;
}

void tMemoBrowser::LoadText() {
  dblayer::tIARecord* r = memo_table_->Rec();
  const uint32_t length = r->FieldLen(memo_number_);
  if (length == 0 && BufSize == 0) core::RaiseLogged(kMsgMemoBadData);
  // The text may fill the whole field without a closing zero, so its end is the first zero byte or
  // the field's length, whichever comes first.
  std::vector<uint8_t> bytes(length + 8, 0);
  r->GetField(memo_number_, bytes.data());
  std::string text(reinterpret_cast<const char*>(bytes.data()), strnlen(reinterpret_cast<const char*>(bytes.data()), length));
  // Shown without its trailing blanks.
  text.erase(text.find_last_not_of(" \0", std::string::npos, 2) + 1);
  // Clear and InsertText are changes too, and RefuseChange would cancel them in a window closed to
  // editing. The former setting comes back after the filling.
  const bool was = edit_enabled_;
  edit_enabled_ = true;
  Clear();
  if (!text.empty()) InsertText(text.data(), uint16_t(std::min<size_t>(text.size(), BufSize)), false);
  SetCurPtr(0, 0);
  edit_enabled_ = was;
  // Filling the editor is no change by the user; a mark left set would make the next Valid ask to
  // save a text just read.
  Modified = false;
  DrawView();
}

// The key stays empty when the link is incomplete, the line lies past the table's end or its
// record cannot be read. The window then shows no text and takes no changes.
void tMemoBrowser::ResetChiefLine(bool force) {
  bool has_chief = false;
  std::vector<uint8_t> key;
  if (link_.ChiefTable != nullptr && link_.ChiefLine > 0 && link_.ChiefField > 0) {
    if (link_.ChiefTable->tItemNum() >= link_.ChiefLine && link_.ChiefTable->ItemGet(link_.ChiefLine) >= 0) {
      key = FieldBytes(link_.ChiefTable->Rec(), link_.ChiefField);
      // Lines with the same key share one memo: moving between two of them keeps the text and a
      // change not yet saved.
      if (key == key_ && !force) return;
      has_chief = true;
    }
  }
  // A changed text is saved as the memo of the chief it was written for, before the key moves.
  Valid(cellui::cmClose);
  key_ = std::move(key);
  EdLock();
  // Unlocks the editor on leaving, also when LoadText raises.
  struct tUnlock {
    TEditor* e;
    ~tUnlock() { e->EdUnlock(); }
  } unlock{this};
  if (has_chief) {
    chief_record_ = link_.ChiefLine;
    const int32_t at = link_.MemoField > 0 ? memo_table_->GetFromKey(link_.MemoField, key_.data()) : 0;
    // The position counts just when its record can be read. 0 stands for a chief without a memo,
    // which Save takes as the order to add one; editing is allowed then too, so that a first text
    // can be typed.
    memo_record_ = at > 0 && memo_table_->ItemGet(at) >= 0 ? at : 0;
    if (memo_record_ <= 0) memo_table_->ClearDomain();
    edit_enabled_ = true;
  } else {
    memo_record_ = 0;
    chief_record_ = 0;
    memo_table_->ClearDomain();
    edit_enabled_ = false;
  }
  LoadText();
}

void tMemoBrowser::SetChiefLine(int32_t line) {
  link_.ChiefLine = line;
  ResetChiefLine(false);
}

bool tMemoBrowser::Save() {
  if (!ChangesAllowed()) {
    core::MessageBox(kMsgChangeForbidden, cellui::mfError | cellui::mfOKButton);
    return false;
  }
  // An empty key means there is no chief record the text could belong to.
  if (!edit_enabled_ || key_.empty()) return false;
  core::Owned<dblayer::tData_Changer> changer(
      dblayer::CreateDataChangerHook != nullptr ? dblayer::CreateDataChangerHook(memo_table_) : nullptr);
  if (changer == nullptr) return false;
  std::string text = Text();
  text.resize(std::min<size_t>(text.size(), memo_table_->Rec()->FieldLen(memo_number_)));
  // Without a memo record the changer runs operation 1 on record 0, otherwise operation 2 on
  // memo_record_. The matching right is added to those it already has.
  const bool add = memo_record_ <= 0;
  const int op = add ? 1 : 2;
  changer->SetRights(uint8_t(changer->Rights() | (add ? kRightAdd : kRightEdit)));
  changer->SetParams(add ? 0 : memo_record_);
  changer->start_Change_Rec(op);
  dblayer::tIARecord* work = changer->WorkRecord();
  if (work == nullptr) return false;
  // The rest of the field is zero bytes.
  std::vector<uint8_t> field(work->FieldLen(memo_number_) + 8, 0);
  std::memcpy(field.data(), text.data(), text.size());
  work->SetField(memo_number_, field.data());
  // The new record gets the chief's key in its link field; by that key it is found again below and
  // by later calls of ResetChiefLine.
  if (add && link_.MemoField > 0) work->SetField(link_.MemoField, key_.data());
  changer->finish_Change_Rec(op);
  if (add) {
    // With the new record's position kept, the next Save changes this record instead of adding
    // another.
    const int32_t at = memo_table_->GetFromKey(link_.MemoField, key_.data());
    memo_record_ = at > 0 ? at : 0;
  }
  if (memo_record_ > 0) memo_table_->ItemGet(memo_record_);
  Modified = false;
  return true;
}

// False keeps the window open. A refused change is dropped after the message, so it cannot block
// closing. Yes passes on the answer of Save, so a text that was not saved stays marked as changed.
bool tMemoBrowser::Valid(uint16_t command) {
  if (command != 1 && command != cellui::cmClose && command != 51) return dialogs::TEditor::Valid(command);
  if (!Modified) return true;
  if (!ChangesAllowed()) {
    core::MessageBox(kMsgChangeForbidden, cellui::mfError | cellui::mfOKButton);
    Modified = false;
    return true;
  }
  const uint16_t answer = dialogs::AskSaveModified(memo_field_);
  if (answer == cellui::cmCancel) return false;
  if (answer == cellui::cmYes) return Save();
  Modified = false;
  return true;
}

cellui::TMenuItem* tMemoBrowser::BuildMenuStep(cellui::TMenuItem* menu) {
  menu = dialogs::TEditor::BuildMenuStep(menu);
  cellui::TMenuItem* save = cellui::NewItem("~С~охранить", "F2", cellui::kbF2, cmMemoSave, kMemoSaveHelp, nullptr);
  // The save item goes right behind the undo item, or to the head of the menu when there is none.
  // The returned head may therefore differ from the one passed in.
  for (cellui::TMenuItem* at = menu; at != nullptr; at = at->Next) {
    if (at->Command == kCmUndo && !at->IsDelimiter()) {
      save->Next = at->Next;
      at->Next = save;
      return menu;
    }
  }
  save->Next = menu;
  return save;
}

void tMemoBrowser::DispatchById(core::tMessage& m) {
  // Here Extra points to the line number, while the broadcast of the same number in HandleEvent
  // carries the line itself in Info.
  if (m.MessageId == cmChiefLineChanged && m.Extra != nullptr) {
    SetChiefLine(*static_cast<int32_t*>(m.Extra));
    ClearMessage(m);
    return;
  }
  dialogs::TEditor::DispatchById(m);
}

void tMemoBrowser::HandleEvent(cellui::TEvent& e) {
  const bool modal = Owner != nullptr && Owner->GetState(cellui::sfModal);
  if (e.What == cellui::evKeyDown && e.KeyCode == kKeyEsc && modal) {
    // In a modal window Esc becomes the close command before the base class sees the event.
    e.What = cellui::evCommand;
    e.Command = cellui::cmClose;
  }
  if (e.What == cellui::evBroadcast && e.Command == cmChiefLineChanged) {
    SetChiefLine(int32_t(e.Info));
    ClearEvent(e);
    return;
  }
  if (e.What == cellui::evBroadcast && e.Command == cmMemoReload) {
    // Forced, since the memo may have changed while the chief's key stayed the same.
    ResetChiefLine(true);
    ClearEvent(e);
    return;
  }
  dialogs::TEditor::HandleEvent(e);
  if (e.What != cellui::evCommand) return;
  if (e.Command == cmMemoSave) {
    ClearEvent(e);
    Save();
  } else if (modal && (e.Command == cellui::cmOK || e.Command == cellui::cmCancel)) {
    // OK counts just with a chief line: with ChiefLine 0 the dialog ends as cancelled. The result
    // is worked out before the event is cleared, and the dialog stays open when Valid refuses.
    const uint16_t end = e.Command == cellui::cmOK && link_.ChiefLine >= 1 ? cellui::cmOK : cellui::cmCancel;
    ClearEvent(e);
    if (Valid(cellui::cmClose)) Owner->EndModal(end);
  }
}

cellui::tWindow* GetStdMemoBrowser(const tMemoLinkDef& def, browsers::tZnBrowser* chief, dblayer::tTable* chief_table,
                                   int32_t chief_line, dblayer::tTable* memo_table) {
  if (memo_table == nullptr || chief_table == nullptr) {
    // The memo table is taken over even when no window is made, so the caller must not use it
    // afterwards.
    core::DisposeObject(memo_table);
    return nullptr;
  }
  dblayer::tIARecord* r = memo_table->Rec();
  const int n = r->FieldFromName(def.MemoFieldName);
  int lines = kMaxLines, columns = kMaxColumns;
  bool wrap = false;
  if (n > 0) {
    // For example, 0x2805 gives 5 lines and 40 columns with word wrap, in a window of 42 by 7; 0
    // gives 21 lines and 78 columns without wrap, in one of 80 by 23. A width over 78 is cut to 78
    // but still wraps.
    const uint16_t info = r->FieldInfo(n);
    lines = info & 0xFF;
    columns = info >> 8;
    if (lines == 0 || lines > kMaxLines) lines = kMaxLines;
    wrap = columns != 0;
    if (columns == 0 || columns > kMaxColumns) columns = kMaxColumns;
  }
  tMemoLink link;
  link.Chief = chief;
  link.ChiefTable = chief_table;
  link.ChiefField = def.Field;
  link.ChiefLine = chief_line;
  // A link field that is not found becomes 0, for which ResetChiefLine looks up no memo.
  link.MemoField = int16_t(std::max(r->FieldFromName(def.FieldName), 0));
  const int16_t width = int16_t(columns + 2), height = int16_t(lines + 2);
  auto* w = new cellui::tWindow(tRect{{0, 0}, {width, height}}, def.MemoFieldName, 0);
  w->Options |= cellui::ofCenterX | cellui::ofCenterY;
  auto* indicator = new cellui::tIndicator(tRect{{2, int16_t(height - 1)}, {16, height}});
  auto* h = new cellui::tScrollBar(tRect{{16, int16_t(height - 1)}, {int16_t(width - 2), height}});
  auto* v = new cellui::tScrollBar(tRect{{int16_t(width - 1), 1}, {width, int16_t(height - 1)}});
  w->Insert(indicator);
  w->Insert(h);
  w->Insert(v);
  tMemoBrowser* editor = nullptr;
  try {
    editor = new tMemoBrowser(tRect{{1, 1}, {int16_t(width - 1), int16_t(height - 1)}}, def.MemoFieldName, memo_table,
                              link, indicator, h, v);
  } catch (...) {
    // The editor is not in the window yet, so the window goes with just the views inserted so far,
    // and the error passes on to the caller.
    cellui::DestroyView(w);
    throw;
  }
  editor->WordWrap = wrap;
  if (wrap) editor->WrapMargin = int16_t(columns);
  w->Insert(editor);
  return w;
}

}  // namespace dataentry
