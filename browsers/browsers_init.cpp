// The start and end of the browsers' units.
#include "browsers/browsers.h"
#include "browsers/link_win_info.h"
#include "core/stream_registry.h"

namespace browsers {

namespace {
int g_starts = 0;
}  // namespace

void InitBrowsers() {
  if (g_starts++ != 0) return;
  InitProjectMap();
  core::RegisterTypes(
      {tBrHeader::StaticClass(), tBrNumInd::StaticClass(), tLinkWinInfo::StaticClass()});
}

void DoneBrowsers() {
  if (g_starts == 0 || --g_starts != 0) return;
  DoneProjectMap();
}

}  // namespace browsers
