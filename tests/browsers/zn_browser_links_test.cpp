// Table browsers on a desktop that follow one another: the object messages they answer,
// the record told to the windows that follow, and the links restored after loading.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/byte_streams.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/app_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;

// PERS in one window and DEPT in another, on the desktop of a headless application.
class LinksTest : public requests::testing::MorvinaDbTest {
 protected:
  // The units go up from the bottom: views and the application unit first, then the device window,
  // the console and the application itself. Browsers are made last, because they are inserted into
  // the desktop of a running application.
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
    // BrowserRefreshPeriod returns a reference to a setting shared by the browsers, hence the
    // saved copy. With refreshing off, an idle step given to a browser leaves just its link work
    // to observe.
    BrowserRefreshPeriod() = kRefreshNever;
    // The order matters: DEPT goes in second and so comes first when a message travels over the
    // desktop. The tests rely on that when both browsers could answer.
    pers = Open("PERS", tRect{{0, 1}, {40, 10}}, pers_win);
    dept = Open("DEPT", tRect{{40, 1}, {80, 10}}, dept_win);
  }
  void TearDown() override {
    BrowserRefreshPeriod() = saved_period_;
    // Destroying the application takes the desktop with it, and so whichever of the two windows a
    // test has left open. It must come before DoneBrowsers and DoneViews, as the browsers and
    // views still need their units while they are taken down.
    cellui::DestroyView(app);
    cellui::DoneConsole();
    window_.reset();
    DoneBrowsers();
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  // Gives back the browser, and its window through `win`. The scroll bars are made first because
  // the browser's constructor takes them.
  tZnBrowser* Open(const char* table, const tRect& bounds, cellui::tWindow*& win) {
    win = new cellui::tWindow(bounds, table, 0);
    cellui::tScrollBar* h = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    tRect inside;
    win->GetExtent(inside);
    // One cell is taken off on each side, so that the browser stays clear of the window's frame.
    core::tRect_Grow(inside, -1, -1);
    auto* b = new tZnBrowser(inside, h, v, db_->SubSchemaOpen(table)->GetNotVirtTable());
    b->AfterConstruction();
    win->Insert(b);
    cellui::Desktop()->Insert(win);
    return b;
  }
  // The message sent over the desktop; the view that answered, or null.
  static core::TObject* Ask(uint16_t id, void* extra, core::TObject* sender = nullptr) {
    // Result is read only if some view took the message. A null return does not mean that nothing
    // happened: a browser may change what `extra` points to and let the message pass on.
    core::tMessage m;
    m.MessageId = id;
    m.Info = sender;
    m.Extra = extra;
    return SendToViews(cellui::Desktop(), m) ? m.Result : nullptr;
  }
  // The event goes straight to one browser, past the application's queue, so a test decides whose
  // idle step comes first.
  static void Idle(tZnBrowser* b) {
    TEvent e;
    e.What = cellui::evIdle;
    b->HandleEvent(e);
  }
  // The link record of DEPT following PERS by the department code.
  tLinkWinInfo* DeptFollowsPers() {
    // The linked field is looked up in each table separately, since its number in PERS need not be
    // its number in DEPT. The record is made with new: the tests give it to AddLinkedWindow or
    // hold it in core::Owned.
    const uint16_t own = uint16_t(pers->GetData()->Rec()->FieldFromName("КодОтдела"));
    const uint16_t theirs = uint16_t(dept->GetData()->Rec()->FieldFromName("КодОтдела"));
    return new tLinkWinInfo(dept_win, own, theirs, lkByKey,
                            tZnBrowser::NameOfField(pers->GetData()->Rec(), own),
                            tZnBrowser::NameOfField(dept->GetData()->Rec(), theirs));
  }

  cellui::TApplication* app = nullptr;
  std::unique_ptr<cellui::tCellWindow> window_;
  cellui::tWindow* pers_win = nullptr;
  cellui::tWindow* dept_win = nullptr;
  tZnBrowser* pers = nullptr;
  tZnBrowser* dept = nullptr;
  uint8_t saved_period_ = 0;
};

