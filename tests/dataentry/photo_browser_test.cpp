// Photos from a browser of PHOTODB's photo table, the image application being the stub in this
// process: the session's permission bits, one session at a time, the photo list file, the
// driver on the application's idle, the size dialog and the compression of the shown photos,
// the photo options of the configuration.
#include "dataentry/photo_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/code_pages.h"
#include "core/format.h"
#include "project/config_record.h"
#include "project/rights.h"
#include "requests/req_api.h"
#include "tests/dataentry/photo_fixture.h"
#include "tests/dataentry/photo_peer_env.h"

namespace dataentry {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

// A project's answer to the photo title: the photo's note.
void NoteAsTitle(core::tEventCall& call) {
  // The record's note is the title, less the spaces that fill it up at the end. For a note of
  // blanks alone find_last_not_of gives npos, npos + 1 wraps to 0, and the erase empties the
  // string.
  auto* e = static_cast<tEvent_GetPhotoTitle*>(call.Data);
  std::string note = e->Record->GetAsString("Примечание");
  note.erase(note.find_last_not_of(' ') + 1);
  e->Title = note;
  call.Handled = true;
}

// Fixture with a database holding two photos of object 5 and one of object 6, a browser window
// made by Open, and a peer environment that plays the image application. A test calls Open before
// it launches a session, because Open sets `browser`.
class PhotoBrowserTest : public testing::PhotoTest {
 protected:
  void SetUp() override {
    PhotoTest::SetUp();
    MakeStandard(true);
    ASSERT_NE(FindDBMSPhotoInfo(db_), nullptr);
    for (const char* note : {"Первое", "Второе"}) AddPhoto(std::string(note) + ".bmp", testing::Bmp24(40, 30), note);
    AddOther();
    browsers::InitBrowsers();
    core::InstallAppEventHandler(kEvAppGetPhotoTitle, core::Proc2EventHandler(NoteAsTitle));
    // The peer environment goes in only now, after the photos are stored, and TearDown takes it
    // out before the database goes.
    env_.emplace(&peer_);
    PhotoAppProgram() = testing::kStubProgram;
    project::testing::Boxes().clear();
  }
  void TearDown() override {
    // The driver and the application go while the peer environment is still in place and the
    // window still stands; only then are env_ and the window taken down.
    ReleasePhotoDriver();
    ReleasePhotoApp();
    PhotoAppProgram().clear();
    env_.reset();
    // A test that destroys the window itself has to set `window` to null, or it would be destroyed
    // here a second time.
    if (window != nullptr) cellui::DestroyView(window);
    core::DisposeObject(rights_);
    core::RemoveAppEventHandler(kEvAppGetPhotoTitle, core::Proc2EventHandler(NoteAsTitle));
    browsers::DoneBrowsers();
    PhotoTest::TearDown();
  }
  // A photo of object 6.
  void AddOther() {
    // Key 9 leaves a gap after the two photos of object 5, so the next photo added gets 10. Its
    // object, 6, is what makes an unrestricted browser show more than one object.
    Add("PHOTOS", [](dblayer::tIARecord& rec) {
      rec.SetAsInteger("КодФото", 9);
      rec.SetAsInteger("Код", 6);
      rec.SetAsString("Примечание", "Чужое");
    });
  }
  // The browser window of PHOTOS; `object` narrows it to that object's photos.
  void Open(int object) {
    // One window at a time: a second Open replaces the first, and `browser` then points into the
    // new window.
    if (window != nullptr) cellui::DestroyView(window);
    window = browsers::GetZnSBrWindow(cellui::tRect{{0, 0}, {80, 10}}, "Фото", 1,
                                      db_->SubSchemaOpen("PHOTOS")->GetNotVirtTable());
    ASSERT_NE(window, nullptr);
    cellui::Desktop()->Insert(window);
    browser = dynamic_cast<browsers::tZnSBrowser*>(window->Current);
    ASSERT_NE(browser, nullptr);
    if (object == 0) return;
    dblayer::tTable* t = browser->GetData();
    // Items count from 1. The first record of the wanted object serves as the sample from which
    // the restriction on "Код" is built; with no such record the loop runs out and the browser
    // stays unrestricted.
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      if (t->Rec()->GetAsInteger("Код") != object) continue;
      requests::tRootReq* r = requests::NewRootReq(t->Handler()->Schema(), requests::kCodeAnd);
      requests::addReqRec(r, nullptr, t->Rec(), "Код");
      browser->SetUserRestriction(r);
      return;
    }
  }
  // The user's rights on PHOTOS (kTr* bits).
  void Rights(uint8_t bits) {
    // The old rights are disposed of before the new ones are made. Each kTr* bit becomes a 0 or 1
    // in the record, so kTrInput | kTrChange gives 1, 1, 0.
    core::DisposeObject(rights_);
    auto* col = new project::tTabRtsRecCol();
    col->Insert(new project::tTabRtsRec{"PHOTOS", uint8_t(bits & project::kTrInput ? 1 : 0),
                                        uint8_t(bits & project::kTrChange ? 1 : 0),
                                        uint8_t(bits & project::kTrDelete ? 1 : 0)});
    rights_ = new project::thTabRights(db_, col, nullptr);
  }
  std::vector<std::string> Log() const {
    // With no stub there is no log, and the answer is an empty list rather than a null
    // dereference.
    return peer_.stub != nullptr ? peer_.stub->Log() : std::vector<std::string>{};
  }
  bool Exists(const std::string& file) {
    platform::FileInfo info;
    return platform::GetEnv().GetFileInfo(file, &info) == 0;
  }

