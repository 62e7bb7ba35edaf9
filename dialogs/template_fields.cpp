/*
 * Builds the data side of a record dialog: field inputs, lists of linked records and check boxes
 * for referring tables. A bind message gives the elements an open table, and MakeViews then builds
 * controls on its record's addresses, so binding must come first. List elements make a table, have
 * an event or a maker hook wrap it in a browser, and hand the browser the ownership. Opening a
 * list as a window or pressing a referring table first saves the active changer's record.
 * CompleteSchema adds the fields and the referring tables that a template does not show yet.
 */
#include "dialogs/template_fields.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "core/case_tables.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "dialogs/date_inputs.h"
#include "dialogs/file_editor.h"
#include "dialogs/template_elems.h"
#include "dialogs/typed_inputs.h"
#include "dialogs/view_ops.h"

namespace dialogs {

VT_DEFINE_CLASS(tDBField, tVTemplate, 0)
VT_DEFINE_CLASS(tVOneLimit, dblayer::tOneLimit, 0)
VT_DEFINE_CLASS(tValueListBrowser, cellui::tGroup, 0)
VT_DEFINE_CLASS(tQuality, core::tMaster, 0)
VT_DEFINE_CLASS(tbhQuality, core::tSObject, 0)
VT_DEFINE_CLASS(tQualityItem, tVTemplate, 0)
VT_DEFINE_CLASS(tNonUniqueQuality, tQualityItem, 0)
VT_DEFINE_CLASS(tDlgInd, cellui::tIndicator, 0)
VT_DEFINE_CLASS(tDBList, tQualityItem, 0)
VT_DEFINE_CLASS(tJointInputView, TInputCheckBox, 0)
VT_DEFINE_CLASS(tJointInput, tVTemplate, 0)

using cellui::tRect;
using cellui::tView;
using dblayer::tIARecord;
using dblayer::tTable;

namespace {

// A short string of at most N characters as its fixed block: length byte, N positions.
template <int N>
void WriteFixed(core::tStream& s, const std::string& text) {
  // The block starts as zeros, so the unused positions are written as zeros: "AB" with N = 8
  // becomes nine bytes, 2, 'A', 'B' and six zeros. Longer text is cut to N.
  uint8_t block[N + 1] = {};
  const size_t n = std::min<size_t>(text.size(), N);
  block[0] = uint8_t(n);
  std::memcpy(block + 1, text.data(), n);
  s.WriteRaw(block, sizeof block);
}

// Takes the same N + 1 bytes that WriteFixed writes. A length byte above N is capped at N, so the
// string cannot run past the block.
template <int N>
std::string ReadFixed(core::tStream& s) {
  uint8_t block[N + 1] = {};
  s.ReadRaw(block, sizeof block);
  return std::string(reinterpret_cast<const char*>(block + 1), std::min<uint8_t>(block[0], N));
}

// A text read from a table file comes padded with blanks to the field's width, without its
// zero; the inputs read up to the zero, so it is put after the text.
void TerminateText(uint8_t* data, size_t width) {
  // Text that already holds a zero is left alone, trailing blanks included, and a field of no
  // width has no byte to write.
  if (width == 0 || std::memchr(data, 0, width) != nullptr) return;
  size_t n = width;
  while (n > 0 && data[n - 1] == ' ') --n;
  // The zero must stay inside the field: in width 4, "AB" with two blanks gets it at index 2,
  // while a full "ABCD" gives up its last character and reads as "ABC".
  data[std::min(n, width - 1)] = 0;
}

dblayer::TSchemaDef* MainSchema() {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  return db != nullptr ? db->Schema() : nullptr;
}

dblayer::TSubSchema* FindTable(std::string_view name) {
  dblayer::TSchemaDef* def = MainSchema();
  return def != nullptr ? def->FindSubSchemaAddr(name) : nullptr;
}

// The table's field by name, else by alias; 0 when none.
int FindTableField(dblayer::TSubSchema* table, std::string_view name) {
  // Field numbers count from 1, which leaves 0 free for "none"; callers subtract 1 before the
  // lookups that take an index from 0.
  int n = table->FindField(name);
  if (n <= 0) n = table->FindAliasField(name);
  return n > 0 ? n : 0;
}

}  // namespace

// ---- Field inputs ---------------------------------------------------------------------------

uint32_t FieldFlags(int operation) {
  // Gives the flag bit that a field needs to be open for entry in this operation. Deleting and
  // unknown operations give 0, and since no field can match an empty mask, DBFieldOf then finds
  // none editable.
  switch (operation) {
    case 1:
    case 3: return 1;
    case 2: return 2;
    default: return 0;
  }
}

// Falls back from the record's own width to the type's default and then to the stored length. The
// result can still be 0, which is why CreateIntInptLine raises it to 1.
int RealFullSize(tIARecord* record, int field) {
  int width = record->FullSize(field);
  if (width <= 0) width = dblayer::DefaultDisplayWidth(record->FieldType(field));
  if (width <= 0) width = int(record->FieldLen(field));
  return width;
}

// Returns null for a missing record, for a number outside 1 to FieldNum and for a field without
// storage, so callers must test the result. The typed inputs are given the address of the record's
// own bytes, not a copy.
tView* CreateIntInptLine(const tRect& bounds, tIARecord* record, int field) {
  if (record == nullptr || field <= 0 || field > record->FieldNum()) return nullptr;
  uint8_t* data = record->GetFieldAddr(field);
  if (data == nullptr) return nullptr;
  const int length = std::max(RealFullSize(record, field), 1);
  const int size = int(record->FieldLen(field));
  switch (record->FieldType(field)) {
    case dblayer::ftAsciz:
    case dblayer::ftMemo:
      // Must come before the input is made, since the input reads up to the zero.
      TerminateText(data, size_t(size));
      // One byte of the field is kept for the closing zero: a 20-byte field gets a limit of 19
      // characters, and the limit does not fall below 1.
      return new TInputASCIIZ(data, bounds, std::max(size - 1, 1));
    case dblayer::ftString: return new TInputString(data, bounds, std::max(size - 1, 1));
    case dblayer::ftByte: return new TInputByte(data, bounds, length);
    case dblayer::ftShortInt: return new TInputShortInt(data, bounds, length);
    case dblayer::ftInteger: return new TInputInteger(data, bounds, length);
    case dblayer::ftWord: return new TInputWord(data, bounds, length);
    case dblayer::ftLongInt: return new TInputLongInt(data, bounds, length);
    case dblayer::ftComp: return new TInputComp(data, bounds, length);
    // The display width picks the picture: 10 or more columns have room for a four-digit year,
    // fewer get the two-digit one.
    case dblayer::ftDate: return new TInputDate(data, bounds, length >= 10 ? "##/##/####" : "##/##/##");
    case dblayer::ftTime: return new tInputTime(data, bounds, "");
    case dblayer::ftSingle:
      return new TInputSingle(data, bounds, length, record->GetFieldDecimals(field));
    case dblayer::ftReal: return new TInputReal(data, bounds, length, record->GetFieldDecimals(field));
    case dblayer::ftDouble:
      return new TInputDouble(data, bounds, length, record->GetFieldDecimals(field));
    case dblayer::ftExtended:
      return new TInputExtended(data, bounds, length, record->GetFieldDecimals(field));
    default: {
      // A type without a typed input is shown, not edited.
      auto* text = new cellui::tStaticText(bounds, record->FieldToStr(field));
      return text;
    }
  }
}

tView* CreateIntInpt_Ref(const tRect&, tIARecord*, int, tView*) { return nullptr; }

// ---- tDBField -------------------------------------------------------------------------------

tDBField::tDBField(std::string_view table_name, std::string_view field_name)
    : FieldName(field_name.substr(0, 10)), TableName(table_name.substr(0, 8)) {}

// Load must read the names in this same order: 11 bytes for the field, then 9 for the table.
// tQualityItem keeps its two names the other way round.
void tDBField::Store(core::tStream& s) {
  tVTemplate::Store(s);
  WriteFixed<10>(s, FieldName);
  WriteFixed<8>(s, TableName);
}

void tDBField::Load(core::tStream& s) {
  tVTemplate::Load(s);
  FieldName = ReadFixed<10>(s);
  TableName = ReadFixed<8>(s);
  // The table is not part of the stream, so a loaded element makes no input until it gets tmBind
  // again.
  Table = nullptr;
}

// Gives 0 both for an unbound element and for a name the record does not have; callers test for a
// number above 0 before they touch Table.
int tDBField::FieldNumber() const {
  if (Table == nullptr || Table->Rec() == nullptr) return 0;
  return std::max(Table->Rec()->FieldFromName(FieldName), 0);
}

// A template message is answered "yes" by clearing it. Returning with the message untouched means
// "no", and the three cases below return without passing it to the base class.
void tDBField::DefaultHandler(core::tMessage& m) {
  if (m.Addressee & kTemplateClass) {
    switch (m.MessageId) {
      case tmDataExist:
        // With toNoDataAsk set the field reports no data, whatever the record holds.
        if (!(Opt & toNoDataAsk))
          if (const int n = FieldNumber(); n > 0 && Table->Rec()->DataExist(n)) ClearMessage(m);
        return;
      case tmBind: {
        auto* rec = static_cast<tBindRec*>(m.Extra);
        auto* table = rec != nullptr ? static_cast<tTable*>(rec->Table) : nullptr;
        if (table == nullptr || table->Rec() == nullptr) return;
        tIARecord* r = table->Rec();
        // The same bind message can reach elements of several tables. One that names another
        // table, or a field this record lacks, is ignored and leaves an earlier binding in place.
        if (r->DataFName() != TableName) return;
        const int n = r->FieldFromName(FieldName);
        if (n <= 0) return;
        Table = table;
        if (LabelPos != 3 && Title.empty()) SetTitle(r->FullFieldName(n));
        // A field that shares no bit with the bind mask is shown disabled: specific 0x0001 under
        // mask 2 gives 0. The toNoKindMask option skips the test.
        if (!(Opt & toNoKindMask) && (r->FieldSpecific(n) & rec->Mask) == 0) Opt |= toDisabled;
        return;
      }
      case tmFieldNames: {
        auto* rec = static_cast<tCollectRec*>(m.Extra);
        // The names are compared whole, so the sender must cut the table name to 8 characters, as
        // the constructor here does.
        if (rec != nullptr && rec->List != nullptr && rec->TableName == TableName)
          rec->List->Add(FieldName);
        return;
      }
      default: break;
    }
  }
  tVTemplate::DefaultHandler(m);
}

// An unbound element gets the base class's views and no input. The field number is looked up
// afresh, so the views follow the latest binding.
void tDBField::MakeViews() {
  tVTemplate::MakeViews();
  const int n = FieldNumber();
  if (n <= 0) return;
  tIARecord* r = Table->Rec();
  tRect c;
  GetBox(1, c);
  if (r->FieldType(n) == dblayer::ftMemo) MakeMemo(c, r, n);
  else MakeInput(c, r, n);
}

void tDBField::MakeInput(const tRect& c, tIARecord* r, int n) {
  const uint32_t specific = r->FieldSpecific(n);
  tView* input = nullptr;
  tRect ir;
  // The input's rectangle starts out empty at the top left corner of the box. If no input comes
  // out, the lookup placed after it gets the whole width.
  boxTB(ir, c.A.X, c.A.Y, c.A.X, c.A.Y);
  // Bit 0x0040 of the field suppresses the input and leaves the lookup to stand alone.
  if (!(specific & 0x0040)) {
    const int size = RealFullSize(r, n);
    tRect bounds;
    boxTB(bounds, 0, 0, size + 2, boxHeight(c));
    input = InputFieldBuilder() ? InputFieldBuilder()(bounds, r, n) : nullptr;
    if (input != nullptr) {
      // As wide as the builder made it (a date input takes its picture's width), within the box.
      boxWH(ir, c.A.X, c.A.Y, std::min<int>(std::max<int>(input->Width, size + 2), boxWidth(c)), boxHeight(c));
      input->Locate(ir);
      if (r->FieldType(n) != dblayer::ftBoolean && (specific & 0x0100))
        if (auto* typed = dynamic_cast<TAbstractInput*>(input)) typed->SetFlags(1);
      Controls->MarkInsert(mkInput, input);
      MainView = int16_t(Controls->Count() - 1);
    }
  }
  tRect lr;
  // The lookup gets what the input leaves: in a box from column 0 to 40 with an input 12 wide,
  // columns 12 to 40.
  boxTB(lr, ir.B.X, ir.A.Y, c.B.X, c.B.Y);
  tView* lookup = SelectFieldBuilder() ? SelectFieldBuilder()(lr, r, n, input) : nullptr;
  if (lookup == nullptr) return;
  tRect b;
  lookup->GetBounds(b);
  // The builder may have made the lookup larger than the room offered, so it is cut back to that
  // room.
  core::tRect_Intersect(b, lr);
  lookup->Locate(b);
  Controls->MarkInsert(mkSelect, lookup);
  tView* line = DisplayLineOf() ? DisplayLineOf()(lookup) : nullptr;
  // A display line that is the lookup itself, or that already has an owner, must not be inserted a
  // second time.
  if (line != nullptr && line != lookup && line->Owner == nullptr) {
    line->GetBounds(b);
    core::tRect_Intersect(b, lr);
    line->Locate(b);
    Controls->MarkInsert(mkSelectLine, line);
    // The display line becomes the main control when there was no input; otherwise the input keeps
    // that place.
    if (MainView < 0) MainView = int16_t(Controls->Count() - 1);
  }
  // A lookup too narrow to use takes its room from the input.
  if (input != nullptr && lookup->Width < 3) {
    // Worked for a lookup 1 column wide: 2 are missing, the input's right edge moves 2 to the
    // left, and the lookup starts at the new edge, 3 wide.
    const int missing = 3 - lookup->Width;
    input->GetBounds(b);
    b.B.X = int16_t(b.B.X - missing);
    input->Locate(b);
    tRect l;
    lookup->GetBounds(l);
    boxWH(l, b.B.X, l.A.Y, 3, boxHeight(l));
    lookup->Locate(l);
  }
}

// The bars and the indicator lie just outside the box, in the column to its right and the row
// below it. They are made first because the memo's constructor takes them. Columns 2 to 16 of the
// lower row are kept for the indicator, which is made for a framed element.
void tDBField::MakeMemo(const tRect& c, tIARecord* r, int n) {
  const bool framed = (Opt & toFramed) != 0;
  tRect rr;
  boxTB(rr, c.B.X, c.A.Y, c.B.X + 1, c.B.Y);
  auto* v_bar = new tSScrollBar(rr, framed);
  Controls->MarkInsert(mkVBar, v_bar);
  boxTB(rr, c.A.X + 16, c.B.Y, c.B.X - 1, c.B.Y + 1);
  auto* h_bar = new tSScrollBar(rr, framed);
  Controls->MarkInsert(mkBrowser, h_bar);
  cellui::tIndicator* indicator = nullptr;
  if (framed) {
    boxTB(rr, c.A.X + 2, c.B.Y, c.A.X + 16, c.B.Y + 1);
    indicator = new cellui::tIndicator(rr);
    Controls->MarkInsert(mkIndicator, indicator);
  }
  auto* memo = new TMemo(c, h_bar, v_bar, indicator, uint16_t(r->FieldLen(n)), r->GetFieldAddr(n));
  memo->WordWrap = true;
  memo->WrapMargin = int16_t(boxWidth(c) - 1);
  core::InstallEventHandler(memo, core::kEvDispatch,
                            core::tEventHandler::Of<&tDBField::hnd_MemoDispatch>(this));
  Controls->MarkInsert(mkInput, memo);
  MainView = int16_t(Controls->Count() - 1);
}

// Answers the memo's request for an import name with the record's data name in upper case.
// Clearing the message id and setting Handled marks the request as done; other messages, and
// requests while no table is bound, go on unchanged.
void tDBField::hnd_MemoDispatch(core::tEventCall& call) {
  auto* m = static_cast<core::tMessage*>(call.Data);
  if (m->MessageId != kMsgImportName || Table == nullptr || Table->Rec() == nullptr) return;
  if (auto* name = static_cast<std::string*>(m->Extra)) *name = core::UpperCase(Table->Rec()->DataName());
  m->MessageId = 0;
  m->Result = this;
  call.Handled = true;
}

void tDBField::SetViewMode() {
  // A memo is made read-only and skips the base class's treatment. It is looked up among the
  // controls, so this takes effect only after MakeViews.
  if (auto* memo = dynamic_cast<TMemo*>(Controls->ItemOfMark(mkInput))) {
    memo->ReadOnly = true;
    return;
  }
  tVTemplate::SetViewMode();
}

// ---- tVOneLimit -----------------------------------------------------------------------------

tVOneLimit::tVOneLimit(dblayer::TTabSelect1* table, const void* value_addr, int field,
                       uint8_t kind, uint8_t mode)
    : tOneLimit(table, value_addr, field, kind, mode), ValueAddr(value_addr) {}

void tVOneLimit::DoRestrict(dblayer::TTabSelect1* table) {
  // The limit is read from the linked value's address each time the restriction is applied, so a
  // filter run after the record has moved on uses the current key. The address must stay valid as
  // long as the restriction is in use.
  SetLLimit(ValueAddr);
  tOneLimit::DoRestrict(table);
}

dblayer::TAbsRestrictor* tVOneLimit::CopyRestrict(dblayer::TTabSelect1* table) {
  // The copy shares the value's address, so it follows the same record as the original.
  return new tVOneLimit(table, ValueAddr, Field(), Kind(), Mode());
}

// ---- Value-list browsers --------------------------------------------------------------------

void tValueListBrowser::ReRead() {
  // A table of another kind, or none at all, makes the cast give null, and nothing is read.
  if (auto* zn = dynamic_cast<dblayer::TAZnTable*>(Table)) zn->Filters();
}

// Handlers installed on the browser can supply the row's text; DefaultGetStr goes along as the
// default. tbhQuality uses this to show blanks before the first fill.
std::string tValueListBrowser::LineText(int32_t row) {
  tEvent_BrwGetStr p;
  p.Row = row;
  core::SendEventEx(this, kEvBrwGetStr, &p,
                    core::tEventHandler::Of<&tValueListBrowser::DefaultGetStr>(this));
  return p.Text;
}

void tValueListBrowser::DefaultGetStr(core::tEventCall& call) {
  auto* p = static_cast<tEvent_BrwGetStr*>(call.Data);
  // Rows count from 1. A row outside the table leaves the text as it came.
  if (Table == nullptr || p->Row < 1 || p->Row > Table->tItemNum()) return;
  // Loads the row into the table's one record, which the loop then reads; whatever row was there
  // before is replaced.
  Table->ItemGet(p->Row);
  for (int n = 1; n <= Table->Rec()->FieldNum(); ++n) {
    // The linked field is left out, since rows chosen by their link all carry the same value in
    // it.
    if (n == LinkedField) continue;
    if (!p->Text.empty()) p->Text += ' ';
    std::string text = Table->Rec()->FieldToStr(n);
    // For a text of blanks the search gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    p->Text += text;
  }
}

tbhQuality::tbhQuality(tValueListBrowser* browser, const void* value_addr,
                       std::string_view field_name)
    : Browser(browser) {
  tIARecord* r = browser->Table != nullptr ? browser->Table->Rec() : nullptr;
  if (!field_name.empty() && r != nullptr) {
    const int n = r->FieldFromName(field_name);
    if (n > 0) {
      // Clears the low three bits, which a tDBField compares with its bind mask: 0x0107 becomes
      // 0x0100, and a field bound under a mask within those bits is shown disabled. The link value
      // comes from the master record and is not meant to be typed.
      r->SetSpecific(n, r->FieldSpecific(n) & ~0x0007u);
      browser->LinkedField = n;
      browser->LinkedValue = value_addr;
      browser->HideColumn(n);
    }
  }
  using H = core::tEventHandler;
  // The handler ends itself when the browser closes, which is why CreateQualityBrowser creates it
  // without keeping a pointer.
  core::InstallEventHandler(browser, core::kEvClose, H::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent,
                            H::Of<&tbhQuality::hnd_HandleEvent>(this));
  core::InstallEventHandler(browser, kEvBrwEditRec, H::Of<&tbhQuality::hnd_BrwEditRec>(this));
  core::InstallEventHandler(browser, kEvBrwRecovery, H::Of<&tbhQuality::hnd_BrwRecovery>(this));
  core::InstallEventHandler(browser, kEvBrwFindHQuality,
                            H::Of<&tbhQuality::hnd_BrwFindHQuality>(this));
  core::InstallEventHandler(browser, kEvBrwGetStr, H::Of<&tbhQuality::hnd_BrwGetStr>(this));
  core::InstallEventHandler(browser, kEvBrwGetFullStr, H::Of<&tbhQuality::hnd_BrwGetStr>(this));
}

void tbhQuality::Fill() {
  if (Filled) return;
  // Set before the reading, so that an event raised meanwhile cannot start a second fill. It stays
  // set after an exception, so a failed reading is not repeated on each idle tick.
  Filled = 1;
  Browser->Lock();
  try {
    Browser->ReRead();
  } catch (...) {
    // The lock must be undone on this path too, or the browser would stay locked after a failed
    // reading.
    Browser->Unlock();
    throw;
  }
  Browser->Unlock();
}

// Puts off the reading of the rows to an idle tick: a focused list fills on its first one, the
// others wait for background time. A dialog with several lists can so appear before they are read.
// The tick is used up by the fill, so other views do not add their own work to it.
void tbhQuality::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e->What == cellui::evIdle && !Filled &&
      ((Browser->State & cellui::sfFocused) || cellui::IsComeBackgroundTime())) {
    Fill();
    e->What = cellui::evNothing;
    e->Info = reinterpret_cast<uintptr_t>(Browser);
    call.Handled = true;
  }
}

