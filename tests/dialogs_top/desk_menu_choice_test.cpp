// Carrying out desk-menu items: the item checked again before anything runs, its file, the
// request sent to the browser that asked, the desktop under the item's rights, the outside
// viewer of a prepared diagram display, and the kinds whose launchers come with other
// subsystems.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/format.h"
#include "dialogs_top/dialogs_top.h"
#include "platform/whole_files.h"
#include "forms/forms_init.h"
#include "print_top/print_top.h"
#include "requests/requests.h"
#include "tests/cellui/app_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/project/project_fixture.h"

namespace dialogs_top {
namespace {

using project::testing::Boxes;

struct Item {
  uint8_t code;  // one level
  uint8_t section;
  std::string file;
  int level = 0;
  int hidden = 0;
  std::string table = {};  // the item belongs to the forms of that table
};

// A request handed over with the command: who clears the message owns it.
void FreeSentRequest(const cellui::TEvent& e) {
  if (e.Command != cmApplyRequest) return;
  requests::tRequest* r = reinterpret_cast<requests::tRootReq*>(e.Info);
  requests::FreeReqHandle(r);
}

// A view that keeps the commands sent to it.
class Receiver : public cellui::tView {
 public:
  Receiver() : tView(cellui::tRect{{0, 0}, {1, 1}}) {}
  void HandleEvent(cellui::TEvent& e) override {
    if (e.What == cellui::evCommand) {
      commands.push_back(e.Command);
      FreeSentRequest(e);
      ClearEvent(e);
    }
  }
  std::vector<uint16_t> commands;
};

// The program's folder is a folder of the test, where a stub viewer may be put.
class ProgramFolderEnv : public platform::EnvWrapper {
 public:
  ProgramFolderEnv(platform::Env* target, std::string program) : EnvWrapper(target), program_(std::move(program)) {}
  std::string ProgramFilePath() override { return program_; }

