// The heading lines and the position indicator of browser windows.
//
// Stored forms, after the scroller's and the view's parts, little-endian:
//   tBrHeader: the lines as an object (a string collection, or nil)
//   tBrNumInd: vertical bar (peer reference, 2), last value (4), current value (4),
//              more-lines flag (1), style (1), colon column (2)
#include "browsers/br_views.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/short_strings.h"

namespace browsers {

// Draws the heading lines above a browser and the line counter in its window frame, and shares the
// colour rules between them. The header draws its string collection from the scroll position on.
// The indicator follows one vertical scroll bar through broadcasts, which end in SetValue or a
// changed count and a redraw. When its numbers outgrow it, it sends a message round the owner's
// views, and the view that owns the bar answers through AnswerIndicatorWidth, taking the cells
// from the horizontal bar.
VT_DEFINE_CLASS(tBrHeader, cellui::tScroller, 29556)
VT_DEFINE_CLASS(tBrNumInd, cellui::tView, 12004)

namespace {

// For a window owner and for an owner with the 39 colours of the dialogs.
constexpr uint8_t kWindowBrowserPalette[] = {10, 6, 7, 9, 10, 11, 12, 1, 2, 3, 13};
// The first byte is the palette's length; the rest map entries 1 to 10 to the owner's colours, so
// entry 1 becomes 33 here and 6 in a window.
constexpr uint8_t kDialogBrowserPalette[] = {10, 33, 34, 35, 36, 37, 38, 1, 2, 3, 39};
constexpr uint8_t kIndicatorPalette[] = {3, 1, 2, 3};
constexpr size_t kDialogPaletteSize = 39;
constexpr int kMaxHeadlineWidth = 255;

// Unlocks on every way out of the scope, exceptions included. The view must outlive it.
struct LockScope {
  cellui::tView* v;
  explicit LockScope(cellui::tView* view) : v(view) { v->Lock(); }
  ~LockScope() { v->Unlock(); }
};

}  // namespace

core::PString BrowserPalette(const cellui::tView* view) {
  // The first owner with colours of its own decides: a group between (a value list's view)
  // has none.
  for (const cellui::tView* o = view != nullptr ? view->Owner : nullptr; o != nullptr;
       o = o->Owner) {
    core::PString own = o->GetPalette();
    if (own == nullptr) continue;
    // Byte 0 is the length of the owner's palette, which is what tells a dialog from a window.
    return own[0] == kDialogPaletteSize ? kDialogBrowserPalette : kWindowBrowserPalette;
  }
  return kWindowBrowserPalette;
}

void ColourSeparators(const cellui::tView* view, uint16_t* cells, int count) {
  const uint16_t entry = view->GetState(cellui::sfDragging) ? 9
                         : view->GetState(cellui::sfActive) ? 8
                                                            : 7;
  // Only the foreground is taken from the state's entry; each cell keeps its own background. With
  // foreground 3, a separator cell 0x1FB3 becomes 0x13B3.
  const uint8_t fore = uint8_t(view->GetColor(entry) & 0x0F);
  for (int i = 0; i < count; ++i) {
    // Both sides are char, so 179 matches whether char is signed or not.
    if (char(cells[i] & 0xFF) != kColumnSeparator) continue;
    const uint8_t attr = uint8_t(cells[i] >> 8);
    cells[i] = uint16_t((uint16_t((attr & 0xF0) | fore) << 8) | uint8_t(kColumnSeparator));
  }
}

void AnswerIndicatorWidth(core::tMessage& message, cellui::tView* answering,
                          cellui::tScrollBar* v_bar, cellui::tScrollBar* h_bar) {
  if (message.MessageId != kMsgIndicatorWidth || message.Extra == nullptr) return;
  auto* ask = static_cast<tIndWidthAsk*>(message.Extra);
  if (ask->Bar == nullptr || ask->Bar != v_bar) return;
  if (h_bar != nullptr) {
    // Returning without clearing the message is the refusal. A bar of 20 cells asked for 2 keeps
    // 18 and agrees; one of 6 would keep 4 and refuses.
    if (h_bar->Width - ask->Missing <= 4) return;
    cellui::tRect r;
    h_bar->GetBounds(r);
    // Only the left edge moves, which frees the cells on that side for the indicator.
    r.A.X = int16_t(r.A.X + ask->Missing);
    h_bar->Locate(r);
  }
  answering->ClearMessage(message);
}

// ---- The heading lines ----------------------------------------------------------------------

tBrHeader::tBrHeader() = default;

tBrHeader::tBrHeader(const cellui::tRect& bounds, cellui::tScrollBar* h_bar)
    : tScroller(bounds, h_bar, nullptr) {
  Options &= ~cellui::ofSelectable;
  GrowMode = cellui::gfGrowHiX;
}

tBrHeader::~tBrHeader() { core::DisposeObject(Lines); }

void tBrHeader::Store(core::tStream& s) {
  tScroller::Store(s);
  s.Put(Lines);
}

void tBrHeader::Load(core::tStream& s) {
  tScroller::Load(s);
  // The lines are drawn from the scroll position on: one before their start is damage.
  if (Delta.X < 0 || Delta.Y < 0) s.RaiseException(core::stReadError, 0);
  core::tSObject* object = s.Get();
  auto* lines = dynamic_cast<core::tStringCollection*>(object);
  if (object != nullptr && lines == nullptr) {
    // An object of another type is disposed before the error is raised, as nothing else owns it
    // yet.
    core::DisposeObject(object);
    s.RaiseException(core::stGetError, 0);
  }
  core::DisposeObject(Lines);
  Lines = lines;
}

core::PString tBrHeader::GetPalette() const { return BrowserPalette(this); }

void tBrHeader::GetString(int index, std::string& text) {
  text.clear();
  if (Lines != nullptr && index >= 0 && index < Lines->Count())
    text = core::ShortStrView(static_cast<core::PString>(Lines->At(index)));
}

// Takes ownership and disposes the previous collection. Null leaves no lines and a limit of 0 by
// 0.
void tBrHeader::SetHeadline(core::tStringCollection* lines) {
  core::DisposeObject(Lines);
  Lines = lines;
  int width = 0;
  const int count = Lines != nullptr ? Lines->Count() : 0;
  std::string text;
  for (int i = 0; i < count; ++i) {
    GetString(i, text);
    width = std::max(width, int(text.size()));
  }
  SetLimit(std::min(width, kMaxHeadlineWidth), count);
  DrawView();
}

void tBrHeader::Draw() {
  const uint8_t normal = uint8_t(GetColor(1));
  // At least one cell, so the buffer is valid at width 0. Each row overwrites all visible cells,
  // so it can be reused.
  std::vector<uint16_t> cells(size_t(std::max<int>(Width, 1)));
  std::string text;
  for (int y = 0; y < Height; ++y) {
    GetString(Delta.Y + y, text);
    // A line that ends before the scroll position is drawn blank; substr would throw on a start
    // past the end. At Delta.X 2, "Name" shows as "me".
    const std::string shown =
        Delta.X < int32_t(text.size()) ? text.substr(size_t(Delta.X)) : std::string();
    for (int x = 0; x < Width; ++x) {
      const char c = x < int(shown.size()) ? shown[size_t(x)] : ' ';
      cells[size_t(x)] = uint16_t((normal << 8) | uint8_t(c));
    }
    ColourSeparators(this, cells.data(), Width);
    WriteLine(0, int16_t(y), Width, 1, cells.data());
  }
}

void tBrHeader::ChangeBounds(const cellui::tRect& bounds) {
  SetBounds(bounds);
  DrawView();
}

void tBrHeader::DoSetState(uint16_t flag, bool enable) {
  tScroller::DoSetState(flag, enable);
  // The separator colour depends on these two states, so other flags need no redraw.
  if (flag & (cellui::sfDragging | cellui::sfActive)) DrawView();
}

// ---- The position indicator -----------------------------------------------------------------

int IndicatorWidthFor(int32_t last) {
  // `last` counts from zero and is shown plus one. At 500 the longest text, " 501:501 ", takes 9
  // cells, and Draw starts no earlier than column 2, which makes 11. Each further digit adds a
  // cell on both sides of the colon.
  if (last < 501) return 11;
  if (last < 5001) return 13;
  if (last < 50001) return 15;
  if (last < 500001) return 17;
  return 19;
}

tBrNumInd::tBrNumInd() = default;

tBrNumInd::tBrNumInd(const cellui::tRect& bounds, uint8_t style, cellui::tScrollBar* v_bar)
    : tView(bounds), VScrollBar(v_bar), Style(style) {
  GrowMode = cellui::gfGrowLoY | cellui::gfGrowHiY;
  // Without broadcasts in the mask, HandleEvent would not receive the bar's changes.
  EventMask |= cellui::evBroadcast;
  ColonColumn = int16_t((Width - 5) / 2 + 1);
}

void tBrNumInd::Store(core::tStream& s) {
  tView::Store(s);
  PutPeerViewPtr(s, VScrollBar);
  s.WriteI32(LastValue);
  s.WriteI32(CurValue);
  s.WriteU8(MoreLines);
  s.WriteU8(Style);
  s.WriteI16(ColonColumn);
}

void tBrNumInd::Load(core::tStream& s) {
  tView::Load(s);
  GetPeerViewPtr(s, VScrollBar);
  LastValue = s.ReadI32();
  CurValue = s.ReadI32();
  MoreLines = s.ReadU8();
  Style = s.ReadU8();
  ColonColumn = s.ReadI16();
  // The counts are not stored; -1 keeps them unknown until a broadcast sets them.
  MarkedCount = TotalCount = -1;
  // The drawing places its text by the colon column and the values.
  if (LastValue < -1 || CurValue < -1 || ColonColumn < 0 || ColonColumn > Width)
    s.RaiseException(core::stReadError, 0);
}

core::PString tBrNumInd::GetPalette() const { return kIndicatorPalette; }

void tBrNumInd::Draw() {
  const bool dragged = GetState(cellui::sfDragging);
  const bool active = GetState(cellui::sfActive);
  const uint8_t attr = uint8_t(GetColor(dragged ? 3 : !active ? 1 : 2));
  const char fill = active && !dragged && Style == 0 ? char(205) : char(196);
  std::vector<uint16_t> cells(size_t(std::max<int>(Width, 1)));
  for (uint16_t& c : cells) c = uint16_t((attr << 8) | uint8_t(fill));
  // A known total overrides the stored flag: last 99 with total 100 clears it, with total 150 sets
  // it. The 64-bit sum cannot overflow.
  if (TotalCount >= 0) MoreLines = int64_t(LastValue) + 1 < TotalCount ? 1 : 0;
  if (MoreLines && Width > 0) cells[0] = uint16_t((attr << 8) | 15);
  char text[64];
  int n = std::snprintf(text, sizeof text, " %d:%d ", CurValue + 1, LastValue + 1);
  const int colon = int(std::string_view(text, size_t(n)).find(':')) + 1;
  if (MarkedCount >= 0) n += std::snprintf(text + n, sizeof text - size_t(n), "[%d] ", MarkedCount);
  // Keeps the colon in place as the current line gains digits. At width 19 ColonColumn is 8: "
  // 3:50 " starts at column 5 and " 12:50 " at 4, both with the colon in column 7. The minimum of
  // 2 leaves room for the mark in cell 0.
  const int start = std::max(2, ColonColumn - colon);
  for (int i = 0; i < n && start + i < Width; ++i)
    cells[size_t(start + i)] = uint16_t((attr << 8) | uint8_t(text[i]));
  WriteLine(0, 0, Width, Height, cells.data());
}

void tBrNumInd::DoSetState(uint16_t flag, bool enable) {
  tView::DoSetState(flag, enable);
  // Its line is the frame's: drawn again in the window's buffer, else a window that loses
  // its turn keeps the active window's double line under the counts.
  if (flag & (cellui::sfDragging | cellui::sfActive)) DrawView();
}

// The owner is asked first, then its views until one clears the message. If none does, the width
// stays and Draw cuts the text off at the edge.
void tBrNumInd::AskForWidth(int needed) {
  if (Owner == nullptr || needed <= Width) return;
  tIndWidthAsk ask{this, VScrollBar, int16_t(needed - Width)};
  bool granted = false;
  {
    LockScope lock(Owner);
    core::tMessage m;
    m.MessageId = kMsgIndicatorWidth;
    m.Info = this;
    m.Extra = &ask;
    Owner->Dispatch(m);
    // The view whose bar this is answers; the owner passes the question to its views.
    for (cellui::tView* v = Owner->First(); m.MessageId != 0 && v != nullptr; v = v->NextView())
      if (v != this) v->Dispatch(m);
    granted = m.MessageId == 0;
    if (granted) {
      GrowTo(int16_t(Width + ask.Missing), Height);
      ColonColumn = int16_t((Width - 5) / 2 + 1);
    }
  }
  // Redrawn after the lock scope has ended, since both the bar and the indicator have changed.
  if (granted) Owner->DrawView();
}

void tBrNumInd::SetValue(int32_t last, int32_t current, uint8_t more) {
  if (last == LastValue && current == CurValue && more == MoreLines) return;
  // Compared with the old value, so this comes before the assignment. The indicator only grows; a
  // smaller last line does not give cells back.
  if (last > LastValue) AskForWidth(IndicatorWidthFor(last));
  LastValue = last;
  CurValue = current;
  MoreLines = more;
  Show();
  DrawView();
}

void tBrNumInd::HandleEvent(cellui::TEvent& e) {
  tView::HandleEvent(e);
  if (e.What != cellui::evBroadcast || VScrollBar == nullptr) return;
  if (e.Command == cellui::cmScrollBarChanged) {
    // Here Info is the bar itself, while the indicator commands below pass the address of a
    // tIndParams. Handing MoreLines back keeps the flag, which the default argument would clear.
    if (e.Info == uintptr_t(VScrollBar)) SetValue(VScrollBar->Max, VScrollBar->Value, MoreLines);
    return;
  }
  // The range test relies on the four commands having consecutive values.
  if (e.Command < cmIndTotalSet || e.Command > cmIndEmpty || e.Info == 0) return;
  const auto* p = reinterpret_cast<const tIndParams*>(e.Info);
  if (p->Bar != VScrollBar) return;
  switch (e.Command) {
    case cmIndTotalSet:
      TotalCount = p->Value;
      DrawView();
      break;
    case cmIndTotalAdd:
      TotalCount += p->Value;
      DrawView();
      break;
    case cmIndMarkedSet:
      MarkedCount = p->Value;
      DrawView();
      break;
    case cmIndEmpty:
      // -1 is shown plus one, so an empty browser reads 0:0. A zero value takes the numbers from
      // the bar again.
      if (p->Value != 0)
        SetValue(-1, -1);
      else
        SetValue(VScrollBar->Max, VScrollBar->Value);
      break;
  }
}

}  // namespace browsers