void tbhQuality::hnd_BrwEditRec(core::tEventCall& call) {
  auto* p = static_cast<tEvent_BrwEditRec*>(call.Data);
  // An edit needs the rows. The idle message offers the normal path first, but that fills only a
  // focused list or in background time, so Fill is called directly if it did nothing.
  if (!Filled) cellui::Message(Browser, cellui::evIdle, 0, 0);
  if (!Filled) Fill();
  // With SaveFirst the active changer's record must be saved before a linked one is edited; if the
  // save fails, the edit is refused.
  if (SaveFirst && !LastChangerSaveData()) {
    p->Refused = 1;
    call.Handled = true;
  }
}

void tbhQuality::hnd_BrwRecovery(core::tEventCall& call) {
  // Nothing to read again before the first fill.
  if (!Filled) call.Handled = true;
}

void tbhQuality::hnd_BrwFindHQuality(core::tEventCall& call) {
  *static_cast<tbhQuality**>(call.Data) = this;
  call.Handled = true;
}

// Until the first fill each row is a line of blanks as wide as the browser, and Handled keeps the
// default from reading a table that is not filled yet. The same handler serves the full-text
// event.
void tbhQuality::hnd_BrwGetStr(core::tEventCall& call) {
  if (Filled) return;
  auto* p = static_cast<tEvent_BrwGetStr*>(call.Data);
  p->Text.assign(size_t(std::max<int16_t>(Browser->Width, 0)), ' ');
  call.Handled = true;
}

