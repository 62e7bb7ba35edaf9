// Restoring a database archive: the names grouped and checked, table folders converted, a
// target holding a database refused, and with the real archiver the round trip, a damaged
// archive and a failed restore that opens the previous database again.
#include "packer/archive_restore.h"

#include <memory>
#include <optional>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "packer/archive_store.h"
#include "packer/archiver.h"
#include "tests/packer/packer_fixture.h"
#include "tests/packer/stub_archiver.h"
#include "tests/cellui/app_fixture.h"

namespace packer::testing {
namespace {

using Groups = std::map<std::string, std::vector<std::string>>;

// Names under the archived database's folder go to the group "" without that folder. The others go
// under their first component or drive: "/mnt/X/A.ZDT" becomes "X/A.ZDT" under "/mnt".
TEST(ArchivedNames, GroupedUnderTheirRootsAndCheckedForEscapes) {
  Groups groups;
  ASSERT_TRUE(GroupArchivedNames({"/d/DB/SHOP.ZST", "/d/DB/SUB/DOCS.ZNB", "/mnt/X/A.ZDT", "E:\\Y\\B.ZNB"},
                                 "/d/DB", groups));
  EXPECT_EQ(groups, (Groups{{"", {"SHOP.ZST", "SUB/DOCS.ZNB"}}, {"/mnt", {"X/A.ZDT"}}, {"E:", {"Y\\B.ZNB"}}}));
  const char* refused[] = {"/d/DB/../x", "/d/DB/SUB/../../x", "/d/DB/./A", "/d/DB//A", "/x",
                           "RELATIVE.ZNB", "/d/DB/A\nB", "/../etc/passwd", "/d/DB/"};
  // The bad name comes after a good one, so a single bad name is enough to refuse the whole list.
  for (const char* name : refused)
    EXPECT_FALSE(GroupArchivedNames({"/d/DB/SHOP.ZST", name}, "/d/DB", groups)) << name;
}

TEST(ArchivedNames, ConvertPath) {
  const std::map<std::string, std::string> roots{{"/mnt", "/new/mnt"}, {"E:", "/e"}};
  struct Case {
    const char* folder;
    const char* converted;
  } cases[] = {
      {"SUB", "SUB"},
      {"  SUB ", "SUB"},
      {"/d/DB", "/t"},
      {"/d/DB/SUB", "/t/SUB"},
      {"/D/db/SUB", "/t/SUB"},
      {"/mnt/X", "/new/mnt/X"},
      {"E:\\Y", "/e\\Y"},
      {"/other/X", "/other/X"},
      {"/d/DBX", "/d/DBX"},
  };
  // The base folder is matched without regard to case and only as whole components, so "/d/DBX"
  // stays as it is. Otherwise the root is looked up: "/mnt/X" gives "/new/mnt/X", while "/other"
  // has no entry. The slash that ends "/t/" is not doubled.
  for (const Case& c : cases) EXPECT_EQ(ConvertPath(c.folder, "/d/DB", "/t/", roots), c.converted) << c.folder;
}

class ArchiveRestoreTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    platform::GetEnv().GetCurrentDirectory(&saved_cwd_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
    stub_.emplace(dir_.path());
    // The stub has to exist by now, since its Path() is used. An empty result makes the tests that
    // need the real archiver skip.
    real_ = RealArchiver(stub_->Path());
  }
  void TearDown() override {
    stub_.reset();
    platform::GetEnv().SetCurrentDirectory(saved_cwd_);
    PackerTest::TearDown();
  }
  // The live records are the constant ones plus those added, less those deleted. The table must
  // belong to the current database, because the address found in its schema is dereferenced at
  // once.
  uint32_t Records(const std::string& table) {
    engine::tTableHandle h = nullptr;
    EXPECT_EQ(engine::znTableOpen(dblayer::SubSchFullName(*CurrentDataBase()->Schema()->FindSubSchemaAddr(table)),
                                  "", "", h, 0), 0);
    engine::tTableState state;
    EXPECT_EQ(engine::znTableState(h, state), 0);
    engine::znTableClose(h);
    return state.const_records + state.added - state.deleted;
  }
  // An archive made by the real archiver of the description files given.
  void MakeArchive(const std::string& archive, const tArchiveInfo& info, const std::vector<std::string>& names) {
    const std::string src = dir_ / "src";
    platform::GetEnv().CreateDirectory(src);
    std::string backup, files;
    ASSERT_TRUE(StoreArchiveInfo(info, backup));
    ASSERT_TRUE(StoreFilesInfo(names, files));
    platform::WriteWholeFile(platform::GetEnv(), src + "/backup.inf", backup);
    platform::WriteWholeFile(platform::GetEnv(), src + "/files.inf", files);
    // The tests that use this helper expect the restore to fail, so the description need not be
    // readable.
    platform::WriteWholeFile(platform::GetEnv(), src + "/SHOP.ZST", "not a description");
    // Preset to a failure, so that a run that sets no code is not taken for a success.
    uint32_t code = 1;
    // With -e the archiver drops the paths, so the members are plain "backup.inf", "files.inf" and
    // "SHOP.ZST".
    const std::string out = RunProgram({real_, "a", "-y", "-e", archive, src + "/backup.inf", src + "/files.inf",
                                        src + "/SHOP.ZST"},
                                       dir_ / "out.txt", &code);
    ASSERT_EQ(code, 0u) << out;
  }

