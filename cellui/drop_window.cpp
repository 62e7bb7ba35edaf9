// Drop-down windows of lookups and histories, the progress text and the thin frame.
//
// The progress text stores only its formatted text's form; its ratio is a 6-byte real that
// the data record holds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cellui/cellui.h"
#include "core/real48.h"

namespace cellui {

// Gives pop-up windows a modal closing protocol, and draws a textual progress bar and a one-line
// border. In the drop window a double click turns into Enter, Enter and Esc turn into cmOK and
// cmCancel, and those commands end the modal state. The progress text builds its two format
// parameters from the caller's ratio whenever its text is asked for. The frame follows another
// view through PUnder: it takes its color from that view's focus and passes clicks on to it.
VT_DEFINE_CLASS(tDropWindow, tWindow, 0)
VT_DEFINE_CLASS(tListWindow, tDropWindow, 0)
VT_DEFINE_CLASS(tScrollerWindow, tDropWindow, 0)
VT_DEFINE_CLASS(tProcessView, tParamText, 248)
VT_DEFINE_CLASS(tSimplFrame, tView, 0)

namespace {
constexpr uint8_t kDropWindowPalette[] = {8, 50, 50, 52, 55, 56, 50, 51, 15};
constexpr uint8_t kSimplFramePalette[] = {5, 1, 1, 2, 2, 3};
constexpr size_t kBarLimit = 80;
}  // namespace

// ---- Drop-down window -----------------------------------------------------------------------

tDropWindow::tDropWindow(const tRect& bounds) : tWindow(bounds, "", 0) { Flags = wfClose; }

core::PString tDropWindow::GetPalette() const { return kDropWindowPalette; }

// The address of `out` travels in the broadcast's info. It is cleared first, so it stays empty
// when the current view does not answer.
void tDropWindow::GetSelection(std::string& out) {
  out.clear();
  Message(Current, evBroadcast, cmGetSelection, reinterpret_cast<uintptr_t>(&out));
}

void tDropWindow::HandleEvent(TEvent& e) {
  // The click is swapped for a queued Enter and never reaches the inner views; the Enter then
  // comes back through this method.
  if (e.What == evMouseDown && e.Double) {
    TEvent enter;
    enter.What = evKeyDown;
    enter.KeyCode = kbEnter;
    PutEvent(enter);
    ClearEvent(e);
    return;
  }
  // The base class goes first, so only an Esc or Enter left unconsumed becomes a command.
  tWindow::HandleEvent(e);
  if (e.What == evKeyDown && (e.KeyCode == kbEsc || e.KeyCode == kbEnter)) {
    PutCommand(e.KeyCode == kbEsc ? cmCancel : cmOK, e);
  } else if (e.What == evCommand && (e.Command == cmOK || e.Command == cmCancel)) {
    EndModal(e.Command);
    ClearEvent(e);
  }
}

// ---- Progress text --------------------------------------------------------------------------

tProcessView::tProcessView() = default;

tProcessView::tProcessView(const tRect& bounds, std::string_view format)
    : tParamText(bounds, format, 2) {}

void tProcessView::SetData(const void* rec) {
  // Only the pointer is kept, so the six bytes must outlive their use here; changed bytes show at
  // the next draw.
  Ratio = static_cast<const uint8_t*>(rec);
  DrawView();
}

void tProcessView::GetText(std::string& out) {
  long double ratio = Ratio ? core::Real48ToExtended(Ratio) : 0.0L;
  if (!(ratio >= 0)) ratio = 0;  // also a value that is not a number
  if (ratio > 1) ratio = 1;
  const int width = std::max<int16_t>(Width, 0);
  // Width 20 and ratio 0.33 give 6.6, so 7 full cells, 13 shaded ones and 33 percent.
  const long done = std::lround(static_cast<double>(ratio * width));
  std::string bar(size_t(width - done), char(0xB0));
  bar.insert(0, size_t(done), char(0xDB));
  if (bar.size() > kBarLimit) bar.resize(kBarLimit);
  const tParam params[2] = {int64_t(std::lround(static_cast<double>(ratio * 100))), bar};
  out = FormatParams(Text, params, 2);
}

// ---- Thin frame -----------------------------------------------------------------------------

tSimplFrame::tSimplFrame(const tRect& bounds) : tView(bounds) {
  GrowMode = gfGrowHiX | gfGrowHiY;
  EventMask = evMouseDown | evCommand | evBroadcast;
}

core::PString tSimplFrame::GetPalette() const { return kSimplFramePalette; }

void tSimplFrame::SetUnder(tView* view) {
  PUnder = view;
  DrawView();
}

void tSimplFrame::Draw() {
  if (Width <= 0 || Height <= 0) return;
  const uint8_t color =
      uint8_t(GetColor(PUnder == nullptr || PUnder->GetState(sfFocused) ? 3 : 1));
  std::vector<uint16_t> line(size_t(Width) + kMaxCells);
  auto row = [&](char left, char fill, char right, int y) {
    // The fill covers the whole row first and the edges overwrite it; at width 1 only the left
    // edge is drawn.
    MoveChar(line.data(), fill, color, Width);
    MoveChar(line.data(), left, color, 1);
    if (Width > 1) MoveChar(&line[size_t(Width) - 1], right, color, 1);
    WriteLine(0, y, Width, 1, line.data());
  };
  row('\xDA', '\xC4', '\xBF', 0);
  for (int y = 1; y < Height - 1; ++y) row('\xB3', ' ', '\xB3', y);
  if (Height > 1) row('\xC0', '\xC4', '\xD9', Height - 1);
}

void tSimplFrame::HandleEvent(TEvent& e) {
  if (e.What == evMouseDown && PUnder != nullptr && (PUnder->Options & ofSelectable)) {
    PUnder->Select();
    ClearEvent(e);
  } else if (e.What == evBroadcast && PUnder != nullptr && e.Info == uintptr_t(PUnder) &&
             (e.Command == cmReceivedFocus || e.Command == cmReleasedFocus)) {
    // The broadcast stays uncleared, so other views can still react to the same focus change.
    DrawView();
  } else {
    tView::HandleEvent(e);
  }
}

}  // namespace cellui
