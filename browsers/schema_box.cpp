/*
 * Builds and runs a record dialog's check boxes for the tables linked to its record by key. A key
 * arrives through SetCollection or the joint-parameters message and resets Marks; in mode 2
 * ComputeMark then fills them, one item per due idle tick or all at once. Press may first store
 * the main record, opens the linked table modally by one of three ways and computes that item's
 * mark again. It ends with State 2, which makes Valid store the main record once more before the
 * dialog goes on. Busy holds off the sweep and further presses meanwhile.
 */
#include "browsers/schema_box.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/owned.h"
#include "core/strings.h"
#include "dblayer/dbms.h"
#include "dblayer/tab_select.h"
#include "dblayer/table.h"
#include "requests/req_api.h"
#include "requests/request_tree.h"
#include "browsers/edit_rec.h"
#include "browsers/memo_search.h"
#include "browsers/multimedia.h"
#include "browsers/sel_browser.h"
#include "requests/tbd_names.h"

namespace browsers {

VT_DEFINE_CLASS(tSchemaIP_Box, dialogs::TInputCheckBox, 0)

namespace {

constexpr uint16_t kBoxAsksChange = 0x0002;
// Lets Press go on from State 0 without storing the main record first.
constexpr uint16_t kBoxOpensUnstored = 0x0008;
constexpr int kTwoColumnsLimit = 60;

// An unknown table or a missing description gives an empty title, so callers need no check of
// their own.
std::string TitleOf(dblayer::TSchemaDef* def, const std::string& table) {
  dblayer::TSubSchema* t = def != nullptr ? def->FindSubSchemaAddr(dblayer::FoldName(table)) : nullptr;
  return t != nullptr ? core::ConvertCStr(t->GetSubSchemaTitle()) : std::string();
}

size_t Widest(const std::vector<std::string>& texts, size_t from, size_t to) {
  size_t w = 0;
  for (size_t i = from; i < to; ++i) w = std::max(w, texts[i].size());
  return w;
}

}  // namespace

// An item with a text field takes the title table's title when there is one, else its own table's
// title with the field in brackets. The cut to kSchemaItemWidth comes last, so a long title can
// lose its suffix.
std::string SchemaItemText(const tSchemaLink& link, dblayer::TSchemaDef* def) {
  std::string text;
  if (!link.TextField.empty()) {
    text = !link.TitleTable.empty() ? TitleOf(def, link.TitleTable)
                                    : TitleOf(def, link.Table) + " (" + link.TextField + ")";
  } else {
    text = TitleOf(def, link.Table);
    dblayer::TSubSchema* t = def != nullptr ? def->FindSubSchemaAddr(dblayer::FoldName(link.Table)) : nullptr;
    // A link through an alias field of the table says which one.
    if (t != nullptr && t->FindAliasField(link.LinkField) > 0) text += " {как " + link.LinkField + "}";
  }
  return text.substr(0, kSchemaItemWidth);
}

tSchemaBoxLayout SchemaBoxLayout(const std::vector<std::string>& texts) {
  tSchemaBoxLayout layout;
  const size_t n = std::min(texts.size(), kSchemaBoxMaxItems);
  // The odd item goes to the left column: 7 texts give 4 and 3.
  const size_t first = (n + 1) / 2;
  const size_t left = Widest(texts, 0, first), right = Widest(texts, first, n);
  // With 7 texts whose halves are at most 20 and 15 wide, 35 is within the limit: two columns, 4
  // rows, width 35 + 12 = 47. Five texts stay in one column of 5 rows. A sum of exactly 60 still
  // gives two columns.
  if (n < 6 || int(left + right) > kTwoColumnsLimit) {
    layout.Columns = 1;
    layout.Rows = int(n);
    layout.Width = int(Widest(texts, 0, n)) + 7;
  } else {
    layout.Columns = 2;
    layout.Rows = int(first);
    layout.Width = int(left + right) + 12;
  }
  return layout;
}

tSchemaIP_Box::tSchemaIP_Box(const cellui::tRect& bounds, std::vector<tSchemaLink> links,
                             std::vector<std::string> texts)
    : TInputCheckBox(nullptr, bounds, cellui::NewSItems(texts, int(texts.size()) - 1, nullptr)),
      Links(std::move(links)) {
  // SetKeyValue reads ofValidate as its switch between the idle sweep and marking at once.
  Options |= cellui::ofValidate;
  EventMask |= cellui::evIdle;
}

// Mode must be set before SetKeyValue, which decides by it whether marks are computed at all.
void tSchemaIP_Box::SetCollection(const std::string& key, int mode, uint16_t flags) {
  Mode = mode;
  Flags = flags;
  SetKeyValue(key);
}

void tSchemaIP_Box::SetKeyValue(const std::string& key) {
  Key = key;
  Marks = 0;
  // Stops a sweep still running for the former key. In a mode other than 2 it stays stopped and
  // the items stay unmarked.
  SweepNext = -1;
  if (Mode == 2 && (Options & cellui::ofValidate)) {
    // The dialog opens at once; the tables are looked into while the user reads it.
    SweepNext = 0;
    SweepLast = core::GetTickCount();
    SweepDelay = kSchemaSweepStart;
    // Idle ticks reach only views whose owners take them too.
    for (cellui::tView* g = Owner; g != nullptr; g = g->Owner) g->EventMask |= cellui::evIdle;
  } else if (Mode == 2) {
    // The bound of 32 also keeps the shift inside the 32 bits of Marks.
    for (size_t i = 0; i < Links.size() && i < kSchemaBoxMaxItems; ++i)
      if (ComputeMark(int(i))) Marks |= 1u << i;
  }
  DrawView();
}

// Each call that is due handles one item and sets the wait for the next. With three items the
// marks come no earlier than 200, 500 and 800 ms after the key was set. While Press has a table
// open, Busy makes the sweep wait without losing its place.
bool tSchemaIP_Box::SweepStep() {
  if (SweepNext < 0 || Busy) return false;
  const size_t count = std::min(Links.size(), kSchemaBoxMaxItems);
  if (size_t(SweepNext) >= count) {
    SweepNext = -1;
    return false;
  }
  const uint32_t now = core::GetTickCount();
  // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x00000100 it is
  // 0x110, that is 272 ms, so a wait of 200 is over.
  if (now - SweepLast < SweepDelay) return false;
  const int item = SweepNext;
  if (ComputeMark(item)) Marks |= 1u << item;
  else Marks &= ~(1u << item);
  SweepNext = size_t(item) + 1 < count ? item + 1 : -1;
  SweepLast = now;
  SweepDelay = kSchemaSweepStep;
  DrawView();
  return true;
}

void tSchemaIP_Box::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evIdle) {
    SweepStep();
    return;
  }
  if (e.What == cellui::evCommand && e.Command == dialogs::kMsgJointParams && e.Info != 0) {
    const auto* p = reinterpret_cast<const dialogs::tJointParams*>(e.Info);
    // Without a list of links the present ones stay and just the key and mode change. Title and
    // text fields start empty; Press may fill in the text field later.
    if (p->Links != nullptr) {
      std::vector<tSchemaLink> links;
      for (const dialogs::tLinkEntry& l : *p->Links) links.push_back({"", l.Table, l.LinkField, ""});
      if (links.size() > kSchemaBoxMaxItems) links.resize(kSchemaBoxMaxItems);
      Links = std::move(links);
    }
    // The key is raw bytes of a given length and may hold zeros, so it is copied by length and not
    // as a C string. A negative length counts as 0; a null address leaves zeros.
    std::string key(size_t(std::max(p->KeyLen, 0)), '\0');
    if (p->KeyAddr != nullptr && !key.empty()) std::memcpy(key.data(), p->KeyAddr, key.size());
    SetCollection(key, p->Mode, Flags);
    ClearEvent(e);
    return;
  }
  if ((e.What == cellui::evKeyDown && e.KeyCode == kbSchemaBoxView) ||
      (e.What == cellui::evCommand && e.Command == cmBrwMultiMedia)) {
    // When no file was shown the event stays as it is and goes on to the base class.
    if (ExecMultiMedia(CursorItem)) ClearEvent(e);
    if (e.What == cellui::evNothing) return;
  }
  // The dialog shows its record anew (stored): the key may have been given only now.
  if (e.What == cellui::evBroadcast && e.Command == dialogs::cmReloadValues && !KeyField.empty() &&
      dialogs::ChangerKey(KeyField, Key.size(), Key))
    SetKeyValue(Key);
  TInputCheckBox::HandleEvent(e);
}

