/*
 * Shows the text that belongs to the current record of a chief browser, in an editor where rights
 * allow changes and in a plain text browser otherwise. A line number from the chief reaches
 * LoadData, which takes that record's field bytes as a key, finds the text record by it and fills
 * the view; SaveData writes back under the same key. PrepareEditor has to build the view before
 * LoadData can fill it. The object hangs on its window through event handlers and is deleted when
 * the window closes. After reading from a stream it is completed in two steps, Load and then
 * GraphLoaded.
 */
#include "dataentry/text_bin_data_editor.h"

#include <algorithm>

#include "core/system_hooks.h"
#include "dataentry/bin_data_changer.h"
#include "dataentry/dialog_changer.h"
#include "print/print.h"
#include "project/project.h"
#include "requests/requests.h"

namespace dataentry {

VT_DEFINE_CLASS(tTextBinDataEditor, core::tSObject, 0)

namespace {

using cellui::tRect;
using H = core::tEventHandler;
constexpr uint32_t kTableAllowsChanges = 0x04;
constexpr uint16_t kKeyEsc = 283;
constexpr const char* kBinDataField = "Нач.Данных";

// The raw bytes of a field, cut to exactly FieldLen so that two keys compare with ==. The buffer
// is larger while reading: a field of 4 bytes is read into 12, and one of length 0 still has a
// valid address.
std::vector<uint8_t> FieldBytes(dblayer::tIARecord* r, int n) {
  std::vector<uint8_t> bytes(std::max<uint32_t>(r->FieldLen(n), 1) + 8, 0);
  r->GetField(n, bytes.data());
  bytes.resize(r->FieldLen(n));
  return bytes;
}

// The window without its one-cell frame: an extent of 80 by 11 gives columns 1 to 79 and rows 1 to
// 10.
tRect Interior(cellui::tWindow* w) {
  tRect r;
  w->GetExtent(r);
  return tRect{{1, 1}, {int16_t(r.B.X - 1), int16_t(r.B.Y - 1)}};
}

}  // namespace

// Takes ownership of text_table, also when it throws; the window, the chief and the chief's table
// are only referred to.
tTextBinDataEditor::tTextBinDataEditor(cellui::tWindow* window, browsers::tZnBrowser* chief,
                                       dblayer::tTable* chief_table, int16_t chief_field,
                                       dblayer::tTable* text_table, int16_t text_field)
    : window_(window), chief_(chief), chief_table_(chief_table), text_table_(text_table),
      chief_field_(chief_field), text_field_(text_field) {
  // A constructor that throws gets no destructor call, so the table is released here, after its
  // name is taken for the message.
  if (dblayer::GetBinDataDef(text_table_->Rec()) == nullptr) {
    const std::string name = dblayer::GetSubName(text_table_);
    core::DisposeObject(text_table_);
    text_table_ = nullptr;
    core::RaiseLogged(core::Format(kMsgTbdNoBinData, name.c_str()));
  }
  // Store writes the field names, not the numbers, and GraphLoaded looks the numbers up again by
  // them.
  if (chief_table_ != nullptr && chief_field_ > 0) chief_field_name_ = chief_table_->Rec()->FieldSelfName(chief_field_);
  if (text_field_ > 0) text_field_name_ = text_table_->Rec()->FieldSelfName(text_field_);
  InstallOnWindow();
  if (chief_ != nullptr)
    core::InstallEventHandler(chief_, core::kEvClose, H::Of<&tTextBinDataEditor::ChiefClosed>(this));
  PrepareEditor();
}

// Load restores these same five window handlers; a handler added here must be added there too.
void tTextBinDataEditor::InstallOnWindow() {
  core::InstallEventHandler(window_, core::kEvClose, H::Of<&tTextBinDataEditor::WindowClosed>(this));
  core::InstallEventHandler(window_, cellui::kEvViewHandleEvent, H::Of<&tTextBinDataEditor::WindowEvent>(this));
  core::InstallEventHandler(window_, core::kEvDispatch, H::Of<&tTextBinDataEditor::WindowMessage>(this));
  core::InstallEventHandler(window_, kEvFindTextBinDataEditor, H::Of<&tTextBinDataEditor::AnswerSelf>(this));
  core::InstallEventHandler(window_, core::kEvStoreAttached, H::Of<&tSObject::StoreSelf>(this));
}

// The stream and the chief can outlive this object, so their handlers are taken off. Both pointers
// are null when there is nothing to remove: GraphLoaded clears one, ChiefClosed the other.
tTextBinDataEditor::~tTextBinDataEditor() {
  if (loading_ != nullptr)
    core::RemoveEventHandler(loading_, core::kEvGraphLoaded, H::Of<&tTextBinDataEditor::GraphLoaded>(this));
  if (chief_ != nullptr)
    core::RemoveEventHandler(chief_, core::kEvClose, H::Of<&tTextBinDataEditor::ChiefClosed>(this));
  if (text_table_ != nullptr) core::DisposeObject(text_table_);
}

void RegisterTextBinDataEditor() {
  if (core::IsRegistred(0, "tTextBinDataEditor") == nullptr) core::RegisterType(tTextBinDataEditor::StaticClass());
  // The window is stored with its editor; read back, the editor is made again.
  if (core::IsRegistred(0, "tStreamEditor") == nullptr) core::RegisterType(dialogs::tStreamEditor::StaticClass());
}

// Load reads in exactly this order. A lacking table is written as an empty name.
void tTextBinDataEditor::Store(core::tStream& s) {
  tSObject::Store(s);
  core::StoreObjectRef(s, window_);
  core::StoreObjectRef(s, chief_);
  s.WriteAnsiStr(text_table_ != nullptr ? dblayer::GetSubName(text_table_) : std::string());
  // The names as they were given (or read back), also while a chief is not there.
  s.WriteAnsiStr(chief_field_name_);
  s.WriteAnsiStr(text_field_name_);
}

void tTextBinDataEditor::Load(core::tStream& s) {
  tSObject::Load(s);
  core::RestoreObjectRef(s, window_);
  core::RestoreObjectRef(s, chief_);
  std::string table;
  s.ReadAnsiStr(table);
  s.ReadAnsiStr(chief_field_name_);
  s.ReadAnsiStr(text_field_name_);
  // Only the first 8 characters count as the table name; a longer stored string is cut.
  table = table.substr(0, 8);
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  // A failed opening becomes null, so it ends in the same logged error as an empty name or no
  // database.
  try {
    text_table_ = db != nullptr && !table.empty() ? db->GetSubTable(table) : nullptr;
  } catch (const core::Exception&) {
    text_table_ = nullptr;
  }
  if (text_table_ == nullptr) core::RaiseLogged(core::Format(kMsgTbdNoTable, table.c_str()));
  if (dblayer::GetBinDataDef(text_table_->Rec()) == nullptr) core::RaiseLogged(core::Format(kMsgTbdNoBinData, table.c_str()));
  // The window and the chief come when the whole graph is read; so do the handlers on them.
  core::RestoreEventHandler(s, window_, core::kEvClose, H::Of<&tTextBinDataEditor::WindowClosed>(this));
  core::RestoreEventHandler(s, window_, cellui::kEvViewHandleEvent, H::Of<&tTextBinDataEditor::WindowEvent>(this));
  core::RestoreEventHandler(s, window_, core::kEvDispatch, H::Of<&tTextBinDataEditor::WindowMessage>(this));
  core::RestoreEventHandler(s, window_, kEvFindTextBinDataEditor, H::Of<&tTextBinDataEditor::AnswerSelf>(this));
  core::RestoreEventHandler(s, window_, core::kEvStoreAttached, H::Of<&tSObject::StoreSelf>(this));
  core::RestoreEventHandler(s, chief_, core::kEvClose, H::Of<&tTextBinDataEditor::ChiefClosed>(this));
  // A non-null loading_ means that the stream still holds our handler, which the destructor then
  // removes.
  loading_ = &s;
  core::InstallEventHandler(&s, core::kEvGraphLoaded, H::Of<&tTextBinDataEditor::GraphLoaded>(this));
}

void tTextBinDataEditor::GraphLoaded(core::tEventCall& call) {
  core::PassEvent(call);
  // Done before the window test, so that this object drops the stream even when no window came
  // back.
  core::RemoveEventHandler(loading_, core::kEvGraphLoaded, H::Of<&tTextBinDataEditor::GraphLoaded>(this));
  loading_ = nullptr;
  if (window_ == nullptr) return;
  chief_table_ = chief_ != nullptr ? chief_->GetData() : nullptr;
  // A name that the table no longer has gives 0, which stands for no field here.
  chief_field_ = chief_table_ != nullptr && !chief_field_name_.empty()
                     ? int16_t(std::max(chief_table_->Rec()->FieldFromName(chief_field_name_), 0))
                     : int16_t(0);
  text_field_ = !text_field_name_.empty() ? int16_t(std::max(text_table_->Rec()->FieldFromName(text_field_name_), 0))
                                          : int16_t(0);
  // The views the window was stored with are made again for the user's rights of today.
  std::vector<cellui::tView*> old;
  // Gathered first and destroyed afterwards, because deleting a view during the walk would break
  // the NextView chain. The frame stays.
  for (cellui::tView* v = window_->First(); v != nullptr; v = v->NextView())
    if (v != window_->Frame) old.push_back(v);
  for (cellui::tView* v : old) {
    window_->Delete(v);
    cellui::DestroyView(v);
  }
  view_ = nullptr;
  PrepareEditor();
  // Without a chief the line is 0, for which LoadData finds no record and leaves the view empty.
  if (chief_field_ > 0 && text_field_ > 0) LoadData(chief_ != nullptr ? chief_->CurrentLine() : 0, false);
}

// WindowEvent and the destructor test chief_ before they use it.
void tTextBinDataEditor::ChiefClosed(core::tEventCall&) { chief_ = nullptr; }

// The sender passes the address of an editor pointer as Data; FindTextBinDataEditor keeps its null
// when nobody answers.
void tTextBinDataEditor::AnswerSelf(core::tEventCall& call) {
  *static_cast<tTextBinDataEditor**>(call.Data) = this;
  call.Handled = true;
}

tTextBinDataEditor* FindTextBinDataEditor(cellui::tWindow* window) {
  tTextBinDataEditor* found = nullptr;
  if (window != nullptr) core::SendEvent(window, kEvFindTextBinDataEditor, &found);
  return found;
}

// The window goes, and this with it.
void tTextBinDataEditor::WindowClosed(core::tEventCall&) { delete this; }

// Needs both the input and the change right, the table's flag and a non-zero value in the low two
// flag bits of the binary data field. A missing description or field means no. PrepareEditor also
// counts the view mode; LoadData does not.
bool tTextBinDataEditor::MayChange(bool check_view_mode) const {
  const project::tItemRights& rights = project::CurrentItemRights();
  if (!rights[project::kRtInput] || !rights[project::kRtChange]) return false;
  if (check_view_mode && InViewMode()) return false;
  const dblayer::TSubSchema* table = dblayer::ApiTableDescr(text_table_);
  if (table == nullptr || (table->GetSubFlag() & kTableAllowsChanges) == 0) return false;
  for (int i = 0; i < table->GetFieldsNumber(); ++i) {
    dblayer::tpSubSchemaField* f = table->FindFieldIndexSub(i);
    // Schema indexes start at 0 and record field numbers at 1, so index 4 matches field 5.
    if (f != nullptr && text_table_->Rec()->FieldFromName(kBinDataField) == i + 1)
      return (f->GetFieldFlag() & 0x03) != 0;
  }
  return false;
}

// editable_ settles the kind of view once, while read_only_ is worked out again at each LoadData.
void tTextBinDataEditor::PrepareEditor() {
  editable_ = MayChange(true);
  read_only_ = !editable_;
  tRect r;
  window_->GetExtent(r);
  const int16_t right = r.B.X, bottom = r.B.Y;
  if (editable_) {
    // The indicator and the horizontal bar share the bottom frame line: in a window 80 wide they
    // take columns 2 to 20 and 21 to 77.
    auto* indicator = new cellui::tIndicator(tRect{{2, int16_t(bottom - 1)}, {21, bottom}});
    auto* h = new cellui::tScrollBar(tRect{{21, int16_t(bottom - 1)}, {int16_t(right - 2), bottom}});
    auto* v = window_->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    window_->Insert(indicator);
    window_->Insert(h);
    auto* editor = new dialogs::tStreamEditor(Interior(window_), h, v, indicator);
    window_->Insert(editor);
    // Through these handlers the editor saves by SaveData and has its changes refused while
    // read_only_ is set.
    core::InstallEventHandler(editor, dialogs::kEvEditorSave, H::Of<&tTextBinDataEditor::EditorSave>(this));
    core::InstallEventHandler(editor, dialogs::kEvEditorChange, H::Of<&tTextBinDataEditor::RefuseChange>(this));
    core::InstallEventHandler(editor, dialogs::kEvEditorAskSave, H::Of<&tTextBinDataEditor::EditorAsk>(this));
    view_ = editor;
  } else {
    cellui::tScrollBar* h = window_->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = window_->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    // Starts over an empty stream; LoadData puts a new browser in its place.
    view_ = new dialogs::TTextBrowser(Interior(window_), h, v, new core::tRamStream(1, 1, 1024));
    window_->Insert(view_);
  }
  const dblayer::TSubSchema* table = dblayer::ApiTableDescr(text_table_);
  window_->SetTitle(std::string(editable_ ? kTbdEditTitle : kTbdViewTitle) +
                    (table != nullptr ? std::string(table->GetSubSchemaTitle()) : std::string()));
}

// Returns true only when the answer is neither yes nor no, and the text then stays marked as
// modified. With ask a plain yes/no box is shown, otherwise the common save question.
bool tTextBinDataEditor::CheckModified(bool ask) {
  auto* editor = dynamic_cast<dialogs::tStreamEditor*>(view_);
  if (editor == nullptr || !editor->Modified || read_only_) return false;
  uint16_t answer = cellui::cmNo;
  if (ask) {
    answer = uint16_t(core::MessageBox(kMsgTbdModified, cellui::mfInformation | cellui::mfYesButton | cellui::mfNoButton));
  } else {
    answer = dialogs::AskSaveModified(kTbdTitle);
  }
  if (answer == cellui::cmYes) {
    editor->Save();
  } else if (answer == cellui::cmNo) {
    editor->Modified = false;
  } else {
    return true;
  }
  return false;
}

void tTextBinDataEditor::LoadData(int32_t chief_line, bool ask) {
  // Must come first: key_ and text_record_ still name the old record here, and SaveData writes
  // under them.
  CheckModified(ask);
  std::vector<uint8_t> key;
  int32_t record = 0;
  core::Owned<core::tStream> data;
  // ItemGet brings the line into the chief's record, from which the key is then read. For a line
  // outside 1 to tItemNum the key stays empty and SaveData refuses to write.
  if (chief_table_ != nullptr && chief_line > 0 && chief_line <= chief_table_->tItemNum() &&
      chief_table_->ItemGet(chief_line) >= 0) {
    key = FieldBytes(chief_table_->Rec(), chief_field_);
    // When the key is found nowhere, record stays 0 and the next save adds a record.
    const int32_t at = text_field_ > 0 ? text_table_->GetFromKey(text_field_, key.data()) : 0;
    if (at > 0 && text_table_->ItemGet(at) >= 0) {
      record = at;
      data = dblayer::GetBinDataStream(text_table_->Rec());
    }
  }
  read_only_ = !MayChange(false);
  // Compared before both members are overwritten; it tells a reload of the same record from a move
  // to another.
  const bool same = chief_line == chief_record_ && key == key_;
  key_ = std::move(key);
  chief_record_ = chief_line;
  text_record_ = record;
  if (auto* editor = dynamic_cast<dialogs::tStreamEditor*>(view_)) {
    const uint16_t at = editor->CurPtr;
    const bool was = read_only_;
    // RefuseChange cancels changes while read_only_ is set, so the flag is lowered while the
    // program itself replaces the text.
    read_only_ = false;
    editor->Clear();
    if (data != nullptr) editor->LoadFromStream(*data, kTbdStreamName);
    read_only_ = was;
    // The cursor stays in place on a reload, but within the new text: position 500 becomes 300
    // when only 300 bytes are left.
    if (same) editor->SetCurPtr(std::min(at, editor->BufLen), 0);
    // Filling the editor is not a user's edit; left set, the flag would bring up the save question
    // on the next move.
    editor->Modified = false;
    editor->DrawView();
  } else if (auto* browser = dynamic_cast<dialogs::TTextBrowser*>(view_)) {
    // A new browser over the text (or an empty stream) in the old one's place.
    core::tStream* stream = new core::tRamStream(1, 1, 4096);
    if (data != nullptr && data->GetSize() > 0) {
      data->Seek(0);
      stream->CopyFrom(*data, data->GetSize());
    }
    // Copying leaves the position at the end, and the browser is to read from the start.
    stream->Seek(0);
    // Made while the old browser still exists, since its scroll bars are taken over.
    auto* fresh = new dialogs::TTextBrowser(Interior(window_), browser->HScrollBar, browser->VScrollBar, stream);
    window_->Delete(browser);
    cellui::DestroyView(browser);
    window_->Insert(fresh);
    view_ = fresh;
  }
}

// Returns 0 when the text was written and 1 for each refusal; Modified is cleared only on success.
int tTextBinDataEditor::SaveData() {
  if (read_only_) {
    core::MessageBox(kMsgChangeForbidden, cellui::mfError | cellui::mfOKButton);
    return 1;
  }
  auto* editor = dynamic_cast<dialogs::tStreamEditor*>(view_);
  // An empty key means that there is no chief record to tie the text to.
  if (editor == nullptr || key_.empty()) return 1;
  core::Owned<dblayer::tData_Changer> changer(
      dblayer::CreateDataChangerHook != nullptr ? dblayer::CreateDataChangerHook(text_table_) : nullptr);
  if (changer == nullptr) return 1;
  // Operation 1 adds a record, 2 changes the one found by LoadData; start and finish must get the
  // same number.
  const bool add = text_record_ <= 0;
  const int op = add ? 1 : 2;
  changer->SetParams(add ? 0 : text_record_);
  if (!add) changer->SetStateOfAdd(uint16_t(changer->State() | 8));
  changer->start_Change_Rec(op);
  dblayer::tIARecord* work = changer->WorkRecord();
  if (work == nullptr) return 1;
  // Puts the chief's key into the text record, by which LoadData finds it again.
  if (text_field_ > 0) work->SetField(text_field_, key_.data());
  core::tRamStream text(1, 1, 4096);
  editor->SaveToStream(text);
  text.Seek(0);
  // A handler on the changer, if one answers, is given the stream; otherwise the data goes
  // straight into the work record. The stream is a local that lives past finish_Change_Rec, so the
  // pointer stays valid until then.
  print::tEvent_FindBinDataChnHandler ask;
  core::SendEvent(changer.get(), print::kEvFindBinDataChnHandler, &ask);
  if (ask.Handler != nullptr) {
    ask.Handler->SetFileToStore(&text);
  } else {
    dblayer::tBinDataDef* def = dblayer::GetBinDataDef(work);
    if (def == nullptr) return 1;
    def->PutData(&text, text.GetSize(), false, work);
  }
  changer->finish_Change_Rec(op);
  // The new record's number is looked up once the adding is finished, so that the next save
  // changes this record and does not add a second one.
  if (add) {
    const int32_t at = text_table_->GetFromKey(text_field_, key_.data());
    text_record_ = at > 0 ? at : 0;
  }
  editor->Modified = false;
  return 0;
}

// Data is both input and result: a failure already set by another handler is kept and nothing is
// saved.
void tTextBinDataEditor::EditorSave(core::tEventCall& call) {
  auto* failed = static_cast<uint8_t*>(call.Data);
  call.Handled = true;
  if (*failed != 0) return;
  *failed = SaveData() == 0 ? 0 : 1;
}

void tTextBinDataEditor::EditorAsk(core::tEventCall& call) {
  *static_cast<uint16_t*>(call.Data) = dialogs::AskSaveModified(kTbdTitle);
  call.Handled = true;
}

// Leaves the event unhandled when changes are allowed, so the editor goes on as usual.
void tTextBinDataEditor::RefuseChange(core::tEventCall& call) {
  if (!read_only_) return;
  static_cast<dialogs::tEditorChange*>(call.Data)->Cancel = 1;
  call.Handled = true;
}

void tTextBinDataEditor::WindowMessage(core::tEventCall& call) {
  auto* m = static_cast<core::tMessage*>(call.Data);
  // The chief browser tells its linked windows its current line (object message 1530).
  if (m == nullptr || m->MessageId != kMsgChiefLine || m->Extra == nullptr) {
    core::PassEvent(call);
    return;
  }
  const int32_t line = *static_cast<int32_t*>(m->Extra);
  auto* editor = dynamic_cast<dialogs::tStreamEditor*>(view_);
  const bool keep = line == chief_record_ && editor != nullptr && editor->Modified;
  if (!keep) LoadData(line, true);
  m->MessageId = 0;
  call.Handled = true;
}

void tTextBinDataEditor::WindowEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  // This broadcast is not read for a line number; the chief is asked for its current line, so it
  // must still be there.
  if (e->What == cellui::evBroadcast && e->Command == cmChiefCursorMoved && chief_ != nullptr) {
    auto* editor = dynamic_cast<dialogs::tStreamEditor*>(view_);
    const bool keep = chief_->CurrentLine() == chief_record_ && editor != nullptr && editor->Modified;
    if (!keep) LoadData(chief_->CurrentLine(), true);
    e->What = cellui::evNothing;
    call.Handled = true;
    return;
  }
  // A modal window is ended with cmCancel and the event is consumed, so Esc or the close command
  // does not also close it in the usual way.
  const bool modal = window_->GetState(cellui::sfModal);
  if (modal && ((e->What == cellui::evKeyDown && e->KeyCode == kKeyEsc) ||
                (e->What == cellui::evCommand && e->Command == cellui::cmClose))) {
    e->What = cellui::evNothing;
    call.Handled = true;
    window_->EndModal(cellui::cmCancel);
  }
}

