// The scroller: a view over a larger content whose scroll bars hold the cursor's absolute
// position; the view scrolls only when the cursor would leave it.
//
// Stored form, after the view's block, little-endian:
//   horizontal bar, vertical bar (sibling references, 2 each),
//   Delta.X, Delta.Y, Limit.X, Limit.Y (4 each)
#include <algorithm>

#include "cellui/cellui.h"

namespace cellui {

VT_DEFINE_CLASS(tScroller, tView, 4)

namespace {
constexpr uint8_t kScrollerPalette[] = {6, 0x06, 0x07, 0x09, 0x0A, 0x0B, 0x0C};

// Locks the view for the scope; the unlock draws once.
struct LockScope {
  tView* v;
  explicit LockScope(tView* view) : v(view) { v->Lock(); }
  ~LockScope() { v->Unlock(); }
};
}  // namespace

tScroller::tScroller() = default;

tScroller::tScroller(const tRect& bounds, tScrollBar* h_bar, tScrollBar* v_bar)
    : tView(bounds), HScrollBar(h_bar), VScrollBar(v_bar) {
  Options |= ofSelectable;
  EventMask |= evBroadcast;
}

core::PString tScroller::GetPalette() const { return kScrollerPalette; }

void tScroller::Store(core::tStream& s) {
  tView::Store(s);
  PutPeerViewPtr(s, HScrollBar);
  PutPeerViewPtr(s, VScrollBar);
  s.WriteI32(Delta.X);
  s.WriteI32(Delta.Y);
  s.WriteI32(Limit.X);
  s.WriteI32(Limit.Y);
}

void tScroller::Load(core::tStream& s) {
  tView::Load(s);
  GetPeerViewPtr(s, HScrollBar);
  GetPeerViewPtr(s, VScrollBar);
  Delta.X = s.ReadI32();
  Delta.Y = s.ReadI32();
  Limit.X = s.ReadI32();
  Limit.Y = s.ReadI32();
  if (Limit.X < 0 || Limit.Y < 0) s.RaiseException(core::stReadError, 0);
}

void tScroller::ScrollDraw() {
  const int32_t dx = HScrollBar ? HScrollBar->Value : Cursor.X + Delta.X;
  const int32_t dy = VScrollBar ? VScrollBar->Value : Cursor.Y + Delta.Y;
  if (dx == Cursor.X + Delta.X && dy == Cursor.Y + Delta.Y) return;
  if (dx != Cursor.X + Delta.X) {
    // The cursor keeps the bar's position: at the left edge, or inside the last page.
    Delta.X = dx;
    Cursor.X = 0;
    if (dx >= Limit.X - Width) {
      Delta.X = std::max<int32_t>(0, Limit.X - Width);
      Cursor.X = int16_t(std::clamp<int32_t>(dx - Delta.X, 0, std::max(0, Width - 1)));
    }
  }
  if (dy != Cursor.Y + Delta.Y) {
    Cursor.Y = int16_t(std::clamp<int32_t>(dy - Delta.Y, 0, std::max(0, Height - 1)));
    Delta.Y = dy - Cursor.Y;
  }
  SetCursor(Cursor.X, Cursor.Y);
  DrawView();
}

void tScroller::ScrollTo(int32_t x, int32_t y) {
  if ((HScrollBar == nullptr || HScrollBar->Value == x) &&
      (VScrollBar == nullptr || VScrollBar->Value == y))
    return;
  LockScope lock(this);
  if (HScrollBar) HScrollBar->SetValue(x);
  if (VScrollBar) VScrollBar->SetValue(y);
}

void tScroller::SetLimit(int32_t x, int32_t y) {
  Limit = {x, y};
  LockScope lock(this);
  if (HScrollBar)
    HScrollBar->SetParams(HScrollBar->Value, 0, x, Width - 1, HScrollBar->ArStep);
  if (VScrollBar)
    VScrollBar->SetParams(VScrollBar->Value, 0, y, Height - 1, VScrollBar->ArStep);
}

void tScroller::ChangeBounds(const tRect& bounds) {
  SetBounds(bounds);
  LockScope lock(this);
  SetLimit(Limit.X, Limit.Y);
}

void tScroller::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (e.What == evBroadcast && e.Command == cmScrollBarChanged && e.Info != 0 &&
      (e.Info == uintptr_t(HScrollBar) || e.Info == uintptr_t(VScrollBar)))
    ScrollDraw();
}

void tScroller::ShowBars() {
  const bool show = GetState(sfActive | sfSelected);
  for (tScrollBar* bar : {HScrollBar, VScrollBar}) {
    if (bar == nullptr) continue;
    if (show) bar->Show();
    else bar->Hide();
  }
}

void tScroller::DoSetState(uint16_t flag, bool enable) {
  const bool bars = (flag & (sfActive | sfSelected)) != 0;
  try {
    tView::DoSetState(flag, enable);
  } catch (...) {
    if (bars) ShowBars();
    throw;
  }
  if (bars) ShowBars();
}

}  // namespace cellui
