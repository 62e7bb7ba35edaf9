// A browser's links to the windows that provide its requests' link values: collecting the
// providers without circles, following their changes and their close, the stored links and
// their restoration after a desktop is loaded.
#include "browsers/link_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/memory_stream.h"
#include "requests/limits.h"
#include "tests/cellui/app_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using cellui::tRect;

// Browsers of PERS and DEPT (twice) in windows on the desktop of a headless application.
class LinkManagerTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    cellui::InitViews();
    cellui::InitApplicationUnit();
    window_ =
        std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    app = new cellui::TApplication();
    app->Init();
    InitBrowsers();
    saved_period_ = BrowserRefreshPeriod();
    BrowserRefreshPeriod() = kRefreshNever;
    pers = Open("PERS", "Лица", tRect{{0, 1}, {40, 8}}, pers_win);
    dept = Open("DEPT", "Отделы", tRect{{40, 1}, {80, 8}}, dept_win);
    other = Open("DEPT", "Отделы 2", tRect{{0, 8}, {40, 16}}, other_win);
    uint16_t counter = 1;
    core::tMessage m;
    m.MessageId = kMsgNumberBrowsers;
    m.Extra = &counter;
    SendToViews(cellui::Desktop(), m);
  }
  void TearDown() override {
    BrowserRefreshPeriod() = saved_period_;
    cellui::DestroyView(app);
    cellui::DoneConsole();
    window_.reset();
    DoneBrowsers();
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  tZnBrowser* Open(const char* table, const char* title, const tRect& bounds,
                   cellui::tWindow*& win) {
    win = new cellui::tWindow(bounds, title, 0);
    cellui::tScrollBar* h = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    tRect inside;
    win->GetExtent(inside);
    core::tRect_Grow(inside, -1, -1);
    auto* b = new tZnBrowser(inside, h, v, db_->SubSchemaOpen(table)->GetNotVirtTable());
    b->AfterConstruction();
    win->Insert(b);
    cellui::Desktop()->Insert(win);
    return b;
  }
  static core::TObject* Ask(uint16_t id, void* extra, core::TObject* sender = nullptr) {
    core::tMessage m;
    m.MessageId = id;
    m.Info = sender;
    m.Extra = extra;
    return SendToViews(cellui::Desktop(), m) ? m.Result : nullptr;
  }
  static std::vector<uint8_t> Stored(tLinkManager& links) {
    core::tRamStream s(64, 1024);
    links.StoreLinks(s);
    std::vector<uint8_t> bytes(size_t(s.GetSize()));
    s.Seek(0);
    s.ReadRaw(bytes.data(), bytes.size());
    return bytes;
  }
  static void Load(tLinkManager& links, const std::vector<uint8_t>& bytes) {
    core::tRamStream s(64, 1024);
    s.WriteRaw(bytes.data(), bytes.size());
    s.Seek(0);
    links.LoadLinks(s);
  }
  static std::vector<const tZnBrowser*> Providers(const tLinkManager& links) {
    std::vector<const tZnBrowser*> out;
    for (int i = 0; i < links.GetCount(); ++i) out.push_back(links.Link(i)->Provider());
    return out;
  }
  static std::string Trimmed(const void* value, size_t size) {
    std::string text(static_cast<const char*>(value),
                     strnlen(static_cast<const char*>(value), size));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  cellui::TApplication* app = nullptr;
  std::unique_ptr<cellui::tCellWindow> window_;
  cellui::tWindow* pers_win = nullptr;
  cellui::tWindow* dept_win = nullptr;
  cellui::tWindow* other_win = nullptr;
  tZnBrowser* pers = nullptr;
  tZnBrowser* dept = nullptr;
  tZnBrowser* other = nullptr;
  uint8_t saved_period_ = 0;
};

TEST_F(LinkManagerTest, CollectingProvidersRefusesOnlyCircles) {
  ASSERT_NE(pers->Links, nullptr);
  pers->Links->CreateLinks();
  // In the desktop's order, the newest window first.
  EXPECT_EQ(Providers(*pers->Links), (std::vector<const tZnBrowser*>{other, dept}));
  const tLinkData* link = pers->Links->Link(1);
  EXPECT_EQ(link->Info.Title, "Отделы");
  EXPECT_EQ(link->Info.Number, dept->LinkNumber);
  EXPECT_EQ(link->Info.Table, db_->Schema()->FindSubSchemaAddr("DEPT"));
  EXPECT_EQ(link->Info.Flags & (kLinkRegistered | kLinkHasData), kLinkRegistered | kLinkHasData);
  EXPECT_EQ(pers->Links->Links().size(), 2u) << "the requests see every link";
  // DEPT takes values from the second DEPT window only: PERS reads from DEPT.
  dept->Links->CreateLinks();
  EXPECT_EQ(Providers(*dept->Links), (std::vector<const tZnBrowser*>{other}));
  // Both PERS and DEPT read from the second window, which may not read from either; a second
  // road to one provider is no circle.
  other->Links->CreateLinks();
  EXPECT_EQ(other->Links->GetCount(), 0);
  EXPECT_FALSE(pers->Links->IsCircular(other));
  EXPECT_TRUE(other->Links->IsCircular(pers));
  // Collecting again keeps the links and adds none twice.
  pers->Links->CreateLinks();
  EXPECT_EQ(pers->Links->GetCount(), 2);
  // A window that takes values from DEPT is named when DEPT asks who depends on it.
  EXPECT_EQ(Ask(kMsgDependsOn, nullptr, dept), pers);
  EXPECT_EQ(Ask(kMsgDependsOn, nullptr, pers), nullptr);
}

TEST_F(LinkManagerTest, AProvidersChangeMarksTheLinkOnlyForItsUsers) {
  struct Case {
    int32_t record_users, set_users;
    uint8_t change;
    bool marked;
  };
  const Case cases[] = {
      {1, 0, chData, false},   {1, 0, chCursor, true}, {0, 1, chData, true},
      {0, 1, chCursor, false}, {0, 0, chAll, true},    {0, 0, chCursor | chData, false},
  };
  pers->Links->ConnectWith(dept);
  tLinkData* link = pers->Links->Link(0);
  dept->UpdateLinks();  // the cursor's record is reported once
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.record_users) << "/" << c.set_users << " change " << int(c.change));
    link->ClearFlagRecalc();
    pers->LinkState = 0;
    link->Info.RecordUsers = c.record_users;
    link->Info.SetUsers = c.set_users;
    dept->ChangeFlags = c.change;
    dept->UpdateLinks();
    EXPECT_EQ((link->Info.Flags & requests::kLinkNeedsRecalc) != 0, c.marked);
    EXPECT_EQ((pers->LinkState & 1) != 0, c.marked) << "the receiver refreshes its links";
    if (c.marked) {
      EXPECT_EQ(pers->LinkChange, c.change);
    }
  }
  link->Info.RecordUsers = link->Info.SetUsers = 0;
}