  // The clock stands before peer_, which takes its address on construction; members are built in
  // this order and destroyed in reverse.
  platform::FakeClock clock_;
  testing::tPeerEnv peer_{&clock_};
  std::optional<platform::ScopedEnv> env_;
  project::thTabRights* rights_ = nullptr;
  cellui::tWindow* window = nullptr;
  browsers::tZnSBrowser* browser = nullptr;
  std::vector<std::string> screens;
};

TEST_F(PhotoBrowserTest, TheSessionsBitsFollowTheBrowsersObjectAndTheTableRights) {
  using project::kTrChange;
  using project::kTrDelete;
  using project::kTrInput;
  // Bit 0x01 is there in each case. 0x02 and 0x10 come and go together with adding, which needs
  // both the add right and a single object; 0x04 follows the change right and 0x08 the delete
  // right. All five make 31, and without the delete right it is 31 - 8 = 23.
  const struct {
    const char* name;
    int object;  // 0: every object's photos
    int rights;  // -1: no table rights loaded
    uint32_t bits;
  } cases[] = {
      {"one object, no rights loaded", 5, -1, 31},
      {"one object, every right", 5, kTrInput | kTrChange | kTrDelete, 31},
      {"several objects: no adding", 0, -1, 0x01 | 0x04 | 0x08},
      {"no delete right", 5, kTrInput | kTrChange, 0x01 | 0x02 | 0x04 | 0x10},
      {"no add right", 5, kTrChange | kTrDelete, 0x01 | 0x04 | 0x08},
      {"no change right", 5, kTrInput | kTrDelete, 0x01 | 0x02 | 0x08 | 0x10},
      {"no right at all", 0, 0, 0x01},
  };
  for (const auto& c : cases) {
    Open(c.object);
    // -1 leaves rights_ null, which is not the same as 0: that loads a record refusing all three,
    // and only bit 0x01 remains.
    if (c.rights >= 0) Rights(uint8_t(c.rights));
    ASSERT_TRUE(LaunchVimoraPage(browser)) << c.name;
    EXPECT_EQ(peer_.stub->Params().Permissions, c.bits) << c.name;
    // The third entry of the log, after the session's start and its setup.
    EXPECT_EQ(Log()[2], "params " + std::to_string(c.bits) + " PHOTOS " + core::OemToUtf8("КодФото")) << c.name;
    ASSERT_TRUE(ClosePrevVimoraSeance()) << c.name;
    // The rights have to go after each case, since the third case, with -1, would otherwise run
    // under those of the second.
    core::DisposeObject(rights_);
    rights_ = nullptr;
    // A new stub begins with an empty log, which keeps the parameters at index 2 in the next case.
    peer_.stub.reset();
    ReleasePhotoApp();
  }
}

