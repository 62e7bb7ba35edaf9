// The network binding of the users' and stations' records.
#include "project_top/record_binding.h"

#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "dblayer/dblayer.h"
#include "project/project.h"

namespace project_top {

namespace {

enum : int { kOpChange = 2, kOpDelete = 4 };

// A record bound to a table names that table itself; for another kind the description that owns
// the record is asked for.
dblayer::TSubSchema* TableOf(dblayer::tIARecord* record) {
  if (auto* bound = dynamic_cast<dblayer::tSRecord*>(record)) return bound->Table();
  return dblayer::GetOwnTableDescr(record);
}

}  // namespace

void hnd_EnableChangeRec(core::tEventCall& call) {
  auto* ask = static_cast<browsers::tEvent_EnableChangeRec*>(call.Data);
  if (ask == nullptr || ask->Record == nullptr) return;
  // An early return, here or below, leaves Allowed as the asker set it; the comparison at the end
  // is the one place that writes it.
  if (ask->Operation != kOpChange && ask->Operation != kOpDelete) return;
  dblayer::TSubSchema* table = TableOf(ask->Record);
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  if (db == nullptr || !dblayer::IsMainSUBD(db) || db->Schema() == nullptr) return;
  const std::string name(table->GetSubSchemaName());
  if (name != "USERS" && name != "STATIONS") return;
  std::string net_table, net_field;
  if (!project::GetNetAddrDir(db->Schema(), net_table, net_field)) return;
  const int n = ask->Record->FieldFromName(net_field);
  if (n <= 0) return;
  // Read as a copy: not every record keeps its fields where an address can be given.
  const uint16_t length = uint16_t(ask->Record->FieldLen(n));
  std::vector<uint8_t> theirs(length, 0);
  ask->Record->GetField(n, theirs.data());
  std::vector<uint8_t> ours = project::DepartCodeInProject();
  // Both codes need the field's length, because the comparison is told to read that many bytes: a
  // shorter code is filled up with zero bytes, a longer one cut. For a field of 4 bytes the code
  // {1, 2} is compared as {1, 2, 0, 0}.
  ours.resize(length, 0);
  ask->Allowed = dblayer::CompareCode(theirs.data(), ours.data(), length) == dblayer::kCodeEqual ? 1 : 0;
}

}  // namespace project_top
