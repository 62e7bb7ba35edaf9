// The selecting browser's record operations through the layer's record changer.
#include "browsers/edit_rec.h"

#include <array>
#include <utility>
#include <vector>

#include "browsers/br_views.h"
#include "browsers/sel_browser.h"
#include "core/exceptions.h"
#include "core/named_events.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "project/rights.h"
#include "requests/req_api.h"

namespace browsers {

tEditRecServices& EditRecServices() {
  static tEditRecServices services{nullptr, [](const std::string& text) {
                                     core::MessageBox(text, cellui::mfError | cellui::mfOKButton);
                                   }};
  return services;
}

ScopedEditRecServices::ScopedEditRecServices(const tEditRecServices& services)
    : saved_(EditRecServices()) {
  if (services.RecordDialog) EditRecServices().RecordDialog = services.RecordDialog;
  if (services.ShowError) EditRecServices().ShowError = services.ShowError;
}

ScopedEditRecServices::~ScopedEditRecServices() { EditRecServices() = saved_; }

namespace {

// The record's field flags as they were before the restrictions marked the fields they fix;
// put back however the edit ends.
class tFlagsKept {
 public:
  explicit tFlagsKept(dblayer::TSubSchema* table) : table_(table) {
    if (table_ == nullptr) return;
    for (int i = 0; i < table_->GetFieldsNumber(); ++i)
      if (dblayer::tpSubSchemaField* f = table_->FindFieldIndexSub(i)) kept_.emplace_back(f, f->GetFieldFlag());
  }
  ~tFlagsKept() {
    for (auto& [field, flags] : kept_) field->PutFieldFlag(flags);
  }
  tFlagsKept(const tFlagsKept&) = delete;
  tFlagsKept& operator=(const tFlagsKept&) = delete;

 private:
  dblayer::TSubSchema* table_;
  std::vector<std::pair<dblayer::tpSubSchemaField*, uint32_t>> kept_;
};

bool IsLocked(const std::exception& e) {
  const auto* db = dynamic_cast<const dblayer::EDBException*>(&e);
  return db != nullptr && (db->Code() == kEngineRecordLocked || db->Code() == -kEngineRecordLocked);
}

}  // namespace

void tZnSBrowser::EditRec(uint16_t operation, uint16_t flags) {
  if (Table == nullptr || Table->Rec() == nullptr) return;
  if (ViewOnly && operation != eoDelete) {
    // A view-only browser shows what it would change.
    if (operation != eoChange) return;
    flags |= efViewOnly;
  }
  if (ViewOnly && operation == eoDelete) return;
  if (operation != eoAdd && Table->tItemNum() <= 0) return;
  project::CheckRightsForRecOper(operation, flags);

  dblayer::TSubSchema* own = Table->Handler() != nullptr ? Table->Handler()->Schema() : nullptr;
  tFlagsKept flags_kept(own);
  const std::array<requests::tRootReq*, 3> restrictions{LinkReq, AdminReq, UserReq};
  core::Owned<dblayer::tData_Changer> changer(dblayer::CreateDataChangerHook(Table));
  tEvent_BrwChanger ready{changer.get(), operation, flags, 0};
  core::SendEventEx(this, kEvBrwChangerReady, &ready, {});

  const bool adding = operation == eoAdd || operation == eoAddCopy;
  // The fields a restriction fixes by equality; a new record gets their values.
  bool fixed = false;
  for (requests::tRootReq* r : restrictions)
    if (r != nullptr && requests::MarkDefaultFields(Table->Rec(), r)) fixed = true;

  const int32_t line = CurrentLine();
  const bool view = (flags & efViewOnly) != 0;
  changer->SetParams(operation == eoAdd ? 0 : line);
  // A view only reads the record: it must neither need the right to change nor hold the record.
  if (view)
    changer->start_View_Rec();
  else
    changer->start_Change_Rec(operation);
  if (adding && fixed) {
    // A link restriction gives the provider's current value.
    TouchLinks();
    for (requests::tRootReq* r : restrictions)
      if (r != nullptr) {
        requests::MarkDefaultFields(changer->WorkRecord(), r);
        requests::SetDefaultFields(changer->WorkRecord(), r);
      }
  }
  tEvent_BrwChanger change{changer.get(), operation, flags, 0};
  core::SendEventEx(this, kEvBrwDataChange, &change, {});
  if (change.Handled) return;

  bool changed = false;
  for (;;) {
    tRecDialogEnd end = tRecDialogEnd::kAccepted;
    if (EditRecServices().RecordDialog) end = EditRecServices().RecordDialog(changer.get(), operation, flags);
    if (view || end == tRecDialogEnd::kUnchanged) return;
    if (end == tRecDialogEnd::kChanged) {
      changed = true;
      break;
    }
    try {
      changer->finish_Change_Rec(operation);
    } catch (const std::exception& e) {
      if (!IsLocked(e)) throw;
      // Another station holds the record: the user may try again.
      if (EditRecServices().ShowError) EditRecServices().ShowError(e.what());
      continue;
    }
    changed = (changer->State() & dblayer::kDcChanged) != 0;
    break;
  }
  if (!changed) return;

  // The browser follows the change.
  const int32_t before = Limit.Y;
  // The browser's own table object wrote the change: its set holds it already.
  SetLimit_FromData();
  if (adding && changer->Position() > 0) {
    SendIndParams(cmIndTotalAdd, 1);
    GoToLine(changer->Position());
  } else if (operation == eoDelete) {
    if (Limit.Y < before) SendIndParams(cmIndTotalAdd, -1);
    GoToLine(std::min(line, std::max<int32_t>(Limit.Y, 1)));
  }
  ChangeFlags |= chData;
  RedrawAll = 1;
  DrawView();
}

}  // namespace browsers
