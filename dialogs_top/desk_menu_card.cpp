/*
 * Gives DESKMENU records their own dialog by standing in front of the record dialogs' factory
 * hook. The factory compares the table's data file name, builds a tichDeskMenu for a match and
 * passes other tables to the hook it replaced. The saved hook and the installed flag are shared by
 * the factory and the install and remove pair.
 */
#include "dialogs_top/desk_menu_card.h"

#include "core/owned.h"
#include "core/strings.h"
#include "core/stream_registry.h"
#include "dialogs/dialogs.h"

namespace dialogs_top {

VT_DEFINE_CLASS(tichDeskMenu, dataentry::tDialog_Changer, 0)

namespace {

dialogs::tCreateDialogChanger g_saved = nullptr;
bool g_installed = false;

bool IsDeskMenu(dblayer::tTable* table) {
  return table != nullptr && table->Rec() != nullptr &&
         dblayer::NameCompare(core::TrimSp(table->Rec()->DataFName()), dialogs::kDeskMenuTable) == 0;
}

}  // namespace

bool tichDeskMenu::Change_Rec(int op) {
  dataentry::NextDialogHelpCtx() = dialogs::DeskMenuHelpContext(op);
  return tDialog_Changer::Change_Rec(op);
}

uint16_t tichDeskMenu::post_Dialog(int op) {
  const uint16_t result = tDialog_Changer::post_Dialog(op);
  // A cancelled dialog, or an op outside 1 to 3, keeps the base result without the record check.
  if (result != dataentry::kCmAccept || op < 1 || op > 3) return result;
  const bool passed = dialogs::CheckDeskMenuRecord(changer_->WorkRecord());
  // Broadcast whether or not the record passed, because the check may have altered the work
  // record.
  if (dialog_ != nullptr) cellui::Message(dialog_, cellui::evBroadcast, dialogs::cmReloadData, 0);
  return passed ? result : 0;
}

dialogs::tRecordChanger* mk_ichDeskMenu(dblayer::tTable* table) {
  if (!IsDeskMenu(table)) return g_saved != nullptr ? g_saved(table) : nullptr;
  dblayer::tData_Changer* data = dblayer::CreateDataChangerHook(table);
  if (data == nullptr) return nullptr;
  return new tichDeskMenu(data);
}

void InstallDeskMenuCard() {
  // A second install would save mk_ichDeskMenu as its own predecessor, and other tables would then
  // recurse without end.
  if (g_installed) return;
  g_saved = dialogs::SetCreateDialogChangerHook(&mk_ichDeskMenu);
  // The code-table browser registered by the browsers is read under its older number too.
  if (const core::tStreamRec* code = core::IsRegistred(0, "tCodeBrowser");
      code != nullptr && core::IsRegistred(kIdCodeBrowserOld, "") == nullptr)
    core::RegisterTypeAs(code->Class, kIdCodeBrowserOld, "");
  g_installed = true;
}

void RemoveDeskMenuCard() {
  if (!g_installed) return;
  dialogs::SetCreateDialogChangerHook(g_saved);
  g_saved = nullptr;
  g_installed = false;
}

}  // namespace dialogs_top
