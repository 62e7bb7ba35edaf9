#include "print/print_unit.h"

#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "print/browser_doc.h"
#include "print/export_log.h"
#include "print/export_targets.h"
#include "print/printer_codes.h"
#include "print/printer_exports.h"
#include "print/preview_export.h"

namespace print {

namespace {

struct tUnit {
  browsers::tPagedDocFactory documents = nullptr;
  dialogs::tExportChooser chooser;
};
tUnit* g_unit = nullptr;

// A main database that keeps the export log gets its tables' export codes, and the registry
// of export kinds is built anew for it: once the older handlers have let the open stand, as
// a refused database goes at once.
void MainDataBaseOpened(core::tEventCall& call) {
  core::PassEvent(call);
  auto* rec = static_cast<dblayer::tEvent_DataBaseOpen*>(call.Data);
  if (rec == nullptr || rec->Refuse == 1) return;
  if (rec->DataBase != nullptr && BinDataExportSupported(rec->DataBase))
    BinDataExportPrepare(rec->DataBase);
  cellui::SetExportMaster(new tExpMaster);
}

// The kind the user picks from the master's menu; the source is not known to the chooser.
cellui::tExport* ChooseKind() {
  auto* master = dynamic_cast<tExpMaster*>(cellui::ExportMaster());
  return master != nullptr ? master->GetImportObj(nullptr) : nullptr;
}

}  // namespace

void InitPrintOutput() {
  if (g_unit != nullptr) return;
  g_unit = new tUnit;
  InitExportTargets();
  InitPrinterExports();
  InitPreviewExport();
  HoldPrinterCodes();
  InitExportLog();
  g_unit->documents = browsers::SetPagedDocFactory(&MakeBrowserPagedDoc);
  g_unit->chooser = dialogs::ExportTargetChooser();
  dialogs::ExportTargetChooser() = &ChooseKind;
  // The kinds are offered from the start, not only once a main database has opened: a
  // program's editor prints before any database is open.
  if (cellui::ExportMaster() == nullptr) cellui::SetExportMaster(new tExpMaster);
  core::InstallAppEventHandler(dblayer::kEvMainDataBaseOpen,
                               core::Proc2EventHandler(&MainDataBaseOpened));
}

void DonePrintOutput() {
  if (g_unit == nullptr) return;
  core::RemoveAppEventHandler(dblayer::kEvMainDataBaseOpen,
                              core::Proc2EventHandler(&MainDataBaseOpened));
  // The master of this unit's kinds goes with the unit.
  if (dynamic_cast<tExpMaster*>(cellui::ExportMaster()) != nullptr) cellui::SetExportMaster(nullptr);
  dialogs::ExportTargetChooser() = g_unit->chooser;
  browsers::SetPagedDocFactory(g_unit->documents);
  DoneExportLog();
  ReleasePrinterCodes();
  DonePrinterExports();
  DonePreviewExport();
  delete g_unit;
  g_unit = nullptr;
}

}  // namespace print