TEST_F(LinkManagerTest, LinkLimitsReadTheProvidersRecordUntilItCloses) {
  requests::tLinkInfo* info = pers->Links->ConnectWith(dept);
  core::Owned<requests::tLinkLimit> limit(
      new requests::tLinkLimit(0, "Название", info, requests::kLinkField));
  EXPECT_EQ(info->RecordUsers, 1);
  dept->GoToLine(2);
  pers->Links->TouchLinks();
  // The limit stands in no request here, so its own recalculation reads the link's mark.
  info->Flags |= requests::kLinkNeedsRecalc;
  const void* value = limit->GetValueAddr();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Trimmed(value, 40), "Бухгалтерия");
  // The cursor moves: the provider tells its links, the receiver refreshes on its idle step.
  dept->GoToLine(3);
  dept->ChangeFlags = chCursor;
  dept->UpdateLinks();
  EXPECT_TRUE(pers->LinkState & 1);
  pers->TouchLinks();
  info->Flags |= requests::kLinkNeedsRecalc;
  value = limit->GetValueAddr();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Trimmed(value, 40), "Охрана");
  std::string text;
  limit->GetStrRepresentation(text);
  EXPECT_NE(text.find("Отделы"), std::string::npos) << text;
  // The provider closes: the link stays, unbound and without a title, and gives no value.
  cellui::DestroyView(dept_win);
  dept = nullptr;
  ASSERT_EQ(pers->Links->GetCount(), 1);
  EXPECT_EQ(pers->Links->Link(0)->Provider(), nullptr);
  EXPECT_EQ(info->Title, "");
  EXPECT_EQ(info->Current, nullptr);
  info->Flags |= requests::kLinkNeedsRecalc;
  EXPECT_EQ(limit->GetValueAddr(), nullptr);
  text.clear();
  limit->GetStrRepresentation(text);
  EXPECT_NE(text.find("окно отсутствует"), std::string::npos) << text;
  limit->SetLink(nullptr);
}

TEST_F(LinkManagerTest, AProviderWithoutRecordsGivesNoCurrentRecord) {
  auto* select = dynamic_cast<dblayer::tTabSelect*>(dept->GetData());
  ASSERT_NE(select, nullptr);
  const int32_t missing = 99;
  select->KeySelect(1, 0, &missing, "КодОтдела");
  ASSERT_EQ(select->tItemNum(), 0);
  requests::tLinkInfo* info = pers->Links->ConnectWith(dept);
  info->RecordUsers = 1;
  pers->Links->TouchLinks();
  EXPECT_EQ(info->Current, nullptr);
  info->RecordUsers = 0;
}

