// The window and its frame: frame lines with the junctions of framed subviews, the number,
// the title and the icons; close, zoom, move and resize by mouse and keys.
//
// Window, after the group's form, little-endian, on disk:
//   Flags (1), ZoomRect A.X A.Y B.X B.Y (2 each), Number (2), Palette (2),
//   frame as a subview index (2, 1-based, 0 none), Title (short string)
// The frame stores only its view part.
#include <algorithm>

#include "cellui/cellui.h"
#include "cellui/view_internal.h"

namespace cellui {

// Draws a window's border and turns mouse, key and command events into closing, zooming, moving
// and resizing. The frame is a subview of its window and reads the window's flags, number, title
// and size limits while drawing. A click on an icon is posted as a command carrying the window's
// address and acted on later in the window's HandleEvent, whereas a drag goes straight to
// DragWindow. Selecting the window makes it active and enables its commands; the active state
// brings the double lines and the icons.
VT_DEFINE_CLASS(tFrame, tView, 2)
VT_DEFINE_CLASS(tWindow, tGroup, 7)

namespace {

// Mask (up 1, right 2, down 4, left 8, double 16) to its line character.
constexpr uint8_t kFrameChars[32] = {
    0x20, 0x20, 0x20, 0xC0, 0x20, 0xB3, 0xDA, 0xC3, 0x20, 0xD9, 0xC4, 0xC1, 0xBF, 0xB4, 0xC2, 0xC5,
    0x20, 0x20, 0x20, 0xC8, 0x20, 0xBA, 0xC9, 0xC7, 0x20, 0xBC, 0xCD, 0xCF, 0xBB, 0xB6, 0xD1, 0x20};
// Left, middle and right masks of the top, middle and bottom rows; single then double lines.
constexpr uint8_t kInitFrame[18] = {0x06, 0x0A, 0x0C, 0x05, 0x00, 0x05, 0x03, 0x0A, 0x09,
                                    0x16, 0x1A, 0x1C, 0x15, 0x00, 0x15, 0x13, 0x1A, 0x19};
// The first byte is the count of entries that follow. A colour index is looked up here and then in
// the window's palette: the active pair 0x0503 takes entries 3 and 5, giving 2 and 3, which window
// palette 0 turns into 0x09 and 0x0A.
constexpr uint8_t kFramePalette[] = {5, 1, 1, 2, 2, 3};
constexpr uint8_t kWindowPalettes[3][14] = {
    {13, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x49, 0x4A, 0x4B, 0x4C, 0x55},
    {13, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x4D, 0x4E, 0x4F, 0x50, 0x56},
    {13, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x51, 0x52, 0x53, 0x54, 0x57},
};
constexpr char kCloseIcon[] = "[~\xFE~]";
constexpr char kClosePressed[] = "[~\x0F~]";
constexpr char kResizeCorner[] = "~\xC4\xD9~";

}  // namespace

// ---- Frame ----------------------------------------------------------------------------------

tFrame::tFrame() = default;

tFrame::tFrame(const tRect& bounds) : tView(bounds) {
  GrowMode = gfGrowHiX | gfGrowHiY;
  EventMask |= evBroadcast;
}

core::PString tFrame::GetPalette() const { return kFramePalette; }

tWindow* tFrame::Window() const { return dynamic_cast<tWindow*>(Owner); }

// Builds row y as line masks and turns them into characters at the end. n selects the left, middle
// and right masks in kInitFrame: 0, 3 and 6 are the single top, middle and bottom rows, 9, 12 and
// 15 the double ones.
void tFrame::FrameLine(std::vector<uint16_t>& line, int y, int n, uint8_t color) {
  int w = Width;
  std::vector<uint8_t> mask(size_t(w), kInitFrame[n + 1]);
  mask[0] = kInitFrame[n];
  mask[size_t(w) - 1] = kInitFrame[n + 2];
  if (Owner != nullptr) {
    for (tView* v = Owner->First(); v != nullptr && v != this; v = v->NextView()) {
      if ((v->Options & ofFramed) == 0 || (v->State & sfVisible) == 0) continue;
      int t = y - v->Top;
      if (t < -1 || t > v->Height) continue;
      // t is the row within the subview, -1 just above it and Height just below. The low byte is
      // the left side's mask, low xor high the right side's: above, 0x06 and 0x06 ^ 0x0A = 0x0C;
      // below, 0x03 and 0x09; beside it, 0x05 twice with no horizontal.
      uint16_t pair = t == -1 ? 0x0A06 : t < v->Height ? 0x0005 : 0x0A03;
      uint8_t lo = uint8_t(pair), hi = uint8_t(pair >> 8);
      // Clipped so that x1 - 1 is at least 0 and x2 at most w - 1, the outermost cells written
      // below.
      int x1 = std::max<int>(v->Left, 1);
      int x2 = std::min<int>(v->Left + v->Width, w - 1);
      if (x1 >= x2) continue;
      // OR joins these lines with the ones already there: a single left edge 0x05 with 0x06
      // becomes 0x07, character 0xC3; the double edge 0x15 becomes 0x17, character 0xC7.
      mask[size_t(x1) - 1] |= lo;
      mask[size_t(x2)] |= uint8_t(lo ^ hi);
      if (hi != 0)
        for (int x = x1; x < x2; ++x) mask[size_t(x)] |= hi;
    }
  }
  for (int x = 0; x < w; ++x) line[size_t(x)] = uint16_t(kFrameChars[mask[size_t(x)] & 31] | (color << 8));
}

void tFrame::Draw() {
  if (Width < 2 || Height < 1) return;
  uint16_t frame_pair, title_pair;
  int f;
  if (State & sfDragging) {
    frame_pair = 0x0505, title_pair = 0x0005, f = 0;
  } else if (!(State & sfActive)) {
    frame_pair = 0x0101, title_pair = 0x0002, f = 0;
  } else {
    frame_pair = 0x0503, title_pair = 0x0004, f = 9;
  }
  uint16_t c_frame = GetColor(frame_pair);
  uint8_t c_title = uint8_t(GetColor(title_pair));
  tWindow* window = Window();
  uint8_t flags = window ? window->Flags : 0;
  int w = Width;
  int l = w - 10;
  if (flags & (wfClose | wfZoom)) l -= 6;
  std::vector<uint16_t> b(size_t(w) + kMaxCells);
  FrameLine(b, 0, f, uint8_t(c_frame));
  // Only 1 to 9 fit the single cell. The zoom icon fills columns w - 5 to w - 3, so beside it the
  // digit moves to w - 7.
  if (window != nullptr && window->Number > 0 && window->Number < 10) {
    l -= 4;
    int i = (flags & wfZoom) ? w - 7 : w - 3;
    if (i >= 0 && i < w) b[size_t(i)] = uint16_t((b[size_t(i)] & 0xFF00) | ('0' + window->Number));
  }
  std::string title = window ? window->GetTitle(int16_t(l)) : std::string();
  if (!title.empty()) {
    // The text is clipped here whatever length GetTitle returns. With w = 40 and a title of 5, i
    // is 17: text in columns 17 to 21, blanks in 16 and 22.
    int len = std::min<int>(int(title.size()), std::max(w - 10, 0));
    int i = (w - len) / 2;
    auto put = [&](int x, uint8_t c) {
      if (x >= 0 && x < w) b[size_t(x)] = uint16_t(c | (c_title << 8));
    };
    put(i - 1, ' ');
    for (int k = 0; k < len; ++k) put(i + k, uint8_t(title[size_t(k)]));
    put(i + len, ' ');
  }
  if (State & sfActive) {
    if ((flags & wfClose) && w >= 5) MoveCStr(&b[2], FrameMode == 1 ? kClosePressed : kCloseIcon, c_frame);
    if ((flags & wfZoom) && w >= 5) {
      char icon[] = "[~\x18~]";
      tPoint min, max;
      // flags is 0 without a window, so window is not null here. The symbol changes at the maximum
      // size, the same test by which Zoom decides to restore.
      window->SizeLimits(min, max);
      if (FrameMode == 2) icon[2] = '\x0F';
      else if (window->Width == max.X && window->Height == max.Y) icon[2] = '\x12';
      MoveCStr(&b[size_t(w) - 5], icon, c_frame);
    }
  }
  WriteView(0, 0, w, b.data());
  for (int y = 1; y <= Height - 2; ++y) {
    FrameLine(b, y, f + 3, uint8_t(c_frame));
    WriteView(0, y, w, b.data());
  }
  if (Height >= 2) {
    FrameLine(b, Height - 1, f + 6, uint8_t(c_frame));
    if ((State & sfActive) && (flags & wfGrow)) MoveCStr(&b[size_t(w) - 2], kResizeCorner, c_frame);
    WriteView(0, Height - 1, w, b.data());
  }
}

void tFrame::DoSetState(uint16_t flag, bool enable) {
  tView::DoSetState(flag, enable);
  if (flag == sfActive || flag == sfDragging) DrawView();
}

// Follows the held button over columns from..to of row 0 and answers whether it was released
// there. FrameMode is mode on the icon and 0 off it, with a redraw only when that changes. The
// last drawing may still show the pressed icon, so the caller redraws.
bool tFrame::TrackIcon(TEvent& e, int from, int to, uint16_t mode) {
  tPoint local;
  auto on_icon = [&] {
    MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
    return local.Y == 0 && local.X >= from && local.X <= to;
  };
  SetCapture();
  FrameMode = mode;
  DrawView();
  bool on = true;
  try {
    while (MouseEvent(e, evMouseMove | evMouseAuto)) {
      uint16_t now = on_icon() ? mode : 0;
      if (now != FrameMode) {
        FrameMode = now;
        DrawView();
      }
    }
    on = e.What == evMouseUp && on_icon();
  } catch (...) {
    // The capture and the pressed state must not outlive a failed loop, so both are undone before
    // the exception goes on.
    FrameMode = 0;
    ReleaseCapture();
    throw;
  }
  FrameMode = 0;
  ReleaseCapture();
  return on;
}

void tFrame::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (e.What != evMouseDown) return;
  tWindow* window = Window();
  if (window == nullptr) return;
  tPoint local;
  MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
  bool active = (State & sfActive) != 0;
  // Posted rather than carried out, because cmClose can destroy the window and this frame with it,
  // while the code after the call still redraws the frame. Info names the window, so that other
  // windows ignore the command.
  auto put = [&](uint16_t command) {
    TEvent c;
    c.What = evCommand;
    c.Command = command;
    c.Info = reinterpret_cast<uintptr_t>(window);
    PutEvent(c);
  };
  uint8_t mode = 0;
  if (local.Y == 0) {
    if ((window->Flags & wfClose) && active && local.X >= 2 && local.X <= 4) {
      if (TrackIcon(e, 2, 4, 1)) put(cmClose);
      ClearEvent(e);
      DrawView();
      return;
    }
    if ((window->Flags & wfZoom) && active &&
        (e.Double || (local.X >= Width - 5 && local.X <= Width - 3))) {
      if (e.Double || TrackIcon(e, Width - 5, Width - 3, 2)) put(cmZoom);
      ClearEvent(e);
      DrawView();
      return;
    }
    if (window->Flags & wfMove) mode = dmDragMove;
  } else if (active && local.X >= Width - 2 && local.Y >= Height - 1) {
    if (window->Flags & wfGrow) mode = dmDragGrow;
  }
  if (mode == 0) return;
  window->DragWindow(e, mode);
  ClearEvent(e);
}

