// Desktop files read back into a desktop without a screen: the signature, the macros, the
// database check, the windows front to back (record windows among them: with no database
// open their tables are refused; the folder dialog), the window numbers and the input history.
#include <cstdint>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "dataentry/folder_dialog.h"
#include "dataentry/memo_browser.h"
#include "dataentry/text_bin_data_editor.h"
#include "dataentry/text_windows.h"
#include "dialogs/desktop_file.h"
#include "print_top/print_top.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"
#include "platform/testing/memory_env.h"
#include "requests/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDesktop();
  // Record windows and their restrictions are among the stored windows.
  static const bool browsers_started = [] {
    requests::InitRequests();
    browsers::InitBrowsers();
    dataentry::RegisterFolderDialog();
    // The shell's text viewer and file editor are stored windows too.
    dataentry::RegisterTextWindowTypes();
    // The memo window and the text window of binary data (their tables are refused with no
    // database open).
    dataentry::RegisterMemoBrowser();
    dataentry::RegisterTextBinDataEditor();
    // A stored report's window (with no log open it comes back as it was stored).
    print_top::RegisterReportViewer();
    return true;
  }();
  (void)browsers_started;
  // Restored editors and viewers name files: they find an empty file system.
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  auto stream = fuzz::StreamOf(data, size);
  try {
    if (dialogs::CheckDskID(*stream)) dialogs::LoadDesktopFromStream(*stream);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  fuzz::EmptyDesktop();
  return 0;
}
