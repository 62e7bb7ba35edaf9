// The application base: each command reaches its action, the window list, help on F1 and the
// status and page panels.
#include "dialogs/app_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "../cellui/app_fixture.h"
#include "cellui/history.h"
#include "dialogs/dialogs.h"
#include "dialogs/help_file.h"
#include "core/memory_stream.h"
#include "dialogs/help_viewer.h"
#include "dialogs/macros.h"
#include "dialogs/panels.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"

namespace dialogs {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::CommandEv;
using cellui::testing_support::Hook;
using cellui::testing_support::KeyEv;

// Runs a real application on an 80 by 25 screen without a terminal. Views that would run modally
// are caught by a hook, which notes them in runs and answers from answers at once, so a test sends
// a command and then looks at what was run or at what stands on the desktop.
class AppBaseTest : public ::testing::Test {
 protected:
  // The order matters: the units come first, then the cell window, the console and at last the
  // application. TearDown undoes these steps in reverse.
  void SetUp() override {
    core::InitNamedEvents();
    core::InitObjectStreams();
    cellui::InitViews();
    cellui::InitApplicationUnit();
    window_ = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    InitDialogs();
    app = new tAdvancedApp();
    app->Init();
    // Notes one line for each modal run: the class name, a window's title after a blank, and the
    // text of each static text directly inside it after a bar, as in "TWindowList Список окон".
    runs_ = std::make_unique<Hook>([this](core::tEventCall& call) {
      auto* p = static_cast<cellui::tEvent_ExecView*>(call.Data);
      std::string seen = p->View->ClassName();
      if (auto* w = dynamic_cast<cellui::tWindow*>(p->View)) seen += " " + w->Title;
      if (auto* g = dynamic_cast<cellui::tGroup*>(p->View))
        for (cellui::tView* v = g->First(); v != nullptr; v = v->NextView())
          if (auto* t = dynamic_cast<cellui::tStaticText*>(v)) {
            std::string text;
            t->GetText(text);
            seen += "|" + text;
          }
      if (auto* list = dynamic_cast<TWindowList*>(p->View)) {
        // The lines are copied before on_list runs, since on_list may change the list.
        lists.push_back(list->Lines);
        if (on_list) on_list(list);
      }
      runs.push_back(seen);
      // Called after the run is noted and before its answer is taken. A dialog opened from inside
      // on_run is therefore noted after its parent, but takes the front answer before it.
      if (on_run) on_run(p->View);
      // With no answer prepared the run ends as cancelled, so tests that only look at what ran
      // need not set any.
      p->Result = answers.empty() ? uint16_t(cellui::cmCancel) : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      call.Handled = true;
    });
    // Both the application and the desktop can be asked to run a view, so the hook is installed on
    // each.
    core::InstallEventHandler(app, cellui::kEvExecView, runs_->Handler());
    core::InstallEventHandler(cellui::Desktop(), cellui::kEvExecView, runs_->Handler());
  }
  void TearDown() override {
    core::RemoveEventHandler(app, cellui::kEvExecView, runs_->Handler());
    cellui::DestroyView(app);
    cellui::DoneConsole();
    window_.reset();
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
  }
  // Hands the command straight to the application, so its effects are complete when this returns.
  void Command(uint16_t command) {
    TEvent e = CommandEv(command);
    app->HandleEvent(e);
  }
  // The desktop holds the window from here on. All windows made here start with the same bounds
  // and can be tiled.
  cellui::tWindow* AddWindow(const char* title) {
    auto* w = new cellui::tWindow(tRect{{1, 1}, {30, 8}}, title, 0);
    w->Options |= cellui::ofTileable;
    cellui::Desktop()->InsertDesktop(w, true);
    return w;
  }

  tAdvancedApp* app = nullptr;
  std::vector<std::string> runs;
  // Results for the coming modal runs, front first; each run removes the one it uses.
  std::vector<uint16_t> answers;
  std::vector<std::vector<std::string>> lists;
  std::function<void(TWindowList*)> on_list;
  // A function set here that captures locals of a test has to be cleared before they go out of
  // scope.
  std::function<void(cellui::tView*)> on_run;

