// Selecting browsers on the desktop of a headless application: a window that follows another
// through a link limit, and a desktop of three linked browsers with a restriction and a mark
// column saved and restored.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/link_manager.h"
#include "browsers/sel_browser.h"
#include "dblayer/tab_select.h"
#include "core/memory_stream.h"
#include "dialogs/desktop_file.h"
#include "requests/req_api.h"
#include "requests/request_tree.h"
#include "tests/cellui/app_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using cellui::tRect;

class SelDesktopTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    cellui::InitViews();
    cellui::InitApplicationUnit();
    window_ = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    app = new cellui::TApplication();
    app->Init();
    InitBrowsers();
    saved_period_ = BrowserRefreshPeriod();
    BrowserRefreshPeriod() = kRefreshNever;
    dialogs::DesktopServices().DatabaseName = [] { return std::string("MORVINA"); };
    // Every field of the persons is data, so that they can be sorted by.
    for (int i = 0; i < pers_->GetFieldsNumber(); ++i) {
      dblayer::tpSubSchemaField* f = pers_->FindFieldIndexSub(i);
      f->PutFieldFlag(f->GetFieldFlag() | dblayer::kFieldData);
    }
  }
  void TearDown() override {
    dialogs::DesktopServices().DatabaseName = [] { return std::string(); };
    BrowserRefreshPeriod() = saved_period_;
    cellui::DestroyView(app);
    cellui::DoneConsole();
    window_.reset();
    DoneBrowsers();
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  tZnSBrowser* Open(const char* table, const tRect& bounds) {
    cellui::tWindow* w =
        GetZnSBrWindow(bounds, table, 0, db_->SubSchemaOpen(table)->GetNotVirtTable());
    cellui::Desktop()->Insert(w);
    return BrowserOf(w);
  }
  static tZnSBrowser* BrowserOf(cellui::tView* window) {
    auto* g = dynamic_cast<cellui::tGroup*>(window);
    for (cellui::tView* v = g != nullptr ? g->First() : nullptr; v != nullptr; v = v->NextView()) {
      if (auto* b = dynamic_cast<tZnSBrowser*>(v)) return b;
      if (v == g->Last) break;
    }
    return nullptr;
  }
  // The selecting browsers on the desktop, front to back.
  static std::vector<tZnSBrowser*> Browsers() {
    std::vector<tZnSBrowser*> all;
    cellui::tGroup* desk = cellui::Desktop();
    for (cellui::tView* v = desk->First(); v != nullptr; v = v->NextView()) {
      if (tZnSBrowser* b = BrowserOf(v)) all.push_back(b);
      if (v == desk->Last) break;
    }
    return all;
  }
  static tZnSBrowser* ByTable(const char* table) {
    for (tZnSBrowser* b : Browsers())
      if (b->GetData() != nullptr && b->GetData()->DataFName() == table) return b;
    return nullptr;
  }
  // PCMDS restricted to the commands of the person under PERS's cursor.
  void FollowPerson(tZnSBrowser* cmds, tZnSBrowser* pers) { cmds->RestrictToProvider(pers, "КодЛица"); }
  static void Moved(tZnSBrowser* b, int32_t line) {
    b->GoToLine(line);
    b->ChangeFlags = chCursor;
    b->UpdateLinks();
  }
  static void Idle(tZnBrowser* b, int steps = 4) {
    for (int i = 0; i < steps; ++i) {
      cellui::TEvent e;
      e.What = cellui::evIdle;
      b->HandleEvent(e);
    }
  }

  cellui::TApplication* app = nullptr;
  std::unique_ptr<cellui::tCellWindow> window_;
  uint8_t saved_period_ = 0;
};

TEST_F(SelDesktopTest, AWindowLinkedByALinkLimitFollowsItsProvider) {
  tZnSBrowser* pers = Open("PERS", tRect{{0, 1}, {40, 12}});
  tZnSBrowser* cmds = Open("PCMDS", tRect{{40, 1}, {80, 12}});
  pers->GoToLine(1);
  FollowPerson(cmds, pers);
  Idle(cmds);
  EXPECT_EQ(cmds->GetData()->tItemNum(), 2) << "the commands of person 1";
  Moved(pers, 3);
  Idle(cmds);
  EXPECT_EQ(cmds->GetData()->tItemNum(), 1) << "of person 3";
  // The other way round is a circle: refused.
  EXPECT_TRUE(pers->Links->IsCircular(cmds));
}

