// Session records and the session's request parameters.
#include "project/sessions.h"

#include "core/dates.h"
#include "core/owned.h"
#include "dblayer/dblayer.h"
#include "project/key_ranges.h"
#include "project/session_state.h"

namespace project {

namespace {

// Writes the SEANS record at login and logout with DETAILS rows in between, and answers the
// session's request parameters. ConnectUSER keeps the new record's code in SessionState();
// MarkChoice and DisConnectUSER write nothing while that code is 0. Separately, InitSeansParams
// puts SeansProc in front of the parameter provider in force and keeps that provider in
// g_before_seans, which gets the questions SeansProc does not answer. Values are handed out by
// address, so they live in statics here.
tGParamProc g_before_seans;
bool g_seans_installed = false;

// The order is fixed: SeansProc's switch takes place 1 as the user code, 2 as the time and 3 as
// the date. A new name also needs kOwnCount and each case there changed.
constexpr const char* kOwnNames[] = {"КодПользов", "Текущее Время", "Текущая Дата"};
constexpr int kOwnCount = 3;

// The values a request reads through their addresses.
int32_t g_user_value = 0;
int32_t g_time_value = 0;
uint16_t g_date_value = 0;

// The place counts from 1, so that 0 can mean a name that is not ours.
int OwnPlace(std::string_view name) {
  for (int i = 0; i < kOwnCount; ++i)
    if (dblayer::NameCompare(name, kOwnNames[i]) == 0) return i + 1;
  return 0;
}

// The user code parameter takes the type and length of the database's "Ответств.".
void UserCodeFormat(int32_t& type, int32_t& length) {
  // These two values stand when there is no main database, no schema or no such field.
  type = 13;
  length = 4;
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db == nullptr || db->Schema() == nullptr) return;
  if (dblayer::tpSchemaField* f = db->Schema()->FindFieldAddr("Ответств.")) {
    type = f->GetFieldType() & 0x7F;
    length = f->GetFieldLength();
  }
}

// Null stands for a missing database, schema or table alike, so callers need one test before they
// touch the database.
dblayer::TSubSchema* MainTable(std::string_view name) {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  return db != nullptr && db->Schema() != nullptr ? db->Schema()->FindSubSchemaAddr(name) : nullptr;
}

// Sets the table's network-address field to this installation's department code.
void SetDepartCode(dblayer::tIARecord* r) {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  std::string net_table, net_field;
  // The database is not tested here: both the main database and its schema must exist, which
  // ConnectUSER has made certain through MainTable.
  if (!NeedUsersTechnology(db->Schema()) || !GetNetAddrDir(db->Schema(), net_table, net_field)) return;
  const int n = r->FieldFromName(net_field);
  if (n <= 0) return;
  std::vector<uint8_t> code = DepartCodeInProject();
  // SetField gets a bare pointer without a size, so the buffer is made to cover the field. A
  // 4-byte code for a 6-byte field becomes 7 bytes, the last three zero.
  code.resize(r->FieldLen(n) + 1, 0);
  r->SetField(n, code.data());
}

}  // namespace

void ConnectUSER() {
  tSessionState& s = SessionState();
  if (s.session_code != 0 || MainTable("SEANS") == nullptr) return;
  core::Owned<dblayer::tTable> seans(dblayer::OpenTable(dblayer::GetMainSUBD(), "SEANS"));
  // Declared after the table so that it is destroyed first, while the table it works on still
  // exists.
  core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(seans.get()));
  c->SetParams(0);
  c->start_Change_Rec(1);
  dblayer::tIARecord* r = c->WorkRecord();
  r->SetAsInteger("КодСтанции", s.station_code);
  r->SetAsInteger("ДатаВхода", core::Today());
  r->SetAsInteger("ВремяВхода", core::CurrentTime());
  SetDepartCode(r);
  c->finish_Change_Rec(1);
  // Nothing here sets this field, so it is read back from the work record only after the insertion
  // is finished.
  s.session_code = r->GetAsInteger("КодСеанса");
}