// ---- tQuality -------------------------------------------------------------------------------

tQuality::tQuality(std::string_view link_table) : core::tMaster(kTemplateClass),
                                                  LinkTable(link_table.substr(0, 8)) {}

// The table name comes first, in 9 bytes, then the field name in 11; Load depends on that order.
void tQuality::Store(core::tStream& s) {
  tMaster::Store(s);
  WriteFixed<8>(s, LinkTable);
  WriteFixed<10>(s, LinkField);
}

void tQuality::Load(core::tStream& s) {
  tMaster::Load(s);
  LinkTable = ReadFixed<8>(s);
  LinkField = ReadFixed<10>(s);
}

tQualityItem* tQuality::Item() const { return dynamic_cast<tQualityItem*>(Master()); }

// Makes a table limited to the rows that belong to the item's current value. On success the caller
// owns it; on failure it gets null and false. With open false the rows are left unread, for the
// delayed fill to fetch.
bool tQuality::MakeTable(tTable*& table, bool open) {
  table = nullptr;
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db == nullptr) return false;
  auto* handler = dynamic_cast<dblayer::TZnHandler*>(db->SubSchemaOpen(LinkTable));
  if (handler == nullptr) return false;
  core::Owned<tTable> made(handler->GetEmptyTable());
  if (made == nullptr) return false;
  tQualityItem* item = Item();
  // The toNoLink option skips the limit, so the table is not narrowed to the item's value.
  if (item == nullptr || !(item->Opt & toNoLink)) {
    // The quality's own link field goes first; without one the linked table is taken to use the
    // item's field name.
    const std::string field = LinkField.empty() && item != nullptr ? item->FieldName : LinkField;
    const int n = made->Rec() != nullptr ? made->Rec()->FieldFromName(field) : -1;
    auto* select = dynamic_cast<dblayer::TTabSelect1*>(made.get());
    // Without a bound value, a matching field or a list of restrictions the rows cannot be
    // limited, so no table is given rather than one showing everybody's rows.
    if (item == nullptr || item->ValueAddr == nullptr || n <= 0 || select == nullptr ||
        select->Restrictors() == nullptr) {
      core::DisposeObject(made);
      return false;
    }
    made->Rec()->SetSpecific(n, made->Rec()->FieldSpecific(n) & ~0x0007u);
    select->Restrictors()->Add(new tVOneLimit(select, item->ValueAddr, n, 0, 1));
  }
  // Called after the link limit is in place and before the rows are read, so what it sets on the
  // table counts in the first reading.
  if (TableControl) TableControl(made.get(), this);
  if (open)
    if (auto* zn = dynamic_cast<dblayer::TAZnTable*>(made.get())) zn->Filters();
  table = made.release();
  return true;
}

