// The registry card.
#include "project_top/registry_card.h"

#include <algorithm>
#include <cstring>

#include "cellui/cellui.h"
#include "core/file_streams.h"
#include "core/memory_stream.h"
#include "core/files.h"
#include "core/format.h"
#include "core/object_registry.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dataentry/dataentry.h"
#include "dblayer/bin_data.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "project/registry_db.h"
#include "project/registry_types.h"

namespace project_top {

// Builds the card on which one element of a registry table is seen and edited: its path, name,
// type and value. hnd_CreateForm lets formRegEdit fill the dialog schema when the table has the
// registry layout, and refuses the form if that fails. The value lives in a one-field memory
// record owned by tRegTemplate, and the views are built over that record, so they have to go
// before it is replaced. tfhRegForm joins the parts: after a dialog event it compares the type
// list with the value area and rebuilds the area, and before the changer's write it puts the value
// into the work record. The type list must have written its choice by then, or the value is
// matched against an old type.
VT_DEFINE_CLASS(tRegTemplate, dialogs::tVTemplate, 0)
VT_DEFINE_CLASS(tfhRegForm, core::tSObject, 0)
VT_DEFINE_CLASS(tvtRegType, dialogs::tVTemplate, 0)

namespace {

using Of = core::tEventHandler;
using cellui::tRect;

// Narrows plain int arithmetic to the 16-bit screen coordinates without a range check, so callers
// keep their sums small.
tRect R(int x, int y, int x2, int y2) { return tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}}; }

constexpr const char* kValueField = "Значение";
constexpr const char* kValueLabel = "Значение";
constexpr const char* kFileLabel = "Файл-источник данных";
constexpr const char* kTextButton = "Редактировать ~т~екст";
constexpr const char* kSaveButton = "~С~охранить в файл";
constexpr uint16_t kTextSize = 32000;
constexpr uint16_t kLineSize = 255;
// An upper limit: a narrower area cuts the button down to its own width.
constexpr int kTextButtonWidth = 23;
// Columns taken from the file name's input for the button after it: an area 70 wide leaves 67 for
// the input.
constexpr int kPickWidth = 3;
constexpr int kCardWidth = 70;
constexpr uint8_t kSaveHistory = 236;
// Specific bits of an input field that is edited.
constexpr uint32_t kSpecEdited = 0x03;

// Fills the area with blanks: the place of the value area in the dialog, kept when the value's
// views change with the type.
class tEmptyView : public cellui::tStaticText {
 public:
  explicit tEmptyView(const tRect& bounds) : cellui::tStaticText(bounds, "") {}
  const char* ClassName() const override { return "tEmptyView"; }
};

// Tells the values that end at a zero byte from those that fill their field. LoadValue and Value
// must agree on this, or a text would come back with its padding.
bool IsText(uint8_t code) { return code == project::kRegAscii || code == project::kRegText; }

// A file's bytes, read only as a regular file named without a final symbolic link.
std::vector<uint8_t> ReadSource(const std::string& name) {
  // The file may be open elsewhere for reading or writing while it is read, so the bytes are those
  // found at the moment of each read.
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.share_read = true;
  mode.share_write = true;
  mode.no_follow = true;
  mode.regular_only = true;
  platform::FileHandle h = platform::kInvalidHandle;
  if (const uint32_t rc = env.OpenFile(name, mode, &h); rc != 0) core::RaiseFileStreamError(name, -2, int(rc));
  struct tClose {
    platform::Env& env;
    platform::FileHandle h;
    // Closes the handle on each way out, also when a read error is raised or the vector cannot
    // grow.
    ~tClose() { env.CloseFile(h); }
  } close{env, h};
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> chunk(0x8000);
  // The size is not asked beforehand; a read that succeeds with zero bytes ends the loop. A file
  // of 70000 bytes comes as 32768, 32768 and 4464 bytes, if the reads are full, and then 0.
  for (;;) {
    size_t done = 0;
    if (const uint32_t rc = env.ReadFile(h, chunk.data(), chunk.size(), &done); rc != 0)
      core::RaiseFileStreamError(name, -2, int(rc));
    if (done == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + ptrdiff_t(done));
  }
  return bytes;
}

// Writes a new file in place of what the name held, never through a symbolic link.
void WriteTarget(const std::string& name, const std::vector<uint8_t>& bytes) {
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.read = false;
  mode.write = true;
  // Old contents are dropped as soon as the file opens, so a later write error leaves neither the
  // old data nor the whole of the new.
  mode.creation = platform::Creation::kCreateAlways;
  mode.no_follow = true;
  mode.regular_only = true;
  platform::FileHandle h = platform::kInvalidHandle;
  if (const uint32_t rc = env.OpenFile(name, mode, &h); rc != 0) core::RaiseFileStreamError(name, -3, int(rc));
  size_t done = 0;
  // With no bytes the write is skipped and the file just created stays empty, which counts as
  // success.
  uint32_t rc = bytes.empty() ? 0 : env.WriteFile(h, bytes.data(), bytes.size(), &done);
  // A write that reports success but stores fewer bytes than asked is turned into an error here;
  // otherwise a cut file would pass for a good one.
  if (rc == 0 && done != bytes.size()) rc = 112;
  // The handle is closed before an error is raised, as no guard does it here. A failure of the
  // close itself is reported too, unless the write failed first: the earlier error wins.
  const uint32_t closed = env.CloseFile(h);
  if (rc == 0) rc = closed;
  if (rc != 0) core::RaiseFileStreamError(name, -3, int(rc));
}