void DisConnectUSER() {
  tSessionState& s = SessionState();
  dblayer::TSubSchema* table = MainTable("SEANS");
  if (s.session_code == 0 || table == nullptr || SubField(table, "КодСеанса") <= 0) return;
  core::Owned<dblayer::tTable> seans(dblayer::OpenTable(dblayer::GetMainSUBD(), "SEANS"));
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(seans.get());
  const int32_t code = s.session_code;
  if (select != nullptr) {
    select->KeySelect(1, 0, &code, "КодСеанса");
    // When the record is no longer found nothing is written, but the session still ends below.
    if (select->tItemNum() > 0) {
      core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(seans.get()));
      c->SetParams(1);
      c->start_Change_Rec(2);
      dblayer::tIARecord* r = c->WorkRecord();
      // The exit fields are changed even where the table's description keeps them from change.
      for (const char* f : {"ДатаВыхода", "ВремяВыход"})
        if (const int n = r->FieldFromName(f); n > 0) r->SetSpecific(n, r->FieldSpecific(n) | kSpecChangeable);
      r->SetAsInteger("ДатаВыхода", core::Today());
      r->SetAsInteger("ВремяВыход", core::CurrentTime());
      c->finish_Change_Rec(2);
    }
  }
  // Cleared whether or not a record was updated, so that the next ConnectUSER can open a new
  // session.
  s.session_code = 0;
}

void MarkChoice(int32_t menu_code) {
  tSessionState& s = SessionState();
  if (s.session_code == 0 || MainTable("DETAILS") == nullptr) return;
  core::Owned<dblayer::tTable> details(dblayer::OpenTable(dblayer::GetMainSUBD(), "DETAILS"));
  core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(details.get()));
  c->SetParams(0);
  c->start_Change_Rec(1);
  c->WorkRecord()->SetAsInteger("КодСеанса", s.session_code);
  c->WorkRecord()->SetAsInteger("КодМеню", menu_code);
  c->finish_Change_Rec(1);
}

void SeansProc(void* user_data, int code, std::string_view name, int32_t number,
               tGParamReply& reply) {
  // InitSeansParams passes the address of g_before_seans. With no provider behind it, pass_on
  // leaves the reply as it came.
  const tGParamProc previous =
      user_data != nullptr ? *static_cast<const tGParamProc*>(user_data) : tGParamProc{};
  auto pass_on = [&] {
    if (previous) previous.Func(previous.Data, code, name, number, reply);
  };
  // Time and date are taken together here and then stay, so a request reads one moment through
  // both addresses until the next kGpStart.
  if (code == kGpStart) {
    g_date_value = core::Today();
    g_time_value = core::CurrentTime();
    reply.Number = 0;
    return;
  }
  // With 5 parameters before ours, the count answered is 8, our numbers are 6 to 8, and number 7
  // gives place 2, the time.
  const int before = previous ? previous.Ask(kGpCount).Number : 0;
  if (code == kGpCount) {
    reply.Number = before + kOwnCount;
    return;
  }
  int place = OwnPlace(name);
  // A name decides before a number does. An unknown name goes to the previous provider, and so
  // does a number outside our three.
  if (place == 0) {
    if (!name.empty() || code == kGpNumber) return pass_on();
    place = number - before;
    if (place < 1 || place > kOwnCount) return pass_on();
  }
  switch (code) {
    case kGpNumber:
      // Numbered as names are given for numbers: after the previous provider's.
      reply.Number = before + place;
      return;
    case kGpName:
    case kGpName2:
      reply.Name = kOwnNames[place - 1];
      return;
    case kGpAddress:
      // Unlike time and date, the user code is fetched anew at each request for its address.
      if (place == 1) {
        g_user_value = SessionUserCode();
        reply.Address = &g_user_value;
      } else {
        reply.Address = place == 2 ? static_cast<void*>(&g_time_value) : &g_date_value;
      }
      return;
    case kGpType: {
      int32_t type = 0, length = 0;
      UserCodeFormat(type, length);
      reply.Number = place == 1 ? type : place == 2 ? 7 : 4;
      return;
    }
    case kGpSpec: {
      int32_t type = 0, length = 0;
      UserCodeFormat(type, length);
      // The lengths 4 and 2 are the sizes of g_time_value and g_date_value; change them together.
      reply.Number = place == 1 ? length : place == 2 ? 4 : 2;
      return;
    }
    case kGpFlags:
      reply.Number = 0x2000;
      return;
    default:
      return pass_on();
  }
}

void InitSeansParams() {
  // A second installation would store SeansProc as its own predecessor, and pass_on would then
  // call itself without end.
  if (g_seans_installed) return;
  g_date_value = core::Today();
  g_time_value = core::CurrentTime();
  g_before_seans = InstallGParamProc(tGParamProc{&SeansProc, &g_before_seans});
  g_seans_installed = true;
}

void DoneSeansParams() {
  if (!g_seans_installed) return;
  // Taken out of the chain already (the chain was rebuilt below it): nothing to put back.
  if (GetGParamProc().Func == &SeansProc) InstallGParamProc(g_before_seans);
  g_before_seans = {};
  g_seans_installed = false;
}

}  // namespace project
