// Inserted views and their move controls.
#include "dataentry/view_insertion.h"

#include "core/named_events.h"

namespace dataentry {

// Stacks inserted views at the bottom of a group, one self-deleting control per view, with no
// common list: the controls reach each other only through events sent to the owner group. A new
// control asks for the newest view, lines its own up with that bottom edge, announces the change
// and only then starts to listen. The controls already listening shift their views by the
// announced height, and the one holding the expandable view resizes it. When a view closes, its
// control announces the freed rows, offers the expandable view to the others and deletes itself.
VT_DEFINE_CLASS(tvhMoveControl, core::tSObject, 0)

namespace {

using Of = core::tEventHandler;

cellui::tRect BoundsOf(const cellui::tView* v) {
  cellui::tRect r;
  v->GetBounds(r);
  return r;
}

void MoveBy(cellui::tView* v, int dy) {
  cellui::tRect r = BoundsOf(v);
  r.A.Y = int16_t(r.A.Y + dy);
  r.B.Y = int16_t(r.B.Y + dy);
  v->Locate(r);
}

void MoveBottomBy(cellui::tView* v, int dy) {
  cellui::tRect r = BoundsOf(v);
  r.B.Y = int16_t(r.B.Y + dy);
  v->Locate(r);
}

struct OwnerLock {
  cellui::tGroup* g;
  explicit OwnerLock(cellui::tGroup* group) : g(group) {
    if (g != nullptr) g->LockGroup();
  }
  ~OwnerLock() {
    if (g != nullptr) g->UnlockGroup();
  }
};

}  // namespace

tvhMoveControl::tvhMoveControl(cellui::tView* view, cellui::tView* expandable) : View(view) {
  OwnerGroup = view->Owner;
  tEvent_NewestInserted newest;
  if (OwnerGroup != nullptr) core::SendEvent(OwnerGroup, kEvNewestInserted, &newest);
  cellui::tRect anchor;
  // An answer means that an earlier control is in place, so the expandable argument is not kept
  // and Expandable stays null here.
  if (newest.Found != 0 && newest.View != nullptr) {
    anchor = BoundsOf(newest.View);
  } else {
    if (expandable != nullptr) anchor = BoundsOf(expandable);
    Expandable = expandable;
  }
  cellui::tRect box = BoundsOf(view);
  const int height = box.B.Y - box.A.Y;
  // Bottom edges are lined up: with an expandable view on rows 0-20, a first view of height 3 goes
  // to 17-20 and the expandable one ends at 17. A second of height 2 goes to 18-20, and the event
  // below lifts the first to 15-18 and the expandable bottom to 15.
  if (newest.Found != 0 || expandable != nullptr) MoveBy(view, anchor.B.Y - box.B.Y);
  if (Expandable != nullptr) MoveBottomBy(Expandable, -height);
  tEvent_LayoutChanged changed{BoundsOf(view), 1};
  if (OwnerGroup != nullptr) core::SendEvent(OwnerGroup, kEvLayoutChanged, &changed);
  // Listening starts after the announcement, or this control would shift its own freshly placed
  // view too.
  Listen(true);
}

tvhMoveControl::~tvhMoveControl() { Listen(false); }

void tvhMoveControl::Listen(bool on) {
  auto set = [on](core::tSObject* target, std::string_view id, const core::tEventHandler& h) {
    if (target == nullptr) return;
    if (on) core::InstallEventHandler(target, id, h);
    else core::RemoveEventHandler(target, id, h);
  };
  set(View, core::kEvClose, Of::Of<&tvhMoveControl::hnd_ViewClosed>(this));
  set(Expandable, core::kEvClose, Of::Of<&tvhMoveControl::hnd_ExpandableClosed>(this));
  set(OwnerGroup, core::kEvClose, Of::Of<&tvhMoveControl::hnd_OwnerClosed>(this));
  set(OwnerGroup, kEvLayoutChanged, Of::Of<&tvhMoveControl::hnd_LayoutChanged>(this));
  set(OwnerGroup, kEvNewestInserted, Of::Of<&tvhMoveControl::hnd_Newest>(this));
  if (on && Expandable == nullptr && !listens_take_) {
    set(OwnerGroup, kEvTakeExpandable, Of::Of<&tvhMoveControl::hnd_TakeExpandable>(this));
    listens_take_ = true;
  }
  // The flag, not Expandable, tells whether the handler was installed, since Expandable can change
  // in between.
  if (!on && listens_take_) {
    set(OwnerGroup, kEvTakeExpandable, Of::Of<&tvhMoveControl::hnd_TakeExpandable>(this));
    listens_take_ = false;
  }
}

void tvhMoveControl::hnd_Newest(core::tEventCall& call) {
  auto* e = static_cast<tEvent_NewestInserted*>(call.Data);
  if (e == nullptr || View == nullptr) return;
  e->Found = 1;
  e->View = View;
  call.Handled = true;
}

void tvhMoveControl::hnd_LayoutChanged(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<tEvent_LayoutChanged*>(call.Data);
  if (e == nullptr) return;
  const int h = e->Box.B.Y - e->Box.A.Y;
  const int shift = e->Inserted != 0 ? -h : h;
  OwnerLock lock(OwnerGroup);
  // On insertion the view always moves up; on removal it moves down only if it ends at or above
  // the freed box: freeing 18-20 brings 15-18 to 17-20, while a view below the box stays.
  if (View != nullptr && (e->Inserted != 0 || e->Box.A.Y >= BoundsOf(View).B.Y)) MoveBy(View, shift);
  if (Expandable != nullptr) MoveBottomBy(Expandable, shift);
  if (OwnerGroup != nullptr) OwnerGroup->Redraw();
}

void tvhMoveControl::hnd_TakeExpandable(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<tEvent_TakeExpandable*>(call.Data);
  if (e == nullptr || e->Taken != 0 || e->View == nullptr) return;
  Listen(false);
  Expandable = e->View;
  Listen(true);
  e->Taken = 1;
}

void tvhMoveControl::hnd_ViewClosed(core::tEventCall&) {
  const cellui::tRect box = BoundsOf(View);
  // Forgotten first: the control's own answer to the change below leaves it alone.
  core::RemoveEventHandler(View, core::kEvClose, Of::Of<&tvhMoveControl::hnd_ViewClosed>(this));
  View = nullptr;
  // The control still holds the expandable view at this point, so its own hnd_LayoutChanged gives
  // that view the freed rows.
  tEvent_LayoutChanged changed{box, 0};
  if (OwnerGroup != nullptr) core::SendEvent(OwnerGroup, kEvLayoutChanged, &changed);
  if (Expandable != nullptr && OwnerGroup != nullptr) {
    cellui::tView* expandable = Expandable;
    core::RemoveEventHandler(Expandable, core::kEvClose, Of::Of<&tvhMoveControl::hnd_ExpandableClosed>(this));
    Expandable = nullptr;
    // Not offered to this control itself.
    core::RemoveEventHandler(OwnerGroup, kEvLayoutChanged, Of::Of<&tvhMoveControl::hnd_LayoutChanged>(this));
    tEvent_TakeExpandable take{expandable, 0};
    core::SendEvent(OwnerGroup, kEvTakeExpandable, &take);
  }
  delete this;
}

void tvhMoveControl::hnd_ExpandableClosed(core::tEventCall&) {
  core::RemoveEventHandler(Expandable, core::kEvClose, Of::Of<&tvhMoveControl::hnd_ExpandableClosed>(this));
  Expandable = nullptr;
}

void tvhMoveControl::hnd_OwnerClosed(core::tEventCall&) { delete this; }

void DynamicallyInsertView(cellui::tGroup* group, cellui::tView* view, cellui::tView* expandable) {
  if (group == nullptr || view == nullptr) return;
  group->LockGroup();
  try {
    group->Insert(view);
    // Made after Insert, because the control reads view->Owner. The pointer is not kept: the
    // control deletes itself when the view or the group closes.
    new tvhMoveControl(view, expandable);
  } catch (...) {
    group->Redraw();
    group->UnlockGroup();
    throw;
  }
  group->Redraw();
  group->UnlockGroup();
}

}  // namespace dataentry