TEST_F(PhotoBrowserTest, ABrowserFollowingItsObjectByKeyGivesTheSessionThatObject) {
  // Without photo 9 only object 5's photos are left in the table, so the unrestricted browser
  // shows a single object by chance and not by a rule.
  ASSERT_TRUE(tDBPhotoStore(db_, "PHOTOS", Link5()).DeletePhoto(9));
  // The photos of one object, but nothing tells which: no adding.
  Open(0);
  ASSERT_TRUE(LaunchVimoraPage(browser));
  EXPECT_EQ(peer_.stub->Params().Permissions, 0x01u | 0x04 | 0x08);
  ASSERT_TRUE(ClosePrevVimoraSeance());
  // Following the objects' browser by the key, the browser's object is the one it follows.
  cellui::tWindow* objects = browsers::GetZnSBrWindow(cellui::tRect{{0, 10}, {80, 20}}, "Объекты", 2,
                                                      db_->SubSchemaOpen("OBJECTS")->GetNotVirtTable());
  ASSERT_NE(objects, nullptr);
  cellui::Desktop()->Insert(objects);
  auto* provider = dynamic_cast<browsers::tZnSBrowser*>(objects->Current);
  ASSERT_NE(provider, nullptr);
  browsers::tProviderLink link{provider, provider->GetData(), 1, 1, browsers::plByKey, 2};
  core::tMessage m;
  m.MessageId = browsers::kMsgFollow;
  m.Extra = &link;
  // The link goes to the views of the photo window, where the browser takes `provider` as the one
  // it follows.
  ASSERT_TRUE(browsers::SendToViews(window, m));
  ASSERT_TRUE(LaunchVimoraPage(browser));
  EXPECT_EQ(peer_.stub->Params().Permissions, 31u);
  tPhotoDriverHandler* driver = FindPhotoDriverHandler(PhotoDriverHost());
  ASSERT_NE(driver, nullptr);
  ASSERT_NE(driver->Object(), nullptr);
  EXPECT_EQ(driver->Object()->GetAsInteger("Код"), 5);
  ASSERT_TRUE(ClosePrevVimoraSeance());
  // The follower goes before the browser it follows, as its link points to the provider; `window`
  // is then cleared for TearDown.
  cellui::DestroyView(window);
  window = nullptr;
  cellui::DestroyView(objects);
}

TEST_F(PhotoBrowserTest, ThePhotoListNamesTheShownPhotosAndGoesWithItsSession) {
  Open(5);
  // The cursor on the second line decides both the star in the list file and the caption.
  browser->GoToLine(2);
  ASSERT_TRUE(LaunchVimoraPage(browser));
  const tVimoraParams& p = peer_.stub->Params();
  std::string list;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), p.ListFile, &list), 0u);
  // One line a photo, the key and then the note, each ended by CR LF, with a star before the
  // current one. The notes are in OEM bytes here, while the caption below is in UTF-8.
  EXPECT_EQ(list, "1 \x8F\xA5\xE0\xA2\xAE\xA5\r\n*2 \x82\xE2\xAE\xE0\xAE\xA5\r\n");  // "Первое", "Второе"
  EXPECT_TRUE(p.ListFile.ends_with(".txt")) << p.ListFile;
  EXPECT_TRUE(p.ListFile.starts_with(p.Exchange + "/")) << p.ListFile;
  platform::FileInfo info;
  ASSERT_EQ(platform::GetEnv().GetFileInfo(p.ListFile, &info), 0u);
  // The permissions are judged only where the platform can tell the owner; there neither the group
  // nor others may write to the list.
  EXPECT_FALSE(info.owner_known && (info.group_writable || info.others_writable));
  EXPECT_EQ(p.Caption, core::OemToUtf8("Второе"));
  EXPECT_TRUE(p.DescriptionFile.ends_with("PHOTODB.ZST")) << p.DescriptionFile;
  // The options word split up: the low byte 1, then the high byte 65.
  EXPECT_EQ(Log()[1], "setup 1 65");
  // Copied while the session runs, because the checks below need the names after it has ended.
  const std::string file = p.ListFile, folder = p.Exchange;
  ASSERT_TRUE(ClosePrevVimoraSeance());
  EXPECT_FALSE(Exists(file));
  EXPECT_FALSE(Exists(folder));
}