TEST_F(LinksTest, BrowsersAnswerForTheirTablesRecordsAndValues) {
  // Numbering, then finding a browser by its number.
  uint16_t counter = 1;
  // Taking a number does not end the message, so it reaches both browsers and the counter goes
  // from 1 to 3.
  EXPECT_EQ(Ask(kMsgNumberBrowsers, &counter), nullptr) << "every browser takes a number";
  EXPECT_EQ(counter, 3);
  EXPECT_NE(pers->LinkNumber, dept->LinkNumber);
  uint16_t wanted = dept->LinkNumber;
  EXPECT_EQ(Ask(kMsgFindLinkNumber, &wanted), dept);
  wanted = 99;
  EXPECT_EQ(Ask(kMsgFindLinkNumber, &wanted), nullptr);
  // The block, the current record and the table.
  pers->BlockStartLine = 2;
  pers->BlockEndLine = 3;
  pers->BlockShown = 1;
  pers->GoToLine(3);
  tBrwStateAsk state;
  EXPECT_EQ(Ask(kMsgBrowserState, &state), dept) << "the first browser on the desktop answers";
  core::tMessage m;
  m.MessageId = kMsgBrowserState;
  m.Extra = &state;
  // Sent to PERS's window alone, since over the desktop DEPT would answer first.
  ASSERT_TRUE(SendToViews(pers_win, m));
  EXPECT_EQ(state.BlockFirst, 2);
  EXPECT_EQ(state.BlockPastLast, 4);
  EXPECT_EQ(state.Record, 3);
  EXPECT_EQ(state.Table, pers->GetData());
  // The table of the browser standing in a window.
  tOwnerTableAsk owner{pers_win, nullptr};
  EXPECT_EQ(Ask(kMsgOwnerTable, &owner), pers);
  EXPECT_EQ(owner.Table, pers->GetData());
  // Both browsers lie somewhere inside the application, but neither has it as its window, so
  // nobody answers.
  owner = {app, nullptr};
  EXPECT_EQ(Ask(kMsgOwnerTable, &owner), nullptr);
  // A field's value of the current record, and the cursor to a value.
  tFieldValueAsk value{"Фамилия", {}};
  // A message that was answered comes back changed, so each new question starts from a blank one.
  m = core::tMessage();
  m.MessageId = kMsgFieldValue;
  m.Extra = &value;
  ASSERT_TRUE(SendToViews(pers_win, m));
  const char* text = reinterpret_cast<const char*>(value.Value.data());
  // The length is bounded by the buffer, as the value may fill it with no closing zero. Trailing
  // blanks are then cut; for a value of blanks alone npos + 1 is 0 and the whole string goes.
  std::string surname(text, strnlen(text, value.Value.size()));
  surname.erase(surname.find_last_not_of(' ') + 1);
  EXPECT_EQ(surname, "Сидоров");
  // The block's lines are still 2 and 3, yet a block that is not shown is reported as 0 and 0.
  pers->BlockShown = 0;
  state = tBrwStateAsk();
  m = core::tMessage();
  m.MessageId = kMsgBrowserState;
  m.Extra = &state;
  ASSERT_TRUE(SendToViews(pers_win, m));
  EXPECT_EQ(state.BlockFirst, 0) << "no block";
  EXPECT_EQ(state.BlockPastLast, 0);
  struct Case {
    int32_t code;
    int32_t line;
  } const cases[] = {{1, 1}, {3, 3}, {2, 2}, {7, 2}};
  for (const Case& c : cases) {
    tFieldValueAsk go{"КодЛица", std::vector<uint8_t>(4)};
    // The value travels as the field's raw bytes, here a 32-bit number, not as text.
    std::memcpy(go.Value.data(), &c.code, 4);
    m = core::tMessage();
    m.MessageId = kMsgGoToValue;
    m.Extra = &go;
    ASSERT_TRUE(SendToViews(pers_win, m));
    EXPECT_EQ(pers->CurrentLine(), c.line) << c.code << ": a missing value leaves the cursor";
  }
  // A browser of a table nothing is linked to.
  std::string name = "pers";
  // The name is given in lower case and still finds PERS.
  EXPECT_EQ(Ask(kMsgFreeTable, &name), pers);
  name = "DEPT";
  EXPECT_EQ(Ask(kMsgFreeTable, &name), dept);
  tProviderLink link{pers, pers->GetData(), 3, 1, plByKey, 1};
  m = core::tMessage();
  m.MessageId = kMsgFollow;
  m.Extra = &link;
  // Only DEPT's window is told of the link, and the test never calls AddLinkedWindow. Even so,
  // both ends stop counting as free.
  ASSERT_TRUE(SendToViews(dept_win, m));
  EXPECT_EQ(dept->Provider.Browser, pers);
  EXPECT_EQ(Ask(kMsgFreeTable, &name), nullptr) << "it follows another";
  name = "PERS";
  EXPECT_EQ(Ask(kMsgFreeTable, &name), nullptr) << "another follows it";
}

TEST_F(LinksTest, LinkedWindowsHearTheRecordAndTheLinkIsAppliedAgain) {
  // The link has two ends: the list in PERS says which windows to tell, and Provider in DEPT, set
  // by the message below, says whom it follows.
  pers->AddLinkedWindow(DeptFollowsPers());
  tProviderLink link{pers, pers->GetData(), 3, 1, plByKey, 1};
  core::tMessage m;
  m.MessageId = kMsgFollowChanged;
  m.Extra = &link;
  ASSERT_TRUE(SendToViews(dept_win, m));
  int reflected = 0;
  testing_support::Hook reflect([&](core::tEventCall&) { ++reflected; });
  core::InstallEventHandler(dept, kEvBrwReflectLink, reflect.Handler());
  Idle(dept);
  EXPECT_EQ(reflected, 1) << "a changed link is applied on the next idle step";
  Idle(dept);
  EXPECT_EQ(reflected, 1);
  // PERS moves: DEPT hears the record on PERS's next step, and applies the link on its own.
  pers->ChangeFlags = 0;
  pers->GoToLine(3);
  // This step passes the record on to DEPT without applying the link; the counter goes to 2 only
  // after DEPT's own idle step.
  Idle(pers);
  EXPECT_EQ(dept->Provider.Record, 3);
  Idle(dept);
  EXPECT_EQ(reflected, 2);
  // The followed browser's window closes: the follower lets it go.
  core::RemoveEventHandler(dept, kEvBrwReflectLink, reflect.Handler());
  cellui::DestroyView(pers_win);
  EXPECT_EQ(dept->Provider.Browser, nullptr);
}