// Gives the whole stream from its start, wherever it stood. A negative size counts as empty.
std::vector<uint8_t> Bytes(core::tStream& s) {
  std::vector<uint8_t> bytes(size_t(std::max<int32_t>(s.GetSize(), 0)));
  s.Seek(0);
  size_t at = 0;
  while (at < bytes.size()) {
    // Read takes a 16-bit count, so the pieces are held to 0x8000 bytes: 40000 bytes go as 32768
    // and then 7232.
    const uint16_t n = uint16_t(std::min<size_t>(bytes.size() - at, 0x8000));
    s.Read(bytes.data() + at, n);
    at += n;
  }
  return bytes;
}

dblayer::tASubd* DatabaseOf(dblayer::tTable* table) { return table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr; }

// A table without a database, or a database without a schema, is simply not a registry table;
// neither case raises an error, so the check suits any form being created.
bool IsRegTable(dblayer::tTable* table) {
  dblayer::tASubd* db = DatabaseOf(table);
  return db != nullptr && db->Schema() != nullptr &&
         project::IsRegSubSchema(db->Schema()->FindSubSchemaAddr(dblayer::GetSubName(table)));
}

}  // namespace

// ---- tRegTemplate ------------------------------------------------------------------------------

tRegTemplate::tRegTemplate(std::string_view sub_name, bool view_only)
    : view_only_(view_only), sub_(sub_name.substr(0, 8)) {}

tRegTemplate::~tRegTemplate() {
  // The views belong to the dialog once it is built; the value record goes with the area.
  added_.clear();
  // The member is cleared before the table is disposed of, so ValueRecord gives null, not a dying
  // record, to whatever asks meanwhile. SetType keeps the same order.
  dblayer::tSimTable* table = table_;
  table_ = nullptr;
  if (table != nullptr) core::DisposeObject(table);
}

// Adds ParentId to the field names collected for this table, because no input on the card names
// that field although formRegEdit reads it and may change it. The request ends here even when it
// concerns another table.
void tRegTemplate::DefaultHandler(core::tMessage& m) {
  if ((m.Addressee & dialogs::kTemplateClass) && m.MessageId == dialogs::tmFieldNames) {
    auto* rec = static_cast<dialogs::tCollectRec*>(m.Extra);
    if (rec != nullptr && rec->List != nullptr && rec->TableName == sub_) rec->List->Add("ParentId");
    return;
  }
  dialogs::tVTemplate::DefaultHandler(m);
}

// Replaces the value record by one fitting the type. Views made over the old record must already
// be gone, which ChangeType sees to. The same code is skipped only if a record exists; a type
// without a value has none and just runs through again.
void tRegTemplate::SetType(uint8_t code) {
  if (table_ != nullptr && code == code_) return;
  code_ = code;
  project::tRegType* type = project::GetRegTypeByCode(code);
  type_id_ = type != nullptr ? type->Id() : std::string();
  dblayer::tSimTable* old = table_;
  table_ = nullptr;
  if (old != nullptr) core::DisposeObject(old);
  label_ = code == project::kRegBinary ? kFileLabel : kValueLabel;
  // Types outside this range, such as a node, have no value: table_ stays null, ValueRecord gives
  // null and no value views are made. The test relies on the codes from kRegInteger to kRegBinary
  // standing in one run.
  if (code < project::kRegInteger || code > project::kRegBinary) return;
  auto* record = new dblayer::tMemRecord(1, sub_, sub_);
  // Until tSimTable receives the record nobody owns it, so a failure while its field is set up
  // must dispose of it here.
  try {
    switch (code) {
      case project::kRegInteger: record->AddField(dblayer::ftLongInt, 15, kValueField, kValueField); break;
      case project::kRegFloat:
        record->AddField(dblayer::ftDouble, 15, kValueField, kValueField);
        record->SetDecimal(1, 5);
        break;
      case project::kRegBoolean: record->AddField(dblayer::ftBoolean, 17, kValueField, kValueField); break;
      case project::kRegAscii: record->AddField(dblayer::ftAsciz, kLineSize, kValueField, kValueField); break;
      case project::kRegText: record->AddField(dblayer::ftMemo, kTextSize, kValueField, kValueField); break;
      // For binary data the field holds the name of a source file, not the data, which is why
      // LoadValue and Value leave this type alone and FileName serves it.
      default: record->AddField(dblayer::ftAsciz, kLineSize, dataentry::kBinFileField, kFileLabel); break;
    }
    record->SetSpecific(1, editable_ ? kSpecEdited : 0);
    record->AllocateRecord();
  } catch (...) {
    core::DisposeObject(record);
    throw;
  }
  table_ = new dblayer::tSimTable(record);
}

// The flag is kept as well as applied, since SetType makes a new record each time and has to give
// it the same right to be edited.
void tRegTemplate::SetEditable(bool on) {
  editable_ = on;
  if (dblayer::tIARecord* r = ValueRecord()) r->SetSpecific(1, on ? kSpecEdited : 0);
}

