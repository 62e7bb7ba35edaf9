#include <csignal>
#include <thread>

#include "app_fixture.h"
#include "core/clock.h"
#include "platform/testing/fake_clock.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/app_hooks.h"
#include "core/log_hook.h"
#include "core/scoped_hook.h"

namespace cellui {
namespace {

using testing_support::AppTest;
using testing_support::CommandEv;
using testing_support::KeyEv;

constexpr uint16_t kEsc = 0x011B, kEnter = 0x1C0D;

TEST_F(AppTest, BuildsDesktopStatusLineAndBackground) {
  ASSERT_EQ(TheApplication(), app);
  ASSERT_NE(Desktop(), nullptr);
  ASSERT_NE(StatusLine(), nullptr);
  EXPECT_EQ(Desktop()->Top, 1);
  EXPECT_EQ(Desktop()->Height, 23);
  EXPECT_EQ(Desktop()->HelpCtx, 800);
  EXPECT_EQ(StatusLine()->Top, 24);
  // The background: light shade in the colour palette's entry 1.
  EXPECT_EQ(Row(0, 5, 3), "\xB0\xB0\xB0");
  EXPECT_EQ(AttrAt(0, 5), 0x71);
}

// The device grows: the console follows it, and on its next idle tick the application
// follows the console, desktop, menu bar and status line included, and draws the whole
// screen. A device smaller than 80 x 25 leaves the screen at 80 x 25.
TEST_F(AppTest, TheApplicationFollowsTheScreenSize) {
  auto& device = dynamic_cast<tHeadlessDevice&>(window_->Device());
  struct Case {
    int device_width, device_height, width, height;
  };
  const Case cases[] = {{100, 30, 100, 30}, {120, 40, 120, 40}, {60, 20, 80, 25}, {90, 26, 90, 26}};
  for (const Case& c : cases) {
    device.Resize(*window_, c.device_width, c.device_height);
    ASSERT_EQ(Console()->ScreenWidth(), c.width);
    // Up to the idle tick: whatever waits comes first (a wake-up, input).
    tMsgRecord r;
    do {
      Console()->GetEvent(false, r);
    } while (r.Msg != 0);
    EXPECT_EQ(app->Width, c.width);
    EXPECT_EQ(app->Height, c.height);
    EXPECT_EQ(Desktop()->Width, c.width);
    EXPECT_EQ(Desktop()->Height, c.height - 2);
    EXPECT_EQ(StatusLine()->Top, c.height - 1);
    EXPECT_EQ(StatusLine()->Width, c.width);
    EXPECT_EQ(app->StatusMessage->Top, c.height - 1);
    // Every cell drawn: the background to the far corner, the status line's colour on the
    // whole last row.
    EXPECT_EQ(Row(c.width - 3, c.height - 2, 3), "\xB0\xB0\xB0") << c.width;
    EXPECT_EQ(AttrAt(c.width - 1, c.height - 1), AttrAt(0, c.height - 1));
    EXPECT_NE(AttrAt(c.width - 1, c.height - 1), 0x07);
    window_->ProcessPending();
    EXPECT_EQ(device.CellAt(c.width - 1, c.height - 2), Console()->CellAt(c.width - 1, c.height - 2));
  }
}

// A terminal wider than a view draws: the application stops at that width, and the desktop and
// the status line that grow with it are whole again, to the far corner, once the terminal
// narrows.
TEST_F(AppTest, TheScreenIsWholeAgainAfterATerminalWiderThanAView) {
  auto& device = dynamic_cast<tHeadlessDevice&>(window_->Device());
  struct Case {
    int device_width, device_height, width;
  };
  const Case cases[] = {{140, 45, kMaxCells}, {80, 25, 80}, {200, 30, kMaxCells}, {100, 30, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_width);
    device.Resize(*window_, c.device_width, c.device_height);
    tMsgRecord r;
    do {
      Console()->GetEvent(false, r);
    } while (r.Msg != 0);
    EXPECT_EQ(app->Width, c.width);
    EXPECT_EQ(Desktop()->Width, c.width);
    EXPECT_EQ(StatusLine()->Width, c.width);
    EXPECT_EQ(Row(c.width - 3, c.device_height - 2, 3), "\xB0\xB0\xB0");
    EXPECT_EQ(AttrAt(c.width - 1, c.device_height - 1), AttrAt(0, c.device_height - 1));
  }
}

TEST_F(AppTest, PutBackEventsComeNewestFirstBeforeInput) {
  window_->AddEvent(KeyRecord(WM_KEYDOWN, 'Z', 0x2C, 0));
  for (uint16_t c : {1001, 1002, 1003}) {
    TEvent e = CommandEv(c);
    app->PutEvent(e);
  }
  TEvent e;
  for (uint16_t want : {1003, 1002, 1001}) {
    app->GetEvent(e, 0);
    EXPECT_EQ(e.What, evCommand);
    EXPECT_EQ(e.Command, want);
  }
}

TEST_F(AppTest, FullQueueDropsTheOldest) {
  for (int i = 0; i < 1001; ++i) {
    TEvent e = CommandEv(uint16_t(1000 + i));
    app->PutEvent(e);
  }
  EXPECT_EQ(app->Pending.size(), 1000u);
  EXPECT_EQ(app->Pending.front().Command, 1001);
  TEvent e;
  app->GetPendingEvent(e);
  EXPECT_EQ(e.Command, 2000);
}

TEST_F(AppTest, GetEventEndsTheRunWithoutHandlers) {
  core::tEventInfo* info = core::GetEventInfo(app, kEvViewGetEvent);
  ASSERT_NE(info, nullptr);
  core::SendEventListChange(app, kEvViewGetEvent, nullptr);
  TEvent e;
  EXPECT_THROW(app->GetEvent(e, 0), core::EAppShutDown);
}

TEST_F(AppTest, IdleEventReportsWork) {
  // The command-set handler broadcasts once the set changed.
  platform::FakeClock clock;
  platform::ScopedEnv scoped(&clock);
  DisableCommands(CommandSet({200}));
  // The window-command check runs first and takes the turn; the next idle event, inside its
  // 200 ms, reaches the command set.
  EXPECT_TRUE(app->Idle());
  EXPECT_TRUE(app->Idle());
  EXPECT_FALSE(CommandsChanged());
  // No tileable window: tile and cascade are off.
  EXPECT_FALSE(CommandEnabled(cmTile));
}

tWindow* OpenWindow(int x, int y, int w, int h, bool numbered) {
  auto* win = new tWindow(tRect{{int16_t(x), int16_t(y)}, {int16_t(x + w), int16_t(y + h)}}, "W", 0);
  win->Options |= ofTileable;
  Desktop()->InsertDesktop(win, numbered);
  return win;
}

TEST_F(AppTest, TileOfFiveGivesTwoColumnsFrontBottomRight) {
  std::vector<tWindow*> w;
  for (int i = 0; i < 5; ++i) w.push_back(OpenWindow(i, i, 20, 6, false));
  tRect r;
  Desktop()->GetExtent(r);
  Desktop()->Tile(r);
  tWindow* front = w.back();
  EXPECT_EQ(front->Left, 40);
  EXPECT_EQ(front->Top, 15);
  EXPECT_EQ(front->Height, 8);
  // And the screen shows it there: the active frame's corner on screen row 16.
  EXPECT_EQ(Row(40, 16, 1), "\xC9");
  // The back-most in the first column's top half.
  EXPECT_EQ(w[0]->Left, 0);
  EXPECT_EQ(w[0]->Top, 0);
  EXPECT_EQ(w[0]->Width, 40);
  EXPECT_EQ(w[0]->Height, 11);
  EXPECT_EQ(w[1]->Top, 11);
}

TEST_F(AppTest, CascadeOfThreeOffsetsTwoOneZero) {
  std::vector<tWindow*> w;
  for (int i = 0; i < 3; ++i) w.push_back(OpenWindow(10, 5, 20, 6, false));
  tRect r;
  Desktop()->GetExtent(r);
  ASSERT_EQ(r.B.Y, 23);
  Desktop()->Cascade(r);
  EXPECT_EQ(w[2]->Left, 2);
  EXPECT_EQ(w[2]->Top, 2);
  EXPECT_EQ(w[1]->Left, 1);
  EXPECT_EQ(w[0]->Left, 0);
  EXPECT_EQ(w[0]->Width, 80);
  EXPECT_EQ(w[2]->Height, 21);
}

TEST_F(AppTest, TilingThatDoesNotFitDoesNothing) {
  tWindow* w = OpenWindow(3, 4, 20, 6, false);
  Desktop()->Tile(tRect{{0, 0}, {0, 0}});
  Desktop()->Cascade(tRect{{0, 0}, {5, 2}});
  EXPECT_EQ(w->Left, 3);
  EXPECT_EQ(w->Top, 4);
}

TEST_F(AppTest, WindowNumbersReuseTheFreedOne) {
  tWindow* a = OpenWindow(0, 0, 20, 5, true);
  tWindow* b = OpenWindow(0, 0, 20, 5, true);
  tWindow* c = OpenWindow(0, 0, 20, 5, true);
  EXPECT_EQ(a->Number, 1);
  EXPECT_EQ(b->Number, 2);
  EXPECT_EQ(c->Number, 3);
  DestroyView(b);
  EXPECT_EQ(OpenWindow(0, 0, 20, 5, true)->Number, 2);
  // A window numbered past the limit is counted without writing past the array.
  tWindow* far = OpenWindow(0, 0, 20, 5, false);
  far->Number = 40;
  far->EventMask |= evBroadcast;
  EXPECT_EQ(OpenWindow(0, 0, 20, 5, true)->Number, 4);
}

TEST_F(AppTest, HelpStackDropsTheOldest) {
  TStackForHelp* s = Desktop()->StackTopics;
  for (int32_t i = 1; i <= 8; ++i) s->Push(&i);
  EXPECT_EQ(s->GetCount(), 7);
  int32_t top = 0, bottom = 0;
  ASSERT_TRUE(s->Pop(&top));
  EXPECT_EQ(top, 8);
  while (s->Pop(&bottom)) {
  }
  EXPECT_EQ(bottom, 2);
  EXPECT_FALSE(s->Pop(&top));
}

TEST_F(AppTest, ErrorBoxWithYesNoOnScreen) {
  tDialog* d = MakeMessageBox("Файл занят", 0x0302);
  app->Insert(d);
  // 15 per button: 30 + 6 wide, 7 high, centred on the 80 x 23 desktop.
  EXPECT_EQ(d->Left, 22);
  EXPECT_EQ(d->Top, 8);
  EXPECT_EQ(d->Width, 36);
  EXPECT_EQ(d->Height, 7);
  EXPECT_EQ(Row(36, 8, 8), " Ошибка ");
  EXPECT_EQ(Row(25, 10, 10), "Файл занят");
  // Buttons 14 wide, 2 apart, centred: at 3 and 19 of the dialog, on its row 4; the
  // caption centred on the face, the shadow at the right.
  EXPECT_EQ(Row(25, 12, 14), "      Да     \xDC");
  EXPECT_EQ(Row(41, 12, 14), "     Нет     \xDC");
  EXPECT_EQ(Row(26, 13, 13), std::string(13, '\xDF').replace(0, 1, " "));
  DestroyView(d);
}

TEST_F(AppTest, MessageBoxResults) {
  struct Case {
    uint16_t flags;
    uint16_t key;
    uint16_t result;
  };
  const Case cases[] = {
      {0x0302, kEsc, 11},    {0x0302, kEnter, 12}, {0x0200, kEnter, 13},
      {0x0400, kEnter, 10},  {0x0C00, kEnter, 10}, {0x0800, kEnter, 11},
      {0x0304, 0x31AD, 13},  // 'н' typed: the hot letter of "~Н~ет", in the post-process phase
  };
  for (const Case& c : cases) {
    Script({KeyEv(c.key), CommandEv(cmEndAllModal)});  // the second ends a box left open
    EXPECT_EQ(MessageBoxSt("?", c.flags), c.result) << std::hex << c.flags << " " << c.key;
    app->Pending.clear();
  }
}

// Tab walks the buttons left to right, Shift+Tab right to left, from the first one focused.
TEST_F(AppTest, TabWalksMessageBoxButtonsLeftToRight) {
  struct Case {
    std::vector<uint16_t> keys;
    uint16_t result;
  };
  const Case cases[] = {
      {{0x0F09, kEnter}, 13},
      {{0x0F09, 0x0F09, kEnter}, 11},
      {{0x0F09, 0x0F09, 0x0F09, kEnter}, 12},
      {{0x0F00, kEnter}, 11},
  };
  for (const Case& c : cases) {
    TEvent end = CommandEv(cmEndAllModal);  // ends a box left open
    app->PutEvent(end);
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) {
      TEvent key = KeyEv(*it);
      app->PutEvent(key);
    }
    EXPECT_EQ(MessageBoxSt("?", 0x0B02), c.result) << c.keys.size();
    app->Pending.clear();
  }
}

TEST_F(AppTest, MessageBoxTitlesAreTheSystemsText) {
  struct Case {
    uint16_t flags;
    std::vector<uint8_t> title;
  };
  const Case cases[] = {
      {0x0001, {0x82, 0xAD, 0xA8, 0xAC, 0xA0, 0xAD, 0xA8, 0xA5}},
      {0x0002, {0x8E, 0xE8, 0xA8, 0xA1, 0xAA, 0xA0}},
      {0x0003, {0x88, 0xAD, 0xE4, 0xAE, 0xE0, 0xAC, 0xA0, 0xE6, 0xA8, 0xEF}},
      {0x0004, {0x8F, 0xAE, 0xA4, 0xE2, 0xA2, 0xA5, 0xE0, 0xA6, 0xA4, 0xA5, 0xAD, 0xA8, 0xA5}},
  };
  for (const Case& c : cases) {
    tDialog* d = MakeMessageBox("x", c.flags | 0x0F00);
    EXPECT_EQ(d->Title, std::string(c.title.begin(), c.title.end()));
    std::vector<std::string> captions;
    for (tView* v = d->First(); v != nullptr; v = v->NextView())
      if (auto* b = dynamic_cast<tButton*>(v)) captions.push_back(b->Caption);
    EXPECT_EQ(captions.size(), 4u);
    DestroyView(d);
  }
  const std::string yes = "\x7E\x84\x7E\xA0", no = "\x7E\x8D\x7E\xA5\xE2";
  const std::string go = "\x8F\xE0\xAE\xA4\xAE\xAB\xA6\xA8\xE2\xEC", cancel = "\x8E\xE2\xAA\xA0\xA7";
  EXPECT_EQ(std::string("~Д~а"), yes);
  EXPECT_EQ(std::string("~Н~ет"), no);
  EXPECT_EQ(std::string("Продолжить"), go);
  EXPECT_EQ(std::string("Отказ"), cancel);
  EXPECT_EQ(std::string("Отказаться"), cancel + "\xA0\xE2\xEC\xE1\xEF");
}

TEST_F(AppTest, InputBoxGeometry) {
  struct Case {
    std::string label;
    uint8_t max_len;
    int width, height;
  };
  const Case cases[] = {
      {"Имя", 10, 30, 7},          // small: at least 30
      {"~И~мя", 10, 30, 7},        // the tilde takes no room
      {"Длинная метка", 40, 44, 8},  // narrower than label + field + 9: two rows
      {"Метка", 200, 64, 8},       // cut to desktop width - 16
  };
  for (const Case& c : cases) {
    tRect r = InputBoxBounds(c.label, c.max_len);
    EXPECT_EQ(r.B.X - r.A.X, c.width) << c.label;
    EXPECT_EQ(r.B.Y - r.A.Y, c.height) << c.label;
    EXPECT_EQ(r.A.X, (80 - c.width) / 2);
  }
}

TEST_F(AppTest, InputBoxCopiesBackUnlessCancelled) {
  std::string text = "old";
  Script({KeyEv('n'), KeyEv('e'), KeyEv('w'), KeyEv(kEnter)});
  EXPECT_EQ(InputBox("Ввод", "Имя", text, 0, 20), 10);
  EXPECT_EQ(text, "new");
  Script({KeyEv('x'), KeyEv(kEsc)});
  EXPECT_EQ(InputBox("Ввод", "Имя", text, 0, 20), 11);
  EXPECT_EQ(text, "new");
}

TEST_F(AppTest, StatusTextCoversTheStatusLine) {
  std::string text = "Идёт загрузка";
  core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &text);
  EXPECT_FALSE(StatusLine()->State & sfVisible);
  EXPECT_EQ(Row(0, 24, 13), text);
  core::SendEvent(core::GetAppEventList(), kEvHideStatusText, nullptr);
  EXPECT_TRUE(StatusLine()->State & sfVisible);
  EXPECT_FALSE(app->StatusMessage->State & sfVisible);
}

