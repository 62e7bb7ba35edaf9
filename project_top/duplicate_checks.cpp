// Duplicate checks of RIGHTS, STATIONS and registry tables.
#include "project_top/duplicate_checks.h"

#include <vector>

#include "core/format.h"
#include "core/owned.h"
#include "core/strings.h"
#include "dblayer/dblayer.h"
#include "project/project.h"
#include "project/key_ranges.h"
#include "project/registry_db.h"

namespace project_top {
namespace {

// A condition "field equals the value" (raw bytes laid out as the record's field).
void AddEqual(requests::tLogicReq* owner, dblayer::tIARecord* record, int field, const uint8_t* value) {
  // The type byte's top bit is masked off, leaving the plain type for the value's limit.
  const uint8_t type = record->FieldType(field) & 0x7F;
  // The length sits in the low 16 bits and the decimals above them: length 10 with 2 decimals
  // gives 10 + 2 * 65536 = 131082.
  const uint32_t spec = record->FieldLen(field) | (uint32_t{record->GetFieldDecimals(field)} << 16);
  requests::NewRequest(owner, requests::kOpEqual, nullptr, nullptr, requests::NewVLimit(0, type, spec, value), field);
}

// Returns a copy because ItemGet reuses the record's buffer for the next row. A missing field
// gives an empty vector.
std::vector<uint8_t> Bytes(dblayer::tIARecord* r, int n) {
  const uint8_t* at = n > 0 ? r->GetFieldAddr(n) : nullptr;
  return at != nullptr ? std::vector<uint8_t>(at, at + r->FieldLen(n)) : std::vector<uint8_t>();
}

// This installation's users only, under the user technology.
void ToOwnInstallation(dblayer::tASubd* db, dblayer::TTabSelect1* users) {
  std::string net_table, net_field;
  // Without the user technology or a network address field the selection stays as it is, so users
  // of all installations remain in view.
  if (!project::NeedUsersTechnology(db->Schema()) || !project::GetNetAddrDir(db->Schema(), net_table, net_field))
    return;
  // The added zero byte terminates the code and keeps the pointer valid even for an empty one.
  std::vector<uint8_t> depart = project::DepartCodeInProject();
  depart.push_back(0);
  users->KeySelect(1, 0, depart.data(), net_field);
}

// RIGHTS: the item's rights of the record's user or of a user above.
bool RightsRule(dataentry::tdcProject* changer, dblayer::TSubSchema* rights, requests::tRootReq*& request) {
  // Works in two passes over USERS: the first finds the code of the user named in the record, the
  // second collects the users that SelectOwnerUsers picks for that code. Each false return comes
  // before the request is made, so the caller's pointer stays null.
  dblayer::tIARecord* work = changer->WorkRecord();
  dblayer::tASubd* db = dblayer::GetOwnDataBase(changer->Table());
  const int who = work->FieldFromName("Ответств.");
  if (who <= 0 || db->Schema()->FindSubSchemaAddr("USERS") == nullptr) return false;
  const std::vector<uint8_t> responsible = Bytes(work, who);
  core::Owned<dblayer::tTable> owned(dblayer::OpenTable(db, "USERS"));
  auto* users = dynamic_cast<dblayer::TTabSelect1*>(owned.get());
  if (users == nullptr) return false;
  dblayer::tIARecord* u = users->Rec();
  const int u_who = u->FieldFromName("Ответств."), u_code = u->FieldFromName("КодПольз.");
  if (u_who <= 0 || u_code <= 0) return false;
  std::vector<uint8_t> code;
  // This search runs before the table is narrowed, so it covers all users. It stops at the first
  // matching user with a code.
  for (int32_t i = 1; i <= users->tItemNum() && code.empty(); ++i) {
    users->ItemGet(i);
    if (Bytes(u, u_who) == responsible) code = Bytes(u, u_code);
  }
  std::vector<std::vector<uint8_t>> owners;
  if (!code.empty()) {
    // The installation's selection is set first, and the owners are then picked by code on the
    // same table. The loop below sees whatever rows are left.
    ToOwnInstallation(db, users);
    project::SelectOwnerUsers(users, code.data(), uint8_t(code.size()));
    for (int32_t i = 1; i <= users->tItemNum(); ++i) {
      users->ItemGet(i);
      owners.push_back(Bytes(u, u_who));
    }
  }
  // A user no record names still clashes with the same user's rights.
  if (owners.empty()) owners.push_back(responsible);
  request = requests::NewRootReq(rights, requests::kCodeAnd);
  requests::addReqRec(request, nullptr, work, "КодМеню");
  // The finished condition reads: same КодМеню, and Ответств. equal to A or B or any further
  // owner. The inner OR group keeps the owners from having to match all at once.
  requests::tLogicReq* any = requests::NewLogicReq(request, nullptr, requests::kCodeOr);
  // The values come from USERS but are described by the type and length of the working record's
  // field, so Ответств. must have the same layout in both tables.
  for (const std::vector<uint8_t>& value : owners) AddEqual(any, work, who, value.data());
  return true;
}

}  // namespace

// Picks the rule by table name and builds the request without running it. RIGHTS is settled in its
// own branch; STATIONS gets its rule only under the user technology and otherwise falls through to
// the registry test. The request is reset first, so each false return leaves it null.
bool dspGetCompaund(dataentry::tdcProject* changer, requests::tRootReq*& request, std::string& message) {
  request = nullptr;
  if (changer == nullptr || changer->Table() == nullptr || changer->WorkRecord() == nullptr) return false;
  dblayer::tASubd* db = dblayer::GetOwnDataBase(changer->Table());
  const std::string name = dblayer::GetSubName(changer->Table());
  dblayer::TSubSchema* table = db != nullptr ? db->Schema()->FindSubSchemaAddr(name) : nullptr;
  if (table == nullptr) return false;
  dblayer::tIARecord* work = changer->WorkRecord();
  if (dblayer::NameCompare(name, "RIGHTS") == 0) {
    if (!RightsRule(changer, table, request)) return false;
    message = "Пользователь уже обладает правами на данный пункт меню!";
    return true;
  }
  std::string net_table, net_field;
  // The last test guards the request below: the network field must exist in the working record
  // before its value can be used as a condition.
  if (dblayer::NameCompare(name, "STATIONS") == 0 && project::NeedUsersTechnology(db->Schema()) &&
      project::GetNetAddrDir(db->Schema(), net_table, net_field) && work->FieldFromName(net_field) > 0) {
    request = requests::NewRootReq(table, requests::kCodeAnd);
    requests::addReqRec(request, nullptr, work, net_field);
    requests::addReqRec(request, nullptr, work, "ИмяСтанции");
    message = "Станция с указанным именем уже существует для сетевой привязки программы.";
    return true;
  }
  dataentry::tdchBinData* bin = dataentry::FindBinDataChnHandler(changer);
  if (!project::IsRegSubSchema(table) || bin == nullptr) return false;
  // The working values as the card has them.
  if (bin->Replaced()) bin->SynchronizeSmData(1);
  // The conditions take their values from the working record, so they can be added only after the
  // synchronization above. Name alone may repeat in the table; only the pair with ParentId has to
  // be unique.
  request = requests::NewRootReq(table, requests::kCodeAnd);
  requests::addReqRec(request, nullptr, work, "ParentId");
  requests::addReqRec(request, nullptr, work, "Name");
  // The temporary strings behind the c_str() calls live until the end of this full statement,
  // which is long enough for Format to read them.
  message = core::Format("Элемент с именем \"%s\" уже содержится в узле c Id=%d.\rТаблица: \"%s\"",
                         core::TrimSp(work->GetAsString("Name")).c_str(), work->GetAsInteger("ParentId"),
                         name.c_str());
  return true;
}

}  // namespace project_top