dblayer::tIARecord* tRegTemplate::ValueRecord() const { return table_ != nullptr ? table_->Rec() : nullptr; }

// Copies stored bytes into the field as they are, without conversion. With a text field of 255
// bytes, 300 stored bytes keep their first 254 and a closing zero, while 10 bytes are followed by
// zeros. Empty data leaves the field as it was allocated.
void tRegTemplate::LoadValue(const std::vector<uint8_t>& data) {
  dblayer::tIARecord* r = ValueRecord();
  if (r == nullptr || code_ == project::kRegBinary || data.empty()) return;
  uint8_t* field = r->GetFieldAddr(1);
  const size_t length = size_t(r->FieldLen(1));
  const bool text = IsText(code_);
  // A text that fills the field gives its last character to the closing zero.
  const size_t n = std::min(data.size(), text ? length - 1 : length);
  // Clearing first gives a text its closing zero and keeps bytes of an earlier value from showing
  // behind a shorter one.
  std::memset(field, 0, length);
  std::memcpy(field, data.data(), n);
}

// The reverse of LoadValue: numbers and booleans give the full field, texts end at the first zero
// and lose their trailing blanks, so "abc  " gives 3 bytes. An empty result can mean an empty
// text, a binary type or no value at all.
std::vector<uint8_t> tRegTemplate::Value() const {
  dblayer::tIARecord* r = ValueRecord();
  if (r == nullptr || code_ == project::kRegBinary) return {};
  const uint8_t* field = r->GetFieldAddr(1);
  size_t length = size_t(r->FieldLen(1));
  if (IsText(code_)) {
    length = size_t(std::find(field, field + length, 0) - field);
    while (length > 0 && field[length - 1] == ' ') --length;
  }
  return std::vector<uint8_t>(field, field + length);
}

std::string tRegTemplate::FileName() const {
  dblayer::tIARecord* r = ValueRecord();
  if (r == nullptr || code_ != project::kRegBinary) return {};
  return core::TrimSp(r->GetAsStringByNumber(1));
}

// Makes the views for the present type in the given area and notes in control_ the one that takes
// the input. The caller inserts and owns them; a type without a value gives an empty list and a
// null control_.
std::vector<cellui::tView*> tRegTemplate::MakeValueViews(const tRect& area) {
  std::vector<cellui::tView*> views;
  control_ = nullptr;
  dblayer::tIARecord* r = ValueRecord();
  if (r == nullptr) return views;
  const int width = area.B.X - area.A.X;
  const int rows = area.B.Y - area.A.Y;
  if (code_ == project::kRegText) {
    // The button is two rows high and leaves the first row free if there is more than one: in an
    // area from row 2 to row 6 it takes rows 3 and 4.
    const int top = area.A.Y + (rows > 1 ? 1 : 0);
    control_ = new dialogs::tVButton(R(area.A.X, top, area.A.X + std::min(width, kTextButtonWidth), top + 2), kTextButton,
                                     cmRegEditText, cellui::bfNormal);
    views.push_back(control_);
    return views;
  }
  // The area is labelled "Значение": a file's own label takes the first row, the input the next.
  const bool binary = code_ == project::kRegBinary;
  const bool labelled = binary && rows > 1;
  const int row = area.A.Y + (labelled ? 1 : 0);
  // A file name gets all the width but the pick button's; other inputs get the field's display
  // width plus 2, cut to the area.
  const int input_width = binary ? std::max(width - kPickWidth, 1) : std::min(dialogs::RealFullSize(r, 1) + 2, width);
  // The installed builder is tried first; if there is none, or it makes nothing for this field, a
  // plain input line is used, so input is set from here on.
  cellui::tView* input =
      dialogs::InputFieldBuilder() ? dialogs::InputFieldBuilder()(R(0, 0, input_width, 1), r, 1) : nullptr;
  if (input == nullptr) input = dialogs::CreateIntInptLine(R(0, 0, input_width, 1), r, 1);
  // The view was built at the origin and is moved now, which also puts it right if the builder
  // chose a size of its own.
  input->Locate(R(area.A.X, row, area.A.X + input_width, row + 1));
  control_ = input;
  if (labelled)
    views.push_back(new cellui::tLabel(R(area.A.X, area.A.Y, area.A.X + dialogs::LabelWidth(label_) + 2, area.A.Y + 1),
                                       label_, input));
  views.push_back(input);
  if (binary && dialogs::SelectFieldBuilder()) {
    const tRect pick_box = R(area.A.X + input_width, row, area.A.X + input_width + kPickWidth, row + 1);
    if (cellui::tView* pick = dialogs::SelectFieldBuilder()(pick_box, r, 1, input)) {
      pick->Locate(pick_box);
      views.push_back(pick);
    }
  }
  return views;
}