 private:
  std::string program_;
};

class DeskMenuChoiceTest : public project::testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    requests::InitRequests();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
    // The menu is not narrowed to a registered project here.
    services_ = dialogs::DeskMenuServices();
    dialogs::DeskMenuServices().ProjectName = [] { return std::string(); };
  }
  void TearDown() override {
    dialogs::DeskMenuServices() = services_;
    for (uint8_t kind : {2, 3, 4, 6, 8}) SetDeskMenuLauncher(kind, nullptr);
    if (db_ != nullptr) core::DisposeObject(db_);
    engine_.Stop();
    requests::DoneRequests();
    ProjectTest::TearDown();
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // DESKMENU with the items (record n is item n), opened as the main database.
  void Open(const std::vector<Item>& items) {
    dblayer::TSchemaDef def;
    def.PutDataBaseName("MENUDB");
    dblayer::TSubSchema* t = dblayer::CreateSubSchema(&def, "DESKMENU", "Меню", "");
    t->PutModeOpen(3);
    auto add = [&](const char* name, uint8_t type, uint16_t size) {
      auto* f = dblayer::CreateSchemaField(&def, name, name, type, size, 0, "");
      dblayer::CreateSubSchemaField(t, f, dblayer::kFieldData | dblayer::kFieldKey | 3, "", "");
    };
    add("КодМеню", dblayer::ftCode, 3);
    add("Раздел", dblayer::ftByte, 3);
    add("ИмяЭлемент", dblayer::ftAsciz, 30);
    add("Обстановка", dblayer::ftAsciz, 120);
    add("Уровень", dblayer::ftByte, 3);
    add("НеВыбирать", dblayer::ftByte, 3);
    const bool by_table = std::any_of(items.begin(), items.end(), [](const Item& i) { return !i.table.empty(); });
    if (by_table) add("Таблица", dblayer::ftAsciz, 8);
    const std::string file = Path("MENUDB.ZST");
    dblayer::SchemaDefWrite(file, def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaAddr("DESKMENU")), 0);
    core::Owned<dblayer::tTable> table(db_->GetSubTable("DESKMENU"));
    for (const Item& item : items) {
      dblayer::tSimTable* change = table->CreateChangeTab(0);
      const char code[3] = {char(item.code), 0, 0};
      change->Rec()->SetField(1, code);
      change->Rec()->SetAsInteger("Раздел", item.section);
      change->Rec()->SetAsStringByNumber(3, "Пункт");
      change->Rec()->SetAsStringByNumber(4, item.file);
      change->Rec()->SetAsInteger("Уровень", item.level);
      change->Rec()->SetAsInteger("НеВыбирать", item.hidden);
      if (by_table) change->Rec()->SetAsString("Таблица", item.table);
      table->AddSimDomain(change);
      core::DisposeObject(change);
    }
  }
  // The message of what the choice raised; empty when it raised nothing.
  std::string Choose(int32_t number, uint16_t command = cmDeskMenuChoice, cellui::tView* sender = nullptr) {
    try {
      ParseDeskMenuChoice(command, number, sender);
    } catch (const core::EError& e) {
      return e.what();
    }
    return {};
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  dialogs::tDeskMenuServices services_;
};

TEST_F(DeskMenuChoiceTest, AnItemTheMenuWouldNotOfferRunsNothing) {
  PutFile(Path("A.DSK"), "x");
  bool ran = false;
  SetDeskMenuLauncher(2, [&](const tDeskMenuChoice&, const std::string&, const std::string&) { ran = true; });
  // 1 offered up to level 9; 2 hidden; 3 only for level 0 while the session's is 5; 9 and 0
  // made up.
  Open({{1, 2, Path("A.DSK"), 9}, {2, 2, Path("A.DSK"), 9, 1}, {3, 2, Path("A.DSK"), 0}});
  dialogs::DeskMenuServices().AccessLevel = [] { return 5; };
  const struct {
    int32_t number;
    bool runs;
  } cases[] = {{1, true}, {2, false}, {3, false}, {9, false}, {0, false}};
  for (const auto& c : cases) {
    ran = false;
    const std::string raised = Choose(c.number);
    EXPECT_EQ(ran, c.runs) << c.number;
      EXPECT_EQ(raised, c.runs ? "" : core::Format(kMsgBadDeskMenuItem, c.number)) << c.number;
  }
}

TEST_F(DeskMenuChoiceTest, AMissingFileIsNamedWithItsKindsWord) {
  Open({{1, 1, Path("NO.DSK")},
        {2, 2, Path("NO.KLM - Итоги")},
        {3, 3, Path("NO.ELF")},
        {4, 4, Path("NO.SDF")},
        {5, 5, Path("NO.REQ - Запрос")},
        {6, 6, Path("NO.RWF")}});
  const char* words[] = {"обстановки", "ведомости", "электронной формы", "диаграммы", "запросов", ""};
  const char* files[] = {"NO.DSK", "NO.KLM", "NO.ELF", "NO.SDF", "NO.REQ", "NO.RWF"};
  for (int32_t n = 1; n <= 6; ++n)
    EXPECT_EQ(Choose(n), core::Format(kMsgItemFileMissing, words[n - 1], Path(files[n - 1]).c_str())) << n;
}

TEST_F(DeskMenuChoiceTest, ARequestGoesToTheBrowserThatAskedAndToNobodyFromTheMenu) {
  Open({{1, 5, Path("Q.REQ - Склад")}, {2, 5, Path("Q.REQ - Нет такого")}});
  core::Owned<requests::tRootReq> root(
      requests::NewRootReq(db_->Schema()->FindSubSchemaAddr("DESKMENU"), requests::kCodeAnd));
  ASSERT_EQ(requests::StoreReqInFile(Path("Q.REQ"), "Склад", root.get(), false), requests::tPutOutcome::kCreated);
  Receiver browser;
  EXPECT_EQ(Choose(1, cmBrwDeskMenuChoice, &browser), "");
  EXPECT_EQ(browser.commands, std::vector<uint16_t>{cmApplyRequest});
  // A sender that leaves the message alone does not take the request: it is freed all the same.
  cellui::tView deaf(cellui::tRect{{0, 0}, {1, 1}});
  EXPECT_EQ(Choose(1, cmBrwDeskMenuChoice, &deaf), "");
  // From the application's menu there is no sender, whatever the message carried.
  EXPECT_EQ(Choose(1, cmDeskMenuChoice, &browser), "");
  EXPECT_EQ(browser.commands.size(), 1u);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Choose(2, cmBrwDeskMenuChoice, &browser), "");
  EXPECT_EQ(Boxes(), std::vector<std::string>{core::Format(kMsgRequestUnreadable, "Нет такого",
                                                           Path("Q.REQ").c_str())});
  EXPECT_EQ(browser.commands.size(), 1u);
}

