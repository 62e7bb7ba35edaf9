// The window parameters of an ini file (section "System": screen and font sizes, position,
// font name and weight) read over the defaults, then the screen size they give on the
// present device.
#include <cstdint>
#include <string>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartDesktop();
  const std::string name = fuzz::FreshDir("form_params") + "/FUZZ.INI";
  if (!fuzz::WriteWholeFile(name, data, size)) return 0;
  cellui::FormParams() = cellui::tFormParams();
  try {
    cellui::ReadFormParam(name);
    int width = 0, height = 0;
    cellui::FormScreenSize(&width, &height);
    (void)cellui::CheckFontSize(cellui::FormParams().FontName, width, height);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
