// The views of browser windows read back from an object stream: the heading lines with their
// collection and the position indicator, alone or inside a group with their scroll bars; and
// the same bytes as a full-form browser's form (a version byte, then the form).
#include <cstdint>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "fuzz/core_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    fuzz::StartCore();
    cellui::InitViews();
    cellui::InitApplicationUnit();
    browsers::InitBrowsers();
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
  auto form = fuzz::StreamOf(data, size);
  try {
    const uint8_t version = form->ReadU8();
    browsers::LoadFullForm(*form, version, nullptr, "");
  } catch (const core::Exception&) {
  }
  return 0;
}