void tRegTemplate::MakeViews() {
  dialogs::tVTemplate::MakeViews();
  // The list is only emptied, not destroyed: views of an earlier build belong to their dialog.
  // FreeViews is the one that destroys.
  added_.clear();
  tRect c;
  GetBox(1, c);
  blank_ = new tEmptyView(c);
  Controls->MarkInsert(dialogs::mkFrame, blank_);
  MainView = 0;
  for (cellui::tView* v : MakeValueViews(c)) {
    Controls->MarkInsert(v == control_ ? dialogs::mkInput : dialogs::mkLabel, v);
    added_.push_back(v);
    // The index is that of the entry just inserted, so it must be taken before the next one goes
    // in. A type without a value leaves it at 0.
    if (v == control_) MainView = int16_t(Controls->Count() - 1);
  }
}

// Each view leaves Controls before it is destroyed, so the collection never holds a pointer to a
// freed view. The blank stays, as it marks the place for the next set.
void tRegTemplate::FreeViews() {
  for (cellui::tView* v : added_) {
    Controls->MarkDelete(v);
    cellui::DestroyView(v);
  }
  added_.clear();
  control_ = nullptr;
}

void tRegTemplate::ChangeType(uint8_t code) {
  if (code == code_) return;
  auto* dialog = blank_ != nullptr ? blank_->Owner : nullptr;
  // Before the dialog is built there is nothing to swap: the new type is enough, and MakeViews
  // will make views for it.
  if (dialog == nullptr) {
    SetType(code);
    return;
  }
  // The views hold the old record's fields: they go before it does.
  FreeViews();
  SetType(code);
  tRect area;
  blank_->GetBounds(area);
  // In front of the blank, which would hide them, each in front of the one before, as the
  // build puts them.
  cellui::tView* anchor = blank_;
  for (cellui::tView* v : MakeValueViews(area)) {
    dialog->InsertBefore(v, anchor);
    anchor = v;
    Controls->MarkInsert(v == control_ ? dialogs::mkInput : dialogs::mkLabel, v);
    added_.push_back(v);
  }
  // The blank is drawn first to wipe what the old views left on the screen, then the new ones are
  // drawn over it.
  blank_->DrawView();
  for (cellui::tView* v : added_) v->DrawView();
  // The type was just chosen: the value is what is typed next.
  if (control_ != nullptr && (control_->Options & cellui::ofSelectable)) control_->Select();
}

// ---- tvtRegType --------------------------------------------------------------------------------

namespace {
// The list's texts; the collection frees its strings.
class tTypeTexts : public core::tCollection {
 public:
  explicit tTypeTexts(int16_t limit) : core::tCollection(limit, 4) {}
  // The items are short strings made by NewShortStr in MakeViews, not objects, so they need their
  // own way of being freed.
  void FreeItem(void* item) override {
    auto s = static_cast<core::PString>(item);
    core::DisposeShortStr(s);
  }
};
// Used both for the list's width and for the comparison in Chosen; if the two differed, a long
// type name could be cut differently and its choice would not be recognised.
constexpr int kTypeTextLength = 20;
}  // namespace

tvtRegType::tvtRegType(std::string_view sub_name) : sub_(sub_name.substr(0, 8)) {}

tvtRegType::~tvtRegType() {
  // list_ is null once the list has closed, and then hnd_ListClosed has already removed both
  // handlers.
  if (list_ != nullptr) {
    core::RemoveEventHandler(list_, cellui::kEvViewHandleEvent, Of::Of<&tvtRegType::hnd_List>(this));
    core::RemoveEventHandler(list_, core::kEvClose, Of::Of<&tvtRegType::hnd_ListClosed>(this));
  }
}

void tvtRegType::DefaultHandler(core::tMessage& m) {
  if (m.Addressee & dialogs::kTemplateClass) {
    if (m.MessageId == dialogs::tmBind) {
      auto* rec = static_cast<dialogs::tBindRec*>(m.Extra);
      auto* table = rec != nullptr ? static_cast<dblayer::tTable*>(rec->Table) : nullptr;
      dblayer::tIARecord* r = table != nullptr ? table->Rec() : nullptr;
      // A bind for another table is passed over. Until a fitting one comes record_ stays null, and
      // MakeViews then makes no list.
      if (r == nullptr || dblayer::NameCompare(r->DataFName(), sub_) != 0) return;
      const int n = r->FieldFromName("TypeCode");
      if (n <= 0) return;
      record_ = r;
      field_ = n;
      Current = r->GetAsIntegerByNumber(n);
      // The mask names the field rights needed in the present mode; if the type field has none of
      // them, the control is disabled.
      if ((r->FieldSpecific(n) & rec->Mask) == 0) Opt |= dialogs::toDisabled;
      return;
    }
    if (m.MessageId == dialogs::tmFieldNames) {
      auto* rec = static_cast<dialogs::tCollectRec*>(m.Extra);
      if (rec != nullptr && rec->List != nullptr && rec->TableName == sub_) rec->List->Add("TypeCode");
      return;
    }
  }
  dialogs::tVTemplate::DefaultHandler(m);
}

