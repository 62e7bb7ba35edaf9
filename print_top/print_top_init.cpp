/*
 * Switches the print output hooks on and off as a set; InitPrintTop also registers the report
 * viewer.
 */
#include "print_top/print_top.h"

#include "print/print.h"

namespace print_top {

namespace {
// Keeps the maker that InitPrintTop replaced, for DonePrintTop to put back. The flag stops a
// second InitPrintTop from overwriting it with MakeClipContext.
print::tClipContextMaker g_earlier_clip_maker = nullptr;
bool g_clip_maker_set = false;
}  // namespace

void InitPrintTop() {
  if (!g_clip_maker_set) {
    g_earlier_clip_maker = print::SetClipContextMaker(&MakeClipContext);
    g_clip_maker_set = true;
    core::InstallAppEventHandler(cellui::kEvAppNeedProtocolExport, core::Proc2EventHandler(&AnswerNeedProtocol));
  }
  InitListLauncher();
  InitLogForms();
  RegisterReportViewer();
  InitPrintersConfig();
}

void DonePrintTop() {
  if (g_clip_maker_set) {
    print::SetClipContextMaker(g_earlier_clip_maker);
    g_clip_maker_set = false;
    core::RemoveAppEventHandler(cellui::kEvAppNeedProtocolExport, core::Proc2EventHandler(&AnswerNeedProtocol));
  }
  DoneLogForms();
  DonePrintersConfig();
  DoneListLauncher();
}

}  // namespace print_top