TEST_F(SelDesktopTest, ADesktopOfLinkedBrowsersComesBackWithItsColumnsRequestsAndLinks) {
  tZnSBrowser* pers = Open("PERS", tRect{{0, 1}, {40, 12}});
  tZnSBrowser* cmds = Open("PCMDS", tRect{{40, 1}, {80, 12}});
  tZnSBrowser* dept = Open("DEPT", tRect{{0, 12}, {40, 23}});
  // PERS under the user's restriction "department 10", its columns swapped.
  requests::tRootReq* r = requests::NewRootReq(pers_, 0);
  requests::nNewRequest(r, requests::kOpEqual, "PERS",
                        {requests::tReqValue::Of(requests::kArgInteger, 10)}, "КодОтдела");
  pers->SetUserRestriction(r);
  pers->ExchangeCol(1, 2);
  const std::vector<std::string> pers_columns = pers->LineToCollection();
  FollowPerson(cmds, pers);
  Idle(cmds);
  dept->StartMark(nullptr);
  core::tRamStream s(64, 1024);
  dialogs::SaveDesktopToStream(s);
  s.Seek(0);
  dialogs::LoadDesktopFromStream(s);

  ASSERT_EQ(Browsers().size(), 3u);
  pers = ByTable("PERS");
  cmds = ByTable("PCMDS");
  dept = ByTable("DEPT");
  ASSERT_NE(pers, nullptr);
  ASSERT_NE(cmds, nullptr);
  ASSERT_NE(dept, nullptr);
  EXPECT_EQ(pers->LineToCollection(), pers_columns);
  ASSERT_NE(pers->UserReq, nullptr);
  pers->Recovery();
  EXPECT_EQ(pers->GetData()->tItemNum(), 2) << "the restriction narrows again";
  EXPECT_TRUE(dept->DisplayFlags & dfMarkColumn);
  ASSERT_EQ(cmds->Links->GetCount(), 1);
  EXPECT_EQ(cmds->Links->Link(0)->Provider(), pers) << "the link bound to the new window";
  ASSERT_NE(cmds->UserReq, nullptr) << "the restriction by the link came back";
  // Without a move, once every window had its refresh: the follower shows the rows of the
  // provider's current record.
  ASSERT_EQ(pers->CurrentLine(), 1);
  for (int round = 0; round < 8; ++round)
    for (tZnSBrowser* b : Browsers()) Idle(b, 1);
  EXPECT_EQ(cmds->GetData()->tItemNum(), 2) << "the commands of person 1";
  Moved(pers, 2);
  Idle(cmds);
  EXPECT_EQ(cmds->GetData()->tItemNum(), 2) << "the commands of person 2";
}

// A provider that shows no records, and one whose window closed (a plain table browser, which
// takes none of its followers with it), leave the follower's link limit without a value: the
// follower shows nothing.
TEST_F(SelDesktopTest, AProviderWithoutARecordOrGoneLeavesTheFollowerEmpty) {
  auto* plain_win = new cellui::tWindow(tRect{{0, 1}, {40, 12}}, "Лица", 0);
  tRect inside;
  plain_win->GetExtent(inside);
  core::tRect_Grow(inside, -1, -1);
  auto* pers = new tZnBrowser(inside, nullptr, nullptr, db_->SubSchemaOpen("PERS")->GetNotVirtTable());
  pers->AfterConstruction();
  plain_win->Insert(pers);
  cellui::Desktop()->Insert(plain_win);
  tZnSBrowser* cmds = Open("PCMDS", tRect{{40, 1}, {80, 12}});
  pers->GoToLine(1);
  cmds->RestrictToProvider(pers, "КодЛица");
  Idle(cmds);
  ASSERT_EQ(cmds->GetData()->tItemNum(), 2);
  auto* persons = dynamic_cast<dblayer::tTabSelect*>(pers->GetData());
  ASSERT_NE(persons, nullptr);
  const int32_t missing = 99;
  persons->KeySelect(1, 0, &missing, "КодЛица");
  pers->SetLimit_FromData();
  pers->ChangeFlags = chData;
  pers->UpdateLinks();
  Idle(cmds);
  cmds->Recovery();
  EXPECT_EQ(cmds->GetData()->tItemNum(), 0) << "no record in the provider";
  cellui::DestroyView(plain_win);
  ASSERT_EQ(ByTable("PCMDS"), cmds) << "the follower stays";
  ASSERT_EQ(cmds->Links->GetCount(), 1);
  EXPECT_EQ(cmds->Links->Link(0)->Info.Title, "");
  cmds->Recovery();
  EXPECT_EQ(cmds->GetData()->tItemNum(), 0) << "the provider gone";
}

