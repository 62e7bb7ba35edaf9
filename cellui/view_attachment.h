// The base of objects that serve a view through the view's own events without changing its
// class (hot keys, the local menu) and die with it. The view may close while such an object
// hands an event on to the view's other handlers: the object then frees itself when the
// outermost hand-over returns, never under a handler still running.
#ifndef CELLUI_VIEW_ATTACHMENT_H_
#define CELLUI_VIEW_ATTACHMENT_H_

#include <cstdint>

#include "cellui/views.h"
#include "core/named_events.h"
#include "core/sobject.h"

namespace cellui {

class tViewAttachment : public core::tSObject {
  VT_CLASS(tViewAttachment)
 public:
  tViewAttachment() = default;
  // Puts the closing handler on the view.
  explicit tViewAttachment(tView* view);

  tView* View = nullptr;
  // Nesting of the hand-overs running.
  int32_t PassDepth = 0;
  // The view has closed.
  uint8_t Terminated = 0;

 protected:
  // Runs the rest of the view's chain and its default; false when the view closed meanwhile,
  // and this object is gone.
  bool PassOn(core::tEventCall& call);

 private:
  void ViewClosing(core::tEventCall& call);
};

}  // namespace cellui

#endif  // CELLUI_VIEW_ATTACHMENT_H_
