// Desktop files read back into a desktop without a screen: the signature, the macros, the
// database check, the windows front to back, the window numbers and the input history.
#include <cstdint>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "dialogs/desktop_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/macros.h"
#include "fuzz/core_support.h"
#include "platform/testing/memory_env.h"

namespace {

// The application and its desktop, once per process; the desktop is emptied after each input.
void StartDesktop() {
  static const bool started = [] {
    cellui::InitViews();
    cellui::InitApplicationUnit();
    static cellui::tCellWindow window(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    dialogs::InitDialogs();
    auto* app = new cellui::TApplication();
    app->Init();
    dialogs::MacroSystem() = new dialogs::tMacroSystem();
    dialogs::MacroSystem()->RemoveHandlers();
    return true;
  }();
  (void)started;
}

void EmptyDesktop() {
  cellui::TDeskTop* desk = cellui::Desktop();
  for (cellui::tView* v = desk->First(); v != nullptr;) {
    cellui::tView* next = v->NextView();
    if (v != desk->Background) {
      desk->Delete(v);
      try {
        cellui::DestroyView(v);
      } catch (const core::Exception&) {
      }
    }
    v = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  StartDesktop();
  // Restored editors and viewers name files: they find an empty file system.
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  auto stream = fuzz::StreamOf(data, size);
  try {
    if (dialogs::CheckDskID(*stream)) dialogs::LoadDesktopFromStream(*stream);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  EmptyDesktop();
  return 0;
}
