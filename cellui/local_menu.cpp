// The local menu maker of views.
#include "cellui/local_menu.h"

#include "cellui/cellui.h"

namespace cellui {

VT_DEFINE_CLASS(tLocalMenuMaker, tViewAttachment, 0)

tLocalMenuMaker::tLocalMenuMaker(tView* view) : tViewAttachment(view) {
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

void tLocalMenuMaker::Trigger(core::tEventCall& call) {
  if (Terminated || !PassOn(call)) return;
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