void tvtRegType::MakeViews() {
  dialogs::tVTemplate::MakeViews();
  if (record_ == nullptr) return;
  core::tCollection* types = project::GetRegTypesColl();
  const int count = types != nullptr ? types->Count() : 0;
  // The owner frees the texts if anything fails before the list takes them over below.
  core::Owned<tTypeTexts> texts(new tTypeTexts(int16_t(std::max(count, 1))));
  codes_.clear();
  // An index into codes_, not into the type collection: entries that are not types are skipped and
  // would shift the two apart. It stays 0 if the record's code is unknown.
  int chosen = 0;
  for (int i = 0; i < count; ++i) {
    auto* t = dynamic_cast<project::tRegType*>(static_cast<core::TObject*>(types->At(i)));
    if (t == nullptr) continue;
    if (t->Code() == Current) chosen = int(codes_.size());
    // A code and its text are added together, because Chosen uses the list's focused line as an
    // index into codes_.
    codes_.push_back(t->Code());
    texts->AtInsert(texts->Count(), const_cast<uint8_t*>(core::NewShortStr(std::to_string(t->Code()) + " " + t->Name())));
  }
  tRect c;
  GetBox(1, c);
  const int width = std::min<int>(c.B.X - c.A.X, kTypeTextLength + 4);
  // The height grows with the number of types up to 8, plus 2 rows: 3 types give 5 rows, 12 give
  // 10.
  list_ = dialogs::DropDownList(R(c.A.X, c.A.Y, c.A.X + width, c.A.Y + std::min(count, 8) + 2), kTypeTextLength);
  list_->SetControl(2);
  list_->List()->NewList(texts.release());
  if (!codes_.empty()) list_->List()->FocusItem(int16_t(chosen));
  list_->GetSense(nullptr);
  core::InstallEventHandler(list_, cellui::kEvViewHandleEvent, Of::Of<&tvtRegType::hnd_List>(this));
  core::InstallEventHandler(list_, core::kEvClose, Of::Of<&tvtRegType::hnd_ListClosed>(this));
  Controls->MarkInsert(dialogs::mkSelectLine, list_->SenseInput);
  // Taken between the two inserts so that it points at the input line, not at the list behind it.
  MainView = int16_t(Controls->Count() - 1);
  Controls->MarkInsert(dialogs::mkSelect, list_);
}

void tvtRegType::hnd_ListClosed(core::tEventCall& call) {
  core::PassEvent(call);
  core::RemoveEventHandler(list_, cellui::kEvViewHandleEvent, Of::Of<&tvtRegType::hnd_List>(this));
  core::RemoveEventHandler(list_, core::kEvClose, Of::Of<&tvtRegType::hnd_ListClosed>(this));
  // From now on Chosen falls back on Current, and the destructor does not touch the closed list.
  list_ = nullptr;
}

// Gives the code the user has settled on without changing anything. If the focus has moved to
// another line but the input still shows the old text, the two differ and Current is returned.
int32_t tvtRegType::Chosen() const {
  cellui::tListBox* box = list_ != nullptr ? list_->List() : nullptr;
  if (box == nullptr || list_->SenseInput == nullptr || box->FocusedItem < 0 || size_t(box->FocusedItem) >= codes_.size())
    return Current;
  // The focused line counts once the text shows it: a list left with Esc keeps the choice before.
  const std::string shown = core::TrimSp(list_->SenseInput->fGetData());
  return shown == core::TrimSp(box->GetText(box->FocusedItem, kTypeTextLength)) ? codes_[size_t(box->FocusedItem)]
                                                                                : Current;
}

// Harmless to repeat: once Current has the chosen code, a second call gives the same. That matters
// because the store broadcast reaches it both through hnd_List and through hnd_DialogEvent.
void tvtRegType::Store() {
  Current = Chosen();
  if (record_ != nullptr && field_ > 0) record_->SetAsIntegerByNumber(field_, Current);
}

void tvtRegType::hnd_List(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e != nullptr && list_ != nullptr && e->What == cellui::evBroadcast && e->Command == dialogs::cmStoreValues) Store();
}

tRegTemplate* SearchRegTemplate(dialogs::tVTemplate* tree, std::string_view sub_name) {
  tRegTemplate* found = nullptr;
  if (tree == nullptr) return nullptr;
  // The walk does not stop at a match, so the test for an empty found keeps the first area of that
  // table rather than the last.
  tree->ForBranch([&](dialogs::tVTemplate* t) {
    if (auto* area = dynamic_cast<tRegTemplate*>(t); area != nullptr && found == nullptr &&
                                                     dblayer::NameCompare(area->SubName(), sub_name) == 0)
      found = area;
  });
  return found;
}

// The caller owns the new template until a schema takes it. It has no value record yet; SetType
// must follow before a value can be loaded.
tRegTemplate* RegDataOf(std::string_view sub_name, uint16_t flags) {
  auto* area = new tRegTemplate(sub_name, (flags & dialogs::kIcfViewMode) != 0);
  area->SetTitle("~З~начение");
  area->SetBox(R(0, 2, kCardWidth, 6));
  return area;
}

// ---- tfhRegForm --------------------------------------------------------------------------------