// A window that follows a browser and will not close.
class StubbornFollower : public cellui::tWindow {
 public:
  StubbornFollower(tZnBrowser* followed) : tWindow(tRect{{0, 15}, {20, 20}}, "X", 0), followed_(followed) {}
  bool Valid(uint16_t command) override { return command != cellui::cmClose; }
  void DispatchById(core::tMessage& m) override {
    if (m.MessageId == kMsgDependsOn && m.Info == followed_) {
      ClearMessage(m);
      return;
    }
    tWindow::DispatchById(m);
  }

 private:
  tZnBrowser* followed_;
};

TEST_F(SelDesktopTest, ClosingABrowsersWindowClosesTheWindowsThatFollowIt) {
  tZnSBrowser* pers = Open("PERS", tRect{{0, 1}, {40, 12}});
  tZnSBrowser* cmds = Open("PCMDS", tRect{{40, 1}, {80, 12}});
  FollowPerson(cmds, pers);
  Open("DEPT", tRect{{0, 12}, {40, 23}});
  ASSERT_EQ(Browsers().size(), 3u);
  auto* follower = new StubbornFollower(pers);
  cellui::Desktop()->Insert(follower);
  EXPECT_FALSE(dynamic_cast<cellui::tWindow*>(pers->Owner)->Close())
      << "a follower that refuses keeps the window";
  EXPECT_EQ(ByTable("PERS"), pers);
  cellui::DestroyView(follower);
  EXPECT_TRUE(dynamic_cast<cellui::tWindow*>(pers->Owner)->Close());
  ASSERT_EQ(Browsers().size(), 1u);
  EXPECT_NE(ByTable("DEPT"), nullptr) << "a window that follows nothing stays";
}