// ---- Window ---------------------------------------------------------------------------------

tWindow::tWindow() = default;

tWindow::tWindow(const tRect& bounds, std::string_view title, int16_t number) : tGroup(bounds) {
  State |= sfShadow;
  Options |= ofSelectable | ofTopSelect;
  GrowMode = gfGrowAll | gfGrowRel;
  Flags = wfMove | wfGrow | wfClose | wfZoom;
  Title = title;
  Number = number;
  Palette = 0;
  InitFrame();
  if (Frame != nullptr) Insert(Frame);
  ZoomRect = bounds;
  HelpCtx = 1200;
}

void tWindow::InitFrame() {
  tRect r;
  GetExtent(r);
  Frame = new tFrame(r);
}

core::PString tWindow::GetPalette() const {
  return kWindowPalettes[Palette >= 0 && Palette <= 2 ? Palette : 0];
}

std::string tWindow::GetTitle(int16_t) { return Title; }

void tWindow::SetTitle(std::string_view title) {
  if (title.data() == Title.data()) return;
  Title = title;
  Redraw();
}

void tWindow::SizeLimits(tPoint& min, tPoint& max) {
  tView::SizeLimits(min, max);
  min = {kMinWinWidth, kMinWinHeight};
}

// Toggles by size alone, not position. A 40 by 10 window at 5,3 with a maximum of 80 by 23 saves
// 5,3,45,13 and becomes 0,0,80,23; the next call finds both sizes at the maximum and restores.
void tWindow::Zoom() {
  tPoint min, max;
  SizeLimits(min, max);
  if (Width != max.X || Height != max.Y) {
    GetBounds(ZoomRect);
    tRect r;
    core::tRect_Assign(r, 0, 0, max.X, max.Y);
    Locate(r);
  } else {
    Locate(ZoomRect);
  }
}