 private:
  std::unique_ptr<cellui::tCellWindow> window_;
  std::unique_ptr<Hook> runs_;
};

// One window is added first so that the list has something to show; cmCloseAll brings up that list
// and does not close the windows by itself.
TEST_F(AppBaseTest, EveryCommandReachesItsAction) {
  AddWindow("Первое");
  struct Case {
    uint16_t command;
    const char* run;  // the start of what ran modally; empty: nothing ran
  } cases[] = {
      {cellui::cmCloseAll, "TWindowList Список окон"},
      {cmOpenFile, "TFileDialog Откpыть файл"},
      {cmLoadMacros, "TFileDialog Загрузить макрос"},
      {cmChangeDir, "TChDirDialog"},
      {cmAbout, "tAboutDialog О программе"},
      {cmColors, "TColorDialog Окно программы"},
      {cmStatusPanel, "tDialog Состояние"},
      {cmPagePanel, "tDialog Страница"},
      {cmBrowseFile, "TFileDialog Просмотр файла"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    runs.clear();
    Command(c.command);
    ASSERT_EQ(runs.size(), 1u);
    // Only the start is compared, because the noted line goes on with the static texts of the
    // dialog.
    EXPECT_EQ(runs[0].rfind(c.run, 0), 0u) << runs[0];
  }
  // Windows made on the desktop.
  struct Made {
    uint16_t command;
    const char* cls;
  } made[] = {{cmCalendar, "TCalendarWindow"}, {cmCalculator, "TCalculator"},
              {cmNewFile, "TEditWindow"}};
  for (const Made& m : made) {
    Command(m.command);
    // A new window comes to the front, which is where First looks.
    EXPECT_STREQ(cellui::Desktop()->First()->ClassName(), m.cls);
  }
  // The printer panel asks the print layer; its OK renews the export master.
  int asked = 0;
  // The handler writes its answer through Data and counts its calls in a local, so it is removed
  // again before the test ends.
  Hook printer([&asked](core::tEventCall& call) {
    ++asked;
    *static_cast<uint16_t*>(call.Data) = cellui::cmOK;
  });
  core::InstallAppEventHandler(kEvPrinterPanel, printer.Handler());
  // The master in force carries a mark; a renewed master is a new one, without it (addresses
  // prove nothing: the allocator may hand the freed one out again).
  struct Mark : cellui::tDummyExport {
    std::string Name() override { return "метка"; }
  };
  ASSERT_NE(cellui::ExportMaster(), nullptr);
  cellui::ExportMaster()->Insert(new Mark);
  ASSERT_NE(cellui::ExportMaster()->GetFromName("метка"), nullptr);
  Command(cmPrinterPanel);
  EXPECT_EQ(asked, 1);
  ASSERT_NE(cellui::ExportMaster(), nullptr);
  EXPECT_EQ(cellui::ExportMaster()->GetFromName("метка"), nullptr);
  core::RemoveAppEventHandler(kEvPrinterPanel, printer.Handler());
}

TEST_F(AppBaseTest, TileAndCascadeArrangeTheWindows) {
  cellui::tWindow* a = AddWindow("A");
  cellui::tWindow* b = AddWindow("B");
  Command(cellui::cmTile);
  // Both windows start at the same place. Tiling has to part them in at least one direction,
  // cascading in both.
  EXPECT_NE(a->Left == b->Left && a->Top == b->Top, true);
  Command(cellui::cmCascade);
  EXPECT_NE(a->Top, b->Top);
  EXPECT_NE(a->Left, b->Left);
}

// A window that does not agree to close.
class tStubborn : public cellui::tWindow {
 public:
  tStubborn() : tWindow(tRect{{0, 0}, {20, 5}}, "Упрямое", 0) {}
  // Refuses cmClose alone and agrees to every other command.
  bool Valid(uint16_t command) override { return command != cellui::cmClose; }
};

// Closing is all or nothing: when one window refuses, the two willing ones stay as well, which
// leaves 3, and the history and the number limit are kept. The refusing round comes last because
// its windows remain on the desktop.
TEST_F(AppBaseTest, ClosingAllWindowsForAnotherSessionClearsTheDesktop) {
  for (bool stubborn : {false, true}) {
    SCOPED_TRACE(stubborn ? "a window refuses" : "all agree");
    AddWindow("Первое");
    AddWindow("Второе");
    if (stubborn) cellui::Desktop()->Insert(new tStubborn());
    cellui::HistoryAdd(7, "строка");
    cellui::WindowNumberLimit() = 5;
    cellui::CloseAllWindows();
    int left = 0;
    // The background is a view of the desktop too and outlives the closing, so it is not counted.
    for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
      left += v != cellui::Desktop()->Background;
    EXPECT_EQ(left, stubborn ? 3 : 0);
    EXPECT_EQ(cellui::HistoryCount(7), stubborn ? 1 : 0);
    EXPECT_EQ(cellui::WindowNumberLimit(), stubborn ? 5 : 1);
  }
}

TEST_F(AppBaseTest, TheAboutBoxOffersTheContactsTheProgramCarries) {
  struct Case {
    const char* contacts;
    std::vector<std::string> ran;
  } cases[] = {
      {"", {"tAboutDialog О программе"}},
      {"\x03Тел. 123-45-67", {"tAboutDialog О программе", "tDialog Контакты|\x03Тел. 123-45-67"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contacts);
    // The text source is global and refers to the loop's case, so it is replaced after the loop.
    AboutContactsText() = [&c] { return std::string(c.contacts); };
    runs.clear();
    std::vector<std::string> buttons;
    on_run = [&](cellui::tView* view) {
      // The contacts dialog passes through the same hook while the about box is still open;
      // without this return its buttons would be collected too.
      if (dynamic_cast<tAboutDialog*>(view) == nullptr) return;
      for (cellui::tView* v = static_cast<cellui::tGroup*>(view)->First(); v != nullptr; v = v->NextView())
        if (auto* b = dynamic_cast<cellui::tButton*>(v)) buttons.push_back(b->Caption);
      // In the order inserted (the group lists the last inserted first).
      std::reverse(buttons.begin(), buttons.end());
      // Sent whether or not there are contacts: with an empty text the command must open nothing,
      // and the box must have no button for it.
      TEvent e = CommandEv(cmAboutContacts);
      view->HandleEvent(e);
    };
    Command(cmAbout);
    // The function refers to buttons, which ends with this round.
    on_run = nullptr;
    ASSERT_EQ(runs.size(), c.ran.size());
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].rfind(c.ran[i], 0), 0u) << runs[i];
    const std::vector<std::string> want_buttons =
        *c.contacts ? std::vector<std::string>{"Продолжить", "Контакты..."} : std::vector<std::string>{"Продолжить"};
    EXPECT_EQ(buttons, want_buttons);
  }
  AboutContactsText() = [] { return std::string(); };
}

TEST_F(AppBaseTest, WindowListLinesDeleteAndAcceptOnEmpty) {
  AddWindow("Первое");
  cellui::tWindow* second = AddWindow("Второе");
  AddWindow("Третье");
  second->Flags |= cellui::wfClose;
  // Del on the second line closes that window; the list shrinks.
  on_list = [](TWindowList* list) {
    // The newest window is listed first, so index 1 is "Второе", the window given wfClose above.
    list->PList->FocusItem(1);
    TEvent del = KeyEv(0x5300);
    list->HandleEvent(del);
    EXPECT_EQ(list->Lines.size(), 2u);
  };
  Command(cellui::cmCloseAll);
  ASSERT_EQ(lists.size(), 1u);
  // Three lines although one was deleted, because the hook copied them before on_list ran. Each is
  // the title padded to 40 and the window number in a width of 3.
  EXPECT_EQ(lists[0], (std::vector<std::string>{
                          core::Format("%-40s%3d", "Третье", 3),
                          core::Format("%-40s%3d", "Второе", 2),
                          core::Format("%-40s%3d", "Первое", 1),
                      }));
  // "Принять" on an empty list ends with 1.
  auto* list = new TWindowList();
  // Windows, lines and the range of the list view describe the same entries, so they are emptied
  // together.
  list->Windows.clear();
  list->Lines.clear();
  list->PList->SetRange(0);
  cellui::Desktop()->Insert(list);
  // The list is marked modal by hand, so the command can end it and leave its result in EndState
  // without a modal loop.
  list->SetState(cellui::sfModal, true);
  TEvent accept = CommandEv(cmWindowListSelect);
  list->HandleEvent(accept);
  EXPECT_EQ(list->EndState, 1);
  list->SetState(cellui::sfModal, false);
  cellui::Desktop()->Delete(list);
  cellui::DestroyView(list);
}

TEST_F(AppBaseTest, F1WithoutHelpAsksEveryTime) {
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  // This flag is global and may be left over from an earlier test. With it cleared and the memory
  // file system empty, F1 has to ask.
  HelpFileFound() = false;
  for (int i = 0; i < 2; ++i) {
    // Set again in each round, since the run uses the answer up; two questions in runs show that a
    // No is not remembered.
    answers = {cellui::cmNo};
    TEvent f1 = KeyEv(0x3B00);
    app->ViewHelp(f1);
  }
  ASSERT_EQ(runs.size(), 2u);
  for (const std::string& r : runs) EXPECT_NE(r.find(kMsgNoHelpFile), std::string::npos) << r;
  // Yes finds the file put there meanwhile and opens the help on the desktop.
  const std::string name = ProgramHelpName();
  // Creates every parent directory in turn: for a name like /a/b/c it makes /a and then /a/b. The
  // search starts at 1 to pass over the leading slash.
  for (size_t at = name.find('/', 1); at != std::string::npos; at = name.find('/', at + 1))
    env.CreateDirectory(name.substr(0, at));
  core::tRamStream out(16, 1024);
  static constexpr char8_t kSource[] = u8".topic 7\n Первая\n";
  CompileHelpSource(reinterpret_cast<const char*>(kSource), out);
  std::string bytes(size_t(out.GetSize()), '\0');
  // The compiler leaves the stream behind its last byte, so it is rewound before the bytes are
  // read out.
  out.Seek(0);
  out.ReadRaw(bytes.data(), bytes.size());
  ASSERT_EQ(platform::WriteWholeFile(env, name, bytes), 0u);
  answers = {cellui::cmYes};
  // F1 takes its topic from the context of the window in front, so the window gets topic 7, the
  // one in the compiled source.
  AddWindow("Окно")->HelpCtx = 7;
  TEvent f1 = KeyEv(0x3B00);
  app->ViewHelp(f1);
  auto* w = dynamic_cast<THelpWindow*>(cellui::Desktop()->First());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Viewer->CurrentTopic, 7);
  // Lines count from 1, and the leading blank of the source is kept.
  EXPECT_EQ(w->Viewer->Topic()->GetLine(1), " Первая");
  cellui::Desktop()->Delete(w);
  cellui::DestroyView(w);