TEST_F(SelDesktopTest, SortingIntoANewWindowLeavesTheOwnOrder) {
  tZnSBrowser* pers = Open("PERS", tRect{{0, 1}, {60, 12}});
  const size_t windows = Browsers().size();
  pers->MakeSort(true, {{uint16_t(pers->GetData()->Rec()->FieldFromName("Фамилия")), kSortDown}});
  ASSERT_EQ(Browsers().size(), windows + 1);
  tZnSBrowser* sorted = Browsers().front();
  ASSERT_NE(sorted, pers);
  auto first = [](tZnSBrowser* b) {
    b->GetData()->ItemGet(1);
    std::string name = b->GetData()->Rec()->GetAsString("Фамилия");
    return name.substr(0, name.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(first(sorted), "Сидоров");
  EXPECT_EQ(first(pers), "Иванов") << "the own window keeps its order";
  EXPECT_FALSE(dynamic_cast<dblayer::tTabSelect*>(pers->GetData())->Sorted());
}

// Every cut of a stored desktop of browsers fails with the stream's error and leaves on the
// desktop only whole windows, each over its table; what the damaged browser had read is freed.
TEST_F(SelDesktopTest, ADamagedStoredBrowserFailsTheLoadWithTheStreamError) {
  tZnSBrowser* pers = Open("PERS", tRect{{0, 1}, {40, 12}});
  tZnSBrowser* cmds = Open("PCMDS", tRect{{40, 1}, {80, 12}});
  FollowPerson(cmds, pers);
  Open("DEPT", tRect{{0, 12}, {40, 23}});
  core::tRamStream whole(64, 1024);
  dialogs::SaveDesktopToStream(whole);
  std::vector<uint8_t> bytes(size_t(whole.GetSize()));
  whole.Seek(0);
  whole.ReadRaw(bytes.data(), bytes.size());
  size_t failed = 0, short_desktops = 0;
  for (size_t cut = bytes.size() / 8; cut < bytes.size(); cut += bytes.size() / 8) {
    SCOPED_TRACE(cut);
    core::tRamStream s(64, 1024);
    s.WriteRaw(bytes.data(), cut);
    s.Seek(0);
    try {
      dialogs::LoadDesktopFromStream(s);
    } catch (const core::EStreamException& e) {
      ++failed;
      EXPECT_NE(std::string(e.what()).find(dialogs::kMsgPartialRestore), std::string::npos) << e.what();
    }
    if (Browsers().size() < 3) ++short_desktops;
    for (tZnSBrowser* b : Browsers()) EXPECT_NE(b->GetData(), nullptr);
  }
  EXPECT_GE(failed, 6u) << "the cuts inside the windows";
  EXPECT_GE(short_desktops, 6u);
}

// A table renamed in the description is gone for every stored form naming it.
class TableGone {
 public:
  TableGone(dblayer::TSubSchema* table) : table_(table), name_(table->GetSubSchemaName()) {
    table_->PutSubSchemaName("GONE");
  }
  ~TableGone() { table_->PutSubSchemaName(name_); }

 private:
  dblayer::TSubSchema* table_;
  std::string name_;
};

// A desktop holding a browser over a table the database no longer has: the rest comes back,
// the follower of a vanished provider included, and the vanished one is left out.
TEST_F(SelDesktopTest, ABrowserOverAVanishedTableIsLeftOutOfTheRestoredDesktop) {
  struct Case {
    const char* gone;
    std::vector<const char*> restored;
  } cases[] = {{"DEPT", {"PERS", "PCMDS"}}, {"PERS", {"PCMDS", "DEPT"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gone);
    dialogs::ClearDesktop();
    tZnSBrowser* pers = Open("PERS", tRect{{0, 1}, {40, 12}});
    tZnSBrowser* cmds = Open("PCMDS", tRect{{40, 1}, {80, 12}});
    FollowPerson(cmds, pers);
    Open("DEPT", tRect{{0, 12}, {40, 23}})->StartMark(nullptr);
    core::tRamStream s(64, 1024);
    dialogs::SaveDesktopToStream(s);
    TableGone gone(db_->Schema()->FindSubSchemaAddr(c.gone));
    s.Seek(0);
    dialogs::LoadDesktopFromStream(s);
    ASSERT_EQ(Browsers().size(), c.restored.size());
    for (const char* table : c.restored) {
      tZnSBrowser* b = ByTable(table);
      ASSERT_NE(b, nullptr) << table;
      EXPECT_GT(b->ColCount(), 0) << table;
      for (int round = 0; round < 4; ++round) Idle(b, 1);
    }
    cmds = ByTable("PCMDS");
    cmds->Recovery();
    if (ByTable("PERS") != nullptr) {
      ASSERT_EQ(cmds->Links->GetCount(), 1);
      EXPECT_EQ(cmds->GetData()->tItemNum(), 2) << "the commands of person 1";
    } else {
      EXPECT_EQ(cmds->Links->GetCount(), 0) << "a link to no window is dropped";
      EXPECT_EQ(cmds->GetData()->tItemNum(), 0) << "its provider gone, as when its window closes";
    }
  }
}

// A browser of the persons merged with their departments, stored; the departments vanish: the
// persons come back alone, with their own columns.
TEST_F(SelDesktopTest, ABrowserWhoseMergedPartVanishedOpensOverItsOwnTable) {
  dblayer::tTable* persons = db_->SubSchemaOpen("PERS")->GetNotVirtTable();
  dblayer::tTable* depts = db_->SubSchemaOpen("DEPT")->GetNotVirtTable();
  persons->AddTable(persons->Rec()->FieldFromName("КодОтдела"),
                    depts->Rec()->FieldFromName("КодОтдела"), depts);
  cellui::tWindow* w = GetZnSBrWindow(tRect{{0, 1}, {60, 12}}, "PERS", 0, persons);
  cellui::Desktop()->Insert(w);
  tZnSBrowser* pers = BrowserOf(w);
  ASSERT_EQ(pers->GetData()->Rec()->FieldNum(), pers_->GetFieldsNumber() + 2);
  core::tRamStream s(64, 1024);
  dialogs::SaveDesktopToStream(s);
  TableGone gone(db_->Schema()->FindSubSchemaAddr("DEPT"));
  s.Seek(0);
  dialogs::LoadDesktopFromStream(s);
  ASSERT_EQ(Browsers().size(), 1u);
  pers = ByTable("PERS");
  ASSERT_NE(pers, nullptr);
  dblayer::tIARecord* rec = pers->GetData()->Rec();
  EXPECT_EQ(rec->FieldNum(), pers_->GetFieldsNumber()) << "no part";
  EXPECT_GT(pers->ColCount(), 0);
  for (int c = 1; c <= pers->ColCount(); ++c) {
    const int n = pers->GetColNum(c);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, rec->FieldNum());
  }
  pers->Recovery();
  EXPECT_EQ(pers->GetData()->tItemNum(), 3);
}

}  // namespace
}  // namespace browsers