// A record browser that keeps the requests sent to it.
class RecordingBrowser : public browsers::tZnSBrowser {
 public:
  using tZnSBrowser::tZnSBrowser;
  void HandleEvent(cellui::TEvent& e) override {
    if (e.What == cellui::evCommand && e.Command == cmApplyRequest) {
      commands.push_back(e.Command);
      FreeSentRequest(e);
      ClearEvent(e);
      return;
    }
    tZnSBrowser::HandleEvent(e);
  }
  std::vector<uint16_t> commands;
};

// The utility's application: 550 carried out as the program sets it.
class FormsApp : public cellui::TApplication {
 public:
  void HandleEvent(cellui::TEvent& e) override {
    TApplication::HandleEvent(e);
    if (e.What == cellui::evCommand && e.Command == cmBrwDeskMenuChoice) {
      ParseBrowserFormsChoice(int32_t(e.Info));
      ClearEvent(e);
    }
  }
};

// "~Ф~ормы" of a record browser's local menu lists the desk-menu items of its table; the one
// chosen comes back to the browser, goes to the application as 550 and is carried out for the
// browser in focus: a request item is sent to it.
TEST_F(DeskMenuChoiceTest, TheFormsMenuOfABrowserCarriesItsChoiceOutForIt) {
  Open({{1, 5, Path("Q.REQ - Склад"), 0, 0, "DESKMENU"}, {2, 5, Path("Q.REQ - Склад"), 0, 0, "OTHER"}});
  core::Owned<requests::tRootReq> root(
      requests::NewRootReq(db_->Schema()->FindSubSchemaAddr("DESKMENU"), requests::kCodeAnd));
  ASSERT_EQ(requests::StoreReqInFile(Path("Q.REQ"), "Склад", root.get(), false), requests::tPutOutcome::kCreated);
  // The application with its desktop, as a program runs it; taken down however the test ends.
  struct App {
    App() {
      cellui::InitViews();
      cellui::InitApplicationUnit();
      browsers::InitBrowsers();
      project::CurrentItemRights().fill(1);
      window = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
      cellui::InitConsole();
      app = new FormsApp();
      app->Init();
    }
    ~App() {
      cellui::DestroyView(app);
      cellui::DoneConsole();
      window.reset();
      browsers::DoneBrowsers();
      cellui::DoneApplicationUnit();
      cellui::DoneViews();
    }
    // Hands the events put back on to the application, as its loop does.
    void Pump() {
      for (int i = 0; i < 20 && app->PendingAvailable(); ++i) {
        cellui::TEvent e;
        app->GetPendingEvent(e);
        app->HandleEvent(e);
      }
    }
    std::unique_ptr<cellui::tCellWindow> window;
    cellui::TApplication* app = nullptr;
  } run;
  auto* win = new cellui::tWindow(cellui::tRect{{0, 0}, {60, 12}}, "Меню", 1);
  auto* browser = new RecordingBrowser(cellui::tRect{{1, 1}, {59, 11}}, nullptr, nullptr,
                                       db_->GetSubTable("DESKMENU"));
  browser->AfterConstruction();
  win->Insert(browser);
  cellui::Desktop()->Insert(win);
  auto* other = new cellui::tWindow(cellui::tRect{{60, 0}, {80, 10}}, "Другое", 2);
  cellui::Desktop()->Insert(other);
  win->Select();
  ASSERT_EQ(FocusedBrowser(), browser);

  // Alt+F10, then "Ф" in the local menu, then Enter on the one item of this table.
  cellui::TEvent keys[] = {cellui::testing_support::KeyEv(0x0094),
                                 cellui::testing_support::KeyEv(0x1C0D)};
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) run.app->PutEvent(*it);
  cellui::TEvent alt_f10 = cellui::testing_support::KeyEv(0x7100);
  browser->HandleEvent(alt_f10);
  run.Pump();
  EXPECT_EQ(browser->commands, std::vector<uint16_t>{cmApplyRequest});
  EXPECT_TRUE(Boxes().empty());

  // Another window in focus: no browser asked, the request goes to nobody.
  other->Select();
  EXPECT_EQ(FocusedBrowser(), nullptr);
  ParseBrowserFormsChoice(1);
  EXPECT_EQ(browser->commands.size(), 1u);
}

TEST_F(DeskMenuChoiceTest, ADesktopThatFailsToLoadPutsTheRightsBack) {
  PutFile(Path("BAD.DSK"), "not a desktop");
  Open({{1, 1, Path("BAD.DSK")}});
  project::tItemRights before{};
  before[0] = 1;
  before[5] = 1;
  project::CurrentItemRights() = before;
  EXPECT_THROW(ParseDeskMenuChoice(cmDeskMenuChoice, 1, nullptr), std::exception);
  EXPECT_EQ(project::CurrentItemRights(), before);
}

