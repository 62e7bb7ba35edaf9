// The statistics through the window system: their keys fetched by the running application
// show the report in the viewer, their commands show their messages, and a statistics desktop
// is taken from its folder only when it was made for the statistics database.
#include <gtest/gtest.h>

#include "core/project_info.h"
#include "core/runtime_init.h"
#include "dblayer/dblayer.h"
#include "dblayer/db_stat.h"
#include "dblayer/engine_start.h"
#include "engine/context.h"
#include "dialogs/db_stat_window.h"
#include "dialogs/desktop_file.h"
#include "dialogs/macros.h"
#include "dialogs_fixture.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/platform/test_support.h"

namespace dialogs::testing_support {
namespace {

class DBStatWindowTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    StartNamedProgram();
    env.MakeDirectories("/db/DSK/DBSTAT");
    // The viewer's run: what its file held while it was shown.
    viewer_ = std::make_unique<Hook>([this](core::tEventCall& call) {
      auto* p = static_cast<cellui::tEvent_ExecView*>(call.Data);
      auto* w = dynamic_cast<cellui::tWindow*>(p->View);
      if (dynamic_cast<TFileDialog*>(p->View) != nullptr) return core::PassEvent(call);
      std::string text;
      if (w != nullptr) platform::ReadWholeFile(env, core::OsFileName(w->Title), &text);
      viewed.push_back(text);
      p->Result = cellui::cmCancel;
      call.Handled = true;
    });
    core::InstallEventHandler(cellui::Desktop(), cellui::kEvExecView, viewer_->Handler());
  }
  void TearDown() override {
    core::RemoveEventHandler(cellui::Desktop(), cellui::kEvExecView, viewer_->Handler());
    dblayer::DoneZnProto();
    DoneDBStatWindow();
    EndNamedProgram();
    DialogsTest::TearDown();
  }
  // A desktop of one window made for the database, in the statistics folder.
  void SaveDesktop(const char* file, const char* database, const char* title) {
    DesktopServices().DatabaseName = [database] { return std::string(database); };
    cellui::Desktop()->Insert(new cellui::tWindow(tRect{{0, 0}, {20, 5}}, title, 0));
    SaveDesktopToFile(file);
    ClearDesktop();
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
      if (auto* w = dynamic_cast<cellui::tWindow*>(v)) titles.push_back(w->Title);
    return titles;
  }
  // Picks the file in the load prompt opened in the statistics folder.
  std::vector<core::tSObject*> LoadPicking(std::string_view file) {
    std::vector<TEvent> v;
    for (char c : file) v.push_back(Char(c));
    v.push_back(KeyEv(kEnter));
    v.push_back(CommandEv(cellui::cmCancel));
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
    std::vector<core::tSObject*> windows = LoadStatDesktop("\\db\\DSK\\DBSTAT");
    app->Pending.clear();
    return windows;
  }

  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  std::vector<std::string> viewed;
  std::unique_ptr<Hook> viewer_;
};

