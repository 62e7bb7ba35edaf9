// Text files as the viewer and the editor read them: the viewer opens the file, measures it,
// scrolls through it by lines, by numbers and to the end, folded and not, drawing each time;
// the editor loads the same file and is moved through it with the keys.
#include <cstdint>
#include <string>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "dialogs/file_editor.h"
#include "dialogs/text_viewer.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"
#include "fuzz/fuzz_support.h"

namespace {

void Press(cellui::tView& view, uint16_t key) {
  cellui::TEvent e;
  e.What = cellui::evKeyDown;
  e.KeyCode = key;
  view.HandleEvent(e);
}

// Ctrl+PgDn, PgUp, End, Home, Down, Ctrl+PgUp.
constexpr uint16_t kKeys[] = {0x7600, 0x4900, 0x4F00, 0x4700, 0x5000, 0x8400};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartDesktop();
  const std::string name = fuzz::FreshDir("file_reading") + "/TEXT.TXT";
  if (!fuzz::WriteWholeFile(name, data, size)) return 0;
  const cellui::tRect bounds{{1, 1}, {41, 11}};
  try {
    dialogs::TTextBrowser* viewer = dialogs::TTextBrowser::OpenFile(bounds, nullptr, nullptr, name);
    cellui::Desktop()->Insert(viewer);
    for (bool folded : {false, true}) {
      viewer->Folded = folded;
      viewer->SetLimitBrowser();
      viewer->DrawView();
      for (int32_t line : {1, 2, 50, 1000000, 3}) {
        viewer->ShowLineNumber(line);
        viewer->DrawView();
      }
      viewer->ScrollToLine(7);
      viewer->ScrollToPos(int32_t(size / 2));
      viewer->DrawView();
      for (uint16_t key : kKeys) Press(*viewer, key);
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  fuzz::EmptyDesktop();
  try {
    auto* editor = new dialogs::TFileEditor(bounds, nullptr, nullptr, nullptr, name);
    cellui::Desktop()->Insert(editor);
    editor->DrawView();
    for (uint16_t key : kKeys) {
      Press(*editor, key);
      editor->DrawView();
    }
  } catch (const core::Exception&) {
  }
  fuzz::EmptyDesktop();
  return 0;
}
