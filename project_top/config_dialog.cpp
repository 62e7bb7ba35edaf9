#include "project_top/config_dialog.h"

#include <vector>

#include "cellui/cellui.h"
#include "core/owned.h"
#include "dataentry/dataentry.h"
#include "project/project.h"

namespace project_top {

namespace {

void CopyFields(dblayer::tIARecord* from, dblayer::tIARecord* to) {
  for (int n = 1; n <= from->FieldNum() && n <= to->FieldNum(); ++n) {
    std::vector<uint8_t> value(from->FieldLen(n) + 16, 0);
    from->GetField(n, value.data());
    to->SetField(n, value.data());
  }
}

// A default the project leaves empty (the packer's paths, marked for their file pick) stays
// acceptable empty: the dialog must not demand a value the defaults themselves lack.
void AllowEmptyValues(cellui::tGroup* dialog) {
  for (cellui::tView* v = dialog->First(); v != nullptr; v = v->NextView())
    if (auto* input = dynamic_cast<dialogs::TAbstractInput*>(v)) input->InputFlags &= uint16_t(~dialogs::ifRequired);
}

}  // namespace

void hnd_PrjConfigDialog(core::tEventCall& call) {
  auto* result = static_cast<uint8_t*>(call.Data);
  project::tConfigRecord* config = project::ConfigRecord();
  cellui::TDeskTop* desk = cellui::Desktop();
  if (result == nullptr || config == nullptr || desk == nullptr) return core::PassEvent(call);
  call.Handled = true;
  *result = 0;
  // A cancelled dialog leaves the configuration as it was: the dialog edits a copy.
  core::Owned<dblayer::tIARecord> copy(config->CopyIRec());
  CopyFields(config, copy.get());
  dialogs::tMultiDialog* dialog =
      dataentry::CreateIntInptDialog(copy.get(), dataentry::kKindEdit, kConfigDialogTitle, 0);
  if (dialog == nullptr) return;
  dialog->HelpCtx = kConfigDialogHelpCtx;
  AllowEmptyValues(dialog);
  const uint16_t command = desk->ExecView(dialog);
  cellui::DestroyView(dialog);
  if (command != dataentry::kCmAccept) return;
  CopyFields(copy.get(), config);
  *result = 1;
}

void InstallStandardConfigDialog() {
  core::InstallAppEventHandler(project::kEvRunConfigDialog, core::Proc2EventHandler(&hnd_PrjConfigDialog));
}

void RemoveStandardConfigDialog() {
  core::RemoveAppEventHandler(project::kEvRunConfigDialog, core::Proc2EventHandler(&hnd_PrjConfigDialog));
}

}  // namespace project_top
