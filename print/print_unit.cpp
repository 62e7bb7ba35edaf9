#include "print/print_unit.h"

#include "dialogs/dialogs.h"
#include "print/browser_doc.h"
#include "print/export_log.h"
#include "print/export_targets.h"

namespace print {

namespace {

struct tUnit {
  browsers::tPagedDocFactory documents = nullptr;
  dialogs::tExportChooser chooser;
};
tUnit* g_unit = nullptr;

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
  InitExportLog();
  g_unit->documents = browsers::SetPagedDocFactory(&MakeBrowserPagedDoc);
  g_unit->chooser = dialogs::ExportTargetChooser();
  dialogs::ExportTargetChooser() = &ChooseKind;
}

void DonePrintOutput() {
  if (g_unit == nullptr) return;
  dialogs::ExportTargetChooser() = g_unit->chooser;
  browsers::SetPagedDocFactory(g_unit->documents);
  DoneExportLog();
  delete g_unit;
  g_unit = nullptr;
}

}  // namespace print
