/*
 * Writes a log record for a finished export, running as the close hook of the export library.
 * tScopedExportHooks installs the prepare and close functions together and puts the earlier pair
 * back, so nested installers must end in reverse order of creation. On close, control goes through
 * CloseHook to BDImportClose, which first decides whether a record is due and then fills it
 * through a data changer.
 */
#include "project/export_hooks.h"

#include "dblayer/dblayer.h"
#include "project/session.h"

namespace project {

namespace {

constexpr const char* kExpPrn = "EXP_PRN";
constexpr uint8_t kFieldTypeBool = 2;

// Adapts the hook signature: the first integer argument carries the source pointer, and the result
// of BDImportClose is dropped here.
void CloseHook(cellui::tExport* target, intptr_t a, intptr_t) {
  BDImportClose(target, reinterpret_cast<core::tSObject*>(a));
}

}  // namespace

bool BDImportPrepare(cellui::tExport* target, core::tSObject* source, void*) {
  return target != nullptr && source != nullptr;
}

bool BDImportClose(cellui::tExport* target, core::tSObject* source) {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  // Having nowhere to log, or nothing that was started, counts as success.
  if (target == nullptr || db == nullptr || db->Schema() == nullptr ||
      db->Schema()->FindSubSchemaAddr(kExpPrn) == nullptr || target->StartTime == 0)
    return true;
  if (!cellui::NeedProtocolExport(source, target)) return true;
  try {
    core::Owned<dblayer::tTable> table(db->GetSubTable(kExpPrn));
    if (table == nullptr) return false;
    core::Owned<dblayer::tData_Changer> changer(dblayer::CreateDataChangerHook(table.get()));
    changer->SetParams(0);
    changer->start_Change_Rec(1);
    dblayer::tIARecord* r = changer->WorkRecord();
    // Skips a field the table lacks, so the remaining ones are still filled. A boolean field gets
    // 0 or 1 in its first byte: a value of 5 is stored as 1.
    auto set = [r](const char* name, int32_t value) {
      const int n = r->FieldFromName(name);
      if (n <= 0) return;
      if (r->FieldType(n) == kFieldTypeBool)
        *r->GetFieldAddr(n) = value != 0 ? 1 : 0;
      else
        r->SetAsIntegerByNumber(n, value);
    };
    if (cellui::tAbsExportProtocoler* logger = cellui::FindExportProtocoler(target)) {
      set("КодСодерж.", logger->GetContentCode());
    } else if (const int n = r->FieldFromName("ИмяИсточн"); n > 0) {
      std::string name;
      core::GetImportName(source, name);
      r->SetAsStringByNumber(n, name);
    }
    set("КодСеанса", SessionCode());
    set("ТипЭкспорт", target->ExportType);
    set("ВремяНач", target->StartTime);
    set("ВремяСозд", target->Prepared);
    set("Успех", target->Completed);
    if (const int n = r->FieldFromName("ИмяПриемн"); n > 0) r->SetAsStringByNumber(n, target->FileName);
    changer->finish_Change_Rec(1);
  } catch (const core::Exception&) {
    return false;
  }
  return true;
}

tScopedExportHooks::tScopedExportHooks()
    : previous_(cellui::SetExportHooks(cellui::tExportHooks{&BDImportPrepare, &CloseHook})) {}

tScopedExportHooks::~tScopedExportHooks() { cellui::SetExportHooks(previous_); }

}  // namespace project
