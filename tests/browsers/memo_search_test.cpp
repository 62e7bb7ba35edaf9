// The record browser's search over linked texts, through its commands: MORVINA's printer
// commands (PCMDS) whose codes key the stored texts of TXT and NOTE, and the persons whose
// code keys the commands' description.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browsers/link_win_info.h"
#include "browsers/memo_search.h"
#include "core/progress.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using testing_support::DynBrowserTest;

class MemoSearchTest : public DynBrowserTest {
 protected:
  void SetUp() override {
    DynBrowserTest::SetUp();
    dialogs_.emplace(tBrowserDialogs{nullptr, nullptr, [this](const std::string& t) { said.push_back(t); }});
    cmds_win = new cellui::tWindow(tRect{{0, 0}, {60, 10}}, "PCMDS", 0);
    auto* h = cmds_win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    auto* v = cmds_win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    cmds = new tZnSBrowser(tRect{{1, 1}, {59, 9}}, h, v,
                           db_->SubSchemaOpen("PCMDS")->GetNotVirtTable());
    cmds->AfterConstruction();
    cmds_win->Insert(cmds);
    root->Insert(cmds_win);
    cmds_win->Select();
    cmds->Select();
    root->DrawView();
  }
  void TearDown() override {
    dialogs_.reset();
    DynBrowserTest::TearDown();
  }
  void Run(uint16_t command) {
    TEvent e;
    e.What = cellui::evCommand;
    e.Command = command;
    cmds->HandleEvent(e);
    root->Pump();
  }
  // The search of the text in TXT (the second text the commands link to), accepted at once.
  void SearchTexts(const std::string& text, uint16_t options) {
    cmds->MemoSearch.Find.Text = text;
    cmds->MemoSearch.Find.Options = options;
    cmds->MemoSearch.Find.Linked = 1;
    root->Push(Key(cellui::kbEnter));
    Run(cmBrwMemoSearch);
  }
  std::vector<int> Codes() {
    std::vector<int> codes;
    dblayer::tTable* t = cmds->GetData();
    for (int32_t i = 1; i <= cmds->Limit.Y; ++i) {
      t->ItemGet(i);
      codes.push_back(t->Rec()->GetAsInteger("Код"));
    }
    return codes;
  }
  int CurrentCode() { return Codes()[size_t(cmds->CurrentLine() - 1)]; }

  std::optional<ScopedBrowserDialogs> dialogs_;
  cellui::tWindow* cmds_win = nullptr;
  tZnSBrowser* cmds = nullptr;
};

TEST_F(MemoSearchTest, TheSearchAndItsRepeatGoToEachRecordWhoseTextHasTheFragment) {
  struct Case {
    const char* text;
    uint16_t options;
    std::vector<int> found;  // the codes the search and its repeats reach, in turn
  } cases[] = {
      {"строка", 1, {1, 4}},     // letter case counts: "СТРОКА" alone is not enough
      {"СТРОКА", 1, {1}},
      {"СТРОКА", 0, {1, 4}},     // letter case ignored
      {"gam*", 1, {2}},          // a mask as typed: the line begins so
      {"/иг.лк/", 1, {4}},       // an expression, past the long text's first window
      {"нет такого", 1, {}},
      // Whole words only.
      {"стог", 1, {4}},
      {"стог", 2 | 1, {}},
      {"стоге", 2 | 1, {4}},
      {"СТРОКА", 2, {1, 4}},
      {"alph", 2 | 1, {}},
      {"alph?", 2 | 1, {2}},
      {"/иг.лк/", 2 | 1, {}},
      {"/иг.лка/", 2 | 1, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cmds->GoToLine(1);
    cmds->FoundShown = 0;
    said.clear();
    SearchTexts(c.text, c.options);
    std::vector<int> reached;
    for (size_t i = 0; i <= c.found.size() && said.empty(); ++i) {
      if (i > 0) Run(cmBrwSearchAgain);
      if (said.empty()) {
        reached.push_back(CurrentCode());
        // The whole row is what was found.
        EXPECT_EQ(cmds->FoundStartCol, 1);
        EXPECT_EQ(cmds->FoundEndCol, cmds->Width);
      }
    }
    EXPECT_EQ(reached, c.found);
    EXPECT_EQ(said, std::vector<std::string>{kMsgRecordNotFound});
    EXPECT_EQ(cmds->FoundShown, 0);
    EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3, 4, 5, 6})) << "a search narrows nothing";
  }
  // A line search afterwards: the repeat repeats it, not the text search.
  cmds->GoToLine(1);
  SearchTexts("строка", 1);
  EXPECT_TRUE(cmds->MemoSearchMode);
  dialogs_.reset();
  dialogs_.emplace(tBrowserDialogs{[](tBrwSearchRec& r) {
                                     r.Text = "6";
                                     return true;
                                   },
                                   nullptr, [this](const std::string& t) { said.push_back(t); }});
  Run(cmBrwSearch);
  EXPECT_FALSE(cmds->MemoSearchMode);
  EXPECT_EQ(CurrentCode(), 6);
}

