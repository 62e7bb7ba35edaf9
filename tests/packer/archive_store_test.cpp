// Archiving the current database: the files collected, the archiver's calls and lists through
// the stand-in, the old archive kept when a call fails, and the real archiver's listing.
#include "packer/archive_store.h"

#include <algorithm>
#include <memory>

#include "cellui/cellui.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "packer/archive_commands.h"
#include "packer/archiver.h"
#include "core/dates.h"
#include "packer/log_limit.h"
#include "tests/packer/packer_fixture.h"
#include "tests/packer/stub_archiver.h"
#include "tests/support/headless_screen.h"

namespace packer::testing {
namespace {

class ArchiveStoreTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    platform::GetEnv().GetCurrentDirectory(&saved_cwd_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
    stub_.emplace(dir_.path());
  }
  void TearDown() override {
    stub_.reset();
    platform::GetEnv().SetCurrentDirectory(saved_cwd_);
    PackerTest::TearDown();
  }
  std::string Name(const std::string& full) { return full.substr(db_dir_.size() + 1); }

  std::string saved_cwd_;
  std::optional<StubArchiver> stub_;
};

TEST_F(ArchiveStoreTest, TablesInTheFolderGoByRelativeNamesOnly) {
  MakeDatabase({{"GOODS"}, {"DOCS", 0, "SUB"}, {"VIEWS", 2}});
  Add("GOODS", 3);
  const std::string archive = dir_ / "1312SHOP.ARJ";
  ASSERT_TRUE(StoreDataBase(archive, 0, kArchiveHasService, kPackAnnounce, nullptr));
  const std::string calls = stub_->Calls();
  // The version check, the description files, the folder's files; no list of full names.
  EXPECT_NE(calls.find("\na -y -i "), std::string::npos) << calls;
  EXPECT_NE(calls.find("  > backup.inf\n  > files.inf\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("a -y -m1 -i "), std::string::npos) << calls;
  EXPECT_NE(calls.find("  > SHOP.ZST\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("  > GOODS.ZNB\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("  > SUB/DOCS.ZNB\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("-jf"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("GOODS.ZAS"), std::string::npos) << calls;
  EXPECT_TRUE(core::FileExists(archive));
  EXPECT_EQ(Boxes(), std::vector<std::string>{kMsgArchiveDone});
  // Nothing of the run stays in the temporary directory, and the engine is shared again.
  std::vector<platform::DirEntry> left;
  platform::GetEnv().ListDirectory(dir_ / "TEMP", &left);
  for (const auto& e : left) EXPECT_NE(e.name.rfind("ARJ", 0), 0u) << e.name;
}

TEST_F(ArchiveStoreTest, CollectedFilesFollowTheFlags) {
  MakeDatabase({{"GOODS"}, {"DESKMENU"}, {"LINKS", 1}});
  const std::string zst = db_dir_ + "/SHOP.ZST";
  for (const char* index : {"/GOODS.ZAS", "/DESKMENU.ZAS", "/LINKS.TVS"})
    if (!core::FileExists(db_dir_ + index)) platform::WriteWholeFile(platform::GetEnv(), db_dir_ + index, "i");
  std::vector<std::string> names;
  for (const std::string& f : CollectArchiveFiles(*db_->Schema(), zst, 0)) names.push_back(Name(f));
  // The menu's index always goes along, the others' only when asked.
  EXPECT_NE(std::find(names.begin(), names.end(), "DESKMENU.ZAS"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "GOODS.ZAS"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "LINKS.TVS"), names.end());
  EXPECT_EQ(names.front(), "SHOP.ZST");
  names.clear();
  for (const std::string& f : CollectArchiveFiles(*db_->Schema(), zst, kArchiveHasIndexes)) names.push_back(Name(f));
  EXPECT_NE(std::find(names.begin(), names.end(), "GOODS.ZAS"), names.end());
  // A table whose head is gone, or a view without its file, stops the archiving with its name.
  for (const char* gone : {"/LINKS.TVS", "/GOODS.ZNB"}) {
    platform::GetEnv().DeleteFile(db_dir_ + gone);
    try {
      CollectArchiveFiles(*db_->Schema(), zst, 0);
      ADD_FAILURE() << "no raise without " << gone;
    } catch (const core::EError& e) {
      EXPECT_EQ(std::string(e.what()), "Файл базы данных не найден! " + db_dir_ + gone);
    }
  }
}

TEST_F(ArchiveStoreTest, FailingArchiverLeavesTheOldArchive) {
  MakeDatabase({{"GOODS"}});
  const std::string archive = dir_ / "OLD.ARJ";
  platform::WriteWholeFile(platform::GetEnv(), archive, "old archive");
  StubArchiver::Answer("DISK FULL?", 0);
  EXPECT_THROW(StoreDataBase(archive, 0, 0, kPackRaise, nullptr), core::EError);
  EXPECT_EQ(FileText(archive), "old archive");
  StubArchiver::Answer(nullptr, 2);
  EXPECT_FALSE(StoreDataBase(archive, 0, 0, 0, nullptr));
  EXPECT_EQ(FileText(archive), "old archive");
  EXPECT_EQ(Boxes().back(), kMsgArjProblem);
  std::vector<platform::DirEntry> left;
  platform::GetEnv().ListDirectory(dir_.path(), &left);
  for (const auto& e : left) EXPECT_EQ(e.name.find(".tmp"), std::string::npos) << e.name;
}

TEST_F(ArchiveStoreTest, CommandOffersTheNextFreeNameForAnExistingArchive) {
  MakeDatabase({{"GOODS"}});
  const std::string name = DefaultArchiveName(core::Today(), "SHOP");
  EXPECT_EQ(name.substr(4), "shop.arj");
  platform::WriteWholeFile(platform::GetEnv(), dir_ / name, "old");
  std::vector<std::string> shown;
  tArchiveDialogs dialogs;
  dialogs.store = [&](tStoreParams& p) {
    shown.push_back(p.archive);
    return shown.size() <= 2;
  };
  const tArchiveDialogs old = SetArchiveDialogs(dialogs);
  BoxAnswer() = cellui::cmYes;
  StoreDataBaseCommand();
  SetArchiveDialogs(old);
  // The default name, then (after Yes) the next free one, which is archived.
  const std::string next = name.substr(0, 7) + "1.arj";
  EXPECT_EQ(shown, (std::vector<std::string>{name, next}));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMsgAskArchiveExists, kMsgArchiveDone}));
  EXPECT_TRUE(core::FileExists(dir_ / next));
  EXPECT_EQ(FileText(dir_ / name), "old");
}

TEST_F(ArchiveStoreTest, RealArchiverListsEveryFile) {
  const std::string real = RealArchiver(stub_->Path());
  if (real.empty()) GTEST_SKIP() << "arj is not installed";
  stub_.reset();
  MakeDatabase({{"GOODS"}, {"DOCS", 0, "SUB"}});
  Add("GOODS", 5);
  const std::string archive = dir_ / "REAL.ARJ";
  ASSERT_TRUE(StoreDataBase(archive, 1, 0, 0, nullptr));
  uint32_t code = 1;
  const std::string listing = RunProgram({real, "v", archive}, dir_ / "listing.txt", &code);
  EXPECT_EQ(code, 0u) << listing;
  std::vector<std::string> names{"backup.inf", "files.inf"};
  for (const std::string& f : CollectArchiveFiles(*db_->Schema(), db_dir_ + "/SHOP.ZST", 0)) names.push_back(Name(f));
  EXPECT_EQ(names.size(), 9u);
  for (const std::string& name : names)
    EXPECT_NE(listing.find(") " + name + "\n"), std::string::npos) << name << "\n" << listing;
}

// The archiving command with the program's window system on a headless screen, so that the
// archiver's wait window takes the keys; the boxes answered in turn.
class ArchiveCancelTest : public ArchiveStoreTest {
 protected:
  void SetUp() override {
    ArchiveStoreTest::SetUp();
    headless_ = std::make_unique<test_support::HeadlessApp>();
    app_ = headless_->app();
    Answers().clear();
    Running() = &*stub_;
    boxes_.emplace([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      // Asked while the archiver writes: it has begun by then (the test's clock does not wait
      // for it, the real one does).
      if (text == kAskStopArchiver)
        while (Running()->Calls().find("  > ") == std::string::npos) platform::PosixEnvInstance().SleepMillis(10);
      if (Answers().empty()) return int(cellui::cmOK);
      const int answer = Answers().front();
      Answers().erase(Answers().begin());
      return answer;
    });
    setenv("STUB_ARJ_HANG", "1", 1);
  }
  void TearDown() override {
    unsetenv("STUB_ARJ_HANG");
    boxes_.reset();
    headless_.reset();
    ArchiveStoreTest::TearDown();
  }
  static std::vector<int>& Answers() {
    static std::vector<int> answers;
    return answers;
  }
  static StubArchiver*& Running() {
    static StubArchiver* stub = nullptr;
    return stub;
  }
  std::unique_ptr<test_support::HeadlessApp> headless_;
  cellui::TApplication* app_ = nullptr;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
};

// Esc while the archiver writes asks; "Нет" lets it go on, "Да" stops it: the old archive stays
// as it was and nothing the archiver began is left beside it.
TEST_F(ArchiveCancelTest, EscAsksAndYesStopsTheArchiverLeavingTheOldArchive) {
  MakeDatabase({{"GOODS"}});
  const std::string archive = dir_ / "OLD.ARJ";
  platform::WriteWholeFile(platform::GetEnv(), archive, "old archive");
  tArchiveDialogs dialogs;
  int asked = 0;
  dialogs.store = [&](tStoreParams& p) {
    p.archive = archive;
    return ++asked == 1;
  };
  const tArchiveDialogs old = SetArchiveDialogs(dialogs);
  Answers() = {cellui::cmNo, cellui::cmNo, cellui::cmYes};
  // The first is the question whether to write over the archive; then two cancels.
  cellui::TEvent esc = cellui::testing_support::KeyEv(cellui::kbEsc);
  app_->PutEvent(esc);
  app_->PutEvent(esc);
  StoreDataBaseCommand();
  SetArchiveDialogs(old);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMsgAskArchiveExists, kAskStopArchiver, kAskStopArchiver}));
  EXPECT_EQ(FileText(archive), "old archive");
  std::vector<platform::DirEntry> left;
  platform::GetEnv().ListDirectory(dir_.path(), &left);
  for (const auto& e : left) EXPECT_EQ(e.name.find(".tmp"), std::string::npos) << e.name;
  platform::GetEnv().ListDirectory(dir_ / "TEMP", &left);
  for (const auto& e : left) EXPECT_NE(e.name.rfind("ARJ", 0), 0u) << e.name;
  // The archiver was started once: stopped in its first call.
  const std::string calls = stub_->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '!'), 1) << calls;
}

