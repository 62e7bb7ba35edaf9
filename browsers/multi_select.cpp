// The multiple choice: a browser of pairs adds its pairs by marking the linked table's records
// in a window of their own; pairs whose record is no longer marked go, marked records without
// a pair get one.
#include <algorithm>
#include <set>
#include <vector>

#include "browsers/edit_rec.h"
#include "browsers/sel_browser.h"
#include "core/named_events.h"
#include "core/rectangles.h"
#include "dblayer/tab_select.h"
#include "requests/req_api.h"

namespace browsers {

VT_DEFINE_CLASS(tbhMultiSelect, core::tSObject, 0)

tbhMultiSelect::tbhMultiSelect(tZnSBrowser* browser) : browser_(browser) {
  core::InstallEventHandler(browser_, core::kEvClose,
                            core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser_, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tbhMultiSelect::BrowserEvent>(this));
}

void tbhMultiSelect::BrowserEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  // OK takes the record under the cursor as well; a refused mark keeps the window open.
  if (e != nullptr && e->What == cellui::evCommand && e->Command == cellui::cmOK &&
      browser_->GetData() != nullptr && browser_->GetData()->tItemNum() > 0 &&
      !browser_->SetMark(browser_->CurrentLine(), kMarkOn)) {
    e->What = cellui::evNothing;
    call.Handled = true;
    return;
  }
  core::PassEvent(call);
}

namespace {

using Value = std::vector<uint8_t>;

Value FieldValue(dblayer::tIARecord* r, int field) {
  Value v(r->FieldLen(field) + 2, 0);
  r->GetField(field, v.data());
  return v;
}


}  // namespace

bool SendMultiSenseMark(core::TObject* owner, dblayer::tTable* table, int32_t record, uint8_t state) {
  tEvent_MultiSenseMark ask{table, record, state, 1};
  core::SendEvent(owner, kEvMultiSenseMark, &ask);
  return ask.Answer != 0;
}

void tZnSBrowser::RunMultiChoice(dblayer::TSubSchema* linked, int field, int linked_field) {
  do {
    if (!MultiChoiceOnce(linked, field, linked_field)) return;
  } while (MultiContinue && MultiContinue());
}

bool tZnSBrowser::MultiChoiceOnce(dblayer::TSubSchema* linked, int field, int linked_field) {
  dblayer::tASubd* db = dblayer::GetOwnDataBase(linked);
  // The desktop, else the group that holds the browser's window.
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr && Owner != nullptr) desk = Owner->Owner != nullptr ? Owner->Owner : Owner;
  if (db == nullptr || desk == nullptr) return false;
  cellui::tRect bounds;
  desk->GetExtent(bounds);
  core::tRect_Grow(bounds, -1, -1);
  cellui::tWindow* window =
      GetZnSBrWindow(bounds, Title, 0, db->SubSchemaOpen(linked->GetSubSchemaName())->GetNotVirtTable());
  if (window == nullptr) return false;
  tEvent_MultiSenseWindow made{window, 0};
  core::SendEvent(this, kEvMultiSenseWindow, &made);
  if (made.Handled) return false;
  tZnSBrowser* choice = ZnSBrowserOf(window);
  if (choice == nullptr) {
    cellui::DestroyView(window);
    return false;
  }
  MultiBrowser = choice;
  struct Forget {
    tZnSBrowser* self;
    cellui::tWindow* window;
    ~Forget() {
      self->MultiBrowser = nullptr;
      cellui::DestroyView(window);
    }
  } forget{this, window};
  new tbhMultiSelect(choice);
  cellui::Message(choice, cellui::evCommand, cmBrwOnField, 0);

  // The records linked now appear marked.
  Recovery();
  auto* pairs = dynamic_cast<dblayer::TTabSelect1*>(Table);
  auto* shown = dynamic_cast<dblayer::TTabSelect1*>(choice->GetData());
  if (pairs == nullptr || shown == nullptr) return false;
  core::Owned<dblayer::tTable> marks(shown->CopyTable());
  auto* linked_now = dynamic_cast<dblayer::TTabSelect1*>(marks.get());
  if (linked_now == nullptr) return false;
  linked_now->TransferPrim(1, Table->Rec()->FieldSelfName(field), pairs,
                           choice->GetData()->Rec()->FieldSelfName(linked_field));
  linked_now->LogicOper(engine::kLogicAnd, shown);
  choice->StartMark(linked_now);

  if (desk->ExecView(window) != cellui::cmOK) return false;
  UpdatePairs(choice, field, linked_field);
  Recovery();
  DrawAfterEdit(eoDelete);
  return true;
}

void tZnSBrowser::UpdatePairs(tZnSBrowser* choice, int field, int linked_field) {
  std::set<Value> chosen;
  {
    core::Owned<dblayer::tTable> marked(choice->GetAllMarked());
    if (marked != nullptr)
      for (int32_t i = 1; i <= marked->tItemNum(); ++i) {
        marked->ItemGet(i);
        chosen.insert(FieldValue(marked->Rec(), linked_field));
      }
  }
  // Pairs whose record is no longer chosen go, the last first so that the earlier keep their
  // place; they stay when the user may not delete them.
  std::set<Value> paired;
  std::vector<int32_t> unpaired;
  const bool may_delete = PairsDeleteAllowed();
  for (int32_t i = 1; i <= Table->tItemNum(); ++i) {
    Table->ItemGet(i);
    const Value v = FieldValue(Table->Rec(), field);
    if (chosen.count(v) != 0) paired.insert(v);
    else if (may_delete) unpaired.push_back(i);
  }
  for (auto it = unpaired.rbegin(); it != unpaired.rend(); ++it) {
    core::Owned<dblayer::tData_Changer> changer(dblayer::CreateDataChangerHook(Table));
    changer->SetParams(*it);
    changer->start_Change_Rec(eoDelete);
    changer->finish_Change_Rec(eoDelete);
  }
  // Chosen records without a pair get one, the fields the restrictions fix filled in.
  for (const Value& v : chosen) {
    if (paired.count(v) != 0) continue;
    core::Owned<dblayer::tData_Changer> changer(dblayer::CreateDataChangerHook(Table));
    changer->SetParams(0);
    changer->start_Change_Rec(eoAdd);
    dblayer::tIARecord* work = changer->WorkRecord();
    TouchLinks();
    for (requests::tRootReq* r : {LinkReq, AdminReq, UserReq})
      if (r != nullptr) {
        requests::MarkDefaultFields(work, r);
        requests::SetDefaultFields(work, r);
      }
    work->SetField(field, v.data());
    changer->finish_Change_Rec(eoAdd);
  }
}

}  // namespace browsers