tfhRegForm::tfhRegForm(dialogs::tVTSchema* schema, dblayer::tData_Changer* changer, dialogs::tVTemplate* path,
                       tRegTemplate* value)
    : schema_(schema), changer_(changer), value_(value), path_(path) {
  // All checks come before the first handler is installed: a constructor that throws never runs
  // its destructor, and handlers installed by then would point at a dead object.
  if (changer == nullptr) core::Raise(core::EError(kMsgCardNoChanger));
  table_ = changer->Table();
  if (table_ == nullptr || changer->WorkRecord() == nullptr || schema == nullptr || value == nullptr)
    core::Raise(core::EError(kMsgCardNoFields));
  if (path == nullptr) core::Raise(core::EError(kMsgCardNoPath));
  sub_ = dblayer::GetSubName(table_);
  try {
    node_.reset(project::CreateDBReg(DatabaseOf(table_), sub_));
  } catch (const core::ERegException&) {
    node_.reset();
  }
  if (node_ == nullptr) core::Raise(core::EError(core::Format(kMsgCardNoRegistry, sub_.c_str())));
  // Ties this object's life to the schema: when the schema closes, so does the handler. That is
  // why formRegEdit can let go of it.
  core::InstallEventHandler(schema_, core::kEvClose, Of::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(schema_, dialogs::kEvSchemaDialogEvent, Of::Of<&tfhRegForm::hnd_DialogEvent>(this));
  core::InstallEventHandler(changer_, dataentry::kEvPrjDoChange, Of::Of<&tfhRegForm::hnd_Write>(this));
  core::InstallEventHandler(changer_, core::kEvClose, Of::Of<&tfhRegForm::hnd_ChangerClosed>(this));
}

tfhRegForm::~tfhRegForm() {
  if (schema_ != nullptr) {
    core::RemoveEventHandler(schema_, core::kEvClose, Of::Of<&core::tSObject::CloseSelf>(this));
    core::RemoveEventHandler(schema_, dialogs::kEvSchemaDialogEvent, Of::Of<&tfhRegForm::hnd_DialogEvent>(this));
  }
  if (changer_ != nullptr) {
    core::RemoveEventHandler(changer_, dataentry::kEvPrjDoChange, Of::Of<&tfhRegForm::hnd_Write>(this));
    core::RemoveEventHandler(changer_, core::kEvClose, Of::Of<&tfhRegForm::hnd_ChangerClosed>(this));
  }
}

void tfhRegForm::hnd_ChangerClosed(core::tEventCall& call) {
  core::PassEvent(call);
  core::RemoveEventHandler(changer_, dataentry::kEvPrjDoChange, Of::Of<&tfhRegForm::hnd_Write>(this));
  core::RemoveEventHandler(changer_, core::kEvClose, Of::Of<&tfhRegForm::hnd_ChangerClosed>(this));
  // With the changer gone StoredValue gives nothing and the destructor skips its handlers.
  changer_ = nullptr;
}

// The data as the database holds it, not as the card shows it. A new record, a missing one and one
// with no data all give an empty result.
std::vector<uint8_t> tfhRegForm::StoredValue() {
  // Only a record the changer stands on has data of its own.
  if (changer_ == nullptr || !(changer_->State() & dblayer::kDcPhysical)) return {};
  const int32_t phys = changer_->GetPhNumber();
  project::tDBRegStorage* storage = project::GetDBRegStorage(DatabaseOf(table_), sub_);
  project::tDBRegRec rec;
  if (phys < 1 || !storage->RecByPhys(phys, rec) || rec.Size <= 0) return {};
  core::Owned<core::tStream> data(storage->ValueOf(rec));
  return Bytes(*data);
}

void tfhRegForm::hnd_DialogEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e != nullptr && e->What == cellui::evCommand && (e->Command == cmRegEditText || e->Command == cmRegSaveToFile)) {
    // The command is copied before the event is cleared, as the choice below still needs it.
    const uint16_t command = e->Command;
    e->What = cellui::evNothing;
    call.Handled = true;
    // Errors from the two commands end here as a message, leaving the card open; an interruption
    // by the user is silent.
    try {
      if (command == cmRegEditText) EditText();
      else SaveToFile();
    } catch (const core::EUserInterrupt&) {
    } catch (const std::exception& x) {
      core::MessageBox(x.what(), cellui::mfError | cellui::mfOKButton);
    }
    return;
  }
  if (e != nullptr && types_ != nullptr && e->What == cellui::evBroadcast && e->Command == dialogs::cmStoreValues)
    types_->Store();
  // The guard still holds its count when the depth is tested below: the outermost event sees 1
  // there, one nested in it sees 2 and leaves the rebuild to the outer one.
  ++depth_;
  struct tDepth {
    int& depth;
    ~tDepth() { --depth; }
  } depth{depth_};
  core::PassEvent(call);
  // The type chosen in the list rebuilds the value area once the dialog's outermost event is
  // handled, when no view's own handling is under way (the choice itself comes inside the
  // list's); the views the rebuild frees announce their going meanwhile.
  if (depth_ > 1 || rebuilding_ || types_ == nullptr || value_ == nullptr || value_->ViewOnly()) return;
  types_->Current = types_->Chosen();
  // A code with no registered type is ignored, so the area keeps the views it has.
  if (types_->Current == value_->Type() || project::GetRegTypeByCode(uint8_t(types_->Current)) == nullptr) return;
  rebuilding_ = true;
  struct tReset {
    bool& flag;
    ~tReset() { flag = false; }
  } reset{rebuilding_};
  value_->ChangeType(uint8_t(types_->Current));
}

