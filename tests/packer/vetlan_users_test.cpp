// The utility's application with the user technology: Ctrl+I logs in, Ctrl+J changes the
// personal password, and the session record is closed when the program ends. The database is
// made by dbltool from tests/packer/usrdb.spec and opened as the program opens it.
#include <memory>

#include "core/exception_show.h"
#include "dialogs/dialogs.h"
#include "packer/vetlan_app.h"
#include "project/project.h"
#include "tests/cellui/app_fixture.h"
#include "tests/packer/packer_fixture.h"
#include "tests/tools/tool_process.h"

namespace packer::testing {
namespace {

using tools::testing::ToolProcess;

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class VetlanUsersTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    zst_ = db_dir_ + "/USRDB.ZST";
    ToolProcess make("dbltool", {"zst-create", zst_, std::string(VT_SOURCE_DIR) + "/tests/packer/usrdb.spec"});
    ASSERT_EQ(make.Wait(), 0) << make.Rest();
    ToolProcess fill("dbltool", {"open", zst_}, {db_dir_});
    ASSERT_TRUE(fill.Expect("opened"));
    for (const char* table : {"PODR", "USERS", "STATIONS", "SEANS", "RIGHTS"})
      fill.Send(std::string("create ") + table);
    fill.Send(Utf8(u8"add STATIONS КодСтанции=1 ИмяСтанции=ST1 Уровень=0 КодПодр=0"));
    // Passwords of a database written before: kept in the clear until the first login.
    fill.Send(Utf8(u8"add USERS ЛичныйКод=1 КодПольз.=1 ИмяПольз.=Иванов Уровень=0 СистПароль=111 ЛичнПароль=222 КодПодр=0"));
    fill.Send("quit");
    ASSERT_EQ(fill.Wait(), 0) << fill.Rest();

    cellui::InitViews();
    cellui::InitApplicationUnit();
    window_ = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    project::InitProject();
    project::InitConfigure();
    app_ = new tVetlanApplication();
    app_->Init();
    BoxAnswer() = cellui::cmOK;
    box_over_app_.emplace([](const std::string& text, uint16_t) {
      Boxes().push_back(text);
      return BoxAnswer();
    });
    asker_.emplace([this](uint16_t help, std::string& a, std::string& b) {
      asked_.push_back(help);
      if (answers_.empty()) return false;
      a = answers_.front().first;
      b = answers_.front().second;
      answers_.erase(answers_.begin());
      return true;
    });
    // What the application would show in a box is kept with the boxes.
    show_.emplace([](const std::exception& e, const void*) {
      Boxes().push_back(e.what());
    });
    db_ = OpenAndInstallBD(zst_);
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    asker_.reset();
    show_.reset();
    box_over_app_.reset();
    cellui::DestroyView(app_);
    CloseCurrentDataBase();
    project::DoneProject();
    cellui::DoneConsole();
    window_.reset();
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
    PackerTest::TearDown();
  }
  void Key(uint16_t code) {
    cellui::TEvent e = cellui::testing_support::KeyEv(code);
    app_->HandleEvent(e);
    EXPECT_EQ(e.What, cellui::evNothing) << std::hex << code;
  }
  // The session records: entry and exit times, in record order.
  std::vector<std::pair<int32_t, int32_t>> Sessions() {
    core::Owned<dblayer::tTable> t(dblayer::OpenTable(db_, "SEANS"));
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      rows.emplace_back(t->Rec()->GetAsInteger("ВремяВхода"), t->Rec()->GetAsInteger("ВремяВыход"));
    }
    return rows;
  }
  void Answer(const char* a, const char* b) { answers_.push_back({a, b}); }

  tVetlanApplication* app_ = nullptr;
  std::unique_ptr<cellui::tCellWindow> window_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_over_app_;
  std::vector<std::pair<std::string, std::string>> answers_;
  std::vector<uint16_t> asked_;
  std::optional<core::ScopedHook<&project::SetPasswordPairAsker>> asker_;
  std::optional<core::ScopedHook<&core::SetShowExceptionHook>> show_;
};

constexpr int32_t kTen = 10 * 3600;

TEST_F(VetlanUsersTest, CtrlILogsInCtrlJChangesThePasswordAndQuitClosesTheSession) {
  EXPECT_EQ(project::SessionStationCode(), 1);
  EXPECT_EQ(project::CurrentUserLevel(), 255);
  Answer("111", "222");
  Key(kbCtrlI);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Добро пожаловать, Иванов!"}));
  EXPECT_EQ(project::SessionUserName(), "Иванов");
  EXPECT_EQ(project::CurrentUserLevel(), 0);
  EXPECT_EQ(Sessions(), (std::vector<std::pair<int32_t, int32_t>>{{kTen, 0}}));

  // The new password twice; the old one no longer lets in.
  clock_.Advance(60 * 1000);
  Boxes().clear();
  Answer("111", "222");
  Answer("333", "333");
  Key(kbCtrlJ);
  EXPECT_EQ(asked_, (std::vector<uint16_t>{1006, 1006, 1007}));
  EXPECT_TRUE(Boxes().empty());
  Answer("111", "222");
  Key(kbCtrlI);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Нарушение права доступа!"}));
  // The failed login closed the first session and left nobody logged in.
  EXPECT_EQ(project::SessionUserCode(), 0);
  EXPECT_EQ(Sessions(), (std::vector<std::pair<int32_t, int32_t>>{{kTen, kTen + 60}}));
  Boxes().clear();
  Answer("111", "333");
  Key(kbCtrlI);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Добро пожаловать, Иванов!"}));

  // The end of the program closes the open session.
  clock_.Advance(60 * 1000);
  BoxAnswer() = cellui::cmYes;
  cellui::TEvent quit = cellui::testing_support::CommandEv(cellui::cmQuit);
  app_->HandleEvent(quit);
  EXPECT_EQ(Sessions(),
            (std::vector<std::pair<int32_t, int32_t>>{{kTen, kTen + 60}, {kTen + 60, kTen + 120}}));
  EXPECT_EQ(project::SessionCode(), 0);
}

TEST_F(VetlanUsersTest, TheEndOfTheWindowsSessionClosesTheUsersSession) {
  Answer("111", "222");
  Key(kbCtrlI);
  ASSERT_NE(project::SessionCode(), 0);
  clock_.Advance(5 * 1000);
  // Asked whether to end, the user says no: the session record is closed all the same.
  BoxAnswer() = cellui::cmNo;
  cellui::TEvent ends = cellui::testing_support::CommandEv(cellui::cmQuit);
  ends.Info = cellui::WM_QUERYENDSESSION;
  app_->HandleEvent(ends);
  EXPECT_EQ(project::SessionCode(), 0);
  EXPECT_EQ(Sessions(), (std::vector<std::pair<int32_t, int32_t>>{{kTen, kTen + 5}}));
}

}  // namespace
}  // namespace packer::testing