TEST_F(DBStatWindowTest, KeysAndCommandsOfTheRunningApplication) {
  core::SendEvent(core::GetAppEventList(), cellui::kEvBeforeApplicationRun, app);
  Script({KeyEv(dblayer::kKeyShowSinceStart), KeyEv(dblayer::kKeyClearStats),
          KeyEv(dblayer::kKeyShowSinceClear), CommandEv(dblayer::kCmDBStatStart),
          CommandEv(dblayer::kCmDBStatClear), CommandEv(dblayer::kCmDBStatShow),
          CommandEv(dblayer::kCmDBStatStop)});
  // The application's loop: fetched, then handled.
  for (int i = 0; i < 8; ++i) {
    TEvent e;
    app->GetEvent(e, 0);
    app->DoHandleEvent(e);
    EXPECT_EQ(e.What, cellui::evNothing) << i;
  }
  app->Pending.clear();
  const std::string counts =
      "Файловые операции:\r\n  Прочитано байт                                 0\r\n  Записано "
      "байт                                  0\r\n  Запросов на открытие файла                     "
      "0\r\n  Запросов на закрытие файла                     0\r\nПрочитано байт из кэша:\r\n  "
      "Константные справочники                        0\r\n  Оглавления индексов                  "
      "          0\r\n  Записи из журналов                             0\r\n";
  EXPECT_EQ(viewed, (std::vector<std::string>{"От старта программы:\r\n" + counts,
                                              "От последнего сброса статистики:\r\n" + counts}));
  // The report is gone once the viewer returned.
  std::string left;
  EXPECT_NE(platform::ReadWholeFile(env, core::OsFileName(core::GetTempDir() + "/znproto.txt"), &left),
            0u);
  // Before the engine was ever configured, clearing and showing have nothing to do.
  EXPECT_EQ(messages, (std::vector<std::string>{"Начат сбор статистики работы с БД",
                                                "Прекращен сбор статистики работы с БД"}));
  EXPECT_FALSE(dblayer::DBStatCollecting());
  EXPECT_TRUE(errors.empty());
  // Other keys and commands go on as they were.
  TEvent key = KeyEv(0x8600);
  app->PutEvent(key);
  TEvent got;
  app->GetEvent(got, 0);
  EXPECT_EQ(got.What, cellui::evKeyDown);
  EXPECT_EQ(got.KeyCode, 0x8600);
}

TEST_F(DBStatWindowTest, OnlyAStatisticsDesktopIsTakenFromItsFolder) {
  SaveDesktop("/db/DSK/DBSTAT/S.DSK", "DBSTAT", "Счётчики");
  SaveDesktop("/db/DSK/DBSTAT/W.DSK", "SHOP", "Покупки");
  // Made by another program: its identification is not this program's.
  std::string bytes;
  ASSERT_EQ(platform::ReadWholeFile(env, "/db/DSK/DBSTAT/S.DSK", &bytes), 0u);
  bytes[0] = 'X';
  ASSERT_EQ(platform::WriteWholeFile(env, "/db/DSK/DBSTAT/S.DSK", bytes), 0u);
  DesktopServices().DatabaseName = [] { return std::string("SHOP"); };
  cellui::Desktop()->Insert(new cellui::tWindow(tRect{{0, 0}, {20, 5}}, "Рабочее", 0));

  EXPECT_TRUE(LoadPicking("W.DSK").empty());
  EXPECT_EQ(messages, std::vector<std::string>{"Обстановка создана не для БД статистики."});
  EXPECT_EQ(Titles(), std::vector<std::string>{"Рабочее"});
  EXPECT_TRUE(errors.empty());

  std::vector<core::tSObject*> windows = LoadPicking("S.DSK");
  EXPECT_EQ(Titles(), std::vector<std::string>{"Счётчики"});
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(dynamic_cast<cellui::tWindow*>(windows[0])->Title, "Счётчики");
  // Nothing picked: nothing loaded.
  messages.clear();
  TEvent cancel = CommandEv(cellui::cmCancel);
  app->PutEvent(cancel);
  EXPECT_TRUE(LoadStatDesktop("\\db\\DSK\\DBSTAT").empty());
  EXPECT_TRUE(messages.empty());

  // The two checks are gone again: the desktops are judged as any other.
  try {
    LoadDesktopFromFile("/db/DSK/DBSTAT/S.DSK");
    ADD_FAILURE();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), kMsgNotDesktop);
  }
  DesktopServices().DatabaseName = [] { return std::string("DBSTAT"); };
  try {
    LoadDesktopFromFile("/db/DSK/DBSTAT/W.DSK");
    ADD_FAILURE();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Обстановка создана для БД \"SHOP\". Восстановление невозможно.");
  }
}