void tQuality::DefaultHandler(core::tMessage& m) {
  if (m.Addressee & kTemplateClass) {
    tQualityItem* item = Item();
    if (m.MessageId == tmDataExist) {
      if (item != nullptr && (item->Opt & toNoDataAsk)) return;
      tTable* table = nullptr;
      // Finding out whether rows exist takes a full opening of the table. The table is disposed of
      // before the answer is given, and one that cannot be made counts as no data.
      if (MakeTable(table, true)) {
        const bool any = table->tItemNum() > 0;
        core::DisposeObject(table);
        if (any) ClearMessage(m);
      }
      return;
    }
    if (m.MessageId == tmListTables) {
      auto* rec = static_cast<tCollectRec*>(m.Extra);
      if (rec != nullptr && rec->List != nullptr && item != nullptr && item->TableName == rec->TableName)
        rec->List->Add(LinkTable);
      return;
    }
  }
  tMaster::DefaultHandler(m);
}

// ---- tQualityItem ---------------------------------------------------------------------------

tQualityItem::tQualityItem(std::string_view title, std::string_view table_name,
                           std::string_view field_name)
    : TableName(table_name.substr(0, 8)), FieldName(field_name.substr(0, 10)) {
  // During construction the virtual call resolves to this class's own Defaults even when a derived
  // object is being made.
  Defaults();
  Opt |= toTallList;
  SetTitle(title);
}

void tQualityItem::Defaults() {
  tVTemplate::Defaults();
  boxWH(Box, 0, 0, 53, 5);
  Opt |= toViewMode;
}

void tQualityItem::Store(core::tStream& s) {
  tVTemplate::Store(s);
  WriteFixed<8>(s, TableName);
  WriteFixed<10>(s, FieldName);
}

void tQualityItem::Load(core::tStream& s) {
  tVTemplate::Load(s);
  TableName = ReadFixed<8>(s);
  FieldName = ReadFixed<10>(s);
  // The address belongs to a record of the earlier run, so a loaded item must be bound again
  // before MakeTable can use it in a link.
  ValueAddr = nullptr;
}

void tQualityItem::GetBox(int kind, tRect& r) {
  tVTemplate::GetBox(kind, r);
  if (kind == 2 && (Opt & toFramed)) core::tRect_Move(r, 1, 0);
}

void tQualityItem::DefaultHandler(core::tMessage& m) {
  if (m.Addressee & kTemplateClass) {
    // Keeps the address of the value in the record's buffer, not the value, so the link follows
    // the record. The message then goes on to the base class.
    if (m.MessageId == tmBind) {
      auto* rec = static_cast<tBindRec*>(m.Extra);
      auto* table = rec != nullptr ? static_cast<tTable*>(rec->Table) : nullptr;
      if (table != nullptr && table->Rec() != nullptr && table->Rec()->DataFName() == TableName) {
        const int n = table->Rec()->FieldFromName(FieldName);
        if (n > 0) ValueAddr = table->Rec()->GetFieldAddr(n);
      }
    }
    // A question about another table stops here, before the base class gets it. An item without a
    // table name lets it through.
    if ((m.MessageId == tmFieldNames || m.MessageId == tmListTables) && !TableName.empty()) {
      auto* rec = static_cast<tCollectRec*>(m.Extra);
      if (rec == nullptr || rec->TableName != TableName) return;
    }
  }
  tVTemplate::DefaultHandler(m);
}

bool tQualityItem::MakeBrowser(const tRect&, cellui::tScrollBar*, tValueListBrowser*& browser,
                               cellui::tScrollBar*) {
  // There is no list at this level; returning false makes MakeViews take back the bars it has
  // already made.
  browser = nullptr;
  return false;
}

// The bars are made first because the browser takes them as arguments. MakeBrowser is the step
// that derived classes replace, and it inserts the browser into Controls itself.
void tQualityItem::MakeViews() {
  tVTemplate::MakeViews();
  tRect c;
  GetBox(1, c);
  const bool framed = (Opt & toFramed) != 0;
  tRect r;
  boxTB(r, c.B.X, c.A.Y, c.B.X + 1, c.B.Y);
  const bool tall = (Opt & toTallList) && boxHeight(c) > 3;
  // Without a frame there is no border to carry the bar, so a tall list gives up a column: a box
  // from 0 to 40 becomes a list from 0 to 39 with the bar in column 39.
  if (tall && !framed) {
    core::tRect_Move(r, -1, 0);
    c.B.X = int16_t(c.B.X - 1);
  }
  auto* v_bar = new tSScrollBar(r, tall);
  v_bar->Options |= cellui::ofPostProcess;
  Controls->MarkInsert(mkSelect, v_bar);
  // A list narrower than 25 columns gets a bar of two columns at its right end. A wider one starts
  // the bar at column 19, which leaves columns 1 to 19 to the indicator made below.
  if (boxWidth(c) < 25) boxTB(r, c.B.X - 3, c.B.Y, c.B.X - 1, c.B.Y + 1);
  else boxTB(r, c.A.X + 19, c.B.Y, c.B.X - 2, c.B.Y + 1);
  auto* h_bar = new tSScrollBar(r, framed && (Opt & toBarOnFrame));
  h_bar->Options |= cellui::ofPostProcess;
  Controls->MarkInsert(mkInput, h_bar);
  if (Opt & toNoKindMask) {
    cellui::Message(v_bar, cellui::evBroadcast, cmSinglePage, 0);
    cellui::Message(h_bar, cellui::evBroadcast, cmSinglePage, 0);
  }
  tValueListBrowser* browser = nullptr;
  if (!MakeBrowser(c, h_bar, browser, v_bar) || browser == nullptr) {
    // Takes the bars away again, so that no scroll bars stand in the dialog without a list.
    FreeControls();
    return;
  }
  // Looked up by the view, since MakeBrowser may have inserted a header after the browser and the
  // last index would then be the header's.
  MainView = int16_t(Controls->IndexOf(browser));
  if (framed) {
    boxTB(r, c.A.X + 1, c.B.Y, c.A.X + 19, c.B.Y + 1);
    Controls->MarkInsert(mkSelectLine, new tDlgInd(r, browser));
  }
}

// ---- tNonUniqueQuality ----------------------------------------------------------------------

tNonUniqueQuality::tNonUniqueQuality(std::string_view title, std::string_view table_name,
                                     std::string_view link_table, std::string_view field_name)
    : tQualityItem(title, table_name, field_name), Quality(new tQuality(link_table)) {
  Opt |= toHeader;
  Insert(Quality);
}

void tNonUniqueQuality::Load(core::tStream& s) {
  // Cleared before the loading so that it cannot point at an earlier child if that throws.
  // Afterwards the first child is taken, the place where the constructor puts it.
  Quality = nullptr;
  tQualityItem::Load(s);
  if (Count() > 0) Quality = dynamic_cast<tQuality*>(At(0));
}

// Follows the same precedence as MakeTable, so the column hidden in the browser is the one the
// rows are limited by. An empty result means no linked column.
std::string tNonUniqueQuality::BrowserField() const {
  if (Opt & toNoLink) return {};
  if (Quality != nullptr && !Quality->LinkField.empty()) return Quality->LinkField;
  return FieldName;
}

// Handlers of the event may supply the browser; the maker hook is asked only if they do not, and
// null comes back when neither does. With with_handler the browser gets a tbhQuality, which links
// the field and delays the reading; without it just the link is set. The table passes to the
// browser when one is returned.
tValueListBrowser* tQualityItem::CreateQualityBrowser(const tRect& bounds,
                                                           cellui::tScrollBar* h_bar,
                                                           const void* value_addr,
                                                           std::string_view field_name,
                                                           tTable* table, cellui::tScrollBar* v_bar,
                                                           bool with_handler) {
  tEvent_vtnuqCreateQualityBrowser p;
  p.Bounds = bounds;
  p.HBar = h_bar;
  p.VBar = v_bar;
  p.Table = table;
  p.FieldName = std::string(field_name);
  p.ValueAddr = value_addr;
  try {
    core::SendEvent(this, kEvCreateQualityBrowser, &p);
    if (p.Browser == nullptr && ValueListBrowserMaker()) p.Browser = ValueListBrowserMaker()(p);
    if (p.Browser != nullptr) {
      if (with_handler) {
        new tbhQuality(p.Browser, value_addr, field_name);
      } else if (!field_name.empty() && p.Browser->Table != nullptr) {
        // The choice window: the linked field takes the key, without the delayed fill.
        const int n = p.Browser->Table->Rec()->FieldFromName(field_name);
        if (n > 0) {
          p.Browser->LinkedField = n;
          p.Browser->LinkedValue = value_addr;
        }
      }
    }
  } catch (...) {
    // The table stays the caller's when no browser comes out.
    if (p.Browser != nullptr) {
      // Detached first, so that destroying the browser does not also free the table that the
      // caller's guard still holds.
      p.Browser->Table = nullptr;
      cellui::DestroyView(p.Browser);
    }
    throw;
  }
  return p.Browser;
}