// The three dialogs of the commands as they first show, against golden dumps; the test's
// folder in a shown path reads "/tmp/vt_platform_XXXXXX" (of the same length).
class ArchiveDialogScreensTest : public ArchiveCancelTest {
 protected:
  void SetUp() override {
    ArchiveCancelTest::SetUp();
    unsetenv("STUB_ARJ_HANG");
    capture_ = std::make_unique<cellui::testing_support::Hook>([this](core::tEventCall&) {
      if (app_->PendingAvailable() || !screen_.empty()) return;
      screen_ = ScreenText();
      cellui::TEvent esc = cellui::testing_support::KeyEv(cellui::kbEsc);
      app_->PutEvent(esc);
    });
    core::InstallAppEventHandler(cellui::kEvAppIdle, capture_->Handler());
  }
  void TearDown() override {
    core::RemoveAppEventHandler(cellui::kEvAppIdle, capture_->Handler());
    capture_.reset();
    ArchiveCancelTest::TearDown();
  }
  std::string ScreenText() const {
    std::string text = test_support::ScreenText();
    const std::string folder = dir_.path();
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
      text.replace(at, folder.size(), "/tmp/vt_platform_XXXXXX");
    return text;
  }
  void ExpectGolden(const std::string& name) {
    EXPECT_EQ(screen_, test_support::SourceFile("tests/packer/golden/" + name)) << "=====\n" << screen_ << "=====";
  }
  std::string screen_;
  std::unique_ptr<cellui::testing_support::Hook> capture_;
};

TEST_F(ArchiveDialogScreensTest, ArchivingTheDatabase) {
  MakeDatabase({{"GOODS"}});
  StoreDataBaseCommand();
  ExpectGolden("store_dialog.txt");
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ArchiveDialogScreensTest, RestoringAnArchive) {
  RestoreDataBaseCommand();
  ExpectGolden("restore_dialog.txt");
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ArchiveDialogScreensTest, ArchivingTheProgramLog) {
  BackupLogFile();
  ExpectGolden("log_archive_dialog.txt");
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace packer::testing
