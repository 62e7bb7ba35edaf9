/*
 * Gives lookup inputs extra behaviour at the moment they are created. An application-wide handler
 * looks at each new select field and attaches up to two helper objects to its sense. One serves
 * lookups whose table has the hidden or blocked flag field: it narrows the offered records and
 * refuses blocked ones, but only once its Active mark is set, so the value a dialog opened with is
 * left alone. The other serves the field that holds a table name, and replaces both the check of
 * the key and the choice window. The helpers work through the sense's events and are tied to its
 * close event, as nothing here keeps a pointer to them.
 */
#include "browsers/lookup_handlers.h"

#include <algorithm>
#include <cstring>

#include "browsers/table_picker.h"
#include "core/owned.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/db_api.h"
#include "dblayer/dbms.h"
#include "dblayer/records.h"
#include "dialogs/dialogs.h"
#include "requests/req_api.h"
#include "requests/request_tree.h"

namespace browsers {

VT_DEFINE_CLASS(tsfhSelectTable, core::tSObject, 0)
VT_DEFINE_CLASS(tsfhSpecFields, core::tSObject, 0)

namespace {

// Counts the InitLookupHandlers calls not yet matched by DoneLookupHandlers; the application
// handler stands while it is above 0.
int g_started = 0;

// The key may fill its buffer without a closing NUL, so the length is bounded by size before
// trimming. A null key gives an empty text.
std::string KeyText(const void* key, size_t size) {
  if (key == nullptr) return {};
  const char* text = static_cast<const char*>(key);
  return core::TrimSp(std::string(text, strnlen(text, size)));
}

// Null without a main database, for an empty name or for a name the schema lacks; HasField accepts
// that null.
dblayer::TSubSchema* MainTable(const std::string& name) {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  return db != nullptr && !name.empty() ? db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name)) : nullptr;
}

// A result with bit 0x8000 set does not count as a field of the table, nor does 0 or less.
bool HasField(dblayer::TSubSchema* table, const char* name) {
  const int n = table != nullptr ? dblayer::FieldNum(table, name) : 0;
  return n > 0 && (n & 0x8000) == 0;
}

}  // namespace

// ---- Flag fields of a lookup's table --------------------------------------------------------

