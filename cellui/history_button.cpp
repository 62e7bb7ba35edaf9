// The history button of input lines, the drop-down window it runs and the list inside that
// shows one input history, newest first.
//
// History button, after the view's block, little-endian:
//   input line (sibling reference, 2), HistoryId (2)
#include <algorithm>

#include "cellui/cellui.h"
#include "core/owned.h"

namespace cellui {

// Lets the user pick an earlier text for an input line. A mouse press on the button, or Down while
// the line is focused, records the line's current text, runs a modal window around the line and
// writes the chosen text back. The window holds two scroll bars and a viewer, which reads the
// shared history by index and ends the modal run with cmOK or cmCancel. The button also records
// the text when the line loses the focus or a cmRecordHistory broadcast arrives.
VT_DEFINE_CLASS(tHistory, tView, 19)
VT_DEFINE_CLASS(tHistoryViewer, tListViewer, 0)
VT_DEFINE_CLASS(tHistoryWindow, tListWindow, 0)

namespace {
constexpr uint8_t kHistoryPalette[] = {2, 22, 23};
constexpr uint8_t kHistoryViewerPalette[] = {5, 6, 6, 7, 6, 6};
constexpr uint8_t kHistoryWindowPalette[] = {7, 19, 19, 21, 24, 25, 19, 20};
// Right half block, the arrow as the hot part, left half block.
constexpr char kHistoryIcon[] = "\xDE~\x19~\xDD";
constexpr uint16_t kHistoryWindowHelp = 902;
}  // namespace

// ---- Viewer ---------------------------------------------------------------------------------

tHistoryViewer::tHistoryViewer(const tRect& bounds, tScrollBar* h_bar, tScrollBar* v_bar,
                               uint16_t history_id)
    : tListViewer(bounds, 1, h_bar, v_bar), HistoryId(history_id) {
  // Entry 0 is what the line held when the window opened: the older ones are the choice.
  Refill(1);
}

core::PString tHistoryViewer::GetPalette() const { return kHistoryViewerPalette; }

std::string tHistoryViewer::GetText(int16_t item, int16_t) {
  if (item < 0 || item >= Range) return {};
  // Item numbers are HistoryStr indexes. The cast keeps the low byte of HistoryId, so 0x0101 and 1
  // name the same list.
  return HistoryStr(uint8_t(HistoryId), item);
}

int tHistoryViewer::HistoryWidth() {
  int width = 0;
  const int n = HistoryCount(uint8_t(HistoryId));
  for (int i = 0; i < n; ++i)
    width = std::max<int>(width, int(HistoryStr(uint8_t(HistoryId), i).size()));
  return width;
}

void tHistoryViewer::Refill(int16_t focus) {
  SetRange(int16_t(HistoryCount(uint8_t(HistoryId))));
  if (Range > 1) FocusItemNum(focus);
  // The range follows the widest text: width 40 in a 30-column viewer gives 1 to 13. It is worked
  // out anew after a deletion, as the widest entry may be gone.
  if (HScrollBar) HScrollBar->SetRange(1, HistoryWidth() - Width + 3);
}

void tHistoryViewer::HandleEvent(TEvent& e) {
  if ((e.What == evMouseDown && e.Double) || (e.What == evKeyDown && e.KeyCode == kbEnter)) {
    EndModal(cmOK);
    ClearEvent(e);
  } else if ((e.What == evKeyDown && e.KeyCode == kbEsc) ||
             (e.What == evCommand && e.Command == cmCancel)) {
    EndModal(cmCancel);
    ClearEvent(e);
  } else if (e.What == evKeyDown && e.KeyCode == kbDel) {
    if (FocusedItem < Range) {
      // Deletion goes by text, not by position, so Refill has to take the new count before the
      // list is drawn again.
      HistoryDelete(uint8_t(HistoryId), GetText(FocusedItem, 255));
      Refill(FocusedItem);
      DrawView();
    }
    ClearEvent(e);
  } else {
    tListViewer::HandleEvent(e);
  }
}

// ---- Window ---------------------------------------------------------------------------------

tHistoryWindow::tHistoryWindow(const tRect& bounds, uint16_t history_id) : tListWindow(bounds) {
  InitViewer(history_id);
}

core::PString tHistoryWindow::GetPalette() const { return kHistoryWindowPalette; }

void tHistoryWindow::InitViewer(uint16_t history_id) {
  tRect r;
  GetExtent(r);
  core::tRect_Grow(r, -1, -1);
  tScrollBar* h = StandardScrollBar(sbHorizontal | sbHandleKeyboard);
  tScrollBar* v = StandardScrollBar(sbVertical | sbHandleKeyboard);
  // The scroll bars are made first because the viewer's constructor already sets the horizontal
  // bar's range through Refill.
  Viewer = new tHistoryViewer(r, h, v, history_id);
  Insert(Viewer);
}

// ---- Button ---------------------------------------------------------------------------------

tHistory::tHistory() = default;

tHistory::tHistory(const tRect& bounds, uint16_t history_id, tInputLine* link)
    : tView(bounds), InputLink(link), HistoryId(history_id) {
  // Post-processing lets the button see Down after the focused input line has left it unhandled.
  Options |= ofPostProcess;
  EventMask |= evBroadcast;
}

core::PString tHistory::GetPalette() const { return kHistoryPalette; }

void tHistory::Store(core::tStream& s) {
  tView::Store(s);
  PutPeerViewPtr(s, InputLink);
  s.WriteU16(HistoryId);
}

void tHistory::Load(core::tStream& s) {
  tView::Load(s);
  GetPeerViewPtr(s, InputLink);
  HistoryId = s.ReadU16();
}

void tHistory::Draw() {
  // The kMaxCells extra cells leave room for the icon when the view is narrower than it; a
  // negative Width counts as 0.
  std::vector<uint16_t> cells(size_t(std::max<int16_t>(Width, 0)) + kMaxCells);
  MoveCStr(cells.data(), kHistoryIcon, GetColor(0x0102));
  for (int y = 0; y < Height; ++y) WriteLine(0, y, Width, 1, cells.data());
}

tHistoryWindow* tHistory::InitHistoryWindow(const tRect& bounds) {
  auto* w = new tHistoryWindow(bounds, HistoryId);
  if (InputLink) w->HelpCtx = InputLink->GetHelpCtx();
  return w;
}

bool tHistory::RunHistoryWindow(tRect bounds, bool shadow, std::string& chosen) {
  if (Owner == nullptr) return false;
  tRect extent;
  Owner->GetExtent(extent);
  core::tRect_Intersect(bounds, extent);
  bounds.B.Y = int16_t(bounds.B.Y - 1);
  tHistoryWindow* w = InitHistoryWindow(bounds);
  w->HelpCtx = kHistoryWindowHelp;
  if (!shadow) w->State &= ~sfShadow;
  // If ExecView throws, this owner disposes of the window; on the normal path release() hands it
  // to DestroyView, so it is freed once. The selection is read before that, while the viewer still
  // exists.
  core::Owned<tHistoryWindow> shown(w);
  const bool ok = Owner->ExecView(w) == cmOK;
  if (ok) w->GetSelection(chosen);
  DestroyView(shown.release());
  return ok;
}

void tHistory::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (InputLink == nullptr) return;
  const bool open = e.What == evMouseDown ||
                    (e.What == evKeyDown && e.KeyCode == kbDown && InputLink->GetState(sfFocused));
  if (open) {
    // A line that does not take the focus keeps the window closed, yet the event is used up.
    if (!InputLink->Focus()) {
      ClearEvent(e);
      return;
    }
    // Recorded before the window opens, because the viewer takes its count when it is built.
    // HistoryAdd ignores an empty text.
    HistoryAdd(uint8_t(HistoryId), InputLink->Data);
    tRect r;
    InputLink->GetBounds(r);
    // A line at (10,5)-(30,6) gives (9,4)-(31,13). RunHistoryWindow clips this to the owner and
    // takes one row off the bottom; in a tall enough owner 8 rows remain, 6 of them inside the
    // frame.
    core::tRect_Assign(r, int16_t(r.A.X - 1), int16_t(r.A.Y - 1), int16_t(r.B.X + 1),
                       int16_t(r.B.Y + 7));
    std::string chosen;
    if (RunHistoryWindow(r, true, chosen)) {
      InputLink->fSetData(chosen.substr(0, InputLink->MaxLength));
      InputLink->SelectAll(true);
      InputLink->DrawView();
    }
    ClearEvent(e);
  } else if (e.What == evBroadcast &&
             ((e.Command == cmReleasedFocus && e.Info == uintptr_t(InputLink)) ||
              e.Command == cmRecordHistory)) {
    // A cmReleasedFocus broadcast counts only when Info is the address of the linked line;
    // cmRecordHistory is taken whatever its Info.
    HistoryAdd(uint8_t(HistoryId), InputLink->Data);
  }
}

}  // namespace cellui