bool tNonUniqueQuality::MakeBrowser(const tRect& bounds, cellui::tScrollBar* h_bar,
                                    tValueListBrowser*& browser, cellui::tScrollBar* v_bar) {
  browser = nullptr;
  tTable* table = nullptr;
  // The table is made unread, because the tbhQuality attached by CreateQualityBrowser reads it on
  // a later idle tick.
  if (Quality == nullptr || !Quality->MakeTable(table, false)) return false;
  core::Owned<tTable> held(table);
  browser = CreateQualityBrowser(bounds, h_bar, ValueAddr, BrowserField(), table, v_bar);
  if (browser == nullptr) {
    core::DisposeObject(held);
    return false;
  }
  // The browser holds the table from here on.
  held.release();
  Controls->MarkInsert(mkBrowser, browser);
  if (Opt & toHeader)
    if (tView* header = browser->HeaderView()) Controls->MarkInsert(mkHeader, header);
  // The callback gets Controls here and null from ExecChoice, so it must cope with a browser that
  // stands in its own window.
  if (BrowserControl) BrowserControl(this, Controls, browser);
  return true;
}

void tQualityItem::RunChoice(
    tTable* table, bool with_header,
    const std::function<tValueListBrowser*(const tRect&, cellui::tScrollBar*, cellui::tScrollBar*)>&
        make,
    const std::function<void(tValueListBrowser*)>& control) {
  tRect bounds;
  cellui::Desktop()->GetExtent(bounds);
  // One cell is left free on each side for the window's frame; MkWindow grows the rectangle by the
  // same cell again.
  core::tRect_Grow(bounds, -1, -1);
  const std::string title = cellui::ConvertCStr(Title).substr(0, 80);
  // Declared in this order so that the bars go first, then the table or the browser holding it.
  core::Owned<tTable> held_table(table);
  core::Owned<tValueListBrowser> held_browser;
  core::Owned<cellui::tScrollBar> v_bar;
  core::Owned<cellui::tScrollBar> h_bar(MkScrollBar(bounds, false));
  v_bar.reset(MkScrollBar(bounds, true));
  // While make runs the guards still own the table and both bars, so an exception frees them. On
  // null they are released by hand and nothing is shown.
  tValueListBrowser* browser = make(bounds, h_bar.get(), v_bar.get());
  if (browser == nullptr) {
    cellui::DestroyView(h_bar.release());
    cellui::DestroyView(v_bar.release());
    core::DisposeObject(held_table);
    return;
  }
  // The browser holds the table from here on; the window frees both.
  held_table.release();
  held_browser.reset(browser);
  if (control) control(browser);
  h_bar.release();
  v_bar.release();
  held_browser.release();
  cellui::tWindow* made = nullptr;
  MkWindow(browser, title, made, with_header);
  core::Owned<cellui::tWindow> window(made);
  // Returns when the window is closed, after which the window goes together with the views
  // inserted in it.
  cellui::Desktop()->ExecView(window.get());
  cellui::DestroyView(window.release());
}

void tNonUniqueQuality::ExecChoice() {
  // The active changer's record is saved before the list opens; if that fails, no window is shown.
  if (!LastChangerSaveData()) return;
  tTable* table = nullptr;
  // Opened with its rows read at once: the browser in a window gets no delayed-fill handler, so
  // nothing would read them later.
  if (Quality == nullptr || !Quality->MakeTable(table, true)) return;
  RunChoice(
      table, (Opt & toHeader) != 0,
      [&](const tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar) {
        return CreateQualityBrowser(bounds, h_bar, ValueAddr, BrowserField(), table, v_bar, false);
      },
      [&](tValueListBrowser* browser) {
        if (BrowserControl) BrowserControl(this, nullptr, browser);
      });
}

void tNonUniqueQuality::DefaultHandler(core::tMessage& m) {
  if ((m.Addressee & kTemplateClass) && m.MessageId == tmExecute) {
    ExecChoice();
    // Cleared whether or not a window came up, so the sender cannot tell a shown list from one
    // that could not be made.
    ClearMessage(m);
    return;
  }
  tQualityItem::DefaultHandler(m);
}

// ---- tDBList --------------------------------------------------------------------------------

tDBList::tDBList(std::string_view title) : tQualityItem(title) {}

// The request comes from whoever handles the event, and null means nobody offered one. The caller
// owns it. If a later handler throws, a request already put in is freed here.
tListRequest* tDBList::GetRequest() {
  tEvent_GetRequest p;
  try {
    core::SendEvent(this, kEvGetRequest, &p);
  } catch (...) {
    delete p.Request;
    throw;
  }
  return p.Request;
}

// On success the caller gets both the table and the request that was run on it, and must free the
// table first. On failure both are null and whatever was made is already freed.
bool tDBList::GetTable(tTable*& table, tListRequest*& request) {
  table = nullptr;
  request = nullptr;
  // Declared in this order so that the table goes before its request.
  std::unique_ptr<tListRequest> asked(GetRequest());
  if (asked == nullptr) return false;
  core::Owned<tTable> made;
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db != nullptr) made.reset(db->GetSubTable(asked->TableName()));
  if (made == nullptr) return false;
  asked->Run(made.get());
  table = made.release();
  request = asked.release();
  return true;
}

void tDBList::default_PrepareBrowser(core::tEventCall& call) {
  tValueListBrowser* browser = static_cast<tEvent_PrepareBrowser*>(call.Data)->Browser;
  if (browser == nullptr) return;
  if (PrepareAs) {
    // The name falls back to the request's table name, so the request must be in the browser
    // before PrepareBrowser is called; MakeBrowser and ExecChoice both see to that.
    std::string name = PrepareName;
    if (name.empty() && browser->Request != nullptr) name = browser->Request->TableName();
    browser->PrepareAs(name);
  }
  browser->ReadOnly = ReadOnly;
}

void tDBList::hnd_Routed1(core::tEventCall& call) {
  // Passes the same data block on, so what the list's own handlers write into it comes back to the
  // browser. It lets a caller subscribe to the element before any browser exists.
  core::SendEvent(this, kEvListRouted1, call.Data);
}

void tDBList::hnd_Routed2(core::tEventCall& call) {
  core::SendEvent(this, kEvListRouted2, call.Data);
}

// A handler of the event can take the place of the default preparation. The two forwarding
// handlers are installed afterwards in either case.
void tDBList::PrepareBrowser(tValueListBrowser* browser) {
  tEvent_PrepareBrowser p{browser};
  core::SendEventEx(this, kEvPrepareBrowser, &p,
                    core::tEventHandler::Of<&tDBList::default_PrepareBrowser>(this));
  using H = core::tEventHandler;
  core::InstallEventHandler(browser, kEvBrwRouted1, H::Of<&tDBList::hnd_Routed1>(this));
  core::InstallEventHandler(browser, kEvBrwRouted2, H::Of<&tDBList::hnd_Routed2>(this));
}

bool tDBList::MakeBrowser(const tRect& bounds, cellui::tScrollBar* h_bar,
                          tValueListBrowser*& browser, cellui::tScrollBar* v_bar) {
  browser = nullptr;
  tTable* table = nullptr;
  tListRequest* request = nullptr;
  if (!GetTable(table, request)) return false;
  // Declared in this order so that the table goes before its request.
  std::unique_ptr<tListRequest> asked(request);
  core::Owned<tTable> held(table);
  // No value and no field name are given, since the request alone chooses the rows and no column
  // is hidden.
  browser = CreateQualityBrowser(bounds, h_bar, nullptr, {}, table, v_bar);
  if (browser == nullptr) {
    core::DisposeObject(held);
    return false;
  }
  held.release();
  // The request goes to the browser because it must live longer than the table the browser now
  // holds.
  browser->Request.reset(asked.release());
  Controls->MarkInsert(mkBrowser, browser);
  if (WithHeader)
    if (tView* header = browser->HeaderView()) Controls->MarkInsert(mkHeader, header);
  PrepareBrowser(browser);
  return true;
}

void tDBList::ExecChoice() {
  if (!LastChangerSaveData()) return;
  tTable* table = nullptr;
  tListRequest* request = nullptr;
  if (!GetTable(table, request)) return;
  std::unique_ptr<tListRequest> owned(request);
  RunChoice(
      table, WithHeader != 0,
      [&](const tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar) {
        tValueListBrowser* b = CreateQualityBrowser(bounds, h_bar, nullptr, {}, table, v_bar, false);
        // The request moves only when a browser was made. Otherwise it stays with ExecChoice, and
        // RunChoice has already disposed of the table by the time it is freed.
        if (b != nullptr) b->Request = std::move(owned);
        return b;
      },
      [&](tValueListBrowser* browser) { PrepareBrowser(browser); });
}