TEST_F(AppTest, ExceptionIsShownInABox) {
  std::string shown;
  core::InstallAppEventHandler(kEvShowException, core::Proc2EventHandler([](core::tEventCall& call) {
    // Let the default box run, closed by the Esc put back below.
    core::PassEvent(call);
  }));
  Script({KeyEv(kEsc)});
  core::ShowException(core::EError("Сбой"), nullptr);
  EXPECT_TRUE(app->Pending.empty());
  // An interrupt by the user is not shown: the queue keeps its event.
  Script({KeyEv(kEsc)});
  core::ShowException(core::EUserInterrupt(), nullptr);
  EXPECT_EQ(app->Pending.size(), 1u);
}

// The box says what went wrong, as the error says it; the class, the address and the last
// OS error go to the program log, once: an error logged when raised is not logged again.
TEST_F(AppTest, ErrorBoxShowsTheMessageAndTheLogTheServiceInformation) {
  static std::string logged;
  logged.clear();
  core::ScopedHook<&core::SetLogHook> log(core::LogHook{
      [](void*, std::string_view text) { logged.append(text); }, nullptr});
  std::vector<std::string> boxes;
  testing_support::Hook watch([&](core::tEventCall& call) {
    auto* p = static_cast<tEvent_ExecView*>(call.Data);
    if (auto* d = dynamic_cast<tDialog*>(p->View))
      for (tView* v = d->First(); v != nullptr; v = v->NextView())
        if (auto* t = dynamic_cast<tStaticText*>(v)) boxes.push_back(t->Text);
    core::PassEvent(call);
  });
  core::InstallEventHandler(app, kEvExecView, watch.Handler());
  struct Case {
    std::function<void()> show;
    std::string box;
    bool newly_logged;
  };
  const Case cases[] = {
      // A validation message: not logged when raised.
      {[] { core::ShowException(core::EError("Неверная дата"), nullptr); }, "Неверная дата", true},
      {[] { core::ShowException(std::runtime_error("boom"), nullptr); }, "boom", true},
      // Logged when raised (write-to-log on): the log has it already.
      {[] { core::ShowException(core::ESException("Файл занят"), nullptr); }, "Файл занят", false},
  };
  for (const Case& c : cases) {
    boxes.clear();
    logged.clear();
    Script({KeyEv(kEsc)});
    c.show();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.box);
    EXPECT_EQ(logged.find("Служебная информация") != std::string::npos, c.newly_logged) << logged;
    if (c.newly_logged) {
      EXPECT_NE(logged.find(c.box), std::string::npos) << logged;
    }
  }
  core::RemoveEventHandler(app, kEvExecView, watch.Handler());
}

