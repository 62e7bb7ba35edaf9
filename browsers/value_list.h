// The browser of the dialogs' value lists: a table browser inside the view the value lists
// know, with the lists' line and record events asked first. Included by browsers/browsers.h;
// use that header.
#ifndef BROWSERS_VALUE_LIST_H_
#define BROWSERS_VALUE_LIST_H_

#include <cstdint>

#include "browsers/zn_browser.h"
#include "dialogs/dialogs.h"

namespace browsers {

class tZnValueListBrowser : public dialogs::tValueListBrowser {
  VT_CLASS(tZnValueListBrowser)
 public:
  // Takes the table; the browser over it fills the whole view and scrolls with the two bars.
  tZnValueListBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                      cellui::tScrollBar* v_bar, dblayer::tTable* table);
  // A table cleared from Table before the end stays its caller's.
  void Done() override;

  int32_t RowCount() override;
  int TotalColumnWidth() override;
  void ReRead() override;
  void HideColumn(int field) override;

  tZnBrowser* Browser() const { return browser_; }

 protected:
  // The table browser prepared from "PrepBrw|" + name (prep_brw.cpp).
  bool PrepareAs(std::string_view name) override;

 private:
  // The table browser's line events: a value list's handler may hold a line back.
  void BrowserLine(core::tEventCall& call);
  // The table browser's record operations: a value list's handler may refuse one; a list
  // only to read turns changes into views and refuses the rest.
  void BrowserEditRec(core::tEventCall& call);
  // A bar freed before the browser (a dialog frees its views from the back) is let go.
  void BarClosed(core::tEventCall& call);
  tZnBrowser* browser_ = nullptr;
};

// Makes the table browser of a value list (the dialogs' maker while the browsers are started).
dialogs::tValueListBrowser* MakeValueListBrowser(const dialogs::tEvent_vtnuqCreateQualityBrowser& p);

}  // namespace browsers

#endif  // BROWSERS_VALUE_LIST_H_
