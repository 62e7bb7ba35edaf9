// The start and end of the browsers' units.
#include "browsers/browsers.h"
#include "browsers/code_browser.h"
#include "browsers/full_form_br.h"
#include "browsers/link_win_info.h"
#include "browsers/lookup_handlers.h"
#include "browsers/save_select.h"
#include "browsers/schema_box.h"
#include "browsers/sel_browser.h"
#include "core/stream_registry.h"

#include <functional>
#include <utility>

namespace browsers {

namespace {
// Starts and stops the browsers as a counted pair: the first InitBrowsers registers the stream
// classes and installs the window maker, the event handler and the service hooks, and the
// DoneBrowsers that brings the count back to zero takes the hooks out. The full information and
// the value list maker may already hold another function, so the start saves them here and the
// stop puts them back.
int g_starts = 0;
dialogs::tValueListBrowserMaker g_saved_maker;
std::function<cellui::tView*(tDynamic_Browser*)> g_saved_full_info;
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
  core::RegisterTypes({tFullFormBr::StaticClass(), tFullFormWindow::StaticClass()});
  BrowserWindowMaker() = GetZnSBrWindow;
  // The record browsers' full information is the full form while the browsers are started.
  g_saved_full_info = std::exchange(DynBrowserServices().FullInfo,
                                    [](tDynamic_Browser* b) { return OpenFullFormWindow(b); });
  core::InstallEventHandler(core::GetAppEventList(), kEvCreateBrowser,
                            core::Proc2EventHandler(hnd_CreateBrowser));
  // The dialogs' value lists show table browsers while the browsers are started.
  g_saved_maker = std::exchange(dialogs::ValueListBrowserMaker(), MakeValueListBrowser);
  InitSaveSelect();
  InitLookupHandlers();
  InitSchemaBox();
}

void DoneBrowsers() {
  // A stop without a start returns before the decrement, so the count never falls below zero.
  // After two starts the first stop only takes it from 2 to 1 and everything stays installed.
  if (g_starts == 0 || --g_starts != 0) return;
  DoneProjectMap();
  BrowserWindowMaker() = nullptr;
  // The exchange also empties the saved slot, so nothing the earlier function holds is kept alive
  // here after the stop.
  DynBrowserServices().FullInfo = std::exchange(g_saved_full_info, nullptr);
  core::RemoveEventHandler(core::GetAppEventList(), kEvCreateBrowser,
                           core::Proc2EventHandler(hnd_CreateBrowser));
  dialogs::ValueListBrowserMaker() = std::exchange(g_saved_maker, nullptr);
  DoneSaveSelect();
  DoneLookupHandlers();
  DoneSchemaBox();
}

}  // namespace browsers
