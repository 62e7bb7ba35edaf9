// Session records and the session's request parameters.
#include "project/sessions.h"

#include "core/dates.h"
#include "dblayer/dbms.h"
#include "dblayer/schema.h"
#include "project/session_state.h"

namespace project {

namespace {

tGParamProc g_before_seans;
bool g_seans_installed = false;

constexpr const char* kOwnNames[] = {"КодПользов", "Текущее Время", "Текущая Дата"};
constexpr int kOwnCount = 3;

// The values a request reads through their addresses.
int32_t g_user_value = 0;
int32_t g_time_value = 0;
uint16_t g_date_value = 0;

int OwnPlace(std::string_view name) {
  for (int i = 0; i < kOwnCount; ++i)
    if (dblayer::NameCompare(name, kOwnNames[i]) == 0) return i + 1;
  return 0;
}

// The user code parameter takes the type and length of the database's "Ответств.".
void UserCodeFormat(int32_t& type, int32_t& length) {
  type = 13;
  length = 4;
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db == nullptr || db->Schema() == nullptr) return;
  if (dblayer::tpSchemaField* f = db->Schema()->FindFieldAddr("Ответств.")) {
    type = f->GetFieldType() & 0x7F;
    length = f->GetFieldLength();
  }
}

}  // namespace

void SeansProc(void* user_data, int code, std::string_view name, int32_t number,
               tGParamReply& reply) {
  const tGParamProc previous =
      user_data != nullptr ? *static_cast<const tGParamProc*>(user_data) : tGParamProc{};
  auto pass_on = [&] {
    if (previous) previous.Func(previous.Data, code, name, number, reply);
  };
  if (code == kGpStart) {
    g_date_value = core::Today();
    g_time_value = core::CurrentTime();
    reply.Number = 0;
    return;
  }
  const int before = previous ? previous.Ask(kGpCount).Number : 0;
  if (code == kGpCount) {
    reply.Number = before + kOwnCount;
    return;
  }
  int place = OwnPlace(name);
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