TEST_F(PhotoBrowserTest, ASecondStartEndsTheFirstSessionUnlessTheApplicationRefuses) {
  Open(5);
  ASSERT_TRUE(LaunchVimoraPage(browser));
  tPhotoDriverHandler* first = FindPhotoDriverHandler(PhotoDriverHost());
  ASSERT_NE(first, nullptr);
  const std::string first_list = peer_.stub->Params().ListFile;
  ASSERT_TRUE(LaunchVimoraPage(browser));
  const std::vector<std::string> log = Log();
  const auto ended = std::find(log.begin(), log.end(), "end session");
  ASSERT_NE(ended, log.end());
  // The search goes on from the end of the first session, so the "start session" found is the
  // second one and not the one that opened the log.
  EXPECT_NE(std::find(ended, log.end(), "start session"), log.end());
  EXPECT_FALSE(Exists(first_list));
  EXPECT_NE(FindPhotoDriverHandler(PhotoDriverHost()), nullptr);
  EXPECT_TRUE(project::testing::Boxes().empty());

  // A session whose application has a dialog open stays; the user is asked to close it.
  ReleasePhotoDriver();
  ReleasePhotoApp();
  // Set before the launch, so that the first session starts as usual and only the attempt to end
  // it is refused. The second launch then fails, leaving the first session's driver and list file
  // in place.
  peer_.script.refuse_end = true;
  ASSERT_TRUE(LaunchVimoraPage(browser));
  const std::string kept_list = peer_.stub->Params().ListFile;
  EXPECT_FALSE(LaunchVimoraPage(browser));
  ASSERT_EQ(project::testing::Boxes().size(), 1u);
  EXPECT_EQ(project::testing::Boxes()[0], kMsgCloseImageDialogs);
  EXPECT_NE(FindPhotoDriverHandler(PhotoDriverHost()), nullptr);
  EXPECT_TRUE(Exists(kept_list));
}

TEST_F(PhotoBrowserTest, TheDriverWorksOnIdleAndGoesWhenTheSessionIsTakenOver) {
  const std::string picture = File("new.bmp", testing::Bmp24(10, 10));
  peer_.script.actions = {{kActionAdd, 0, picture, core::OemToUtf8("Новое"), 4, 0, 45000.5}};
  Open(5);
  ASSERT_TRUE(LaunchVimoraPage(browser));
  uint8_t result = 0;
  // A single idle event is enough, as the driver makes its first check without waiting for the
  // interval.
  core::SendEvent(core::GetAppEventList(), cellui::kEvAppIdle, &result);
  ASSERT_EQ(peer_.stub->Confirmations().size(), 1u) << ::testing::PrintToString(Log());
  // The key after the largest, 9; linked to the object the browser shows.
  EXPECT_EQ(peer_.stub->Confirmations()[0], std::make_pair(1u, 10u));
  // The row begins with the key 10, the object 5 and the kind 4 from the action; it ends with the
  // size of the picture's bytes.
  EXPECT_EQ(Photos().back(), core::Format("10 5 4 %s 2 %d", "Новое", int(testing::Bmp24(10, 10).size())));
  // Once another program holds the session, looking the driver up finds none, and asking again
  // gives the same answer. Closing the previous session then succeeds with nothing left to close.
  peer_.stub->TakeOver();
  EXPECT_EQ(FindPhotoDriverHandler(PhotoDriverHost()), nullptr);
  EXPECT_EQ(FindPhotoDriverHandler(PhotoDriverHost()), nullptr);
  EXPECT_TRUE(ClosePrevVimoraSeance());
}

