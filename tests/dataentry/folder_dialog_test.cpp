// The folder dialog over folders of an in-memory file system: opening the tree to a path, the
// expansion limit, refreshing, the root line, making a folder, and its stored form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/object_stream.h"
#include "core/owned.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "core/code_pages.h"
#include "dataentry/dataentry.h"
#include "dialogs/desktop_file.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "tests/cellui/app_fixture.h"
#include "tests/requests/requests_fixture.h"
#include "tests/support/headless_screen.h"

namespace dataentry {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

class FolderDialogTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    app_ = std::make_unique<test_support::HeadlessApp>();
    // The application shows boxes on the screen; the tests read what they said.
    boxes_.emplace([](const std::string& text, uint16_t) {
      project::testing::Boxes().push_back(text);
      return project::testing::BoxAnswer();
    });
    RegisterFolderDialog();
    mem_ = std::make_unique<platform::MemoryEnv>(&platform::GetEnv());
    env_ = std::make_unique<platform::ScopedEnv>(mem_.get());
    for (const char* d : {"/data/a/b/c", "/data/x", "/data/Y", "/mnt/usb/photos", "/home/u"}) mem_->MakeDirectories(d);
    mem_->Mount("/mnt/usb", platform::DiskSpace{});
    dialog_.reset(TDirectoryDialog::Create());
  }
  void TearDown() override {
    dialog_.reset();
    env_.reset();
    mem_.reset();
    boxes_.reset();
    app_.reset();
    RequestsTest::TearDown();
  }
  // The texts of a node's children.
  static std::vector<std::string> Texts(TAbstractNode* node) {
    std::vector<std::string> out;
    for (int i = 0; i < node->GetNumChildren(); ++i) out.push_back(node->GetChild(i)->GetText());
    return out;
  }
  // Runs the dialog on the desktop with the events; its closing command and the screens seen.
  uint16_t Run(std::vector<std::vector<cellui::TEvent>> events, std::vector<std::string>& screens) {
    test_support::ScreenScript script(app_->app(), screens);
    script.Run(std::move(events));
    return cellui::Desktop()->ExecView(dialog_.get());
  }

  // Whether a screen shows a CP866 text.
  static bool Shows(const std::string& screen, const std::string& text) {
    return screen.find(core::OemToUtf8(text)) != std::string::npos;
  }

  std::unique_ptr<test_support::HeadlessApp> app_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
  std::unique_ptr<platform::MemoryEnv> mem_;
  std::unique_ptr<platform::ScopedEnv> env_;
  core::Owned<TDirectoryDialog> dialog_;
};

TEST_F(FolderDialogTest, TheTreeOpensToAPathAndStopsAtTheDeepestFolderThatExists) {
  struct Case {
    const char* path;
    const char* focused;
  } cases[] = {
      {"/data/a/b", "/data/a/b/"},
      {"/data/a/b/c/", "/data/a/b/c/"},
      {"/data/a/zzz/q", "/data/a/"},   // a missing folder: the deepest one on the way
      {"/data/y", "/data/Y/"},         // found without regard to case when not spelled so
      {"/mnt/usb/photos", "/mnt/usb/photos/"},  // below its own mount point
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    dialog_.reset(TDirectoryDialog::Create());
    dialog_->SelectDir(k.path);
    EXPECT_EQ(dialog_->GetDir(), k.focused);
  }
  // The roots are "/" and the mount points; the folders of a node are sorted without regard to
  // case.
  EXPECT_EQ(Texts(dialog_->Viewer->Root.get()), (std::vector<std::string>{"/", "/mnt/usb"}));
  dialog_->SelectDir("/data");
  dialog_->Viewer->Focused()->Adjust(true);
  EXPECT_EQ(Texts(dialog_->Viewer->Focused()), (std::vector<std::string>{"a", "x", "Y"}));
}

