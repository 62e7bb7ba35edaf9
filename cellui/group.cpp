// The group: the ring of subviews, phased event routing, drawing through a cell buffer,
// modal execution and the stored form with its sibling fix-ups.
//
// Group, after the view's block, little-endian, on disk:
//   count (2), each subview as the object stream's Put writes it, current (2, 1-based, 0 none)
#include <algorithm>

#include "cellui/cellui.h"
#include "cellui/view_internal.h"
#include "core/exception_show.h"
#include "core/exceptions.h"

namespace cellui {

VT_DEFINE_CLASS(tGroup, tView, 6)

namespace {

// Holds the first exception of a walk over subviews; the others are dropped. The held one is
// raised again after the walk, marked as already logged.
class ErrorCollector {
 public:
  template <class F>
  void Run(F&& f) {
    try {
      f();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  // The held exception is moved out first, so the collector is empty again afterwards. One that is
  // not a core::Exception passes through unchanged.
  void Rethrow() {
    if (!first_) return;
    std::exception_ptr e = std::move(first_);
    first_ = nullptr;
    try {
      std::rethrow_exception(e);
    } catch (core::Exception& x) {
      x.SetWriteToLog(false);
      throw;
    }
  }

 private:
  std::exception_ptr first_;
};

}  // namespace

// The subviews from First to Last at the start of a walk; a view that left the ring (or was
// freed) on the way is passed over.
namespace {
class Walk {
 public:
  // The list is a copy, so handlers may insert or remove subviews during the walk. A view inserted
  // meanwhile is not visited; for a removed one the caller must ask Alive before touching it.
  explicit Walk(tGroup* group) : group_(group) {
    group->LockGroup();
    for (tView* v = group->First(); v != nullptr; v = v->NextView()) views_.push_back(v);
  }
  // An exception must not leave a destructor, which may itself be running while another exception
  // unwinds.
  ~Walk() {
    try {
      group_->UnlockGroup();
    } catch (...) {
    }
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  // Whether the view is still one of the group's subviews; compares addresses only.
  bool Alive(const tView* v) const {
    // The argument is never dereferenced, so the pointer of a view already freed may be passed.
    for (tView* p = group_->First(); p != nullptr; p = p->NextView())
      if (p == v) return true;
    return false;
  }
  std::vector<tView*>& Views() { return views_; }

 private:
  tGroup* group_;
  std::vector<tView*> views_;
};
}  // namespace

tGroup::tGroup() { Init(); }

tGroup::tGroup(const tRect& bounds) : tView(bounds) {
  Options |= ofSelectable | ofBuffered;
  GetExtent(Clip);
  EventMask = 0x031F;
  Init();
}

void tGroup::Init() {
  core::InstallEventHandler(this, kEvStatusLineId,
                            core::tEventHandler::Of<&tGroup::GroupStatusId>(this));
  // This one is installed application-wide, so a single kEvFreeBuffers makes every group drop its
  // cell buffer.
  core::InstallAppEventHandler(kEvFreeBuffers,
                               core::tEventHandler::Of<&tGroup::FreeBufferHandler>(this));
  core::InstallEventHandler(this, kEvViewHandleEvent,
                            core::tEventHandler::Of<&tGroup::IdleFilter>(this));
}

void tGroup::Done() {
  Hide();
  ErrorCollector errors;
  // The ring has no end of its own; the walk goes backwards from Last and stops after First.
  for (tView* v = Last; v != nullptr; v = v == First() ? nullptr : v->Prev())
    errors.Run([&] { v->Hide(); });
  while (Last != nullptr) {
    tView* v = Last;
    if (Current == v) Current = nullptr;
    // The view is unlinked before it is disposed. RemoveView moves Last on, so the loop ends even
    // when a disposal throws, and the remaining subviews are still disposed.
    RemoveView(v);
    v->Owner = nullptr;
    v->Next = nullptr;
    errors.Run([&] { core::DisposeObject(v); });
  }
  FreeBuffer();
  errors.Run([&] { tView::Done(); });
  errors.Rethrow();
}

tGroup::~tGroup() {
  // Subviews left by a free without Done are freed quietly.
  while (Last != nullptr) {
    tView* v = Last;
    RemoveView(v);
    v->Owner = nullptr;
    v->Next = nullptr;
    delete v;
  }
  Current = nullptr;
}

void tGroup::EventListChange(std::string_view id, core::tEventInfo* info) {
  tView::EventListChange(id, info);
  // Keeps the handler list of this one event at hand, so UnlockGroup can send to it directly.
  if (id == kEvGroupUnlocked) UnlockedChain = info;
}

void tGroup::UnlockGroup() {
  // Only the release that takes the count from 1 to 0 sends the event, so nested walks announce it
  // once, at the outermost. A surplus unlock does nothing.
  if (GroupLock > 0 && --GroupLock == 0) core::SendEventDirectly(UnlockedChain, nullptr);
}

// ---- Ring -----------------------------------------------------------------------------------

tView* tGroup::At(int index) const {
  // Positions count from 1. Zero and anything past the end give null, which matches the 0 IndexOf
  // answers for a view it does not find.
  if (index < 1) return nullptr;
  for (tView* v = First(); v != nullptr; v = v->NextView())
    if (--index == 0) return v;
  return nullptr;
}

int tGroup::IndexOf(const tView* view) const {
  int i = 0;
  for (tView* v = First(); v != nullptr; v = v->NextView()) {
    ++i;
    if (v == view) return i;
  }
  return 0;
}

// Links only; nothing is shown or drawn. With A, B in the ring and Last = B, a null target appends
// C and makes it Last, while target A puts C between B and A, at the front, and Last stays B.
void tGroup::InsertView(tView* view, tView* target) {
  view->Owner = this;
  ++RingChanges;
  if (target != nullptr) {
    // Links run forwards only, so the insertion is made after the target's predecessor.
    target = target->Prev();
    view->Next = target->Next;
    target->Next = view;
  } else {
    if (Last == nullptr) {
      view->Next = view;
    } else {
      view->Next = Last->Next;
      Last->Next = view;
    }
    Last = view;
  }
}

void tGroup::RemoveView(tView* view) {
  if (Last == nullptr) return;
  // The search starts at Last and ends at the view's predecessor or after one full turn; a view
  // that is not in the ring changes nothing.
  tView* q = Last;
  while (q->Next != view && q->Next != Last) q = q->Next;
  if (q->Next != view) return;
  ++RingChanges;
  // The predecessor is the view itself only when it is the sole subview, and then the ring becomes
  // empty.
  if (q != view) {
    q->Next = view->Next;
    if (view == Last) Last = q;
  } else {
    Last = nullptr;
  }
}

// A null view, one that already has an owner, or a target from another group is ignored without
// notice.
void tGroup::InsertBefore(tView* view, tView* target) {
  if (view == nullptr || view->Owner != nullptr || (target != nullptr && target->Owner != this))
    return;
  if (view->Options & ofCenterX) view->Left = int16_t((Width - view->Width) / 2);
  if (view->Options & ofCenterY) view->Top = int16_t((Height - view->Height) / 2);
  uint16_t saved = view->State;
  // Hidden while it is linked in, then shown again if it was visible before, so showing happens
  // with the new owner in place.
  view->Hide();
  InsertView(view, target);
  if (saved & sfVisible) view->Show();
  if (State & sfActive) view->SetState(sfActive, true);
}

// Takes the view out without freeing it; the caller has it afterwards.
void tGroup::Delete(tView* view) {
  if (view == nullptr || view->Owner != this) return;
  uint16_t saved = view->State;
  view->Hide();
  RemoveView(view);
  if (Current == view) Current = nullptr;
  view->Owner = nullptr;
  view->Next = nullptr;
  // Visibility is put back on the detached view, so a later InsertBefore finds the flag and shows
  // it again.
  if (saved & sfVisible) view->Show();
}

tView* tGroup::FirstMatch(uint16_t state_mask, uint32_t option_mask) const {
  for (tView* v = First(); v != nullptr; v = v->NextView())
    if ((v->State & state_mask) == state_mask && (v->Options & option_mask) == option_mask)
      return v;
  return nullptr;
}

tView* tGroup::FindNext(bool forwards) const {
  if (Current == nullptr) return nullptr;
  tView* p = Current;
  for (;;) {
    p = forwards ? p->Next : p->Prev();
    // Back at the start: no other subview is visible, enabled and selectable.
    if (p == Current) return nullptr;
    if ((p->State & (sfVisible | sfDisabled)) == sfVisible && (p->Options & ofSelectable))
      return p;
  }
}

bool tGroup::FocusNext(bool forwards) {
  tView* p = FindNext(forwards);
  // Having nowhere to go counts as success; false comes only from a Focus that was refused.
  return p == nullptr ? true : p->Focus();
}

void tGroup::SelectNext(bool forwards) {
  if (tView* p = FindNext(forwards)) p->Select();
}

void tGroup::ResetCurrent() { SetCurrent(FirstMatch(sfVisible, ofSelectable), 0); }

// Mode 0 moves the selection from the old view to the new one. Mode 1 leaves the old view selected
// and mode 2 does not select the new one again; DefaultExecView uses 1 on entry and 2 on exit, so
// the view underneath stays selected throughout.
void tGroup::SetCurrent(tView* view, int mode) {
  if (Current == view) return;
  Lock();
  tView* old = Current;
  auto body = [&] {
    if (old != nullptr) {
      if (State & sfFocused) old->SetState(sfFocused, false);
      if (mode != 1) old->SetState(sfSelected, false);
    }
    if (view != nullptr) {
      if (mode != 2) view->SetState(sfSelected, true);
      if (State & sfFocused) view->SetState(sfFocused, true);
    }
  };
  try {
    body();
  } catch (...) {
    // The change of current view stands even when a state change throws, and the lock is released
    // on both paths.
    Current = view;
    Unlock();
    throw;
  }
  Current = view;
  Unlock();
}

void tGroup::ResetCursor() {
  if (Current != nullptr) Current->ResetCursor();
  else if (tView* v = FirstMatch(sfVisible | sfCursorVis, 0)) v->ResetCursor();
  else tView::ResetCursor();
}

// ---- Drawing --------------------------------------------------------------------------------

void tGroup::GetBuffer() {
  // An empty buffer means there is none. It is made only for an exposed group and only when the
  // area is positive.
  if (!(State & sfExposed) || !Buffer.empty()) return;
  int64_t cells = int64_t(Width) * Height;
  if (cells > 0) Buffer.assign(size_t(cells), 0);
}

void tGroup::FreeBuffer() {
  Buffer.clear();
  Buffer.shrink_to_fit();
  Options &= ~ofBufferComplete;
}

void tGroup::FreeBufferHandler(core::tEventCall&) { FreeBuffer(); }

void tGroup::Draw() {
  if (Buffer.empty()) {
    Options &= ~ofBufferComplete;
    GetBuffer();
    if (!Buffer.empty()) {
      // The buffer is filled once with the group locked, and later calls just copy it out until it
      // is freed. The count must come down on the throwing path too, or the group would stay
      // locked.
      ++LockCount;
      try {
        Redraw();
      } catch (...) {
        --LockCount;
        Options |= ofBufferComplete;
        throw;
      }
      --LockCount;
      Options |= ofBufferComplete;
    }
  }
  if (!Buffer.empty()) {
    WriteBuf(0, 0, Width, Height, Buffer.data());
  } else {
    // Without a buffer the subviews draw directly, limited to the clip rectangle; the full extent
    // is put back whether or not they throw.
    GetClipRect(Clip);
    try {
      Redraw();
    } catch (...) {
      GetExtent(Clip);
      throw;
    }
    GetExtent(Clip);
  }
}

void tGroup::Redraw() { DrawSubViews(First(), nullptr); }

// Draws from the first view inclusive up to bottom exclusive; a null bottom means to the end. A
// starting view that is not in the ring draws nothing.
void tGroup::DrawSubViews(tView* from, tView* bottom) {
  if (from == nullptr) return;
  internal::DrawBracket bracket(this);
  Walk walk(this);
  ErrorCollector errors;
  auto& views = walk.Views();
  auto it = std::find(views.begin(), views.end(), from);
  for (; it != views.end() && *it != bottom; ++it) {
    tView* v = *it;
    if (walk.Alive(v)) errors.Run([&] { v->DrawView(); });
  }
  errors.Rethrow();
}

void tGroup::ChangeBounds(const tRect& bounds) {
  // The change in size, not in position: going from 80x25 to 100x30 gives (20, 5), and a mere move
  // gives (0, 0), which needs only a redraw.
  tPoint d{int16_t(bounds.B.X - bounds.A.X - Width), int16_t(bounds.B.Y - bounds.A.Y - Height)};
  Lock();
  ErrorCollector errors;
  if (d.X != 0 || d.Y != 0) {
    // The old cells fit the old size only, so the buffer is dropped before the bounds change and
    // made anew after it.
    FreeBuffer();
    SetBounds(bounds);
    GetBuffer();
    GetExtent(Clip);
    Walk walk(this);
    for (tView* v : walk.Views()) {
      if (!walk.Alive(v)) continue;
      errors.Run([&] {
        tRect r;
        v->CalcBounds(r, d);
        v->ChangeBounds(r);
      });
    }
  } else {
    SetBounds(bounds);
    errors.Run([&] { DrawView(); });
  }
  errors.Run([&] { Unlock(); });
  errors.Rethrow();
}

void tGroup::DoSetState(uint16_t flag, bool enable) {
  tView::DoSetState(flag, enable);
  if (flag == sfActive || flag == sfDragging || flag == sfExposed) {
    Lock();
    ErrorCollector errors;
    {
      Walk walk(this);
      for (tView* v : walk.Views()) {
        if (!walk.Alive(v)) continue;
        // A hidden subview does not take part in exposure changes.
        if (flag == sfExposed && !(v->State & sfVisible)) continue;
        errors.Run([&] { v->SetState(flag, enable); });
      }
    }
    if (flag == sfExposed && !enable) FreeBuffer();
    errors.Run([&] { Unlock(); });
    errors.Rethrow();
  } else if (flag == sfFocused) {
    // Focus goes down to the current subview alone, unlike the flags above, which go to the whole
    // ring.
    if (Current != nullptr) Current->SetState(sfFocused, enable);
  }
}

// ---- Events ---------------------------------------------------------------------------------

void tGroup::RouteTo(tView* view, TEvent& e) {
  if (view == nullptr) return;
  const tViewSettings& s = ViewSettings();
  // A disabled view misses positional and focused events but can still receive the other kinds.
  if ((view->State & sfDisabled) && (e.What & (s.PositionalEventMask | s.FocusedEventMask)))
    return;
  if (Phase == 1 && !(view->Options & ofPreProcess)) return;
  if (Phase == 2 && !(view->Options & ofPostProcess)) return;
  if (e.What & view->EventMask) view->DoHandleEvent(e);
}

void tGroup::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  const tViewSettings& s = ViewSettings();
  if (e.What & s.FocusedEventMask) {
    {
      // Focused events go round three times: subviews with ofPreProcess, then the current one,
      // then those with ofPostProcess. Once a handler sets What to zero, the mask test in RouteTo
      // fails and the remaining views are passed over.
      Phase = 1;
      Walk walk(this);
      for (tView* v : walk.Views())
        if (walk.Alive(v)) RouteTo(v, e);
    }
    Phase = 0;
    RouteTo(Current, e);
    {
      Phase = 2;
      Walk walk(this);
      for (tView* v : walk.Views())
        if (walk.Alive(v)) RouteTo(v, e);
    }
    Phase = 0;
  } else if (e.What & s.PositionalEventMask) {
    Phase = 0;
    tPoint p{int16_t(e.X), int16_t(e.Y)};
    if (!MouseInView(p)) return;
    for (tView* v = First(); v != nullptr; v = v->NextView()) {
      // The first visible subview under the pointer takes the event. The search ends there even if
      // RouteTo holds the event back, so nothing reaches the views beneath.
      if ((v->State & sfVisible) && v->MouseInView(p)) {
        RouteTo(v, e);
        return;
      }
    }
  } else if (e.What == evIdle) {
    Phase = 0;
    Walk walk(this);
    auto& views = walk.Views();
    if (views.empty()) return;
    // Subviews A, B, C are served as B, A, C: backwards from the one before the last, then the
    // last. The empty case has to return earlier, since rbegin() + 1 would then be out of range.
    std::vector<tView*> order(views.rbegin() + 1, views.rend());
    order.push_back(views.back());
    for (tView* v : order)
      if (walk.Alive(v) && (v->EventMask & evIdle)) v->DoHandleEvent(e);
  } else if (e.What != evNothing) {
    Phase = 0;
    Walk walk(this);
    for (tView* v : walk.Views())
      if (walk.Alive(v)) RouteTo(v, e);
  }
}

void tGroup::IdleFilter(core::tEventCall& call) {
  auto* e = static_cast<TEvent*>(call.Data);
  if (e->What != evIdle) return;
  auto is_self_or_owner = [this](const tView* v) {
    for (; v != nullptr; v = v->Owner)
      if (v == this) return true;
    return false;
  };
  const auto& modal = ModalViews();
  // The modal views are asked from the top down. One with sfIdlePassThrough lets the question go
  // on to the view below, unless it lies in this group; the first without the flag decides. A
  // group that does not contain that view gets no idle event, and with no modal view idle events
  // pass.
  for (auto it = modal.rbegin(); it != modal.rend(); ++it) {
    tView* m = *it;
    if (m->State & sfIdlePassThrough) {
      if (is_self_or_owner(m)) return;
      continue;
    }
    if (!is_self_or_owner(m)) call.Handled = true;
    return;
  }
}

void tGroup::GroupStatusId(core::tEventCall& call) {
  if (Current == nullptr) return;
  auto* out = static_cast<std::string*>(call.Data);
  Current->SendStatusLineId(*out);
  // An empty answer leaves the event unhandled, so another handler may still supply an id.
  if (!out->empty()) call.Handled = true;
}

// ---- Modal execution ------------------------------------------------------------------------

uint16_t tGroup::Execute() {
  do {
    // Cleared on each round, because a command that Valid refuses must not end the loop again.
    EndState = 0;
    do {
      TEvent e;
      GetEvent(e, 1);
      try {
        // Abort and shutdown leave the modal loop. Other standard exceptions are shown and the
        // loop goes on, so one failing handler does not close the window.
        DoHandleEvent(e);
      } catch (const core::EAbort&) {
        throw;
      } catch (const core::EAppShutDown&) {
        throw;
      } catch (const std::exception& x) {
        core::ShowException(x, nullptr);
      }
    } while (EndState == 0);
  } while (EndState != cmEndAllModal && !Valid(EndState));
  // cmEndAllModal skips the Valid check and is reported to the caller as cmCancel.
  return EndState == cmEndAllModal ? uint16_t(cmCancel) : EndState;
}

void tGroup::EndModal(uint16_t command) {
  if (State & sfModal) {
    // Set before the message goes out from the topmost owner, so its handlers already find the
    // loop ending.
    EndState = command;
    tView* top = this;
    while (top->Owner != nullptr) top = top->Owner;
    Message(top, evCommand, cmModalEnded, reinterpret_cast<uintptr_t>(this));
  } else {
    tView::EndModal(command);
  }
}

uint16_t tGroup::ExecView(tView* view) {
  tEvent_ExecView payload{view, 0};
  core::SendEventEx(this, kEvExecView, &payload,
                    core::tEventHandler::Of<&tGroup::DefaultExecView>(this));
  return payload.Result;
}

void tGroup::DefaultExecView(core::tEventCall& call) {
  auto* p = static_cast<tEvent_ExecView*>(call.Data);
  tView* view = p->View;
  if (view == nullptr) {
    p->Result = cmCancel;
    return;
  }
  // Every view of the tree is unlocked, so the modal view can show.
  tView* top = this;
  while (top->Owner != nullptr) top = top->Owner;
  // An explicit stack takes the place of recursion over nested groups.
  std::vector<tView*> stack{top};
  while (!stack.empty()) {
    tView* v = stack.back();
    stack.pop_back();
    while (v->LockCount > 0) v->Unlock();
    if (auto* group = dynamic_cast<tGroup*>(v))
      for (tView* s = group->First(); s != nullptr; s = s->NextView()) stack.push_back(s);
  }
  uint32_t saved_options = view->Options;
  // A view without an owner is inserted for the run and taken out afterwards; one that already has
  // an owner stays where it is.
  tGroup* saved_owner = view->Owner;
  tView* saved_top = ModalTopView();
  tView* saved_current = Current;
  tCommandSet saved_commands;
  GetCommands(saved_commands);
  auto restore = [&] {
    // Each step runs even if an earlier one failed, so options, top modal view and command set are
    // put back in every case.
    ErrorCollector errors;
    if (saved_owner == nullptr && view->Owner == this) errors.Run([&] { Delete(view); });
    errors.Run([&] { SetCurrent(saved_current, 2); });
    errors.Run([&] { view->SetState(sfModal, false); });
    view->Options = saved_options;
    ModalTopView() = saved_top;
    SetCommands(saved_commands);
    errors.Rethrow();
  };
  try {
    ModalTopView() = view;
    // Without the flag, FindNext and ResetCurrent pass the modal view over; restore gives the
    // saved options back.
    view->Options &= ~ofSelectable;
    view->SetState(sfModal, true);
    SetCurrent(view, 1);
    if (saved_owner == nullptr) Insert(view);
    p->Result = view->Execute();
  } catch (...) {
    // A failure while restoring is dropped here, so the caller sees the exception that ended the
    // run.
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  restore();
}

// ---- Data and validation --------------------------------------------------------------------

uint16_t tGroup::DataSize() {
  uint32_t sum = 0;
  for (tView* v = First(); v != nullptr; v = v->NextView()) sum += v->DataSize();
  return uint16_t(sum);
}

// The record is laid out from Last back to First. With A of 2 bytes followed by B of 4 as Last, B
// lies at offset 0 and A at 4. SetData must keep the same order.
void tGroup::GetData(void* rec) {
  if (Last == nullptr) return;
  size_t offset = 0;
  tView* v = Last;
  do {
    v->GetData(static_cast<uint8_t*>(rec) + offset);
    offset += v->DataSize();
    v = v->Prev();
  } while (v != Last);
}

void tGroup::SetData(const void* rec) {
  if (Last == nullptr) return;
  size_t offset = 0;
  tView* v = Last;
  do {
    v->SetData(static_cast<const uint8_t*>(rec) + offset);
    offset += v->DataSize();
    v = v->Prev();
  } while (v != Last);
}

bool tGroup::Valid(uint16_t command) {
  // Releasing focus concerns the current subview alone, and only if it has ofValidate. Other
  // commands ask the subviews in turn and stop at the first refusal.
  if (command == cmReleasedFocus) {
    if (Current != nullptr && (Current->Options & ofValidate)) return Current->Valid(command);
    return true;
  }
  for (tView* v = First(); v != nullptr; v = v->NextView())
    if (!v->Valid(command)) return false;
  return true;
}

void tGroup::Awaken() {
  for (tView* v = First(); v != nullptr; v = v->NextView()) v->Awaken();
}

uint16_t tGroup::GetHelpCtx() {
  uint16_t h = Current != nullptr ? Current->GetHelpCtx() : 0;
  return h != 0 ? h : tView::GetHelpCtx();
}

// ---- Stream form ----------------------------------------------------------------------------

void tGroup::PutSubViewPtr(core::tStream& s, tView* view) { s.WriteU16(uint16_t(IndexOf(view))); }

tView* tGroup::GetSubViewPtr(core::tStream& s) {
  uint16_t index = s.ReadU16();
  return At(index);
}

void tGroup::Store(core::tStream& s) {
  tView::Store(s);
  // A nested group puts itself in this shared context while it is stored, so the previous one is
  // put back on both ways out.
  internal::LoadContext saved = internal::CurrentLoad();
  internal::CurrentLoad().group = this;
  try {
    int count = IndexOf(Last);
    s.WriteU16(uint16_t(count));
    for (tView* v = First(); v != nullptr; v = v->NextView()) s.Put(v);
    PutSubViewPtr(s, Current);
  } catch (...) {
    internal::CurrentLoad() = saved;
    throw;
  }
  internal::CurrentLoad() = saved;
}

void tGroup::Load(core::tStream& s) {
  tView::Load(s);
  GetExtent(Clip);
  internal::LoadContext saved = internal::CurrentLoad();
  std::vector<std::vector<std::function<void(tView*)>>> fixups;
  // Puts the outer group's context back on every exit, including a throw from the middle of a
  // subview.
  struct Restore {
    internal::LoadContext saved;
    ~Restore() { internal::CurrentLoad() = saved; }
  } restore{saved};
  uint16_t count = s.ReadU16();
  // Every stored subview takes at least its two-byte tag.
  s.CheckRemaining(int64_t(count) * 2 + 2);
  fixups.resize(count);
  internal::CurrentLoad() = {this, &fixups};
  bool complete = true;
  for (int i = 0; i < count; ++i) {
    core::tSObject* object = s.Get();
    auto* view = dynamic_cast<tView*>(object);
    if (object != nullptr && view == nullptr) {
      // An object that is not a view has no owner yet, so it is disposed before the error is
      // raised.
      core::DisposeObject(object);
      s.RaiseException(core::stReadError, 0);
    }
    if (view == nullptr) {
      // With a subview missing, the ring is shorter than the stored count and positions no longer
      // match. The current index is still read to keep the stream in step, but fix-ups, selection
      // and Awaken are skipped.
      complete = false;
      continue;
    }
    InsertView(view, nullptr);
  }
  internal::CurrentLoad() = saved;
  tView* current = GetSubViewPtr(s);
  if (!complete) return;
  // Runs after the whole ring is linked, so a subview can refer to a sibling stored later. List i
  // receives the subview at position i + 1.
  for (size_t i = 0; i < fixups.size(); ++i) {
    tView* v = At(int(i) + 1);
    for (auto& set : fixups[i]) set(v);
  }
  SetCurrent(current, 0);
  // Only the outermost group starts this, since Awaken goes down through nested groups by itself.
  if (saved.group == nullptr) Awaken();
}

}  // namespace cellui