void tDBList::DefaultHandler(core::tMessage& m) {
  if (m.Addressee & kTemplateClass) {
    if (m.MessageId == tmExecute) {
      ExecChoice();
      ClearMessage(m);
      return;
    }
    if (m.MessageId == tmDataExist) {
      tTable* table = nullptr;
      tListRequest* request = nullptr;
      if (!(Opt & toNoDataAsk) && GetTable(table, request)) {
        const bool any = table->tItemNum() > 0;
        // Here too the table goes before the request it was filled by.
        core::DisposeObject(table);
        delete request;
        if (any) ClearMessage(m);
      }
      return;
    }
  }
  tQualityItem::DefaultHandler(m);
}

// ---- Browser windows ------------------------------------------------------------------------

tDlgInd::tDlgInd(const tRect& bounds, tValueListBrowser* browser)
    : cellui::tIndicator(bounds), Brw(browser) {
  Options |= cellui::ofPreProcess | cellui::ofPostProcess;
  EventMask |= cellui::evBroadcast;
}

// The bar counts from 0 and the text from 1: Value 4 and Max 99 read as " 5:100 ". Without a bar
// it reads " 1:1 ".
std::string tDlgInd::Text() const {
  int32_t current = 0, last = 0;
  if (Brw != nullptr && Brw->VBar != nullptr) {
    current = Brw->VBar->Value;
    last = Brw->VBar->Max;
  }
  return " " + std::to_string(current + 1) + ":" + std::to_string(last + 1) + " ";
}

// Holds the colon in place while the numbers change length. In width 18 its position is 7, counted
// from 1, so " 5:100 " starts at 4 and " 123:500 " at 2, both with the colon in column 6 counted
// from 0. Longer numbers stop at column 2.
int tDlgInd::TextStart() const {
  const int colon = (Width - 5) / 2 + 1;
  return std::max(2, colon - int(Text().find(':') + 1));
}

void tDlgInd::Draw() {
  uint8_t frame = 0xC4, color = 1;
  if (State & cellui::sfDragging) {
    color = 3;
  } else if (State & cellui::sfActive) {
    frame = 0xCD;
    color = 2;
  }
  std::vector<uint16_t> cells(size_t(std::max<int>(Width, 0)),
                              uint16_t(frame | (MapColor(color) << 8)));
  const std::string text = Text();
  const int start = TextStart();
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t c = size_t(start) + i;
    // Replaces the character and keeps the colour in the high byte; text beyond the view's width
    // is dropped.
    if (c < cells.size()) cells[c] = uint16_t(uint8_t(text[i]) | (cells[c] & 0xFF00));
  }
  WriteView(0, 0, int(cells.size()), cells.data());
}

void tDlgInd::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evBroadcast &&
      (e.Command == cellui::cmReceivedFocus || e.Command == cellui::cmReleasedFocus)) {
    // The indicator is shown as active when its browser has the focus, so each focus broadcast
    // makes it look at the browser's state again.
    const bool active = Brw != nullptr && (Brw->State & cellui::sfFocused);
    if (active) State |= cellui::sfActive;
    else State &= uint16_t(~cellui::sfActive);
    DrawView();
    return;
  }
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmScrollBarChanged && Brw != nullptr &&
      e.Info == reinterpret_cast<uintptr_t>(Brw->VBar)) {
    DrawView();
    return;
  }
  cellui::tIndicator::HandleEvent(e);
}

cellui::tScrollBar* MkScrollBar(const tRect& r, bool vertical) {
  tRect b = r;
  if (vertical) b.B.X = int16_t(b.A.X + 1);
  else b.B.Y = int16_t(b.A.Y + 1);
  // A bar one cell square would read as vertical; a horizontal one keeps two columns.
  if (!vertical && boxWidth(b) < 2) b.B.X = int16_t(b.A.X + 2);
  return new cellui::tScrollBar(b);
}

tValueListBrowserMaker& ValueListBrowserMaker() {
  static tValueListBrowserMaker maker;
  return maker;
}

tRootRequestHook& RootRequestHook() {
  static tRootRequestHook hook;
  return hook;
}

// Ties the linked browser to its master and adds a condition on the link field to its request,
// making a request through the hook if there is none. Only kind 1 passes the key text; the other
// kinds pass an empty one. Without a linked browser nothing happens.
void ConnectBrw(tValueListBrowser* browser, tValueListBrowser* linked, int kind,
                std::string_view field_name, std::string_view key_text) {
  if (linked == nullptr) return;
  linked->LinkMaster = browser;
  if (linked->Request == nullptr && RootRequestHook())
    linked->Request.reset(RootRequestHook()(linked->Table));
  if (linked->Request != nullptr) {
    if (kind == 1) linked->Request->AddCondition(field_name, 2, key_text);
    else if (kind == 2) linked->Request->AddCondition(field_name, 21, {});
    else linked->Request->AddCondition(field_name, 0, {});
    // Comes after the new condition, so that the next reading takes it into account.
    linked->Request->Reset();
  }
  // Nothing is read here; the mark is set even without a request, and the reading is left to the
  // browser.
  linked->NeedReRead = 1;
}

// Puts the browser, its bars, a counter and, if asked for, the header into a new window. The
// caller owns the window through `window`, and until the last line a local guard holds it in case
// of an exception.
void MkWindow(tValueListBrowser* browser, std::string_view title, cellui::tWindow*& window,
              bool with_header) {
  window = nullptr;
  tRect b;
  browser->GetBounds(b);
  core::tRect_Grow(b, 1, 1);
  core::Owned<cellui::tWindow> w(new cellui::tWindow(b, title, 0));
  w->Options |= cellui::ofTileable;
  w->EventMask |= cellui::evIdle | 0x8000;
  const int32_t rows = browser->RowCount();
  int d = 0;
  int32_t v = 500;
  // Widens the counter by two columns for each tenfold of rows, one for each of its two numbers:
  // 500 rows give d = 0, 3000 give 2. The bound on v stops d at 8.
  while (rows > v && v <= 500000) {
    v *= 10;
    d += 2;
  }
  // The inner views are placed against this first, full size; the window is cut down to its
  // contents only at the end.
  const int W = w->Width, H = w->Height;
  tRect r;
  if (browser->VBar != nullptr) {
    boxTB(r, W - 1, 1, W, H - 1);
    browser->VBar->Locate(r);
    browser->VBar->Options |= cellui::ofPostProcess;
    w->Insert(browser->VBar);
  }
  if (browser->HBar != nullptr) {
    boxTB(r, d + 15, H - 1, W - 2, H);
    browser->HBar->Locate(r);
    browser->HBar->Hide();
    browser->HBar->Options |= cellui::ofPostProcess;
    w->Insert(browser->HBar);
  }
  if (browser->VBar != nullptr) {
    boxTB(r, 2, H - 1, d + 13, H);
    auto* counter = new tDlgInd(r, browser);
    counter->Hide();
    w->Insert(counter);
  }
  w->GetExtent(r);
  core::tRect_Grow(r, -1, -1);
  browser->Locate(r);
  w->Insert(browser);
  // Rows plus 3, at most the full height and at least 7: 10 rows give 13 lines if the window has
  // them, 2 rows give 7.
  const int height = std::max(std::min<int32_t>(rows + 3, H), 7);
  // Follows the columns plus the two frame cells, from 23 up to the full width, which wins if it
  // is smaller.
  const int width = std::min(std::max(browser->TotalColumnWidth() + 2, 23), W);
  tRect desk;
  cellui::Desktop()->GetExtent(desk);
  tRect wb;
  w->GetBounds(wb);
  wb.B.X = int16_t(wb.A.X + width);
  wb.B.Y = int16_t(std::min<int>(wb.A.Y + height, std::max<int>(desk.B.Y, wb.A.Y + height)));
  w->Locate(wb);
  if (with_header)
    if (tView* header = browser->HeaderView()) w->Insert(header);
  window = w.release();
}

// ---- The active changer ---------------------------------------------------------------------

tActiveChangerHook& ActiveChangerHook() {
  static tActiveChangerHook hook;
  return hook;
}

tChangerLink* ActiveChanger() { return ActiveChangerHook() ? ActiveChangerHook()() : nullptr; }

