// Windows and dialogs read back from an object stream: the views of the window system, its
// dialogs' controls, the lists and the tool windows, with their sibling references.
#include <cstdint>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "fuzz/core_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    fuzz::StartCore();
    cellui::InitViews();
    cellui::InitApplicationUnit();
    return true;
  }();
  (void)started;
  auto stream = fuzz::StreamOf(data, size);
  try {
    core::tSObject* object = stream->Get();
    fuzz::Free(object);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