  std::string saved_cwd_, real_;
  // Optional, so that a test can drop the stub early and work with the real archiver.
  std::optional<StubArchiver> stub_;
};

TEST_F(ArchiveRestoreTest, TargetHoldingADatabaseIsRefusedBeforeAnything) {
  MakeDatabase({{"GOODS"}});
  // No such archive exists: the refusal has to come from the target alone, before the archive is
  // looked at.
  EXPECT_FALSE(RestoreDataBase(dir_ / "ANY.ARJ", db_dir_));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].rfind("В каталоге \"" + db_dir_ + "\" обнаружен описатель БД \"SHOP.ZST\".", 0), 0u);
  // An empty call log means that not even the archiver's version was asked for.
  EXPECT_EQ(stub_->Calls(), "");
  EXPECT_NE(CurrentDataBase(), nullptr);
}

TEST_F(ArchiveRestoreTest, RoundTripWithTheRealArchiver) {
  if (real_.empty()) GTEST_SKIP() << "arj is not installed";
  stub_.reset();
  MakeDatabase({{"GOODS"}, {"DOCS", 0, "SUB"}});
  Add("GOODS", 5);
  Add("DOCS", 2);
  const std::string archive = dir_ / "ROUND.ARJ";
  ASSERT_TRUE(StoreDataBase(archive, 0, 0, kPackRaise, nullptr));
  // Only the messages of the restore are to be compared below.
  Boxes().clear();
  BoxAnswer() = cellui::cmYes;
  const std::string target = dir_ / "NEW";
  ASSERT_TRUE(RestoreDataBase(archive, target));
  // The archive was made with flags 0, so without indexes or service files, hence the question and
  // the note before the closing message.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMsgRestoreAskIndexes, kMsgRestoreNoService, kMsgRestoreDone}));
  ASSERT_NE(CurrentDataBase(), nullptr);
  EXPECT_EQ(std::string(CurrentDataBase()->Schema()->GetDataBasePath()), target + "/");
  EXPECT_EQ(Records("GOODS"), 5u);
  EXPECT_EQ(Records("DOCS"), 2u);
  EXPECT_TRUE(core::FileExists(target + "/SUB/DOCS.ZNB"));
  // No staging folder stays in the target.
  std::vector<platform::DirEntry> left;
  platform::GetEnv().ListDirectory(target, &left);
  for (const auto& e : left) EXPECT_NE(e.name.rfind("unp", 0), 0u) << e.name;
}

TEST_F(ArchiveRestoreTest, EscapingNamesMakeTheArchiveInvalidAndWriteNothing) {
  if (real_.empty()) GTEST_SKIP() << "arj is not installed";
  stub_.reset();
  const std::string archive = dir_ / "BAD.ARJ";
  // The second name climbs from "/old/DB" to "/x", outside the archived folder. The first one is
  // valid, so the escape alone must condemn the archive.
  MakeArchive(archive, {"/old/DB", "SHOP", 0}, {"/old/DB/SHOP.ZST", "/old/DB/../../x"});
  try {
    RestoreDataBase(archive, dir_ / "NEW");
    FAIL() << "no raise";
  } catch (const core::EError& e) {
    // A bad list is raised as an error, while the failed extraction in the next test returns
    // false.
    EXPECT_EQ(std::string(e.what()), kMsgRestoreBadArchive + archive);
  }
  std::vector<platform::DirEntry> left;
  platform::GetEnv().ListDirectory(dir_ / "NEW", &left);
  EXPECT_TRUE(left.empty());
}

