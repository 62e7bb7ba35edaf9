// A selectable view for routing tests: notes every key press and command that reaches it and
// takes (clears) only the keys it is told to own.
#ifndef TESTS_CELLUI_RECORDER_VIEW_H_
#define TESTS_CELLUI_RECORDER_VIEW_H_

#include <utility>
#include <vector>

#include "cellui/cellui.h"

namespace cellui::testing_support {

class Recorder : public tView {
 public:
  explicit Recorder(const tRect& r) : tView(r) { Options |= ofSelectable; }
  void HandleEvent(TEvent& e) override {
    tView::HandleEvent(e);
    if (e.What == evKeyDown) {
      keys.push_back(e.KeyCode);
      for (uint16_t k : own)
        if (k == e.KeyCode) ClearEvent(e);
    } else if (e.What == evCommand) {
      commands.push_back({e.Command, e.Info});
    }
  }
  std::vector<uint16_t> own;
  std::vector<uint16_t> keys;
  std::vector<std::pair<uint16_t, uintptr_t>> commands;
};

}  // namespace cellui::testing_support

#endif  // TESTS_CELLUI_RECORDER_VIEW_H_