TEST_F(LinkManagerTest, ThreeLinksAreStoredInFourteenBytes) {
  dept->LinkNumber = 0x0102;
  other->LinkNumber = 0x0304;
  pers->Links->ConnectWith(dept);
  pers->Links->ConnectWith(other);
  const std::vector<uint8_t> unbound = {1, 0, 0x00, 0x40, 7, 0};
  Load(*pers->Links, unbound);
  EXPECT_EQ(pers->Links->Link(2)->Provider(), nullptr);
  EXPECT_EQ(Stored(*pers->Links), (std::vector<uint8_t>{3, 0, 0x01, 0xC0, 0x02, 0x01, 0x01, 0xC0,
                                                        0x04, 0x03, 0x00, 0x40, 0x07, 0x00}));
  // A cut stream is the stream's error.
  EXPECT_THROW(Load(*pers->Links, {2, 0, 1, 0, 5, 0, 1}), core::EStreamException);
  EXPECT_EQ(pers->Links->GetCount(), 3) << "a damaged form adds no link";
}

TEST_F(LinkManagerTest, LoadedLinksFindTheirBrowsersByNumberAfterADesktopLoad) {
  pers->Links->ConnectWith(dept);
  const std::vector<uint8_t> stored = Stored(*pers->Links);
  pers->Links->DeleteLink(0);
  ASSERT_EQ(pers->Links->GetCount(), 0);
  // PERS's stored link to DEPT and one to a window no longer open; the second DEPT window's
  // link to DEPT, and DEPT's back to it, which is circular once the first is restored (the
  // desktop's newest window restores first).
  std::vector<uint8_t> with_gone = stored;
  with_gone[0] = 2;
  with_gone.insert(with_gone.end(), {0x00, 0xC0, 99, 0});
  Load(*pers->Links, with_gone);
  Load(*other->Links, {1, 0, 0x00, 0xC0, uint8_t(dept->LinkNumber), 0});
  Load(*dept->Links, {1, 0, 0x00, 0xC0, uint8_t(other->LinkNumber), 0});
  EXPECT_EQ(Ask(kMsgAfterLoad, nullptr), nullptr) << "every manager restores its own";
  EXPECT_EQ(Providers(*pers->Links), (std::vector<const tZnBrowser*>{dept}));
  ASSERT_EQ(pers->Links->GetCount(), 1);
  EXPECT_EQ(pers->Links->Link(0)->Info.Title, "Отделы");
  EXPECT_EQ(pers->Links->Links().size(), 1u);
  EXPECT_EQ(Providers(*other->Links), (std::vector<const tZnBrowser*>{dept}));
  EXPECT_EQ(dept->Links->GetCount(), 0) << "a circular link is dropped";
  try {
    pers->Links->Link(0)->RecoveryLink();
    FAIL() << "a bound link is not restored twice";
  } catch (const ELinkData& x) {
    EXPECT_EQ(x.Message(), "tLinkData.RecoveryLink: Связь уже восстановлена.");
  }
}

TEST_F(LinkManagerTest, ShrinkingFreesTheLinksNoLimitUses) {
  pers->Links->ConnectWith(dept);
  requests::tLinkInfo* used = pers->Links->ConnectWith(other);
  used->SetUsers = 1;
  pers->Links->Link(1)->ClearFlagRecalc();
  pers->Links->ShrinkLinks(true);
  EXPECT_EQ(Providers(*pers->Links), (std::vector<const tZnBrowser*>{other}));
  EXPECT_EQ(pers->Links->Links(), (requests::tLinker{used}));
  EXPECT_TRUE(used->Flags & requests::kLinkNeedsRecalc);
  used->SetUsers = 0;
  // A provider closing after its link was freed finds nothing of it left.
  cellui::DestroyView(dept_win);
  dept = nullptr;
}

TEST_F(LinkManagerTest, NeitherALinkedBrowserNorItsProviderIsFreeToTake) {
  std::string name = "PERS";
  EXPECT_EQ(Ask(kMsgFreeTable, &name), pers);
  pers->Links->ConnectWith(other);
  EXPECT_EQ(Ask(kMsgFreeTable, &name), nullptr) << "its requests read another window";
  name = "DEPT";
  EXPECT_EQ(Ask(kMsgFreeTable, &name), dept) << "the provider is passed over, not the other";
  pers->Links->DeleteLink(0);
  EXPECT_EQ(Ask(kMsgFreeTable, &name), other);
}

}  // namespace
}  // namespace browsers
