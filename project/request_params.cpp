// The chain of global request parameter providers and the configuration record's provider.
#include "project/request_params.h"

#include "dblayer/schema.h"
#include "project/config_record.h"

namespace project {

namespace {

// The front of the chain. Empty until something is installed, and then Ask gives zeros.
tGParamProc g_proc;
// CnfProc passes on to the provider it displaced.
tGParamProc g_before_cnf;
bool g_cnf_installed = false;

// The n-th (1-based) exported field's number in the record; 0 when there is none.
int ExportedField(dblayer::tIARecord* record, int n) {
  if (record == nullptr || n < 1) return 0;
  int seen = 0;
  for (int f = 1; f <= record->FieldNum(); ++f)
    if ((record->FieldSpecific(f) & kSpecExported) != 0 && ++seen == n) return f;
  return 0;
}

// The exported field of a name: its place among the exported fields (1-based) and its number.
bool ExportedByName(dblayer::tIARecord* record, std::string_view name, int& place, int& field) {
  // Either of the field's two names matches. When nothing matches, field keeps its value and place
  // is left at the number of exported fields, so use them only after true.
  if (record == nullptr || name.empty()) return false;
  place = 0;
  for (int f = 1; f <= record->FieldNum(); ++f) {
    if ((record->FieldSpecific(f) & kSpecExported) == 0) continue;
    ++place;
    if (dblayer::NameCompare(record->FieldName(f), name) == 0 ||
        dblayer::NameCompare(record->FieldSelfName(f), name) == 0) {
      field = f;
      return true;
    }
  }
  return false;
}

}  // namespace

// The reply starts zeroed, which is what the caller sees when no provider in the chain answers.
tGParamReply tGParamProc::Ask(int code, std::string_view name, int32_t number) const {
  tGParamReply reply;
  if (Func != nullptr) Func(Data, code, name, number, reply);
  return reply;
}

tGParamProc GetGParamProc() { return g_proc; }

tGParamProc InstallGParamProc(tGParamProc proc) {
  const tGParamProc previous = g_proc;
  g_proc = proc;
  return previous;
}

int lFieldCount() {
  dblayer::tIARecord* record = ConfigRecord();
  if (record == nullptr) return 0;
  int count = 0;
  for (int f = 1; f <= record->FieldNum(); ++f)
    if ((record->FieldSpecific(f) & kSpecExported) != 0) ++count;
  return count;
}

std::string lFieldName(int n) {
  dblayer::tIARecord* record = ConfigRecord();
  const int field = ExportedField(record, n);
  return field > 0 ? record->FieldName(field) : std::string();
}

void CnfProc(void* user_data, int code, std::string_view name, int32_t number,
             tGParamReply& reply) {
  const tGParamProc previous =
      user_data != nullptr ? *static_cast<const tGParamProc*>(user_data) : tGParamProc{};
  // Hands on the original question unchanged; the number needs no shift because earlier providers'
  // numbers come first.
  auto pass_on = [&] {
    if (previous) previous.Func(previous.Data, code, name, number, reply);
  };
  dblayer::tIARecord* record = ConfigRecord();
  // Own numbers start after the earlier providers' count: with 3 before and 2 exported fields, the
  // own ones are 4 and 5.
  const int before = previous ? previous.Ask(kGpCount).Number : 0;
  if (code == kGpCount) {
    reply.Number = before + lFieldCount();
    return;
  }
  // Own parameters by name first, then by number in the own range.
  int place = 0, field = 0;
  if (!ExportedByName(record, name, place, field)) {
    // A name given but not found belongs to another provider, whatever the number says. Without a
    // name the number decides: 5 with 3 before gives place 2, while 3 gives place 0, which
    // ExportedField refuses, so the question is passed on.
    if (!name.empty() || code == kGpNumber) return pass_on();
    place = number - before;
    field = ExportedField(record, place);
    if (field == 0) return pass_on();
  }
  switch (code) {
    case kGpNumber:
      reply.Number = before + place;
      return;
    case kGpName:
    case kGpName2:
      reply.Name = record->FieldName(field);
      return;
    case kGpAddress:
      reply.Address = record->GetFieldAddr(field);
      return;
    case kGpType:
      // The mask drops the top bit of the stored type.
      reply.Number = record->FieldType(field) & 0x7F;
      return;
    case kGpSpec:
      reply.Number = static_cast<int32_t>(record->FieldLen(field));
      return;
    case kGpFlags:
      reply.Number = static_cast<int32_t>(record->FieldSpecific(field));
      return;
    default:
      return pass_on();
  }
}

void InitCnfParams() {
  if (g_cnf_installed) return;
  // CnfProc gets the address of g_before_cnf, not its value, so the assignment made after the
  // installation is what it reads. A second installation would make CnfProc its own predecessor
  // and recurse without end; the flag prevents that.
  g_before_cnf = InstallGParamProc(tGParamProc{&CnfProc, &g_before_cnf});
  g_cnf_installed = true;
}

void DoneCnfParams() {
  if (!g_cnf_installed) return;
  // Puts back the provider displaced at installation, so providers placed in front since then must
  // be taken off first.
  InstallGParamProc(g_before_cnf);
  g_before_cnf = {};
  g_cnf_installed = false;
}

}  // namespace project
