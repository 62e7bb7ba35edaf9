/*
 * Counts running hand-overs in PassDepth, so that closing the view either disposes the attachment
 * at once or leaves Terminated set for PassOn to act on.
 */
#include "cellui/view_attachment.h"

namespace cellui {

VT_DEFINE_CLASS(tViewAttachment, core::tSObject, 0)

tViewAttachment::tViewAttachment(tView* view) : View(view) {
  core::InstallEventHandler(view, core::kEvClose,
                            core::tEventHandler::Of<&tViewAttachment::ViewClosing>(this));
}

void tViewAttachment::ViewClosing(core::tEventCall&) {
  Terminated = 1;
  if (PassDepth == 0) {
    tViewAttachment* self = this;
    core::DisposeObject(self);
  }
}

bool tViewAttachment::PassOn(core::tEventCall& call) {
  ++PassDepth;
  try {
    core::PassEvent(call);
  } catch (...) {
    --PassDepth;
    throw;
  }
  --PassDepth;
  if (Terminated == 0) return true;
  // If the view closes two hand-overs deep, the inner call sees 1 here and just returns false; the
  // outer sees 0 and disposes.
  if (PassDepth == 0) {
    tViewAttachment* self = this;
    core::DisposeObject(self);
  }
  return false;
}

}  // namespace cellui
