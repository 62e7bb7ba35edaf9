#include "project_top/browser_preparation.h"

#include "browsers/browsers.h"
#include "core/owned.h"
#include "dataentry/dataentry.h"
#include "dialogs/dialogs.h"
#include "dialogs_top/dialogs_top.h"
#include "project/project.h"
#include "project_top/registry_browser.h"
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

// "меньше или равно".
constexpr int kOpLessOrEqual = 7;

// Narrows the browser's table by the condition on its field; nothing when the table is not one
// of the main database's.
void Narrow(browsers::tZnBrowser* b, const std::string& table, requests::tLimitReq* condition) {
  core::Owned<requests::tLimitReq> owned(condition);
  auto* data = dynamic_cast<dblayer::TAZnTable*>(b->GetData());
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSubSchema* sub = db != nullptr ? db->Schema()->FindSubSchemaAddr(table) : nullptr;
  if (data == nullptr || sub == nullptr) return;
  core::Owned<requests::tRootReq> root(requests::NewRootReq(sub, requests::kCodeAnd));
  requests::InsertReq(root.get(), owned.release());
  if (!root->ValidateRequest()) return;
  requests::SetPtr set = requests::GetReqResult(root.get());
  dblayer::FilterTable(set.get(), data);
  b->SetLimit_FromData();
}

// A session other than the administrator's sees the records of its access category or below.
void RestrictToAccessCategory(browsers::tZnBrowser* b, const std::string& table) {
  if (project::SessionLevel() == 0 || dblayer::NameCompare(table, "S_ACCESS") == 0) return;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSubSchema* sub = db != nullptr ? db->Schema()->FindSubSchemaAddr(table) : nullptr;
  const int field = sub != nullptr ? sub->FindField("КатгДоступ") : -1;
  if (field <= 0) return;
  const uint8_t category = project::SessionAccessCategory();
  Narrow(b, table, new requests::tLimitReq(kOpLessOrEqual, field, requests::NewVLimit(0, dblayer::ftByte, 1, &category)));
}

void NarrowDeskMenu(browsers::tZnBrowser* b) {
  requests::tLimitReq* limit = nullptr;
  if (!dialogs_top::GetDeskMenuLimit(limit) || limit == nullptr) return;
  Narrow(b, dialogs::kDeskMenuTable, limit);
}

}  // namespace

void hnd_PrepareBrowser(core::tEventCall& call) {
  core::PassEvent(call);
  auto* b = dynamic_cast<browsers::tZnBrowser*>(static_cast<core::TObject*>(call.Data));
  if (b == nullptr || b->GetData() == nullptr) return;
  dblayer::tAHandler* handler = b->GetData()->Handler();
  if (handler == nullptr || handler->Schema() == nullptr) return;
  const std::string table(handler->Schema()->GetSubSchemaName());
  InstallDBRegistry(b);
  dataentry::InstallBrwTechInfo(b);
  dataentry::InstallBrwExpander(b);
  if (dblayer::NameCompare(table, "USERS") == 0) RemoveSecretColumns(b, table);
  // A row of the export log's object list edits the object's own record.
  if (dblayer::NameCompare(table, "RPT_OBJ") == 0) new dataentry::tbhRptObjEdit(b);
  browsers::BrwInstallSaveSelect(b);
  browsers::BrwInstallOSKSearch(b);
  RestrictToAccessCategory(b, table);
  if (dblayer::NameCompare(table, dialogs::kDeskMenuTable) == 0) NarrowDeskMenu(b);
  // The logged-in user's, or the subdivision's, cap on the records a browser of the table shows.
  int32_t limit = 0;
  if (project::thTabRights* rights = project::FindTabRightsHandler(dblayer::GetMainDataBase());
      rights != nullptr && rights->GetRowLimit(table, limit))
    b->SetMaxRecsToShow(limit);
}

void hnd_DeleteTempFiles(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<project::tEvent_DeleteTempFiles*>(call.Data);
  project::tTempFileEraser* eraser = e != nullptr ? e->Eraser : nullptr;
  browsers::DelUnusedSavedSel([eraser](const std::string& line) {
    if (eraser != nullptr) eraser->Protocol(line);
  });
}

void InitBrowserPreparation() {
  core::InstallAppEventHandler(browsers::kEvBrowserPrepared, core::Proc2EventHandler(hnd_PrepareBrowser));
  core::InstallAppEventHandler(project::kEvDeleteTempFiles, core::Proc2EventHandler(hnd_DeleteTempFiles));
}

void DoneBrowserPreparation() {
  core::RemoveAppEventHandler(browsers::kEvBrowserPrepared, core::Proc2EventHandler(hnd_PrepareBrowser));
  core::RemoveAppEventHandler(project::kEvDeleteTempFiles, core::Proc2EventHandler(hnd_DeleteTempFiles));
}

}  // namespace project_top
