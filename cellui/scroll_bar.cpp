// The scroll bar and the cursor-position indicator of editor windows.
//
// Scroll bar, after the view's block, little-endian, on disk (25 bytes):
//   Value, Min, Max, PgStep, ArStep (4 each), Chars (5)
// The indicator stores only its view part.
#include <algorithm>
#include <cstdio>

#include "cellui/cellui.h"

namespace cellui {

// Maps a value within Min..Max to a thumb cell and back, and tells the owner when the value moves.
// Mouse, keys and the short setters all end in SetParams, which lets listeners adjust the numbers,
// clamps them, redraws and calls ScrollDraw to broadcast the change. Thumb drags run under the
// scroll lock, so the owner hears of them once, at the end. Load writes the fields directly and
// then restores Min <= Value <= Max itself. The second class only displays what SetValue gives it
// and takes no input of its own.
VT_DEFINE_CLASS(tScrollBar, tView, 3)
VT_DEFINE_CLASS(tIndicator, tView, 73)

namespace {
// DrawPos uses the slots by index: 0 and 1 are the two ends, 2 the track, 3 the thumb, 4 the track
// when Max equals Min.
constexpr uint8_t kVChars[5] = {0x1E, 0x1F, 0xB1, 0xFE, 0xB2};
constexpr uint8_t kHChars[5] = {0x11, 0x10, 0xB1, 0xFE, 0xB2};
// DrawPos asks for index 1 for the track, 2 for the ends and 3 for the thumb.
constexpr uint8_t kScrollBarPalette[] = {3, 4, 5, 5};
constexpr uint8_t kIndicatorPalette[] = {3, 1, 2, 3};
// Above this range the thumb arithmetic works on values shifted by 5 bits.
constexpr int64_t kFineRange = 100000000;
}  // namespace

tScrollBar::tScrollBar() = default;

tScrollBar::tScrollBar(const tRect& bounds) : tView(bounds) {
  PgStep = 1;
  ArStep = 1;
  // A width of exactly one column makes the bar vertical. The characters are picked here once,
  // while GetSize, DrawPos and PartAt test Width again on each call.
  if (Width == 1) {
    GrowMode = gfGrowLoX | gfGrowHiX | gfGrowHiY;
    std::copy(std::begin(kVChars), std::end(kVChars), Chars);
  } else {
    GrowMode = gfGrowLoY | gfGrowHiX | gfGrowHiY;
    std::copy(std::begin(kHChars), std::end(kHChars), Chars);
  }
}

core::PString tScrollBar::GetPalette() const { return kScrollBarPalette; }

// The length is never below 3, so both ends and one thumb cell exist in the arithmetic even when
// the view is smaller; DrawPos clips to the real size when it writes.
int32_t tScrollBar::GetSize() const { return std::max<int32_t>(Width == 1 ? Height : Width, 3); }

// Gives the thumb cell, from 1 to s - 2, rounded to the nearest. With s = 10, range 0..100 and
// Value 50 it is (7 * 50 + 50) / 100 + 1 = 5. An empty range returns 1 early, which also avoids
// dividing by zero.
int32_t tScrollBar::GetPos() const {
  int64_t r = int64_t(Max) - Min;
  int64_t s = GetSize();
  if (r == 0) return 1;
  int64_t v = int64_t(Value) - Min;
  if (r <= kFineRange) return int32_t(((s - 3) * v + r / 2) / r + 1);
  // r >> 6 is half of the divisor r >> 5, so this rounds the same way as the fine branch. Value ==
  // Max still lands exactly on s - 2.
  return int32_t(((s - 3) * (v >> 5) + (r >> 6)) / (r >> 5) + 1);
}

void tScrollBar::Draw() { DrawPos(GetPos()); }

void tScrollBar::DrawPos(int32_t pos) {
  int32_t s = GetSize();
  std::vector<uint16_t> cells(static_cast<size_t>(s));
  auto cell = [this](uint8_t c, uint8_t color) { return uint16_t(c | (MapColor(color) << 8)); };
  cells[0] = cell(Chars[0], 2);
  bool empty = Max == Min;
  for (int32_t i = 1; i < s - 1; ++i) cells[i] = cell(empty ? Chars[4] : Chars[2], 1);
  if (!empty && pos >= 1 && pos < s - 1) cells[pos] = cell(Chars[3], 3);
  cells[s - 1] = cell(Chars[1], 2);
  if (Width == 1) {
    // A vertical bar goes out one row at a time, because its cells lie one after another in the
    // buffer but one below another on screen.
    for (int y = 0; y < Height && y < s; ++y) WriteView(0, y, 1, &cells[y]);
  } else {
    WriteView(0, 0, std::min<int>(Width, s), cells.data());
  }
}

// The bar's own address travels as the event's Info, so an owner with two bars can tell which one
// moved.
void tScrollBar::ScrollDraw() {
  if (ScrollLockCount <= 0) Message(Owner, evBroadcast, cmScrollBarChanged, uintptr_t(this));
}

void tScrollBar::ScrollUnlock() {
  // Only the call that brings the count to zero broadcasts, and it does so even if the value did
  // not change meanwhile. An extra unlock is ignored.
  if (ScrollLockCount > 0 && --ScrollLockCount == 0) ScrollDraw();
}

// Bit 1 of the part picks PgStep over ArStep and bit 0 picks the direction: part 2 gives -PgStep,
// part 3 +PgStep. The 4 that PartAt adds for vertical bars leaves both bits alone.
int32_t tScrollBar::ScrollStep(int32_t part) {
  int32_t step = (part & 2) ? PgStep : ArStep;
  return (part & 1) ? step : -step;
}

void tScrollBar::SetParams(int32_t value, int32_t min, int32_t max, int32_t page_step,
                           int32_t arrow_step) {
  if (max < min) max = min;
  tEvent_ScrollParams params{value, min, max};
  // Listeners may change all three numbers here, so they are put in order and clamped again
  // afterwards; std::clamp needs min <= max.
  core::SendEvent(this, kEvScrollParams, &params);
  min = params.Min;
  max = std::max(params.Max, min);
  value = std::clamp(params.Value, min, max);
  if (value != Value || min != Min || max != Max) {
    Value = value;
    Min = min;
    Max = max;
    // The lock spans the redraw and the broadcast, so drawing done by the owner's reaction falls
    // under it too. It is released on both paths.
    Lock();
    try {
      DrawView();
      ScrollDraw();
    } catch (...) {
      Unlock();
      throw;
    }
    Unlock();
  }
  // The steps are stored even when nothing else changed, and only after the broadcast, so its
  // handlers still see the old steps.
  PgStep = page_step;
  ArStep = arrow_step;
}

void tScrollBar::SetRange(int32_t min, int32_t max) { SetParams(Value, min, max, PgStep, ArStep); }
void tScrollBar::SetStep(int32_t page_step, int32_t arrow_step) {
  SetParams(Value, Min, Max, page_step, arrow_step);
}
void tScrollBar::SetValue(int32_t value) { SetParams(value, Min, Max, PgStep, ArStep); }

int32_t tScrollBar::PartAt(tPoint local) const {
  // One cell around the view still counts as a hit, so a slightly stray pointer keeps its part.
  if (local.X < -1 || local.Y < -1 || local.X > Width || local.Y > Height) return -1;
  int32_t p = GetPos();
  int32_t s = GetSize();
  int32_t m = Width == 1 ? local.Y : local.X;
  int32_t part;
  // The thumb is tested first and returned without the vertical offset, so sbIndicator is the same
  // for both directions.
  if (m == p) return sbIndicator;
  if (m <= 0) part = sbLeftArrow;
  else if (m < p) part = sbPageLeft;
  else if (m < s - 1) part = sbPageRight;
  else part = sbRightArrow;
  if (Width == 1) part += 4;
  return part;
}

void tScrollBar::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (e.What == evMouseDown) {
    Message(Owner, evBroadcast, cmScrollBarClicked, uintptr_t(this));
    tPoint local;
    MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
    int32_t part = PartAt(local);
    if (part < 0) return;
    SetCapture();
    struct Release {
      tView* v;
      ~Release() { v->ReleaseCapture(); }
    } release{this};
    int32_t s = GetSize();
    if (part == sbIndicator) {
      ScrollLock();
      try {
        int32_t last = GetPos();
        while (MouseEvent(e, evMouseMove)) {
          MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
          if (local.X < -1 || local.Y < -1 || local.X > Width || local.Y > Height) continue;
          int32_t i = std::clamp<int32_t>(Width == 1 ? local.Y : local.X, 1, std::max(1, s - 2));
          // Movement within one cell is ignored, so holding the thumb still does not round the
          // value. The second test keeps gsteps above zero for the divisions below.
          if (i == last || s - 1 <= 2) continue;
          last = i;
          int64_t r = int64_t(Max) - Min, gsteps = s - 3;
          int64_t v;
          // The inverse of GetPos: with s = 10, range 0..100 and i = 5 it gives (400 + 3) / 7 =
          // 57, which GetPos maps back to cell 5. In the coarse branch, multiples of 32 could miss
          // Max, so the last cell sets it directly.
          if (r <= kFineRange) v = Min + (r * (i - 1) + gsteps / 2) / gsteps;
          else if (i == s - 2) v = Max;
          else v = Min + ((r / 32) * (i - 1) + gsteps / 64) / gsteps * 32;
          SetValue(int32_t(std::clamp<int64_t>(v, Min, Max)));
        }
      } catch (...) {
        ScrollUnlock();
        throw;
      }
      ScrollUnlock();
    } else {
      SetValue(Value + ScrollStep(part));
      while (MouseEvent(e, evMouseAuto)) {
        MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
        // Repeats only while the pointer is on the part first pressed; once the thumb reaches the
        // pointer, the part differs and paging stops.
        if (PartAt(local) == part) SetValue(Value + ScrollStep(part));
      }
    }
    ClearEvent(e);
    return;
  }
  if (e.What == evKeyDown && (State & sfVisible)) {
    int32_t part = -1;
    int64_t target = 0;
    bool absolute = false;
    if (Height == 1) {
      switch (e.KeyCode) {
        case kbLeft: part = sbLeftArrow; break;
        case kbRight: part = sbRightArrow; break;
        case kbCtrlLeft: part = sbPageLeft; break;
        case kbCtrlRight: part = sbPageRight; break;
        case kbHome: absolute = true; target = Min; break;
        case kbEnd: absolute = true; target = Max; break;
      }
    } else {
      switch (e.KeyCode) {
        case kbUp: part = sbUpArrow; break;
        case kbDown: part = sbDownArrow; break;
        case kbPgUp: part = sbPageUp; break;
        case kbPgDn: part = sbPageDown; break;
        case kbCtrlPgUp: absolute = true; target = Min; break;
        case kbCtrlPgDn: absolute = true; target = Max; break;
      }
    }
    if (part < 0 && !absolute) return;
    Message(Owner, evBroadcast, cmScrollBarClicked, uintptr_t(this));
    // Summed in 64 bits and cut to 32, so a step near the integer limits cannot wrap; SetParams
    // then clamps to the range.
    if (!absolute) target = int64_t(Value) + ScrollStep(part);
    SetValue(int32_t(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
    ClearEvent(e);
  }
}

void tScrollBar::Store(core::tStream& s) {
  tView::Store(s);
  s.WriteI32(Value);
  s.WriteI32(Min);
  s.WriteI32(Max);
  s.WriteI32(PgStep);
  s.WriteI32(ArStep);
  s.WriteRaw(Chars, sizeof Chars);
}

void tScrollBar::Load(core::tStream& s) {
  tView::Load(s);
  Value = s.ReadI32();
  Min = s.ReadI32();
  Max = s.ReadI32();
  PgStep = s.ReadI32();
  ArStep = s.ReadI32();
  s.ReadRaw(Chars, sizeof Chars);
  // A damaged range is kept in order, so the thumb arithmetic stays sound.
  if (Max < Min) Max = Min;
  Value = std::clamp(Value, Min, Max);
}

// ---- Indicator ------------------------------------------------------------------------------

tIndicator::tIndicator() = default;

tIndicator::tIndicator(const tRect& bounds) : tView(bounds) { GrowMode = gfGrowLoY | gfGrowHiY; }

core::PString tIndicator::GetPalette() const { return kIndicatorPalette; }

void tIndicator::Draw() {
  uint8_t frame = 0xC4, color = 1;
  if (State & sfDragging) {
    color = 3;
  } else if (State & sfActive) {
    frame = 0xCD;
    color = 2;
  }
  std::vector<uint16_t> cells(size_t(std::max<int>(Width, 0)),
                              uint16_t(frame | (MapColor(color) << 8)));
  if (Modified && !cells.empty()) cells[0] = uint16_t(0x0F | (cells[0] & 0xFF00));
  char text[32];
  std::snprintf(text, sizeof text, " %d:%d ", Location.Y + 1, Location.X + 1);
  std::string_view t(text);
  // Puts the colon in column 7 whatever the line number's length: for " 12:5 " the colon has index
  // 3, start is 4, and 4 + 3 = 7. Cells outside a narrow view are skipped below.
  int start = 8 - int(t.find(':') + 1);
  for (size_t i = 0; i < t.size(); ++i) {
    int c = start + int(i);
    if (c >= 0 && c < int(cells.size())) cells[c] = uint16_t(uint8_t(t[i]) | (cells[c] & 0xFF00));
  }
  WriteView(0, 0, int(cells.size()), cells.data());
}

void tIndicator::DoSetState(uint16_t flag, bool enable) {
  tView::DoSetState(flag, enable);
  // Draw picks its frame and colour from these two flags, so a change of either needs a redraw.
  if (flag == sfDragging || flag == sfActive) DrawView();
}

void tIndicator::SetValue(tPoint location, bool modified) {
  if (location == Location && modified == Modified) return;
  Location = location;
  Modified = modified;
  DrawView();
}

}  // namespace cellui