bool tSchemaIP_Box::Mark(int item) {
  return item >= 0 && item < int(kSchemaBoxMaxItems) && ((Marks >> item) & 1) != 0;
}

namespace {

// The records of the table whose link field holds the key: the table narrowed to them.
int32_t NarrowToKey(dblayer::TAZnTable* z, int field, const std::string& key) {
  // The link field is the one column asked for, so the callback finds it as field 1 of the record
  // it is given.
  const uint32_t columns[] = {uint32_t(field)};
  std::string k = key;
  // The callback captures nothing and gets the key through the data pointer. It compares over the
  // shorter of the two lengths; with an empty key no record matches.
  dblayer::Filter(z, columns, 0, &k, [](void* data, dblayer::tIARecord* rec) {
    const auto* key = static_cast<const std::string*>(data);
    std::vector<uint8_t> value(rec->FieldLen(1));
    rec->GetField(1, value.data());
    const size_t n = std::min(value.size(), key->size());
    return n != 0 && std::memcmp(value.data(), key->data(), n) == 0 ? 1 : 0;
  });
  return z->tItemNum();
}

// The table's one text field: the only memo that is input or edited.
int SingleTextField(dblayer::tIARecord* rec) {
  int found = 0;
  for (int n = 1; n <= rec->FieldNum(); ++n) {
    if (rec->FieldType(n) != dblayer::ftMemo || (rec->FieldSpecific(n) & 3) == 0) continue;
    // A second such memo gives 0, and Press then leaves the link's text field as it was.
    if (found != 0) return 0;
    found = n;
  }
  return found;
}

// The key into a field of its length: the rest zeros.
void PutKey(dblayer::tIARecord* rec, int field, const std::string& key) {
  // The buffer has one byte more than the field, and the copy is held to the field's length: a
  // 10-byte key going into a 4-byte field gives its first 4 bytes.
  std::vector<uint8_t> value(size_t(rec->FieldLen(field)) + 1, 0);
  std::memcpy(value.data(), key.data(), std::min(key.size(), value.size() - 1));
  rec->SetField(field, value.data());
}

constexpr uint32_t kLinkFieldOpen = 0x0007;
constexpr uint8_t kProtectPassword = 2;
constexpr uint8_t kRightDelete = 0x04;

}  // namespace