TEST_F(MemoSearchTest, SelectingNarrowsToTheRecordsWhoseTextsMatchAndNoMatchKeepsTheSet) {
  struct Case {
    const char* text;
    uint16_t options;
    std::vector<int> kept;
    bool said_not_found;
  } cases[] = {
      {"СТРОКА", 4 | 0, {1, 4}, false},
      {"СТРОКА", 4 | 1, {1}, false},
      {"нет такого", 4, {1, 2, 3, 4, 5, 6}, true},
      {"", 4, {1, 2, 3, 4, 5, 6}, true},  // no fragment, no search
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.options));
    cmds->Recovery();
    said.clear();
    SearchTexts(c.text, c.options);
    EXPECT_EQ(Codes(), c.kept);
    EXPECT_EQ(said, c.said_not_found ? std::vector<std::string>{kMsgTextNotFound}
                                     : std::vector<std::string>{});
    EXPECT_FALSE(cmds->MemoSearchMode) << "selecting leaves no search to repeat";
  }
  // Selecting again tests only the texts of the records shown.
  cmds->Recovery();
  SearchTexts("СТРОКА", 4 | 1);
  SearchTexts("*и*", 4);
  EXPECT_EQ(Codes(), (std::vector<int>{1}));
}

TEST_F(MemoSearchTest, ASearchOverMoreThanNineteenRecordsShowsItsProgressAndCanBeCancelled) {
  // Twenty commands more, with texts of no body.
  for (int code = 7; code <= 26; ++code) {
    Add("PCMDS", [&](dblayer::tIARecord& r) { r.SetAsInteger("Код", code); });
    Add("TXT", [&](dblayer::tIARecord& r) { r.SetAsInteger("Код", code); });
  }
  cmds->Recovery();
  ASSERT_EQ(cmds->Limit.Y, 26);
  std::vector<std::pair<std::string, std::string>> windows;  // title, text
  bool cancel = false;
  std::vector<std::unique_ptr<testing_support::Hook>> answers;
  testing_support::Hook maker([&](core::tEventCall& call) {
    auto* rec = static_cast<core::tEvent_CreateProgress*>(call.Data);
    rec->Progress = new core::tProgress;
    windows.emplace_back(rec->Params != nullptr ? rec->Params->Title : "", "");
    answers.push_back(std::make_unique<testing_support::Hook>([&](core::tEventCall& c) {
      if (auto* p = dynamic_cast<core::tProgress*>(core::EventObject(c))) windows.back().second = p->Text();
      *static_cast<uint8_t*>(c.Data) = cancel ? 1 : 0;
    }));
    core::InstallEventHandler(rec->Progress, core::kEvProgressUpdate, answers.back()->Handler());
  });
  core::InstallAppEventHandler(core::kEvCreateProgress, maker.Handler());
  cmds->GoToLine(1);
  SearchTexts("стоге", 1);
  EXPECT_EQ(CurrentCode(), 4);
  // Cancelled: nothing found, the cursor stays.
  cancel = true;
  cmds->GoToLine(1);
  said.clear();
  SearchTexts("стоге", 1);
  EXPECT_EQ(cmds->CurrentLine(), 1);
  EXPECT_EQ(said, std::vector<std::string>{kMsgRecordNotFound});
  cancel = false;
  // Selecting tests the twenty-four texts of the records shown.
  SearchTexts("стоге", 4 | 1);
  EXPECT_EQ(Codes(), (std::vector<int>{4}));
  // From the last line there is one candidate only: no window.
  cmds->Recovery();
  cmds->GoToLine(26);
  SearchTexts("стоге", 1);
  core::RemoveAppEventHandler(core::kEvCreateProgress, maker.Handler());
  const std::string shown = "Ищем подстроку - \"стоге\"";
  EXPECT_EQ(windows, (std::vector<std::pair<std::string, std::string>>{
                         {kMemoSearchTitle, shown}, {kMemoSearchTitle, shown}, {kMemoSelectTitle, shown}}));
}

}  // namespace
}  // namespace browsers