TEST_F(LinksTest, AFollowerClosingLeavesTheBrowserItFollowed) {
  // Told that the window closes.
  pers->AddLinkedWindow(DeptFollowsPers());
  core::tMessage closing;
  closing.MessageId = kMsgLinkedClosed;
  closing.Extra = dept_win;
  pers->Dispatch(closing);
  // A zeroed id marks the message as taken.
  EXPECT_EQ(closing.MessageId, 0);
  EXPECT_TRUE(pers->LinkedWindows.empty());
  // The window closing.
  pers->AddLinkedWindow(DeptFollowsPers());
  const uint16_t own = uint16_t(dept->GetData()->Rec()->FieldFromName("КодОтдела"));
  tProviderLink link{pers, pers->GetData(), 3, 1, plByKey, own};
  core::tMessage m;
  m.MessageId = kMsgFollow;
  m.Extra = &link;
  // Without this message DEPT would not know whom it follows, and its closing could not reach
  // PERS. It adds no second entry to the list in PERS, as the size checked next shows.
  ASSERT_TRUE(SendToViews(dept_win, m));
  ASSERT_EQ(pers->LinkedWindows.size(), 1u);
  cellui::DestroyView(dept_win);
  EXPECT_TRUE(pers->LinkedWindows.empty());
}

TEST_F(LinksTest, LinkedWindowsAreFoundAgainAfterLoading) {
  // The stored record of DEPT's window, read back: a place on the desktop and two names.
  core::tRamStream s(64, 256);
  {
    // The record is freed once stored, so what is loaded later can come from the stream alone.
    core::Owned<tLinkWinInfo> info(DeptFollowsPers());
    info->Store(s);
  }
  auto load = [&] {
    // Going back to the start lets the same stored bytes give three separate records.
    s.Seek(0);
    auto* info = new tLinkWinInfo();
    info->Load(s);
    return info;
  };
  tLinkWinInfo* found = load();
  // A pointer means nothing in a stream, so the window is stored as its index on the desktop and
  // stays null until kMsgAfterLoad resolves it.
  EXPECT_EQ(found->Window, nullptr);
  EXPECT_EQ(found->DeskIndex, cellui::Desktop()->IndexOf(dept_win));
  pers->AddLinkedWindow(found);
  tLinkWinInfo* lost = load();
  lost->DeskIndex = 77;  // no such window
  pers->AddLinkedWindow(lost);
  tLinkWinInfo* renamed = load();
  // WinName holds two names with a zero byte between them. The string is put together in pieces
  // because a single literal would end at that zero.
  renamed->WinName = std::string("НЕТТАКОГО") + '\0' + "DEPT";
  pers->AddLinkedWindow(renamed);
  // The cursor is moved before the links are restored, so that the record DEPT is told, 2, differs
  // from that of a fresh browser.
  pers->GoToLine(2);
  EXPECT_EQ(Ask(kMsgAfterLoad, nullptr), nullptr) << "every browser restores its own";
  ASSERT_EQ(pers->LinkedWindows.size(), 1u) << "the unresolved ones are dropped";
  EXPECT_EQ(pers->LinkedWindows[0], found);
  EXPECT_EQ(found->Window, dept_win);
  EXPECT_EQ(found->OwnField, pers->GetData()->Rec()->FieldFromName("КодОтдела"));
  EXPECT_EQ(found->WinField, dept->GetData()->Rec()->FieldFromName("КодОтдела"));
  EXPECT_EQ(dept->Provider.Browser, pers) << "the window was told the link";
  // The numbers are seen from the follower's side: Field is the field in PERS and OwnField the one
  // in DEPT.
  EXPECT_EQ(dept->Provider.Field, found->OwnField);
  EXPECT_EQ(dept->Provider.OwnField, found->WinField);
  EXPECT_EQ(dept->Provider.Record, 2);
  EXPECT_EQ(dept->Provider.Kind, lkByKey);
  EXPECT_TRUE(pers->LinkState & 1) << "links to re-evaluate";
  // The state moves on by one stage in an idle step: bit 1 is used up and 2 remains for a later
  // step.
  Idle(pers);
  EXPECT_EQ(pers->LinkState, 2) << "then the linked windows to tell";
}

}  // namespace
}  // namespace browsers
