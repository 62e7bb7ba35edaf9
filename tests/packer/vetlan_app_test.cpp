// The utility's application on the headless desktop: its own commands come before the
// application base's, the base's after them.
#include <memory>

#include "dialogs/dialogs.h"
#include "packer/archive_commands.h"
#include "packer/archive_store.h"
#include "packer/log_limit.h"
#include "packer/vetlan_app.h"
#include "project/config_record.h"
#include "tests/cellui/app_fixture.h"
#include "tests/packer/packer_fixture.h"
#include "tests/packer/stub_archiver.h"

namespace packer::testing {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::Hook;

class VetlanAppTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    cellui::InitViews();
    cellui::InitApplicationUnit();
    window_ = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    project::InitCnfDef();  // the fields every program shares: the external editor's among them
    project::InitConfigure();
    ASSERT_NE(project::ConfigRecord(), nullptr);
    app_ = new tVetlanApplication();
    app_->Init();
    box_over_app_.emplace([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      return int(cellui::cmOK);
    });
    abouts_ = 0;
    about_ = std::make_unique<Hook>([this](core::tEventCall& call) {
      ++abouts_;
      call.Handled = true;
    });
    core::InstallAppEventHandler(dialogs::kEvShowAbout, about_->Handler());
  }
  void TearDown() override {
    box_over_app_.reset();
    core::RemoveAppEventHandler(dialogs::kEvShowAbout, about_->Handler());
    project::DoneCnfDef();
    cellui::DestroyView(app_);
    cellui::DoneConsole();
    window_.reset();
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
    PackerTest::TearDown();
  }
  void Command(uint16_t command) {
    cellui::TEvent e = CommandEv(command);
    app_->HandleEvent(e);
  }

  tVetlanApplication* app_ = nullptr;
  std::unique_ptr<cellui::tCellWindow> window_;
  std::unique_ptr<Hook> about_;
  int abouts_ = 0;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_over_app_;
};

// The external editor, when chosen, takes the editing commands before the base's editor.
TEST_F(VetlanAppTest, ExternalEditorCommandsComeFirst) {
  struct Case {
    uint8_t external;
    const char* editor;
    const char* box;
  };
  const Case cases[] = {
      {1, "", "Путь к внешнему редактору не указан"},
      {1, "no_such_editor_here", "Внешний редактор no_such_editor_here не найден"},
  };
  for (const Case& c : cases) {
    Boxes().clear();
    project::ConfigRecord()->SetField(project::ConfigRecord()->FieldFromNameE("ВнешнийРед"),
                                      &c.external);
    project::ConfigRecord()->SetAsString("ИмяВнРед", c.editor);
    Command(dialogs::cmNewFile);
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << c.editor;
  }
}

// The about command reaches the application base's about box.
TEST_F(VetlanAppTest, AboutGoesToTheApplicationBase) {
  Command(dialogs::cmAbout);
  EXPECT_EQ(abouts_, 1);
  EXPECT_TRUE(Boxes().empty());
}

// The archiving commands and the desktop's reach their routines once the utility sets them.
TEST_F(VetlanAppTest, ArchiveAndDesktopCommandsAreServed) {
  std::string cwd;
  platform::GetEnv().GetCurrentDirectory(&cwd);
  platform::GetEnv().SetCurrentDirectory(dir_.path());
  StubArchiver stub(dir_.path());
  MakeDatabase({{"GOODS"}});
  InitArchiveCommands();
  tArchiveDialogs dialogs;
  dialogs.store = [this](tStoreParams& p) {
    p.archive = dir_ / "CMD.ARJ";
    return true;
  };
  const tArchiveDialogs old = SetArchiveDialogs(dialogs);
  Command(cmStoreDataBase);
  EXPECT_TRUE(core::FileExists(dir_ / "CMD.ARJ"));
  EXPECT_EQ(Boxes(), std::vector<std::string>{kMsgArchiveDone});
  Boxes().clear();
  // Loading a desktop needs an open database in the desktop's services.
  Command(cmLoadDesktop);
  EXPECT_EQ(Boxes(), std::vector<std::string>{dialogs::kMsgNoDatabase});
  SetArchiveDialogs(old);
  DoneArchiveCommands();
  Boxes().clear();
  Command(cmStoreDataBase);
  EXPECT_EQ(Boxes(), std::vector<std::string>{kMsgNotAvailable});
  platform::GetEnv().SetCurrentDirectory(cwd);
}

}  // namespace
}  // namespace packer::testing
