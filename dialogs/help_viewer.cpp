// The help viewer and its window.
#include "dialogs/help_viewer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/exception_show.h"
#include "core/file_streams.h"
#include "core/format.h"
#include "core/stream_registry.h"

namespace dialogs {

// Shows one help topic as scrolling text with a cursor and highlighted cross references, and wraps
// that viewer in a window that can be written to a stream. Keys, mouse and commands end up in
// HandleEvent, which moves the cursor position or changes the topic, then lets KeepCursor scroll
// and redraw. Drawing is also what ties the cursor to a reference: Draw sets Selected, and
// FollowSelected uses it. Topic changes pass through SwitchToTopic, while GoTopic and GoBack keep
// CurrentTopic and the desktop's topic stack in step with it. A topic must get its width before
// its reference table and line count are used.
VT_DEFINE_CLASS(THelpViewer, cellui::tScroller, 0)
VT_DEFINE_CLASS(THelpWindow, cellui::tWindow, 0x3100)

namespace {
// Draw asks for colours 1 to 3 through this palette: plain text, a reference, the selected
// reference.
constexpr uint8_t kViewerPalette[] = {3, 6, 7, 8};
constexpr uint8_t kWindowPalette[] = {8, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
constexpr uint16_t kHelpOnHelpCtx = 4;

// Works byte by byte, which suits CP866 text with one byte per character. Whatever is not in the
// list counts as part of a word, quotes and digits included.
bool IsWordBreak(char c) {
  static constexpr std::string_view kBreaks = " !()*+,-./:;=?\\^{}";
  return kBreaks.find(c) != std::string_view::npos;
}

// Unlocks on leaving the scope, also when an exception passes through, so a Lock cannot be left
// without its Unlock.
struct LockScope {
  cellui::tView* v;
  explicit LockScope(cellui::tView* view) : v(view) { v->Lock(); }
  ~LockScope() { v->Unlock(); }
};
}  // namespace

// Does nothing without a desktop or a stack; the viewer still works then, but has no way back.
void PushHelpTopic(uint16_t topic) {
  cellui::TDeskTop* d = cellui::Desktop();
  if (d == nullptr || d->StackTopics == nullptr) return;
  // The stack is handed a bare pointer and has its own ItemSize, so the buffer is at least that
  // large, with zeros past the two topic bytes. The low byte goes first: topic 258 is stored as 2,
  // 1. PopHelpTopic must read the same order.
  std::vector<uint8_t> item(std::max<size_t>(d->StackTopics->ItemSize, 2), 0);
  item[0] = uint8_t(topic);
  item[1] = uint8_t(topic >> 8);
  d->StackTopics->Push(item.data());
}

// On false the caller's topic is left untouched.
bool PopHelpTopic(uint16_t& topic) {
  cellui::TDeskTop* d = cellui::Desktop();
  if (d == nullptr || d->StackTopics == nullptr) return false;
  std::vector<uint8_t> item(std::max<size_t>(d->StackTopics->ItemSize, 2), 0);
  if (!d->StackTopics->Pop(item.data())) return false;
  topic = uint16_t(item[0] | item[1] << 8);
  return true;
}

// Empty until the application sets it, and OpenHelpFile answers an empty name with null.
std::string& HelpFileName() {
  static std::string name;
  return name;
}

THelpFile* OpenHelpFile(const std::string& name) {
  if (name.empty()) return nullptr;
  try {
    return new THelpFile(new core::tDosStream(name, core::kOpenReadShareAll));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// ---- Viewer ---------------------------------------------------------------------------------

THelpViewer::THelpViewer() = default;

// file_ owns the file from the initializer list on, so the file is released even when one of the
// checks below raises.
THelpViewer::THelpViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                         cellui::tScrollBar* v_bar, THelpFile* file, uint16_t topic)
    : tScroller(bounds, h_bar, v_bar), file_(file) {
  Options |= cellui::ofSelectable;
  GrowMode = 12;
  if (!file_)
    core::Raise(core::EError("Ошибка инициализации просмотрщика помощи: некорректный файл помощи",
                             true));
  // A failed read is dropped here so that it comes out below as the logged error naming the topic
  // number.
  try {
    topic_.reset(file_->GetTopic(topic));
  } catch (const std::exception&) {
  }
  if (!topic_)
    core::Raise(core::EError(
        core::Format("Ошибка инициализации просмотрщика помощи: не найден раздел %d", int(topic)),
        true));
  // The order matters: the width folds the paragraphs, and both the reference table and NumLines
  // depend on that folding.
  topic_->SetWidth(Width);
  topic_->MakeKeyRefAtrArray();
  SetLimit(kMaxColumn, topic_->NumLines());
  CurrentTopic = topic;
  Selected = 0;
  pos_ = {0, 0};
  SetCursor(0, 0);
  ShowCursor();
}

THelpViewer::~THelpViewer() = default;

core::PString THelpViewer::GetPalette() const { return kViewerPalette; }

// Pulls the scroll offset back into the new range before telling the bars. With 78 columns in a
// view 50 wide, Delta.X may run from 0 to 28; text smaller than the view gives a range of 0 to 0.
// The page step is one less than the view, so one line or column stays in sight.
void THelpViewer::SetLimit(int32_t x, int32_t y) {
  Limit = {x, y};
  Delta.X = std::clamp(Delta.X, 0, std::max(0, x - Width));
  Delta.Y = std::clamp(Delta.Y, 0, std::max(0, y - Height));
  LockScope lock(this);
  if (HScrollBar) HScrollBar->SetParams(Delta.X, 0, std::max(0, x - Width), Width - 1, 1);
  if (VScrollBar) VScrollBar->SetParams(Delta.Y, 0, std::max(0, y - Height), Height - 1, 1);
}

// Out-of-range targets are clamped, so callers may pass a raw position. The text cursor is not
// moved; that is the caller's part.
void THelpViewer::ScrollTo(int32_t x, int32_t y) {
  Delta.X = std::clamp(x, 0, std::max(0, Limit.X - Width));
  Delta.Y = std::clamp(y, 0, std::max(0, Limit.Y - Height));
  LockScope lock(this);
  if (HScrollBar) HScrollBar->SetValue(Delta.X);
  if (VScrollBar) VScrollBar->SetValue(Delta.Y);
  DrawView();
}

// A new width refolds the text, so old line numbers no longer point at the same words; the cursor,
// selection and scroll offset therefore start over. SetBounds has to come first because Width is
// read after it. A topic must already be loaded.
void THelpViewer::ChangeBounds(const cellui::tRect& bounds) {
  SetBounds(bounds);
  Selected = 0;
  pos_ = {0, 0};
  topic_->SetWidth(Width);
  topic_->MakeKeyRefAtrArray();
  SetLimit(kMaxColumn, topic_->NumLines());
  ScrollTo(0, 0);
  SetCursor(0, 0);
  DrawView();
}

// Reads into a local first, so the shown topic is replaced only after a successful read. A missing
// or damaged topic does not reach the catch: GetTopic returns the invalid topic, which is shown
// like another. Neither CurrentTopic nor the topic stack is touched here.
void THelpViewer::SwitchToTopic(int n) {
  std::unique_ptr<THelpTopic> next;
  try {
    next.reset(file_->GetTopic(n));
  } catch (const std::exception& e) {
    // The reason is the reader's: say it, keep the topic shown and close.
    core::ShowException(e, nullptr);
    // The broadcast comes back to this viewer's HandleEvent, which turns it into cmClose.
    if (Owner != nullptr) cellui::Message(Owner, cellui::evBroadcast, cmHelpClose, 0);
    return;
  }
  topic_ = std::move(next);
  topic_->SetWidth(Width);
  topic_->MakeKeyRefAtrArray();
  pos_ = {0, 0};
  SetLimit(kMaxColumn, topic_->NumLines());
  ScrollTo(0, 0);
  Selected = 0;
}

// The push must come before CurrentTopic changes: following a reference from topic 7 to topic 12
// stores 7, which GoBack then pops.
void THelpViewer::GoTopic(uint16_t n, bool push) {
  if (push) PushHelpTopic(CurrentTopic);
  SwitchToTopic(n);
  CurrentTopic = n;
  pos_ = {0, 0};
  ScrollTo(0, 0);
}

// The topic being left is not pushed, so there is no way forward again. With an empty stack the
// "no previous" topic is shown and becomes the current one.
void THelpViewer::GoBack() {
  uint16_t n = 0;
  if (!PopHelpTopic(n)) n = kHelpNoPrevious;
  SwitchToTopic(n);
  CurrentTopic = n;
  pos_ = {0, 0};
  ScrollTo(0, 0);
}

// Selected is 0 when no reference is chosen, and then nothing happens. The target is copied out
// before GoTopic replaces the topic it came from.
void THelpViewer::FollowSelected() {
  const int count = topic_->GetNumCrossRefs();
  if (Selected < 1 || Selected > count) return;
  core::tPoint p;
  uint16_t target = 0;
  uint8_t len = 0;
  topic_->GetCrossRef(Selected, p, target, len);
  GoTopic(target, true);
}

void THelpViewer::RefAt(int i, int32_t& x, int32_t& y, int32_t& len) const {
  core::tPoint p;
  uint16_t target = 0;
  uint8_t l = 0;
  topic_->GetCrossRef(i, p, target, l);
  x = p.X;
  y = p.Y - 1;
  len = l;
}

// Searches from the cursor, not from Selected, and takes the first match in table order. Forward
// needs a start after the cursor; backward needs a last character before it. A reference at column
// 10 of length 5 covers 10 to 14: going back from column 12 skips it, from column 15 finds it.
// Without a match the search wraps to the other end.
void THelpViewer::SelectRef(bool forward) {
  const int count = topic_->GetNumCrossRefs();
  if (count == 0) return;
  int chosen = 0;
  int32_t x = 0, y = 0, len = 0;
  if (forward) {
    for (int i = 1; i <= count && chosen == 0; ++i) {
      RefAt(i, x, y, len);
      if (y > pos_.Y || (y == pos_.Y && x > pos_.X)) chosen = i;
    }
    if (chosen == 0) chosen = 1;
  } else {
    for (int i = count; i >= 1 && chosen == 0; --i) {
      RefAt(i, x, y, len);
      if (y < pos_.Y || (y == pos_.Y && x + len - 1 < pos_.X)) chosen = i;
    }
    if (chosen == 0) chosen = count;
  }
  Selected = int16_t(chosen);
  // Read again because after a wrap x, y and len still describe the last reference tried.
  RefAt(chosen, x, y, len);
  // The whole reference in sight, as far as the limit lets it.
  int32_t dx = Delta.X, dy = Delta.Y;
  // The right edge is handled before the left, so a reference wider than the view shows its
  // beginning. In a view 50 wide at offset 0, a reference at column 40 of length 12 gives dx = 2.
  if (x + len > dx + Width) dx = x + len - Width;
  if (x < dx) dx = x;
  if (y < dy) dy = y;
  if (y >= dy + Height) dy = y - Height + 1;
  ScrollTo(dx, dy);
  // With the cursor on its first character, the next Draw selects this reference again even if
  // scrolling cleared Selected.
  pos_ = {x, y};
}

// In "see topic" with the cursor at 4, the blank at 3 is stepped over and the cursor lands at 0.
// Inside a word it goes to that word's start. When nothing is left on the line, the search goes on
// from the end of the line above, stopping at column 0 of the first line.
void THelpViewer::WordLeft() {
  std::string line = topic_->GetLine(int(pos_.Y) + 1);
  // The cursor may stand beyond the end of the text, so indexing starts from the line's size at
  // most.
  int32_t x = std::min<int32_t>(pos_.X, int32_t(line.size()));
  for (;;) {
    // Back over breaks, then over the word to its first character.
    while (x > 0 && (x > int32_t(line.size()) || IsWordBreak(line[size_t(x - 1)]))) --x;
    if (x > 0) {
      while (x > 0 && !IsWordBreak(line[size_t(x - 1)])) --x;
      pos_.X = x;
      return;
    }
    if (pos_.Y == 0) {
      pos_.X = 0;
      return;
    }
    --pos_.Y;
    line = topic_->GetLine(int(pos_.Y) + 1);
    x = int32_t(line.size());
  }
}

// From column 1 of "see topic" the rest of "see" is passed, then the blank, giving 4. A word at
// column 0 of a following line counts as a new word, and blank lines are passed over.
void THelpViewer::WordRight() {
  const int32_t lines = topic_->NumLines();
  const int32_t start_y = pos_.Y, start_x = pos_.X;
  std::string line = topic_->GetLine(int(pos_.Y) + 1);
  int32_t x = pos_.X;
  // Past the rest of the current word.
  while (x < int32_t(line.size()) && !IsWordBreak(line[size_t(x)])) ++x;
  for (;;) {
    while (x < int32_t(line.size()) && IsWordBreak(line[size_t(x)])) ++x;
    if (x < int32_t(line.size())) {
      pos_.X = x;
      return;
    }
    if (pos_.Y + 1 >= lines) {
      // No word after: back to where Ctrl+Left would go.
      pos_ = {start_x, start_y};
      WordLeft();
      return;
    }
    ++pos_.Y;
    line = topic_->GetLine(int(pos_.Y) + 1);
    x = 0;
  }
}

// Scrolls by the least amount needed: in a view 50 wide at offset 0, cursor column 50 gives offset
// 1. The redraw happens even without scrolling, since the selected reference depends on the
// cursor.
void THelpViewer::KeepCursor() {
  int32_t dx = Delta.X, dy = Delta.Y;
  if (pos_.X < dx) dx = pos_.X;
  if (pos_.X >= dx + Width) dx = pos_.X - Width + 1;
  if (pos_.Y < dy) dy = pos_.Y;
  if (pos_.Y >= dy + Height) dy = pos_.Y - Height + 1;
  if (dx != Delta.X || dy != Delta.Y) ScrollTo(dx, dy);
  SetCursor(int16_t(pos_.X - Delta.X), int16_t(pos_.Y - Delta.Y));
  ShowCursor();
  DrawView();
}

void THelpViewer::HandleEvent(cellui::TEvent& e) {
  using namespace cellui;
  // A missing bar is null and would match an Info of 0, hence the test. The text cursor stays
  // where it is in the topic while the bars move the view.
  if (e.What == evBroadcast && e.Command == cmScrollBarChanged && e.Info != 0 &&
      (e.Info == uintptr_t(HScrollBar) || e.Info == uintptr_t(VScrollBar))) {
    tView::HandleEvent(e);
    if (HScrollBar) Delta.X = HScrollBar->Value;
    if (VScrollBar) Delta.Y = VScrollBar->Value;
    Selected = 0;
    DrawView();
    return;
  }
  tScroller::HandleEvent(e);
  const int32_t lines = topic_ ? topic_->NumLines() : 0;
  auto line_text = [&](int32_t y) { return topic_->GetLine(int(y) + 1); };
  switch (e.What) {
    case evKeyDown: {
      bool handled = true;
      switch (e.KeyCode) {
        case kbEsc:  // Esc
          // Esc becomes cmClose, so the topic is pushed in one place, the command branch below.
          PutCommand(cmClose, e);
          return;
        case kbTab: SelectRef(true); break;
        case kbShiftTab: SelectRef(false); break;
        case kbEnter: FollowSelected(); break;
        case kbShiftF1: GoTopic(kHelpIndexTopic, true); break;
        case kbAltF1: GoBack(); break;
        default: {
          // Other keys drop the selection; Draw sets it again if the cursor lands on a reference.
          Selected = 0;
          switch (e.KeyCode) {
            case kbHome: {  // Home
              const std::string l = line_text(pos_.Y);
              const size_t at = l.find_first_not_of(' ');
              pos_.X = at == std::string::npos ? 0 : int32_t(at);
              break;
            }
            case kbEnd: {  // End
              const std::string l = line_text(pos_.Y);
              const size_t at = l.find_last_not_of(' ');
              pos_.X = at == std::string::npos ? 0 : int32_t(at);
              break;
            }
            case kbUp: pos_.Y = std::max<int32_t>(0, pos_.Y - 1); break;
            case kbDown: pos_.Y = std::min<int32_t>(std::max(0, lines - 1), pos_.Y + 1); break;
            case kbLeft: pos_.X = std::max<int32_t>(0, pos_.X - 1); break;
            case kbRight: pos_.X = std::min<int32_t>(kMaxColumn, pos_.X + 1); break;
            case kbPgUp:  // PgUp
              if (Delta.Y == 0) pos_.Y = 0;
              else {
                const int32_t to = std::max<int32_t>(0, Delta.Y - Height);
                pos_.Y -= Delta.Y - to;
                ScrollTo(Delta.X, to);
              }
              break;
            case kbPgDn: {  // PgDn
              // The largest offset that still fills the view: 40 lines at height 16 give 24, so
              // from offset 20 view and cursor move by 4. Once there, the cursor goes to the last
              // line.
              const int32_t last = std::max<int32_t>(0, lines - Height);
              if (Delta.Y >= last) pos_.Y = std::max(0, lines - 1);
              else {
                const int32_t to = std::min<int32_t>(last, Delta.Y + Height);
                pos_.Y += to - Delta.Y;
                ScrollTo(Delta.X, to);
              }
              break;
            }
            case kbCtrlLeft: WordLeft(); break;
            case kbCtrlRight: WordRight(); break;
            case kbCtrlHome: pos_ = {0, Delta.Y}; break;
            case kbCtrlEnd:
              pos_ = {0, std::min<int32_t>(Delta.Y + Height - 1, std::max(0, lines - 1))};
              break;
            case kbCtrlPgUp: pos_ = {0, 0}; break;
            case kbCtrlPgDn:
              pos_ = {0, std::max(0, lines - 1)};
              ScrollTo(Delta.X, std::max(0, lines - Height));
              break;
            default: handled = false;
          }
        }
      }
      // An unknown key is left uncleared for other views.
      if (!handled) return;
      KeepCursor();
      ClearEvent(e);
      break;
    }
    case evMouseDown: {
      tPoint p;
      MakeLocal({int16_t(e.X), int16_t(e.Y)}, p);
      // A click below the text goes to its last line; the column may lie past the line's end.
      pos_ = {Delta.X + p.X, std::min<int32_t>(Delta.Y + p.Y, std::max(0, lines - 1))};
      // Cleared before the redraw, so a double click on plain text finds no reference and follows
      // nothing.
      Selected = 0;
      KeepCursor();
      if (e.Double) {
        // Drawing found the reference under the cursor.
        FollowSelected();
        KeepCursor();
      }
      ClearEvent(e);
      break;
    }
    case evCommand:
      switch (e.Command) {
        case cmClose:
          // Pushed on closing too, so Alt+F1 in a viewer opened later returns to this topic.
          // Outside a modal window the command stays uncleared and can go on to others.
          PushHelpTopic(CurrentTopic);
          if (Owner != nullptr && Owner->GetState(sfModal)) {
            Owner->EndModal(cmClose);
            ClearEvent(e);
          }
          break;
        case cmHelp:
          GoTopic(kHelpOnHelp, true);
          KeepCursor();
          ClearEvent(e);
          break;
        case cmHelpBack:
          GoBack();
          KeepCursor();
          ClearEvent(e);
          break;
        case cmHelpIndex:
          GoTopic(kHelpIndexTopic, true);
          KeepCursor();
          ClearEvent(e);
          break;
        case cmHelpNextRef:
          SelectRef(true);
          KeepCursor();
          ClearEvent(e);
          break;
      }
      break;
    case evBroadcast:
      if (e.Command == cmHelpClose) {
        ClearEvent(e);
        TEvent esc;
        PutCommand(cmClose, esc);
      }
      break;
  }
}

// Has a side effect: Selected is set when the cursor is inside a reference, but not reset when it
// is outside, which is left to the event code.
void THelpViewer::Draw() {
  const uint8_t normal = uint8_t(GetColor(1));
  const uint8_t ref = uint8_t(GetColor(2));
  const uint8_t selected = uint8_t(GetColor(3));
  const int count = topic_->GetNumCrossRefs();
  // The reference under the cursor is the selected one.
  for (int i = 1; i <= count; ++i) {
    int32_t x = 0, y = 0, len = 0;
    RefAt(i, x, y, len);
    if (y == pos_.Y && pos_.X >= x && pos_.X < x + len) Selected = int16_t(i);
  }
  std::vector<uint16_t> cells(size_t(std::max<int16_t>(Width, 1)));
  for (int row = 0; row < Height; ++row) {
    const int32_t line_no = Delta.Y + row;
    cellui::MoveChar(cells.data(), ' ', normal, Width);
    const std::string line = topic_->GetLine(int(line_no) + 1);
    // Besides skipping lines scrolled out to the left, the test keeps substr from raising on an
    // offset past the end.
    if (int32_t(line.size()) > Delta.X)
      cellui::MoveStr(cells.data(),
                      std::string_view(line).substr(size_t(Delta.X), size_t(Width)), normal);
    for (int i = 1; i <= count; ++i) {
      int32_t x = 0, y = 0, len = 0;
      RefAt(i, x, y, len);
      if (y != line_no) continue;
      const uint8_t attr = i == Selected ? selected : ref;
      // Recolours the part in view and keeps the character in the low byte. A reference at 10 of
      // length 5 seen from offset 12 colours cells 0 to 2.
      for (int32_t c = std::max(x, Delta.X); c < x + len && c - Delta.X < Width; ++c)
        cells[size_t(c - Delta.X)] = uint16_t((cells[size_t(c - Delta.X)] & 0xFF) | attr << 8);
    }
    WriteLine(0, row, Width, 1, cells.data());
  }
  DrawSelected = Selected;
}

// ---- Window ---------------------------------------------------------------------------------

THelpWindow::THelpWindow() = default;

THelpWindow::THelpWindow(THelpFile* file, uint16_t topic)
    : tWindow(cellui::tRect{{0, 0}, {54, 18}}, "Подсказка", 0) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  Palette = 2;
  MakeViewer(file, topic);
}

void THelpWindow::MakeViewer(THelpFile* file, uint16_t topic) {
  cellui::tRect r;
  GetExtent(r);
  // The inset leaves the frame and bars clear: a 54 by 18 window gives a viewer of 50 by 16.
  r.A.X += 2;
  r.A.Y += 1;
  r.B.X -= 2;
  r.B.Y -= 1;
  cellui::tScrollBar* h = StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v = StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  Viewer = new THelpViewer(r, h, v, file, topic);
  Viewer->HelpCtx = kHelpOnHelpCtx;
  Insert(Viewer);
}

core::PString THelpWindow::GetPalette() const { return kWindowPalette; }

void THelpWindow::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evCommand && e.Command == cmFindHelpWindow) {
    ClearEvent(e);
    return;
  }
  tWindow::HandleEvent(e);
}