TEST_F(PhotoBrowserTest, TheSizeDialogAnswersKilobytesAndRefusals) {
  // The dialog takes kilobytes and the answer is in bytes: 60 gives 61440 and 100 gives 102400.
  // Ctrl+Y comes before the digits so that they replace the default instead of joining it. A typed
  // 0 is refused even with OK.
  const struct {
    const char* name;
    std::vector<std::vector<cellui::TEvent>> events;
    bool accepted;
    int64_t limit;
  } cases[] = {
      {"the default", {{CommandEv(cellui::cmOK)}}, true, 60 * 1024},
      {"typed", {{KeyEv(cellui::kbCtrlY)}, test_support::Typed("100"), {CommandEv(cellui::cmOK)}}, true, 100 * 1024},
      {"cancelled", {{KeyEv(cellui::kbEsc)}}, false, 0},
      {"nothing", {{KeyEv(cellui::kbCtrlY)}, test_support::Typed("0"), {CommandEv(cellui::cmOK)}}, false, 0},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that screens[0] is the first screen of this case's dialog.
    screens.clear();
    test_support::ScreenScript script(app_->app(), screens);
    script.Run(c.events);
    int64_t limit = 0;
    EXPECT_EQ(AskJPEGSize(&limit), c.accepted) << c.name;
    EXPECT_EQ(limit, c.limit) << c.name;
    ASSERT_FALSE(screens.empty());
    EXPECT_NE(screens[0].find(core::OemToUtf8("Параметры сжатия")), std::string::npos) << screens[0];
  }
}

TEST_F(PhotoBrowserTest, TheCompressionTakesTheShownPhotosOnly) {
  // Object 6's photo is a picture too, but the browser shows object 5's.
  core::Owned<dblayer::tTable> t(db_->GetSubNotVirtTable("PHOTOS"));
  Open(5);
  {
    // The script lives in its own block, so it is gone before the second one below is made.
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({{CommandEv(cellui::cmOK)}});
    cellui::TEvent e = CommandEv(cmPhotoCompress);
    browser->DoHandleEvent(e);
    // The browser has used the command up, so it travels no further.
    EXPECT_EQ(e.What, cellui::evNothing);
  }
  const std::vector<std::string> photos = Photos();
  ASSERT_EQ(photos.size(), 3u);
  // A space is needed on both sides, so the key 1 that opens the first row cannot match by itself;
  // it has to be a later field.
  for (int i : {0, 1}) EXPECT_NE(photos[size_t(i)].find(" 1 "), std::string::npos) << photos[size_t(i)];
  EXPECT_EQ(photos[2], "9 6 0 Чужое 0 0");
  ASSERT_EQ(project::testing::Boxes().size(), 1u);
  EXPECT_EQ(project::testing::Boxes()[0], core::Format(kMsgCompressDone, 2, 2));

  // Refused in its dialog, nothing is asked nor changed.
  project::testing::Boxes().clear();
  test_support::ScreenScript script(app_->app(), screens);
  script.Run({{KeyEv(cellui::kbEsc)}});
  // Called directly this time, not through the command. The rows must equal those read after the
  // first compression, and no closing message may appear.
  CompressPhoto(browser);
  EXPECT_EQ(Photos(), photos);
  EXPECT_TRUE(project::testing::Boxes().empty());
}

TEST_F(PhotoBrowserTest, ThePhotoOptionsComeFromTheConfiguration) {
  // Starts at 0, so the first check shows that the defaults are written even with no
  // configuration. The value is 1 + 65 * 256 = 16641.
  uint16_t options = 0;
  PhotoOptionsFromConfig(options);
  EXPECT_EQ(options, 1 | 65 << 8);  // no configuration: the defaults
  project::InitConfigure();
  PhotoOptionsFromConfig(options);
  EXPECT_EQ(options, 1 | 65 << 8);
  // The shift binds tighter than the |, so this is 80 in the high byte and 0 in the low one, which
  // the next session's setup sends as "0 80".
  PhotoOptionsToConfig(0 | 80 << 8);
  Open(5);
  ASSERT_TRUE(LaunchVimoraPage(browser));
  EXPECT_EQ(Log()[1], "setup 0 80");
  ASSERT_TRUE(ClosePrevVimoraSeance());
  project::CloseAndExit();
}

}  // namespace
}  // namespace dataentry
