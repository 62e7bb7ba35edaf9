// The start and end of the browsers' units.
#include "browsers/browsers.h"

namespace browsers {

namespace {
int g_starts = 0;
}  // namespace

void InitBrowsers() {
  if (g_starts++ != 0) return;
  InitProjectMap();
}

void DoneBrowsers() {
  if (g_starts == 0 || --g_starts != 0) return;
  DoneProjectMap();
}

}  // namespace browsers