cellui::tGroup* tSchemaIP_Box::Host() {
  // The desktop, or the topmost group the box stands in.
  cellui::tGroup* desk = cellui::Desktop();
  // With neither a desktop nor an owner the result is null; Press checks for that before Browse
  // uses it.
  for (cellui::tGroup* g = Owner; desk == nullptr && g != nullptr; g = g->Owner)
    if (g->Owner == nullptr) desk = g;
  return desk;
}

void tSchemaIP_Box::Press(int item) {
  if (Busy || item < 0 || size_t(item) >= std::min(Links.size(), kSchemaBoxMaxItems)) return;
  // State 0 means that no press has stored the record since the box was made or Valid last passed.
  // A failed store ends the press with nothing changed.
  if (State == 0 && (Flags & kBoxOpensUnstored) == 0) {
    // The subordinate records need the main record's key stored; the dialog changes it from now.
    if (!dialogs::LastChangerSaveData()) return;
    Mode = 2;
  }
  // State 1 lasts while the table is being opened. A return before the end leaves it there, and
  // Valid acts on State 2 alone.
  State = 1;
  Busy = true;
  // Clears Busy on every way out of the function, the early returns included.
  struct tNotBusy {
    tSchemaIP_Box* box;
    ~tNotBusy() { box->Busy = false; }
  } not_busy{this};
  tSchemaLink& link = Links[size_t(item)];
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSubSchema* sub = db != nullptr ? db->Schema()->FindSubSchemaAddr(dblayer::FoldName(link.Table)) : nullptr;
  if (sub == nullptr || Host() == nullptr) return;
  core::Owned<dblayer::tTable> table(db->GetSubTable(dblayer::FoldName(link.Table)));
  if (table == nullptr || table->Rec() == nullptr) return;
  dblayer::tIARecord* rec = table->Rec();
  const int field = rec->FieldFromName(link.LinkField);
  if (field <= 0) return;
  // The link field follows the key: nobody types it there.
  const uint32_t link_flags = rec->FieldSpecific(field);
  rec->SetSpecific(field, link_flags & ~kLinkFieldOpen);
  // The name is written into Links itself, so it outlasts this press: from now on ComputeMark
  // wants a non-blank text in that field, unless the link has a title table.
  if (const int text = SingleTextField(rec); text > 0) link.TextField = rec->FieldName(text);
  const bool plain = !DirectEdit && (table->WhatData() == 0 || table->WhatData() == 4) &&
                     (sub->GetSubFlag() & 3) != 3;
  // The order decides: a text field or a TBD table wins over a unique link. OpenText and Browse
  // are handed the table for good, while EditDirect borrows it and it is disposed of when Press
  // returns.
  if (!link.TextField.empty() || requests::IsTBDTable(sub))
    OpenText(table.release(), link);
  else if ((link_flags & dblayer::kFieldUnique) != 0 && !plain)
    EditDirect(table.get(), field, link_flags);
  else
    Browse(table.release(), sub, link);
  if (ComputeMark(item)) Marks |= 1u << item;
  else Marks &= ~(1u << item);
  State = 2;
  DrawView();
}

