// The row text cache of a browser.
#include "dataentry/row_source.h"

#include <algorithm>

#include "core/named_events.h"
#include "core/system_hooks.h"
#include "dataentry/brw_expand.h"
#include "dblayer/zn_table.h"

namespace dataentry {

VT_DEFINE_CLASS(tRowSource, core::tSObject, 0)

namespace {
using Of = core::tEventHandler;
constexpr int32_t kMaxColumns = 254;
constexpr uint16_t kTurnedOff[] = {1527, 29771, 1535};
constexpr uint16_t cmCellEdit = 29771;
}  // namespace

tRowSource::tRowSource(browsers::tZnBrowser* browser, uint16_t read_ahead, uint16_t capacity)
    : Browser(browser), Capacity(std::max<uint16_t>(capacity, 1)), ReadAhead(read_ahead) {
  slots_.resize(Capacity);
  lru_ = std::make_unique<core::tLRU>(Capacity, 1);
  core::InstallEventHandler(browser, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser, kEvFindRowSource, Of::Of<&tRowSource::hnd_Find>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent, Of::Of<&tRowSource::hnd_HandleEvent>(this));
  core::InstallEventHandler(browser, browsers::kEvBrwGetStr, Of::Of<&tRowSource::hnd_GetStr>(this));
  core::InstallEventHandler(browser, browsers::kEvBrwGetFullStr, Of::Of<&tRowSource::hnd_GetFullStr>(this));
  core::InstallEventHandler(browser, browsers::kEvBrwEditRec, Of::Of<&tRowSource::hnd_Edited>(this));
  core::InstallEventHandler(browser, kEvBrwExpandPrepare, Of::Of<&tRowSource::hnd_ExpandPrepare>(this));
  browser->Columns.clear();
  browser->TurnCommands(kTurnedOff, 2, false);
  visible_ = Visible();
  browser->SetLimit(kMaxColumns, browser->GetData() != nullptr ? browser->GetData()->tItemNum() : 0);
}

tRowSource::~tRowSource() {
  if (follower_ != nullptr) {
    core::RemoveEventHandler(follower_, core::kEvClose, Of::Of<&tRowSource::hnd_CloseFollower>(this));
    core::DisposeObject(follower_);
  }
}

bool tRowSource::Visible() const {
  return Browser != nullptr && (Browser->State & cellui::sfExposed) != 0;
}

void tRowSource::hnd_Find(core::tEventCall& call) {
  *static_cast<tRowSource**>(call.Data) = this;
  call.Handled = true;
}

const std::string& tRowSource::GetLine(int32_t line) {
  // Until the owner gives the text function nothing is built, so nothing empty is kept.
  if (!Visible() || !TextFunc) {
    current_.assign(size_t(std::max<int>(Browser->Width, 0)), ' ');
    return current_;
  }
  dblayer::tTable* table = Browser->GetData();
  auto* z = dynamic_cast<dblayer::TAZnTable*>(table);
  if (z == nullptr) return current_;
  const int32_t count = z->tItemNum();
  if (line < 1 || line > count) return current_;
  z->tGotoNum(line);
  const int32_t physical = z->ConvPosToFiz();
  if (physical < 0) return current_;
  int32_t slot = 0;
  if (!lru_->Wanted(physical, slot)) {
    lru_->AccessAccepted(slot, physical);
    current_ = slots_[size_t(slot)].Text;
    LastLine = line;
    return current_;
  }
  core::StatusMessage(kMsgReadingRows);
  const int32_t first = line < LastLine ? std::max<int32_t>(1, line - ReadAhead) : line;
  const int32_t last = std::min<int32_t>(count, first + ReadAhead);
  RunPhysicals(z, first, last);
  for (int32_t at = first; at <= last; ++at) {
    const int32_t number = at == line ? physical : run_[size_t(at - first)];
    if (number < 0) continue;
    int32_t s = 0;
    // Only a record not cached is read.
    if (lru_->Wanted(number, s)) {
      if (table->ItemGet(at) < 0) continue;
      building_.clear();
      if (TextFunc) TextFunc(UserData, table, at, building_, number);
      ++Built;
      if (building_.size() > 255) building_.resize(255);
      // The slot's old text keeps its room for the next one built here.
      slots_[size_t(s)].Physical = number;
      slots_[size_t(s)].Text.swap(building_);
    }
    lru_->AccessAccepted(s, number);
    // The line asked for is answered even when the run reuses its slot later on.
    if (at == line) current_ = slots_[size_t(s)].Text;
  }
  core::EnableStatus();
  LastLine = line;
  return current_;
}

// The record numbers of the lines from `first` to `last`, -1 where there is none. The rows
// hold them one after another, so one seek and one read give the run, where ConvPosToFiz
// would seek row by row; the rows are open, as the line asked for was just read through them,
// and the table seeks them again before its next read. On any trouble the numbers come row by
// row, whose errors are the table's own.
void tRowSource::RunPhysicals(dblayer::TAZnTable* z, int32_t first, int32_t last) {
  const size_t count = size_t(last - first + 1);
  run_.assign(count, -1);
  run_values_.resize(count);
  engine::tReqResult* rows = z->GetPBCB();
  int32_t bytes = -1;
  if (rows != nullptr && engine::znSeekResults(rows, first - 1, 0) >= 0)
    bytes = engine::znLReadResults(rows, run_values_.data(), int32_t(count * 4));
  if (bytes < int32_t(count * 4)) {
    for (int32_t at = first; at <= last; ++at) {
      z->tGotoNum(at);
      run_[size_t(at - first)] = z->ConvPosToFiz();
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    int32_t number = int32_t(run_values_[i]);
    // While sorted the rows are record handles.
    if (z->TwoBCBActive()) number = engine::znRecNoFromHandle(z->TableHandle(), run_values_[i]);
    if (number < 0) {
      z->tGotoNum(first + int32_t(i));
      number = z->ConvPosToFiz();
    }
    run_[i] = number;
  }
}

void tRowSource::SetTextFunc(tRowTextFunc func, void* user_data) {
  TextFunc = std::move(func);
  UserData = user_data;
  Browser->RedrawAll = 1;
  Browser->DrawView();
}

void tRowSource::RefreshLine(int32_t line) {
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Browser->GetData());
  if (z != nullptr && line >= 1 && line <= z->tItemNum() && z->ItemGet(line) >= 0) {
    z->tGotoNum(line);
    const int32_t physical = z->ConvPosToFiz();
    int32_t slot = 0;
    if (physical >= 0 && !lru_->Wanted(physical, slot)) {
      std::string text;
      if (TextFunc) TextFunc(UserData, z, line, text, physical);
      ++Built;
      if (text.size() > 255) text.resize(255);
      slots_[size_t(slot)] = {physical, text};
    }
  }
  Browser->RedrawAll = 1;
  Browser->DrawView();
}

void tRowSource::hnd_GetStr(core::tEventCall& call) {
  auto* rec = static_cast<browsers::tEvent_BrwGetStr*>(call.Data);
  const std::string& text = GetLine(rec->Line);
  const size_t from = std::min(text.size(), size_t(std::max<int32_t>(Browser->Delta.X, 0)));
  rec->Text.assign(text, from, size_t(std::max<int>(Browser->Width, 0)));
  call.Handled = true;
}

void tRowSource::hnd_GetFullStr(core::tEventCall& call) {
  auto* rec = static_cast<browsers::tEvent_BrwGetStr*>(call.Data);
  rec->Text = GetLine(rec->Line);
  call.Handled = true;
}

void tRowSource::hnd_Edited(core::tEventCall& call) {
  core::PassEvent(call);
  if (Browser != nullptr) RefreshLine(Browser->CurrentLine());
}

void tRowSource::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || Browser == nullptr) return;
  if (e->What == cellui::evKeyDown && e->KeyCode == cellui::kbEnd) {
    const std::string& text = GetLine(Browser->CurrentLine());
    Browser->ScrollTo(std::max<int32_t>(0, int32_t(text.size()) - Browser->Width), Browser->Delta.Y);
    Browser->ClearEvent(*e);
    call.Handled = true;
    return;
  }
  if (e->What != cellui::evIdle || in_idle_) return;
  in_idle_ = true;
  const bool now = Visible();
  if (now && !visible_) {
    visible_ = now;
    Browser->RedrawAll = 1;
    Browser->DrawView();
  }
  visible_ = now;
  if (Browser->ColCursor != 0) cellui::Message(Browser, cellui::evCommand, cmCellEdit, 0);
  if (Browser->Limit.X < kMaxColumns && Browser->GetData() != nullptr)
    Browser->SetLimit(kMaxColumns, Browser->GetData()->tItemNum());
  in_idle_ = false;
}