tsfhSpecFields::tsfhSpecFields(dialogs::TAbstractSense* sense, dblayer::tIARecord* record, int field)
    : Sense(sense), table_(sense->LookupTable()) {
  dblayer::TSubSchema* table = MainTable(table_);
  core::InstallEventHandler(sense, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  // The two flag handlers are installed only for the flags the table has; the two that set Active
  // are needed in either case.
  if (HasField(table, kHiddenField))
    core::InstallEventHandler(sense, dialogs::kEvSenseRequest, core::tEventHandler::Of<&tsfhSpecFields::hnd_Request>(this));
  if (HasField(table, kBlockedField))
    core::InstallEventHandler(sense, dialogs::kEvSenseRecord, core::tEventHandler::Of<&tsfhSpecFields::hnd_Record>(this));
  core::InstallEventHandler(sense, dialogs::kEvGetSense, core::tEventHandler::Of<&tsfhSpecFields::hnd_GetSense>(this));
  core::InstallEventHandler(sense, dialogs::kEvInsertBrWindow,
                            core::tEventHandler::Of<&tsfhSpecFields::hnd_InsertBrWindow>(this));
  // Without a valid field there is no opening value to compare with, so the flags hold from the
  // start.
  if (record == nullptr || field <= 0 || field > record->FieldNum()) {
    Active = true;
    return;
  }
  Opened.assign(reinterpret_cast<const char*>(record->GetFieldAddr(field)), record->FieldLen(field));
}

void tsfhSpecFields::hnd_GetSense(core::tEventCall& call) {
  const auto* rec = static_cast<const dialogs::tSenseRec*>(call.Data);
  if (!Active && rec != nullptr && rec->Key != nullptr) {
    // Only the bytes both sides have are compared: with a key of 9 bytes and a field of 5, the
    // first 5 decide. The linked input's size goes before KeySize.
    const size_t size = Sense->KeyLink != nullptr ? Sense->KeyLink->DataSize() : Sense->KeySize;
    const size_t n = std::min(size, Opened.size());
    // Another value than the dialog opened with: the flags hold from now on.
    if (n == 0 || std::memcmp(rec->Key, Opened.data(), n) != 0) Active = true;
  }
  core::PassEvent(call);
}

// Opening the choice window is a new choice, so Active is set before the event is passed on and
// the handlers after this one already run with the flags in force.
void tsfhSpecFields::hnd_InsertBrWindow(core::tEventCall& call) {
  Active = true;
  core::PassEvent(call);
}

// Adds the condition that the hidden field equals zero. The event is passed on first, so that a
// refusal or a request set by another handler is known here and the condition is joined to it with
// AND.
void tsfhSpecFields::hnd_Request(core::tEventCall& call) {
  core::PassEvent(call);
  auto* ask = static_cast<dialogs::tEvent_SenseRequest*>(call.Data);
  dblayer::TSubSchema* table = MainTable(table_);
  if (!Active || ask == nullptr || ask->Refused != 0 || table == nullptr) return;
  core::Owned<requests::tRootReq> shown(requests::NewRootReq(table, requests::kCodeAnd));
  // Static, because the request is given a pointer to it and outlives this call.
  static const uint8_t zero[256] = {};
  requests::nNewRequest(shown.get(), requests::kOpEqual, dblayer::GetName(table),
                        {requests::tReqValue::OfPointer(zero)}, kHiddenField);
  shown->Setup();
  if (ask->Request == nullptr) {
    ask->Request = shown.release();
    return;
  }
  requests::AttachRequest(shown.get(), ask->Request, requests::kCodeAnd);
  shown.release();  // merged: the source is freed
}

// Other handlers go first, and a record they refused gets no second message. A table without the
// blocked field, or a zero first byte in it, lets the record through.
void tsfhSpecFields::hnd_Record(core::tEventCall& call) {
  core::PassEvent(call);
  auto* ask = static_cast<dialogs::tEvent_SenseRecord*>(call.Data);
  if (!Active || ask == nullptr || ask->Record == nullptr || ask->Refused != 0) return;
  const int n = ask->Record->FieldFromName(kBlockedField);
  if (n <= 0) return;
  if (*ask->Record->GetFieldAddr(n) == 0) return;
  core::MessageBox(kMsgNotChoosable, cellui::mfWarning | cellui::mfOKButton);
  ask->Refused = 1;
}

// Returns whether a helper was attached: only while records are added or changed, and only for a
// lookup whose table has at least one of the flag fields.
bool sfhSpecFields(const dialogs::tEvent_CreateSelectField& field) {
  if ((dialogs::RecordInputMode() & (dialogs::kInputModeAdd | dialogs::kInputModeChange)) == 0) return false;
  auto* sense = dynamic_cast<dialogs::TAbstractSense*>(field.View);
  if (sense == nullptr) return false;
  dblayer::TSubSchema* table = MainTable(sense->LookupTable());
  if (!HasField(table, kHiddenField) && !HasField(table, kBlockedField)) return false;
  new tsfhSpecFields(sense, field.Record, field.Field);
  return true;
}

// ---- Table names ----------------------------------------------------------------------------

tsfhSelectTable::tsfhSelectTable(dialogs::TAbstractSense* sense) : Sense(sense) {
  core::InstallEventHandler(sense, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(sense, dialogs::kEvGetSense,
                            core::tEventHandler::Of<&tsfhSelectTable::hnd_GetSense>(this));
  core::InstallEventHandler(sense, dialogs::kEvInsertBrWindow,
                            core::tEventHandler::Of<&tsfhSelectTable::hnd_InsertBrWindow>(this));
}

// Answers the event itself and does not pass it on. The key is looked up as a table name; an
// unknown or empty name clears the shown title and sets NotFound.
void tsfhSelectTable::hnd_GetSense(core::tEventCall& call) {
  auto* rec = static_cast<dialogs::tSenseRec*>(call.Data);
  call.Handled = true;
  const std::string name = KeyText(rec->Key, Sense->KeySize != 0 ? Sense->KeySize : 9);
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSubSchema* table =
      db != nullptr && !name.empty() ? db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name)) : nullptr;
  if (Sense->SenseInput != nullptr) {
    Sense->SenseInput->fSetData(table != nullptr ? core::ConvertCStr(table->GetSubSchemaTitle()) : "");
    Sense->SenseInput->DrawView();
  }
  // The key input shows the name as the database has it, or the value as typed.
  if (Sense->KeyLink != nullptr) {
    Sense->KeyLink->Data = table != nullptr ? std::string(table->GetSubSchemaName()) : name;
    Sense->KeyLink->DrawView();
  }
  rec->NotFound = table != nullptr ? 0 : 1;
}