// Takes the table in either case: the service gets it, or it is disposed of here when there is no
// service.
void tSchemaIP_Box::OpenText(dblayer::tTable* table, const tSchemaLink& link) {
  if (SchemaBoxServices().TextWindow) SchemaBoxServices().TextWindow(table, link, KeyField);
  else core::DisposeObject(table);
}

// Changes the key's record when there is one, else adds one. The table is narrowed first, so
// record 1 given to SetParams is the key's own; 0 goes with an add.
void tSchemaIP_Box::EditDirect(dblayer::tTable* table, int link_field, uint32_t link_flags) {
  auto* z = dynamic_cast<dblayer::TAZnTable*>(table);
  core::Owned<dialogs::tRecordChanger> changer(z != nullptr ? dialogs::CreateDialogChanger(table) : nullptr);
  if (changer == nullptr) return;
  const bool exists = NarrowToKey(z, link_field, Key) > 0;
  uint16_t flags = Flags;
  dblayer::tData_Changer* data = changer->DataChanger();
  if (data != nullptr && (data->Rights() & kRightDelete)) flags |= dialogs::kIcfDelete;
  dblayer::TSubSchema* sub = dblayer::GetOwnTableDescr(table);
  // An existing record of a table at this protection level opens for viewing; adding a new one is
  // not held back here.
  if (exists && sub != nullptr && sub->GetProtectLevel() == kProtectPassword) flags |= dialogs::kIcfViewMode;
  const uint16_t operation = exists ? 2 : 1;
  changer->SetParams(exists ? 1 : 0, 0, flags);
  if (!changer->pred_Change_Rec(operation)) {
    changer->Close();
    return;
  }
  // The work record is prepared after pred_Change_Rec has agreed and before the dialog runs, so
  // the dialog opens with the key already in a new record and the link field closed.
  if (dblayer::tIARecord* work = data != nullptr ? data->WorkRecord() : nullptr) {
    work->SetSpecific(link_field, link_flags & ~kLinkFieldOpen);
    if (!exists) PutKey(work, link_field, Key);
  }
  RunRecordChanger(changer.get(), operation);
}

void tSchemaIP_Box::Browse(dblayer::tTable* table, dblayer::TSubSchema* sub, const tSchemaLink& link) {
  cellui::tGroup* desk = Host();
  cellui::tRect r;
  desk->GetExtent(r);
  core::tRect_Grow(r, -1, -1);
  std::string title(sub->GetSubSchemaTitle());
  title.erase(std::remove(title.begin(), title.end(), '~'), title.end());
  // The request gets a bare pointer without a length, so the key stands in a zero-filled buffer of
  // at least 256 bytes: a 4-byte key is followed by 252 zeros. The buffer lives until the window
  // has been run and destroyed.
  std::vector<uint8_t> key(std::max<size_t>(Key.size(), 256), 0);
  std::memcpy(key.data(), Key.data(), Key.size());
  // Builds a new request per call, since two are needed: one is owned here and goes at the end of
  // its block, the other is handed to the browser.
  auto linked = [&] {
    requests::tRootReq* r = requests::NewRootReq(sub, requests::kCodeAnd);
    requests::nNewRequest(r, requests::kOpEqual, dblayer::GetName(sub),
                          {requests::tReqValue::OfPointer(key.data())}, link.LinkField);
    return r;
  };
  {
    // The window is sized to the records it shows.
    core::Owned<requests::tRootReq> narrow(linked());
    narrow->Setup();
    requests::ExecRequest(narrow.get(), table);
  }
  cellui::tWindow* window = GetZnSBrWindow(r, title, 0, table);
  // The link's restriction keeps the browser on the key's records, and a new one takes the key.
  if (auto* browser = window != nullptr ? ZnSBrowserOf(window) : nullptr) browser->EditRestrict(linked());
  if (window != nullptr) {
    desk->ExecView(window);
    cellui::DestroyView(window);
  }
}