// The statistics command of a program over a working database with the engine running, on
// the disk: the statistics desktop picked from the working database's folder makes the
// statistics database current until its window closes.
class DBStatDesktopTest : public DialogsTest {
 protected:
  void SetUp() override {
    // The statistics database lies in the program's temporary directory: this test's own.
    platform::GetEnv().GetCurrentDirectory(&old_directory_);
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
    DialogsTest::SetUp();
    core::InitRuntime();
    dblayer::InitDbLayer();
    StartNamedProgram();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
    dblayer::tEvent_ConfigureZnInit configure;
    core::SendEvent(core::GetAppEventList(), dblayer::kEvConfigureZnInit, &configure);
    core::Owned<dblayer::TSchemaDef> def(new dblayer::TSchemaDef);
    def->PutDataBaseName("WORK");
    def->PutDataBasePath(dir_.path());
    work_ = dblayer::ProjectOpenBySchema(std::move(def), true, "", 0);
    ASSERT_NE(work_, nullptr);
  }
  void TearDown() override {
    while (cellui::Desktop()->First() != cellui::Desktop()->Background)
      cellui::DestroyView(cellui::Desktop()->First());
    dblayer::CloseStatDataBase();
    if (work_ != nullptr) core::DisposeObject(work_);
    engine_.Stop();
    EndNamedProgram();
    dblayer::DoneDbLayer();
    core::DoneRuntime();
    DialogsTest::TearDown();
    platform::GetEnv().SetCurrentDirectory(old_directory_);
  }

  platform::testing::TempDir dir_;
  std::string old_directory_;
  dblayer::testing::EngineRun engine_;
  dblayer::tASubd* work_ = nullptr;
};

TEST_F(DBStatDesktopTest, TheShowCommandSwitchesToTheStatisticsWhileTheirDesktopIsOpen) {
  const std::string folder = dir_.path() + "/DSK/DBSTAT";
  ASSERT_EQ(platform::GetEnv().CreateDirectory(dir_.path() + "/DSK"), 0u);
  ASSERT_EQ(platform::GetEnv().CreateDirectory(folder), 0u);
  DesktopServices().DatabaseName = [] { return std::string("dbstat"); };
  cellui::Desktop()->Insert(new cellui::tWindow(tRect{{0, 0}, {20, 5}}, "Счётчики", 0));
  SaveDesktopToFile(folder + "/S.DSK");
  ClearDesktop();
  DesktopServices().DatabaseName = [] { return std::string("WORK"); };

  core::SendEvent(core::GetAppEventList(), cellui::kEvBeforeApplicationRun, app);
  // The switch ends when its window closes, or on the program's quit, which goes on.
  const struct {
    const char* name;
    void (*end)(cellui::TApplication* app, cellui::tView* window);
  } cases[] = {
      {"window closed", [](cellui::TApplication*, cellui::tView* window) { cellui::DestroyView(window); }},
      {"quit",
       [](cellui::TApplication* app, cellui::tView*) {
         TEvent quit = CommandEv(cellui::cmQuit);
         app->DoHandleEvent(quit);
       }},
  };
  for (const auto& c : cases) {
    Script({CommandEv(dblayer::kCmDBStatShow), Char('S'), Char('.'), Char('D'), Char('S'),
            Char('K'), KeyEv(kEnter), CommandEv(cellui::cmCancel)});
    TEvent e;
    app->GetEvent(e, 0);
    app->DoHandleEvent(e);
    app->Pending.clear();
    EXPECT_EQ(e.What, cellui::evNothing) << c.name;
    EXPECT_TRUE(errors.empty()) << c.name;
    EXPECT_TRUE(messages.empty()) << c.name;
    ASSERT_NE(dblayer::StatDataBase(), nullptr) << c.name;
    EXPECT_EQ(dblayer::GetMainSUBD(), dblayer::StatDataBase()) << c.name;
    ASSERT_NE(dblayer::DBStatExchanger(), nullptr) << c.name;
    cellui::tView* window = cellui::Desktop()->First();
    ASSERT_NE(window, cellui::Desktop()->Background) << c.name;
    EXPECT_EQ(static_cast<cellui::tWindow*>(window)->Title, "Счётчики") << c.name;
    c.end(app, window);
    EXPECT_EQ(dblayer::DBStatExchanger(), nullptr) << c.name;
    EXPECT_EQ(dblayer::GetMainSUBD(), work_) << c.name;
  }
}

}  // namespace
}  // namespace dialogs::testing_support