TEST_F(ArchiveRestoreTest, FailedExtractionOpensThePreviousDatabase) {
  if (real_.empty()) GTEST_SKIP() << "arj is not installed";
  stub_.reset();
  MakeDatabase({{"GOODS"}});
  const std::string archive = dir_ / "SHORT.ARJ";
  // The list names a table file the archive does not hold.
  MakeArchive(archive, {"/old/DB", "SHOP", 0}, {"/old/DB/SHOP.ZST", "/old/DB/GOODS.ZNB"});
  EXPECT_FALSE(RestoreDataBase(archive, dir_ / "NEW"));
  // Only the last box is checked: it must tell of the return to the previous database.
  EXPECT_EQ(Boxes().back(), kMsgRestorePrevious);
  ASSERT_NE(CurrentDataBase(), nullptr);
  EXPECT_EQ(std::string(CurrentDataBase()->Schema()->GetDataBasePath()), db_dir_ + "/");
}

// Esc while the archiver unpacks, answered "Да": the archiver is stopped, what it unpacked is
// thrown away with its staging folder, nothing reaches the target, the previous database is
// open again.
TEST_F(ArchiveRestoreTest, EscDuringTheExtractionStopsItAndLeavesNothing) {
  if (real_.empty()) GTEST_SKIP() << "arj is not installed";
  MakeDatabase({{"GOODS"}});
  Add("GOODS", 3);
  const std::string archive = dir_ / "ROUND.ARJ";
  // The stand-in hands its calls to the real archiver: the archive is a real one.
  setenv("STUB_ARJ_REAL", real_.c_str(), 1);
  // Made before STUB_ARJ_HANG is set, so that the hang meets the restore and not this archiving.
  ASSERT_TRUE(StoreDataBase(archive, 0, 0, kPackRaise, nullptr));
  setenv("STUB_ARJ_HANG", "1", 1);
  cellui::InitViews();
  cellui::InitApplicationUnit();
  // Created before InitConsole and released after DoneConsole; the teardown below undoes this
  // setup in reverse order.
  auto window = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
  cellui::InitConsole();
  auto* app = new cellui::TApplication();
  app->Init();
  Boxes().clear();
  BoxAnswer() = cellui::cmYes;
  std::optional<bool> restored;
  {
    // The question comes once the archiver has unpacked what it was given.
    static std::string target;
    // The hook's lambda captures nothing, so it reaches the target through a static.
    target = dir_ / "NEW";
    core::ScopedHook<&core::SetMessageBoxHook> boxes([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      // Asked once the archiver has written into its staging folder (the test's clock does not
      // wait for it, the real one does).
      if (text == kAskStopArchiver) {
        // Polls until some folder in the target holds an entry. Without the wait the archiver
        // could be stopped before it wrote anything, and the cleanup would go untested.
        for (bool written = false; !written; platform::PosixEnvInstance().SleepMillis(10)) {
          std::vector<platform::DirEntry> entries, staged;
          platform::GetEnv().ListDirectory(target, &entries);
          for (const auto& e : entries)
            if (e.info.directory && platform::GetEnv().ListDirectory(target + "/" + e.name, &staged) == 0)
              written = written || !staged.empty();
        }
      }
      return BoxAnswer();
    });
    cellui::TEvent esc = cellui::testing_support::KeyEv(cellui::kbEsc);
    // Queued before the call, because RestoreDataBase returns only when the run is over; the key
    // is taken while it waits for the archiver.
    app->PutEvent(esc);
    restored = RestoreDataBase(archive, dir_ / "NEW");
  }
  cellui::DestroyView(app);
  cellui::DoneConsole();
  window.reset();
  cellui::DoneApplicationUnit();
  cellui::DoneViews();
  // Unset before the assertions, so that a fatal one cannot leave the settings to later tests.
  unsetenv("STUB_ARJ_HANG");
  unsetenv("STUB_ARJ_REAL");
  EXPECT_FALSE(*restored);
  // The list is exact: a stop the user confirmed brings no error box of its own.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kAskStopArchiver, kMsgRestorePrevious}));
  // The extraction was begun, and stopped in its first call.
  EXPECT_NE(stub_->Calls().find("\nx "), std::string::npos) << stub_->Calls();
  std::vector<platform::DirEntry> left;
  platform::GetEnv().ListDirectory(dir_ / "NEW", &left);
  for (const auto& e : left) ADD_FAILURE() << "left in the target: " << e.name;
  ASSERT_NE(CurrentDataBase(), nullptr);
  EXPECT_EQ(std::string(CurrentDataBase()->Schema()->GetDataBasePath()), db_dir_ + "/");
  // The three records added before the restore are still there, so the previous database is
  // reopened with its data.
  EXPECT_EQ(Records("GOODS"), 3u);
}

}  // namespace
}  // namespace packer::testing