void tfhRegForm::EditText() {
  cellui::TDeskTop* desk = cellui::Desktop();
  dblayer::tIARecord* r = value_ != nullptr ? value_->ValueRecord() : nullptr;
  // Other types have no long text to edit, so the command does nothing for them.
  if (desk == nullptr || r == nullptr || value_->Type() != project::kRegText) return;
  tRect bounds;
  desk->GetExtent(bounds);
  // Six rows shorter at the top and at the bottom than the desktop.
  bounds.A.Y = int16_t(bounds.A.Y + 6);
  // At least 4 rows remain: a desktop of 25 rows gives a window from row 6 to 19, one of 14 rows a
  // window from 6 to 10. The top must be set first, since the limit is counted from it.
  bounds.B.Y = int16_t(std::max<int>(bounds.B.Y - 6, bounds.A.Y + 4));
  auto* window = new cellui::tWindow(bounds, kRegTextTitle, 0);
  tRect inner;
  window->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  cellui::tScrollBar* h_bar = window->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v_bar = window->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  auto* indicator = new cellui::tIndicator(R(2, inner.B.Y, 16, inner.B.Y + 1));
  window->Insert(indicator);
  // The editor is given the address and length of the record's own field, so that record must not
  // be replaced while the window is open.
  auto* editor = new dialogs::tExpandedMemo(inner, h_bar, v_bar, indicator, uint16_t(r->FieldLen(1)), r->GetFieldAddr(1));
  editor->WordWrap = true;
  editor->WrapMargin = int16_t(inner.B.X - inner.A.X - 1);
  // In view mode the text can still be opened and scrolled, but not changed.
  editor->ReadOnly = value_->ViewOnly();
  editor->LoadData();
  window->Insert(editor);
  editor->Select();
  desk->ExecView(window);
  cellui::DestroyView(window);
}

void tfhRegForm::SaveToFile() {
  // The file gets the value from the database; changes on the card that are not yet written are
  // not in it.
  const std::vector<uint8_t> stored = StoredValue();
  if (stored.empty()) {
    core::MessageBox(kMsgNoNodeData, cellui::mfWarning | cellui::mfOKButton);
    return;
  }
  std::string name;
  // The save dialog asks before an existing file is replaced.
  if (!dialogs::SaveDialog(kRegSaveTitle, "*.*", kSaveHistory, name)) return;
  WriteTarget(core::OsFileName(name), stored);
}

void tfhRegForm::hnd_Write(core::tEventCall& call) {
  // An event without data counts as 0, which falls outside the three write operations and is
  // merely passed on.
  const int op = call.Data != nullptr ? *static_cast<int16_t*>(call.Data) : 0;
  // The record's write step, once: the layer's write inside it comes by the same event. It is
  // the last step before the write, so that the duplicate check's synchronising of the data's
  // description cannot drop what is stored here.
  if (op < 1 || op > 3 || value_ == nullptr || value_->ViewOnly() || storing_) return core::PassEvent(call);
  // An error raised here, such as an unreadable source file, prevents the write, because the event
  // is then not passed on.
  StoreValue(op);
  // Set after the value is stored, so that a nested write event goes straight through and does not
  // store it twice. The guard clears it even if the write fails, leaving the card ready for
  // another try.
  storing_ = true;
  struct tReset {
    bool& flag;
    ~tReset() { flag = false; }
  } reset{storing_};
  core::PassEvent(call);
}

// Puts the value's bytes into the table's binary data and their description into the work record,
// which the changer writes next. It returns without a change if there is no value to store.
void tfhRegForm::StoreValue(int op) {
  dblayer::tIARecord* work = changer_->WorkRecord();
  dblayer::tBinDataDef* def = dblayer::GetBinDataDef(dblayer::GetOwnTableDescr(table_));
  if (def == nullptr) core::Raise(core::ERegException(core::Format(kMsgNoBinDataDef, sub_.c_str())));
  // A type chosen just before the card was accepted has no value area of its own yet.
  if (types_ != nullptr && types_->Current != value_->Type()) return;
  std::vector<uint8_t> value;
  if (value_->Type() == project::kRegBinary) {
    const std::string file = value_->FileName();
    // No file named means the stored data stays as it is, so a binary element can be renamed
    // without giving its source again.
    if (file.empty()) return;
    // Starts with the plain name because the result of FullPath is not checked: if it leaves the
    // string alone, that name is opened.
    std::string full = core::OsFileName(file);
    platform::GetEnv().FullPath(core::OsFileName(file), &full);
    value = ReadSource(full);
  } else if (value_->ValueRecord() != nullptr) {
    value = value_->Value();
  } else {
    return;
  }
  // A copy gets data of its own; an unchanged value of a stored record is left as it is.
  if (op != 3 && value == StoredValue()) return;
  if (op == 2) {
    // The edit writes only fields changeable on edit: the data's description becomes so.
    for (int f : {def->VolumeField(), def->StartField(), def->SizeField(), def->StoredSizeField(), def->CrcField()})
      if (f > 0) work->SetSpecific(f, work->FieldSpecific(f) | 0x02);
  }
  core::Owned<core::tStream> stream(new core::tRamStream(1, 4096));
  if (!value.empty()) stream->WriteRaw(value.data(), uint32_t(value.size()));
  // Writing left the stream at its end; PutData has to find the data from the start.
  stream->Seek(0);
  def->PutData(stream.get(), int32_t(value.size()), true, work);
}