TEST_F(DeskMenuChoiceTest, KindsOfOtherSubsystemsGoToTheirLaunchersWithTheSubName) {
  PutFile(Path("REP.RWF"), "r");
  PutFile(Path("D.SDF"), "d");
  PutFile(Path("a.xls"), "t");
  PutFile(Path("b.xls"), "t");
  Open({{1, 8, Path("REP.RWF") + " - a.xls;b.xls"}, {2, 6, Path("REP.RWF")}, {3, 4, Path("D.SDF")}});
  // Without their launchers they say so.
  for (int32_t n : {1, 2, 3}) EXPECT_EQ(Choose(n), "") << n;
  EXPECT_EQ(Boxes(), std::vector<std::string>(3, kMsgLauncherMissing));
  std::vector<std::string> seen;
  for (uint8_t kind : {4, 6, 8})
    SetDeskMenuLauncher(kind, [&seen, kind](const tDeskMenuChoice& c, const std::string& file, const std::string& sub) {
      seen.push_back(std::to_string(kind) + ":" + std::to_string(c.Number) + ":" + file + ":" + sub);
    });
  for (int32_t n : {1, 2, 3}) EXPECT_EQ(Choose(n), "") << n;
  EXPECT_EQ(seen, (std::vector<std::string>{"8:1:" + Path("REP.RWF") + ":a.xls;b.xls", "6:2:" + Path("REP.RWF") + ":",
                                            "4:3:" + Path("D.SDF") + ":"}));
}

std::vector<std::string>& FormsRun() {
  static std::vector<std::string> names;
  return names;
}
void hnd_RunForm(core::tEventCall& call) {
  auto* p = static_cast<cellui::tEvent_ExecRWF*>(call.Data);
  FormsRun().push_back(p->Name);
  p->Ran = true;
  call.Handled = true;
}

// Without launchers of their own: a report form goes to whoever runs forms; a template report's
// list is checked before it says the command is not available here.
TEST_F(DeskMenuChoiceTest, ReportFormsWithoutTheirLaunchers) {
  for (const char* name : {"REP.RWF", "a.xls", "b.xls", "c.rtf"}) PutFile(Path(name), "x");
  ASSERT_EQ(platform::GetEnv().CreateDirectory(Path("T")), 0u);
  PutFile(Path("T/d.xls"), "x");
  const struct {
    std::string sub;
    std::string said;  // raised; empty: the not-available box
  } cases[] = {
      {"a.xls", ""},
      {"a.xls; b.xls ;T/d.xls", ""},
      {Path("a.xls"), ""},
      {"", kMsgNoTemplate},
      {"a.xls;", core::Format(kMsgNoTemplateAt, 1)},
      {";a.xls", core::Format(kMsgNoTemplateAt, 0)},
      {"a.xls;c.rtf", core::Format(kMsgTemplateExtension, "c.rtf", ".XLS")},
      {"a.xls;gone.xls", core::Format(kMsgFileNotFound, Path("gone.xls").c_str())},
  };
  std::vector<Item> items;
  for (size_t i = 0; i < std::size(cases); ++i)
    items.push_back({uint8_t(i + 1), 8, Path("REP.RWF") + (cases[i].sub.empty() ? "" : " - " + cases[i].sub)});
  items.push_back({20, 6, Path("REP.RWF")});
  Open(items);
  for (size_t i = 0; i < std::size(cases); ++i) {
    Boxes().clear();
    EXPECT_EQ(Choose(int32_t(i + 1)), cases[i].said) << cases[i].sub;
    EXPECT_EQ(Boxes(), cases[i].said.empty() ? std::vector<std::string>{kMsgLauncherMissing}
                                             : std::vector<std::string>{})
        << cases[i].sub;
  }
  // A report form goes to whoever answers the report-form event.
  Boxes().clear();
  FormsRun().clear();
  core::InstallAppEventHandler(cellui::kEvExecRWF, core::Proc2EventHandler(hnd_RunForm));
  EXPECT_EQ(Choose(int32_t(std::size(cases) + 1)), "");
  core::RemoveAppEventHandler(cellui::kEvExecRWF, core::Proc2EventHandler(hnd_RunForm));
  EXPECT_EQ(FormsRun(), std::vector<std::string>{Path("REP.RWF")});
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(DeskMenuChoiceTest, APreparedDisplayGoesToTheViewerAsOneArgumentAndStays) {
  // The stub viewer writes its arguments, one a line, beside itself.
  const std::string viewer = Path("diagview");
  PutFile(viewer, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
  ASSERT_EQ(::chmod(viewer.c_str(), 0755), 0);
  PutFile(Path("SHOW 1.SHW"), "display");
  ProgramFolderEnv env(&platform::GetEnv(), Path("vetlan"));
  platform::ScopedEnv scoped(&env);
  Open({{1, 4, Path("SHOW 1.SHW")}});
  EXPECT_EQ(Choose(1), "");
  std::string args;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), Path("args.txt"), &args), 0u);
  EXPECT_EQ(args, "/F" + Path("SHOW 1.SHW") + "\n");
  EXPECT_TRUE(RunDiagramEx(Path("SHOW 1.SHW"), 5, nullptr));
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), Path("args.txt"), &args), 0u);
  EXPECT_EQ(args, "/F" + Path("SHOW 1.SHW") + "/5\n");
  // A display file of the desk menu is not the launcher's to delete.
  EXPECT_TRUE(Exists(Path("SHOW 1.SHW")));
  EXPECT_TRUE(Boxes().empty());
  // A name that cannot be passed, and no viewer.
  EXPECT_FALSE(RunDiagramEx(Path("A\x01.SHW"), -1, nullptr));
  ASSERT_EQ(platform::GetEnv().DeleteFile(viewer), 0u);
  EXPECT_FALSE(RunDiagramEx(Path("SHOW 1.SHW"), -1, nullptr));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{DiagramMessage(9, Path("A\x01.SHW")),
                                               "Нет демонстратора диаграмм diagview. Просмотр невозможен!"}));
}