namespace browsers {
namespace {

// Opening the window of a record's text: the windows the test makes stand for data entry's.
class MemoWindowTest : public MemoSearchTest {
 protected:
  void SetUp() override {
    MemoSearchTest::SetUp();
    services_.emplace(tMemoWindowServices{
        nullptr, [this](tZnBrowser*, dblayer::tTable* table, const tMemoSearchRec& link, dblayer::tIARecord* record) {
          opened.push_back(link.Table + "." + (link.TextField.empty() ? link.LinkField : link.TextField) +
                           "=" + std::to_string(record->GetAsIntegerByNumber(link.OwnField)));
          core::DisposeObject(table);
          return new cellui::tWindow(tRect{{0, 0}, {30, 8}}, "text", 0);
        }});
  }
  void TearDown() override {
    services_.reset();
    MemoSearchTest::TearDown();
  }
  void Open(tZnSBrowser* browser, std::initializer_list<TEvent> keys = {}) {
    for (const TEvent& k : keys) root->Push(k);
    TEvent e;
    e.What = cellui::evCommand;
    e.Command = cmBrwMemoLink;
    browser->HandleEvent(e);
    root->Pump();
  }
  // The commands' description may be shown in a window.
  void DescriptionShown() {
    for (int i = 0; i < pcmds_->GetFieldsNumber(); ++i) {
      dblayer::tpSubSchemaField* f = pcmds_->FindFieldIndexSub(i);
      if (dblayer::NameCompare(f->SchemaField()->GetFieldName(), "Описание") == 0)
        f->PutFieldFlag(f->GetFieldFlag() | kMemoFieldShown);
    }
  }
  std::optional<ScopedMemoWindowServices> services_;
  std::vector<std::string> opened;
};

TEST_F(MemoWindowTest, OneTextOpensItsWindowAtOnceAndTheWindowFollowsTheRecord) {
  // The description is no text a window may show: the persons have none.
  Open(brw);
  EXPECT_TRUE(opened.empty());
  DescriptionShown();
  brw->GoToLine(2);
  Open(brw);
  EXPECT_EQ(opened, std::vector<std::string>{"PCMDS.Описание=2"});
  ASSERT_EQ(brw->LinkedWindows.size(), 1u);
  const tLinkWinInfo* info = brw->LinkedWindows[0];
  ASSERT_NE(info->Window, nullptr);
  EXPECT_EQ(info->Window->Owner, root);
  EXPECT_EQ(info->OwnName, std::string("КодЛица") + '\0' + "PERS");
  EXPECT_EQ(info->WinName, std::string("Описание") + '\0' + "PCMDS");
  EXPECT_TRUE(said.empty());
}

TEST_F(MemoWindowTest, SeveralTextsAreChosenFromTheListAndTheRightToMergeIsAsked) {
  struct Case {
    std::vector<TEvent> keys;
    std::vector<std::string> opened;
  } cases[] = {
      {{Key(cellui::kbEnter)}, {"NOTE.Код=1"}},
      {{Key(cellui::kbDown), Key(cellui::kbEnter)}, {"TXT.Код=1"}},
      {{Key(cellui::kbEsc)}, {}},
  };
  for (const Case& c : cases) {
    opened.clear();
    for (const TEvent& k : c.keys) root->Push(k);
    Open(cmds);
    EXPECT_EQ(opened, c.opened);
  }
  EXPECT_EQ(cmds->LinkedWindows.size(), 2u);
  project::CurrentItemRights()[project::kRtMerge] = 0;
  opened.clear();
  Open(cmds);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(said, std::vector<std::string>{kMsgMemoLinkDenied});
}

}  // namespace
}  // namespace browsers