// A close request that nobody can answer (the terminal hung up) arrives while a question is
// up: unsaved work is kept once, the question and every modal run end without asking, and
// later boxes are answered at once into the program log.
TEST_F(AppTest, ACloseNobodyCanAnswerEndsTheRunWithoutAQuestion) {
  static std::string logged;
  logged.clear();
  core::ScopedHook<&core::SetLogHook> log(core::LogHook{
      [](void*, std::string_view text) { logged.append(text); }, nullptr});
  int kept = 0;
  testing_support::Hook keep([&](core::tEventCall&) { ++kept; });
  core::InstallAppEventHandler(kEvKeepUnsavedWork, keep.Handler());
  // The console hands the request to the application on an idle tick of the question's run.
  bool sent = false;
  testing_support::Hook idle([&](core::tEventCall&) {
    if (sent) return;
    sent = true;
    tMsgRecord r{WM_ENDSESSION, kCloseUnattended, 0, 0};
    Console()->DoHandleEvent(&r);
  });
  core::InstallAppEventHandler(kEvAppIdle, idle.Handler());
  EXPECT_EQ(MessageBoxSt("Записать?", 0x0B04), cmCancel);
  EXPECT_TRUE(sent);
  EXPECT_EQ(kept, 1);
  EXPECT_TRUE(RunUnattended());
  // The application's own run ends at once, as does any later modal run.
  EXPECT_EQ(app->Execute(), cmCancel);
  EXPECT_EQ(MessageBoxSt("Удалить?", 0x0304), cmCancel);
  EXPECT_NE(logged.find("Удалить?"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Терминал недоступен"), std::string::npos) << logged;
  EXPECT_EQ(kept, 1);
  core::RemoveAppEventHandler(kEvAppIdle, idle.Handler());
  core::RemoveAppEventHandler(kEvKeepUnsavedWork, keep.Handler());
}

// The request nobody can answer comes inside a question that the handling of an earlier
// request asked (a terminate request, then the hang-up): once the question has ended, the wait
// that request was taken from ends too, and so does the application's run.
TEST_F(AppTest, ACloseNobodyCanAnswerInsideAQuestionEndsTheWaitAroundIt) {
  // The program asks before it ends and refuses unless the answer is Yes.
  testing_support::Hook ask([](core::tEventCall& call) {
    auto* e = static_cast<TEvent*>(call.Data);
    if (e->What != evCommand || e->Command != cmQuit) return;
    SendCloseAnswer(MessageBoxSt("Завершить работу?", 0x0304) == cmYes ? 1 : 0);
    e->What = evNothing;
    call.Handled = true;
  });
  core::InstallEventHandler(app, kEvViewHandleEvent, ask.Handler());
  // The window's side runs on a thread of its own while it waits for the answer, as it does
  // in a run: the terminate request first, then the hang-up once the question is up.
  std::thread window_side;
  int ticks = 0;
  bool hung_up = false;
  bool forced = false;
  testing_support::Hook idle([&](core::tEventCall&) {
    ++ticks;
    if (ticks == 1) {
      window_side = std::thread([this] { window_->AddEvent(tMsgRecord{WM_QUERYENDSESSION, 0, 0, 0}); });
    } else if (!hung_up && !ModalViews().empty()) {
      hung_up = true;
      window_->PostInput(tMsgRecord{WM_ENDSESSION, kCloseUnattended, 0, 0});
    } else if (ticks == 500 && !forced) {
      forced = true;  // the run would wait for ever: end it so that the test can fail
      TEvent end = CommandEv(cmEndAllModal);
      app->PutEvent(end);
    }
  });
  core::InstallAppEventHandler(kEvAppIdle, idle.Handler());
  EXPECT_EQ(app->Execute(), cmCancel);
  EXPECT_TRUE(hung_up);
  EXPECT_FALSE(forced) << ticks;
  if (window_side.joinable()) window_side.join();
  core::RemoveAppEventHandler(kEvAppIdle, idle.Handler());
  core::RemoveEventHandler(app, kEvViewHandleEvent, ask.Handler());
}

// A service manager's SIGTERM while the program runs: the run ends in order with nobody asked.
// The quit command is carried out as the session's end asks for it, and the question it asks
// is answered at once; the run counts as ending and the program's status is 128 + the signal.
TEST_F(AppTest, ASignalEndsTheRunWithoutAQuestionAndWithItsStatus) {
  core::SetProgramExitCode(0);
  static std::string logged;
  logged.clear();
  core::ScopedHook<&core::SetLogHook> log(core::LogHook{
      [](void*, std::string_view text) { logged.append(text); }, nullptr});
  std::vector<uintptr_t> quits;
  uint16_t answered = 0;
  testing_support::Hook ask([&](core::tEventCall& call) {
    auto* e = static_cast<TEvent*>(call.Data);
    if (e->What != evCommand || e->Command != cmQuit) return;
    quits.push_back(e->Info);
    answered = MessageBoxSt("Завершить работу?", 0x0304);
    SendCloseAnswer(answered == cmYes ? 1 : 0);
    e->What = evNothing;
    call.Handled = true;
  });
  core::InstallEventHandler(app, kEvViewHandleEvent, ask.Handler());
  EXPECT_FALSE(ApplicationEnding());
  // The window's side waits on a thread of its own for the request's answer, as in a run.
  std::thread window_side;
  int ticks = 0;
  bool forced = false;
  testing_support::Hook idle([&](core::tEventCall&) {
    if (++ticks == 1) {
      window_side = std::thread([this] {
        window_->AddEvent(SignalCloseRecord(platform::SignalRequest::kTerminate, false));
      });
    } else if (ticks == 500 && !forced) {
      forced = true;  // the run would wait for ever: end it so that the test can fail
      TEvent end = CommandEv(cmEndAllModal);
      app->PutEvent(end);
    }
  });
  core::InstallAppEventHandler(kEvAppIdle, idle.Handler());
  EXPECT_EQ(app->Execute(), cmCancel);
  if (window_side.joinable()) window_side.join();
  EXPECT_FALSE(forced) << ticks;
  EXPECT_EQ(quits, std::vector<uintptr_t>{WM_QUERYENDSESSION});
  EXPECT_EQ(answered, cmCancel);
  EXPECT_EQ(EndSignal(), SIGTERM);
  EXPECT_EQ(core::ProgramExitCode(), 128 + SIGTERM);
  EXPECT_TRUE(ApplicationEnding());
  EXPECT_NE(logged.find("Получен сигнал SIGTERM"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Завершить работу?"), std::string::npos) << logged;
  core::RemoveAppEventHandler(kEvAppIdle, idle.Handler());
  core::RemoveEventHandler(app, kEvViewHandleEvent, ask.Handler());
  core::SetProgramExitCode(0);
}

TEST_F(AppTest, ClockShowsTheTime) {
  ClockEnabled() = true;
  app->UpdateIndicators();
  ASSERT_NE(app->Clock, nullptr);
  EXPECT_EQ(app->Clock->Left, 71);
  app->Clock->Tick();
  EXPECT_EQ(app->Clock->Time.size(), 8u);
  EXPECT_EQ(Row(71, 0, 8), app->Clock->Time);
  ClockEnabled() = false;
  app->UpdateIndicators();
  EXPECT_EQ(app->Clock, nullptr);
}

TEST_F(AppTest, ScreenModesChooseThePalette) {
  app->SetScreenMode(7);
  EXPECT_EQ(AppPaletteChoice(), 2);
  EXPECT_TRUE(ViewSettings().ShowMarkers);
  app->SetScreenMode(0x102);
  EXPECT_EQ(AppPaletteChoice(), 1);
  EXPECT_EQ(ViewSettings().ShadowExtent.X, 1);
  app->SetScreenMode(3);
  EXPECT_EQ(AppPaletteChoice(), 0);
  EXPECT_FALSE(ViewSettings().ShowMarkers);
}

// A mode set again, as a saved configuration does at start-up, leaves the screen drawn and
// everything drawn after it on screen.
TEST_F(AppTest, DrawingAfterAScreenModeReachesTheScreen) {
  app->SetScreenMode(3);
  EXPECT_EQ(Row(0, 5, 3), "\xB0\xB0\xB0");
  OpenWindow(10, 4, 20, 6, false);
  EXPECT_EQ(Row(10, 5, 1), "\xC9");
  std::string text = "Идёт загрузка";
  core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &text);
  EXPECT_EQ(Row(0, 24, 13), text);
}

}  // namespace
}  // namespace cellui