namespace {

constexpr uint16_t kChangerSaved = 0x0001;
// tJointInputView::Press tests the same bit as a plain 0x0008, so the two must change together.
constexpr uint16_t kChangerViewing = 0x0008;
constexpr uint16_t kChangerChanged = 0x0010;
constexpr uint16_t kChangerSaving = 0x0100;

void default_LastChangerSaveData(core::tEventCall& call) {
  auto* p = static_cast<tEvent_LastChangerSaveData*>(call.Data);
  tChangerLink* changer = ActiveChanger();
  if (changer == nullptr) return;
  const uint16_t state = changer->GetState();
  // Work is needed only for a changed record that is neither saved nor being viewed: state 0x0010
  // goes on, 0x0011 and 0x0018 return with the result as it came.
  if (!(state & kChangerChanged) || (state & (kChangerSaved | kChangerViewing))) return;
  tView* dialog = changer->Dialog();
  // Brings what is typed in the controls into the record first, or the save would miss it.
  if (dialog != nullptr) cellui::Message(dialog, cellui::evBroadcast, cmStoreValues, 0);
  changer->SetState(uint16_t(changer->GetState() | kChangerSaving));
  // Whatever the save does, the changer leaves the saving state and its controls show the
  // record again.
  auto finish = [&] {
    // The state is read again here, not reused, so that bits the save itself changed are kept.
    changer->SetState(uint16_t(changer->GetState() & ~kChangerSaving));
    if (dialog != nullptr) cellui::Message(dialog, cellui::evBroadcast, cmReloadValues, 0);
  };
  // Failure is assumed before the save, so a throw leaves the result at 1; it becomes 0 only once
  // the save has returned.
  p->Result = 1;
  try {
    changer->finish_Change_Rec(1);
  } catch (...) {
    finish();
    throw;
  }
  p->Result = 0;
  // Marks the record as saved, so the next call returns early and does not store it twice.
  changer->SetState(uint16_t(changer->GetState() | kChangerSaved));
  finish();
}

}  // namespace

// Sends the question through the application's event list, so a handler there can answer in place
// of the default. True means that the caller may go on; callers stop on false.
bool LastChangerSaveData() {
  tEvent_LastChangerSaveData p;
  core::SendEventEx(core::GetAppEventList(), kEvLastChangerSaveData, &p,
                    core::Proc2EventHandler(default_LastChangerSaveData));
  return p.Result == 0;
}

// ---- Referring tables -----------------------------------------------------------------------

tLinkedListHook& UpdateLinkedListHook() {
  static tLinkedListHook hook;
  return hook;
}

// Lists the tables that hold the given table's key as a key or a reference. An installed hook
// answers instead of the whole search. An unknown table or field gives an empty list.
std::vector<tLinkEntry> UpdateLinkedList(std::string_view table, std::string_view key_field) {
  if (UpdateLinkedListHook()) return UpdateLinkedListHook()(table, key_field);
  std::vector<tLinkEntry> out;
  dblayer::TSchemaDef* def = MainSchema();
  dblayer::TSubSchema* own = def != nullptr ? def->FindSubSchemaAddr(table) : nullptr;
  if (own == nullptr) return out;
  const int key = FindTableField(own, key_field);
  if (key <= 0) return out;
  dblayer::tpSchemaField* field = own->GetSchFieldFN(key - 1);
  for (int i = 0; i < def->GetSubSchemasNumber(); ++i) {
    dblayer::TSubSchema* other = def->FindSubSchemaIndex(i);
    if (other == nullptr || other == own) continue;
    for (int f = 0; f < other->GetFieldsNumber(); ++f) {
      dblayer::tpSubSchemaField* sub = other->FindFieldIndexSub(f);
      // Compares the schema field itself, not its name, so a field of the same name with its own
      // definition does not count.
      if (sub == nullptr || sub->SchemaField() != field) continue;
      if (sub->GetFieldFlag() & (dblayer::kFieldKey | dblayer::kFieldRef)) {
        out.push_back({std::string(other->GetSubSchemaName()),
                       std::string(sub->SchemaField()->GetFieldName()), {}});
        // One entry per table is enough, so the first matching field ends the search in it.
        break;
      }
    }
  }
  return out;
}

// ---- tJointInput ----------------------------------------------------------------------------

std::vector<std::string> MakeSItems(const std::vector<tLinkEntry>& links) {
  std::vector<std::string> captions;
  for (const tLinkEntry& link : links) {
    dblayer::TSubSchema* table = FindTable(link.Table);
    // Stops instead of skipping, so that caption i still belongs to link i; Press uses the item
    // number as the index of the link.
    if (table == nullptr) break;
    std::string caption(table->GetSubSchemaTitle().substr(0, 35));
    if (caption.empty()) caption = std::string(table->GetSubSchemaName());
    // A named relation is put in brackets after the title. Without one, a link field that is an
    // alias in that table is shown as the role.
    if (!link.Relation.empty()) {
      caption += " (" + core::LowerCase(link.Relation) + ")";
    } else if (const int n = table->FindAliasField(link.LinkField); n > 0) {
      caption += " {как " + core::LowerCase(link.LinkField) + "}";
    }
    // The cut is made again after the addition, so a long title can lose part or all of it.
    captions.push_back(caption.substr(0, 35));
  }
  return captions;
}

tJointInput::tJointInput(std::string_view field_name, std::string_view table_name)
    : TableName(table_name.substr(0, 8)), FieldName(field_name.substr(0, 10)) {
  Defaults();
}

void tJointInput::Defaults() {
  tVTemplate::Defaults();
  Opt |= toViewMode;
}

void tJointInput::SetTitle(std::string_view text) {
  tVTemplate::SetTitle(text);
  // Relies on the height that SetParams works out, which is why AddJoint sets the title after the
  // parameters.
  if (boxHeight(Box) == 1) Box.B.X = int16_t(Box.A.X + 76);
}

// Takes over the links and sizes the box to their captions. Duplicating is treated as adding, as
// both make a new record. With no links the box and Param stay as they were.
void tJointInput::SetParams(uint16_t kind, std::vector<tLinkEntry> links, uint16_t param) {
  Kind = kind == 3 ? 1 : kind;
  Links = std::move(links);
  if (Links.empty()) return;
  std::vector<std::string> captions = MakeSItems(Links);
  if (captions.size() > 100) captions.resize(100);
  std::vector<int> widths;
  for (const auto& c : captions) widths.push_back(cellui::CStrLen(c));
  int width = 0, rows = 0;
  OptimizeCluster(widths.data(), int(widths.size()), width, rows);
  // A flow element gets an extra row when it has several or is wider than 46: one row of 50
  // columns becomes 2 rows, one row of 40 stays 1.
  if ((Opt & toFlow) && (rows > 1 || width > 46)) ++rows;
  boxWH(Box, Box.A.X, Box.A.Y, std::min(width, 78), std::max(rows, 1));
  Param = param;
}

// The base class sees each message first, and the element's own part follows whatever it did.
void tJointInput::DefaultHandler(core::tMessage& m) {
  tVTemplate::DefaultHandler(m);
  if (!(m.Addressee & kTemplateClass)) return;
  if (m.MessageId == tmBind) {
    auto* rec = static_cast<tBindRec*>(m.Extra);
    auto* table = rec != nullptr ? static_cast<tTable*>(rec->Table) : nullptr;
    if (table != nullptr && table->Rec() != nullptr && table->Rec()->DataFName() == TableName)
      Record = table->Rec();
  } else if (m.MessageId == tmHasJoint) {
    // Clearing the message tells AddJoint that the template already has such an element.
    ClearMessage(m);
  }
}

void tJointInput::MakeViews() {
  tVTemplate::MakeViews();
  if (Record == nullptr || Links.empty()) return;
  const int key = Record->FieldFromName(FieldName);
  if (key <= 0) return;
  tRect c;
  GetBox(1, c);
  // The captions are made while Links is still filled, since the message below may move the
  // entries out.
  TInputCheckBox* view = JointViewHook() ? JointViewHook()(c, MakeSItems(Links), FieldName) : nullptr;
  if (view == nullptr) view = new tJointInputView(c, MakeSItems(Links), FieldName);
  tJointParams params{&Links, Kind, int(Record->FieldLen(key)), Record->GetFieldAddr(key), 2};
  // Message returns only after the view has handled it, so passing the address of a local is
  // enough; the view must copy or move what it wants to keep.
  cellui::Message(view, cellui::evCommand, kMsgJointParams, reinterpret_cast<uintptr_t>(&params));
  // Empties the list also when the hook's view did not take it. A second MakeViews then makes no
  // view until SetParams is called again.
  Links.clear();
  Controls->MarkInsert(mkInput, view);
  MainView = int16_t(Controls->IndexOf(view));
}

tJointInputView::tJointInputView(const tRect& bounds, std::vector<std::string> captions,
                                 std::string_view key_field)
    : TInputCheckBox(nullptr, bounds, nullptr), KeyField(key_field) {
  FieldData = &ValueWord;
  EventMask |= cellui::evBroadcast;
  for (auto& caption : captions) Items.push_back(std::move(caption));
}