void THelpWindow::Store(core::tStream& s) {
  // The viewer and its bars are made anew on loading: the window goes without them. Each is
  // put back in front of the view it stood before.
  std::vector<std::pair<cellui::tView*, cellui::tView*>> taken;
  // Neighbours are noted before a view is removed, since removing during the walk would break the
  // chain being followed.
  if (Viewer != nullptr) {
    for (cellui::tView* v = First(); v != nullptr; v = v->NextView())
      if (v == Viewer || v == Viewer->HScrollBar || v == Viewer->VScrollBar)
        taken.emplace_back(v, v->NextView());
    for (auto& entry : taken) RemoveView(entry.first);
  }
  auto put_back = [&] {
    // Last taken goes back first, because a view's noted neighbour may itself have been taken and
    // must be in place again before it.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) InsertView(it->first, it->second);
  };
  try {
    tWindow::Store(s);
    s.WriteU16(Viewer != nullptr ? Viewer->CurrentTopic : 0);
  } catch (...) {
    // A failed write must still leave the window on screen complete.
    put_back();
    throw;
  }
  put_back();
}

void THelpWindow::Load(core::tStream& s) {
  tWindow::Load(s);
  // Read before trying the help file, so the stream stands at the right place for the next object
  // even when no viewer can be made.
  const uint16_t topic = s.ReadU16();
  Viewer = nullptr;
  if (THelpFile* file = OpenHelpFile(HelpFileName())) MakeViewer(file, topic);
}

// Only the window needs registering, as Store leaves the viewer out. This must run before a stored
// window is loaded.
void InitHelpViewer() { core::RegisterTypes({THelpWindow::StaticClass()}); }

}  // namespace dialogs