bool tWindow::Close() {
  if (!Valid(cmClose)) return false;
  DestroyView(this);
  return true;
}

// Places the bar on the frame's right or bottom line, clear of the corners. In a 40 by 10 window
// the vertical one gets 39,1,40,9 and the horizontal one 2,9,38,10.
tScrollBar* tWindow::StandardScrollBar(uint16_t options) {
  tRect r;
  GetExtent(r);
  if (options & sbVertical) core::tRect_Assign(r, int16_t(r.B.X - 1), int16_t(r.A.Y + 1), r.B.X, int16_t(r.B.Y - 1));
  else core::tRect_Assign(r, int16_t(r.A.X + 2), int16_t(r.B.Y - 1), int16_t(r.B.X - 2), r.B.Y);
  auto* bar = new tScrollBar(r);
  Insert(bar);
  if (options & sbHandleKeyboard) bar->Options |= ofPostProcess;
  return bar;
}

void tWindow::DragWindow(TEvent& e, uint8_t mode) {
  tRect limits;
  if (Owner != nullptr) Owner->GetExtent(limits);
  else core::tRect_Assign(limits, -0x7FFF, -0x7FFF, 0x7FFF, 0x7FFF);
  tPoint min, max;
  SizeLimits(min, max);
  DragView(e, uint8_t(mode | DragMode), limits, min, max);
}