tJointViewBuilder& JointViewHook() {
  static tJointViewBuilder hook;
  return hook;
}

// Copies the raw bytes of the key field from the active changer's record. The length must match
// exactly; on any mismatch `key` keeps its earlier contents and false comes back.
bool ChangerKey(std::string_view key_field, size_t size, std::string& key) {
  tChangerLink* changer = ActiveChanger();
  tIARecord* r = changer != nullptr ? changer->Record() : nullptr;
  if (r == nullptr || size == 0) return false;
  const int n = r->FieldFromName(key_field);
  if (n <= 0 || size_t(r->FieldLen(n)) != size) return false;
  key.assign(reinterpret_cast<const char*>(r->GetFieldAddr(n)), size);
  return true;
}

void tJointInputView::TakeKey() { ChangerKey(KeyField, Key.size(), Key); }

void tJointInputView::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evCommand && e.Command == kMsgJointParams) {
    auto* p = reinterpret_cast<tJointParams*>(e.Info);
    if (p->Links != nullptr) Links = std::move(*p->Links);
    Kind = p->Kind;
    Mode = p->Mode;
    // The buffer gets the field's length, filled with zeros if no address is given. That length is
    // also what TakeKey later compares with the field.
    Key.assign(size_t(std::max(p->KeyLen, 0)), '\0');
    if (p->KeyAddr != nullptr) std::memcpy(Key.data(), p->KeyAddr, Key.size());
    ClearEvent(e);
    return;
  }
  // A reload may have brought another key into the record, so it is taken again before the base
  // class handles the broadcast.
  if (e.What == cellui::evBroadcast && e.Command == cmReloadValues) TakeKey();
  TInputCheckBox::HandleEvent(e);
}

void tJointInputView::Press(int item) {
  tChangerLink* changer = ActiveChanger();
  // The state is tested after the save because saving can change it. The press goes on only if bit
  // 0x0008 is set by then.
  if (changer == nullptr || !LastChangerSaveData() || !(changer->GetState() & 0x0008)) return;
  if (item < 0 || size_t(item) >= Links.size()) return;
  // The key is read after the save, so a key the save has filled in is the one handed on.
  TakeKey();
  tEvent_JointPress p{item, &Links[size_t(item)], Kind, Key};
  core::SendEvent(this, kEvJointPress, &p);
}

// ---- Completing a record dialog -------------------------------------------------------------

namespace {

// Decides what DBFieldOf does with a field closed to the operation: true offers it disabled, false
// refuses it. AddFields switches it off for its own run.
bool g_offer_read_only = true;

}  // namespace

// Makes the element for a field found by name or alias; the caller owns it. On false `element` is
// null. For example, kind 2 gives mask 2, so a field with flag 1 alone is not editable and comes
// out disabled or not at all.
bool DBFieldOf(std::string_view table_name, std::string_view field_name, uint16_t kind,
               tDBField*& element) {
  element = nullptr;
  const uint32_t mask = FieldFlags(kind);
  dblayer::TSubSchema* table = FindTable(table_name);
  if (table == nullptr) return false;
  const int n = FindTableField(table, field_name);
  if (n <= 0) return false;
  dblayer::tpSubSchemaField* sub = table->FindFieldIndexSub(n - 1);
  if (sub == nullptr) return false;
  const bool editable = (sub->GetFieldFlag() & mask) != 0;
  if (!editable && !g_offer_read_only) return false;
  element = new tDBField(table_name, field_name);
  if (!editable) element->Opt |= toDisabled;
  return true;
}

void AddFields(std::string_view table_name, uint16_t kind, tVTemplate* schema,
               const std::vector<std::string>& excluded) {
  if (schema == nullptr) return;
  dblayer::TSubSchema* table = FindTable(table_name);
  if (table == nullptr) return;
  // The old setting is put back on both ways out, or later callers of DBFieldOf would stop getting
  // read-only fields.
  const bool saved = std::exchange(g_offer_read_only, false);
  try {
    tStringList shown;
    // Cut to 8 characters like the names stored in the elements, since they compare for equality.
    tCollectRec rec{std::string(table_name.substr(0, 8)), &shown};
    // The names are collected before anything is inserted, so the loop compares with what the
    // template had at the start.
    SendTemplateMessage(schema, tmFieldNames, &rec);
    std::vector<std::string> shown_names;
    for (int i = 0; i < shown.Count(); ++i) shown_names.push_back(shown.At(i));
    for (int f = 0; f < table->GetFieldsNumber(); ++f) {
      dblayer::tpSubSchemaField* sub = table->FindFieldIndexSub(f);
      if (sub == nullptr || sub->SchemaField() == nullptr) continue;
      std::string name(sub->GetAliasName());
      if (name.empty()) name = std::string(sub->SchemaField()->GetFieldName());
      if (ExistInList(shown_names, name) || ExistInList(excluded, name)) continue;
      tDBField* element = nullptr;
      // The template takes the element over; for a refused field nothing was made, so there is
      // nothing to free.
      if (DBFieldOf(table_name, name, kind, element)) schema->Insert(element);
    }
  } catch (...) {
    g_offer_read_only = saved;
    throw;
  }
  g_offer_read_only = saved;
}

// Adds one element for the tables that refer to this one, and returns it, still owned by the
// template. Null means that the template has one already or that nothing is left to offer.
tJointInput* AddJoint(std::string_view table_name, uint16_t kind, tVTemplate* schema,
                      const std::vector<std::string>& excluded_tables, tTable* joint_table) {
  if (schema == nullptr) return nullptr;
  if (joint_table != nullptr) {
    const uint8_t data = joint_table->WhatData();
    auto* zn = dynamic_cast<dblayer::TZnTable*>(joint_table);
    const bool totals = zn != nullptr && zn->Cascade() != 0;
    if ((data == 0 || data == 4) && !totals && (joint_table->TableFlag() & 2))
      return nullptr;
  }
  if (SendTemplateMessage(schema, tmHasJoint, nullptr)) return nullptr;
  dblayer::TSubSchema* table = FindTable(table_name);
  if (table == nullptr) return nullptr;
  tStringList shown;
  tCollectRec rec{std::string(table_name.substr(0, 8)), &shown};
  SendTemplateMessage(schema, tmListTables, &rec);
  std::vector<std::string> shown_tables;
  for (int i = 0; i < shown.Count(); ++i) shown_tables.push_back(shown.At(i));
  std::string key;
  for (int f = 0; f < table->GetFieldsNumber(); ++f) {
    dblayer::tpSubSchemaField* sub = table->FindFieldIndexSub(f);
    // The first field marked as main serves as the key; without such a field nothing can refer to
    // the record through it.
    if (sub != nullptr && sub->SchemaField() != nullptr && (sub->GetFieldFlag() & dblayer::kFieldMain)) {
      key = std::string(sub->SchemaField()->GetFieldName());
      break;
    }
  }
  if (key.empty()) return nullptr;
  std::vector<tLinkEntry> entries;
  for (tLinkEntry& e : UpdateLinkedList(table_name, key)) {
    dblayer::TSubSchema* other = FindTable(e.Table);
    if (other == nullptr || other->GetSubSchemaKind() >= 5) continue;
    // Tables the template already shows as lists, or that the caller excluded, are not offered
    // again.
    if (ExistInList(shown_tables, e.Table) || ExistInList(excluded_tables, e.Table)) continue;
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return nullptr;
  auto* joint = new tJointInput(key, table_name);
  joint->SetParams(kind, std::move(entries), 2);
  joint->SetTitle("Доп. информация");
  schema->Insert(joint);
  return joint;
}

void CompleteSchema(std::string_view table_name, uint16_t kind, tVTemplate* schema,
                    const std::vector<std::string>& excluded_fields,
                    const std::vector<std::string>& excluded_tables, tTable* joint_table) {
  // The fields go in first, so the element for the referring tables ends up after them.
  AddFields(table_name, kind, schema, excluded_fields);
  AddJoint(table_name, kind, schema, excluded_tables, joint_table);
}

tDBField* SearchDBField(tVTemplate* root, std::string_view table_name, std::string_view field_name) {
  tDBField* found = nullptr;
  if (root == nullptr) return nullptr;
  // The whole branch is visited, so with several matches the last one is returned. The names must
  // be given as the element keeps them, at most 8 and 10 characters and in the same letter case.
  root->ForBranch([&](tVTemplate* t) {
    if (auto* f = dynamic_cast<tDBField*>(t); f != nullptr && f->TableName == table_name &&
                                              f->FieldName == field_name)
      found = f;
  });
  return found;
}

}  // namespace dialogs