void tsfhSelectTable::hnd_InsertBrWindow(core::tEventCall& call) {
  auto* rec = static_cast<dialogs::tBrWindowRec*>(call.Data);
  call.Handled = true;
  void* key = Sense->Key();
  const size_t size = Sense->KeySize != 0 ? Sense->KeySize : 9;
  // The linked input's text goes first, as it may hold a name typed but not yet in the key.
  const std::string start = Sense->KeyLink != nullptr ? core::TrimSp(Sense->KeyLink->Data) : KeyText(key, size);
  // Busy has to be taken back on both ways out, so the catch block resets it before the exception
  // goes on.
  Sense->Busy = 1;
  std::string chosen;
  try {
    chosen = SelectTable(start);
  } catch (...) {
    Sense->Busy = 0;
    throw;
  }
  Sense->Busy = 0;
  if (chosen.empty() || key == nullptr) {
    rec->Command = cellui::cmCancel;
    return;
  }
  // At most size - 1 characters are copied into the zeroed key, so a NUL closes it: with size 9 a
  // name of 12 characters is cut to 8.
  std::memset(key, 0, size);
  std::memcpy(key, chosen.data(), std::min(chosen.size(), size - 1));
  Sense->GetSense(key);
  rec->Command = cellui::cmOK;
}

// The flag helper is tried for each valid field, the table name helper only for kTableNameField,
// so one sense may get both.
void hnd_PrepareSelectField(core::tEventCall& call) {
  core::PassEvent(call);
  auto* p = static_cast<dialogs::tEvent_CreateSelectField*>(call.Data);
  if (p == nullptr || p->Record == nullptr || p->Field <= 0 || p->Field > p->Record->FieldNum()) return;
  sfhSpecFields(*p);
  auto* sense = dynamic_cast<dialogs::TAbstractSense*>(p->View);
  if (sense == nullptr || dblayer::NameCompare(p->Record->FieldSelfName(p->Field), kTableNameField) != 0) return;
  new tsfhSelectTable(sense);
}

// Calls nest: after two of them the first DoneLookupHandlers only lowers the count from 2 to 1,
// and the second removes the handler.
void InitLookupHandlers() {
  if (g_started++ > 0) return;
  core::InstallAppEventHandler(dialogs::kEvSelectCreated, core::Proc2EventHandler(&hnd_PrepareSelectField));
}

void DoneLookupHandlers() {
  // A call without a matching InitLookupHandlers does nothing, so the count does not fall below 0.
  if (g_started == 0 || --g_started > 0) return;
  core::RemoveAppEventHandler(dialogs::kEvSelectCreated, core::Proc2EventHandler(&hnd_PrepareSelectField));
}

}  // namespace browsers