// Takes over text_table in every case: it is disposed of here when the tables do not fit, and
// belongs to the editor otherwise. Returns null for a refusal and passes exceptions on.
cellui::tWindow* GetTBDMemoBrowser(const tMemoLinkDef& def, browsers::tZnBrowser* chief, dblayer::tTable* chief_table,
                                   int32_t chief_line, dblayer::tTable* text_table) {
  if (text_table == nullptr || chief_table == nullptr ||
      !requests::IsTBDTable(dblayer::ApiTableDescr(text_table))) {
    core::DisposeObject(text_table);
    return nullptr;
  }
  tRect r{{0, 0}, {80, 23}};
  if (cellui::Desktop() != nullptr) cellui::Desktop()->GetExtent(r);
  // Leaves 6 rows free above and below but keeps at least 4 rows: a height of 23 gives rows 6 to
  // 17, a height of 14 gives 6 to 10.
  r.A.Y = int16_t(r.A.Y + 6);
  r.B.Y = int16_t(std::max<int>(r.A.Y + 4, r.B.Y - 6));
  auto* w = new cellui::tWindow(r, kTbdTitle, 0);
  // An unknown field name gives 0, with which LoadData makes no search and shows no text.
  const int16_t text_field = int16_t(std::max(text_table->Rec()->FieldFromName(def.FieldName), 0));
  tTextBinDataEditor* editor = nullptr;
  try {
    editor = new tTextBinDataEditor(w, chief, chief_table, def.Field, text_table, text_field);
    editor->LoadData(chief_line, false);
  } catch (...) {
    // The caller never gets the window when this fails, so it is destroyed here.
    cellui::DestroyView(w);
    throw;
  }
  return w;
}

}  // namespace dataentry
