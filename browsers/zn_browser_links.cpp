// The table browser's links: the browser it follows, the windows that follow it, and the
// object messages by which other windows ask for its table, its record and its values.
#include <algorithm>
#include <cstring>

#include "browsers/link_manager.h"
#include "browsers/zn_browser.h"
#include "core/case_tables.h"
#include "dialogs/dialogs.h"

namespace browsers {

// Depth first: the target gets the message before its subviews, and a MessageId of 0 is the mark
// of an answer. With no target nothing is dispatched, and the result only tells whether the
// message was already answered.
bool SendToViews(cellui::tView* target, core::tMessage& message) {
  if (target == nullptr || message.MessageId == 0) return message.MessageId == 0;
  target->Dispatch(message);
  if (auto* group = dynamic_cast<cellui::tGroup*>(target))
    for (cellui::tView* v = group->First(); message.MessageId != 0 && v != nullptr;
         v = v->NextView())
      SendToViews(v, message);
  return message.MessageId == 0;
}

namespace {
// Extra is kept as a bare pointer, so what it points to must live until the message has been sent
// and its answer read; the callers here pass their own locals.
core::tMessage MessageOf(uint16_t id, core::TObject* sender, void* extra) {
  core::tMessage m;
  m.MessageId = id;
  m.Info = sender;
  m.Extra = extra;
  return m;
}
}  // namespace

void tZnBrowser::ReflectLink() { core::SendEvent(this, kEvBrwReflectLink, nullptr); }

// The address of the local pointer travels as the event's data; a handler, or the default below,
// writes the table through it. It stays null if none does.
dblayer::tTable* tZnBrowser::GetOriginalData() {
  dblayer::tTable* table = nullptr;
  core::SendEventEx(this, kEvBrwOriginalData, &table,
                    core::tEventHandler::Of<&tZnBrowser::DefaultOriginalData>(this));
  return table;
}

void tZnBrowser::DefaultOriginalData(core::tEventCall& call) {
  *static_cast<dblayer::tTable**>(call.Data) = GetData();
}

// Null when there is no table, the field number is outside 1 to FieldNum(), or no schema describes
// the field, so callers must test the result.
const dblayer::tpSubSchemaField* tZnBrowser::DescriptionField(uint16_t field) const {
  dblayer::tIARecord* rec = Table != nullptr ? Table->Rec() : nullptr;
  if (rec == nullptr || field < 1 || field > rec->FieldNum()) return nullptr;
  // The description of the field's own table: the browser's, or another of the database for
  // a field of a merged part.
  const std::string data = rec->GetOwnRecFromNum(field)->DataFName();
  dblayer::tAHandler* handler = Table->Handler();
  dblayer::TSubSchema* sub = handler != nullptr ? handler->Schema() : nullptr;
  // The table's own schema serves only when its name matches the field's data name; otherwise the
  // main database opens the schema of that name.
  if (sub == nullptr || dblayer::NameCompare(std::string(sub->GetSubSchemaName()), data) != 0) {
    dblayer::tASubd* db = dblayer::GetMainSUBD();
    dblayer::tAHandler* other = db != nullptr ? db->SubSchemaOpen(data) : nullptr;
    sub = other != nullptr ? other->Schema() : nullptr;
  }
  if (sub == nullptr) return nullptr;
  // FindField counts from 1 and gives 0 or less for an unknown name, while the lookup by index
  // counts from 0: a field found as 3 is fetched with 2.
  const int index = sub->FindField(rec->FieldName(field));
  return index > 0 ? sub->FindFieldIndexSub(index - 1) : nullptr;
}

// Every bit of `flags` must be set, not just one of them; a field without a description has none.
bool tZnBrowser::FieldHasFlags(uint16_t field, uint32_t flags) const {
  const dblayer::tpSubSchemaField* f = DescriptionField(field);
  return f != nullptr && (f->GetFieldFlag() & flags) == flags;
}

// Booleans are settled before the description is looked up. A date whose described size is 0 takes
// 10, and other fields without a size fall back to the width computed from the record.
int tZnBrowser::NaturalWidth(uint16_t field) const {
  dblayer::tIARecord* rec = Table != nullptr ? Table->Rec() : nullptr;
  if (rec == nullptr || field < 1 || field > rec->FieldNum()) return 0;
  const uint8_t type = rec->FieldType(field) & 0x7F;
  if (type == dblayer::ftBoolean) return 15;
  const dblayer::tpSubSchemaField* f = DescriptionField(field);
  const int size = f != nullptr && f->SchemaField() != nullptr ? f->SchemaField()->GetFieldSize() : 0;
  if (type == dblayer::ftDate && size == 0) return 10;
  return size > 0 ? size : dialogs::RealFullSize(rec, field);
}

void tZnBrowser::FullBack() {
  Lock();
  // Unlocks on leaving the scope, so the lock taken above is released on every path out, and only
  // after ChangeFlags is set.
  struct Unlocking {
    tZnBrowser* b;
    ~Unlocking() { b->Unlock(); }
  } unlocking{this};
  // A column cursor that is turned off (0) stays off. Otherwise it goes to the first column, in
  // display order, whose field has the meaning flag, or stays put if there is none.
  if (ColCursor > 0)
    for (int c = 1; c <= ColCount(); ++c)
      if (FieldHasFlags(GetColNum(c), kFieldMeaning)) {
        SetColCursor(c);
        break;
      }
  ReflectLink();
  ChangeFlags = chAll;
}

void tZnBrowser::SetFulInfWin(cellui::tView* window) {
  const auto handler = core::tEventHandler::Of<&tZnBrowser::FullInfoClosed>(this);
  // The old window's handler goes before the new one is installed, so setting the same window
  // again leaves a single handler on it, and a replaced window can no longer clear the pointer.
  if (FullInfoWindow != nullptr) core::RemoveEventHandler(FullInfoWindow, core::kEvClose, handler);
  FullInfoWindow = window;
  if (FullInfoWindow != nullptr) core::InstallEventHandler(FullInfoWindow, core::kEvClose, handler);
}

// The rest of the close runs first; afterwards only the pointer is dropped, without touching the
// window.
void tZnBrowser::FullInfoClosed(core::tEventCall& call) {
  core::PassEvent(call);
  FullInfoWindow = nullptr;
}

// The list owns the record from here on. Its window may still be null, in which case no close
// handler is installed.
void tZnBrowser::AddLinkedWindow(tLinkWinInfo* info) {
  if (info == nullptr) return;
  LinkedWindows.push_back(info);
  FollowWindow(info->Window);
}

void tZnBrowser::FollowWindow(cellui::tView* window) {
  if (window != nullptr)
    core::InstallEventHandler(window, core::kEvClose,
                              core::tEventHandler::Of<&tZnBrowser::LinkedWindowClosed>(this));
}

void tZnBrowser::LinkedWindowClosed(core::tEventCall& call) {
  // A linked window that goes takes its record with it.
  // The records' own handlers mark them, before or inside the rest of the close.
  core::PassEvent(call);
  // Goes from the end, so erasing an entry does not shift those still to be visited; several
  // records may go in one close.
  for (size_t i = LinkedWindows.size(); i-- > 0;) {
    if (!LinkedWindows[i]->WindowGone) continue;
    core::DisposeObject(LinkedWindows[i]);
    LinkedWindows.erase(LinkedWindows.begin() + std::ptrdiff_t(i));
  }
}

void tZnBrowser::TouchLinks() {
  if (Links != nullptr) Links->TouchLinks();
  // Clears bit 0 (links to re-evaluate) and sets bit 1 (linked windows to tell), so a state of 1
  // becomes 2.
  LinkState = uint16_t((LinkState & ~1u) | 2u);
}

void tZnBrowser::TellRecord(cellui::tView* window) {
  int32_t record = CurrentLine();
  core::tMessage m = MessageOf(kMsgProviderRecord, this, &record);
  SendToViews(window, m);
}

// Splits at the first NUL: "CODE", NUL, "CLIENTS" matches only a field CODE whose own table is
// CLIENTS. Without a data name the first field of that name wins, whatever its table.
uint16_t tZnBrowser::FieldOfName(dblayer::tIARecord* record, const std::string& name) {
  if (record == nullptr) return 0;
  const size_t nul = name.find('\0');
  const std::string field = name.substr(0, nul);
  const std::string data = nul == std::string::npos ? std::string() : name.substr(nul + 1);
  for (int n = 1; n <= record->FieldNum() && !field.empty(); ++n) {
    if (dblayer::NameCompare(record->FieldName(n), field) != 0) continue;
    if (!data.empty() &&
        dblayer::NameCompare(record->GetOwnRecFromNum(n)->DataFName(), data) != 0)
      continue;
    return uint16_t(n);
  }
  return 0;
}

std::string tZnBrowser::NameOfField(dblayer::tIARecord* record, uint16_t field) {
  if (record == nullptr || field < 1 || field > record->FieldNum()) return {};
  std::string name = record->FieldName(field);
  name += '\0';
  name += record->GetOwnRecFromNum(field)->DataFName();
  return name;
}

// The close handler moves only when the browser followed really changes, so repeated messages
// about the same one do not stack handlers. Both comparisons need the old Provider, which is why
// it is overwritten after them.
void tZnBrowser::Follow(const tProviderLink& link, bool changed) {
  const auto handler = core::tEventHandler::Of<&tZnBrowser::ProviderClosed>(this);
  if (Provider.Browser != nullptr && Provider.Browser != link.Browser)
    core::RemoveEventHandler(Provider.Browser, core::kEvClose, handler);
  if (link.Browser != nullptr && link.Browser != Provider.Browser)
    core::InstallEventHandler(link.Browser, core::kEvClose, handler);
  Provider = link;
  dblayer::tIARecord* rec = Table != nullptr ? Table->Rec() : nullptr;
  // With an own field of 0, as in a full-information link, the flags saved earlier stay as they
  // were.
  if (rec != nullptr && link.OwnField >= 1 && link.OwnField <= rec->FieldNum())
    ProviderOwnSpecific = rec->FieldSpecific(link.OwnField);
  if (changed) ProviderChanged = 1;
}

void tZnBrowser::ProviderClosed(core::tEventCall& call) {
  core::PassEvent(call);
  // Only the pointers are cleared; the field numbers, kind and last record of the link remain.
  Provider.Browser = nullptr;
  Provider.Table = nullptr;
}

// Turns the stored desktop indexes of linked windows back into window pointers, then tells each
// window to follow this browser. The desktop must already hold its windows, as they are found by
// position.
void tZnBrowser::AfterLoad() {
  SetLimit_FromData();
  cellui::tGroup* desk = cellui::Desktop();
  dblayer::tIARecord* own = Table != nullptr ? Table->Rec() : nullptr;
  // The table a window shows: its browser answers for the window it stands in.
  const auto window_table = [](cellui::tView* window) -> dblayer::tTable* {
    tOwnerTableAsk ask{window, nullptr};
    core::tMessage m = MessageOf(kMsgOwnerTable, nullptr, &ask);
    SendToViews(window, m);
    return ask.Table;
  };
  for (size_t i = LinkedWindows.size(); i-- > 0;) {
    tLinkWinInfo* info = LinkedWindows[i];
    cellui::tView* window = desk != nullptr ? desk->At(info->DeskIndex) : nullptr;
    dblayer::tTable* other = window != nullptr ? window_table(window) : nullptr;
    dblayer::tIARecord* theirs = other != nullptr ? other->Rec() : nullptr;
    bool resolved = window != nullptr && theirs != nullptr;
    // Newer records store field names, from which the numbers are found anew in both tables; old
    // ones store numbers, from which the names are filled in. A full-information link may do
    // without a field pair.
    if (resolved && !info->OldForm()) {
      info->OwnField = FieldOfName(own, info->OwnName);
      info->WinField = FieldOfName(theirs, info->WinName);
      resolved = info->Kind == lkFullInfo || (info->OwnField != 0 && info->WinField != 0);
    } else if (resolved) {
      info->OwnName = NameOfField(own, info->OwnField);
      info->WinName = NameOfField(theirs, info->WinField);
    }
    // A link whose window, table or fields cannot be found is disposed of and removed; the
    // backward loop keeps the remaining indexes valid.
    if (!resolved) {
      core::DisposeObject(info);
      LinkedWindows.erase(LinkedWindows.begin() + std::ptrdiff_t(i));
      continue;
    }
    info->SetWindow(window);
    FollowWindow(window);
    // The link is written from the receiver's side: Field is this browser's field, and OwnField is
    // the field in the window that will follow it.
    tProviderLink link{this, Table, info->OwnField, CurrentLine(), info->Kind, info->WinField};
    core::tMessage m = MessageOf(kMsgFollow, this, &link);
    SendToViews(window, m);
  }
  if (FullInfoDeskIndex > 0 && FullInfoWindow == nullptr && desk != nullptr) {
    if (cellui::tView* window = desk->At(FullInfoDeskIndex)) {
      SetFulInfWin(window);
      tProviderLink link{this, Table, 0, CurrentLine(), lkFullInfo, 0};
      core::tMessage m = MessageOf(kMsgFollow, this, &link);
      SendToViews(window, m);
    }
  }
  LinkState |= 1;
  // The windows that take values from this one were restored before its set was rebuilt:
  // its first refresh tells them all of it.
  ChangeFlags = chAll;
  // A block marked over the earlier set of columns is dropped, and the line width is computed
  // again.
  if (ColumnsChanged) {
    BlockShown = 0;
    SetLimit_FromData();
  }
  // Only a browser that follows no other announces its record here. Provider may already be set by
  // a kMsgFollow that another browser sent from its own AfterLoad.
  if (Provider.Browser == nullptr) {
    TellRecord(FullInfoWindow);
    for (tLinkWinInfo* info : LinkedWindows) TellRecord(info->Window);
    PendingSums = 1;
  }
}

void tZnBrowser::GoToValue(const tFieldValueAsk& ask) {
  auto* select = dynamic_cast<dblayer::tTabSelect*>(Table);
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  if (select == nullptr || z == nullptr || select->Rec()->FieldFromName(ask.Field) <= 0) return;
  const int field = select->Rec()->FieldFromName(ask.Field);
  std::vector<uint8_t> value = ask.Value;
  // Pads a short value with zero bytes to the field's length, so the key buffer is never smaller
  // than the field; a longer value is not cut.
  value.resize(std::max<size_t>(value.size(), select->Rec()->FieldLen(field)), 0);
  // A key selection on a copy finds the records; the first of them in the browser's order
  // gets the cursor.
  core::Owned<dblayer::tTabSelect> copy(dynamic_cast<dblayer::tTabSelect*>(select->CopyTable()));
  if (copy == nullptr) return;
  copy->KeySelect(1, 0, value.data(), ask.Field);
  int32_t best = -1;
  // The copy has its own order, so each row found is converted to a physical number and then to
  // its position in the browser's table. Positions 9, 4 and 7 give 4; a position of 0 or less is
  // skipped.
  for (int32_t row = 1; row <= copy->tItemNum(); ++row) {
    copy->tGotoNum(row);
    const int32_t at = z->ConvFizToPoz(copy->ConvPosToFiz());
    if (at > 0 && (best < 0 || at < best)) best = at;
  }
  if (best > 0) GoToLine(LimitStart > 0 ? best - LimitStart + 1 : best);
}

void tZnBrowser::DefaultUpdateLinks(core::tEventCall&) {
  core::tMessage m = MessageOf(kMsgLinksChanged, this, nullptr);
  SendToViews(cellui::Desktop(), m);
}

// True means this browser has answered; false lets the message go on to other views, even where
// the browser has acted on it.
bool tZnBrowser::LinkMessage(core::tMessage& m) {
  switch (m.MessageId) {
    case kMsgFullInfoClosed:
      // Extra is compared as a raw address, so the sender must pass the window as a
      // cellui::tView*, the type of the pointer held here.
      if (m.Extra != nullptr && m.Extra == FullInfoWindow) SetFulInfWin(nullptr);
      return false;
    case kMsgFollowChanged:
    case kMsgFollow:
      if (m.Extra == nullptr) return false;
      Follow(*static_cast<tProviderLink*>(m.Extra), m.MessageId == kMsgFollowChanged);
      return true;
    case kMsgProviderRecord:
      if (m.Extra == nullptr) return false;
      Provider.Record = *static_cast<int32_t*>(m.Extra);
      ProviderChanged = 1;
      return true;
    case kMsgLinkedClosed: {
      if (destroying_ || m.Extra == nullptr) return false;
      auto at = std::find_if(LinkedWindows.begin(), LinkedWindows.end(),
                             [&](tLinkWinInfo* i) { return i->Window == m.Extra; });
      if (at == LinkedWindows.end()) return false;
      core::DisposeObject(*at);
      LinkedWindows.erase(at);
      return true;
    }
    case kMsgAfterLoad:
      AfterLoad();
      return false;  // every browser restores its own
    case kMsgFindLinkNumber:
      return m.Extra != nullptr && *static_cast<uint16_t*>(m.Extra) == LinkNumber;
    case kMsgNumberBrowsers:
      // Takes the counter's value and then raises it: a counter of 3 numbers this browser 3 and
      // leaves 4 for the next. Answering false is what lets the next one be reached.
      if (m.Extra != nullptr) LinkNumber = (*static_cast<uint16_t*>(m.Extra))++;
      return false;
    case kMsgDependsOn:
      return m.Info != nullptr && m.Info == Provider.Browser;
    case kMsgBrowserState: {
      if (m.Extra == nullptr) return false;
      auto* ask = static_cast<tBrwStateAsk*>(m.Extra);
      ask->BlockFirst = BlockShown ? BlockStartLine : 0;
      ask->BlockPastLast = BlockShown ? BlockEndLine + 1 : 0;
      ask->Record = CurrentLine();
      ask->Table = GetData();
      return true;
    }
    case kMsgOwnerTable: {
      auto* ask = static_cast<tOwnerTableAsk*>(m.Extra);
      // Only the browser standing directly in the asked window answers, not one nested deeper.
      if (ask == nullptr || ask->View == nullptr || ask->View != Owner) return false;
      ask->Table = GetData();
      return true;
    }
    case kMsgFreeTable: {
      const auto* name = static_cast<const std::string*>(m.Extra);
      if (name == nullptr || Table == nullptr ||
          dblayer::NameCompare(Table->DataFName(), *name) != 0 || Provider.Browser != nullptr ||
          !LinkedWindows.empty() || FullInfoWindow != nullptr ||
          (Links != nullptr && Links->GetCount() > 0))
        return false;
      // No other window may follow this one.
      core::tMessage asked = MessageOf(kMsgDependsOn, this, nullptr);
      // This browser receives the question too, but does not answer it, as its own
      // Provider.Browser was found null above.
      return !SendToViews(cellui::Desktop(), asked);
    }
    case kMsgFieldValue: {
      auto* ask = static_cast<tFieldValueAsk*>(m.Extra);
      if (ask == nullptr || Table == nullptr) return false;
      const int field = Table->Rec()->FieldFromName(ask->Field);
      if (field <= 0) return false;
      const uint32_t length = Table->Rec()->FieldLen(field);
      // The value starts as zero bytes and stays so when there is no current row; the message
      // still counts as answered, so a zero value does not prove that a record was read.
      ask->Value.assign(length, 0);
      const int32_t row = RecordOfLine(CurrentLine());
      if (Limit.Y > 0 && row >= 1 && row <= Table->tItemNum()) {
        // Loads the row into the table's shared record, replacing what it held, before the field's
        // bytes are copied out.
        Table->ItemGet(row);
        std::memcpy(ask->Value.data(), Table->Rec()->GetFieldAddr(field), length);
      }
      return true;
    }
    case kMsgGoToValue:
      if (m.Extra == nullptr) return false;
      GoToValue(*static_cast<tFieldValueAsk*>(m.Extra));
      return true;
    default:
      return false;
  }
}

}  // namespace browsers
