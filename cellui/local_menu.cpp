// The local menu maker of views.
#include "cellui/local_menu.h"

#include "cellui/cellui.h"

namespace cellui {

VT_DEFINE_CLASS(tLocalMenuMaker, core::tSObject, 0)

tLocalMenuMaker::tLocalMenuMaker(tView* view) : View(view) {
  core::InstallEventHandler(view, core::kEvClose,
                            core::tEventHandler::Of<&tLocalMenuMaker::ViewClosing>(this));
  core::InstallEventHandler(view, kEvViewHandleEvent,
                            core::tEventHandler::Of<&tLocalMenuMaker::Trigger>(this));
  core::InstallEventHandler(view, kEvRunLocalMenu,
                            core::tEventHandler::Of<&tLocalMenuMaker::RunMenu>(this));
}

void tLocalMenuMaker::Execute() {
  TMenuItem* items = nullptr;
  try {
    core::SendEvent(View, kEvBuildLocalMenu, &items);
    core::SendEvent(View, kEvRunLocalMenu, &items);
  } catch (...) {
    TMenu* left = NewMenu(items);
    DisposeMenu(left);
    throw;
  }
  // What no runner took is freed here.
  TMenu* left = NewMenu(items);
  DisposeMenu(left);
}

void tLocalMenuMaker::RunMenu(core::tEventCall& call) {
  auto* items = static_cast<TMenuItem**>(call.Data);
  if (*items == nullptr) return;
  TMenuItem* chain = *items;
  *items = nullptr;
  ExecLocalMenu(View, chain);
}

void tLocalMenuMaker::ViewClosing(core::tEventCall&) {
  terminated_ = true;
  if (pass_depth_ == 0) {
    tLocalMenuMaker* self = this;
    core::DisposeObject(self);
  }
}

void tLocalMenuMaker::Trigger(core::tEventCall& call) {
  if (terminated_) return;
  ++pass_depth_;
  try {
    core::PassEvent(call);
  } catch (...) {
    --pass_depth_;
    throw;
  }
  --pass_depth_;
  if (terminated_) {
    if (pass_depth_ == 0) {
      tLocalMenuMaker* self = this;
      core::DisposeObject(self);
    }
    return;
  }
  auto* e = static_cast<TEvent*>(call.Data);
  const bool key = e->What == evKeyDown && e->KeyCode == kbAltF10;
  const bool command = e->What == evCommand && e->Command == cmLocalMenu;
  const bool right = e->What == evMouseDown && e->Buttons == 2;
  if (!key && !command && !right) return;
  View->ClearEvent(*e);
  if (right) {
    // Everything up to the release is the menu's; it opens after it.
    View->SetCapture();
    TEvent m;
    try {
      while (View->MouseEvent(m, 0)) {
      }
    } catch (...) {
      View->ReleaseCapture();
      throw;
    }
    View->ReleaseCapture();
    if (m.What == evCommand && m.Command == cmEndAllModal) {
      View->PutEvent(m);
      return;
    }
  }
  Execute();
}

}  // namespace cellui