  // Over a modal dialog the help runs modally above it and is gone afterwards.
  auto* d = new cellui::tDialog(tRect{{0, 0}, {30, 8}}, "Диалог");
  d->HelpCtx = 7;
  cellui::Desktop()->Insert(d);
  d->Select();
  // Modal by its state alone, with no loop running, which is enough for F1 to choose a modal help
  // window over one on the desktop.
  d->SetState(cellui::sfModal, true);
  runs.clear();
  TEvent f1_again = KeyEv(0x3B00);
  app->ViewHelp(f1_again);
  d->SetState(cellui::sfModal, false);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].rfind("THelpWindow Подсказка", 0), 0u) << runs[0];
  // The hook ends the help at once, and the dialog has to be in front again.
  EXPECT_EQ(cellui::Desktop()->First(), d);
  // The name is global as well; clearing it keeps this test's file from being used by later ones.
  HelpFileName().clear();
}

TEST_F(AppBaseTest, StatusPanelValuesAndPagePanelSettings) {
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  platform::DiskSpace huge;
  // The panel shows kilobytes: 8 TB are 8589934592 of them, more than 32 bits hold, so the total
  // stops at 4294967295, while 1 GB free gives 1048576.
  huge.total_bytes = uint64_t(8) << 40;
  huge.free_bytes = uint64_t(1) << 30;
  env.Mount("/", huge);
  PanelServices().StationName = [] { return std::string("СТ1"); };
  PanelServices().UserName = [] { return std::string("Иванов"); };
  tStatusRec rec;
  FillStatusRec(rec);
  EXPECT_EQ(std::get<std::string>(rec.Params[1]), "СТ1");
  EXPECT_EQ(std::get<std::string>(rec.Params[2]), "Иванов");
  EXPECT_EQ(std::get<int64_t>(rec.Params[3]), int64_t(0xFFFFFFFF));  // 8 TB saturates
  EXPECT_EQ(std::get<int64_t>(rec.Params[4]), int64_t(1) << 20);
  PanelServices() = tPanelServices();

  // Accepting with the third word set gives 255 whatever the byte says; cancelling keeps all.
  PanelServices().PageLength = 60;
  answers = {cellui::cmCancel};
  Command(cmPagePanel);
  EXPECT_EQ(PanelServices().PageLength, 60);
  on_run = [](cellui::tView* v) {
    // Fills the dialog as a user would before pressing OK. The third word is set, so the 10 in the
    // last field is passed over and the page length becomes 255.
    tPageRec rec{1, 1, 1, 10};
    v->SetData(&rec);
  };
  answers = {cellui::cmOK};
  Command(cmPagePanel);
  EXPECT_EQ(PanelServices().PageLength, 255);
  EXPECT_TRUE(PanelServices().FileOutput);
  EXPECT_EQ(PanelServices().PageMode, 1);
  // The services are global, so the defaults are put back for the tests that follow.
  PanelServices() = tPanelServices();
}

}  // namespace
}  // namespace dialogs
