// The project's data changers and their factory.
#include "project/data_changers.h"

#include "core/format.h"
#include "project/key_ranges.h"

namespace project {

namespace {

// Gives records of certain tables a main key tied to the network address when they are added.
// CreateProjectDataChanger, installed as the factory hook, asks BoundTable whether a table
// qualifies and then builds a tdcKeyed with a tdchKeyWithID attached; other tables go to the
// previous factory. The two objects are linked only through the changer's event list, where
// FindKeyWithId looks the key object up. Begin opens a transaction level and sets the key, and End
// commits or rolls back and restores the table's change status.
dblayer::DataChangerFactory g_previous_factory = nullptr;
// Kept apart from the saved factory, which may be null even when the hook is installed.
bool g_factory_installed = false;

[[noreturn]] void RaiseKeyError(std::string_view text, std::string_view table, std::string_view field) {
  // The views are copied into strings because %s needs zero-terminated text, which a string_view
  // does not promise.
  EdchMainKeyWithId e(core::Format("Установка ключа с учётом сетевой привязки: %s\rПодсхема: \"%s\", поле: \"%s\".",
                                   std::string(text).c_str(), std::string(table).c_str(),
                                   std::string(field).c_str()),
                      true);
  core::Raise(e);
}

// The default answer of "CGTM9BI82", for the main database.
void DefaultIsMainKeyWithID(core::tEventCall& call) {
  auto* e = static_cast<tEvent_IsMainKeyWithID*>(call.Data);
  if (MainKeyBound(dblayer::GetMainSUBD(), e->Table)) e->Answer = 1;
}

}  // namespace

// True when the schema uses the users technology, the table has a field named like the network
// address field, and its main field is a unique long integer.
bool MainKeyBound(dblayer::tASubd* db, std::string_view name) {
  if (db == nullptr || db->Schema() == nullptr || !NeedUsersTechnology(db->Schema())) return false;
  dblayer::TSubSchema* table = db->Schema()->FindSubSchemaAddr(name);
  std::string net_table, net_field;
  if (table == nullptr || !GetNetAddrDir(db->Schema(), net_table, net_field)) return false;
  if (SubField(table, net_field) <= 0) return false;
  for (int n = 1; n <= table->GetFieldsNumber(); ++n) {
    dblayer::tpSubSchemaField* f = table->FindFieldIndexSub(n - 1);
    if (f == nullptr || (f->GetFieldFlag() & dblayer::kFieldMain) == 0) continue;
    // The first main field decides; later ones are not looked at. Field numbers count from 1 here,
    // while both lookups take an index from 0.
    return (f->GetFieldFlag() & dblayer::kFieldUnique) != 0 &&
           (table->GetSchFieldFN(n - 1)->GetFieldType() & 0x7F) == dblayer::ftLongInt;
  }
  return false;
}

bool BoundTable(dblayer::tTable* table, std::string& key_name) {
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  if (db == nullptr || db->Schema() == nullptr) return false;
  const std::string name = dblayer::GetSubName(table);
  tEvent_IsMainKeyWithID e;
  e.Table = name;
  core::SendEventEx(db, kEvIsMainKeyWithID, &e, core::Proc2EventHandler(DefaultIsMainKeyWithID));
  // key_name is written only after a positive answer, and an empty key name still counts as not
  // bound.
  if (e.Answer == 0) return false;
  key_name = GetMainKeyName(db->Schema(), name);
  return !key_name.empty();
}

VT_DEFINE_CLASS(tdchKeyWithID, core::tSObject, 0)
VT_DEFINE_CLASS(tdcKeyed, dblayer::tData_Changer, 0)

tdchKeyWithID::tdchKeyWithID(dblayer::tData_Changer* changer, std::string_view field)
    : changer_(changer) {
  dblayer::tIARecord* r = changer->Table()->Rec();
  const int n = r->FieldFromName(field);
  const std::string table = dblayer::GetSubName(changer->Table());
  // A field that does not exist is reported with this same message; n is tested first so that
  // FieldSpecific is not asked about an invalid number.
  if (n <= 0 || (r->FieldSpecific(n) & dblayer::kFieldUnique) == 0)
    RaiseKeyError("Обрабатываемое поле должно быть уникальным ключом.", table, field);
  if ((r->FieldType(n) & 0x7F) != dblayer::ftLongInt)
    RaiseKeyError("Обрабатываемое поле должно иметь тип \"длинное целое\".", table, field);
  key_field_ = int16_t(n);
  // Installed only after the checks, so a refused field leaves no handler behind. The close
  // handler ties this object's life to the changer, as no pointer to it is stored elsewhere.
  core::InstallEventHandler(changer, core::kEvClose,
                            core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, kEvFindKeyWithId,
                            core::tEventHandler::Of<&tdchKeyWithID::Answer>(this));
}

void tdchKeyWithID::Answer(core::tEventCall& call) {
  *static_cast<tdchKeyWithID**>(call.Data) = this;
  call.Handled = true;
}

// Puts the "no key" value in while the record is being entered; the real key is set only in Begin,
// inside the transaction.
void tdchKeyWithID::StartInput() {
  if (dblayer::tIARecord* r = changer_->WorkRecord()) r->SetAsIntegerByNumber(key_field_, kNoMainKey);
}

void tdchKeyWithID::Begin(int16_t& level, uint8_t& status) {
  dblayer::tTable* table = changer_->Table();
  status = dblayer::GetChngStatus(table);
  // The timeout and the table list are set only when no transaction is running; inside an outer
  // one its settings stay and just a further level is opened.
  if (!dblayer::IsTransaction()) {
    dblayer::SetTransTimeOut(timeout_);
    dblayer::ClearTrans();
    dblayer::AddTransTab(table);
  }
  dblayer::StartTransaction(level);
  try {
    dblayer::PrepareForChange(table);
    // Other stations may have added records since the table was read: the addition works on
    // the table as the transaction sees it.
    if (auto* z = dynamic_cast<dblayer::TAZnTable*>(table)) z->Touch();
    // The key goes into the work record the addition writes.
    dblayer::tIARecord* work = changer_->WorkRecord();
    GetKeyWithId(table, work != nullptr ? work : table->Rec(), key_field_, shift_);
  } catch (...) {
    // Closes the level and restores the status before the exception goes on, so the caller must
    // not call End again for a failed Begin.
    End(false, level, status);
    throw;
  }
}

void tdchKeyWithID::End(bool ok, int16_t level, uint8_t status) {
  dblayer::tTable* table = changer_->Table();
  if (ok) {
    dblayer::Commit(level, true);
  } else {
    // Also after the layer rolled back a failed change itself: the level is closed so.
    dblayer::RollBack();
  }
  // Done after success and failure alike, with the status that Begin saved before it changed
  // anything.
  dblayer::SetChngStatus(table, status);
  changer_->FreshTable();
}

void CreateKeyWithID(dblayer::tData_Changer* changer, std::string_view field) {
  // A second call for the same changer does nothing, since the first key object answers the
  // search.
  if (changer == nullptr || FindKeyWithId(changer) != nullptr) return;
  new tdchKeyWithID(changer, field);
}

tdchKeyWithID* FindKeyWithId(dblayer::tData_Changer* changer) {
  // Stays null when no key object is attached, because then nobody writes to it.
  tdchKeyWithID* found = nullptr;
  if (changer != nullptr) core::SendEvent(changer, kEvFindKeyWithId, &found);
  return found;
}

void tdcKeyed::start_Change_Rec(int op) {
  // The base goes first, so the "no key" value is written over whatever it leaves in the work
  // record.
  tData_Changer::start_Change_Rec(op);
  if (op == 1 || op == 3)
    if (tdchKeyWithID* keys = FindKeyWithId(this)) keys->StartInput();
}

void tdcKeyed::Add_Rec() {
  tdchKeyWithID* keys = FindKeyWithId(this);
  if (keys == nullptr) return tData_Changer::Add_Rec();
  // The addition is handed over as a callback; naming the base class keeps it from entering this
  // override again.
  keys->PerformInput([this] { tData_Changer::Add_Rec(); });
}

dblayer::tData_Changer* CreateProjectDataChanger(dblayer::tTable* table) {
  std::string key_name;
  if (table != nullptr && BoundTable(table, key_name)) {
    const bool users = dblayer::NameCompare(dblayer::GetSubName(table), "USERS") == 0;
    // Owned frees the changer if CreateKeyWithID raises over an unsuitable key field; release
    // gives it up only after that step.
    core::Owned<tdcKeyed> changer(users ? new tdcUsers(table) : new tdcKeyed(table));
    CreateKeyWithID(changer.get(), key_name);
    return dblayer::PrepareDataChanger(changer.release());
  }
  return g_previous_factory != nullptr ? g_previous_factory(table) : dblayer::CreateData_Ch(table);
}

void InitDataChangers() {
  // A second installation would save this factory as its own predecessor, and tables without a
  // bound key would then recurse without end.
  if (g_factory_installed) return;
  g_previous_factory = dblayer::SetCreateDataChangerHook(CreateProjectDataChanger);
  g_factory_installed = true;
}

void DoneDataChangers() {
  if (!g_factory_installed) return;
  // Puts the saved factory back over whatever hook is current, so hooks installed later must be
  // removed before this call.
  dblayer::SetCreateDataChangerHook(g_previous_factory);
  g_previous_factory = nullptr;
  g_factory_installed = false;
}

}  // namespace project
