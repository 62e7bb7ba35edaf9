// The desktop: its background, the help-topic stack, window numbers, tiling and cascading.
#include <cmath>
#include <cstring>

#include "cellui/cellui.h"
#include "core/object_stream.h"

namespace cellui {

// Paints the desktop's background and manages the windows lying on it. The TDeskTop constructor
// inserts the background and makes the help stack; InsertDesktop then adds windows, taking their
// numbers from FirstWindowNumber. Tile and Cascade walk the sibling chain twice, once to count the
// tileable visible views and once to place them. The number limit is shared by the whole process
// and is open to change through WindowNumberLimit.
VT_DEFINE_CLASS(TBackground, tView, 30)
VT_DEFINE_CLASS(TStackForHelp, core::tSObject, 0)
VT_DEFINE_CLASS(TDeskTop, tGroup, 0)

namespace {
constexpr uint8_t kBackgroundPalette[] = {1, 1};
// One above the highest number searched. It starts at 1, so the first numbered window gets 1 and
// raises it to 2.
uint16_t g_window_limit = 1;
}  // namespace

uint16_t& WindowNumberLimit() { return g_window_limit; }

CloseAllWindowsProc& CloseAllWindowsHook() {
  static CloseAllWindowsProc hook = nullptr;
  return hook;
}

void CloseAllWindows() {
  if (CloseAllWindowsHook() != nullptr) CloseAllWindowsHook()();
}

// ---- Background -----------------------------------------------------------------------------

TBackground::TBackground() = default;
TBackground::TBackground(const tRect& bounds, char pattern) : tView(bounds), Pattern(pattern) {
  GrowMode = gfGrowHiX | gfGrowHiY;
}

core::PString TBackground::GetPalette() const { return kBackgroundPalette; }

void TBackground::Draw() {
  // The clamp keeps a negative Width from turning into a huge size_t.
  std::vector<uint16_t> b(size_t(std::max<int16_t>(Width, 0)) + kMaxCells);
  MoveChar(b.data(), Pattern, uint8_t(GetColor(1)), Width);
  WriteLine(0, 0, Width, Height, b.data());
}

// Stored form: the view, then the pattern character (1).
void TBackground::Store(core::tStream& s) {
  tView::Store(s);
  s.WriteU8(uint8_t(Pattern));
}

void TBackground::Load(core::tStream& s) {
  tView::Load(s);
  Pattern = char(s.ReadU8());
}

// ---- Help stack -----------------------------------------------------------------------------

TStackForHelp::TStackForHelp(uint16_t capacity, uint16_t item_size)
    : Capacity(capacity), ItemSize(item_size), Buffer(size_t(capacity) * item_size) {}

// Top is the index of the newest item, below 0 when the stack is empty. A full stack drops its
// oldest item: with capacity 7 and Top 6, six items shift down, Top goes to 5 and back to 6, and
// the new item lands there. The caller's item must hold ItemSize bytes.
void TStackForHelp::Push(const void* item) {
  if (Capacity == 0) return;
  if (Top + 1 >= Capacity) {
    std::memmove(Buffer.data(), Buffer.data() + ItemSize, size_t(Capacity - 1) * ItemSize);
    --Top;
  }
  ++Top;
  std::memcpy(Buffer.data() + size_t(Top) * ItemSize, item, ItemSize);
}

bool TStackForHelp::Pop(void* item) {
  // An empty stack leaves the caller's item untouched.
  if (Top < 0) return false;
  std::memcpy(item, Buffer.data() + size_t(Top) * ItemSize, ItemSize);
  --Top;
  return true;
}

// ---- Desktop --------------------------------------------------------------------------------

TDeskTop::TDeskTop() = default;

TDeskTop::TDeskTop(const tRect& bounds) : tGroup(bounds) {
  GrowMode = gfGrowHiX | gfGrowHiY;
  Background = InitBackground();
  if (Background != nullptr) Insert(Background);
  StackTopics = new TStackForHelp(7, 4);
  EventMask |= evIdle;
}

TDeskTop::~TDeskTop() { delete StackTopics; }

void TDeskTop::Done() {
  delete StackTopics;
  // Nulled so that the destructor's delete does nothing after Done.
  StackTopics = nullptr;
  tGroup::Done();
  Background = nullptr;
}

TBackground* TDeskTop::InitBackground() {
  tRect r;
  GetExtent(r);
  return new TBackground(r, char(0xB0));
}

void TDeskTop::HandleEvent(TEvent& e) {
  tGroup::HandleEvent(e);
  if (e.What != evCommand) return;
  if (e.Command == cmNext) {
    SelectNext(false);
    ClearEvent(e);
  } else if (e.Command == cmPrev) {
    // Sends the current window behind its siblings, directly in front of the background.
    if (Current != nullptr && Background != nullptr) Current->PutInFrontOf(Background);
    ClearEvent(e);
  }
}

// The array is big enough for every number a window holds, so no window writes past it.
int16_t TDeskTop::FirstWindowNumber() {
  // Numbers serve as indexes, so a window numbered 12 needs 13 entries even when the limit is
  // lower.
  size_t size = g_window_limit;
  for (tView* v = First(); v != nullptr; v = v->NextView())
    if (auto* w = dynamic_cast<tWindow*>(v); w != nullptr && w->Number > 0)
      size = std::max(size, size_t(w->Number) + 1);
  std::vector<uint8_t> numbers(size, 0);
  tWindowNumbers info{numbers.data(), numbers.size()};
  Message(this, evBroadcast, cmGetWindowNumbers, reinterpret_cast<uintptr_t>(&info));
  // The lowest gap wins: with 1 and 3 taken, the next window gets 2.
  for (size_t i = 1; i < g_window_limit && i < numbers.size(); ++i)
    if (numbers[i] == 0) return int16_t(i);
  // No gap was found, so the limit itself is handed out: with 1 to 3 taken and a limit of 4, the
  // result is 4 and the limit becomes 5. It stops growing at 0x7FFF, the largest int16_t.
  int16_t n = int16_t(g_window_limit);
  if (g_window_limit < 0x7FFF) ++g_window_limit;
  return n;
}

void TDeskTop::InsertDesktop(tView* view, bool numbered) {
  if (auto* w = dynamic_cast<tWindow*>(view)) {
    if (numbered) {
      // Chosen before Insert, while the new window is not yet among those asked.
      w->Number = FirstWindowNumber();
      w->EventMask |= evBroadcast;
    } else {
      w->Number = 0;
    }
  }
  Insert(view);
}

namespace {
bool Tileable(const tView* v) { return (v->Options & ofTileable) && (v->State & sfVisible); }
}  // namespace

void TDeskTop::Tile(const tRect& r) {
  int n = 0;
  for (tView* v = First(); v != nullptr; v = v->NextView()) n += Tileable(v);
  if (n == 0) return;
  // The integer root is corrected both ways in case the floating result is off by one.
  int s = int(std::sqrt(double(n)));
  while ((s + 1) * (s + 1) <= n) ++s;
  while (s * s > n) --s;
  if (n % s != 0 && n % (s + 1) == 0) ++s;
  // Prefers more rows than columns: 6 windows start with s = 2, then get 3 rows in 2 columns.
  if (s < n / s) s = n / s;
  int cols = n / s, rows = s;
  int w = r.B.X - r.A.X, h = r.B.Y - r.A.Y;
  if (w / cols == 0 || h / rows == 0) return;
  int left_over = n % cols;
  int p = n - 1;
  Lock();
  for (tView* v = First(); v != nullptr; v = v->NextView()) {
    if (!Tileable(v)) continue;
    // The first d cells fill the columns of normal height; the remaining columns take one row
    // more. Five windows give 2 columns, 2 rows and 1 left over, so d is 2: cells 0 and 1 go to
    // column 0, cells 2 to 4 to column 1.
    int d = (cols - left_over) * rows;
    int x, y, col_rows;
    if (p < d) {
      x = p / rows;
      y = p % rows;
      col_rows = rows;
    } else {
      x = (p - d) / (rows + 1) + (cols - left_over);
      y = (p - d) % (rows + 1);
      col_rows = rows + 1;
    }
    tRect nr;
    // Neighbours compute their common edge by the same formula, so rounding leaves no gap: width
    // 80 in 3 columns has edges at 0, 26, 53 and 80.
    nr.A.X = int16_t(r.A.X + int32_t(w) * x / cols);
    nr.B.X = int16_t(r.A.X + int32_t(w) * (x + 1) / cols);
    nr.A.Y = int16_t(r.A.Y + int32_t(h) * y / col_rows);
    nr.B.Y = int16_t(r.A.Y + int32_t(h) * (y + 1) / col_rows);
    v->Locate(nr);
    --p;
  }
  // The moves were drawn into nothing while locked: the buffer is filled again first.
  Redraw();
  Unlock();
}

void TDeskTop::Cascade(const tRect& r) {
  int n = 0;
  tView* back = nullptr;
  for (tView* v = First(); v != nullptr; v = v->NextView())
    if (Tileable(v)) ++n, back = v;
  if (n == 0) return;
  tPoint min, max;
  back->SizeLimits(min, max);
  // The minimum comes from the last tileable view in the chain. For three windows and a minimum of
  // 16 by 6, the area must be at least 19 by 9, else nothing moves.
  if (r.B.X - r.A.X - n < min.X || r.B.Y - r.A.Y - n < min.Y) return;
  int k = n - 1;
  Lock();
  for (tView* v = First(); v != nullptr; v = v->NextView()) {
    if (!Tileable(v)) continue;
    tRect nr = r;
    // The first view in the chain is shifted most, by n - 1, and the last by 0. The lower right
    // corner stays common to them.
    nr.A.X = int16_t(nr.A.X + k);
    nr.A.Y = int16_t(nr.A.Y + k);
    v->Locate(nr);
    --k;
  }
  Redraw();
  Unlock();
}

}  // namespace cellui
