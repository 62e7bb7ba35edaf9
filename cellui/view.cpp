// The view: geometry, clipped line writing with shadows, exposure, draw locks, palettes,
// state, focus, the command set, the mouse capture and dragging.
#include <algorithm>
#include <cstring>
#include <utility>

#include "cellui/cellui.h"
#include "cellui/view_internal.h"

namespace cellui {

VT_DEFINE_CLASS(tView, core::tSObject, 1)

namespace {

// The state shared by the views of the process, kept in one object so that ResetViewModule can
// rebuild it as a whole. The view pointers do not own; a view's destructor takes itself out of
// them.
struct ModuleState {
  tViewSettings settings;
  // Commands start enabled, except those from cmClose to cmPrev, which wait for EnableCommands or
  // SetCommands.
  tCommandSet commands = [] {
    tCommandSet s;
    s.set();
    for (int c = cmClose; c <= cmPrev; ++c) s.reset(c);
    return s;
  }();
  bool commands_changed = false;
  tView* capture = nullptr;
  tView* modal_top = nullptr;
  // In the order in which the views became modal; DoSetState adds and removes them.
  std::vector<tView*> modal_views;
  tDrawNotifyHook draw_notify = nullptr;
  tStatusIdLookup status_lookup;
};
ModuleState g;

}  // namespace

tViewSettings& ViewSettings() { return g.settings; }
tCommandSet& CurrentCommands() { return g.commands; }
bool& CommandsChanged() { return g.commands_changed; }
tView*& CaptureView() { return g.capture; }
tView*& ModalTopView() { return g.modal_top; }
const std::vector<tView*>& ModalViews() { return g.modal_views; }
// Hands back the previous hook, so that the caller can restore it.
tDrawNotifyHook SetDrawNotifyHook(tDrawNotifyHook hook) {
  return std::exchange(g.draw_notify, hook);
}
void SetStatusIdLookup(tStatusIdLookup lookup) { g.status_lookup = std::move(lookup); }

namespace internal {
// Destroys and rebuilds the state in place, so references given out by the accessors still name
// the same storage. The lookup and the hook are carried over; settings, commands and view pointers
// go back to their initial values.
void ResetViewModule() {
  // Taken out first, since the destructor below would destroy it.
  tStatusIdLookup lookup = std::move(g.status_lookup);
  tDrawNotifyHook hook = g.draw_notify;
  g.~ModuleState();
  new (&g) ModuleState();
  g.status_lookup = std::move(lookup);
  g.draw_notify = hook;
}
}  // namespace internal

// ---- Commands -------------------------------------------------------------------------------

bool CommandEnabled(uint16_t command) { return command > 255 || g.commands.test(command); }

// The flag is raised when at least one command really switches from off to on, so the test has to
// come before the update. Nothing in these functions lowers it; that is done through
// CommandsChanged.
void EnableCommands(const tCommandSet& commands) {
  if ((commands & ~g.commands).any()) g.commands_changed = true;
  g.commands |= commands;
}

void DisableCommands(const tCommandSet& commands) {
  if ((commands & g.commands).any()) g.commands_changed = true;
  g.commands &= ~commands;
}

void SetCommands(const tCommandSet& commands) {
  if (commands != g.commands) g.commands_changed = true;
  g.commands = commands;
}

void GetCommands(tCommandSet& commands) { commands = g.commands; }

void SetCmdState(const tCommandSet& commands, bool enable) {
  enable ? EnableCommands(commands) : DisableCommands(commands);
}

// Numbers from 256 up are left out: the set has no bit for them, and CommandEnabled reports them
// as enabled regardless.
tCommandSet CommandSet(std::initializer_list<uint16_t> commands) {
  tCommandSet s;
  for (uint16_t c : commands)
    if (c < 256) s.set(c);
  return s;
}

// ---- Life -----------------------------------------------------------------------------------

tView::tView() { InstallOwnHandlers(); }

tView::tView(const tRect& bounds) {
  InstallOwnHandlers();
  // Set directly rather than through SetState: without an owner there is nothing to draw.
  State = sfVisible;
  SetBounds(bounds);
  DragMode = dmLimitLoY;
  EventMask = 0x0111;
}

// Gives the view its answers to the status-line query and to idle events. Both constructors call
// it.
void tView::InstallOwnHandlers() {
  core::InstallEventHandler(this, kEvStatusLineId,
                            core::tEventHandler::Of<&tView::StatusIdHandler>(this));
  core::InstallEventHandler(this, kEvViewHandleEvent,
                            core::tEventHandler::Of<&tView::IdleRedrawHandler>(this));
}

// Hide comes first because it needs the owner, both to redraw what the view covered and to choose
// another current view. Clearing sfModal through SetState takes the view off the modal list.
void tView::Done() {
  Hide();
  ReleaseCapture();
  if (Owner != nullptr) Owner->Delete(this);
  if (State & sfModal) SetState(sfModal, false);
  tSObject::Done();
}

tView::~tView() {
  // A view freed without Done still leaves every list that points at it.
  if (Owner != nullptr) Unlink();
  if (g.capture == this) g.capture = nullptr;
  if (g.modal_top == this) g.modal_top = nullptr;
  std::erase(g.modal_views, this);
}

// Needs an owner. Current is simply cleared, with no search for a successor and no drawing, as
// this runs from the destructor.
void tView::Unlink() {
  tGroup* owner = Owner;
  if (owner->Current == this) owner->Current = nullptr;
  owner->RemoveView(this);
  Owner = nullptr;
  Next = nullptr;
}

void DestroyView(tView* view) { core::DisposeObject(view); }

// Caches the chains of three events, which DoHandleEvent, GetEvent and SetState then use directly
// instead of looking them up for each event.
void tView::EventListChange(std::string_view id, core::tEventInfo* info) {
  tSObject::EventListChange(id, info);
  if (id == kEvViewHandleEvent) HandleEventChain = info;
  else if (id == kEvViewGetEvent) GetEventChain = info;
  else if (id == kEvViewSetState) SetStateChain = info;
}

// ---- Geometry -------------------------------------------------------------------------------

void tView::GetBounds(tRect& r) const {
  // In the owner's coordinates; B lies one past the last column and row.
  core::tRect_Assign(r, Left, Top, int16_t(Left + Width), int16_t(Top + Height));
}

void tView::GetExtent(tRect& r) const { core::tRect_Assign(r, 0, 0, Width, Height); }

void tView::SetBounds(const tRect& r) {
  Left = r.A.X;
  Top = r.A.Y;
  Width = int16_t(r.B.X - r.A.X);
  Height = int16_t(r.B.Y - r.A.Y);
}

// The part of the view inside the owner's clip, in the view's own coordinates. At Left 10 and
// Width 20, an owner clip of 12 to 30 gives 2 to 20.
void tView::GetClipRect(tRect& r) const {
  GetBounds(r);
  if (Owner != nullptr) core::tRect_Intersect(r, Owner->Clip);
  core::tRect_Move(r, int16_t(-Left), int16_t(-Top));
}

void tView::SizeLimits(tPoint& min, tPoint& max) {
  min = {0, 0};
  if (Owner != nullptr) max = {Owner->Width, Owner->Height};
  else max = {0x7FFF, 0x7FFF};
}

// The common way to move or resize: limits the size, changes the bounds, then redraws the old and
// the new place. The corner A is taken as given; limiting the position is left to callers such as
// MoveGrow.
void tView::Locate(tRect r) {
  tPoint min, max;
  SizeLimits(min, max);
  // The inner max keeps the range valid for clamp when the minimum exceeds the maximum; the
  // minimum then wins.
  r.B.X = int16_t(r.A.X + std::clamp<int>(r.B.X - r.A.X, min.X, std::max(min.X, max.X)));
  r.B.Y = int16_t(r.A.Y + std::clamp<int>(r.B.Y - r.A.Y, min.Y, std::max(min.Y, max.Y)));
  tRect old;
  GetBounds(old);
  if (r == old) return;
  // Holds back the drawing in ChangeBounds, so that the views behind are redrawn first and the
  // view itself once, at the final Unlock.
  Lock();
  try {
    ChangeBounds(r);
  } catch (...) {
    // The old place is still redrawn below; the error goes on after.
    if (Owner != nullptr && (State & sfVisible)) {
      core::tRect_Union(old, r);
      DrawUnderRect(old, nullptr);
    }
    Unlock();
    throw;
  }
  if (Owner != nullptr && (State & sfVisible)) {
    core::tRect_Union(old, r);
    // The shadow reaches past the bounds, so the area grows by its extent to wipe the old shadow
    // and draw the new one.
    if (State & sfShadow) {
      old.B.X = int16_t(old.B.X + g.settings.ShadowExtent.X);
      old.B.Y = int16_t(old.B.Y + g.settings.ShadowExtent.Y);
    }
    DrawUnderRect(old, nullptr);
  }
  Unlock();
}

void tView::MoveTo(int16_t x, int16_t y) {
  tRect r;
  core::tRect_AssignWH(r, x, y, Width, Height);
  Locate(r);
}

void tView::GrowTo(int16_t w, int16_t h) {
  tRect r;
  core::tRect_AssignWH(r, Left, Top, w, h);
  Locate(r);
}

// Works out new bounds after the owner's size has changed by delta; the owner already has its new
// size. Edges without a grow flag stay where they are.
void tView::CalcBounds(tRect& bounds, tPoint delta) {
  GetBounds(bounds);
  auto grow = [this](int16_t& v, int s, int d) {
    if (GrowMode & gfGrowRel) {
      int div = s - d;
      // Scales by new size over old, rounded. With an owner grown by 20 to 100, an edge at 40
      // becomes (40 * 100 + 40) / 80 = 50.
      if (div != 0) v = int16_t((v * s + div / 2) / div);
    } else {
      v = int16_t(v + d);
    }
  };
  int sx = Owner ? Owner->Width : Width;
  int sy = Owner ? Owner->Height : Height;
  if (GrowMode & gfGrowLoX) grow(bounds.A.X, sx, delta.X);
  if (GrowMode & gfGrowHiX) grow(bounds.B.X, sx, delta.X);
  // Caps the width by moving the right edge, after both horizontal edges have been placed.
  if (bounds.B.X - bounds.A.X > kMaxCells) bounds.B.X = int16_t(bounds.A.X + kMaxCells);
  if (GrowMode & gfGrowLoY) grow(bounds.A.Y, sy, delta.Y);
  if (GrowMode & gfGrowHiY) grow(bounds.B.Y, sy, delta.Y);
}

// Under Locate's lock the DrawView here does nothing, and the drawing follows at Unlock.
void tView::ChangeBounds(const tRect& bounds) {
  SetBounds(bounds);
  DrawView();
}

// Adds the origins of the view and its owners up to the root; MakeLocal subtracts the same ones.
void tView::MakeGlobal(tPoint p, tPoint& out) const {
  for (const tView* v = this; v != nullptr; v = v->Owner) {
    p.X = int16_t(p.X + v->Left);
    p.Y = int16_t(p.Y + v->Top);
  }
  out = p;
}

void tView::MakeLocal(tPoint p, tPoint& out) const {
  for (const tView* v = this; v != nullptr; v = v->Owner) {
    p.X = int16_t(p.X - v->Left);
    p.Y = int16_t(p.Y - v->Top);
  }
  out = p;
}

bool tView::MouseInView(tPoint p) const {
  // The point is passed by value, so the same variable can serve as input and output.
  MakeLocal(p, p);
  return p.X >= 0 && p.Y >= 0 && p.X < Width && p.Y < Height;
}

// ---- Ring -----------------------------------------------------------------------------------

tView* tView::NextView() const {
  // The views of a group form a ring from front to back, in which the last leads to the first
  // again. Stopping at Last turns it into a list ending in null.
  if (Owner == nullptr || this == Owner->Last) return nullptr;
  return Next;
}

// Walks round the ring to the view that points here. A view in no ring, with a null Next, gets
// itself back.
tView* tView::Prev() const {
  const tView* p = this;
  while (p->Next != nullptr && p->Next != this) p = p->Next;
  return const_cast<tView*>(p);
}

tView* tView::PrevView() const {
  if (Owner == nullptr || this == Owner->First()) return nullptr;
  return Prev();
}

// An explicitly set modal top wins over the nearest modal view among this one and its owners.
tView* tView::TopView() const {
  if (g.modal_top != nullptr) return g.modal_top;
  for (const tView* v = this; v != nullptr; v = v->Owner)
    if (v->State & sfModal) return const_cast<tView*>(v);
  return nullptr;
}

// Moves the view to just before target in the ring, redrawing just what changes. A target that is
// the view itself, already follows it or belongs to another owner leaves things as they are.
void tView::PutInFrontOf(tView* target) {
  if (Owner == nullptr || target == this || target == NextView()) return;
  if (target != nullptr && target->Owner != Owner) return;
  tGroup* owner = Owner;
  if (!(State & sfVisible)) {
    owner->RemoveView(this);
    owner->InsertView(this, target);
    return;
  }
  // Tells the direction of the move by looking for the old follower from target onwards. In the
  // order A B C D, moving C before A finds D, a move forward. Moving A before D does not find B, a
  // move back, and last_view becomes D.
  tView* last_view = NextView();
  if (last_view != nullptr) {
    tView* p = target;
    while (p != nullptr && p != last_view) p = p->NextView();
    if (p == nullptr) last_view = target;
  }
  // With the flag off, line writing passes over the view, so on a move back the views it covered
  // can draw themselves before it is relinked.
  State &= ~sfVisible;
  if (last_view == target) DrawHide(last_view);
  owner->RemoveView(this);
  owner->InsertView(this, target);
  State |= sfVisible;
  // On a move forward, the view is drawn over those it has passed.
  if (last_view != target) DrawShow(last_view);
  // The order in the ring has changed, so the owner chooses its current view and places the cursor
  // again.
  if (Options & ofSelectable) {
    owner->ResetCurrent();
    owner->ResetCursor();
  }
}

void tView::MakeFirst() {
  if (Owner != nullptr) PutInFrontOf(Owner->First());
}

// With ofTopSelect the view moves to the front, and PutInFrontOf lets the owner reset its current
// view; otherwise SetCurrent is asked directly.
void tView::Select() {
  if (!(Options & ofSelectable)) return;
  if (Options & ofTopSelect) MakeFirst();
  else if (Owner != nullptr) Owner->SetCurrent(this, 0);
}

// Focuses the owners from the outside in, then this view. A current view with ofValidate can
// refuse to give up the focus; the result is then false and this view is not selected.
bool tView::Focus() {
  if ((State & (sfSelected | sfModal)) || Owner == nullptr) return true;
  if (!Owner->Focus()) return false;
  tView* current = Owner->Current;
  if (current != nullptr && (current->Options & ofValidate) && !current->Valid(cmReleasedFocus))
    return false;
  Select();
  return true;
}

// ---- State ----------------------------------------------------------------------------------

void tView::SetState(uint16_t flag, bool enable) {
  // The change travels as an event, so handlers in the chain come before DefaultSetState, which
  // applies it. Writing State directly passes them by.
  tEvent_SetState payload{flag, uint8_t(enable ? 1 : 0)};
  core::SendEventDirectlyEx(SetStateChain, &payload,
                            core::tEventHandler::Of<&tView::DefaultSetState>(this));
}

void tView::DefaultSetState(core::tEventCall& call) {
  auto* p = static_cast<tEvent_SetState*>(call.Data);
  DoSetState(p->Flag, p->Enable != 0);
}

void tView::Show() {
  if (!(State & sfVisible)) SetState(sfVisible, true);
}

void tView::Hide() {
  if (State & sfVisible) SetState(sfVisible, false);
}

void tView::DoSetState(uint16_t flag, bool enable) {
  // The list is touched just when the bit really changes, so a repeated call adds no duplicate.
  if (flag == sfModal && bool(State & sfModal) != enable) {
    if (enable) g.modal_views.push_back(this);
    else std::erase(g.modal_views, this);
  }
  if (enable) State |= flag;
  else State &= ~flag;
  if (Owner == nullptr) return;
  // Compares whole values: flags combined in one call are stored, but match no case and cause no
  // redraw.
  switch (flag) {
    case sfVisible: {
      // Changing sfExposed would already draw the view. The lock defers that to the Unlock below,
      // after the views around it are done.
      Lock();
      auto finish = [&] {
        if (enable) DrawShow(nullptr);
        else DrawHide(nullptr);
        if (Options & ofSelectable) Owner->ResetCurrent();
      };
      try {
        // A view inside an owner that is not exposed does not become exposed by being shown.
        if (Owner->State & sfExposed) SetState(sfExposed, enable);
      } catch (...) {
        finish();
        Unlock();
        throw;
      }
      finish();
      Unlock();
      break;
    }
    case sfCursorVis:
    case sfCursorIns:
      DrawCursor();
      break;
    case sfShadow:
      DrawUnderView(true, nullptr);
      break;
    case sfFocused: {
      // A change of focus ends a mouse capture, whichever view holds it.
      g.capture = nullptr;
      ResetCursor();
      uint8_t gained = enable ? 1 : 0;
      core::SendEventEx(this, kEvViewFocusChanged, &gained,
                        core::tEventHandler::Of<&tView::DefaultFocusChanged>(this));
      break;
    }
    case sfExposed:
      DrawView();
      break;
  }
}

void tView::DefaultFocusChanged(core::tEventCall& call) {
  bool gained = *static_cast<uint8_t*>(call.Data) != 0;
  // Tells the owner which view gained or lost the focus, with the view itself as the info.
  Message(Owner, evBroadcast, gained ? cmReceivedFocus : cmReleasedFocus,
          reinterpret_cast<uintptr_t>(this));
}

void tView::SetCursor(int16_t x, int16_t y) {
  Cursor = {x, y};
  DrawCursor();
}

// There is one cursor for the screen, so a view without the focus must leave it alone.
void tView::DrawCursor() {
  if (State & sfFocused) ResetCursor();
}

// Follows the cursor position up to the root. It is shown if, at each level, it lies inside the
// view, the owner is visible and no visible view in front covers it; otherwise it is hidden.
void tView::ResetCursor() {
  if ((State & (sfVisible | sfCursorVis | sfFocused)) == (sfVisible | sfCursorVis | sfFocused)) {
    tPoint p = Cursor;
    const tView* v = this;
    bool shown = true;
    while (shown) {
      if (p.X < 0 || p.Y < 0 || p.X >= v->Width || p.Y >= v->Height) {
        shown = false;
        break;
      }
      p.X = int16_t(p.X + v->Left);
      p.Y = int16_t(p.Y + v->Top);
      tGroup* owner = v->Owner;
      if (owner == nullptr) break;
      if (!(owner->State & sfVisible)) {
        shown = false;
        break;
      }
      for (tView* s = owner->First(); s != nullptr && s != v; s = s->NextView()) {
        if ((s->State & sfVisible) && p.X >= s->Left && p.X < s->Left + s->Width &&
            p.Y >= s->Top && p.Y < s->Top + s->Height) {
          shown = false;
          break;
        }
      }
      v = owner;
    }
    if (shown) {
      // Shape 0 goes with sfCursorIns and 9 without; 0x2000 below asks for a hidden cursor.
      RealSetCursor(p.X, p.Y, (State & sfCursorIns) ? 0 : 9);
      return;
    }
  }
  RealSetCursor(0, 0, 0x2000);
}

// Passed from owner to owner; with no owner the request is dropped.
void tView::RealSetCursor(int x, int y, int shape) {
  if (Owner != nullptr) Owner->RealSetCursor(x, y, shape);
}

// ---- Colours --------------------------------------------------------------------------------

uint8_t tView::MapColor(uint8_t index) const {
  for (const tView* v = this; v != nullptr && index != 0; v = v->Owner) {
    core::PString palette = v->GetPalette();
    // Byte 0 of a palette is its length. An index past it becomes 0, which ends the walk and
    // yields the error attribute. A null palette leaves the index as it is for the next owner.
    if (palette != nullptr) index = index > palette[0] ? 0 : palette[index];
  }
  return index == 0 ? g.settings.PaletteErrorAttribute : index;
}

// Maps the two bytes separately. A zero byte stays 0 here, whereas MapColor would give the error
// attribute for it.
uint16_t tView::GetColor(uint16_t pair) const {
  uint16_t result = 0;
  if (pair & 0xFF) result = MapColor(uint8_t(pair));
  if (pair >> 8) result |= uint16_t(MapColor(uint8_t(pair >> 8)) << 8);
  return result;
}

// ---- Drawing --------------------------------------------------------------------------------

namespace {

}  // namespace

// Tells the hook about a drawing: null before it, the view after it. The second call sits in the
// destructor, so it comes even if Draw throws.
internal::DrawBracket::DrawBracket(const void* view) : view_(view), on_(g.draw_notify) {
  if (on_) g.draw_notify(nullptr);
}
internal::DrawBracket::~DrawBracket() {
  if (on_) g.draw_notify(view_);
}

void tView::DrawView() {
  if (LockCount >= 1 || !Exposed()) return;
  // Cleared before Draw; IdleRedrawHandler reads the cleared flag as proof that the view was
  // drawn.
  State &= ~sfIdleRedraw;
  internal::DrawBracket bracket(this);
  Draw();
  DrawCursor();
}

void tView::Draw() {
  for (int y = 0; y < Height; ++y) WriteChar(0, y, ' ', 1, Width);
}

// Draws when the last lock goes. An Unlock too many is ignored.
void tView::Unlock() {
  if (LockCount > 0 && --LockCount == 0) DrawView();
}

void tView::IdleUnLock() {
  if (LockCount > 0 && --LockCount == 0) IdleDrawView();
}

namespace {

// Whether part of r (in the coordinates of `group`) is not covered by the visible subviews
// from `from` up to `child`, and then by what lies in front of the group above.
bool PieceExposed(const tGroup* group, const tView* child, const tView* from, tRect r) {
  if (tRect_Empty(r)) return false;
  for (const tView* p = from; p != nullptr && p != child; p = p->NextView()) {
    if (!(p->State & sfVisible)) continue;
    tRect b;
    p->GetBounds(b);
    tRect cut = r;
    core::tRect_Intersect(cut, b);
    if (tRect_Empty(cut)) continue;
    // Earlier views have been checked against the whole rectangle, so its pieces go on from the
    // view behind this one.
    const tView* after = p->NextView();
    // What is left around the covered part: above, left, right and below. For 10x5 cells covered
    // at columns 3 to 6 and rows 1 to 3, that is row 0, columns 0 to 3, columns 6 to 10, and rows
    // 3 to 5. Empty pieces drop out at the top of the function.
    tRect pieces[4] = {
        {{r.A.X, r.A.Y}, {r.B.X, cut.A.Y}},
        {{r.A.X, cut.A.Y}, {cut.A.X, cut.B.Y}},
        {{cut.B.X, cut.A.Y}, {r.B.X, cut.B.Y}},
        {{r.A.X, cut.B.Y}, {r.B.X, r.B.Y}},
    };
    for (const tRect& piece : pieces)
      if (PieceExposed(group, child, after, piece)) return true;
    return false;
  }
  if (group->Owner == nullptr) return true;
  // Nothing at this level covers the piece, so it is checked one level up, in that group's
  // coordinates.
  core::tRect_Move(r, group->Left, group->Top);
  return PieceExposed(group->Owner, group, group->Owner->First(), r);
}

}  // namespace

bool tView::Exposed() const {
  if (!(State & sfExposed) || Width <= 0 || Height <= 0) return false;
  if (Owner == nullptr) return true;
  tRect r;
  GetBounds(r);
  // During DrawUnderRect the clip is narrowed, so views outside the area count as not exposed and
  // skip their drawing.
  core::tRect_Intersect(r, Owner->Clip);
  return PieceExposed(Owner, this, Owner->First(), r);
}

// Redraws the views behind this one, up to last_view, with the owner's clip narrowed to the area.
// The clip then goes back to the full extent, on an error too; otherwise later drawing would stay
// cut off.
void tView::DrawUnderRect(const tRect& r, tView* last_view) {
  if (Owner == nullptr) return;
  core::tRect_Intersect(Owner->Clip, r);
  try {
    Owner->DrawSubViews(NextView(), last_view);
  } catch (...) {
    Owner->GetExtent(Owner->Clip);
    throw;
  }
  Owner->GetExtent(Owner->Clip);
}

void tView::DrawUnderView(bool do_shadow, tView* last_view) {
  tRect r;
  GetBounds(r);
  if (do_shadow) {
    r.B.X = int16_t(r.B.X + g.settings.ShadowExtent.X);
    r.B.Y = int16_t(r.B.Y + g.settings.ShadowExtent.Y);
  }
  DrawUnderRect(r, last_view);
}

void tView::DrawHide(tView* last_view) {
  // sfVisible is already off here, so this hides the cursor of a focused view.
  DrawCursor();
  DrawUnderView((State & sfShadow) != 0, last_view);
}

void tView::DrawShow(tView* last_view) {
  DrawView();
  // The shadow is drawn by the views it falls on, so those behind have to write their lines again.
  if (State & sfShadow) DrawUnderView(true, last_view);
}

// ---- Writing lines --------------------------------------------------------------------------

namespace {

// Both y and base belong to the level being handled; LevelStep shifts its own copy on the way up.
// A write at column 5 in a view with Left 10 has base 15 in the owner, where column 17 is
// cells[2].
struct LineWrite {
  int y;
  const uint16_t* cells;  // the cell of column c is cells[c - base]
  int base;
};

void LevelStep(tView* v, LineWrite w, int x1, int x2, int shadow);

void CopyToBuffer(tGroup* owner, const LineWrite& w, int x1, int x2, int shadow) {
  if (!owner->HasBuffer()) return;
  uint16_t* row = const_cast<uint16_t*>(owner->BufferRow(w.y));
  for (int c = x1; c < x2; ++c) {
    uint16_t cell = w.cells[c - w.base];
    // A shadowed cell keeps its character and takes the shadow attribute. How many shadows overlap
    // makes no difference.
    row[c] = shadow == 0 ? cell
                         : uint16_t((cell & 0xFF) | (g.settings.ShadowAttribute << 8));
  }
}

// The part [x1, x2) of the line against subview p and those behind it, down to the writer v.
void Overlap(tView* p, tView* v, const LineWrite& w, int x1, int x2, int shadow) {
  // Uses Next without a null test: the writer is in the same ring and LevelStep found it visible,
  // so the walk ends there at the latest.
  while (x1 < x2) {
    if (!(p->State & sfVisible)) {
      p = p->Next;
      continue;
    }
    if (p == v) {
      tGroup* owner = v->Owner;
      CopyToBuffer(owner, w, x1, x2, shadow);
      // The buffer is filled even while the owner is locked; just the way further up is barred.
      if (owner->LockCount == 0) LevelStep(owner, w, x1, x2, shadow);
      return;
    }
    int ax = p->Left, ay = p->Top, bx = p->Left + p->Width, by = p->Top + p->Height;
    int sx = g.settings.ShadowExtent.X, sy = g.settings.ShadowExtent.Y;
    bool shadowed = (p->State & sfShadow) != 0;
    tView* next = p->Next;
    // Misses both the view and its shadow, so the next view behind is tried with the same part.
    if (w.y < ay || w.y >= by + sy || std::max(x1, ax) >= std::min(x2, bx + sx)) {
      p = next;
      continue;
    }
    if (w.y < by) {
      // The line crosses the view itself. Take columns 10 to 20, a shadow 2 wide and a line from 5
      // to 30: 5 to 10 goes on behind, 10 to 20 is covered and dropped, 20 to 22 goes on shadowed,
      // and the loop continues with 22 to 30.
      if (x1 < ax) Overlap(next, v, w, x1, std::min(x2, ax), shadow);
      if (bx >= x2) return;
      // The shadow at the side starts one row below the top edge.
      if (shadowed && w.y != ay) {
        int s1 = std::max(x1, bx), s2 = std::min(x2, bx + sx);
        if (s1 < s2) Overlap(next, v, w, s1, s2, shadow + 1);
        x1 = std::max(x1, bx + sx);
      } else {
        x1 = std::max(x1, bx);
      }
      p = next;
      continue;
    }
    if (!shadowed) {
      p = next;
      continue;
    }
    // Below the view lies just its shadow, shifted right by its width. In the same example 5 to 12
    // stays clear, 12 to 22 is shadowed and 22 to 30 goes on.
    ax += sx;
    bx += sx;
    if (x1 < ax) Overlap(next, v, w, x1, std::min(ax, x2), shadow);
    int s1 = std::max(x1, ax), s2 = std::min(x2, bx);
    if (s1 < s2) Overlap(next, v, w, s1, s2, shadow + 1);
    x1 = std::max(x1, bx);
    p = next;
  }
}

// Carries part of a line one level up: into the owner's coordinates, through its clip, then past
// the views in front. Overlap calls back for the next level until the root is reached.
void LevelStep(tView* v, LineWrite w, int x1, int x2, int shadow) {
  if (!(v->State & sfVisible)) return;
  tGroup* owner = v->Owner;
  if (owner == nullptr) {
    // The root sends the cells from its buffer rather than those of the writer, because the buffer
    // has the shadows applied.
    auto* group = dynamic_cast<tGroup*>(v);
    if ((v->Options & ofConsoleOutput) && group != nullptr && group->HasBuffer() && w.y >= 0 &&
        w.y < group->Height)
      v->WriteConsoleLine(x1, w.y, group->BufferRow(w.y) + x1, x2 - x1);
    return;
  }
  w.y += v->Top;
  x1 += v->Left;
  x2 += v->Left;
  w.base += v->Left;
  if (w.y < owner->Clip.A.Y || w.y >= owner->Clip.B.Y) return;
  x1 = std::max<int>(x1, owner->Clip.A.X);
  x2 = std::min<int>(x2, owner->Clip.B.X);
  if (x1 >= x2) return;
  // The owner's buffer is made for its own size; a clip beyond it is never copied.
  if (owner->HasBuffer()) {
    if (w.y < 0 || w.y >= owner->Height) return;
    x1 = std::max(x1, 0);
    x2 = std::min<int>(x2, owner->Width);
    if (x1 >= x2) return;
  }
  // Starts at the front, so that each view before the writer can take its part out of the line.
  Overlap(owner->First(), v, w, x1, x2, shadow);
}

}  // namespace

void tView::WriteView(int x, int y, int count, const uint16_t* cells) {
  if (y < 0 || y >= Height || cells == nullptr) return;
  int x1 = std::max(x, 0);
  int x2 = std::min(x + count, int(Width));
  if (x1 >= x2) return;
  // The base stays at the unclipped x. With x = -3 writing starts at column 0, which reads
  // cells[3].
  LevelStep(this, LineWrite{y, cells, x}, x1, x2, 0);
}

void tView::WriteBuf(int x, int y, int w, int h, const uint16_t* cells) {
  if (cells == nullptr || w <= 0) return;
  // Each row has its own w cells here, while WriteLine repeats a single row.
  for (int i = 0; i < h; ++i) WriteView(x, y + i, w, cells + size_t(i) * w);
}

void tView::WriteLine(int x, int y, int w, int h, const uint16_t* cells) {
  for (int i = 0; i < h; ++i) WriteView(x, y + i, w, cells);
}

void tView::WriteChar(int x, int y, char c, uint8_t color, int count) {
  if (count <= 0) return;
  // Longer runs are cut to 256 cells.
  count = std::min(count, 256);
  std::vector<uint16_t> cells(count, uint16_t(uint8_t(c) | (MapColor(color) << 8)));
  WriteView(x, y, count, cells.data());
}

void tView::WriteStr(int x, int y, std::string_view text, uint8_t attr) {
  std::vector<uint16_t> cells(text.size());
  // The attribute is used as it is, unlike the colour of WriteChar, which is a palette index.
  for (size_t i = 0; i < text.size(); ++i) cells[i] = uint16_t(uint8_t(text[i]) | (attr << 8));
  WriteView(x, y, int(cells.size()), cells.data());
}

void tView::WriteConsoleLine(int x, int y, const uint16_t* cells, int count) {
  if (Console() != nullptr) Console()->WriteLine(x, y, cells, count);
}

// ---- Events ---------------------------------------------------------------------------------

void tView::GetEvent(TEvent& e, uint8_t wait) {
  tEvent_GetEvent payload{&e, wait};
  core::SendEventDirectlyEx(GetEventChain, &payload,
                            core::tEventHandler::Of<&tView::DefaultGetEvent>(this));
}

void tView::DefaultGetEvent(core::tEventCall& call) {
  auto* p = static_cast<tEvent_GetEvent*>(call.Data);
  // By default an event comes from the owner; a view without one gets an empty event, even when
  // asked to wait.
  if (Owner != nullptr) Owner->GetEvent(*p->Event, p->Wait);
  else *p->Event = TEvent();
}

void tView::PutEvent(TEvent& e) {
  if (Owner != nullptr) Owner->PutEvent(e);
}

// Looks ahead by taking an event without waiting and putting it back.
bool tView::EventAvail() {
  TEvent e;
  GetEvent(e, 0);
  if (e.What != evNothing) PutEvent(e);
  return e.What != evNothing;
}

void tView::ClearEvent(TEvent& e) {
  e.What = evNothing;
  // Leaves the view's address in the cleared event; MessageEvent returns it as the one that
  // handled the message.
  e.Info = reinterpret_cast<uintptr_t>(this);
}

void tView::DoHandleEvent(TEvent& e) {
  // Handlers in the chain see the event first, and the virtual HandleEvent runs as the default at
  // the end.
  core::SendEventDirectlyEx(HandleEventChain, &e,
                            core::tEventHandler::Of<&tView::DefaultHandleEvent>(this));
}

void tView::DefaultHandleEvent(core::tEventCall& call) { HandleEvent(*static_cast<TEvent*>(call.Data)); }

void tView::HandleEvent(TEvent& e) {
  if (e.What == evMouseDown) {
    if (!(State & (sfSelected | sfDisabled)) && (Options & ofSelectable)) {
      // The click that brings the focus is used up, unless ofFirstClick is set and the focus was
      // really gained.
      if (!Focus() || !(Options & ofFirstClick)) ClearEvent(e);
    }
  } else if (e.What == evKeyDown) {
    if (e.KeyCode == kbF1 || e.KeyCode == kbShiftF1 || e.KeyCode == kbAltF1) ViewHelp(e);
  } else if (e.What == evCommand) {
    if (e.Command == cmHelp) {
      ViewHelp(e);
    } else if (e.Command == cmEndAllModal) {
      EndModal(cmEndAllModal);
      ClearEvent(e);
    }
  }
}

// Performs a redraw put off to idle time. The guard keeps an idle event that arrives during the
// drawing from starting another.
void tView::IdleRedrawHandler(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  if (e->What != evIdle || IdleDrawGuard) return;
  IdleDrawGuard = 1;
  try {
    if (State & sfIdleRedraw) {
      DrawView();
      // The flag is still set when DrawView returned early, being locked or covered. The event
      // then goes on, and the redraw is tried again at the next idle event.
      if (!(State & sfIdleRedraw)) {
        call.Handled = true;
        ClearEvent(*e);
      }
    }
  } catch (...) {
    IdleDrawGuard = 0;
    throw;
  }
  IdleDrawGuard = 0;
}

// Waits for the next event in mask while the mouse is held. False means the end of the drag: the
// button went up, the capture was lost or cmEndAllModal came.
bool tView::MouseEvent(TEvent& e, uint16_t mask) {
  for (;;) {
    GetEvent(e, 1);
    if (!GetCapture()) return false;
    if (e.What == evCommand && e.Command == cmEndAllModal) return false;
    if ((e.What & mask) || e.What == evMouseUp) return e.What != evMouseUp;
  }
}

// Overwrites e to carry the command, then returns it cleared, so the caller's event counts as
// handled by this view.
void tView::PutCommand(uint16_t command, TEvent& e) {
  e = TEvent();
  e.What = evCommand;
  e.Command = command;
  PutEvent(e);
  ClearEvent(e);
}

void tView::ReleaseCapture() {
  if (g.capture == this) g.capture = nullptr;
}

void tView::EndModal(uint16_t command) {
  // Passes the request to the top modal view. The test against this stops a modal view without its
  // own version from calling itself for ever.
  if (tView* top = TopView(); top != nullptr && top != this) top->EndModal(command);
}

uint16_t tView::GetHelpCtx() { return (State & sfDragging) ? 1 : HelpCtx; }

void tView::ViewHelp(TEvent& e) {
  if (Owner != nullptr) Owner->ViewHelp(e);
}

void tView::SendStatusLineId(std::string& out) {
  // Emptied first, so an identifier that nobody supplies comes back empty.
  out.clear();
  core::SendEvent(this, kEvStatusLineId, &out);
}

void tView::StatusIdHandler(core::tEventCall& call) {
  auto* out = static_cast<std::string*>(call.Data);
  // Dragging comes before the view's own identifier, and that before the lookup by help context.
  if (State & sfDragging) *out = kDraggingStatusId;
  else if (!StatusLineID.empty()) *out = StatusLineID;
  else if (g.status_lookup) *out = g.status_lookup(GetHelpCtx());
}

tView* MessageEvent(tView* receiver, TEvent& e) {
  if (receiver == nullptr) return nullptr;
  receiver->DoHandleEvent(e);
  // Null means that nobody cleared the event.
  return e.What == evNothing ? reinterpret_cast<tView*>(e.Info) : nullptr;
}

tView* Message(tView* receiver, uint16_t what, uint16_t command, uintptr_t info) {
  TEvent e;
  e.What = what;
  e.Command = command;
  e.Info = info;
  return MessageEvent(receiver, e);
}

// ---- Dragging -------------------------------------------------------------------------------

void tView::MoveGrow(tPoint p, tPoint s, uint8_t mode, const tRect& limits, tPoint min,
                     tPoint max) {
  // The size is settled first, as the limits for the position depend on it.
  int sx = std::clamp<int>(s.X, min.X, std::max(min.X, max.X));
  int sy = std::clamp<int>(s.Y, min.Y, std::max(min.Y, max.Y));
  // Keeps at least one column inside the limits: with limits 0 to 80 and width 20, px runs from
  // -19 to 79.
  int px = std::clamp<int>(p.X, limits.A.X - sx + 1, std::max(limits.A.X - sx + 1, limits.B.X - 1));
  int py = std::clamp<int>(p.Y, limits.A.Y - sy + 1, std::max(limits.A.Y - sy + 1, limits.B.Y - 1));
  if (mode & dmLimitLoX) px = std::max<int>(px, limits.A.X);
  if (mode & dmLimitLoY) py = std::max<int>(py, limits.A.Y);
  // Applied after the low limits, so it wins when the view is too big: width 90 in 0 to 80 gives
  // -10, with the right edges aligned.
  if (mode & dmLimitHiX) px = std::min<int>(px, limits.B.X - sx);
  if (mode & dmLimitHiY) py = std::min<int>(py, limits.B.Y - sy);
  tRect r;
  core::tRect_Assign(r, int16_t(px), int16_t(py), int16_t(px + sx), int16_t(py + sy));
  Locate(r);
}

// Moves or resizes the view until the user is done. A mouse drag ends with the button; otherwise
// keys steer, Enter accepts and Esc restores the old bounds.
void tView::DragView(TEvent& e, uint8_t mode, const tRect& limits, tPoint min, tPoint max) {
  SetState(sfDragging, true);
  // Ends the dragging state on each way out, errors included. Errors are swallowed here, since one
  // leaving a destructor during unwinding would end the program.
  struct Clear {
    tView* v;
    ~Clear() {
      try {
        v->ReleaseCapture();
        v->SetState(sfDragging, false);
      } catch (...) {
      }
    }
  } clear{this};
  if (e.What == evMouseDown) {
    tPoint mouse;
    // MouseEvent gives up as soon as there is no capture, so it must be set before the loops.
    SetCapture();
    MakeLocal({int16_t(e.X), int16_t(e.Y)}, mouse);
    if (mode & dmDragMove) {
      // Offset from the mouse to the origin, in the owner's coordinates.
      int ox = -mouse.X, oy = -mouse.Y;
      while (MouseEvent(e, evMouseMove)) {
        tPoint m;
        if (Owner) Owner->MakeLocal({int16_t(e.X), int16_t(e.Y)}, m);
        else m = {int16_t(e.X), int16_t(e.Y)};
        MoveGrow({int16_t(m.X + ox), int16_t(m.Y + oy)}, {Width, Height}, mode, limits, min, max);
      }
    } else {
      // Keeps the distance from the mouse to the far corner. At Left 10, Width 20, gripped at
      // local column 19, ox is -9; the mouse at owner column 35 then gives width 26, whose last
      // column is 35.
      int ox = Width - mouse.X - Left, oy = Height - mouse.Y - Top;
      while (MouseEvent(e, evMouseMove)) {
        tPoint m;
        if (Owner) Owner->MakeLocal({int16_t(e.X), int16_t(e.Y)}, m);
        else m = {int16_t(e.X), int16_t(e.Y)};
        MoveGrow({Left, Top}, {int16_t(m.X + ox), int16_t(m.Y + oy)}, mode, limits, min, max);
      }
    }
    return;
  }
  tRect saved;
  GetBounds(saved);
  for (;;) {
    // Read afresh for each event, as MoveGrow may have limited the last step.
    tPoint p{Left, Top}, s{Width, Height};
    GetEvent(e, 1);
    bool cancel = false, accept = false;
    if (e.What == evKeyDown) {
      int dx = 0, dy = 0;
      switch (e.KeyCode) {
        case kbEsc: cancel = true; break;
        case kbEnter: accept = true; break;
        default:
          // Compares the high byte alone, so these keys match whatever character code comes with
          // them.
          switch (e.KeyCode & 0xFF00) {
            case kbLeft: dx = -1; break;
            case kbRight: dx = 1; break;
            case kbCtrlLeft: dx = -8; break;
            case kbCtrlRight: dx = 8; break;
            case kbUp: dy = -1; break;
            case kbDown: dy = 1; break;
            case kbHome: if (mode & dmDragMove) p.X = limits.A.X; break;
            case kbEnd: if (mode & dmDragMove) p.X = int16_t(limits.B.X - s.X); break;
            case kbPgUp: if (mode & dmDragMove) p.Y = limits.A.Y; break;
            case kbPgDn: if (mode & dmDragMove) p.Y = int16_t(limits.B.Y - s.Y); break;
          }
      }
      bool shift = (e.ShiftState & kbShift) != 0;
      // Without Shift the arrows move, with Shift they resize, as far as the mode allows each.
      if ((mode & dmDragMove) && !shift) {
        p.X = int16_t(p.X + dx);
        p.Y = int16_t(p.Y + dy);
      } else if ((mode & dmDragGrow) && shift) {
        s.X = int16_t(s.X + dx);
        s.Y = int16_t(s.Y + dy);
      }
    } else if (e.What == evCommand) {
      if (e.Command == cmOK) accept = true;
      else if (e.Command == cmCancel || e.Command == cmEndAllModal) cancel = true;
    }
    if (cancel) {
      Locate(saved);
      return;
    }
    if (accept) return;
    // Events that change nothing get here too; Locate returns early when the bounds stay the same.
    MoveGrow(p, s, mode, limits, min, max);
  }
}

}  // namespace cellui