void tRowSource::hnd_ExpandPrepare(core::tEventCall& call) {
  core::PassEvent(call);
  auto* rec = static_cast<tEvent_BrwExpand*>(call.Data);
  if (rec == nullptr || rec->Cancel != 0 || rec->NewBrowser == nullptr) return;
  auto* follower = new tRowSource(rec->NewBrowser, ReadAhead, Capacity);
  follower->TextFunc = TextFunc;
  follower->UserData = UserData;
  // It goes with this one, unless its browser goes first (an expanded window lives as long as
  // its modal run, so there is one at a time).
  if (follower_ != nullptr) {
    core::RemoveEventHandler(follower_, core::kEvClose, Of::Of<&tRowSource::hnd_CloseFollower>(this));
  }
  follower_ = follower;
  core::InstallEventHandler(follower, core::kEvClose, Of::Of<&tRowSource::hnd_CloseFollower>(this));
  if (rec->Window != nullptr && cellui::Desktop() != nullptr) {
    cellui::tRect r, desk;
    rec->Window->GetBounds(r);
    cellui::Desktop()->GetExtent(desk);
    const int16_t height = int16_t(r.B.Y - r.A.Y);
    rec->Window->Locate(cellui::tRect{{desk.A.X, desk.A.Y}, {desk.B.X, int16_t(desk.A.Y + height)}});
  }
}

void tRowSource::hnd_CloseFollower(core::tEventCall&) { follower_ = nullptr; }

tRowSource* FindRowSource(cellui::tView* browser) {
  tRowSource* found = nullptr;
  if (browser != nullptr) core::SendEvent(browser, kEvFindRowSource, &found);
  return found;
}

}  // namespace dataentry
