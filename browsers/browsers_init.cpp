// The start and end of the browsers' units.
#include "browsers/browsers.h"
#include "browsers/code_browser.h"
#include "browsers/link_win_info.h"
#include "browsers/lookup_handlers.h"
#include "browsers/save_select.h"
#include "browsers/sel_browser.h"
#include "core/stream_registry.h"

#include <utility>

namespace browsers {

namespace {
int g_starts = 0;
dialogs::tValueListBrowserMaker g_saved_maker;
}  // namespace

void InitBrowsers() {
  if (g_starts++ != 0) return;
  InitProjectMap();
  core::RegisterTypes(
      {tBrHeader::StaticClass(), tBrNumInd::StaticClass(), tLinkWinInfo::StaticClass(),
       tbhIncrementSpecLink::StaticClass(), tShowListItem::StaticClass(),
       tPrepBrwInfo::StaticClass()});
  core::RegisterTypes({tZnSBrowser::StaticClass(), tZnSBrWindow::StaticClass()});
  core::RegisterTypes({tCodeBrowser::StaticClass()});
  BrowserWindowMaker() = GetZnSBrWindow;
  core::InstallEventHandler(core::GetAppEventList(), kEvCreateBrowser,
                            core::Proc2EventHandler(hnd_CreateBrowser));
  // The dialogs' value lists show table browsers while the browsers are started.
  g_saved_maker = std::exchange(dialogs::ValueListBrowserMaker(), MakeValueListBrowser);
  InitSaveSelect();
  InitLookupHandlers();
}

void DoneBrowsers() {
  if (g_starts == 0 || --g_starts != 0) return;
  DoneProjectMap();
  BrowserWindowMaker() = nullptr;
  core::RemoveEventHandler(core::GetAppEventList(), kEvCreateBrowser,
                           core::Proc2EventHandler(hnd_CreateBrowser));
  dialogs::ValueListBrowserMaker() = std::exchange(g_saved_maker, nullptr);
  DoneSaveSelect();
  DoneLookupHandlers();
}

}  // namespace browsers