bool tSchemaIP_Box::Valid(uint16_t command) {
  if ((command == dialogs::cmValidAccept || command == dialogs::cmValidLeave) && State == 2) {
    // Without a key field or a key there is nothing to compare, and the record is just stored.
    if (!KeyField.empty() && !Key.empty()) {
      // The controls' values into the record first: the key as the user left it.
      cellui::tGroup* dialog = Owner;
      while (dialog != nullptr && dynamic_cast<cellui::tDialog*>(dialog) == nullptr) dialog = dialog->Owner;
      if (dialog != nullptr) cellui::Message(dialog, cellui::evBroadcast, dialogs::cmStoreValues, 0);
      std::string now;
      if (dialogs::ChangerKey(KeyField, Key.size(), now) && now != Key) {
        // Back to 0 before the message and the cancel, so that a later check does not come into
        // this branch again.
        State = 0;
        core::MessageBox(kMsgMainKeyChanged, cellui::mfError | cellui::mfOKButton);
        if (dialog != nullptr) cellui::Message(dialog, cellui::evCommand, cellui::cmCancel, 0);
        return false;
      }
    }
    // A failed store keeps the dialog from going on and leaves State at 2, so the next attempt
    // stores again.
    if (!dialogs::LastChangerSaveData()) return false;
    State = 0;
  }
  return TInputCheckBox::Valid(command);
}

// Works on a table object of its own, so the narrowing goes with it on return. An unknown table, a
// missing link field or no record for the key all give false.
bool tSchemaIP_Box::ComputeMark(int item) {
  if (item < 0 || size_t(item) >= Links.size()) return false;
  const tSchemaLink& link = Links[size_t(item)];
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema()->FindSubSchemaAddr(dblayer::FoldName(link.Table)) == nullptr) return false;
  core::Owned<dblayer::tTable> table(db->GetSubTable(dblayer::FoldName(link.Table)));
  auto* z = dynamic_cast<dblayer::TAZnTable*>(table.get());
  if (z == nullptr) return false;
  const int field = z->Rec()->FieldFromName(link.LinkField);
  if (field <= 0) return false;
  // An item with a title table is judged by its records alone, even when it names a text field.
  const int text = link.TextField.empty() || !link.TitleTable.empty() ? 0 : z->Rec()->FieldFromName(link.TextField);
  if (NarrowToKey(z, field, Key) <= 0) return false;
  if (text <= 0) return true;
  // A text field blank for every such record leaves the item unmarked.
  dblayer::tIARecord* rec = z->Rec();
  // One non-blank text is enough: with a blank first record and "abc" in the second the item is
  // marked.
  for (int32_t i = 1; i <= z->tItemNum(); ++i) {
    z->ItemGet(i);
    // A memo is read as its bytes up to the zero.
    std::string value;
    if (rec->FieldType(text) == dblayer::ftMemo) {
      // The extra zero byte ends the text even when the memo fills its whole length.
      std::vector<char> bytes(size_t(rec->FieldLen(text)) + 1, 0);
      rec->GetField(text, bytes.data());
      value = bytes.data();
    } else {
      value = rec->GetAsStringByNumber(text);
    }
    if (!core::TrimSp(value).empty()) return true;
  }
  return false;
}

bool tSchemaIP_Box::ExecMultiMedia(int item) {
  if (item < 0 || size_t(item) >= std::min(Links.size(), kSchemaBoxMaxItems)) return false;
  const tSchemaLink& link = Links[size_t(item)];
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema()->FindSubSchemaAddr(dblayer::FoldName(link.Table)) == nullptr) return false;
  core::Owned<dblayer::tTable> table(db->GetSubTable(dblayer::FoldName(link.Table)));
  auto* z = dynamic_cast<dblayer::TAZnTable*>(table.get());
  if (z == nullptr || z->Rec()->FieldFromName(kMultiFileField) <= 0) return false;
  const int field = z->Rec()->FieldFromName(link.LinkField);
  // One record per key: a table linked by a unique field.
  if (field <= 0 || (z->Rec()->FieldSpecific(field) & dblayer::kFieldUnique) == 0) return false;
  if (NarrowToKey(z, field, Key) <= 0) return false;
  // The record must be read in before ViewRecordFile is given the table; the unique link makes the
  // first one the key's record.
  z->ItemGet(1);
  return ViewRecordFile(z);
}