// Started, the library carries out report programs through the list launcher and diagram
// files through the diagram subsystem: a damaged file of each gets its own message.
TEST_F(DeskMenuChoiceTest, TheLibrarysLaunchersTakeReportProgramsAndDiagramFiles) {
  PutFile(Path("L.KLM"), "no program");
  PutFile(Path("D.SDF"), "no diagram");
  Open({{1, 2, Path("L.KLM") + " - Итоги"}, {2, 4, Path("D.SDF")}});
  browsers::InitBrowsers();
  forms::InitForms();
  print_top::InitListLauncher();
  InitDialogsTop();
  std::string raised;
  try {
    ParseDeskMenuChoice(cmDeskMenuChoice, 1, nullptr);
  } catch (const std::exception& e) {
    raised = e.what();
  }
  EXPECT_FALSE(raised.empty()) << ::testing::PrintToString(Boxes());
  Boxes().clear();
  EXPECT_EQ(Choose(2), "");
  EXPECT_EQ(Boxes(), std::vector<std::string>{DiagramMessage(4, Path("D.SDF"))});
  DoneDialogsTop();
  print_top::DoneListLauncher();
  forms::DoneForms();
  browsers::DoneBrowsers();
}

// While the library is started, the browser window of DESKMENU carries the desk menu's help
// context on its browser; the end puts the browsers' own maker back.
TEST_F(DeskMenuChoiceTest, TheDeskMenusBrowserWindow) {
  Open({{1, 6, "X.RWF"}});
  browsers::InitBrowsers();
  const browsers::tBrowserWindowMaker own = browsers::BrowserWindowMaker();
  InitDialogsTop();
  EXPECT_EQ(browsers::BrowserWindowMaker(), &GetDeskMenuBrWindow);
  core::Owned<cellui::tWindow> w(
      browsers::BrowserWindowMaker()(cellui::tRect{{0, 0}, {60, 15}}, "Меню", 0, dblayer::OpenTable("DESKMENU")));
  ASSERT_NE(w.get(), nullptr);
  std::vector<uint16_t> contexts;
  for (cellui::tView* v = w->First(); v != nullptr; v = v->NextView())
    if (dynamic_cast<browsers::tZnBrowser*>(v) != nullptr) contexts.push_back(v->HelpCtx);
  EXPECT_EQ(contexts, std::vector<uint16_t>{kDeskMenuBrowserHelpCtx});
  w.reset();
  DoneDialogsTop();
  EXPECT_EQ(browsers::BrowserWindowMaker(), own);
  browsers::DoneBrowsers();
}

}  // namespace
}  // namespace dialogs_top
