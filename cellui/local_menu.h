// The local (context) menu of any view: opened by the right mouse button (after its release),
// Alt+F10 or command 1512. The view's handlers build the items on one event and run them on a
// second, so that a view can add its items or run its own kind of menu. Included by
// cellui/cellui.h; use that header.
#ifndef CELLUI_LOCAL_MENU_H_
#define CELLUI_LOCAL_MENU_H_

#include <cstdint>

#include "cellui/menus.h"
#include "cellui/view_attachment.h"
#include "cellui/views.h"
#include "core/named_events.h"
#include "core/sobject.h"

namespace cellui {

// Data of both: TMenuItem** — the chain built so far (none at first); a runner that shows the
// items takes them and leaves none.
inline constexpr const char* kEvBuildLocalMenu = "3OH5N2CJK";
inline constexpr const char* kEvRunLocalMenu = "KZZ80M1HC";

inline constexpr uint16_t cmLocalMenu = 1512;

class tLocalMenuMaker : public tViewAttachment {
  VT_CLASS(tLocalMenuMaker)
 public:
  tLocalMenuMaker() = default;
  // Lives as long as the view: the view's closing frees it.
  explicit tLocalMenuMaker(tView* view);
  // Builds the items and runs them; nothing is shown when no handler added any.
  void Execute();


 private:
  void Trigger(core::tEventCall& call);
  void RunMenu(core::tEventCall& call);
};

}  // namespace cellui

#endif  // CELLUI_LOCAL_MENU_H_
