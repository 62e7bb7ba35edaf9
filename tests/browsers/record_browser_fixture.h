// The fixture of the record and selecting browsers' tests: a selecting browser over MORVINA's
// persons in a window of the test root, every right granted, the record browser's services
// answered by the test (the access level, the information boxes, the request editor).
#ifndef TESTS_BROWSERS_RECORD_BROWSER_FIXTURE_H_
#define TESTS_BROWSERS_RECORD_BROWSER_FIXTURE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/dyn_browser.h"
#include "browsers/sel_browser.h"
#include "dblayer/tab_select.h"
#include "project/rights.h"
#include "project/session.h"
#include "requests/req_api.h"
#include "requests/request_tree.h"
#include "tests/cellui/view_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers::testing_support {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::TestRoot;

// Gives tests a live selecting browser over PERS whose outside services are answered from the
// fixture's own members. SetUp opens the views, installs the services and builds the browser in a
// selected window; TearDown takes this apart in reverse. A test sets level, edit and edit_ok to
// decide the answers, drives the browser with Press or Command, then reads said, titles or
// Surnames. The service lambdas read the members when called, so a test may change them midway.
class DynBrowserTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    cellui::InitViews();
    InitBrowsers();
    // The rights are shared state outside the fixture, so TearDown fills them again and a test
    // that lowers one does not affect the next.
    project::CurrentItemRights().fill(1);
    services_.emplace(tDynBrowserServices{
        [this] { return level; }, [this](const std::string& t) { said.push_back(t); },
        [this](const std::string& title, requests::tRootReq* r) {
          titles.push_back(title);
          // Without an edit function the request stays as it came; edit_ok set to false plays a
          // user who cancels the editor.
          if (edit) edit(r);
          return edit_ok;
        },
        [](requests::tRootReq*) { return true; }, nullptr, nullptr, nullptr, nullptr});
    // Every field of the persons is data, so that they can be sorted by.
    for (int i = 0; i < pers_->GetFieldsNumber(); ++i) {
      dblayer::tpSubSchemaField* f = pers_->FindFieldIndexSub(i);
      f->PutFieldFlag(f->GetFieldFlag() | dblayer::kFieldData);
    }
    root = new TestRoot();
    win = new cellui::tWindow(tRect{{0, 0}, {60, 10}}, "PERS", 0);
    h_bar = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    v_bar = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    brw = new tZnSBrowser(tRect{{1, 1}, {59, 9}}, h_bar, v_bar,
                               db_->SubSchemaOpen("PERS")->GetNotVirtTable());
    brw->AfterConstruction();
    win->Insert(brw);
    root->Insert(win);
    win->Select();
    brw->Select();
    root->DrawView();
  }
  void TearDown() override {
    cellui::DestroyView(root);
    services_.reset();
    project::CurrentItemRights().fill(1);
    DoneBrowsers();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  void Press(std::initializer_list<TEvent> keys) {
    // All keys are queued before the single Pump, so a sequence of several keys is handled in one
    // run.
    for (const TEvent& k : keys) root->Push(k);
    root->Pump();
  }
  void Command(uint16_t command, uintptr_t info = 0) {
    TEvent e;
    e.What = cellui::evCommand;
    e.Command = command;
    e.Info = info;
    // Goes straight to the browser, past the window's routing; the Pump then handles whatever the
    // command has queued.
    brw->HandleEvent(e);
    root->Pump();
  }
  std::vector<std::string> Surnames() {
    std::vector<std::string> names;
    dblayer::tTable* t = brw->GetData();
    // Rows are counted by the browser's limit, not by the table, so a filter set behind the
    // browser shows here only after SetLimit_FromData.
    for (int32_t i = 1; i <= brw->Limit.Y; ++i) {
      t->ItemGet(i);
      std::string name = t->Rec()->GetAsString("Фамилия");
      // A name of blanks alone gives npos, and npos + 1 wraps to 0, so the whole string is erased.
      name.erase(name.find_last_not_of(' ') + 1);
      names.push_back(name);
    }
    return names;
  }
  // Makes the edited request narrow persons by the field's value.
  std::function<void(requests::tRootReq*)> Narrow(const char* field, int value) {
    return [field, value](requests::tRootReq* r) {
      // The lambda keeps the field's pointer, not its text, so the name must outlive the edit; a
      // literal does.
      requests::nNewRequest(r, requests::kOpEqual, "PERS",
                            {requests::tReqValue::Of(requests::kArgInteger, value)}, field);
    };
  }

  uint8_t level = 0;
  std::vector<std::string> said, titles;
  std::function<void(requests::tRootReq*)> edit;
  bool edit_ok = true;
  std::optional<ScopedDynBrowserServices> services_;
  TestRoot* root = nullptr;
  cellui::tWindow* win = nullptr;
  cellui::tScrollBar* h_bar = nullptr;
  cellui::tScrollBar* v_bar = nullptr;
  tZnSBrowser* brw = nullptr;
};

}  // namespace browsers::testing_support

#endif  // TESTS_BROWSERS_RECORD_BROWSER_FIXTURE_H_