TEST_F(FolderDialogTest, ADeepPathOpensUpToTheExpansionLimit) {
  // Folders of 9 characters each, 10 deep: the last one's name is 101 characters long.
  std::string deep = "/deep";
  for (int i = 0; i < 10; ++i) deep += "/folder_" + std::to_string(i);
  mem_->MakeDirectories(deep);
  dialog_->SelectDir(deep);
  EXPECT_EQ(dialog_->GetDir(), deep + "/");
  // Under a limit of 66 characters a node whose name reaches it is shown but never opens.
  dialog_.reset(TDirectoryDialog::Create());
  dialog_->Viewer->SetExpandLimit(66);
  dialog_->SelectDir(deep);
  TAbstractNode* reached = dialog_->Viewer->Focused();
  ASSERT_NE(reached, nullptr);
  EXPECT_EQ(reached->GetFullName(), "/deep/folder_0/folder_1/folder_2/folder_3/folder_4/folder_5/folder_6/");
  EXPECT_LT(reached->Parent->GetFullName().size(), 66u);
  EXPECT_GE(reached->GetFullName().size(), 66u);
  reached->Adjust(true);
  EXPECT_FALSE(reached->IsExpanded());
  EXPECT_EQ(reached->GetNumChildren(), 0);
}

TEST_F(FolderDialogTest, RefreshDropsAFolderDeletedOutsideAndAddsANewOne) {
  dialog_->SelectDir("/data");
  TAbstractNode* data = dialog_->Viewer->Focused();
  data->Adjust(true);
  dialog_->Viewer->FocusNode(data);
  ASSERT_EQ(Texts(data), (std::vector<std::string>{"a", "x", "Y"}));
  ASSERT_EQ(mem_->RemoveDirectory("/data/x"), 0u);
  mem_->MakeDirectories("/data/m");
  std::vector<std::string> screens;
  EXPECT_EQ(Run({{CommandEv(cmDirRefresh)}, {KeyEv(cellui::kbEsc)}}, screens), cmDirCancel);
  EXPECT_EQ(Texts(data), (std::vector<std::string>{"a", "m", "Y"}));
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_TRUE(Shows(screens[0], "] x"));
  EXPECT_FALSE(Shows(screens[1], "] x"));
  EXPECT_TRUE(Shows(screens[1], "] m"));
}

TEST_F(FolderDialogTest, OnTheRootLineChooseAndCreateDoNothing) {
  dialog_->SelectDir("/data");
  dialog_->Viewer->FocusNode(dialog_->Viewer->Root.get());
  ASSERT_EQ(dialog_->GetDir(), "");
  std::vector<std::string> screens;
  EXPECT_EQ(Run({{CommandEv(cmDirChoose)}, {CommandEv(cmDirCreate)}, {KeyEv(cellui::kbEnter)}, {KeyEv(cellui::kbEsc)}},
                screens),
            cmDirCancel);
  ASSERT_EQ(screens.size(), 4u);
  // Still the same dialog, with no folder dialog over it.
  EXPECT_EQ(screens[1], screens[0]);
  EXPECT_EQ(screens[2], screens[0]);
  EXPECT_EQ(screens[3], screens[0]);
  // One line down ("/") is a folder: Enter chooses it.
  screens.clear();
  EXPECT_EQ(Run({{KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)}}, screens), cmDirChoose);
  EXPECT_EQ(dialog_->GetDir(), "/");
}

TEST_F(FolderDialogTest, ANewFolderIsMadeUnderTheFocusedOneAndAFailureKeepsTheSmallDialog) {
  dialog_->SelectDir("/data/a");
  std::vector<cellui::TEvent> again = test_support::Typed("b");
  again.push_back(KeyEv(cellui::kbEnter));
  std::vector<cellui::TEvent> fresh = test_support::Typed("new");
  fresh.push_back(KeyEv(cellui::kbEnter));
  std::vector<std::string> screens;
  // "b" exists: the message, the small dialog stays; then a new name is made and focused.
  std::vector<cellui::TEvent> clear_line{KeyEv(cellui::kbEnd), KeyEv(cellui::kbBack)};
  clear_line.insert(clear_line.end(), fresh.begin(), fresh.end());
  EXPECT_EQ(Run({{CommandEv(cmDirCreate)}, again, clear_line, {KeyEv(cellui::kbEsc)}}, screens), cmDirCancel);
  EXPECT_EQ(project::testing::Boxes(), std::vector<std::string>{kMsgDirCreateFailed});
  ASSERT_EQ(screens.size(), 4u);
  EXPECT_TRUE(Shows(screens[1], "Создание каталога"));
  EXPECT_TRUE(Shows(screens[2], "Создание каталога"));
  EXPECT_FALSE(Shows(screens[3], "Создание каталога"));
  platform::FileInfo info;
  ASSERT_EQ(mem_->GetFileInfo("/data/a/NEW", &info), 0u);
  EXPECT_TRUE(info.directory);
  EXPECT_EQ(dialog_->GetDir(), "/data/a/NEW/");
  EXPECT_TRUE(Shows(screens[3], "] NEW"));
}

