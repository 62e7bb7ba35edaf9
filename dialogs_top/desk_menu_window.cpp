/*
 * Wraps the browsers' window maker so that the browser inside a DESKMENU window gets its own help
 * context. The replaced maker builds the window, and its views are then searched for the table
 * browser.
 */
#include "dialogs_top/desk_menu_window.h"

#include "browsers/browsers.h"
#include "core/strings.h"
#include "dialogs/dialogs.h"

namespace dialogs_top {
namespace {

browsers::tBrowserWindowMaker g_saved = nullptr;
bool g_installed = false;

}  // namespace

cellui::tWindow* GetDeskMenuBrWindow(const cellui::tRect& bounds, const std::string& title, int16_t number,
                                     dblayer::tTable* table) {
  // Decided before the call below, since the table is handed to the replaced maker there.
  const bool desk_menu = table != nullptr && table->Rec() != nullptr &&
                         dblayer::NameCompare(core::TrimSp(table->Rec()->DataFName()), dialogs::kDeskMenuTable) == 0;
  if (g_saved == nullptr) {
    // With no maker to take the table over, it is freed here.
    core::DisposeObject(table);
    return nullptr;
  }
  cellui::tWindow* w = g_saved(bounds, title, number, table);
  if (w == nullptr || !desk_menu) return w;
  for (cellui::tView* v = w->First(); v != nullptr; v = v->NextView()) {
    if (dynamic_cast<browsers::tZnBrowser*>(v) != nullptr) v->HelpCtx = kDeskMenuBrowserHelpCtx;
  }
  return w;
}

// The maker goes in front of the browsers' own, which must be started first.
void InstallDeskMenuWindow() {
  if (g_installed) return;
  g_saved = browsers::BrowserWindowMaker();
  browsers::BrowserWindowMaker() = GetDeskMenuBrWindow;
  g_installed = true;
}

void RemoveDeskMenuWindow() {
  if (!g_installed) return;
  // A maker installed over this one since then is left in place.
  if (browsers::BrowserWindowMaker() == GetDeskMenuBrWindow) browsers::BrowserWindowMaker() = g_saved;
  g_saved = nullptr;
  g_installed = false;
}

}  // namespace dialogs_top
