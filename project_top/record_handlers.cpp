/*
 * Answers the events around a record change: which changer a table gets, which rule objects are
 * hung on it, which lookup a field gets, and which record and description stand behind a dialog.
 * The handlers sit in one table that a nested start and end install and remove. Those that make a
 * changer or a lookup leave one already supplied alone; those that prepare pass the event on first
 * and then work on the result. The rule objects are made with new and kept in no variable: they
 * subscribe to the changer or database and close themselves on its close event.
 */
#include "project_top/record_handlers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "browsers/lookup_handlers.h"
#include "cellui/cellui.h"
#include "core/owned.h"
#include "core/strings.h"
#include "dataentry/dataentry.h"
#include "dblayer/dblayer.h"
#include "project/project.h"
#include "project_top/duplicate_checks.h"
#include "project_top/record_rights.h"
#include "project_top/registry_card.h"

namespace project_top {

VT_DEFINE_CLASS(tichUsers, core::tSObject, 0)
VT_DEFINE_CLASS(thIsMainKeyWithID, core::tSObject, 0)

namespace {

// The names have to match the fields of the USERS description, because hndFieldsToChange finds the
// field numbers by them.
constexpr const char* kPasswordFields[2] = {"СистПароль", "ЛичнПароль"};

// A null table matches no name, so callers may ask before they have checked the table.
bool IsTable(dblayer::tTable* table, std::string_view name) {
  return table != nullptr && dblayer::NameCompare(dblayer::GetSubName(table), name) == 0;
}

bool UsersTechnology(dblayer::tTable* table) {
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  return db != nullptr && db->Schema() != nullptr && project::NeedUsersTechnology(db->Schema());
}

// A card of a binary-data table is laid over a record of its own (the file name first) that
// keeps the table's data name.
bool HoldsBinData(dblayer::tIARecord* r) {
  if (r == nullptr) return false;
  // The record itself is asked first; the search by its trimmed data name is the fallback for a
  // card's own record.
  if (dblayer::GetBinDataDef(r) != nullptr) return true;
  return dblayer::GetBinDataDefByName(nullptr, core::TrimSp(r->DataFName())) != nullptr;
}

// The text is set after the event was passed on, so it replaces one that another handler may have
// given. ShowDeny shows nothing for an empty text, which makes this handler the source of the
// words the user sees.
void BindingDenyMessage(core::tEventCall& call) {
  core::PassEvent(call);
  if (auto* e = static_cast<tEvent_DenyMessage*>(call.Data)) e->Text = kMsgBindingDeny;
}

}  // namespace

// ---- tichUsers ------------------------------------------------------------------------------

tichUsers::tichUsers(dataentry::tDialog_Changer* changer) : changer_(changer) {
  core::InstallEventHandler(changer, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, dataentry::kEvIcPred, core::tEventHandler::Of<&tichUsers::hndPredChangeRec>(this));
}

// A default-made object has no changer and has installed nothing. Otherwise the subscriptions on
// the changer and on the watched record are taken off, so that no event reaches a destroyed
// object.
tichUsers::~tichUsers() {
  if (changer_ == nullptr) return;
  core::RemoveEventHandler(changer_, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::RemoveEventHandler(changer_, dataentry::kEvIcPred, core::tEventHandler::Of<&tichUsers::hndPredChangeRec>(this));
  WatchRecord(nullptr);
}

// The dialog asks the working record of this change which fields it shows.
void tichUsers::WatchRecord(dblayer::tIARecord* record) {
  // Moves the single subscription from the former record to the new one; null just drops it. The
  // handler removed has to equal the one installed, hence one value for both.
  const core::tEventHandler h = core::tEventHandler::Of<&tichUsers::hndFieldsToChange>(this);
  if (record_ != nullptr) core::RemoveEventHandler(record_, dataentry::kEvRecFieldsToChange, h);
  record_ = record;
  if (record_ != nullptr) core::InstallEventHandler(record_, dataentry::kEvRecFieldsToChange, h);
}

// The event is passed on first, because other handlers of the same step, such as tichProtectLevel,
// can refuse it or turn the card into a view. The mode is read after that and kept for
// hndFieldsToChange.
void tichUsers::hndPredChangeRec(core::tEventCall& call) {
  core::PassEvent(call);
  auto* step = static_cast<dataentry::tEvent_PrjStep*>(call.Data);
  view_ = changer_->ViewMode();
  if (step == nullptr || step->Refused || changer_->DataChanger() == nullptr ||
      changer_->DataChanger()->Table() == nullptr)
    return;
  if (view_) {
    // The password fields leave the dialog's list, whoever looks.
    WatchRecord(changer_->DataChanger()->WorkRecord());
    return;
  }
  // The operation is not looked at: outside a view, a session level other than 0 refuses the step,
  // input included.
  if (project::SessionLevel() != 0) {
    core::MessageBox(kMsgUsersOnlyAdmin, cellui::mfWarning | cellui::mfOKButton);
    step->Refused = 1;
    call.Handled = true;
  }
}

void tichUsers::hndFieldsToChange(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<dataentry::tEvent_RecFieldsToChange*>(call.Data);
  if (e == nullptr || e->Record == nullptr || !view_) return;
  for (const char* name : kPasswordFields) {
    const int n = e->Record->FieldFromName(name);
    // The remaining numbers keep their order: taking 5 out of {1, 5, 6} leaves {1, 6}.
    e->Fields.erase(std::remove(e->Fields.begin(), e->Fields.end(), uint16_t(n)), e->Fields.end());
  }
}

// ---- The application's handlers ------------------------------------------------------------

void hnd_CreateDataChanger(core::tEventCall& call) {
  auto* e = static_cast<dataentry::tEvent_CreateDataChanger*>(call.Data);
  // A changer already supplied stays, and another table, or USERS without the user technology, is
  // left to the other handlers.
  if (e == nullptr || e->Changer != nullptr || !IsTable(e->Table, "USERS") || !UsersTechnology(e->Table)) {
    core::PassEvent(call);
    return;
  }
  e->Changer = new project::tdcUsers(e->Table);
  call.Handled = true;
}

// A request found by the other handlers wins, as the event goes to them first. The result is
// collected in locals and copied into the event once there really is a request, so a failed search
// leaves the event untouched.
void hnd_GetCompaund(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<dataentry::tEvent_Compaund*>(call.Data);
  if (e == nullptr || e->Request != nullptr || e->Changer == nullptr) return;
  requests::tRootReq* request = nullptr;
  std::string message;
  if (!dspGetCompaund(e->Changer, request, message) || request == nullptr) return;
  e->Request = request;
  e->Message = message;
  call.Handled = true;
}

void hnd_PrepareDataChanger(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<dataentry::tEvent_CreateDataChanger*>(call.Data);
  if (e == nullptr || e->Changer == nullptr || e->Refused || e->Changer->Table() == nullptr) return;
  dblayer::tTable* table = e->Changer->Table();
  // The search for an existing handler keeps a changer from getting its binary data attached
  // twice.
  if (auto* project_changer = dynamic_cast<dataentry::tdcProject*>(e->Changer);
      project_changer != nullptr && dataentry::FindBinDataChnHandler(project_changer) == nullptr)
    dataentry::AttachBinData(project_changer);
  // BoundTable both decides and fills in the key name that CreateKeyWithID then works with.
  if (std::string key; project::BoundTable(table, key)) project::CreateKeyWithID(e->Changer, key);
}

void hnd_CreateIntChanger(core::tEventCall& call) {
  auto* e = static_cast<dataentry::tEvent_CreateDialogChanger*>(call.Data);
  // A null here gathers three cases: no event data, a changer already supplied, or a data changer
  // without binary data. All are passed on.
  dataentry::tdchBinData* bin =
      e != nullptr && e->Changer == nullptr ? dataentry::FindBinDataChnHandler(e->DataChanger) : nullptr;
  if (bin == nullptr) {
    core::PassEvent(call);
    return;
  }
  e->Changer = new dataentry::ticBinDataDescr(bin);
  call.Handled = true;
}

// Hangs the dialog rules on a changer that has been made. Protection and the access check go on
// for every table, the others by table name; a refused changer, or one without a data changer,
// gets none.
void hnd_PrepareIntChanger(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<dataentry::tEvent_CreateDialogChanger*>(call.Data);
  auto* changer = e != nullptr ? dynamic_cast<dataentry::tDialog_Changer*>(e->Changer) : nullptr;
  if (changer == nullptr || e->Refused || changer->DataChanger() == nullptr) return;
  dblayer::tTable* table = changer->DataChanger()->Table();
  const bool users = IsTable(table, "USERS");
  if (users) new tichUsers(changer);
  if (IsTable(table, "TAB_RTS")) new tab_rts::tichTabRights(changer);
  new tichProtectLevel(changer);
  auto* checker = new tichAccessChecker(changer);
  // The checker sends its two questions to itself, so what happens to an element and which words
  // explain the denial are decided here, by table. USERS and STATIONS get the text because they
  // are the tables hnd_EnableChangeRec can forbid.
  core::InstallEventHandler(checker, kEvDisableElement, core::Proc2EventHandler(&hnd_DisableFieldElement));
  if (users || IsTable(table, "STATIONS"))
    core::InstallEventHandler(checker, kEvDenyMessage, core::Proc2EventHandler(&BindingDenyMessage));
}

thIsMainKeyWithID::thIsMainKeyWithID(dblayer::tASubd* db) : DataBase(db) {
  core::InstallEventHandler(db, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(db, project::kEvIsMainKeyWithID,
                            core::tEventHandler::Of<&thIsMainKeyWithID::hnd_IsMainKeyWithID>(this));
}

// The event is answered and not passed on: the binding found in this object's own database decides
// alone.
void thIsMainKeyWithID::hnd_IsMainKeyWithID(core::tEventCall& call) {
  auto* e = static_cast<project::tEvent_IsMainKeyWithID*>(call.Data);
  e->Answer = project::MainKeyBound(DataBase, e->Table) ? 1 : 0;
  call.Handled = true;
}

void hnd_DBOpen(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<dblayer::tEvent_DataBaseOpen*>(call.Data);
  // Passing the event on first lets the others refuse the opening; a refused database gets no
  // object.
  if (e != nullptr && e->Refuse != 1 && e->DataBase != nullptr && e->DataBase->Schema() != nullptr)
    new thIsMainKeyWithID(e->DataBase);
}

namespace {

// The lookup of a "Таблица" field: its input is the card's own, bound to the record, so the
// title follows the record's value itself, looked at when the lookup is drawn and on idle.
class tTableNameSense : public dialogs::TAbstractSense {
 public:
  using TAbstractSense::TAbstractSense;
  void Draw() override {
    // Done at the first drawing and not in the constructor, where the view has no owners to walk
    // yet.
    if (!watching_) {
      // Idle ticks reach only views whose owners take them too.
      watching_ = true;
      for (cellui::tView* g = Owner; g != nullptr; g = g->Owner) g->EventMask |= cellui::evIdle;
    }
    Follow();
    TAbstractSense::Draw();
  }
  void HandleEvent(cellui::TEvent& e) override {
    if (e.What == cellui::evIdle) Follow();
    TAbstractSense::HandleEvent(e);
  }

 private:
  // Looks the title up again when the key text differs from the last one seen, so idle ticks cost
  // little. The new text is remembered before GetSense runs; a Follow reached from inside it then
  // finds nothing changed and returns. At most 255 characters are read, even without a closing
  // zero.
  void Follow() {
    const auto* key = static_cast<const char*>(Key());
    if (key == nullptr || Busy != 0) return;
    const std::string now(key, strnlen(key, kMaxValue));
    if (now == shown_) return;
    shown_ = now;
    GetSense(Key());
    if (SenseInput != nullptr) SenseInput->DrawView();
  }
  static constexpr size_t kMaxValue = 255;
  bool watching_ = false;
  // An empty string here would equal an empty field and skip its first lookup.
  std::string shown_ = std::string(1, '\x01');  // nothing looked at yet
};

}  // namespace

void hnd_CreateSelectField(core::tEventCall& call) {
  auto* p = static_cast<dialogs::tEvent_CreateSelectField*>(call.Data);
  if (p == nullptr || p->View != nullptr || p->Record == nullptr || p->Field <= 0 ||
      p->Field > p->Record->FieldNum() ||
      dblayer::NameCompare(p->Record->FieldSelfName(p->Field), browsers::kTableNameField) != 0) {
    core::PassEvent(call);
    return;
  }
  constexpr int kTitleLength = 30, kTitleColumns = 32, kButton = 3;
  const cellui::tRect& b = p->Bounds;
  auto* line = dynamic_cast<dialogs::TAbstractInput*>(p->Input);
  // The button takes 3 columns and the title what is left, up to 32. Bounds from column 10 to 60
  // give a button at 10 to 13 and a title at 13 to 45; bounds ending at 13 or before leave no
  // title.
  const int right = std::min<int>(b.B.X, b.A.X + kButton + kTitleColumns);
  dialogs::TSenseInput* title = nullptr;
  if (right > b.A.X + kButton)
    title = new dialogs::TSenseInput(cellui::tRect{{int16_t(b.A.X + kButton), b.A.Y}, {int16_t(right), int16_t(b.A.Y + 1)}},
                                     kTitleLength);
  auto* sense = new tTableNameSense(cellui::tRect{b.A, {int16_t(b.A.X + kButton), int16_t(b.A.Y + 1)}}, line,
                                    line != nullptr ? 0 : uint16_t(p->Record->FieldLen(p->Field)), title);
  // Without an input line the key is the field's memory inside the record, and the length given
  // above is the field's own.
  if (line == nullptr) sense->KeyData = p->Record->GetFieldAddr(p->Field);
  p->View = sense;
  call.Handled = true;
}

void hnd_PrepareSelectField(core::tEventCall& call) {
  core::PassEvent(call);
  auto* p = static_cast<dialogs::tEvent_CreateSelectField*>(call.Data);
  if (p == nullptr || p->View == nullptr || p->Record == nullptr || p->Field <= 0 ||
      p->Field > p->Record->FieldNum())
    return;
  if (dblayer::NameCompare(p->Record->FieldSelfName(p->Field), dataentry::kBinFileField) != 0) return;
  // The field name alone is not enough, since a table without binary data may have a field of that
  // name too.
  if (HoldsBinData(p->Record)) dataentry::sfhFileForBinData(p->View);
}

void hnd_ExtractRec(core::tEventCall& call) {
  auto* p = static_cast<dblayer::tEvent_ExtractRec*>(call.Data);
  auto* changer = p != nullptr ? dynamic_cast<dataentry::tDialog_Changer*>(p->Object) : nullptr;
  if (changer == nullptr || changer->DataChanger() == nullptr) {
    core::PassEvent(call);
    return;
  }
  // The dialog changer stands for its data changer, which is asked in its place. The event counts
  // as handled whatever TryExtractRec finds.
  dblayer::TryExtractRec(changer->DataChanger(), p->Record);
  call.Handled = true;
}

void hnd_ExtractSubSchema(core::tEventCall& call) {
  auto* p = static_cast<dblayer::tEvent_ExtractSubSchema*>(call.Data);
  auto* changer = p != nullptr ? dynamic_cast<dataentry::tDialog_Changer*>(p->Object) : nullptr;
  if (changer == nullptr || changer->DataChanger() == nullptr || changer->DataChanger()->Table() == nullptr) {
    core::PassEvent(call);
    return;
  }
  p->SubSchema = dblayer::GetOwnTableDescr(changer->DataChanger()->Table());
  call.Handled = true;
}

namespace {

struct tHandler {
  const char* event;
  void (*proc)(core::tEventCall&);
};
// Start and end walk this same list, so an entry added here is both installed and removed.
constexpr tHandler kHandlers[] = {
    {dataentry::kEvDcSupply, &hnd_CreateDataChanger},
    {dataentry::kEvAppGetCompaund, &hnd_GetCompaund},
    {dataentry::kEvIcMade, &hnd_PrepareIntChanger},
    {dataentry::kEvDcMade, &hnd_PrepareDataChanger},
    {dataentry::kEvIcSupply, &hnd_CreateIntChanger},
    {dblayer::kEvDataBaseOpenCheck, &hnd_DBOpen},
    {dialogs::kEvCreateSelect, &hnd_CreateSelectField},
    {dialogs::kEvSelectCreated, &hnd_PrepareSelectField},
    {dblayer::kEvExtractRec, &hnd_ExtractRec},
    {dblayer::kEvExtractSubSchema, &hnd_ExtractSubSchema},
    {dataentry::kEvAppCreateForm, &hnd_CreateForm},
    {dataentry::kEvGetMemoWindow, &dataentry::hnd_GetMemoWindow},
};

// Starts nest: only the first start installs, only the last end takes off.
int g_started = 0;

}  // namespace

void InitRecordHandlers() {
  if (g_started++ > 0) return;
  for (const tHandler& h : kHandlers) core::InstallAppEventHandler(h.event, core::Proc2EventHandler(h.proc));
  // The card's technical block makes the reports-and-export handler with its button.
  dataentry::RptExpHandlerHook() = [](dataentry::ticProject* card) { new tichRptExp(card); };
}

// Two starts count to 2; the first end brings the count to 1 and returns, the second brings it to
// 0 and removes the handlers. An end without a start does nothing.
void DoneRecordHandlers() {
  if (g_started == 0 || --g_started > 0) return;
  dataentry::RptExpHandlerHook() = nullptr;
  for (const tHandler& h : kHandlers) core::RemoveAppEventHandler(h.event, core::Proc2EventHandler(h.proc));
}

}  // namespace project_top