// ---- The card ----------------------------------------------------------------------------------

bool formRegEdit(dblayer::tData_Changer* changer, int mode, uint16_t flags, dialogs::tVTSchema* schema) {
  // Failure is reported by a message and a false result, which makes hnd_CreateForm refuse the
  // form; an interruption gives false without a message.
  try {
    if (changer == nullptr) core::Raise(core::EError(kMsgCardNoChanger));
    dblayer::tIARecord* work = changer->WorkRecord();
    if (changer->Table() == nullptr || work == nullptr || schema == nullptr) core::Raise(core::EError(kMsgCardNoFields));
    const std::string sub = dblayer::GetSubName(changer->Table());
    project::tDBRegStorage* storage = nullptr;
    try {
      // A registry error is turned into a null storage so that both outcomes end in the same
      // message naming the table.
      storage = project::GetDBRegStorage(DatabaseOf(changer->Table()), sub);
    } catch (const core::ERegException&) {
      storage = nullptr;
    }
    if (storage == nullptr) core::Raise(core::EError(core::Format(kMsgCardNoRegistry, sub.c_str())));
    const bool view_only = (flags & dialogs::kIcfViewMode) != 0;
    // A new element starts as a node.
    if (mode == 1 && !view_only) work->SetAsInteger("TypeCode", project::kRegNode);
    // An element goes under a node: a leaf named as its parent gives its own parent.
    int32_t parent = work->GetAsInteger("ParentId");
    // With ParentId 12 naming a leaf whose own parent is 5, the new parent is 5, and it goes into
    // the work record too. 0 is not looked up.
    if (project::tDBRegRec rec; parent != 0 && storage->RecById(parent, rec) && rec.Code != project::kRegNode) {
      parent = rec.ParentId;
      work->SetAsInteger("ParentId", parent);
    }
    // The parts are held by owners until the schema takes them, so a failure halfway frees them.
    // The handler is declared after the path and the value it points to and is therefore destroyed
    // before them.
    core::Owned<dialogs::tVTemplate> path(dialogs::MakeStatic("Путь " + storage->GetItemPath(parent)));
    path->SetBox(R(0, 0, kCardWidth, 1));
    core::Owned<tRegTemplate> value(RegDataOf(sub, flags));
    // Must come before SetType, which gives the new record its edit right from this flag.
    value->SetEditable(mode >= 1 && mode <= 3 && !view_only);
    value->SetType(uint8_t(work->GetAsInteger("TypeCode")));
    core::Owned<tfhRegForm> handler;
    {
      core::Owned<tfhRegForm> made(new tfhRegForm(schema, changer, path.get(), value.get()));
      // The stored bytes can be loaded only after SetType has made a record of the right kind; a
      // node has none and is skipped.
      if (value->ValueRecord() != nullptr) value->LoadValue(made->StoredValue());
      handler.reset(made.release());
    }
    core::Owned<dialogs::tDBField> name(new dialogs::tDBField(sub, "Name"));
    name->SetBox(R(0, 1, 34, 2));
    name->SetTitle("~И~мя");
    core::Owned<tvtRegType> type(new tvtRegType(sub));
    type->SetBox(R(36, 1, kCardWidth, 2));
    type->SetTitle("~Т~ип данных");
    core::Owned<dialogs::tVTButton> save(new dialogs::tVTButton(kSaveButton, cmRegSaveToFile));
    save->SetBox(R(kCardWidth - 22, 6, kCardWidth, 8));
    // Keeps the button usable in view mode, as saving to a file does not change the element.
    save->Opt |= dialogs::toViewMode;
    // Nothing below fails: the card goes into the schema, its handlers with it.
    schema->Insert(path.release());
    schema->Insert(name.release());
    // The plain pointer is taken before the owner lets go, since the handler needs the control
    // after the schema has it.
    tvtRegType* types = type.get();
    schema->Insert(type.release());
    schema->Insert(value.release());
    schema->Insert(save.release());
    // Given last: without a type control the handler passes dialog events on and never rebuilds
    // the value area.
    handler.release()->SetTypeControl(types);
    core::tCollection* list = project::GetRegTypesColl();
    // Missing types are only a warning; the card still opens, with an empty type list.
    if (list == nullptr || list->Count() == 0) core::MessageBox(kMsgNoRegTypes, cellui::mfWarning | cellui::mfOKButton);
    return true;
  } catch (const core::EUserInterrupt&) {
    return false;
  } catch (const std::exception& e) {
    core::MessageBox(e.what(), cellui::mfError | cellui::mfOKButton);
    return false;
  }
}

void hnd_CreateForm(core::tEventCall& call) {
  // Others handle the event first, so a form they have refused is left alone by the check below.
  core::PassEvent(call);
  auto* e = static_cast<dataentry::tEvent_CreateForm*>(call.Data);
  if (e == nullptr || e->Refused || e->Schema == nullptr || e->Changer == nullptr) return;
  dblayer::tData_Changer* changer = e->Changer->DataChanger();
  if (changer == nullptr || !IsRegTable(changer->Table())) return;
  if (!formRegEdit(changer, e->Operation, e->Changer->Flags(), e->Schema)) e->Refused = 1;
}

}  // namespace project_top
