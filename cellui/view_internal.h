// What the view, group and window sources share and the unit's tests may reach.
#ifndef CELLUI_VIEW_INTERNAL_H_
#define CELLUI_VIEW_INTERNAL_H_

#include <vector>

#include "cellui/views.h"

namespace cellui::internal {

// The draw bracket around one view's drawing: decided when it starts, so the end is given
// exactly when the start was, whatever the drawing raised or left locked.
class DrawBracket {
 public:
  explicit DrawBracket(const void* view);
  ~DrawBracket();
  DrawBracket(const DrawBracket&) = delete;
  DrawBracket& operator=(const DrawBracket&) = delete;

 private:
  const void* view_;
  bool on_;
};

// The group being stored or loaded, and the sibling references waiting for each subview.
struct LoadContext {
  tGroup* group = nullptr;
  std::vector<std::vector<std::function<void(tView*)>>>* fixups = nullptr;
};
LoadContext& CurrentLoad();

// Back to the state of the unit's start (commands, capture, modal list).
void ResetViewModule();

// The largest width or height a stored view may have.
inline constexpr int kMaxStoredSize = 4096;

}  // namespace cellui::internal

#endif  // CELLUI_VIEW_INTERNAL_H_
