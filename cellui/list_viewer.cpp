// The list viewer: items in columns with a focused item, moved by keys, the mouse and the
// vertical bar, whose value is the focused item.
//
// Stored form, after the view's block, little-endian:
//   horizontal bar, vertical bar (sibling references, 2 each),
//   NumCols, TopItem, FocusedItem, Range (2 each)
// A stored column count loads brought into 1 .. the largest screen's width.
#include <algorithm>
#include <vector>

#include "cellui/cellui.h"

namespace cellui {

// Shows Range items in columns filled from top to bottom, starting at TopItem, and keeps one of
// them focused. Keys, the mouse and the vertical bar all end in FocusItemNum, which clamps the
// number and calls FocusItem to store it, move the bar and scroll. The bar's change broadcast
// comes back to HandleEvent, which focuses the bar's value. Descendants supply the strings by
// overriding GetText, and choosing an item is reported to the owner as a broadcast.
VT_DEFINE_CLASS(tListViewer, tView, 5)

namespace {
// Five entries follow the length. Draw uses 1 for items while lit, 2 while not, 3 for the focused
// item, 4 for selected ones and 5 for the dividers.
constexpr uint8_t kListViewerPalette[] = {5, 0x1A, 0x1A, 0x1B, 0x1C, 0x1D};
// Mouse tracking outside the view moves the focus on every n-th auto-repeat.
constexpr int kAutoRepeatsPerStep = 4;
}  // namespace

tListViewer::tListViewer() = default;

tListViewer::tListViewer(const tRect& bounds, int16_t num_cols, tScrollBar* h_bar,
                         tScrollBar* v_bar)
    : tView(bounds), HScrollBar(h_bar), VScrollBar(v_bar), NumCols(std::max<int16_t>(num_cols, 1)) {
  Options |= ofSelectable | ofFirstClick;
  // The scroll bars report through broadcasts, which HandleEvent handles.
  EventMask |= evBroadcast;
  if (VScrollBar) {
    // In one column a page keeps one line of the previous one in view. With more columns a page is
    // a full view and an arrow step is a column.
    if (NumCols == 1) VScrollBar->SetStep(Height - 1, 1);
    else VScrollBar->SetStep(NumCols * Height, Height);
  }
  if (HScrollBar) HScrollBar->SetStep(Width / NumCols, 1);
}

core::PString tListViewer::GetPalette() const { return kListViewerPalette; }

void tListViewer::Store(core::tStream& s) {
  tView::Store(s);
  PutPeerViewPtr(s, HScrollBar);
  PutPeerViewPtr(s, VScrollBar);
  s.WriteI16(NumCols);
  s.WriteI16(TopItem);
  s.WriteI16(FocusedItem);
  s.WriteI16(Range);
}

void tListViewer::Load(core::tStream& s) {
  tView::Load(s);
  GetPeerViewPtr(s, HScrollBar);
  GetPeerViewPtr(s, VScrollBar);
  // A column takes at least a cell: no screen shows more columns than it is wide.
  NumCols = std::clamp<int16_t>(s.ReadI16(), 1, kMaxScreenSize);
  TopItem = s.ReadI16();
  FocusedItem = s.ReadI16();
  Range = s.ReadI16();
  // Negative numbers are refused, but a focus or top past the range is accepted; the code that
  // reads items compares with Range.
  if (TopItem < 0 || FocusedItem < 0 || Range < 0) s.RaiseException(core::stReadError, 0);
}

void tListViewer::ChangeBounds(const tRect& bounds) {
  tView::ChangeBounds(bounds);
  // The bar's own arrow step is passed back, so just the page follows the new size.
  if (HScrollBar) HScrollBar->SetStep(Width / NumCols, HScrollBar->ArStep);
  if (VScrollBar) VScrollBar->SetStep(Height, VScrollBar->ArStep);
}

void tListViewer::SetRange(int16_t range) {
  Range = range;
  if (VScrollBar == nullptr) return;
  // With a range of 5, a focus of 6 goes back to 0 and a focus of 5 stays.
  if (range < FocusedItem) FocusedItem = 0;
  // A focus equal to the new range stays; only its text is gone.
  setting_range_ = true;
  try {
    // A change broadcast sent during this call would make HandleEvent move the focus;
    // setting_range_ holds that off, and the catch clears it so a failure does not leave the bar
    // ignored.
    VScrollBar->SetParams(FocusedItem, 0, range - 1, VScrollBar->PgStep, VScrollBar->ArStep);
  } catch (...) {
    setting_range_ = false;
    throw;
  }
  setting_range_ = false;
}

std::string tListViewer::GetText(int16_t, int16_t) { return {}; }

void tListViewer::SelectItem(int16_t) {
  Message(Owner, evBroadcast, cmListItemSelected, uintptr_t(this));
}

void tListViewer::FocusItem(int16_t item) {
  if (item < 0 || item >= Range) return;
  // Stored before the bar is set, since the bar's broadcast can lead back here with the same item.
  FocusedItem = item;
  if (VScrollBar) VScrollBar->SetValue(item);
  // The column arithmetic below divides by Height.
  if (Height <= 0) return;
  if (item < TopItem) {
    // With several columns TopItem stays on a column start: at Height 10, going up to item 13
    // gives 10.
    TopItem = NumCols == 1 ? item : int16_t(item - item % Height);
  } else if (item >= TopItem + Height * NumCols) {
    // Scrolls just far enough to show the item last. At Height 10, item 25 in one column gives top
    // 16; item 47 in three columns gives 47 - 7 - 20 = 20, with the item in the third column.
    TopItem = NumCols == 1 ? int16_t(item - Height + 1)
                           : int16_t(item - item % Height - Height * (NumCols - 1));
  }
}

void tListViewer::FocusItemNum(int item) {
  // An empty list has no valid item, and clamp must not get an upper bound of -1.
  if (Range == 0) return;
  FocusItem(int16_t(std::clamp(item, 0, Range - 1)));
}

void tListViewer::DoSetState(uint16_t flag, bool enable) {
  tView::DoSetState(flag, enable);
  if (!(flag & (sfSelected | sfActive))) return;
  // The bars are visible just while the view is active.
  for (tScrollBar* bar : {HScrollBar, VScrollBar}) {
    if (bar == nullptr) continue;
    if (GetState(sfActive)) bar->Show();
    else bar->Hide();
  }
  DrawView();
}

void tListViewer::Draw() {
  if (Width <= 0 || Height <= 0) return;
  const bool lit = GetState(sfSelected | sfActive);
  const uint16_t normal = GetColor(lit ? 1 : 2);
  const uint16_t focused = GetColor(3);
  const uint16_t selected = GetColor(4);
  const uint8_t divider = uint8_t(GetColor(5));
  // The indent counts from the bar's start: a history's bar starts at 1.
  const int indent = HScrollBar ? std::max(HScrollBar->Value - HScrollBar->Min, 0) : 0;
  // The extra cell is the divider. Width 20 with 2 columns gives 11 cells each, so the second
  // starts at 11 and its divider, in cell 21, falls outside the view.
  const int col_width = Width / NumCols + 1;
  const bool markers = ViewSettings().ShowMarkers;
  // Columns that start past the view's width are not drawn: nobody could see them.
  const int shown_cols = std::min<int>(NumCols, (Width + col_width - 1) / col_width);
  std::vector<uint16_t> line(size_t(shown_cols) * col_width + kMaxCells);
  for (int i = 0; i < Height; ++i) {
    for (int j = 0; j < shown_cols; ++j) {
      // At Height 10 and TopItem 20, row 3 of the second column shows item 33.
      const int item = j * Height + i + TopItem;
      const int cur = j * col_width;
      uint16_t color = normal;
      char left = ' ', right = ' ';
      if (lit && item == FocusedItem && Range > 0) {
        color = focused;
        SetCursor(int16_t(cur + 1), int16_t(i));
        left = kMarkers[0];
        right = kMarkers[1];
      } else if (item < Range && IsSelected(int16_t(item))) {
        color = selected;
        left = kMarkers[2];
        right = kMarkers[3];
      }
      MoveChar(&line[size_t(cur)], ' ', uint8_t(color), col_width);
      if (item < Range) {
        // Enough text is asked for to fill the column after the first indent characters are
        // dropped. A text no longer than the indent shows as empty, which also keeps substr in
        // range.
        std::string text = GetText(int16_t(item), int16_t(col_width + indent));
        text = indent < int(text.size()) ? text.substr(size_t(indent), size_t(col_width)) : "";
        MoveStr(&line[size_t(cur) + 1], text.substr(0, size_t(std::max(0, col_width - 1))),
                uint8_t(color));
        if (markers) {
          line[size_t(cur)] = uint16_t((line[size_t(cur)] & 0xFF00) | uint8_t(left));
          // The right marker sits just before the divider; a one-cell column has no room for it.
          if (col_width >= 2)
            line[size_t(cur + col_width - 2)] =
                uint16_t((line[size_t(cur + col_width - 2)] & 0xFF00) | uint8_t(right));
        }
      }
      MoveChar(&line[size_t(cur + col_width - 1)], char(0xB3), divider, 1);
    }
    WriteLine(0, i, Width, 1, line.data());
  }
}

void tListViewer::TrackMouse(TEvent& e) {
  const int col_width = Width / NumCols + 1;
  // Saved now, because MouseEvent replaces e during tracking.
  const bool dbl = e.Double != 0;
  // The inverse of Draw's layout. The result can lie past the range, and FocusItemNum clamps it.
  auto item_at = [&](tPoint p) { return p.Y + Height * (p.X / col_width) + TopItem; };
  tPoint local;
  MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
  int new_item = MouseInView({int16_t(e.X), int16_t(e.Y)}) ? item_at(local) : FocusedItem;
  int old_item = FocusedItem;
  if (new_item != old_item) {
    FocusItemNum(new_item);
    DrawView();
  }
  int autos = 0;
  SetCapture();
  // Releases the capture on the way out even if an exception leaves the loop.
  struct Release {
    tView* v;
    ~Release() { v->ReleaseCapture(); }
  } release{this};
  while (MouseEvent(e, evMouseMove | evMouseAuto)) {
    tPoint at{int16_t(e.X), int16_t(e.Y)};
    MakeLocal(at, local);
    if (MouseInView(at)) {
      // Inside the view the focus follows the mouse at once. Outside, just auto-repeats count, and
      // every fourth one takes a step.
      new_item = item_at(local);
    } else if (e.What == evMouseAuto && ++autos % kAutoRepeatsPerStep == 0) {
      const int f = FocusedItem;
      // One column steps by an item above or below the view. Several columns step by a column to
      // the left or right.
      if (NumCols == 1) {
        if (local.Y < 0) new_item = f - 1;
        else if (local.Y >= Height) new_item = f + 1;
      } else if (local.X < 0) {
        new_item = f - Height;
      } else if (local.X >= Width) {
        new_item = f + Height;
      } else if (local.Y < 0) {
        // Above the view the focus goes to the top of its column, below it to the bottom: at
        // Height 10, focus 23 gives 20 or 29.
        new_item = f - f % std::max<int>(Height, 1);
      } else if (local.Y > Height) {
        new_item = f - f % std::max<int>(Height, 1) + Height - 1;
      }
    }
    if (new_item != old_item) {
      FocusItemNum(new_item);
      DrawView();
      old_item = new_item;
    }
  }
  FocusItemNum(new_item);
  DrawView();
  // A double click counts from the press or from the last event of the tracking; the range test
  // leaves out an empty list.
  if ((dbl || e.Double) && FocusedItem < Range) SelectItem(FocusedItem);
  ClearEvent(e);
}

// Returns false with the event untouched for keys it does not use. The targets may lie outside the
// list, since FocusItemNum clamps them.
bool tListViewer::HandleKey(TEvent& e) {
  int item;
  const int page = Height * NumCols;
  if (char(e.KeyCode & 0xFF) == ' ' && FocusedItem < Range) {
    SelectItem(FocusedItem);
    item = FocusedItem;
  } else {
    switch (e.KeyCode) {
      // Home and End stay within the visible page; Ctrl+PgUp and Ctrl+PgDn go to the ends of the
      // list.
      case kbHome: item = TopItem; break;
      case kbUp: item = FocusedItem - 1; break;
      case kbDown: item = FocusedItem + 1; break;
      case kbPgUp: item = FocusedItem - page; break;
      case kbPgDn: item = FocusedItem + page; break;
      case kbEnd: item = TopItem + page - 1; break;
      case kbCtrlPgUp: item = 0; break;
      case kbCtrlPgDn: item = Range - 1; break;
      case kbLeft:
      case kbRight:
        // A single column leaves Left and Right to others.
        if (NumCols < 2) return false;
        item = FocusedItem + (e.KeyCode == kbLeft ? -Height : Height);
        break;
      default: return false;
    }
  }
  FocusItemNum(item);
  DrawView();
  ClearEvent(e);
  return true;
}

void tListViewer::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (e.What == evMouseDown) {
    TrackMouse(e);
  } else if (e.What == evKeyDown) {
    HandleKey(e);
  } else if (e.What == evBroadcast) {
    // Info holds the address of the string to fill.
    if (e.Command == cmGetSelection && e.Info != 0) {
      // An item past the range has no text, whatever a descendant would answer.
      auto* out = reinterpret_cast<std::string*>(e.Info);
      *out = FocusedItem < Range ? GetText(FocusedItem, 255).substr(0, 255) : std::string();
      ClearEvent(e);
      return;
    }
    if (!(Options & ofSelectable)) return;
    // Info names the sending bar, so broadcasts of other bars are ignored. The null tests keep a
    // missing bar from matching an Info of 0.
    const bool own_h = HScrollBar != nullptr && e.Info == uintptr_t(HScrollBar);
    const bool own_v = VScrollBar != nullptr && e.Info == uintptr_t(VScrollBar);
    if (e.Command == cmScrollBarClicked && (own_h || own_v)) {
      Select();
    } else if (e.Command == cmScrollBarChanged && own_v && !setting_range_) {
      FocusItemNum(VScrollBar->Value);
      DrawView();
    } else if (e.Command == cmScrollBarChanged && own_h) {
      // Draw reads the horizontal bar's value itself, so redrawing is enough.
      DrawView();
    }
  }
}

}  // namespace cellui
