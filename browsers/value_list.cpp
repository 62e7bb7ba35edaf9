// The value lists' table browser.
#include "browsers/value_list.h"

namespace browsers {

// Presents a table browser to the dialogs' value lists through the view type they know. The
// constructor builds the inner browser over the same table and bars, and points its line and
// record events at handlers here. Those handlers ask the question again as the dialogs' own events
// on the outer view, then carry the answer back into the inner event. Table and bars are held by
// both objects, so whatever lets one go has to clear it in both.
VT_DEFINE_CLASS(tZnValueListBrowser, dialogs::tValueListBrowser, 0)

tZnValueListBrowser::tZnValueListBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                                         cellui::tScrollBar* v_bar, dblayer::tTable* table)
    : dialogs::tValueListBrowser(bounds) {
  HBar = h_bar;
  VBar = v_bar;
  Table = table;
  EventMask |= cellui::evIdle;
  cellui::tRect inside;
  GetExtent(inside);
  browser_ = new tZnBrowser(inside, h_bar, v_bar, table);
  browser_->GrowMode = cellui::gfGrowHiX | cellui::gfGrowHiY;
  browser_->AfterConstruction();
  using H = core::tEventHandler;
  // The short and the full line text share one handler, so a list that supplies a line does so for
  // both.
  core::InstallEventHandler(browser_, kEvBrwGetStr, H::Of<&tZnValueListBrowser::BrowserLine>(this));
  core::InstallEventHandler(browser_, kEvBrwGetFullStr,
                            H::Of<&tZnValueListBrowser::BrowserLine>(this));
  core::InstallEventHandler(browser_, kEvBrwEditRec,
                            H::Of<&tZnValueListBrowser::BrowserEditRec>(this));
  for (cellui::tScrollBar* bar : {h_bar, v_bar})
    if (bar != nullptr)
      core::InstallEventHandler(bar, core::kEvClose, H::Of<&tZnValueListBrowser::BarClosed>(this));
  Insert(browser_);
  browser_->Select();
}

void tZnValueListBrowser::BarClosed(core::tEventCall& call) {
  core::tSObject* bar = core::EventObject(call);
  if (bar == HBar) HBar = nullptr;
  if (bar == VBar) VBar = nullptr;
  // The inner browser keeps its own copies of the bar pointers, so clearing only HBar and VBar
  // would leave it pointing at a freed bar.
  if (browser_ != nullptr && bar == browser_->HScrollBar) browser_->HScrollBar = nullptr;
  if (browser_ != nullptr && bar == browser_->VScrollBar) browser_->VScrollBar = nullptr;
}

void tZnValueListBrowser::Done() {
  // The inner browser disposes its Table when destroyed, so a table taken back from the outer view
  // must be cleared there too, while browser_ is still known.
  if (Table == nullptr && browser_ != nullptr) browser_->Table = nullptr;
  browser_ = nullptr;
  dialogs::tValueListBrowser::Done();
}

int32_t tZnValueListBrowser::RowCount() {
  return Table != nullptr ? Table->tItemNum() : 0;
}

int tZnValueListBrowser::TotalColumnWidth() { return browser_ != nullptr ? browser_->Limit.X : 0; }

void tZnValueListBrowser::ReRead() {
  dialogs::tValueListBrowser::ReRead();
  if (browser_ == nullptr) return;
  // Taken before the limit is recomputed: the cursor goes back to the same line number, not to the
  // same record.
  const int32_t line = browser_->CurrentLine();
  browser_->SetLimit_FromData();
  browser_->GoToLine(line);
}

void tZnValueListBrowser::HideColumn(int field) {
  if (browser_ == nullptr) return;
  const int column = browser_->GetColByFieldNum(uint16_t(field));
  // Zero means the field has no column. Only the column goes; the field stays in the table's
  // record.
  if (column > 0) browser_->DelCol(column);
}

void tZnValueListBrowser::BrowserLine(core::tEventCall& call) {
  auto* line = static_cast<tEvent_BrwGetStr*>(call.Data);
  dialogs::tEvent_BrwGetStr asked;
  asked.Row = line->Line;
  // No default: only a list handler that answers the line decides it.
  if (!core::SendEventEx(this, dialogs::kEvBrwGetStr, &asked, core::tEventHandler{})) return;
  line->Text = std::move(asked.Text);
  call.Handled = true;
}

void tZnValueListBrowser::BrowserEditRec(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_BrwEditRec*>(call.Data);
  if (ReadOnly) {
    if (rec->Operation != eoChange) {
      call.Handled = true;
      return;
    }
    rec->Flags |= efFullForm | efViewOnly;
  }
  dialogs::tEvent_BrwEditRec asked;
  asked.Operation = rec->Operation;
  // Only the operation is passed on. The view-only flags set above stay in the inner event, so an
  // allowed change still opens for viewing.
  core::SendEvent(this, dialogs::kEvBrwEditRec, &asked);
  if (asked.Refused) call.Handled = true;
}

dialogs::tValueListBrowser* MakeValueListBrowser(
    const dialogs::tEvent_vtnuqCreateQualityBrowser& p) {
  if (p.Table == nullptr) return nullptr;
  return new tZnValueListBrowser(p.Bounds, p.HBar, p.VBar, p.Table);
}

}  // namespace browsers