namespace {
tSchemaBoxServices DefaultSchemaBoxServices() {
  tSchemaBoxServices s;
  s.TextWindow = [](dblayer::tTable* table, const tSchemaLink& link, const std::string& key_field) {
    // Owned from the start, so each early return below disposes of the table; release hands it to
    // the memo window.
    core::Owned<dblayer::tTable> owned(table);
    dialogs::tChangerLink* changer = dialogs::ActiveChanger();
    dblayer::tIARecord* record = changer != nullptr ? changer->Record() : nullptr;
    if (record == nullptr || !MemoWindowServices().MemoWindow) return;
    // The main record's key field: the joint input's, else its main key.
    int own = key_field.empty() ? 0 : record->FieldFromName(key_field);
    // Reached also when the named key field is not in the record. Counting down stops at the first
    // hit: with main-key fields 1 and 2 it takes 2.
    for (int n = record->FieldNum(); own <= 0 && n >= 1; --n)
      if (record->FieldSpecific(n) & dblayer::kFieldMain) own = n;
    if (own <= 0) return;
    tMemoSearchRec s;
    s.OwnField = uint16_t(own);
    s.Table = link.Table;
    s.LinkField = link.LinkField;
    s.TextField = link.TextField;
    cellui::tView* window = MemoWindowServices().MemoWindow(nullptr, owned.release(), s, record);  // no chief browser
    if (window == nullptr) return;
    cellui::tGroup* desk = cellui::Desktop();
    if (desk != nullptr) desk->ExecView(window);
    cellui::DestroyView(window);
  };
  return s;
}
}  // namespace

tSchemaBoxServices& SchemaBoxServices() {
  static tSchemaBoxServices services = DefaultSchemaBoxServices();
  return services;
}

ScopedSchemaBoxServices::ScopedSchemaBoxServices(const tSchemaBoxServices& services)
    : saved_(SchemaBoxServices()) {
  // An empty function leaves the present service in force. The whole set was saved before this, so
  // the destructor can put it back.
  if (services.TextWindow) SchemaBoxServices().TextWindow = services.TextWindow;
}

// Nested scopes must end in reverse order, or an older set overwrites a newer one.
ScopedSchemaBoxServices::~ScopedSchemaBoxServices() { SchemaBoxServices() = saved_; }

// The box starts without links, so presses and sweeps do nothing until the joint parameters
// arrive. DirectEdit sends uniquely linked tables to the record dialog, and the broadcast mask
// lets cmReloadValues through to take the key again.
dialogs::TInputCheckBox* MakeJointBox(const cellui::tRect& bounds, std::vector<std::string> captions,
                                      std::string_view key_field) {
  auto* box = new tSchemaIP_Box(bounds, {}, std::move(captions));
  box->DirectEdit = true;
  box->KeyField = std::string(key_field);
  box->EventMask |= cellui::evBroadcast;
  return box;
}

namespace {
// Remembers that the hook was set here, so DoneSchemaBox leaves one set by others alone.
bool g_joint_hook_set = false;
}  // namespace

void InitSchemaBox() {
  if (dialogs::JointViewHook()) return;
  dialogs::JointViewHook() = MakeJointBox;
  g_joint_hook_set = true;
}

void DoneSchemaBox() {
  if (!g_joint_hook_set) return;
  dialogs::JointViewHook() = nullptr;
  g_joint_hook_set = false;
}

// The caller owns the box and still has to give it the key through SetCollection. Without a main
// database it is built all the same, with empty titles.
tSchemaIP_Box* GetBrChoise(int column, int row, const std::vector<tSchemaLink>& links, uint16_t flags) {
  if ((flags & kBoxAsksChange) == 0 || links.empty()) return nullptr;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSchemaDef* def = db != nullptr ? db->Schema() : nullptr;
  std::vector<tSchemaLink> shown(links.begin(), links.begin() + long(std::min(links.size(), kSchemaBoxMaxItems)));
  std::vector<std::string> texts;
  for (const tSchemaLink& l : shown) texts.push_back(SchemaItemText(l, def));
  const tSchemaBoxLayout layout = SchemaBoxLayout(texts);
  // The far corner is start plus size: column 5, row 3 with a layout 47 wide and 4 high gives 52
  // and 7.
  const cellui::tRect bounds{{int16_t(column), int16_t(row)},
                             {int16_t(column + layout.Width), int16_t(row + layout.Rows)}};
  return new tSchemaIP_Box(bounds, std::move(shown), std::move(texts));
}

}  // namespace browsers
