#include "project_top/browser_preparation.h"

#include "browsers/browsers.h"
#include "core/owned.h"
#include "dialogs/dialogs.h"
#include "dialogs_top/dialogs_top.h"
#include "project/project.h"
#include "requests/requests.h"

namespace project_top {
namespace {


// The secret fields' columns go whoever looks, the administrator too: passwords are reset in
// the card, never read.
void RemoveSecretColumns(browsers::tZnBrowser* b, const std::string& table) {
  dblayer::tIARecord* r = b->GetData()->Rec();
  bool removed = false;
  for (int column = b->ColCount(); column >= 1; --column) {
    const uint16_t field = b->GetColNum(column);
    if (field == 0 || field > r->FieldNum()) continue;
    if (!project::IsSecretField(table, r->FieldName(field))) continue;
    b->DelCol(column);
    removed = true;
  }
  if (removed) b->SetLimit_FromData();
}

void NarrowDeskMenu(browsers::tZnBrowser* b) {
  requests::tLimitReq* limit = nullptr;
  if (!dialogs_top::GetDeskMenuLimit(limit) || limit == nullptr) return;
  auto* table = dynamic_cast<dblayer::TAZnTable*>(b->GetData());
  if (table == nullptr) {
    core::DisposeObject(limit);
    return;
  }
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSubSchema* sub = db != nullptr ? db->Schema()->FindSubSchemaAddr(dialogs::kDeskMenuTable) : nullptr;
  if (sub == nullptr) {
    core::DisposeObject(limit);
    return;
  }
  core::Owned<requests::tRootReq> root(requests::NewRootReq(sub, requests::kCodeAnd));
  requests::InsertReq(root.get(), limit);
  if (!root->ValidateRequest()) return;
  requests::SetPtr set = requests::GetReqResult(root.get());
  dblayer::FilterTable(set.get(), table);
  b->SetLimit_FromData();
}

}  // namespace

void hnd_PrepareBrowser(core::tEventCall& call) {
  core::PassEvent(call);
  auto* b = dynamic_cast<browsers::tZnBrowser*>(static_cast<core::TObject*>(call.Data));
  if (b == nullptr || b->GetData() == nullptr) return;
  dblayer::tAHandler* handler = b->GetData()->Handler();
  if (handler == nullptr || handler->Schema() == nullptr) return;
  const std::string table(handler->Schema()->GetSubSchemaName());
  if (dblayer::NameCompare(table, "USERS") == 0) RemoveSecretColumns(b, table);
  if (dblayer::NameCompare(table, dialogs::kDeskMenuTable) == 0) NarrowDeskMenu(b);
  // The logged-in user's, or the subdivision's, cap on the records a browser of the table shows.
  int32_t limit = 0;
  if (project::thTabRights* rights = project::FindTabRightsHandler(dblayer::GetMainDataBase());
      rights != nullptr && rights->GetRowLimit(table, limit))
    b->SetMaxRecsToShow(limit);
}

void InitBrowserPreparation() {
  core::InstallAppEventHandler(browsers::kEvBrowserPrepared, core::Proc2EventHandler(hnd_PrepareBrowser));
}

void DoneBrowserPreparation() {
  core::RemoveAppEventHandler(browsers::kEvBrowserPrepared, core::Proc2EventHandler(hnd_PrepareBrowser));
}

}  // namespace project_top