TEST_F(FolderDialogTest, TheStoredDialogLoadsBackAndADamagedOneIsAStreamError) {
  dialog_->SelectDir("/data/a");
  const requests::testing::Bytes bytes = Stored(dialog_.get());
  using requests::testing::Bytes;
  const Bytes head = requests::testing::Cat({requests::testing::GraphHead(), requests::testing::Named("TDirectoryDialog")});
  ASSERT_GT(bytes.size(), head.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + long(head.size())), head);
  // An older file tags it with its number, 10000.
  Bytes numbered = requests::testing::Cat({requests::testing::GraphHead(), Bytes{0x10, 0x27}});
  numbered.insert(numbered.end(), bytes.begin() + long(head.size()), bytes.end());
  EXPECT_NE(Loaded<TDirectoryDialog>(numbered), nullptr);
  core::Owned<TDirectoryDialog> back = Loaded<TDirectoryDialog>(bytes);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->Viewer, nullptr);
  EXPECT_EQ(back->Viewer->Owner, back.get());
  EXPECT_EQ(back->GetTitle(255), "Выбор каталога");
  EXPECT_EQ(Stored(back.get()), bytes);
  // The tree is read again: the loaded dialog opens to a path like a new one.
  back->SelectDir("/data/a/b");
  EXPECT_EQ(back->GetDir(), "/data/a/b/");
  for (size_t cut : {bytes.size() - 1, bytes.size() / 2, size_t(12)}) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(Loaded<TDirectoryDialog>(Bytes(bytes.begin(), bytes.begin() + long(cut))),
                 core::EStreamException);
  }
}

TEST_F(FolderDialogTest, ADesktopHoldingTheDialogIsWrittenAsItsFixedBytesAndReadBack) {
  // The desktop file's body after the signature; the seed of the desktop files' fuzz target
  // holds the same bytes behind the signature of a program without a project name.
  dialogs::ClearDesktop();
  dialog_->SelectDir("/data/a");
  cellui::Desktop()->Insert(dialog_.release());
  core::Owned<core::tStream> body = MemoryStream();
  dialogs::SaveDesktopToStream(*body);
  const requests::testing::Bytes bytes = Contents(*body);
  const std::string seed = "fuzz/corpus/desktop_file/seed-folder-dialog";
  std::string signature = " desktop file\r\n\x1A\xF5\xF4";
  signature.resize(22, '\0');
  if (std::getenv("VT_WRITE_GOLDEN") != nullptr) {
    std::string file = signature + std::string(bytes.begin(), bytes.end());
    ASSERT_EQ(platform::WriteWholeFile(platform::PosixEnvInstance(), std::string(VT_SOURCE_DIR) + "/" + seed, file), 0u);
  }
  std::string stored;
  ASSERT_EQ(platform::ReadWholeFile(platform::PosixEnvInstance(), std::string(VT_SOURCE_DIR) + "/" + seed, &stored), 0u);
  ASSERT_GT(stored.size(), signature.size());
  EXPECT_EQ(stored.substr(0, 22), signature);
  EXPECT_EQ(requests::testing::Bytes(stored.begin() + 22, stored.end()), bytes);
  dialogs::ClearDesktop();
  core::Owned<core::tStream> in = MemoryStream(requests::testing::Bytes(stored.begin() + 22, stored.end()));
  dialogs::LoadDesktopFromStream(*in);
  TDirectoryDialog* back = nullptr;
  for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
    if (auto* d = dynamic_cast<TDirectoryDialog*>(v)) back = d;
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->Viewer, nullptr);
  back->SelectDir("/data/a/b");
  EXPECT_EQ(back->GetDir(), "/data/a/b/");
  dialogs::ClearDesktop();
}

}  // namespace
}  // namespace dataentry