void tWindow::HandleEvent(TEvent& e) {
  tGroup::HandleEvent(e);
  auto for_me = [&] { return e.Info == 0 || e.Info == reinterpret_cast<uintptr_t>(this); };
  if (e.What == evCommand) {
    switch (e.Command) {
      case cmClose:
        if ((Flags & wfClose) && for_me()) {
          if (State & sfModal) {
            TEvent c;
            c.What = evCommand;
            c.Command = cmCancel;
            PutEvent(c);
            ClearEvent(e);
          } else {
            // Taken before Close, since no member, ClearEvent included, may be used once it
            // succeeds. A refused close leaves the event uncleared.
            uintptr_t self = reinterpret_cast<uintptr_t>(this);
            if (Close()) {
              // The window is gone; only its address stays in the event.
              e.What = evNothing;
              e.Info = self;
            }
          }
        }
        break;
      case cmZoom:
        if ((Flags & wfZoom) && for_me()) {
          Zoom();
          ClearEvent(e);
        }
        break;
      case cmResize:
        if (Flags & (wfMove | wfGrow)) {
          // The flag bits are handed over as the drag mode, so wfMove and wfGrow must keep the
          // values of dmDragMove and dmDragGrow.
          DragWindow(e, Flags & (wfMove | wfGrow));
          ClearEvent(e);
        }
        break;
      case cmSelectNextView:
        FocusNext(false);
        ClearEvent(e);
        break;
      case cmSelectPrevView:
        FocusNext(true);
        ClearEvent(e);
        break;
    }
  } else if (e.What == evKeyDown) {
    if (e.KeyCode == kbTab) PutCommand(cmSelectNextView, e);
    else if (e.KeyCode == kbShiftTab) PutCommand(cmSelectPrevView, e);
  } else if (e.What == evBroadcast) {
    if (e.Command == cmSelectWindowNum && uint16_t(e.Info) == uint16_t(Number) &&
        (Options & ofSelectable)) {
      Select();
      ClearEvent(e);
    } else if (e.Command == cmGetWindowNumbers && Number > 0 && !(State & sfModal) && e.Info) {
      // The event stays uncleared so that other windows can mark their numbers too.
      auto* numbers = reinterpret_cast<tWindowNumbers*>(e.Info);
      if (numbers->Numbers != nullptr && size_t(Number) < numbers->Size)
        numbers->Numbers[Number] = 1;
    }
  }
}

void tWindow::DoSetState(uint16_t flag, bool enable) {
  // Run whether or not the group's part raises, so the active state and the enabled commands
  // follow the selection even then. Losing exposure while selected disables the commands as well.
  auto commands = [&] {
    if (flag == sfSelected) SetState(sfActive, enable);
    if (flag == sfSelected || (flag == sfExposed && (State & sfSelected))) {
      tCommandSet s = CommandSet({cmNext, cmPrev});
      if (Flags & (wfMove | wfGrow)) s.set(cmResize);
      if (Flags & wfClose) s.set(cmClose);
      if (Flags & wfZoom) s.set(cmZoom);
      SetCmdState(s, enable);
    }
  };
  try {
    tGroup::DoSetState(flag, enable);
  } catch (...) {
    commands();
    throw;
  }
  commands();
}

void tWindow::Store(core::tStream& s) {
  tGroup::Store(s);
  s.WriteU8(Flags);
  s.WriteI16(ZoomRect.A.X);
  s.WriteI16(ZoomRect.A.Y);
  s.WriteI16(ZoomRect.B.X);
  s.WriteI16(ZoomRect.B.Y);
  s.WriteI16(Number);
  s.WriteI16(Palette);
  PutSubViewPtr(s, Frame);
  s.WriteStr(std::string_view(Title));
}

void tWindow::Load(core::tStream& s) {
  tGroup::Load(s);
  Flags = s.ReadU8();
  ZoomRect.A.X = s.ReadI16();
  ZoomRect.A.Y = s.ReadI16();
  ZoomRect.B.X = s.ReadI16();
  ZoomRect.B.Y = s.ReadI16();
  Number = s.ReadI16();
  Palette = s.ReadI16();
  // The index refers to subviews that tGroup::Load has just read, so the base call must stay
  // first. Frame is null when the index names no tFrame.
  Frame = dynamic_cast<tFrame*>(GetSubViewPtr(s));
  s.ReadShortStr(Title);
}

}  // namespace cellui
